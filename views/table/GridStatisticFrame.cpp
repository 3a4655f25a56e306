#include "views/table/GridStatisticFrame.h"

#include <QActionGroup>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QResizeEvent>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/Parameter.h"
#include "views/dialogs/WindowDialogs.h"
#include "widgets/FormKit.h"
#include "widgets/SmallDialogs.h"
#include "windows/WindowServices.h"

namespace mrl {

MRL_RESOURCESTRING(rsGridJournalAutoUpdate, "режим автообновления");
MRL_RESOURCESTRING(rsGridJournalParameterAdded, "добавлен параметр");
MRL_RESOURCESTRING(rsGridJournalViewAdded, "добавлено вычисляемое представление");
MRL_RESOURCESTRING(rsGridJournalColumnRemoved, "удалён столбец");
MRL_RESOURCESTRING(rsGridJournalColumnVisibility, "видимость столбца");
MRL_RESOURCESTRING(rsGridJournalColumnsVisibility, "видимость столбцов");
MRL_RESOURCESTRING(rsGridJournalColumnsOrder, "порядок столбцов");
MRL_RESOURCESTRING(rsGridJournalViewSettings, "настройки вычисляемых представлений");
MRL_RESOURCESTRING(rsGridJournalDataSource, "отображение типа данных");
MRL_RESOURCESTRING(rsGridJournalNotes, "отображение пояснений");
MRL_RESOURCESTRING(rsGridJournalHighlight, "выделение нарушений пороговых значений");
MRL_RESOURCESTRING(rsGridJournalRelativeTime, "относительное время");
MRL_RESOURCESTRING(rsGridJournalDataTypes, "тип выводимых данных");
MRL_RESOURCESTRING(rsGridJournalSort, "сортировка записей");
MRL_RESOURCESTRING(rsGridJournalAutoWidth, "автоматическое выравнивание столбцов");
MRL_RESOURCESTRING(rsGridJournalSlidingFrame, "период скользящего окна");
MRL_RESOURCESTRING(rsGridJournalComment, "комментарий окна");
MRL_RESOURCESTRING(rsGridJournalAutoreport, "изменены настройки автоматического отчёта");
MRL_RESOURCESTRING(rsGridRemoveColumnPrompt, "Удалить столбец \"%s\" из таблицы?");
MRL_RESOURCESTRING(rsGridDisplayedColumns, "Отображаемые столбцы");
MRL_RESOURCESTRING(rsGridParameterHeader, "Параметр");
MRL_RESOURCESTRING(rsGridColumnsOrder, "Порядок столбцов");
MRL_RESOURCESTRING(rsGridSlidingFrameText, "Период скользящего окна: %s");
MRL_RESOURCESTRING(rsGridSlidingFramePrompt, "Введите период скользящего окна");
MRL_RESOURCESTRING(rsGridCommentCaption, "Комментарий таблицы");
MRL_RESOURCESTRING(rsGridCommentPrompt, "Введите комментарий к этой таблице (отображается при экспорте)");
MRL_RESOURCESTRING(rsGridFile, "Файл таблицы");
MRL_RESOURCESTRING(rsGridTextFilter, "Текстовые файлы|*.txt");
MRL_RESOURCESTRING(rsGridCsvFilter, "Файлы CSV|*.csv");
MRL_RESOURCESTRING(rsGridPdfFilter, "Файлы документов PDF|*.pdf");
MRL_RESOURCESTRING(rsGridSaved, "Таблица сохранена");

namespace {

const TEnglishTwins twins{
    {&rsGridJournalAutoUpdate, "autoupdate mode"},
    {&rsGridJournalParameterAdded, "Parameter added"},
    {&rsGridJournalViewAdded, "calculated view added"},
    {&rsGridJournalColumnRemoved, "column removed"},
    {&rsGridJournalColumnVisibility, "columns visibility"},
    {&rsGridJournalColumnsVisibility, "columns visibility"},
    {&rsGridJournalColumnsOrder, "columns order"},
    {&rsGridJournalViewSettings, "calculated view settings"},
    {&rsGridJournalDataSource, "data source display"},
    {&rsGridJournalNotes, "notes display"},
    {&rsGridJournalHighlight, "threshold violations highlight"},
    {&rsGridJournalRelativeTime, "relative time"},
    {&rsGridJournalDataTypes, "grid data types"},
    {&rsGridJournalSort, "grid sort"},
    {&rsGridJournalAutoWidth, "automatic columns width"},
    {&rsGridJournalSlidingFrame, "sliding frame period"},
    {&rsGridJournalComment, "form comment"},
    {&rsGridJournalAutoreport, "automatic report settings"},
    {&rsGridRemoveColumnPrompt, "Remove column \"%s\" from the grid?"},
    {&rsGridDisplayedColumns, "Displayed columns"},
    {&rsGridParameterHeader, "Parameter"},
    {&rsGridColumnsOrder, "Columns order"},
    {&rsGridSlidingFrameText, "Sliding frame period: %s"},
    {&rsGridSlidingFramePrompt, "Enter sliding frame period"},
    {&rsGridCommentCaption, "Grid comment"},
    {&rsGridCommentPrompt, "Enter the grid form comment"},
    {&rsGridFile, "Grid file"},
    {&rsGridTextFilter, "Text files|*.txt"},
    {&rsGridCsvFilter, "CSV files|*.csv"},
    {&rsGridPdfFilter, "PDF files|*.pdf"},
    {&rsGridSaved, "Grid saved"},
};

const TEnglishUITwins uiTwins{
    {"TGridStatisticFrameUpdateSpeedButtonHint", "Update statistics grid"},
    {"TGridStatisticFrameAutoUpdateModeSpeedButtonHint", "Autoupdate mode"},
    {"TGridStatisticFrameStartTimeTimeEditHint", "Period start time"},
    {"TGridStatisticFrameStartDateDateEditHint", "Period start date"},
    {"TGridStatisticFrameEndTimeTimeEditHint", "Period end time"},
    {"TGridStatisticFrameEndDateDateEditHint", "Period end date"},
    {"TGridStatisticFrameAddColumnSpeedButtonHint", "Add column"},
    {"TGridStatisticFrameRemoveColumnSpeedButtonHint", "Remove column"},
    {"TGridStatisticFrameVisibilitySpeedButtonHint", "Columns visibility"},
    {"TGridStatisticFrameOrderSpeedButtonHint", "Columns order"},
    {"TGridStatisticFrameStatisticViewsSettingsSpeedButtonHint", "Calculated views settings"},
    {"TGridStatisticFrameSettingsSpeedButtonHint", "Settings"},
    {"TGridStatisticFrameSaveGridSpeedButtonHint", "Save grid"},
    {"TGridStatisticFrameAutoreportSpeedButtonHint", "Automatic report"},
    {"TGridStatisticFrameParameterMenuItemText", "Parameter"},
    {"TGridStatisticFrameStatisticViewMenuItemText", "Calculated view"},
    {"TGridStatisticFrameSaveGridTxtMenuItemText", "Save as text"},
    {"TGridStatisticFrameSaveGridCsvMenuItemText", "Save as csv (excel-compliant)"},
    {"TGridStatisticFrameSaveGridPdfMenuItemText", "Save as PDF"},
    {"TGridStatisticFrameShowDataSourceMenuItemText", "Show data source column"},
    {"TGridStatisticFrameShowErrorWarningStringMenuItemText", "Show notes"},
    {"TGridStatisticFrameHighlightThresholdsMenuItemText", "Highlight threshold violations"},
    {"TGridStatisticFrameColumnsVisibilityMenuItemText", "Columns visibility"},
    {"TGridStatisticFrameRelativeDateTimeMenuItemText", "Relative time"},
    {"TGridStatisticFrameDataTypeMenuItemText", "Data type"},
    {"TGridStatisticFrameRealTimeDataMenuItemText", "Received from real time polls"},
    {"TGridStatisticFrameAutomaticStatisticDataMenuItemText", "Downloaded from device memory (automatic archive)"},
    {"TGridStatisticFrameManualStatisticDataMenuItemText", "Downloaded from device memory (manual archive)"},
    {"TGridStatisticFrameOrderMenuItemText", "Sort"},
    {"TGridStatisticFrameAscendingMenuItemText", "Old data first"},
    {"TGridStatisticFrameDescendingMenuItemText", "New data first"},
    {"TGridStatisticFrameCommentMenuItemText", "Comment"},
    {"TGridStatisticFrameAutoResizeColumnsMenuItemText", "Automatic columns width"},
};

using ui::Q;

QIcon SourceIcon(int aImage) {
  switch (aImage) {
    case 7: return WindowImage(TWindowImage::RealTime);
    case 6: return WindowImage(TWindowImage::Database);
    case 17: return WindowImage(TWindowImage::Manual);
    default: return {};
  }
}

}  // namespace

// ---- The table.

int TGridTableModel::rowCount(const QModelIndex& aParent) const {
  return aParent.isValid() ? 0 : static_cast<int>(std::min<std::size_t>(FGrid.RowCount(), INT32_MAX));
}

int TGridTableModel::columnCount(const QModelIndex& aParent) const {
  return aParent.isValid() ? 0 : kFixedColumns + static_cast<int>(FGrid.ColumnCount());
}

QVariant TGridTableModel::data(const QModelIndex& aIndex, int aRole) const {
  const auto row = static_cast<std::size_t>(aIndex.row());
  const int column = aIndex.column();
  if (aRole == Qt::DisplayRole) {
    switch (column) {
      case 0: return {};
      case 1: return Q(FGrid.DataDateTimeText(row));
      case 2: return Q(FGrid.InsertDateTimeText(row));
      default: return Q(FGrid.CellText(row, static_cast<std::size_t>(column - kFixedColumns)));
    }
  }
  if (aRole == Qt::DecorationRole && column == 0) {
    const QIcon icon = SourceIcon(FGrid.DataSourceImageIndex(row));
    return icon.isNull() ? QVariant() : QVariant(icon);
  }
  return {};
}

QVariant TGridTableModel::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const {
  if (aOrientation != Qt::Horizontal || aRole != Qt::DisplayRole) return {};
  switch (aSection) {
    case 0: return QString();
    case 1: return Q(rsGridDataDateTimeHeader);
    case 2: return Q(rsGridInsertDateTimeHeader);
    default: {
      const auto c = static_cast<std::size_t>(aSection - kFixedColumns);
      return c < FGrid.ColumnCount() ? Q(FGrid.Column(c).Header) : QVariant();
    }
  }
}

void TGridTableModel::Reset() {
  beginResetModel();
  endResetModel();
}

// ---- The window.

TGridStatisticFrame::TGridStatisticFrame(bool aPersistent, QWidget* aParent)
    : TGridStatisticFrame(Own(std::make_unique<TGridStatisticModel>(aPersistent)), aParent) {}

TGridStatisticFrame::TGridStatisticFrame(IGUIDAble* aRootObject, QWidget* aParent)
    : TGridStatisticFrame(Own(std::make_unique<TGridStatisticModel>(aRootObject)), aParent) {}

TGridStatisticFrame::TGridStatisticFrame(TGridStatisticModel& aModel, TRelease aRelease, QWidget* aParent)
    : TGridStatisticFrame(TModelHolder(&aModel, std::move(aRelease)), aParent) {}

TGridStatisticFrame::TGridStatisticFrame(TModelHolder aModel, QWidget* aParent)
    : TWindowView(std::move(aModel), "TGridStatisticFrame", aParent) {
  BuildUI();
  Model().OnChanged = [this] { ShowModel(); };
  Translate();
  ShowModel();
}

TGridStatisticFrame::~TGridStatisticFrame() { Model().OnChanged = nullptr; }

void TGridStatisticFrame::BuildUI() {
  const bool persistent = Model().Persistent();
  UpdateSpeedButton = AddSpeedButton("UpdateSpeedButton", "Вывести таблицу архивных значений", TWindowImage::Database,
                                     [this] { UpdateSpeedButtonClick(); });
  AutoUpdateModeSpeedButton = AddSpeedButton("AutoUpdateModeSpeedButton", "Режим автообновления таблицы",
                                             TWindowImage::Refresh, [this] { AutoUpdateModeSpeedButtonClick(); }, true);
  Period = std::make_unique<TPeriodEdits>(ToolBar(), ToolBarLayout());
  Period->OnChange = [this] {
    Model().PeriodStart = Period->Start();
    Model().PeriodEnd = Period->End();
    SetUpdateGlowFromButton();
  };
  auto menuButton = [this](const char* aName, const char* aHint, TWindowImage aImage) {
    QToolButton* b = AddSpeedButton(aName, aHint, aImage, {});
    QObject::connect(b, &QToolButton::clicked, b, [this, b] { Command([&] { PopupMenuButtonClick(b); }); });
    return b;
  };
  AddColumnSpeedButton = menuButton("AddColumnSpeedButton", "Добавить столбец в таблицу", TWindowImage::Add);
  RemoveColumnSpeedButton = menuButton("RemoveColumnSpeedButton", "Удалить столбец из таблицы", TWindowImage::Remove);
  VisibilitySpeedButton = menuButton("VisibilitySpeedButton", "Отображаемые столбцы", TWindowImage::Eye);
  OrderSpeedButton = AddSpeedButton("OrderSpeedButton", "Порядок столбцов", TWindowImage::Order,
                                    [this] { OrderSpeedButtonClick(); });
  StatisticViewsSettingsSpeedButton = menuButton("StatisticViewsSettingsSpeedButton",
                                                 "Настройки вычисляемых представлений", TWindowImage::StatisticViewEdit);
  SettingsSpeedButton = menuButton("SettingsSpeedButton", "Настройки", TWindowImage::Settings);
  SaveGridSpeedButton = menuButton("SaveGridSpeedButton", "Сохранить таблицу", TWindowImage::Save);
  AutoreportSpeedButton = AddSpeedButton("AutoreportSpeedButton", "Автоматический отчёт", TWindowImage::Report,
                                         [this] { AutoreportSpeedButtonClick(); });
  SetAutoreportButton(AutoreportSpeedButton);
  ToolBarLayout()->addStretch(1);
  // A temporary window shows one object: it adds, removes and computes
  // nothing of its own.
  AddColumnSpeedButton->setVisible(persistent);
  RemoveColumnSpeedButton->setVisible(persistent);
  StatisticViewsSettingsSpeedButton->setVisible(persistent);

  HintLabel = new QLabel(this);
  HintLabel->setObjectName("HintLabel");
  HintLabel->setWordWrap(true);
  HintLabel->setAlignment(Qt::AlignCenter);
  HintLabel->setMargin(12);
  HintLabel->hide();
  MainLayout()->addWidget(HintLabel);

  Grid = new QTableView(this);
  Grid->setObjectName("Grid");
  TableModel = new TGridTableModel(Model(), Grid);
  Grid->setModel(TableModel);
  Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  Grid->setWordWrap(false);
  Grid->verticalHeader()->hide();
  Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  Grid->verticalHeader()->setDefaultSectionSize(Grid->fontMetrics().height() + 6);
  Grid->horizontalHeader()->setStretchLastSection(false);
  Grid->horizontalHeader()->setMinimumSectionSize(22);
  MainLayout()->addWidget(Grid, 1);
  Grid->viewport()->installEventFilter(this);
  QObject::connect(Grid->horizontalHeader(), &QHeaderView::sectionResized, Grid,
                   [this](int aSection, int, int aSize) {
                     if (FApplying) return;
                     if (aSection == 0) {
                       // The glyph column keeps its width.
                       if (aSize != static_cast<int>(TGridStatisticModel::kDataSourceColumnWidth))
                         QTimer::singleShot(0, Grid, [this] { ApplyColumns(); });
                       return;
                     }
                     if (aSection == 1) Model().DataDateTimeColumnWidth = aSize;
                     if (aSection == 2) Model().InsertDateTimeColumnWidth = aSize;
                     if (aSection >= TGridTableModel::kFixedColumns) {
                       const auto c = static_cast<std::size_t>(aSection - TGridTableModel::kFixedColumns);
                       if (c < Model().ColumnCount()) Model().Column(c).Width = aSize;
                     }
                     if (Model().Settings.AutoResizeColumns) QTimer::singleShot(0, Grid, [this] { ResizeAndRefresh(); });
                   });

  AddColumnPopupMenu = new QMenu(this);
  AddColumnPopupMenu->setObjectName("AddColumnPopupMenu");
  AddMenuItem(AddColumnPopupMenu, "ParameterMenuItem", "Параметр", [this] { ParameterMenuItemClick(); })
      ->setIcon(WindowImage(TWindowImage::Parameter));
  AddMenuItem(AddColumnPopupMenu, "StatisticViewMenuItem", "Вычисляемое представление",
              [this] { StatisticViewMenuItemClick(); })
      ->setIcon(WindowImage(TWindowImage::StatisticView));
  RemoveColumnPopupMenu = new QMenu(this);
  RemoveColumnPopupMenu->setObjectName("RemoveColumnPopupMenu");
  ColumnVisibilityPopupMenu = new QMenu(this);
  ColumnVisibilityPopupMenu->setObjectName("ColumnVisibilityPopupMenu");
  StatisticViewsSettingsPopupMenu = new QMenu(this);
  StatisticViewsSettingsPopupMenu->setObjectName("StatisticViewsSettingsPopupMenu");

  SaveGridPopupMenu = new QMenu(this);
  SaveGridPopupMenu->setObjectName("SaveGridPopupMenu");
  auto save = [this](const char* aName, const char* aText, TWindowImage aImage, const TResourceString& aFilter,
                     void (TGridStatisticModel::*aExport)(const std::string&, const TUser*) const) {
    AddMenuItem(SaveGridPopupMenu, aName, aText, [this, &aFilter, aExport] {
      SaveCommand(LoadResString(rsGridFile), LoadResString(aFilter),
                  [aExport](IReportTarget& aWindow, bool aReload, const std::string& f, const TUser* u) {
                    auto& grid = static_cast<TGridStatisticModel&>(aWindow);
                    if (aReload) grid.UpdateTable();
                    (grid.*aExport)(f, u);
                  },
                  LoadResString(rsGridSaved));
    })->setIcon(WindowImage(aImage));
  };
  save("SaveGridTxtMenuItem", "Сохранить в текстовом формате", TWindowImage::Txt, rsGridTextFilter,
       &TGridStatisticModel::SaveGridTXT);
  save("SaveGridCsvMenuItem", "Сохранить в CSV-формате (Excel-совместимом)", TWindowImage::Xls, rsGridCsvFilter,
       &TGridStatisticModel::SaveGridCSV);
  save("SaveGridPdfMenuItem", "Сохранить в формате PDF", TWindowImage::Pdf, rsGridPdfFilter,
       &TGridStatisticModel::SaveGridPDF);

  using S = TGridStatisticModel::TSettings;
  SettingsPopupMenu = new QMenu(this);
  SettingsPopupMenu->setObjectName("SettingsPopupMenu");
  QObject::connect(SettingsPopupMenu, &QMenu::aboutToShow, SettingsPopupMenu, [this] { SettingsPopupMenuPopup(); });
  ShowDataSourceMenuItem = AddMenuItem(SettingsPopupMenu, "ShowDataSourceMenuItem", "Показывать источник данных",
      [this] { Toggle(&S::ShowDataSource, LoadResString(rsGridJournalDataSource), &TGridStatisticFrame::ResizeAndRefresh); }, true);
  ShowErrorWarningStringMenuItem = AddMenuItem(SettingsPopupMenu, "ShowErrorWarningStringMenuItem", "Показывать пояснения",
      [this] { Toggle(&S::ShowErrorWarningString, LoadResString(rsGridJournalNotes), &TGridStatisticFrame::ShowTableAndRefresh); }, true);
  HighlightThresholdsMenuItem = AddMenuItem(SettingsPopupMenu, "HighlightThresholdsMenuItem",
      "Выделять нарушения пороговых значений",
      [this] { Toggle(&S::HighlightThresholds, LoadResString(rsGridJournalHighlight), &TGridStatisticFrame::ShowTableAndRefresh); }, true);
  ColumnsVisibilityMenuItem = AddMenuItem(SettingsPopupMenu, "ColumnsVisibilityMenuItem", "Отображаемые столбцы",
                                          [this] { ColumnsVisibilityMenuItemClick(); });
  ColumnsVisibilityMenuItem->setIcon(WindowImage(TWindowImage::Eye));
  RelativeDateTimeMenuItem = AddMenuItem(SettingsPopupMenu, "RelativeDateTimeMenuItem", "Относительное время",
      [this] { Toggle(&S::RelativeDateTime, LoadResString(rsGridJournalRelativeTime), &TGridStatisticFrame::ShowTableAndRefresh); }, true);
  QMenu* dataType = SettingsPopupMenu->addMenu("Тип данных");
  dataType->setObjectName("DataTypeMenuItem");
  dataType->menuAction()->setObjectName("DataTypeMenuItem");
  RealTimeDataMenuItem = AddMenuItem(dataType, "RealTimeDataMenuItem",
      "Полученные в результате опроса прибора в реальном времени",
      [this] { Toggle(&S::RealTimeData, LoadResString(rsGridJournalDataTypes), &TGridStatisticFrame::ShowTableAndRefresh); }, true);
  AutomaticStatisticDataMenuItem = AddMenuItem(dataType, "AutomaticStatisticDataMenuItem",
      "Загруженные из внутренней памяти прибора (автоматическая статистика)",
      [this] { Toggle(&S::AutomaticStatisticData, LoadResString(rsGridJournalDataTypes), &TGridStatisticFrame::ShowTableAndRefresh); }, true);
  ManualStatisticDataMenuItem = AddMenuItem(dataType, "ManualStatisticDataMenuItem",
      "Загруженные из внутренней памяти прибора (ручная статистика)",
      [this] { Toggle(&S::ManualStatisticData, LoadResString(rsGridJournalDataTypes), &TGridStatisticFrame::ShowTableAndRefresh); }, true);
  QMenu* order = SettingsPopupMenu->addMenu("Сортировка");
  order->setObjectName("OrderMenuItem");
  order->menuAction()->setObjectName("OrderMenuItem");
  AscendingMenuItem = AddMenuItem(order, "AscendingMenuItem", "Сначала старые данные", [this] { Order(true); }, true);
  DescendingMenuItem = AddMenuItem(order, "DescendingMenuItem", "Сначала новые данные", [this] { Order(false); }, true);
  AutoupdateSlidingFrameMenuItem = AddMenuItem(SettingsPopupMenu, "AutoupdateSlidingFrameMenuItem", "",
                                               [this] { AutoupdateSlidingFrameMenuItemClick(); });
  CommentMenuItem = AddMenuItem(SettingsPopupMenu, "CommentMenuItem", "Комментарий", [this] { CommentMenuItemClick(); });
  CommentMenuItem->setIcon(WindowImage(TWindowImage::Comment));
  SettingsPopupMenu->addSeparator();
  AutoResizeColumnsMenuItem = AddMenuItem(SettingsPopupMenu, "AutoResizeColumnsMenuItem",
      "Автоматически выдерживать ширину столбцов",
      [this] { Toggle(&S::AutoResizeColumns, LoadResString(rsGridJournalAutoWidth), &TGridStatisticFrame::ResizeAndRefresh); }, true);
  SettingsPopupMenuPopup();
}

void TGridStatisticFrame::ShowChecks() {
  const auto& s = Model().Settings;
  AutoUpdateModeSpeedButton->setChecked(s.AutoUpdateMode);
  ShowDataSourceMenuItem->setChecked(s.ShowDataSource);
  ShowErrorWarningStringMenuItem->setChecked(s.ShowErrorWarningString);
  HighlightThresholdsMenuItem->setChecked(s.HighlightThresholds);
  RelativeDateTimeMenuItem->setChecked(s.RelativeDateTime);
  RealTimeDataMenuItem->setChecked(s.RealTimeData);
  AutomaticStatisticDataMenuItem->setChecked(s.AutomaticStatisticData);
  ManualStatisticDataMenuItem->setChecked(s.ManualStatisticData);
  AscendingMenuItem->setChecked(s.Ascending);
  DescendingMenuItem->setChecked(s.Descending);
  AutoResizeColumnsMenuItem->setChecked(s.AutoResizeColumns);
}

void TGridStatisticFrame::ShowModel() {
  ShowChecks();
  Period->Show(Model().PeriodStart, Model().PeriodEnd);
  TableModel->Reset();
  ApplyColumns();
  switch (Model().Hint()) {
    case TGridStatisticModel::THint::None: HintLabel->hide(); break;
    case TGridStatisticModel::THint::NoData: HintLabel->setText(Q(rsGridNoData)); HintLabel->show(); break;
    case TGridStatisticModel::THint::FilteredOut: HintLabel->setText(Q(rsGridFilteredOut)); HintLabel->show(); break;
  }
  UpdateControls();
}

void TGridStatisticFrame::ApplyColumns() {
  FApplying = true;
  const TGridStatisticModel& m = Model();
  Grid->setColumnHidden(0, !m.Settings.ShowDataSource);
  Grid->setColumnWidth(0, static_cast<int>(TGridStatisticModel::kDataSourceColumnWidth));
  Grid->setColumnHidden(2, !m.InsertDateTimeColumnVisible);
  auto width = [](double w) { return std::max(22, static_cast<int>(std::lround(w))); };
  Grid->setColumnWidth(1, width(m.DataDateTimeColumnWidth));
  Grid->setColumnWidth(2, width(m.InsertDateTimeColumnWidth));
  for (std::size_t c = 0; c < m.ColumnCount(); ++c) {
    const int section = TGridTableModel::kFixedColumns + static_cast<int>(c);
    Grid->setColumnHidden(section, !m.Column(c).Visible);
    Grid->setColumnWidth(section, width(m.Column(c).Width));
  }
  FApplying = false;
}

void TGridStatisticFrame::ResizeAndRefresh() {
  Model().GridResize(Grid->viewport()->width() + 18);
  ApplyColumns();
}

void TGridStatisticFrame::ShowTableAndRefresh() {
  Model().ShowTable();
  ShowModel();
}

bool TGridStatisticFrame::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (Grid != nullptr && aWatched == Grid->viewport() && aEvent->type() == QEvent::Resize) ResizeAndRefresh();
  return TWindowView::eventFilter(aWatched, aEvent);
}

void TGridStatisticFrame::UpdateControls() {
  const bool manual = !Model().Settings.AutoUpdateMode;
  for (QWidget* w : {static_cast<QWidget*>(UpdateSpeedButton), static_cast<QWidget*>(AddColumnSpeedButton),
                     static_cast<QWidget*>(RemoveColumnSpeedButton), static_cast<QWidget*>(OrderSpeedButton),
                     static_cast<QWidget*>(StatisticViewsSettingsSpeedButton)})
    w->setEnabled(manual);
  Period->SetEnabled(manual);
  SetGlow(AddColumnSpeedButton, Model().AttachedParameters().empty());
}

void TGridStatisticFrame::SetUpdateGlowFromButton() { SetGlow(UpdateSpeedButton, UpdateSpeedButton->isEnabled()); }

// ---- Commands.

void TGridStatisticFrame::UpdateSpeedButtonClick() {
  Model().AssertPermissionAndObjectIfPersistent(TUserPermission::upViewGridStatistic);
  SetGlow(UpdateSpeedButton, false);
  Model().PeriodStart = Period->Start();
  Model().PeriodEnd = Period->End();
  Model().UpdateTable();
  ShowModel();
}

void TGridStatisticFrame::AutoUpdateModeSpeedButtonClick() {
  const bool on = AutoUpdateModeSpeedButton->isChecked();
  try {
    Model().AssertPermissionAndObjectIfPersistent(TUserPermission::upViewGridStatistic);
  } catch (...) {
    // The button changed before the refusal: it shows the mode again.
    AutoUpdateModeSpeedButton->setChecked(!on);
    throw;
  }
  ChangeSetting(LoadResString(rsGridJournalAutoUpdate), [&] { Model().Settings.AutoUpdateMode = on; });
  SetGlow(UpdateSpeedButton, false);
  Model().ResetTable();
  ShowModel();
}

void TGridStatisticFrame::RebuildObjectMenus() {
  RemoveColumnPopupMenu->clear();
  ColumnVisibilityPopupMenu->clear();
  StatisticViewsSettingsPopupMenu->clear();
  for (std::size_t i = 0; i < Model().ColumnCount(); ++i) {
    const TGridStatisticModel::TObjectColumn& c = Model().Column(i);
    const void* object = c.Parameter != nullptr ? static_cast<const void*>(c.Parameter) : c.View;
    QAction* remove = RemoveColumnPopupMenu->addAction(
        WindowImage(c.View != nullptr ? TWindowImage::StatisticView : TWindowImage::Parameter), Q(c.Header));
    QObject::connect(remove, &QAction::triggered, remove, [this, object] {
      Command([&] { RemoveColumnPopupMenuItemClick(object); });
    });
    QAction* visible = ColumnVisibilityPopupMenu->addAction(Q(c.Header));
    visible->setCheckable(true);
    visible->setChecked(c.Visible);
    QObject::connect(visible, &QAction::triggered, visible, [this, object] {
      Command([&] { ColumnsVisibilityPopupMenuItemClick(object); });
    });
    if (c.View != nullptr) {
      TStatisticViewGrid* view = c.View;
      QAction* settings = StatisticViewsSettingsPopupMenu->addAction(WindowImage(TWindowImage::StatisticView), Q(c.Header));
      QObject::connect(settings, &QAction::triggered, settings, [this, view] {
        Command([&] { StatisticViewSettingsMenuItemClick(view); });
      });
    }
  }
  HideRedundantSeparators(ColumnVisibilityPopupMenu);
}

void TGridStatisticFrame::PopupMenuButtonClick(QToolButton* aButton) {
  QMenu* menu = nullptr;
  TUserPermission permission = TUserPermission::upEditGrids;
  if (aButton == AddColumnSpeedButton) menu = AddColumnPopupMenu;
  else if (aButton == RemoveColumnSpeedButton) menu = RemoveColumnPopupMenu;
  else if (aButton == VisibilitySpeedButton) menu = ColumnVisibilityPopupMenu;
  else if (aButton == StatisticViewsSettingsSpeedButton) menu = StatisticViewsSettingsPopupMenu;
  else if (aButton == SettingsSpeedButton) menu = SettingsPopupMenu;
  else if (aButton == SaveGridSpeedButton) {
    menu = SaveGridPopupMenu;
    permission = TUserPermission::upViewGridStatistic;
  }
  if (menu == nullptr) return;
  Model().AssertPermissionAndObjectIfPersistent(permission);
  RebuildObjectMenus();
  if (menu == SettingsPopupMenu) SettingsPopupMenuPopup();
  if (menu == ColumnVisibilityPopupMenu) FVisibilityPoint = QCursor::pos();
  Popup(menu);
}

void TGridStatisticFrame::ParameterMenuItemClick() {
  Model().AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
  std::vector<TParameter*> parameters;
  if (!SelectParameters(parameters)) return;
  ChangeSetting(LoadResString(rsGridJournalParameterAdded), [&] {
    for (TParameter* p : parameters) Model().Attach(p);
  });
  ShowModel();
  SetUpdateGlowFromButton();
}

void TGridStatisticFrame::StatisticViewMenuItemClick() {
  Model().AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
  std::unique_ptr<TStatisticView> added = AddStatisticView(Model().AttachedParameters(), TStatisticViewKind::Grid, this);
  auto* grid = dynamic_cast<TStatisticViewGrid*>(added.get());
  if (grid == nullptr) return;
  added.release();
  ChangeSetting(LoadResString(rsGridJournalViewAdded), [&] {
    TStatisticViewGrid* view = Model().AddStatisticView(std::unique_ptr<TStatisticViewGrid>(grid));
    Model().AddStatisticViewColumn(view);
  });
  ShowModel();
  SetUpdateGlowFromButton();
}

void TGridStatisticFrame::RemoveColumnPopupMenuItemClick(const void* aObject) {
  TGridStatisticModel::TObjectColumn* column = Model().FindColumn(aObject);
  if (column == nullptr) return;
  if (!WindowDialogs().ConfirmDeletion(FillText(LoadResString(rsGridRemoveColumnPrompt), {column->Header}))) return;
  TParameter* parameter = column->Parameter;
  TStatisticViewGrid* view = column->View;
  ChangeSetting(LoadResString(rsGridJournalColumnRemoved), [&] {
    if (parameter != nullptr) Model().RemoveParameterColumn(parameter);
    else Model().RemoveStatisticViewColumn(view);
  });
  // The menu entry that was clicked goes with the next rebuild, after its
  // click has been handled.
  ShowModel();
}

void TGridStatisticFrame::ColumnsVisibilityPopupMenuItemClick(const void* aObject) {
  TGridStatisticModel::TObjectColumn* column = Model().FindColumn(aObject);
  if (column == nullptr) return;
  ChangeSetting(LoadResString(rsGridJournalColumnVisibility), [&] { column->Visible = !column->Visible; });
  ResizeAndRefresh();
  // Several columns are switched in a row: the menu comes back where it was.
  QTimer::singleShot(0, this, [this] {
    RebuildObjectMenus();
    Popup(ColumnVisibilityPopupMenu, FVisibilityPoint);
  });
}

void TGridStatisticFrame::ColumnsVisibilityMenuItemClick() {
  std::vector<std::vector<std::string>> rows;
  std::vector<bool> checked;
  for (std::size_t i = 0; i < Model().ColumnCount(); ++i) {
    rows.push_back({Model().Column(i).Header});
    checked.push_back(Model().Column(i).Visible);
  }
  if (!WindowDialogs().CheckRows(LoadResString(rsGridDisplayedColumns), {LoadResString(rsGridParameterHeader)}, rows,
                                 checked))
    return;
  ChangeSetting(LoadResString(rsGridJournalColumnsVisibility), [&] {
    for (std::size_t i = 0; i < Model().ColumnCount() && i < checked.size(); ++i) Model().Column(i).Visible = checked[i];
  });
  ResizeAndRefresh();
}

void TGridStatisticFrame::OrderSpeedButtonClick() {
  Model().AssertPermissionAndObjectIfPersistent(TUserPermission::upEditGrids);
  std::vector<std::pair<const void*, std::string>> items;
  for (std::size_t i = 0; i < Model().ColumnCount(); ++i) {
    const auto& c = Model().Column(i);
    items.emplace_back(c.Parameter != nullptr ? static_cast<const void*>(c.Parameter) : c.View, c.Header);
  }
  if (!WindowDialogs().Order(LoadResString(rsGridColumnsOrder), items)) return;
  ChangeSetting(LoadResString(rsGridJournalColumnsOrder), [&] {
    std::vector<const void*> order;
    for (const auto& item : items) order.push_back(item.first);
    Model().OrderColumns(order);
  });
  ShowModel();
}

void TGridStatisticFrame::StatisticViewSettingsMenuItemClick(TStatisticViewGrid* aView) {
  if (!EditStatisticView(*aView, Model().AttachedParameters(), this)) return;
  ChangeSetting(LoadResString(rsGridJournalViewSettings), [&] { Model().AddStatisticViewColumn(aView); });
  ShowTableAndRefresh();
}

void TGridStatisticFrame::Toggle(bool TGridStatisticModel::TSettings::*aSetting, const std::string& aComment,
                                 void (TGridStatisticFrame::*aThen)()) {
  ChangeSetting(aComment, [&] { Model().Settings.*aSetting = !(Model().Settings.*aSetting); });
  ShowChecks();
  (this->*aThen)();
}

void TGridStatisticFrame::Order(bool aAscending) {
  ChangeSetting(LoadResString(rsGridJournalSort), [&] {
    Model().Settings.Ascending = aAscending;
    Model().Settings.Descending = !aAscending;
  });
  ShowTableAndRefresh();
}

void TGridStatisticFrame::SettingsPopupMenuPopup() {
  AutoupdateSlidingFrameMenuItem->setText(
      Q(FillText(LoadResString(rsGridSlidingFrameText), {SpanText(Model().AutoupdateSlidingFrame)})));
  AutoupdateSlidingFrameMenuItem->setEnabled(Model().Settings.AutoUpdateMode);
  ShowChecks();
  HideRedundantSeparators(SettingsPopupMenu);
}

void TGridStatisticFrame::AutoupdateSlidingFrameMenuItemClick() {
  int64_t span = Model().AutoupdateSlidingFrame;
  if (!WindowDialogs().InputSpan(Model().Caption(), LoadResString(rsGridSlidingFramePrompt), span)) return;
  ChangeSetting(LoadResString(rsGridJournalSlidingFrame), [&] { Model().AutoupdateSlidingFrame = span; });
}

void TGridStatisticFrame::CommentMenuItemClick() {
  std::string comment = Model().Comment;
  if (!WindowDialogs().InputText(LoadResString(rsGridCommentCaption), LoadResString(rsGridCommentPrompt), comment))
    return;
  ChangeSetting(LoadResString(rsGridJournalComment), [&] { Model().Comment = comment; });
}

void TGridStatisticFrame::AutoreportSpeedButtonClick() {
  AutoreportCommand(*Model().Autoreport(), LoadResString(rsGridJournalAutoreport));
}

}  // namespace mrl
