/*
 * Shows a summary document as a check list of its parameters and calculated views beside a
 * read-only text, under a tool bar with menus. A command changes the document, and the handler
 * given to AfterCommand under the same object name then repaints the window, makes the update
 * button glow, or both. The glow means that the text on screen no longer matches the chosen
 * period, objects or settings. ShowModel rebuilds everything visible and also serves as the
 * document's OnChanged callback. FShowingList separates check marks written by the code from those
 * the user clicks. BuildUI has to finish before any of the other methods run.
 */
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
// Stands on the time chunk button when the chunk is 0, that is, when the data is not divided.
MRL_RESOURCESTRING(rsSummaryWholePeriod, "Весь период");
MRL_RESOURCESTRING(rsSummarySlidingFrameText, "Период скользящего окна: %s");

namespace {

// Entries are tied to the strings by address; %s must remain in the translation, since the length
// of the sliding frame is put there.
const TEnglishTwins twins{
    {&rsSummaryFile, "Summary file"},
    {&rsSummaryTextFilter, "Text files|*.txt"},
    {&rsSummaryPdfFilter, "PDF files|*.pdf"},
    {&rsSummarySaved, "Summary saved"},
    {&rsSummaryWholePeriod, "Entire period"},
    {&rsSummarySlidingFrameText, "Sliding frame period: %s"},
};

// A key joins the window's name, the control's object name and Hint or Text, so it must follow any
// renaming in BuildUI. The sliding frame item has no key because its caption is composed from
// rsSummarySlidingFrameText, and the items of the remove menu have none because they show the
// texts of the entries.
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
  // The returned function keeps only the member pointer and no pointer to the window, and it works
  // on whatever document it is handed. Without aReload it writes the summary that document already
  // holds.
  return [aSave](IReportTarget& aWindow, bool aReload, const std::string& aFile, const TUser* aUser) {
    // The cast is unchecked: the target has to be a summary document.
    auto& summary = static_cast<TSummaryStatisticModel&>(aWindow);
    if (aReload) summary.UpdateSummaryFromAutoreport(summary.PeriodStart, summary.PeriodEnd);
    (summary.*aSave)(aFile, aUser);
  };
}

}  // namespace

// Here the window makes its own document and hands it over in a holder, as the next constructor
// does for a single root object.
TSummaryStatisticFrame::TSummaryStatisticFrame(bool aPersistent, QWidget* aParent)
    : TSummaryStatisticFrame(Own(std::make_unique<TSummaryStatisticModel>(aPersistent)), aParent) {}

TSummaryStatisticFrame::TSummaryStatisticFrame(IGUIDAble* aRootObject, QWidget* aParent)
    : TSummaryStatisticFrame(Own(std::make_unique<TSummaryStatisticModel>(aRootObject)), aParent) {}

// The document belongs to someone else, so aRelease goes into the holder along with the pointer.
TSummaryStatisticFrame::TSummaryStatisticFrame(TSummaryStatisticModel& aModel, TRelease aRelease, QWidget* aParent)
    : TSummaryStatisticFrame(TModelHolder(&aModel, std::move(aRelease)), aParent) {}

TSummaryStatisticFrame::TSummaryStatisticFrame(TModelHolder aModel, QWidget* aParent)
    : TWindowView(std::move(aModel), "TSummaryStatisticFrame", aParent) {
  // ShowModel uses the controls without null checks, so they are built before OnChanged can fire.
  // Translate needs the named controls too, and the closing ShowModel writes the composed captions
  // in the current language.
  BuildUI();
  Model().OnChanged = [this] { ShowModel(); };
  BindCommands();
  Translate();
  ShowModel();
}

// A borrowed document can live longer than this window, and its callback would then reach a
// destroyed object.
TSummaryStatisticFrame::~TSummaryStatisticFrame() { Model().OnChanged = nullptr; }

void TSummaryStatisticFrame::BuildUI() {
  // Decides only whether the add, remove and view settings buttons are visible. They are created
  // in either case, because UpdateControls and the menu code use them without asking.
  const bool persistent = Model().Persistent();
  UpdateSpeedButton = AddSpeedButton("UpdateSpeedButton", "Вывести сводку по архивным значениям",
                                     TWindowImage::Database, {});
  AutoUpdateModeSpeedButton = AddSpeedButton("AutoUpdateModeSpeedButton", "Режим автообновления сводки",
                                             TWindowImage::Refresh, {}, true);
  for (const char* update : {"UpdateSpeedButton", "AutoUpdateModeSpeedButton"})
    AfterCommand(update, [this] {
      // The command has just dealt with the pending changes, so the glow goes out. ShowModel then
      // enables or disables the controls for the update mode now in force.
      SetGlow(UpdateSpeedButton, false);
      ShowModel();
    });
  Period = std::make_unique<TPeriodEdits>(ToolBar(), ToolBarLayout());
  // The edit goes straight into the document, but the summary is not read again; the glowing
  // update button says that this is still to be done.
  Period->OnChange = [this] {
    Model().PeriodStart = Period->Start();
    Model().PeriodEnd = Period->End();
    SetUpdateGlowFromButton();
  };
  TimeChunkButton = new QPushButton(ToolBar());
  TimeChunkButton->setObjectName("TimeChunkButton");
  TimeChunkButton->setToolTip("Разбивка данных");
  // A fixed width keeps the buttons to the right in place when the caption changes between the
  // entire period and a span.
  TimeChunkButton->setFixedWidth(120);
  ToolBarLayout()->addWidget(TimeChunkButton);
  // Only the caption is refreshed: the text still shows the old division until the next update.
  AfterCommand("TimeChunkButton", [this] {
    ShowChunk();
    SetUpdateGlowFromButton();
  });
  // A button that opens its menu once the document's command allowed it.
  auto menuButton = [this](const char* aName, const char* aHint, TWindowImage aImage) {
    // The handler takes the button by value, since this local variable is gone when the click
    // comes.
    QToolButton* b = AddSpeedButton(aName, aHint, aImage, {});
    AfterCommand(aName, [this, b] { PopupMenuButtonClick(b); });
    return b;
  };
  AddListBoxItemSpeedButton = menuButton("AddListBoxItemSpeedButton", "Добавить объект в сводку", TWindowImage::Add);
  RemoveListBoxItemSpeedButton =
      menuButton("RemoveListBoxItemSpeedButton", "Удалить объект из сводки", TWindowImage::Remove);
  // This button opens no menu; its handler is registered below together with those of the commands
  // that add and remove objects.
  OrderSpeedButton = AddSpeedButton("OrderSpeedButton", "Порядок объектов", TWindowImage::Order, {});
  StatisticViewsSettingsSpeedButton = menuButton("StatisticViewsSettingsSpeedButton",
                                                 "Настройки вычисляемых представлений", TWindowImage::StatisticViewEdit);
  SettingsSpeedButton = menuButton("SettingsSpeedButton", "Настройки", TWindowImage::Settings);
  SaveSummarySpeedButton = menuButton("SaveSummarySpeedButton", "Сохранить сводку", TWindowImage::Save);
  AutoreportSpeedButton = AddSpeedButton("AutoreportSpeedButton", "Автоматический отчёт", TWindowImage::Report, {});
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
  // Long lines scroll sideways instead of wrapping, and the fixed-pitch font keeps text aligned
  // with spaces in its columns. The style hint lets Qt choose another such font where the named
  // family is not installed.
  Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont mono = Memo->font();
  mono.setFamily("DejaVu Sans Mono");
  mono.setStyleHint(QFont::Monospace);
  Memo->setFont(mono);
  Splitter->addWidget(ListBox);
  Splitter->addWidget(Memo);
  // Extra width goes to the text at index 1, while the list at index 0 keeps its size. The split
  // starts at 150 to 490.
  Splitter->setStretchFactor(1, 1);
  Splitter->setSizes({150, 490});
  MainLayout()->addWidget(Splitter, 1);
  // Qt raises itemChanged for changes made by code as well, so the flag has to be tested here, or
  // filling the list would run a command for each mark.
  QObject::connect(ListBox, &QListWidget::itemChanged, ListBox, [this](QListWidgetItem* aItem) {
    if (!FShowingList) Command([&] { ListBoxItemChanged(aItem); });
  });

  AddPopupMenu = new QMenu(this);
  AddPopupMenu->setObjectName("AddPopupMenu");
  AddMenuItem(AddPopupMenu, "ParameterMenuItem", "Параметр", {})->setIcon(WindowImage(TWindowImage::Parameter));
  AddMenuItem(AddPopupMenu, "StatisticViewMenuItem", "Вычисляемое представление", {})
      ->setIcon(WindowImage(TWindowImage::StatisticView));
  // Handlers are registered by name, so one registration covers all the items called
  // RemoveMenuItem, although RebuildObjectMenus creates them later and again at each opening.
  for (const char* changed : {"ParameterMenuItem", "StatisticViewMenuItem", "RemoveMenuItem", "OrderSpeedButton",
                              "StatisticViewSettingsMenuItem"})
    AfterCommand(changed, [this] {
      // ShowModel goes first because it ends in UpdateControls, which sets the enabled state that
      // the glow depends on.
      ShowModel();
      SetUpdateGlowFromButton();
    });
  // This menu and the next stay empty until RebuildObjectMenus fills them from the document's
  // entries.
  RemovePopupMenu = new QMenu(this);
  RemovePopupMenu->setObjectName("RemovePopupMenu");
  StatisticViewsSettingsPopupMenu = new QMenu(this);
  StatisticViewsSettingsPopupMenu->setObjectName("StatisticViewsSettingsPopupMenu");

  SaveSummaryPopupMenu = new QMenu(this);
  SaveSummaryPopupMenu->setObjectName("SaveSummaryPopupMenu");
  AddMenuItem(SaveSummaryPopupMenu, "SaveSummaryTxtMenuItem", "Сохранить в текстовом формате", {})
      ->setIcon(WindowImage(TWindowImage::Txt));
  // The file filter and the other texts are loaded on the click, not here, so they follow the
  // language in use at that moment.
  AfterCommand("SaveSummaryTxtMenuItem", [this] {
    SaveCommand(LoadResString(rsSummaryFile), LoadResString(rsSummaryTextFilter),
                SummaryExport(&TSummaryStatisticModel::SaveSummaryTXT), LoadResString(rsSummarySaved));
  });
  AddMenuItem(SaveSummaryPopupMenu, "SaveSummaryPdfMenuItem", "Сохранить в формате PDF", {})
      ->setIcon(WindowImage(TWindowImage::Pdf));
  AfterCommand("SaveSummaryPdfMenuItem", [this] {
    SaveCommand(LoadResString(rsSummaryFile), LoadResString(rsSummaryPdfFilter),
                SummaryExport(&TSummaryStatisticModel::SaveSummaryPDF), LoadResString(rsSummarySaved));
  });

  using S = TSummaryStatisticModel::TSettings;
  SettingsPopupMenu = new QMenu(this);
  SettingsPopupMenu->setObjectName("SettingsPopupMenu");
  // The menu is refreshed each time it is about to show, whichever way it was opened.
  QObject::connect(SettingsPopupMenu, &QMenu::aboutToShow, SettingsPopupMenu, [this] { SettingsPopupMenuPopup(); });
  QMenu* factors = SettingsPopupMenu->addMenu("Параметры сводки");
  factors->setObjectName("SummaryFactorsMenuItem");
  // A submenu's caption sits on its menuAction, a separate object, so that one is named too.
  factors->menuAction()->setObjectName("SummaryFactorsMenuItem");
  // A switch of what is summarised: the update button glows until the
  // summary is read again.
  auto factor = [&](const char* aName, const char* aText, bool S::*) {
    // The text is left alone here, since the new choice of factors shows only after an update.
    AfterCommand(aName, [this] { SetUpdateGlowFromButton(); });
    return AddMenuItem(factors, aName, aText, {}, true);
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
  RelativeDateTimeMenuItem = AddMenuItem(SettingsPopupMenu, "RelativeDateTimeMenuItem", "Относительное время", {}, true);
  // Relative time is treated like the factors: it takes effect with the next update, not by a
  // repaint.
  AfterCommand("RelativeDateTimeMenuItem", [this] { SetUpdateGlowFromButton(); });
  QMenu* dataType = SettingsPopupMenu->addMenu("Тип данных");
  dataType->setObjectName("DataTypeMenuItem");
  dataType->menuAction()->setObjectName("DataTypeMenuItem");
  // Works as the factor helper above, but puts the items under the data type submenu.
  auto data = [&](const char* aName, const char* aText, bool S::*) {
    AfterCommand(aName, [this] { SetUpdateGlowFromButton(); });
    return AddMenuItem(dataType, aName, aText, {}, true);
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
  AscendingMenuItem = AddMenuItem(order, "AscendingMenuItem", "Сначала старые данные", {}, true);
  DescendingMenuItem = AddMenuItem(order, "DescendingMenuItem", "Сначала новые данные", {}, true);
  // The caption contains the current length of the frame, so it starts empty. The item is a plain
  // command without a check mark.
  AutoupdateSlidingFrameMenuItem = AddMenuItem(SettingsPopupMenu, "AutoupdateSlidingFrameMenuItem", "", {});
  CommentMenuItem = AddMenuItem(SettingsPopupMenu, "CommentMenuItem", "Комментарий", {});
  // Sorting and the comment are shown at once by a repaint, and the update button is not lit for
  // them.
  for (const char* shown : {"AscendingMenuItem", "DescendingMenuItem", "CommentMenuItem"})
    AfterCommand(shown, [this] { ShowModel(); });
  CommentMenuItem->setIcon(WindowImage(TWindowImage::Comment));
  // This must stay at the end: it runs ShowChecks, which touches the check items of both the
  // factor and the sorting submenus, so they all have to exist by now.
  SettingsPopupMenuPopup();
}

// A click flips a checkable item before the document has decided anything, so the marks are taken
// from the settings and not from the clicks.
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

// Rebuilds the list from the document and fits its minimum width. With a frame of 1 pixel, a text
// hint of 200 gives 200 + 2 + 4 = 206, a hint of 90 is raised to 150 and one of 500 is cut to 320.
void TSummaryStatisticFrame::ShowList() {
  // Set for the whole rebuild, because giving an item its flags and check state raises
  // itemChanged.
  FShowingList = true;
  ListBox->clear();
  for (std::size_t i = 0; i < Model().EntryCount(); ++i) {
    const TSummaryStatisticModel::TEntry& e = Model().Entry(i);
    // Passing the list as parent appends the item, so row i is entry i. ListBoxItemChanged relies
    // on this, and sorting the list in the view would break it.
    auto* item = new QListWidgetItem(
        WindowImage(e.View != nullptr ? TWindowImage::StatisticView : TWindowImage::Parameter), Q(e.Text), ListBox);
    // The flags replace Qt's defaults, so the items can be checked and selected but not dragged.
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(e.Checked ? Qt::Checked : Qt::Unchecked);
  }
  FShowingList = false;
  // The list is as wide as its longest text (150 at least), the summary
  // takes the rest.
  ListBox->setMinimumWidth(std::clamp(ListBox->sizeHintForColumn(0) + 2 * ListBox->frameWidth() + 4, 150, 320));
}

// Each line is closed by a line break, the last one too: "a" and "b" give "a\nb\n". A summary
// without lines empties the memo.
void TSummaryStatisticFrame::ShowText() {
  std::string text;
  for (const TSummaryStatisticModel::TLine& line : Model().Lines()) {
    text += line.Text;
    text += '\n';
  }
  Memo->setPlainText(Q(text));
}

// Brings the whole window in line with the document. UpdateControls comes last and leaves the
// enabled states ready for a caller that sets the glow next.
void TSummaryStatisticFrame::ShowModel() {
  ShowChecks();
  ShowChunk();
  Period->Show(Model().PeriodStart, Model().PeriodEnd);
  ShowList();
  ShowText();
  UpdateControls();
}

void TSummaryStatisticFrame::UpdateControls() {
  // While the summary updates itself, the controls that choose its objects, period and division
  // are locked. The auto-update button is not in the list below, so the mode can be switched off
  // again.
  const bool manual = !Model().Settings.AutoUpdateMode;
  for (QWidget* w : {static_cast<QWidget*>(UpdateSpeedButton), static_cast<QWidget*>(TimeChunkButton),
                     static_cast<QWidget*>(AddListBoxItemSpeedButton),
                     static_cast<QWidget*>(RemoveListBoxItemSpeedButton), static_cast<QWidget*>(OrderSpeedButton),
                     static_cast<QWidget*>(StatisticViewsSettingsSpeedButton)})
    w->setEnabled(manual);
  Period->SetEnabled(manual);
  // With no parameter attached there is nothing to summarise, so the glow points the user to the
  // add button.
  SetGlow(AddListBoxItemSpeedButton, Model().AttachedParameters().empty());
}

// In auto-update mode the button is disabled, and a change then lights nothing. The result is
// right only if UpdateControls has run since the mode last changed.
void TSummaryStatisticFrame::SetUpdateGlowFromButton() { SetGlow(UpdateSpeedButton, UpdateSpeedButton->isEnabled()); }

// ---- What the commands show.

void TSummaryStatisticFrame::RebuildObjectMenus() {
  // Both menus are built anew at each opening, so their items do not keep pointers to objects that
  // have left the summary.
  RemovePopupMenu->clear();
  StatisticViewsSettingsPopupMenu->clear();
  for (std::size_t i = 0; i < Model().EntryCount(); ++i) {
    const TSummaryStatisticModel::TEntry& e = Model().Entry(i);
    // This pointer only tells the command which object the item stands for; the menu does not own
    // it.
    const void* object = e.Object();
    AddCommandItem(RemovePopupMenu, "RemoveMenuItem",
                   WindowImage(e.View != nullptr ? TWindowImage::StatisticView : TWindowImage::Parameter), e.Text,
                   object);
    // Only calculated views have settings. With two parameters and one view, the remove menu gets
    // three items and the settings menu one.
    if (e.View != nullptr)
      AddCommandItem(StatisticViewsSettingsPopupMenu, "StatisticViewSettingsMenuItem",
                     WindowImage(TWindowImage::StatisticView), e.Text, object);
  }
}

void TSummaryStatisticFrame::PopupMenuButtonClick(QToolButton* aButton) {
  QMenu* menu = aButton == AddListBoxItemSpeedButton           ? AddPopupMenu
                : aButton == RemoveListBoxItemSpeedButton      ? RemovePopupMenu
                : aButton == StatisticViewsSettingsSpeedButton ? StatisticViewsSettingsPopupMenu
                : aButton == SettingsSpeedButton               ? SettingsPopupMenu
                : aButton == SaveSummarySpeedButton            ? SaveSummaryPopupMenu
                                                               : nullptr;
  // A button without a menu here is ignored.
  if (menu == nullptr) return;
  // The entries may have changed since the last opening, so the items are made again before the
  // menu appears.
  RebuildObjectMenus();
  if (menu == SettingsPopupMenu) SettingsPopupMenuPopup();
  Popup(menu);
}

void TSummaryStatisticFrame::SettingsPopupMenuPopup() {
  // The caption is composed at each opening, which is how a changed frame length reaches it.
  AutoupdateSlidingFrameMenuItem->setText(
      Q(FormatTexts(LoadResString(rsSummarySlidingFrameText), {SpanText(Model().AutoupdateSlidingFrame)})));
  // The sliding frame matters only when the summary updates itself, so the item is disabled in
  // manual mode.
  AutoupdateSlidingFrameMenuItem->setEnabled(Model().Settings.AutoUpdateMode);
  ShowChecks();
  HideRedundantSeparators(SettingsPopupMenu);
}

void TSummaryStatisticFrame::ListBoxItemChanged(QListWidgetItem* aItem) {
  // The row is taken before the command runs, and aItem is not touched afterwards: if the command
  // makes the document call OnChanged, ShowList deletes the items.
  const int row = ListBox->row(aItem);
  // QListWidget::row returns -1 for an item it does not hold; the upper limit guards the entry
  // lookup below.
  if (row < 0 || static_cast<std::size_t>(row) >= Model().EntryCount()) return;
  // The marks show the document's choice again: at once after a refusal,
  // before its message, so the list never shows a choice the window refused.
  auto restore = [this] {
    // Setting the marks raises itemChanged again, and without the flag each restored mark would
    // run this method once more.
    FShowingList = true;
    // The loop stops at the shorter of the two, since the command may have changed the number of
    // entries while the list still has the old rows.
    for (int i = 0; i < ListBox->count() && static_cast<std::size_t>(i) < Model().EntryCount(); ++i)
      ListBox->item(i)->setCheckState(Model().Entry(static_cast<std::size_t>(i)).Checked ? Qt::Checked : Qt::Unchecked);
    FShowingList = false;
  };
  bool changed = false;
  try {
    // The command is run directly, not through a button, because its outcome is needed here: a
    // refusal arrives as an exception, and the returned flag tells whether anything changed.
    changed = Model().RunCommand("ListBox", WindowDialogs(), Model().Entry(static_cast<std::size_t>(row)).Object());
  } catch (...) {
    restore();
    // The exception goes on to the Command call in the itemChanged handler, which wraps this
    // method.
    throw;
  }
  // The marks are restored on the normal path too. If the command returns without making the
  // change, the clicked mark goes back to what the document holds.
  restore();
  // The glow appears only after a real change, so a tick that had no effect does not ask for an
  // update.
  if (changed) SetUpdateGlowFromButton();
}

}  // namespace mrl
