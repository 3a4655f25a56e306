#include "views/table/SummaryStatisticFrame.h"

#include <QCursor>

#include <algorithm>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/Parameter.h"
#include "core/Users.h"
#include "views/dialogs/WindowDialogs.h"
#include "widgets/FormKit.h"
#include "widgets/SmallDialogs.h"
#include "windows/WindowServices.h"

namespace mrl {

MRL_RESOURCESTRING(rsSummaryFile, "Файл сводки");
MRL_RESOURCESTRING(rsSummaryTextFilter, "Текстовые файлы|*.txt");
MRL_RESOURCESTRING(rsSummaryPdfFilter, "Файлы документов PDF|*.pdf");
MRL_RESOURCESTRING(rsSummarySaved, "Сводка сохранена");
MRL_RESOURCESTRING(rsSummaryRemovePrompt, "Удалить элемент \"%s\" из сводки?");
MRL_RESOURCESTRING(rsSummaryObjectsOrder, "Порядок объектов");
MRL_RESOURCESTRING(rsSummaryCommentCaption, "Комментарий сводки");
MRL_RESOURCESTRING(rsSummaryCommentPrompt, "Введите комментарий к этой сводке");
MRL_RESOURCESTRING(rsSummaryChunkPrompt, "Разбивка данных");
MRL_RESOURCESTRING(rsSummaryWholePeriod, "Весь период");
MRL_RESOURCESTRING(rsSummarySlidingFrameText, "Период скользящего окна: %s");
MRL_RESOURCESTRING(rsSummarySlidingFramePrompt, "Введите период скользящего окна");
MRL_RESOURCESTRING(rsSummaryJournalAutoUpdate, "режим автообновления");
MRL_RESOURCESTRING(rsSummaryJournalChunk, "разбивка данных");
MRL_RESOURCESTRING(rsSummaryJournalParameterAdded, "добавлен параметр");
MRL_RESOURCESTRING(rsSummaryJournalViewAdded, "добавлено вычисляемое представление");
MRL_RESOURCESTRING(rsSummaryJournalRemoved, "удалён элемент");
MRL_RESOURCESTRING(rsSummaryJournalOrder, "порядок объектов");
MRL_RESOURCESTRING(rsSummaryJournalViewSettings, "настройки вычисляемых представлений");
MRL_RESOURCESTRING(rsSummaryJournalFactors, "параметры сводки");
MRL_RESOURCESTRING(rsSummaryJournalRelativeTime, "относительное время");
MRL_RESOURCESTRING(rsSummaryJournalDataType, "тип данных для анализа");
MRL_RESOURCESTRING(rsSummaryJournalSort, "сортировка сводки");
MRL_RESOURCESTRING(rsSummaryJournalSlidingFrame, "период скользящего окна");
MRL_RESOURCESTRING(rsSummaryJournalComment, "комментарий окна");
MRL_RESOURCESTRING(rsSummaryJournalAutoreport, "изменены настройки автоматического отчёта");

namespace {

const TEnglishTwins twins{
    {&rsSummaryFile, "Summary file"},
    {&rsSummaryTextFilter, "Text files|*.txt"},
    {&rsSummaryPdfFilter, "PDF files|*.pdf"},
    {&rsSummarySaved, "Summary saved"},
    {&rsSummaryRemovePrompt, "Remove element \"%s\" from the summary?"},
    {&rsSummaryObjectsOrder, "Objects order"},
    {&rsSummaryCommentCaption, "Summary comment"},
    {&rsSummaryCommentPrompt, "Enter the summary form comment"},
    {&rsSummaryChunkPrompt, "Data chunk"},
    {&rsSummaryWholePeriod, "Entire period"},
    {&rsSummarySlidingFrameText, "Sliding frame period: %s"},
    {&rsSummarySlidingFramePrompt, "Enter sliding frame period"},
    {&rsSummaryJournalAutoUpdate, "autoupdate mode"},
    {&rsSummaryJournalChunk, "data chunk"},
    {&rsSummaryJournalParameterAdded, "parameter added"},
    {&rsSummaryJournalViewAdded, "calculated view added"},
    {&rsSummaryJournalRemoved, "element removed"},
    {&rsSummaryJournalOrder, "objects order"},
    {&rsSummaryJournalViewSettings, "calculated view settings"},
    {&rsSummaryJournalFactors, "summary factors"},
    {&rsSummaryJournalRelativeTime, "relative time"},
    {&rsSummaryJournalDataType, "summary data type"},
    {&rsSummaryJournalSort, "summary sort"},
    {&rsSummaryJournalSlidingFrame, "sliding frame period"},
    {&rsSummaryJournalComment, "form comment"},
    {&rsSummaryJournalAutoreport, "automatic report settings"},
};

const TEnglishUITwins uiTwins{
    {"TSummaryStatisticFrameUpdateSpeedButtonHint", "Update statistics summary"},
    {"TSummaryStatisticFrameAutoUpdateModeSpeedButtonHint", "Autoupdate mode"},
    {"TSummaryStatisticFrameStartTimeTimeEditHint", "Period start time"},
    {"TSummaryStatisticFrameStartDateDateEditHint", "Period start date"},
    {"TSummaryStatisticFrameEndTimeTimeEditHint", "Period end time"},
    {"TSummaryStatisticFrameEndDateDateEditHint", "Period end date"},
    {"TSummaryStatisticFrameTimeChunkButtonHint", "Data chunk"},
    {"TSummaryStatisticFrameAddListBoxItemSpeedButtonHint", "Add object"},
    {"TSummaryStatisticFrameRemoveListBoxItemSpeedButtonHint", "Remove object"},
    {"TSummaryStatisticFrameOrderSpeedButtonHint", "Objects order"},
    {"TSummaryStatisticFrameStatisticViewsSettingsSpeedButtonHint", "Calculated views settings"},
    {"TSummaryStatisticFrameSettingsSpeedButtonHint", "Settings"},
    {"TSummaryStatisticFrameSaveSummarySpeedButtonHint", "Save summary"},
    {"TSummaryStatisticFrameAutoreportSpeedButtonHint", "Automatic report"},
    {"TSummaryStatisticFrameParameterMenuItemText", "Parameter"},
    {"TSummaryStatisticFrameStatisticViewMenuItemText", "Calculated view"},
    {"TSummaryStatisticFrameSummaryFactorsMenuItemText", "Summary factors"},
    {"TSummaryStatisticFrameSummaryFactorMaximumMenuItemText", "Maximum value"},
    {"TSummaryStatisticFrameSummaryFactorMinimumMenuItemText", "Minimum value"},
    {"TSummaryStatisticFrameSummaryFactorAverageMenuItemText", "Average value"},
    {"TSummaryStatisticFrameSummaryFactorLowSignificanceThresholdsMenuItemText", "Thresholds (low significance)"},
    {"TSummaryStatisticFrameSummaryFactorMediumSignificanceThresholdsMenuItemText", "Thresholds (medium significance)"},
    {"TSummaryStatisticFrameSummaryFactorHighSignificanceThresholdsMenuItemText", "Thresholds (high significance)"},
    {"TSummaryStatisticFrameRelativeDateTimeMenuItemText", "Relative time"},
    {"TSummaryStatisticFrameDataTypeMenuItemText", "Data type"},
    {"TSummaryStatisticFrameRealTimeDataMenuItemText", "Received from real time polls"},
    {"TSummaryStatisticFrameAutomaticStatisticDataMenuItemText", "Downloaded from device memory (automatic archive)"},
    {"TSummaryStatisticFrameManualStatisticDataMenuItemText", "Downloaded from device memory (manual archive)"},
    {"TSummaryStatisticFrameOrderMenuItemText", "Sort"},
    {"TSummaryStatisticFrameAscendingMenuItemText", "Old data first"},
    {"TSummaryStatisticFrameDescendingMenuItemText", "New data first"},
    {"TSummaryStatisticFrameCommentMenuItemText", "Comment"},
    {"TSummaryStatisticFrameSaveSummaryTxtMenuItemText", "Save as text"},
    {"TSummaryStatisticFrameSaveSummaryPdfMenuItemText", "Save as PDF"},
};

using ui::Q;

// An export of the summary, of its copy read for its period first.
TWindowView::TExport SummaryExport(void (TSummaryStatisticModel::*aSave)(const std::string&, const TUser*) const) {
  return [aSave](IReportTarget& aWindow, bool aReload, const std::string& aFile, const TUser* aUser) {
    auto& summary = static_cast<TSummaryStatisticModel&>(aWindow);
    if (aReload) summary.UpdateSummaryFromAutoreport(summary.PeriodStart, summary.PeriodEnd);
    (summary.*aSave)(aFile, aUser);
  };
}

}  // namespace

TSummaryStatisticFrame::TSummaryStatisticFrame(bool aPersistent, QWidget* aParent)
    : TSummaryStatisticFrame(Own(std::make_unique<TSummaryStatisticModel>(aPersistent)), aParent) {}

TSummaryStatisticFrame::TSummaryStatisticFrame(IGUIDAble* aRootObject, QWidget* aParent)
    : TSummaryStatisticFrame(Own(std::make_unique<TSummaryStatisticModel>(aRootObject)), aParent) {}

TSummaryStatisticFrame::TSummaryStatisticFrame(TSummaryStatisticModel& aModel, TRelease aRelease, QWidget* aParent)
    : TSummaryStatisticFrame(TModelHolder(&aModel, std::move(aRelease)), aParent) {}

TSummaryStatisticFrame::TSummaryStatisticFrame(TModelHolder aModel, QWidget* aParent)
    : TWindowView(std::move(aModel), "TSummaryStatisticFrame", aParent) {
  BuildUI();
  Model().OnChanged = [this] { ShowModel(); };
  Translate();
  ShowModel();
}

TSummaryStatisticFrame::~TSummaryStatisticFrame() { Model().OnChanged = nullptr; }

void TSummaryStatisticFrame::BuildUI() {
  const bool persistent = Model().Persistent();
  UpdateSpeedButton = AddSpeedButton("UpdateSpeedButton", "Вывести сводку по архивным значениям",
                                     TWindowImage::Database, [this] { UpdateSpeedButtonClick(); });
  AutoUpdateModeSpeedButton = AddSpeedButton("AutoUpdateModeSpeedButton", "Режим автообновления сводки",
                                             TWindowImage::Refresh, [this] { AutoUpdateModeSpeedButtonClick(); }, true);
  Period = std::make_unique<TPeriodEdits>(ToolBar(), ToolBarLayout());
  Period->OnChange = [this] {
    Model().PeriodStart = Period->Start();
    Model().PeriodEnd = Period->End();
    SetUpdateGlowFromButton();
  };
  TimeChunkButton = new QPushButton(ToolBar());
  TimeChunkButton->setObjectName("TimeChunkButton");
  TimeChunkButton->setToolTip("Разбивка данных");
  TimeChunkButton->setFixedWidth(120);
  ToolBarLayout()->addWidget(TimeChunkButton);
  QObject::connect(TimeChunkButton, &QPushButton::clicked, TimeChunkButton,
                   [this] { Command([this] { TimeChunkButtonClick(); }); });
  auto menuButton = [this](const char* aName, const char* aHint, TWindowImage aImage) {
    QToolButton* b = AddSpeedButton(aName, aHint, aImage, {});
    QObject::connect(b, &QToolButton::clicked, b, [this, b] { Command([&] { PopupMenuButtonClick(b); }); });
    return b;
  };
  AddListBoxItemSpeedButton = menuButton("AddListBoxItemSpeedButton", "Добавить объект в сводку", TWindowImage::Add);
  RemoveListBoxItemSpeedButton =
      menuButton("RemoveListBoxItemSpeedButton", "Удалить объект из сводки", TWindowImage::Remove);
  OrderSpeedButton = AddSpeedButton("OrderSpeedButton", "Порядок объектов", TWindowImage::Order,
                                    [this] { OrderSpeedButtonClick(); });
  StatisticViewsSettingsSpeedButton = menuButton("StatisticViewsSettingsSpeedButton",
                                                 "Настройки вычисляемых представлений", TWindowImage::StatisticViewEdit);
  SettingsSpeedButton = menuButton("SettingsSpeedButton", "Настройки", TWindowImage::Settings);
  SaveSummarySpeedButton = menuButton("SaveSummarySpeedButton", "Сохранить сводку", TWindowImage::Save);
  AutoreportSpeedButton = AddSpeedButton("AutoreportSpeedButton", "Автоматический отчёт", TWindowImage::Report,
                                         [this] { AutoreportSpeedButtonClick(); });
  SetAutoreportButton(AutoreportSpeedButton);
  ToolBarLayout()->addStretch(1);
  AddListBoxItemSpeedButton->setVisible(persistent);
  RemoveListBoxItemSpeedButton->setVisible(persistent);
  StatisticViewsSettingsSpeedButton->setVisible(persistent);

  Splitter = new QSplitter(Qt::Horizontal, this);
  Splitter->setObjectName("Splitter");
  ListBox = new QListWidget(Splitter);
  ListBox->setObjectName("ListBox");
  ListBox->setIconSize(QSize(16, 16));
  Memo = new QPlainTextEdit(Splitter);
  Memo->setObjectName("Memo");
  Memo->setReadOnly(true);
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont mono = Memo->font();
  mono.setFamily("DejaVu Sans Mono");
  mono.setStyleHint(QFont::Monospace);
  Memo->setFont(mono);
  Splitter->addWidget(ListBox);
  Splitter->addWidget(Memo);
  Splitter->setStretchFactor(1, 1);
  Splitter->setSizes({150, 490});
  MainLayout()->addWidget(Splitter, 1);
  QObject::connect(ListBox, &QListWidget::itemChanged, ListBox, [this](QListWidgetItem* aItem) {
    if (!FShowingList) Command([&] { ListBoxItemChanged(aItem); });
  });

  AddPopupMenu = new QMenu(this);
  AddPopupMenu->setObjectName("AddPopupMenu");
  AddMenuItem(AddPopupMenu, "ParameterMenuItem", "Параметр", [this] { ParameterMenuItemClick(); })
      ->setIcon(WindowImage(TWindowImage::Parameter));
  AddMenuItem(AddPopupMenu, "StatisticViewMenuItem", "Вычисляемое представление",
              [this] { StatisticViewMenuItemClick(); })
      ->setIcon(WindowImage(TWindowImage::StatisticView));
  RemovePopupMenu = new QMenu(this);
  RemovePopupMenu->setObjectName("RemovePopupMenu");
  StatisticViewsSettingsPopupMenu = new QMenu(this);
  StatisticViewsSettingsPopupMenu->setObjectName("StatisticViewsSettingsPopupMenu");

  SaveSummaryPopupMenu = new QMenu(this);
  SaveSummaryPopupMenu->setObjectName("SaveSummaryPopupMenu");
  AddMenuItem(SaveSummaryPopupMenu, "SaveSummaryTxtMenuItem", "Сохранить в текстовом формате", [this] {
    SaveCommand(LoadResString(rsSummaryFile), LoadResString(rsSummaryTextFilter),
                SummaryExport(&TSummaryStatisticModel::SaveSummaryTXT),
                LoadResString(rsSummarySaved));
  })->setIcon(WindowImage(TWindowImage::Txt));
  AddMenuItem(SaveSummaryPopupMenu, "SaveSummaryPdfMenuItem", "Сохранить в формате PDF", [this] {
    SaveCommand(LoadResString(rsSummaryFile), LoadResString(rsSummaryPdfFilter),
                SummaryExport(&TSummaryStatisticModel::SaveSummaryPDF),
                LoadResString(rsSummarySaved));
  })->setIcon(WindowImage(TWindowImage::Pdf));

  using S = TSummaryStatisticModel::TSettings;
  SettingsPopupMenu = new QMenu(this);
  SettingsPopupMenu->setObjectName("SettingsPopupMenu");
  QObject::connect(SettingsPopupMenu, &QMenu::aboutToShow, SettingsPopupMenu, [this] { SettingsPopupMenuPopup(); });
  QMenu* factors = SettingsPopupMenu->addMenu("Параметры сводки");
  factors->setObjectName("SummaryFactorsMenuItem");
  factors->menuAction()->setObjectName("SummaryFactorsMenuItem");
  auto factor = [&](const char* aName, const char* aText, bool S::*aSetting) {
    return AddMenuItem(factors, aName, aText,
                       [this, aSetting] { Toggle(aSetting, LoadResString(rsSummaryJournalFactors)); }, true);
  };
  SummaryFactorMaximumMenuItem = factor("SummaryFactorMaximumMenuItem", "Максимальное значение", &S::Maximum);
  SummaryFactorMinimumMenuItem = factor("SummaryFactorMinimumMenuItem", "Минимальное значение", &S::Minimum);
  SummaryFactorAverageMenuItem = factor("SummaryFactorAverageMenuItem", "Среднее значение", &S::Average);
  SummaryFactorLowSignificanceThresholdsMenuItem =
      factor("SummaryFactorLowSignificanceThresholdsMenuItem", "Пороговые значения (низкая значимость)",
             &S::LowSignificanceThresholds);
  SummaryFactorMediumSignificanceThresholdsMenuItem =
      factor("SummaryFactorMediumSignificanceThresholdsMenuItem", "Пороговые значения (средняя значимость)",
             &S::MediumSignificanceThresholds);
  SummaryFactorHighSignificanceThresholdsMenuItem =
      factor("SummaryFactorHighSignificanceThresholdsMenuItem", "Пороговые значения (высокая значимость)",
             &S::HighSignificanceThresholds);
  RelativeDateTimeMenuItem = AddMenuItem(SettingsPopupMenu, "RelativeDateTimeMenuItem", "Относительное время",
      [this] { Toggle(&S::RelativeDateTime, LoadResString(rsSummaryJournalRelativeTime)); }, true);
  QMenu* dataType = SettingsPopupMenu->addMenu("Тип данных");
  dataType->setObjectName("DataTypeMenuItem");
  dataType->menuAction()->setObjectName("DataTypeMenuItem");
  auto data = [&](const char* aName, const char* aText, bool S::*aSetting) {
    return AddMenuItem(dataType, aName, aText,
                       [this, aSetting] { Toggle(aSetting, LoadResString(rsSummaryJournalDataType)); }, true);
  };
  RealTimeDataMenuItem = data("RealTimeDataMenuItem", "Полученные в результате опроса прибора в реальном времени",
                              &S::RealTimeData);
  AutomaticStatisticDataMenuItem = data("AutomaticStatisticDataMenuItem",
      "Загруженные из внутренней памяти прибора (автоматическая статистика)", &S::AutomaticStatisticData);
  ManualStatisticDataMenuItem = data("ManualStatisticDataMenuItem",
      "Загруженные из внутренней памяти прибора (ручная статистика)", &S::ManualStatisticData);
  QMenu* order = SettingsPopupMenu->addMenu("Сортировка");
  order->setObjectName("OrderMenuItem");
  order->menuAction()->setObjectName("OrderMenuItem");
  AscendingMenuItem = AddMenuItem(order, "AscendingMenuItem", "Сначала старые данные", [this] { Order(true); }, true);
  DescendingMenuItem = AddMenuItem(order, "DescendingMenuItem", "Сначала новые данные", [this] { Order(false); }, true);
  AutoupdateSlidingFrameMenuItem = AddMenuItem(SettingsPopupMenu, "AutoupdateSlidingFrameMenuItem", "",
                                               [this] { AutoupdateSlidingFrameMenuItemClick(); });
  CommentMenuItem = AddMenuItem(SettingsPopupMenu, "CommentMenuItem", "Комментарий", [this] { CommentMenuItemClick(); });
  CommentMenuItem->setIcon(WindowImage(TWindowImage::Comment));
  SettingsPopupMenuPopup();
}

void TSummaryStatisticFrame::ShowChecks() {
  const auto& s = Model().Settings;
  AutoUpdateModeSpeedButton->setChecked(s.AutoUpdateMode);
  SummaryFactorMaximumMenuItem->setChecked(s.Maximum);
  SummaryFactorMinimumMenuItem->setChecked(s.Minimum);
  SummaryFactorAverageMenuItem->setChecked(s.Average);
  SummaryFactorLowSignificanceThresholdsMenuItem->setChecked(s.LowSignificanceThresholds);
  SummaryFactorMediumSignificanceThresholdsMenuItem->setChecked(s.MediumSignificanceThresholds);
  SummaryFactorHighSignificanceThresholdsMenuItem->setChecked(s.HighSignificanceThresholds);
  RelativeDateTimeMenuItem->setChecked(s.RelativeDateTime);
  RealTimeDataMenuItem->setChecked(s.RealTimeData);
  AutomaticStatisticDataMenuItem->setChecked(s.AutomaticStatisticData);
  ManualStatisticDataMenuItem->setChecked(s.ManualStatisticData);
  AscendingMenuItem->setChecked(s.Ascending);
  DescendingMenuItem->setChecked(s.Descending);
}

void TSummaryStatisticFrame::ShowChunk() {
  const int64_t chunk = Model().TimeChunk();
  TimeChunkButton->setText(chunk == 0 ? Q(rsSummaryWholePeriod) : Q(SpanText(chunk)));
}

void TSummaryStatisticFrame::ShowList() {
  FShowingList = true;
  ListBox->clear();
  for (std::size_t i = 0; i < Model().EntryCount(); ++i) {
    const TSummaryStatisticModel::TEntry& e = Model().Entry(i);
    auto* item = new QListWidgetItem(
        WindowImage(e.View != nullptr ? TWindowImage::StatisticView : TWindowImage::Parameter), Q(e.Text), ListBox);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(e.Checked ? Qt::Checked : Qt::Unchecked);
  }
  FShowingList = false;
  // The list is as wide as its longest text (150 at least), the summary
  // takes the rest.
  ListBox->setMinimumWidth(std::clamp(ListBox->sizeHintForColumn(0) + 2 * ListBox->frameWidth() + 4, 150, 320));
}

void TSummaryStatisticFrame::ShowText() {
  std::string text;
  for (const TSummaryStatisticModel::TLine& line : Model().Lines()) {
    text += line.Text;
    text += '\n';
  }
  Memo->setPlainText(Q(text));
}

void TSummaryStatisticFrame::ShowModel() {
  ShowChecks();
  ShowChunk();
  Period->Show(Model().PeriodStart, Model().PeriodEnd);
  ShowList();
  ShowText();
  UpdateControls();
}

void TSummaryStatisticFrame::UpdateControls() {
  const bool manual = !Model().Settings.AutoUpdateMode;
  for (QWidget* w : {static_cast<QWidget*>(UpdateSpeedButton), static_cast<QWidget*>(TimeChunkButton),
                     static_cast<QWidget*>(AddListBoxItemSpeedButton),
                     static_cast<QWidget*>(RemoveListBoxItemSpeedButton), static_cast<QWidget*>(OrderSpeedButton),
                     static_cast<QWidget*>(StatisticViewsSettingsSpeedButton)})
    w->setEnabled(manual);
  Period->SetEnabled(manual);
  SetGlow(AddListBoxItemSpeedButton, Model().AttachedParameters().empty());
}

void TSummaryStatisticFrame::SetUpdateGlowFromButton() { SetGlow(UpdateSpeedButton, UpdateSpeedButton->isEnabled()); }

// ---- Commands.

void TSummaryStatisticFrame::UpdateSpeedButtonClick() {
  Model().AssertPermissionAndObjectIfPersistent(TUserPermission::upViewSummaryStatistic);
  SetGlow(UpdateSpeedButton, false);
  Model().PeriodStart = Period->Start();
  Model().PeriodEnd = Period->End();
  Model().UpdateMemoryTable();
  Model().SummarizeMemoryTable();
  Model().ShowSummary();
  ShowModel();
}

void TSummaryStatisticFrame::AutoUpdateModeSpeedButtonClick() {
  const bool on = AutoUpdateModeSpeedButton->isChecked();
  try {
    Model().AssertPermissionAndObjectIfPersistent(TUserPermission::upViewSummaryStatistic);
  } catch (...) {
    AutoUpdateModeSpeedButton->setChecked(!on);
    throw;
  }
  ChangeSetting(LoadResString(rsSummaryJournalAutoUpdate), [&] { Model().Settings.AutoUpdateMode = on; });
  SetGlow(UpdateSpeedButton, false);
  Model().ResetSummary();
  ShowModel();
}

void TSummaryStatisticFrame::TimeChunkButtonClick() {
  int64_t chunk = Model().TimeChunk();
  if (!WindowDialogs().InputSpan(Model().Caption(), LoadResString(rsSummaryChunkPrompt), chunk)) return;
  ChangeSetting(LoadResString(rsSummaryJournalChunk), [&] { Model().SetTimeChunk(chunk); });
  ShowChunk();
  SetUpdateGlowFromButton();
}

void TSummaryStatisticFrame::RebuildObjectMenus() {
  RemovePopupMenu->clear();
  StatisticViewsSettingsPopupMenu->clear();
  for (std::size_t i = 0; i < Model().EntryCount(); ++i) {
    const TSummaryStatisticModel::TEntry& e = Model().Entry(i);
    const void* object = e.Object();
    QAction* remove = RemovePopupMenu->addAction(
        WindowImage(e.View != nullptr ? TWindowImage::StatisticView : TWindowImage::Parameter), Q(e.Text));
    QObject::connect(remove, &QAction::triggered, remove, [this, object] {
      Command([&] { RemoveMenuItemClick(object); });
    });
    if (e.View != nullptr) {
      TStatisticViewSummary* view = e.View;
      QAction* settings = StatisticViewsSettingsPopupMenu->addAction(WindowImage(TWindowImage::StatisticView), Q(e.Text));
      QObject::connect(settings, &QAction::triggered, settings, [this, view] {
        Command([&] { StatisticViewSettingsMenuItemClick(view); });
      });
    }
  }
}

void TSummaryStatisticFrame::PopupMenuButtonClick(QToolButton* aButton) {
  QMenu* menu = nullptr;
  TUserPermission permission = TUserPermission::upEditSummaries;
  if (aButton == AddListBoxItemSpeedButton) menu = AddPopupMenu;
  else if (aButton == RemoveListBoxItemSpeedButton) menu = RemovePopupMenu;
  else if (aButton == StatisticViewsSettingsSpeedButton) menu = StatisticViewsSettingsPopupMenu;
  else if (aButton == SettingsSpeedButton) menu = SettingsPopupMenu;
  else if (aButton == SaveSummarySpeedButton) {
    menu = SaveSummaryPopupMenu;
    permission = TUserPermission::upViewSummaryStatistic;
  }
  if (menu == nullptr) return;
  Model().AssertPermissionAndObjectIfPersistent(permission);
  RebuildObjectMenus();
  if (menu == SettingsPopupMenu) SettingsPopupMenuPopup();
  Popup(menu);
}

void TSummaryStatisticFrame::ParameterMenuItemClick() {
  Model().AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
  std::vector<TParameter*> parameters;
  if (!SelectParameters(parameters)) return;
  ChangeSetting(LoadResString(rsSummaryJournalParameterAdded), [&] {
    for (TParameter* p : parameters) Model().Attach(p);
  });
  ShowModel();
  SetUpdateGlowFromButton();
}

void TSummaryStatisticFrame::StatisticViewMenuItemClick() {
  Model().AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
  std::unique_ptr<TStatisticView> added =
      AddStatisticView(Model().AttachedParameters(), TStatisticViewKind::Summary, this);
  auto* summary = dynamic_cast<TStatisticViewSummary*>(added.get());
  if (summary == nullptr) return;
  added.release();
  ChangeSetting(LoadResString(rsSummaryJournalViewAdded), [&] {
    TStatisticViewSummary* view = Model().AddStatisticView(std::unique_ptr<TStatisticViewSummary>(summary));
    Model().AddStatisticViewEntry(view);
  });
  ShowModel();
  SetUpdateGlowFromButton();
}

void TSummaryStatisticFrame::RemoveMenuItemClick(const void* aObject) {
  TSummaryStatisticModel::TEntry* entry = Model().FindEntry(aObject);
  if (entry == nullptr) return;
  if (!WindowDialogs().ConfirmDeletion(FillText(LoadResString(rsSummaryRemovePrompt), {entry->Text}))) return;
  TParameter* parameter = entry->Parameter;
  TStatisticViewSummary* view = entry->View;
  ChangeSetting(LoadResString(rsSummaryJournalRemoved), [&] {
    if (parameter != nullptr) Model().RemoveParameterEntry(parameter);
    else Model().RemoveStatisticViewEntry(view);
  });
  ShowModel();
  SetUpdateGlowFromButton();
}

void TSummaryStatisticFrame::OrderSpeedButtonClick() {
  Model().AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
  std::vector<std::pair<const void*, std::string>> items;
  for (std::size_t i = 0; i < Model().EntryCount(); ++i) items.emplace_back(Model().Entry(i).Object(), Model().Entry(i).Text);
  if (!WindowDialogs().Order(LoadResString(rsSummaryObjectsOrder), items)) return;
  ChangeSetting(LoadResString(rsSummaryJournalOrder), [&] {
    std::vector<const void*> order;
    for (const auto& item : items) order.push_back(item.first);
    Model().OrderEntries(order);
  });
  ShowModel();
  SetUpdateGlowFromButton();
}

void TSummaryStatisticFrame::StatisticViewSettingsMenuItemClick(TStatisticViewSummary* aView) {
  if (!EditStatisticView(*aView, Model().AttachedParameters(), this)) return;
  ChangeSetting(LoadResString(rsSummaryJournalViewSettings), [&] { Model().AddStatisticViewEntry(aView); });
  ShowModel();
  SetUpdateGlowFromButton();
}

void TSummaryStatisticFrame::Toggle(bool TSummaryStatisticModel::TSettings::*aSetting, const std::string& aComment) {
  ChangeSetting(aComment, [&] { Model().Settings.*aSetting = !(Model().Settings.*aSetting); });
  ShowChecks();
  SetUpdateGlowFromButton();
}

void TSummaryStatisticFrame::Order(bool aAscending) {
  ChangeSetting(LoadResString(rsSummaryJournalSort), [&] {
    Model().Settings.Ascending = aAscending;
    Model().Settings.Descending = !aAscending;
  });
  Model().ShowSummary();
  ShowModel();
}

void TSummaryStatisticFrame::SettingsPopupMenuPopup() {
  AutoupdateSlidingFrameMenuItem->setText(
      Q(FillText(LoadResString(rsSummarySlidingFrameText), {SpanText(Model().AutoupdateSlidingFrame)})));
  AutoupdateSlidingFrameMenuItem->setEnabled(Model().Settings.AutoUpdateMode);
  ShowChecks();
  HideRedundantSeparators(SettingsPopupMenu);
}

void TSummaryStatisticFrame::AutoupdateSlidingFrameMenuItemClick() {
  int64_t span = Model().AutoupdateSlidingFrame;
  if (!WindowDialogs().InputSpan(Model().Caption(), LoadResString(rsSummarySlidingFramePrompt), span)) return;
  ChangeSetting(LoadResString(rsSummaryJournalSlidingFrame), [&] { Model().AutoupdateSlidingFrame = span; });
}

void TSummaryStatisticFrame::CommentMenuItemClick() {
  std::string comment = Model().Comment;
  if (!WindowDialogs().InputText(LoadResString(rsSummaryCommentCaption), LoadResString(rsSummaryCommentPrompt),
                                 comment))
    return;
  ChangeSetting(LoadResString(rsSummaryJournalComment), [&] { Model().Comment = comment; });
  Model().ShowSummary();
  ShowModel();
}

void TSummaryStatisticFrame::AutoreportSpeedButtonClick() {
  AutoreportCommand(*Model().Autoreport(), LoadResString(rsSummaryJournalAutoreport));
}

void TSummaryStatisticFrame::ListBoxItemChanged(QListWidgetItem* aItem) {
  const int row = ListBox->row(aItem);
  if (row < 0 || static_cast<std::size_t>(row) >= Model().EntryCount()) return;
  auto restore = [this] {
    FShowingList = true;
    for (int i = 0; i < ListBox->count() && static_cast<std::size_t>(i) < Model().EntryCount(); ++i)
      ListBox->item(i)->setCheckState(Model().Entry(static_cast<std::size_t>(i)).Checked ? Qt::Checked : Qt::Unchecked);
    FShowingList = false;
  };
  if (Model().Persistent()) {
    bool allowed = true;
    try {
      Model().AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
    } catch (...) {
      allowed = false;
    }
    if (!allowed) {
      // The mark goes back before the message, so the list never shows a
      // choice the window refused.
      restore();
      Model().AssertPermissionAndObjectIfPersistent(TUserPermission::upEditSummaries);
      return;
    }
  }
  if (Model().Settings.AutoUpdateMode) {
    restore();
    return;
  }
  for (int i = 0; i < ListBox->count() && static_cast<std::size_t>(i) < Model().EntryCount(); ++i)
    Model().Entry(static_cast<std::size_t>(i)).Checked = ListBox->item(i)->checkState() == Qt::Checked;
  SetUpdateGlowFromButton();
}

}  // namespace mrl
