/*
 * Shows a journal document as a five-column table under a tool bar with a period editor and popup
 * menus. The table model keeps no entries: the view asks it for cells, it asks the document, and
 * Reset makes the view ask again. Handlers given to AfterCommand under a control's object name do
 * the window's part of a command, such as opening a menu or repainting. ShowModel is the common
 * way back from document to screen and also serves as the document's OnChanged callback. Column
 * widths travel both ways, so FApplying marks the time when the code, not the user, is resizing.
 * BuildUI has to run before anything else touches the controls.
 */
#include "views/table/JournalFrame.h"

#include <QHeaderView>
#include <QMenu>
#include <QResizeEvent>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "core/Users.h"
#include "widgets/FormKit.h"
#include "widgets/SmallDialogs.h"

namespace mrl {

// Each filter has two captions: this kind carries the current filter in place of %s, the other
// kind below is shown while the filter is empty.
MRL_RESOURCESTRING(rsJournalViewFilterSourceSet, "Фильтр по объекту: %s");
MRL_RESOURCESTRING(rsJournalViewFilterUserSet, "Фильтр по пользователю: %s");
MRL_RESOURCESTRING(rsJournalViewFilterTextSet, "Фильтр по сообщению: %s");
MRL_RESOURCESTRING(rsJournalViewFilterSource, "Задать фильтр по объекту");
MRL_RESOURCESTRING(rsJournalViewFilterUser, "Задать фильтр по пользователю");
MRL_RESOURCESTRING(rsJournalViewFilterText, "Задать фильтр по сообщению");
MRL_RESOURCESTRING(rsJournalViewEvent, "Событие");
MRL_RESOURCESTRING(rsJournalViewFile, "Файл журнала");
// The part after the bar is the file mask, so a translation changes only the part before it.
MRL_RESOURCESTRING(rsJournalViewTextFilter, "Текстовые файлы|*.txt");
MRL_RESOURCESTRING(rsJournalViewCsvFilter, "Файлы CSV|*.csv");
MRL_RESOURCESTRING(rsJournalViewPdfFilter, "Файлы документов PDF|*.pdf");
MRL_RESOURCESTRING(rsJournalViewSaved, "Журнал сохранён");

namespace {

// Entries are tied to the strings by address, and %s has to stay in the English text because
// FormatTexts fills it in.
const TEnglishTwins twins{
    {&rsJournalViewFilterSourceSet, "Source filter: %s"},
    {&rsJournalViewFilterUserSet, "User filter: %s"},
    {&rsJournalViewFilterTextSet, "Text filter: %s"},
    {&rsJournalViewFilterSource, "Set source filter"},
    {&rsJournalViewFilterUser, "Set user filter"},
    {&rsJournalViewFilterText, "Set text filter"},
    {&rsJournalViewEvent, "Event"},
    {&rsJournalViewFile, "Journal file"},
    {&rsJournalViewTextFilter, "Text files|*.txt"},
    {&rsJournalViewCsvFilter, "CSV files|*.csv"},
    {&rsJournalViewPdfFilter, "PDF files|*.pdf"},
    {&rsJournalViewSaved, "Journal saved"},
};

// A key is the window's name, the control's object name and then Hint or Text: TJournalFrame +
// UpdateSpeedButton + Hint. Renaming a control in BuildUI therefore means renaming its key here.
const TEnglishUITwins uiTwins{
    {"TJournalFrameUpdateSpeedButtonHint", "Update journal"},
    {"TJournalFrameStartTimeTimeEditHint", "Period start time"},
    {"TJournalFrameStartDateDateEditHint", "Period start date"},
    {"TJournalFrameEndTimeTimeEditHint", "Period end time"},
    {"TJournalFrameEndDateDateEditHint", "Period end date"},
    {"TJournalFrameSettingsSpeedButtonHint", "Settings"},
    {"TJournalFrameFilterSpeedButtonHint", "Filter"},
    {"TJournalFrameSaveJournalSpeedButtonHint", "Save journal"},
    {"TJournalFrameAutoreportSpeedButtonHint", "Automatic report"},
    {"TJournalFrameSeverityMenuItemText", "Event types"},
    {"TJournalFrameInfoSeverityMenuItemText", "Informational"},
    {"TJournalFrameWarningSeverityMenuItemText", "Warnings"},
    {"TJournalFrameErrorSeverityMenuItemText", "Errors"},
    {"TJournalFrameOrderMenuItemText", "Sort"},
    {"TJournalFrameAscendingMenuItemText", "Old data first"},
    {"TJournalFrameDescendingMenuItemText", "New data first"},
    {"TJournalFrameAutoResizeColumnsMenuItemText", "Automatic columns width"},
    {"TJournalFrameSaveJournalTxtMenuItemText", "Save as text"},
    {"TJournalFrameSaveJournalCsvMenuItemText", "Save as csv (excel-compliant)"},
    {"TJournalFrameSaveJournalPdfMenuItemText", "Save as PDF"},
};

using ui::Q;

}  // namespace

// ---- The table.

int TJournalTableModel::rowCount(const QModelIndex& aParent) const {
  // A valid parent means a question about children of a cell, and a flat table has none. The
  // document counts in size_t but Qt in int, so the count is capped at INT32_MAX before the cast.
  return aParent.isValid() || !FJournal.TableOpen() ? 0
                                                    : static_cast<int>(std::min<std::size_t>(FJournal.RowCount(), INT32_MAX));
}

// The user column is counted even when it is not shown: ApplyColumns hides it in the view, so the
// TColumn numbers never shift.
int TJournalTableModel::columnCount(const QModelIndex& aParent) const { return aParent.isValid() ? 0 : 5; }

QVariant TJournalTableModel::data(const QModelIndex& aIndex, int aRole) const {
  // An invalid index has row -1, which turns into a huge unsigned number and fails the range check
  // below, so no separate test is needed.
  const auto row = static_cast<std::size_t>(aIndex.row());
  if (!FJournal.TableOpen() || row >= FJournal.RowCount()) return {};
  if (aRole == Qt::DisplayRole) {
    switch (aIndex.column()) {
      case DateTimeStringColumn: return Q(FJournal.DateTimeText(row));
      case SourceStringColumn: return Q(FJournal.SourceText(row));
      case UserStringColumn: return Q(FJournal.UserText(row));
      case TextStringColumn: return Q(FJournal.Text(row));
      default: return {};
    }
  }
  // Only warnings and errors get a picture; with another severity the cell stays blank.
  if (aRole == Qt::DecorationRole && aIndex.column() == SeverityGlyphColumn) {
    switch (FJournal.SeverityImageIndex(row)) {
      case TJournalFrameModel::kWarningImage: return WindowImage(TWindowImage::Warning);
      case TJournalFrameModel::kErrorImage: return WindowImage(TWindowImage::Error);
      default: return {};
    }
  }
  return {};
}

QVariant TJournalTableModel::headerData(int aSection, Qt::Orientation aOrientation, int aRole) const {
  if (aOrientation != Qt::Horizontal || aRole != Qt::DisplayRole) return {};
  switch (aSection) {
    case DateTimeStringColumn: return Q(rsJournalFrameDateTimeHeader);
    case SourceStringColumn: return Q(rsJournalFrameSourceHeader);
    case UserStringColumn: return Q(rsJournalFrameUserHeader);
    case TextStringColumn: return Q(rsJournalFrameTextHeader);
    // The glyph column ends up here and has an empty caption.
    default: return QString();
  }
}

// Nothing stands between the two calls because the data lives in the document and has already
// changed. The pair only makes the view drop what it knew, its selection included, and ask again.
void TJournalTableModel::Reset() {
  beginResetModel();
  endResetModel();
}

// ---- The window.

TJournalFrame::TJournalFrame(bool aPersistent, QWidget* aParent)
    : TJournalFrame(Own(std::make_unique<TJournalFrameModel>(aPersistent)), aParent) {}

// The document comes from outside, so its pointer and the way to release it travel together in the
// holder. The constructor above makes its own document, and both end in the private one.
TJournalFrame::TJournalFrame(TJournalFrameModel& aModel, TRelease aRelease, QWidget* aParent)
    : TJournalFrame(TModelHolder(&aModel, std::move(aRelease)), aParent) {}

TJournalFrame::TJournalFrame(TModelHolder aModel, QWidget* aParent)
    : TWindowView(std::move(aModel), "TJournalFrame", aParent) {
  // The order matters: ShowModel uses the period editor, the table and the menu items without null
  // checks, so they must exist before OnChanged can call it. The last ShowModel comes after
  // Translate and sets the filter captions again in the current language.
  BuildUI();
  Model().OnChanged = [this] { ShowModel(); };
  BindCommands();
  Translate();
  ShowModel();
}

// The callback holds a pointer to this window. A document held by someone else can outlive the
// window, and would then call into a destroyed object.
TJournalFrame::~TJournalFrame() { Model().OnChanged = nullptr; }

void TJournalFrame::BuildUI() {
  UpdateSpeedButton = AddSpeedButton("UpdateSpeedButton", "Вывести события", TWindowImage::Database, {});
  Period = std::make_unique<TPeriodEdits>(ToolBar(), ToolBarLayout());
  // An edit only stores the period in the document; the entries on screen stay as they were read.
  Period->OnChange = [this] {
    Model().PeriodStart = Period->Start();
    Model().PeriodEnd = Period->End();
  };
  // The handler takes the button by value, since it runs long after this local variable is gone.
  auto menuButton = [this](const char* aName, const char* aHint, TWindowImage aImage) {
    QToolButton* b = AddSpeedButton(aName, aHint, aImage, {});
    AfterCommand(aName, [this, b] { PopupMenuButtonClick(b); });
    return b;
  };
  SettingsSpeedButton = menuButton("SettingsSpeedButton", "Настройки", TWindowImage::Settings);
  FilterSpeedButton = menuButton("FilterSpeedButton", "Фильтр", TWindowImage::Filter);
  SaveJournalSpeedButton = menuButton("SaveJournalSpeedButton", "Сохранить журнал", TWindowImage::Save);
  AutoreportSpeedButton = AddSpeedButton("AutoreportSpeedButton", "Автоматический отчёт", TWindowImage::Report, {});
  SetAutoreportButton(AutoreportSpeedButton);
  ToolBarLayout()->addStretch(1);

  Grid = new QTableView(this);
  Grid->setObjectName("Grid");
  TableModel = new TJournalTableModel(Model(), Grid);
  Grid->setModel(TableModel);
  Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
  // Without wrapping, every row has the same height, so it is set once from the font: a font 16
  // pixels high gives rows of 22.
  Grid->setWordWrap(false);
  Grid->verticalHeader()->hide();
  Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  Grid->verticalHeader()->setDefaultSectionSize(Grid->fontMetrics().height() + 6);
  // ApplyColumns uses the same lower limit, so the header does not enlarge a width set there.
  Grid->horizontalHeader()->setMinimumSectionSize(22);
  // The message takes what the other columns leave.
  Grid->horizontalHeader()->setStretchLastSection(true);
  MainLayout()->addWidget(Grid, 1);
  // The filter sits on the viewport, whose width is what the columns have to fill, and not on the
  // whole table widget.
  Grid->viewport()->installEventFilter(this);
  QObject::connect(Grid, &QTableView::doubleClicked, Grid,
                   [this](const QModelIndex& aIndex) { Command([&] { GridDblClick(aIndex); }); });
  // Grid is the context object here, so the connection ends together with the table.
  QObject::connect(Grid->horizontalHeader(), &QHeaderView::sectionResized, Grid, [this](int aSection, int, int aSize) {
    // Setting a width from code raises this signal too. Without the guard ApplyColumns would write
    // its own rounded and floored widths back into the document as if the user had dragged them.
    if (FApplying) return;
    switch (aSection) {
      case TJournalTableModel::SeverityGlyphColumn:
        // The glyph column has a fixed width, so a drag is undone. The timer waits until the
        // header has finished the current resize instead of changing widths from inside its
        // signal.
        if (aSize != static_cast<int>(TJournalFrameModel::kSeverityColumnWidth))
          QTimer::singleShot(0, Grid, [this] { ApplyColumns(); });
        return;
      case TJournalTableModel::DateTimeStringColumn: Model().DateTimeColumnWidth = aSize; break;
      case TJournalTableModel::SourceStringColumn: Model().SourceColumnWidth = aSize; break;
      case TJournalTableModel::UserStringColumn: Model().UserColumnWidth = aSize; break;
      case TJournalTableModel::TextStringColumn: Model().TextColumnWidth = aSize; break;
    }
    // The dragged width is stored first; the columns are then fitted again on the next turn of the
    // event loop, for the same reason as above.
    if (Model().Settings.AutoResizeColumns) QTimer::singleShot(0, Grid, [this] { ResizeAndRefresh(); });
  });

  SettingsPopupMenu = new QMenu(this);
  SettingsPopupMenu->setObjectName("SettingsPopupMenu");
  QMenu* severity = SettingsPopupMenu->addMenu("Тип событий");
  severity->setObjectName("SeverityMenuItem");
  // The visible caption of a submenu belongs to its menuAction, which is a separate object, so it
  // gets the name as well.
  severity->menuAction()->setObjectName("SeverityMenuItem");
  InfoSeverityMenuItem = AddMenuItem(severity, "InfoSeverityMenuItem", "Информационные", {}, true);
  WarningSeverityMenuItem = AddMenuItem(severity, "WarningSeverityMenuItem", "Предупреждения", {}, true);
  ErrorSeverityMenuItem = AddMenuItem(severity, "ErrorSeverityMenuItem", "Ошибки", {}, true);
  QMenu* order = SettingsPopupMenu->addMenu("Сортировка");
  order->setObjectName("OrderMenuItem");
  order->menuAction()->setObjectName("OrderMenuItem");
  AscendingMenuItem = AddMenuItem(order, "AscendingMenuItem", "Сначала старые данные", {}, true);
  DescendingMenuItem = AddMenuItem(order, "DescendingMenuItem", "Сначала новые данные", {}, true);
  // The two items form no exclusive QActionGroup, so a click flips one mark alone. ShowModel sets
  // both marks again from the settings.
  for (const char* sort : {"AscendingMenuItem", "DescendingMenuItem"}) AfterCommand(sort, [this] { ShowModel(); });
  SettingsPopupMenu->addSeparator();
  AutoResizeColumnsMenuItem = AddMenuItem(SettingsPopupMenu, "AutoResizeColumnsMenuItem", "Автоматически выдерживать ширину столбцов", {}, true);
  // The fitted widths have to be in the document before ShowModel applies them, so the resize
  // comes first.
  for (const char* toggle : {"InfoSeverityMenuItem", "WarningSeverityMenuItem", "ErrorSeverityMenuItem",
                             "AutoResizeColumnsMenuItem"})
    AfterCommand(toggle, [this] {
      ResizeAndRefresh();
      ShowModel();
    });

  FilterPopupMenu = new QMenu(this);
  FilterPopupMenu->setObjectName("FilterPopupMenu");
  // The three captions depend on the filters, so they start empty and FilterPopupMenuPopup writes
  // them.
  FilterSourceMenuItem = AddMenuItem(FilterPopupMenu, "FilterSourceMenuItem", "", {}, true);
  FilterUserMenuItem = AddMenuItem(FilterPopupMenu, "FilterUserMenuItem", "", {}, true);
  FilterTextMenuItem = AddMenuItem(FilterPopupMenu, "FilterTextMenuItem", "", {}, true);
  for (const char* filter : {"FilterSourceMenuItem", "FilterUserMenuItem", "FilterTextMenuItem"})
    AfterCommand(filter, [this] { ShowModel(); });

  SaveJournalPopupMenu = new QMenu(this);
  SaveJournalPopupMenu->setObjectName("SaveJournalPopupMenu");
  // The handler keeps aFilter by reference, which holds only because the callers pass strings of
  // namespace scope; a temporary would be gone by the time of the click. The texts are loaded on
  // the click, so they follow the language of that moment.
  auto save = [this](const char* aName, const char* aText, TWindowImage aImage, const TResourceString& aFilter,
                     void (TJournalFrameModel::*aExport)(const std::string&, const TUser*) const) {
    AddMenuItem(SaveJournalPopupMenu, aName, aText, {})->setIcon(WindowImage(aImage));
    AfterCommand(aName, [this, &aFilter, aExport] {
      SaveCommand(LoadResString(rsJournalViewFile), LoadResString(aFilter),
                  [aExport](IReportTarget& aWindow, bool aReload, const std::string& f, const TUser* u) {
                    // The export works on the document it is handed and not on Model(). The cast
                    // is unchecked, so this function may only be given a journal document.
                    auto& journal = static_cast<TJournalFrameModel&>(aWindow);
                    // With aReload the entries are read before writing; otherwise the file gets
                    // what the document already holds.
                    if (aReload) journal.UpdateTable();
                    (journal.*aExport)(f, u);
                  },
                  LoadResString(rsJournalViewSaved));
    });
  };
  save("SaveJournalTxtMenuItem", "Сохранить в текстовом формате", TWindowImage::Txt, rsJournalViewTextFilter,
       &TJournalFrameModel::SaveJournalTXT);
  save("SaveJournalCsvMenuItem", "Сохранить в csv-формате (excel-совместимом)", TWindowImage::Xls,
       rsJournalViewCsvFilter, &TJournalFrameModel::SaveJournalCSV);
  save("SaveJournalPdfMenuItem", "Сохранить в формате pdf", TWindowImage::Pdf, rsJournalViewPdfFilter,
       &TJournalFrameModel::SaveJournalPDF);
  FilterPopupMenuPopup();
}

// Qt flips a checkable item on the click itself, whatever the command then does, so the marks are
// written again from the document.
void TJournalFrame::ShowChecks() {
  // The filters' check marks show the filters, not the clicks.
  FilterPopupMenuPopup();
  const auto& s = Model().Settings;
  InfoSeverityMenuItem->setChecked(s.InfoSeverity);
  WarningSeverityMenuItem->setChecked(s.WarningSeverity);
  ErrorSeverityMenuItem->setChecked(s.ErrorSeverity);
  AscendingMenuItem->setChecked(s.Ascending);
  DescendingMenuItem->setChecked(s.Descending);
  AutoResizeColumnsMenuItem->setChecked(s.AutoResizeColumns);
}

// Brings the whole window in line with the document. The columns come after the reset, so widths
// and the hidden column are applied to the reloaded table.
void TJournalFrame::ShowModel() {
  ShowChecks();
  Period->Show(Model().PeriodStart, Model().PeriodEnd);
  TableModel->Reset();
  ApplyColumns();
}

void TJournalFrame::ApplyColumns() {
  FApplying = true;
  const TJournalFrameModel& m = Model();
  // Rounds to whole pixels with a floor of 22: 100.6 becomes 101, and 3.2 becomes 22.
  auto width = [](double w) { return std::max(22, static_cast<int>(std::lround(w))); };
  Grid->setColumnWidth(TJournalTableModel::SeverityGlyphColumn, static_cast<int>(TJournalFrameModel::kSeverityColumnWidth));
  Grid->setColumnWidth(TJournalTableModel::DateTimeStringColumn, width(m.DateTimeColumnWidth));
  Grid->setColumnWidth(TJournalTableModel::SourceStringColumn, width(m.SourceColumnWidth));
  Grid->setColumnWidth(TJournalTableModel::UserStringColumn, width(m.UserColumnWidth));
  Grid->setColumnWidth(TJournalTableModel::TextStringColumn, width(m.TextColumnWidth));
  // Hiding a column makes the header report a new size of 0. That has to happen while FApplying is
  // set, or 0 would be stored as the user column's width.
  Grid->setColumnHidden(TJournalTableModel::UserStringColumn, !m.UserColumnVisible());
  FApplying = false;
}

void TJournalFrame::ResizeAndRefresh() {
  // The document is given the viewport's width plus 18, so 800 is passed as 818. Widths it changes
  // reach the table only through the ApplyColumns that follows.
  Model().GridResize(Grid->viewport()->width() + 18);
  ApplyColumns();
}

bool TJournalFrame::eventFilter(QObject* aWatched, QEvent* aEvent) {
  // The resize is only observed here; whether the event is consumed is left to the base class.
  if (Grid != nullptr && aWatched == Grid->viewport() && aEvent->type() == QEvent::Resize) ResizeAndRefresh();
  return TWindowView::eventFilter(aWatched, aEvent);
}

// ---- Commands.

void TJournalFrame::PopupMenuButtonClick(QToolButton* aButton) {
  QMenu* menu = aButton == SettingsSpeedButton ? SettingsPopupMenu
                : aButton == FilterSpeedButton ? FilterPopupMenu
                : aButton == SaveJournalSpeedButton ? SaveJournalPopupMenu
                                                    : nullptr;
  if (menu == nullptr) return;
  // Marks and filter captions are refreshed just before the menu opens, so it shows the document's
  // present state.
  ShowChecks();
  Popup(menu);
}

void TJournalFrame::FilterPopupMenuPopup() {
  const TJournalFrameModel& m = Model();
  auto show = [](QAction* aItem, const std::string& aFilter, const TResourceString& aSet, const TResourceString& aUnset) {
    // With a source filter of "Pump" the item reads "Source filter: Pump" in English and is
    // checked; with an empty filter it reads "Set source filter" and is unchecked.
    aItem->setText(aFilter.empty() ? Q(aUnset) : Q(FormatTexts(LoadResString(aSet), {aFilter})));
    aItem->setChecked(!aFilter.empty());
  };
  show(FilterSourceMenuItem, m.SourceFilter, rsJournalViewFilterSourceSet, rsJournalViewFilterSource);
  show(FilterUserMenuItem, m.UserFilter, rsJournalViewFilterUserSet, rsJournalViewFilterUser);
  show(FilterTextMenuItem, m.TextFilter, rsJournalViewFilterTextSet, rsJournalViewFilterText);
  // The user filter is offered only while the user column is shown.
  FilterUserMenuItem->setVisible(m.UserColumnVisible());
  HideRedundantSeparators(FilterPopupMenu);
}

void TJournalFrame::GridDblClick(const QModelIndex& aIndex) {
  // Only the message column opens the viewer; a double click elsewhere does nothing.
  if (!aIndex.isValid() || aIndex.column() != TJournalTableModel::TextStringColumn) return;
  const auto row = static_cast<std::size_t>(aIndex.row());
  // The table is checked again because the index may be older than the document's last change, and
  // this method can also be called from outside.
  if (!Model().TableOpen() || row >= Model().RowCount()) return;
  WindowDialogs().ShowText(LoadResString(rsJournalViewEvent), Model().Text(row));
}

}  // namespace mrl
