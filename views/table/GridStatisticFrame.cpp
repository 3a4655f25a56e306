/*
 * Puts a TGridStatisticModel on screen as a tool bar, period edits, a hint line, a table and
 * pop-up menus. All the constructors end in one, which builds the controls, subscribes to the
 * model's changes and then shows its state. The controls are tied by name to commands, and the
 * handlers given to AfterCommand bring the window up to date, mostly through ShowModel, or through
 * ResizeAndRefresh when only columns and widths are concerned. The table model holds no rows and
 * asks the grid for each cell. Column widths travel both ways, from the model by ApplyColumns and
 * from a dragged header back to the model, and FApplying keeps the first from being taken for the
 * second.
 */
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

// The %s is filled with the text of the sliding frame span each time the settings menu is
// prepared, so a translation has to keep it.
MRL_RESOURCESTRING(rsGridSlidingFrameText, "Период скользящего окна: %s");
MRL_RESOURCESTRING(rsGridFile, "Файл таблицы");
MRL_RESOURCESTRING(rsGridTextFilter, "Текстовые файлы|*.txt");
MRL_RESOURCESTRING(rsGridCsvFilter, "Файлы CSV|*.csv");
MRL_RESOURCESTRING(rsGridPdfFilter, "Файлы документов PDF|*.pdf");
MRL_RESOURCESTRING(rsGridSaved, "Таблица сохранена");

namespace {

// The pairs go by the address of the string object, not by its text, so rewording a Russian string
// leaves its twin in place.
const TEnglishTwins twins{
    {&rsGridSlidingFrameText, "Sliding frame period: %s"},
    {&rsGridFile, "Grid file"},
    {&rsGridTextFilter, "Text files|*.txt"},
    {&rsGridCsvFilter, "CSV files|*.csv"},
    {&rsGridPdfFilter, "PDF files|*.pdf"},
    {&rsGridSaved, "Grid saved"},
};

// A key is the class name, the control's object name and then Hint or Text: UpdateSpeedButton
// gives TGridStatisticFrameUpdateSpeedButtonHint. A control renamed in BuildUI needs its key
// renamed here as well.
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

// Takes the number the model gives for a row's data source. An unlisted number yields a null icon,
// which data() turns into an empty value, so the cell stays blank.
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
  // A table has no child rows, so a valid parent gets 0. Qt counts rows in int; without the cap a
  // larger count would not survive the cast.
  return aParent.isValid() ? 0 : static_cast<int>(std::min<std::size_t>(FGrid.RowCount(), INT32_MAX));
}

// The fixed columns come first, so object column c always sits at section kFixedColumns + c;
// data(), headerData() and ApplyColumns() all rely on this shift.
int TGridTableModel::columnCount(const QModelIndex& aParent) const {
  return aParent.isValid() ? 0 : kFixedColumns + static_cast<int>(FGrid.ColumnCount());
}

// Qt calls this for each cell it paints and for each role, so the texts are made on demand. Only
// the display role, and the decoration role in column 0, get an answer.
QVariant TGridTableModel::data(const QModelIndex& aIndex, int aRole) const {
  const auto row = static_cast<std::size_t>(aIndex.row());
  const int column = aIndex.column();
  if (aRole == Qt::DisplayRole) {
    switch (column) {
      // The source column shows an icon alone, supplied below under the decoration role.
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
  // The vertical header is hidden in BuildUI, so only the horizontal captions matter.
  if (aOrientation != Qt::Horizontal || aRole != Qt::DisplayRole) return {};
  switch (aSection) {
    case 0: return QString();
    case 1: return Q(rsGridDataDateTimeHeader);
    case 2: return Q(rsGridInsertDateTimeHeader);
    default: {
      const auto c = static_cast<std::size_t>(aSection - kFixedColumns);
      // A section past the last object column gets an empty value instead of an out of range
      // Column(c).
      return c < FGrid.ColumnCount() ? Q(FGrid.Column(c).Header) : QVariant();
    }
  }
}

// The cells are read straight from the grid, so there is nothing to reload: the empty pair makes
// the view ask again for row and column counts and texts. A reset also drops the selection and the
// current cell.
void TGridTableModel::Reset() {
  beginResetModel();
  endResetModel();
}

// ---- The window.

TGridStatisticFrame::TGridStatisticFrame(bool aPersistent, QWidget* aParent)
    : TGridStatisticFrame(Own(std::make_unique<TGridStatisticModel>(aPersistent)), aParent) {}

// The window makes its own model for the one object and keeps it in a holder.
TGridStatisticFrame::TGridStatisticFrame(IGUIDAble* aRootObject, QWidget* aParent)
    : TGridStatisticFrame(Own(std::make_unique<TGridStatisticModel>(aRootObject)), aParent) {}

// Here the model is the caller's and comes with its own release function. Both go into the same
// holder type as an owned model, so the rest of the window need not tell the two cases apart.
TGridStatisticFrame::TGridStatisticFrame(TGridStatisticModel& aModel, TRelease aRelease, QWidget* aParent)
    : TGridStatisticFrame(TModelHolder(&aModel, std::move(aRelease)), aParent) {}

TGridStatisticFrame::TGridStatisticFrame(TModelHolder aModel, QWidget* aParent)
    : TWindowView(std::move(aModel), "TGridStatisticFrame", aParent) {
  // Has to come first: ShowModel uses the table, the period edits and the menu items without
  // testing for null.
  BuildUI();
  // Set only once the controls exist, because a change reported earlier would make ShowModel reach
  // for controls not yet built.
  Model().OnChanged = [this] { ShowModel(); };
  BindCommands();
  Translate();
  ShowModel();
}

// A model handed in by the caller can live longer than the window, and its callback holds this; a
// later change would call into a destroyed window.
TGridStatisticFrame::~TGridStatisticFrame() { Model().OnChanged = nullptr; }

// Creates each control together with the step that follows its command. The names passed to
// AddSpeedButton, AddMenuItem and AfterCommand must agree, since they are the link between the
// control and that step.
void TGridStatisticFrame::BuildUI() {
  const bool persistent = Model().Persistent();
  UpdateSpeedButton = AddSpeedButton("UpdateSpeedButton", "Вывести таблицу архивных значений", TWindowImage::Database, {});
  AfterCommand("UpdateSpeedButton", [this] {
    // The glow means the table is behind the chosen period or columns; a finished update ends
    // that.
    SetGlow(UpdateSpeedButton, false);
    ShowModel();
  });
  AutoUpdateModeSpeedButton = AddSpeedButton("AutoUpdateModeSpeedButton", "Режим автообновления таблицы",
                                             TWindowImage::Refresh, {}, true);
  // Runs for switching on and for switching off; ShowModel ends in UpdateControls, which locks or
  // frees the manual controls to match.
  AfterCommand("AutoUpdateModeSpeedButton", [this] {
    SetGlow(UpdateSpeedButton, false);
    ShowModel();
  });
  Period = std::make_unique<TPeriodEdits>(ToolBar(), ToolBarLayout());
  // An edited period goes to the model at once, but the table is not refreshed here; the glowing
  // update button tells the user it is due.
  Period->OnChange = [this] {
    Model().PeriodStart = Period->Start();
    Model().PeriodEnd = Period->End();
    SetUpdateGlowFromButton();
  };
  // A button that opens its menu once the document's command allowed it.
  auto menuButton = [this](const char* aName, const char* aHint, TWindowImage aImage) {
    QToolButton* b = AddSpeedButton(aName, aHint, aImage, {});
    // The pointer is captured by value, because b is gone by the time the button is clicked.
    AfterCommand(aName, [this, b] { PopupMenuButtonClick(b); });
    return b;
  };
  AddColumnSpeedButton = menuButton("AddColumnSpeedButton", "Добавить столбец в таблицу", TWindowImage::Add);
  RemoveColumnSpeedButton = menuButton("RemoveColumnSpeedButton", "Удалить столбец из таблицы", TWindowImage::Remove);
  VisibilitySpeedButton = menuButton("VisibilitySpeedButton", "Отображаемые столбцы", TWindowImage::Eye);
  OrderSpeedButton = AddSpeedButton("OrderSpeedButton", "Порядок столбцов", TWindowImage::Order, {});
  AfterCommand("OrderSpeedButton", [this] { ShowModel(); });
  StatisticViewsSettingsSpeedButton = menuButton("StatisticViewsSettingsSpeedButton",
                                                 "Настройки вычисляемых представлений", TWindowImage::StatisticViewEdit);
  SettingsSpeedButton = menuButton("SettingsSpeedButton", "Настройки", TWindowImage::Settings);
  SaveGridSpeedButton = menuButton("SaveGridSpeedButton", "Сохранить таблицу", TWindowImage::Save);
  AutoreportSpeedButton = AddSpeedButton("AutoreportSpeedButton", "Автоматический отчёт", TWindowImage::Report, {});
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
  // One height for all rows spares Qt from measuring them, which counts with long archives. A font
  // 16 pixels high gives rows of 22.
  Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  Grid->verticalHeader()->setDefaultSectionSize(Grid->fontMetrics().height() + 6);
  Grid->horizontalHeader()->setStretchLastSection(false);
  // The same lower limit as in ApplyColumns; change the two together.
  Grid->horizontalHeader()->setMinimumSectionSize(22);
  MainLayout()->addWidget(Grid, 1);
  // The viewport is watched and not the table, because its width is what the columns have to
  // share, and it also changes when a scroll bar comes or goes.
  Grid->viewport()->installEventFilter(this);
  QObject::connect(Grid->horizontalHeader(), &QHeaderView::sectionResized, Grid,
                   [this](int aSection, int, int aSize) {
                     // The signal also comes for widths set by ApplyColumns, and Qt reports hiding
                     // a section as a resize to 0. Without this test a hidden column would lose
                     // its stored width.
                     if (FApplying) return;
                     if (aSection == 0) {
                       // The glyph column keeps its width.
                       if (aSize != static_cast<int>(TGridStatisticModel::kDataSourceColumnWidth))
                         QTimer::singleShot(0, Grid, [this] { ApplyColumns(); });
                       // The source column has a constant width and nothing to store in the model.
                       return;
                     }
                     if (aSection == 1) Model().DataDateTimeColumnWidth = aSize;
                     if (aSection == 2) Model().InsertDateTimeColumnWidth = aSize;
                     if (aSection >= TGridTableModel::kFixedColumns) {
                       const auto c = static_cast<std::size_t>(aSection - TGridTableModel::kFixedColumns);
                       // Guards against a section the model no longer has, as when the header
                       // still shows the columns from before a reset.
                       if (c < Model().ColumnCount()) Model().Column(c).Width = aSize;
                     }
                     // A wider column leaves less room for the others, so all are fitted again.
                     // This waits for the event loop so that the header is not resized from inside
                     // its own signal, and with Grid as context the call is dropped if the table
                     // is destroyed first.
                     if (Model().Settings.AutoResizeColumns) QTimer::singleShot(0, Grid, [this] { ResizeAndRefresh(); });
                   });

  AddColumnPopupMenu = new QMenu(this);
  AddColumnPopupMenu->setObjectName("AddColumnPopupMenu");
  AddMenuItem(AddColumnPopupMenu, "ParameterMenuItem", "Параметр", {})->setIcon(WindowImage(TWindowImage::Parameter));
  AddMenuItem(AddColumnPopupMenu, "StatisticViewMenuItem", "Вычисляемое представление", {})
      ->setIcon(WindowImage(TWindowImage::StatisticView));
  for (const char* added : {"ParameterMenuItem", "StatisticViewMenuItem"})
    AfterCommand(added, [this] {
      ShowModel();
      // Comes after ShowModel, because UpdateControls in there sets the enabled state that decides
      // the glow.
      SetUpdateGlowFromButton();
    });
  // The entry that was clicked goes with the next rebuild, after its click
  // has been handled.
  AfterCommand("RemoveColumnMenuItem", [this] { ShowModel(); });
  AfterCommand("ColumnVisibilityMenuItem", [this] {
    ResizeAndRefresh();
    // Several columns are switched in a row: the menu comes back where it
    // was.
    QTimer::singleShot(0, this, [this] {
      // The rebuild clears the menu and with it the entry just clicked, so it must not run while
      // that click is still being handled.
      RebuildObjectMenus();
      Popup(ColumnVisibilityPopupMenu, FVisibilityPoint);
    });
  });
  AfterCommand("StatisticViewSettingsMenuItem", [this] { ShowModel(); });
  // This menu and the next two stay empty here; RebuildObjectMenus fills them from the model's
  // columns before they open.
  RemoveColumnPopupMenu = new QMenu(this);
  RemoveColumnPopupMenu->setObjectName("RemoveColumnPopupMenu");
  ColumnVisibilityPopupMenu = new QMenu(this);
  ColumnVisibilityPopupMenu->setObjectName("ColumnVisibilityPopupMenu");
  StatisticViewsSettingsPopupMenu = new QMenu(this);
  StatisticViewsSettingsPopupMenu->setObjectName("StatisticViewsSettingsPopupMenu");

  SaveGridPopupMenu = new QMenu(this);
  SaveGridPopupMenu->setObjectName("SaveGridPopupMenu");
  // Ties one format to its menu entry, file filter and two ways of writing. The filter is taken by
  // reference and kept in the handler, so it must be a string that lives as long as the program,
  // like those at the top.
  auto save = [this](const char* aName, const char* aText, TWindowImage aImage, const TResourceString& aFilter,
                     TReportFormat aFormat, void (TGridStatisticModel::*aExport)(const std::string&, const TUser*) const) {
    AddMenuItem(SaveGridPopupMenu, aName, aText, {})->setIcon(WindowImage(aImage));
    AfterCommand(aName, [this, &aFilter, aFormat, aExport] {
      // The texts are loaded at the click and not when the menu is built, so they follow the
      // language in force at that moment.
      SaveCommand(LoadResString(rsGridFile), LoadResString(aFilter),
                  [aFormat, aExport](IReportTarget& aWindow, bool aReload, const std::string& f, const TUser* u) {
                    // The cast is unchecked: it holds because the report target of this window is
                    // its grid model.
                    auto& grid = static_cast<TGridStatisticModel&>(aWindow);
                    // The copy reads the period as it writes: a year of
                    // rows is never held.
                    if (aReload)
                      grid.WriteGridFile(aFormat, f, u);
                    else
                      (grid.*aExport)(f, u);
                  },
                  LoadResString(rsGridSaved));
    });
  };
  save("SaveGridTxtMenuItem", "Сохранить в текстовом формате", TWindowImage::Txt, rsGridTextFilter, TReportFormat::TXT,
       &TGridStatisticModel::SaveGridTXT);
  save("SaveGridCsvMenuItem", "Сохранить в CSV-формате (Excel-совместимом)", TWindowImage::Xls, rsGridCsvFilter,
       TReportFormat::CSV, &TGridStatisticModel::SaveGridCSV);
  save("SaveGridPdfMenuItem", "Сохранить в формате PDF", TWindowImage::Pdf, rsGridPdfFilter, TReportFormat::PDF,
       &TGridStatisticModel::SaveGridPDF);

  using S = TGridStatisticModel::TSettings;
  SettingsPopupMenu = new QMenu(this);
  SettingsPopupMenu->setObjectName("SettingsPopupMenu");
  // Refreshes the texts and check marks however the menu comes to be opened, not just through its
  // button.
  QObject::connect(SettingsPopupMenu, &QMenu::aboutToShow, SettingsPopupMenu, [this] { SettingsPopupMenuPopup(); });
  ShowDataSourceMenuItem = AddMenuItem(SettingsPopupMenu, "ShowDataSourceMenuItem", "Показывать источник данных", {}, true);
  // Showing or hiding this column changes only the room left for the others, so the widths are
  // fitted anew and the rows are not reset.
  AfterCommand("ShowDataSourceMenuItem", [this] { ResizeAndRefresh(); });
  ShowErrorWarningStringMenuItem = AddMenuItem(SettingsPopupMenu, "ShowErrorWarningStringMenuItem", "Показывать пояснения", {}, true);
  AfterCommand("ShowErrorWarningStringMenuItem", [this] { ShowModel(); });
  HighlightThresholdsMenuItem = AddMenuItem(SettingsPopupMenu, "HighlightThresholdsMenuItem",
      "Выделять нарушения пороговых значений", {}, true);
  AfterCommand("HighlightThresholdsMenuItem", [this] { ShowModel(); });
  ColumnsVisibilityMenuItem = AddMenuItem(SettingsPopupMenu, "ColumnsVisibilityMenuItem", "Отображаемые столбцы", {});
  AfterCommand("ColumnsVisibilityMenuItem", [this] { ResizeAndRefresh(); });
  ColumnsVisibilityMenuItem->setIcon(WindowImage(TWindowImage::Eye));
  RelativeDateTimeMenuItem = AddMenuItem(SettingsPopupMenu, "RelativeDateTimeMenuItem", "Относительное время", {}, true);
  AfterCommand("RelativeDateTimeMenuItem", [this] { ShowModel(); });
  QMenu* dataType = SettingsPopupMenu->addMenu("Тип данных");
  dataType->setObjectName("DataTypeMenuItem");
  // A submenu is two objects, the QMenu and the action that stands for it in the parent menu. Both
  // carry the name, so a search for either kind finds it.
  dataType->menuAction()->setObjectName("DataTypeMenuItem");
  RealTimeDataMenuItem = AddMenuItem(dataType, "RealTimeDataMenuItem",
      "Полученные в результате опроса прибора в реальном времени", {}, true);
  AfterCommand("RealTimeDataMenuItem", [this] { ShowModel(); });
  AutomaticStatisticDataMenuItem = AddMenuItem(dataType, "AutomaticStatisticDataMenuItem",
      "Загруженные из внутренней памяти прибора (автоматическая статистика)", {}, true);
  AfterCommand("AutomaticStatisticDataMenuItem", [this] { ShowModel(); });
  ManualStatisticDataMenuItem = AddMenuItem(dataType, "ManualStatisticDataMenuItem",
      "Загруженные из внутренней памяти прибора (ручная статистика)", {}, true);
  AfterCommand("ManualStatisticDataMenuItem", [this] { ShowModel(); });
  QMenu* order = SettingsPopupMenu->addMenu("Сортировка");
  order->setObjectName("OrderMenuItem");
  order->menuAction()->setObjectName("OrderMenuItem");
  AscendingMenuItem = AddMenuItem(order, "AscendingMenuItem", "Сначала старые данные", {}, true);
  DescendingMenuItem = AddMenuItem(order, "DescendingMenuItem", "Сначала новые данные", {}, true);
  for (const char* sort : {"AscendingMenuItem", "DescendingMenuItem"}) AfterCommand(sort, [this] { ShowModel(); });
  // Created without text, because its caption contains the current span; SettingsPopupMenuPopup
  // writes it.
  AutoupdateSlidingFrameMenuItem = AddMenuItem(SettingsPopupMenu, "AutoupdateSlidingFrameMenuItem", "", {});
  CommentMenuItem = AddMenuItem(SettingsPopupMenu, "CommentMenuItem", "Комментарий", {});
  CommentMenuItem->setIcon(WindowImage(TWindowImage::Comment));
  SettingsPopupMenu->addSeparator();
  AutoResizeColumnsMenuItem = AddMenuItem(SettingsPopupMenu, "AutoResizeColumnsMenuItem",
      "Автоматически выдерживать ширину столбцов", {}, true);
  AfterCommand("AutoResizeColumnsMenuItem", [this] { ResizeAndRefresh(); });
  // Must stay at the end, as it touches all the checkable items made above.
  SettingsPopupMenuPopup();
}

// The model's settings decide the check marks. Qt flips a checkable control by itself on a click,
// so this also puts back a mark that does not match the model. It needs the auto update button and
// all the settings items to exist.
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

// Full refresh from the model, used after commands, on model changes and at the start. It can be
// called at any time after BuildUI.
void TGridStatisticFrame::ShowModel() {
  ShowChecks();
  Period->Show(Model().PeriodStart, Model().PeriodEnd);
  // Before ApplyColumns, since the header has no section for a newly added column until the view
  // has read the new column count.
  TableModel->Reset();
  ApplyColumns();
  // The hint appears above the table, which stays in place; no data at all and data hidden by the
  // filters get different texts.
  switch (Model().Hint()) {
    case TGridStatisticModel::THint::None: HintLabel->hide(); break;
    case TGridStatisticModel::THint::NoData: HintLabel->setText(Q(rsGridNoData)); HintLabel->show(); break;
    case TGridStatisticModel::THint::FilteredOut: HintLabel->setText(Q(rsGridFilteredOut)); HintLabel->show(); break;
  }
  UpdateControls();
}

void TGridStatisticFrame::ApplyColumns() {
  // Held for the whole method, so that the header's handler does not write these widths back to
  // the model. Any early return added below would have to clear it, or later drags would be
  // ignored.
  FApplying = true;
  const TGridStatisticModel& m = Model();
  Grid->setColumnHidden(0, !m.Settings.ShowDataSource);
  Grid->setColumnWidth(0, static_cast<int>(TGridStatisticModel::kDataSourceColumnWidth));
  Grid->setColumnHidden(2, !m.InsertDateTimeColumnVisible);
  // The model keeps widths as fractions and the header takes whole pixels of at least 22: 80.6
  // becomes 81 and 10.2 becomes 22.
  auto width = [](double w) { return std::max(22, static_cast<int>(std::lround(w))); };
  Grid->setColumnWidth(1, width(m.DataDateTimeColumnWidth));
  Grid->setColumnWidth(2, width(m.InsertDateTimeColumnWidth));
  for (std::size_t c = 0; c < m.ColumnCount(); ++c) {
    const int section = TGridTableModel::kFixedColumns + static_cast<int>(c);
    Grid->setColumnHidden(section, !m.Column(c).Visible);
    // Set for hidden columns too; Qt keeps the width and uses it when the section is shown again.
    Grid->setColumnWidth(section, width(m.Column(c).Width));
  }
  FApplying = false;
}

// The model works out the widths and ApplyColumns copies them to the header, so the model has to
// be given the current viewport width first.
void TGridStatisticFrame::ResizeAndRefresh() {
  Model().GridResize(Grid->viewport()->width() + 18);
  ApplyColumns();
}

bool TGridStatisticFrame::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // The null test covers events that arrive before BuildUI has made the table. The event is passed
  // on in any case, so the viewport still handles its own resize.
  if (Grid != nullptr && aWatched == Grid->viewport() && aEvent->type() == QEvent::Resize) ResizeAndRefresh();
  return TWindowView::eventFilter(aWatched, aEvent);
}

// With auto update on, the period, the columns and their order are locked along with the update
// button, while visibility, settings and saving stay available.
void TGridStatisticFrame::UpdateControls() {
  const bool manual = !Model().Settings.AutoUpdateMode;
  // The casts give the list one element type; the loop cannot deduce it from mixed pointers.
  for (QWidget* w : {static_cast<QWidget*>(UpdateSpeedButton), static_cast<QWidget*>(AddColumnSpeedButton),
                     static_cast<QWidget*>(RemoveColumnSpeedButton), static_cast<QWidget*>(OrderSpeedButton),
                     static_cast<QWidget*>(StatisticViewsSettingsSpeedButton)})
    w->setEnabled(manual);
  Period->SetEnabled(manual);
  // Only attached parameters count here: a grid with nothing but calculated views still makes the
  // button glow.
  SetGlow(AddColumnSpeedButton, Model().AttachedParameters().empty());
}

// A disabled button never glows from here: under auto update the same call turns the glow off.
void TGridStatisticFrame::SetUpdateGlowFromButton() { SetGlow(UpdateSpeedButton, UpdateSpeedButton->isEnabled()); }

// ---- What the commands show.

void TGridStatisticFrame::RebuildObjectMenus() {
  // The old entries go first, or each opening would add all the columns once more.
  RemoveColumnPopupMenu->clear();
  ColumnVisibilityPopupMenu->clear();
  StatisticViewsSettingsPopupMenu->clear();
  for (std::size_t i = 0; i < Model().ColumnCount(); ++i) {
    const TGridStatisticModel::TObjectColumn& c = Model().Column(i);
    // A column stands for a parameter or, failing that, a calculated view. Its address goes along
    // with the command, so an entry means its object and not a position that reordering could
    // shift. Both branches need the common type const void*.
    const void* object = c.Parameter != nullptr ? static_cast<const void*>(c.Parameter) : c.View;
    AddCommandItem(RemoveColumnPopupMenu, "RemoveColumnMenuItem",
                   WindowImage(c.View != nullptr ? TWindowImage::StatisticView : TWindowImage::Parameter), c.Header,
                   object);
    QAction* visible = AddCommandItem(ColumnVisibilityPopupMenu, "ColumnVisibilityMenuItem", {}, c.Header, object);
    visible->setCheckable(true);
    visible->setChecked(c.Visible);
    // Only calculated views have settings, so parameter columns get no entry in this menu.
    if (c.View != nullptr)
      AddCommandItem(StatisticViewsSettingsPopupMenu, "StatisticViewSettingsMenuItem",
                     WindowImage(TWindowImage::StatisticView), c.Header, object);
  }
  HideRedundantSeparators(ColumnVisibilityPopupMenu);
}

void TGridStatisticFrame::PopupMenuButtonClick(QToolButton* aButton) {
  QMenu* menu = aButton == AddColumnSpeedButton                ? AddColumnPopupMenu
                : aButton == RemoveColumnSpeedButton           ? RemoveColumnPopupMenu
                : aButton == VisibilitySpeedButton             ? ColumnVisibilityPopupMenu
                : aButton == StatisticViewsSettingsSpeedButton ? StatisticViewsSettingsPopupMenu
                : aButton == SettingsSpeedButton               ? SettingsPopupMenu
                : aButton == SaveGridSpeedButton               ? SaveGridPopupMenu
                                                               : nullptr;
  if (menu == nullptr) return;
  // Done at each opening, because columns may have been added, removed, reordered or renamed since
  // the last one.
  RebuildObjectMenus();
  if (menu == SettingsPopupMenu) SettingsPopupMenuPopup();
  // Kept for the handler of ColumnVisibilityMenuItem, which opens the menu again at this point
  // after each switched column.
  if (menu == ColumnVisibilityPopupMenu) FVisibilityPoint = QCursor::pos();
  Popup(menu);
}

// Safe to repeat, as it only sets texts and states: the button calls it before the menu opens, and
// aboutToShow calls it again.
void TGridStatisticFrame::SettingsPopupMenuPopup() {
  AutoupdateSlidingFrameMenuItem->setText(
      Q(FormatTexts(LoadResString(rsGridSlidingFrameText), {SpanText(Model().AutoupdateSlidingFrame)})));
  // The span belongs to the auto update mode, so the entry is greyed out in manual mode but still
  // shows its value.
  AutoupdateSlidingFrameMenuItem->setEnabled(Model().Settings.AutoUpdateMode);
  ShowChecks();
  HideRedundantSeparators(SettingsPopupMenu);
}

}  // namespace mrl
