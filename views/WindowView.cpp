/*
 * Joins a window's document, FModel, to its Qt controls. A click goes through Command, which
 * catches what is thrown, to RunCommand, which calls the document with the current table of
 * dialogs and then the follow-up stored for that command. The dialogs and the popup step are
 * shared by the whole program and can be replaced from outside. An export that has a copy to read
 * runs on a worker thread with a progress form and a cancel flag, and the destructor ends it
 * before the controls and the document go. BindCommands finds controls by object name, so they
 * must exist before it runs.
 */
#include "views/WindowView.h"

#include <QAbstractButton>
#include <QAction>
#include <QDateEdit>
#include <QInputDialog>
#include <QTimeEdit>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "core/Users.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/WorkCancel.h"
#include "views/dialogs/WindowDialogs.h"
#include "windows/WindowServices.h"
#include "widgets/ButtonGlow.h"
#include "widgets/SmallDialogs.h"
#include "widgets/FormKit.h"
#include "widgets/Messages.h"
#include "widgets/ProgressForm.h"
#include "widgets/TranslateUI.h"
#include "windows/reports/Autoreport.h"

namespace mrl {

namespace {

// Marks a menu entry of a list of objects: its own connection runs the
// command with its object.
constexpr const char* kObjectCommand = "mrlObjectCommand";

// One hook for the whole program, made on first use. While it is empty, menus open in the usual
// way.
std::function<void(QMenu*)>& PopupHook() {
  static std::function<void(QMenu*)> hook;
  return hook;
}

// A picture of 16 x 16: a tinted plate with a short mark.
QIcon Plate(QColor aColor, const QString& aMark) {
  // Drawn at twice the 16 x 16 icon size that AddSpeedButton sets, and scaled down when shown.
  QPixmap pixmap(32, 32);
  // A new pixmap holds undefined pixels; without the fill they would show around the rounded
  // corners.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(aColor.darker(140));
  p.setBrush(aColor);
  p.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setBold(true);
  // The longer the mark, the smaller its letters, so that it fits the plate: "P" gets 19 pixels,
  // "DB" 14 and "TXT" 11.
  font.setPixelSize(aMark.size() > 2 ? 11 : aMark.size() > 1 ? 14 : 19);
  p.setFont(font);
  p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, aMark);
  return QIcon(pixmap);
}

const TEnglishTwins kTwins{
    {&rsWindowExporting, "Saving the file..."},
};

// Builds the table of real dialogs that commands ask their questions through. The parent window is
// looked up when a dialog opens, not when the table is built, so it is the window active at that
// moment.
TWindowDialogs ProgramDialogs() {
  TWindowDialogs d;
  d.Save = [](const std::string& aTitle, const std::string& aFilter, const std::string& aFileName) {
    return ExecuteSaveDialog(aTitle, aFilter, ExportDialogFolder(),
                             {TFileDialogOption::OverwritePrompt, TFileDialogOption::Resizable}, aFileName);
  };
  d.InputText = [](const std::string& aCaption, const std::string& aPrompt, std::string& aText) {
    bool ok = false;
    const QString text = QInputDialog::getText(QApplication::activeWindow(), ui::Q(aCaption), ui::Q(aPrompt),
                                               QLineEdit::Normal, ui::Q(aText), &ok);
    // The caller's text changes only on OK; after Cancel it still holds what was passed in.
    if (ok) aText = text.toStdString();
    return ok;
  };
  d.InputSpan = [](const std::string& aCaption, const std::string& aPrompt, int64_t& aSpan) {
    return InputTimeSpan(aCaption, aPrompt, aSpan);
  };
  d.ConfirmDeletion = [](const std::string& aPrompt) { return mrl::ConfirmDeletion(aPrompt); };
  d.Order = [](const std::string& aCaption, std::vector<std::pair<const void*, std::string>>& aItems) {
    return OrderItems(aCaption, aItems);
  };
  d.CheckRows = [](const std::string& aCaption, const std::vector<std::string>& aHeaders,
                   const std::vector<std::vector<std::string>>& aRows, std::vector<bool>& aChecked) {
    return CheckStringGridRows(aCaption, aHeaders, aRows, aChecked);
  };
  d.ShowText = [](const std::string& aCaption, const std::string& aText) { ShowMemo(aCaption, aText, true); };
  d.SelectParameters = [](std::vector<TParameter*>& aParameters) { return mrl::SelectParameters(aParameters); };
  d.AddStatisticView = [](const std::vector<TParameter*>& aParameters, TStatisticViewKind aKind) {
    return mrl::AddStatisticView(aParameters, aKind, QApplication::activeWindow());
  };
  d.EditStatisticView = [](TStatisticView& aView, const std::vector<TParameter*>& aParameters) {
    return mrl::EditStatisticView(aView, aParameters, QApplication::activeWindow());
  };
  d.EditAutoreport = [](TAutoreport& aAutoreport) {
    return mrl::EditAutoreport(aAutoreport, QApplication::activeWindow());
  };
  return d;
}

// The table in force. It is built on first use, and what a caller replaces in it stays replaced
// until ResetWindowDialogs.
TWindowDialogs& CurrentDialogs() {
  static TWindowDialogs dialogs = ProgramDialogs();
  return dialogs;
}

}  // namespace

// Gives the shared table itself, so an assignment through the reference holds for later commands
// too. Empty members are filled in on each call; one cleared through a kept reference stays empty
// until the next call.
TWindowDialogs& WindowDialogs() {
  TWindowDialogs& d = CurrentDialogs();
  // A member a test cleared falls back to the program's dialog.
  static const TWindowDialogs program = ProgramDialogs();
  if (!d.Save) d.Save = program.Save;
  if (!d.InputText) d.InputText = program.InputText;
  if (!d.InputSpan) d.InputSpan = program.InputSpan;
  if (!d.ConfirmDeletion) d.ConfirmDeletion = program.ConfirmDeletion;
  if (!d.Order) d.Order = program.Order;
  if (!d.CheckRows) d.CheckRows = program.CheckRows;
  if (!d.ShowText) d.ShowText = program.ShowText;
  if (!d.SelectParameters) d.SelectParameters = program.SelectParameters;
  if (!d.AddStatisticView) d.AddStatisticView = program.AddStatisticView;
  if (!d.EditStatisticView) d.EditStatisticView = program.EditStatisticView;
  if (!d.EditAutoreport) d.EditAutoreport = program.EditAutoreport;
  return d;
}

// Assigns into the existing table rather than making another, so references handed out by
// WindowDialogs stay valid and see the program's dialogs again.
void ResetWindowDialogs() { CurrentDialogs() = ProgramDialogs(); }

// Hours are not wrapped at 24, since this is a length and not a time of day: 90,061,000 ms is
// 90,061 s and gives "25:01:01".
std::string SpanText(int64_t aMs) {
  const int64_t seconds = RoundMsToSeconds(aMs);
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
  return text;
}

// The edits stand in the layout in the order they are made: start time, start date, end time, end
// date. Their handlers hold this object's address, so it must stay in place for as long as the
// edits can signal a change.
TPeriodEdits::TPeriodEdits(QWidget* aParent, QHBoxLayout* aLayout) {
  auto time = [&](const char* aName, const char* aHint) {
    auto* e = new QTimeEdit(aParent);
    e->setObjectName(aName);
    e->setToolTip(QString::fromUtf8(aHint));
    e->setDisplayFormat("HH:mm:ss");
    aLayout->addWidget(e);
    // OnChange is looked up at the moment of the change, so it may be set after construction.
    // Changes made by Show are passed over.
    QObject::connect(e, &QTimeEdit::timeChanged, e, [this] {
      if (!FShowing && OnChange) OnChange();
    });
    return e;
  };
  auto date = [&](const char* aName, const char* aHint) {
    auto* e = new QDateEdit(aParent);
    e->setObjectName(aName);
    e->setToolTip(QString::fromUtf8(aHint));
    e->setDisplayFormat("dd.MM.yyyy");
    e->setCalendarPopup(true);
    aLayout->addWidget(e);
    QObject::connect(e, &QDateEdit::dateChanged, e, [this] {
      if (!FShowing && OnChange) OnChange();
    });
    return e;
  };
  StartTimeTimeEdit = time("StartTimeTimeEdit", "Время начала периода");
  StartDateDateEdit = date("StartDateDateEdit", "Дата начала периода");
  EndTimeTimeEdit = time("EndTimeTimeEdit", "Время окончания периода");
  EndDateDateEdit = date("EndDateDateEdit", "Дата окончания периода");
}

namespace {

// Splits a moment into local date and time. In std::tm years count from 1900 and months from 0,
// while QDate takes the full year and months from 1: tm_year 124 with tm_mon 0 is January 2024.
void ShowTime(int64_t aMs, QTimeEdit* aTime, QDateEdit* aDate) {
  const std::tm tm = UnixMsToLocalTm(aMs);
  aTime->setTime(QTime(tm.tm_hour, tm.tm_min, tm.tm_sec));
  aDate->setDate(QDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday));
}

// The reverse of ShowTime. Neither std::tm nor the edits' format carries fractions of a second, so
// a moment shown and read back comes out in whole seconds.
int64_t ReadTime(const QTimeEdit* aTime, const QDateEdit* aDate) {
  std::tm tm{};
  const QDate d = aDate->date();
  const QTime t = aTime->time();
  tm.tm_year = d.year() - 1900;
  tm.tm_mon = d.month() - 1;
  tm.tm_mday = d.day();
  tm.tm_hour = t.hour();
  tm.tm_min = t.minute();
  tm.tm_sec = t.second();
  // A negative value says that it is not known whether summer time holds. The zero left by the
  // initialiser would claim standard time, an hour off for a summer date where clocks change.
  tm.tm_isdst = -1;
  return LocalTmToUnixMs(tm);
}

}  // namespace

// Filling four edits can raise up to four change signals, the first of them while the period is
// still half old and half new. The flag mutes them, so OnChange hears only of changes made outside
// Show.
void TPeriodEdits::Show(int64_t aStart, int64_t aEnd) {
  FShowing = true;
  ShowTime(aStart, StartTimeTimeEdit, StartDateDateEdit);
  ShowTime(aEnd, EndTimeTimeEdit, EndDateDateEdit);
  FShowing = false;
}

// Put together from the edits at each call; no copy of the period is kept that could fall behind
// them.
int64_t TPeriodEdits::Start() const { return ReadTime(StartTimeTimeEdit, StartDateDateEdit); }
int64_t TPeriodEdits::End() const { return ReadTime(EndTimeTimeEdit, EndDateDateEdit); }

void TPeriodEdits::SetEnabled(bool aEnabled) {
  // The casts give the braced list a single element type; QTimeEdit and QDateEdit pointers
  // together would not let the compiler deduce one.
  for (QWidget* w : {static_cast<QWidget*>(StartTimeTimeEdit), static_cast<QWidget*>(StartDateDateEdit),
                     static_cast<QWidget*>(EndTimeTimeEdit), static_cast<QWidget*>(EndDateDateEdit)})
    w->setEnabled(aEnabled);
}

// Each picture is drawn once and then served from the cache. The cache has no lock and QPixmap
// belongs to the GUI thread, so call this from that thread only. A new image needs a case in the
// switch, or an empty icon is cached for it.
QIcon WindowImage(TWindowImage aImage) {
  static std::map<TWindowImage, QIcon> cache;
  auto it = cache.find(aImage);
  if (it != cache.end()) return it->second;
  const QColor blue(0x2f, 0x6f, 0xb5), green(0x2e, 0x8b, 0x57), grey(0x6b, 0x72, 0x80), red(0xc0, 0x39, 0x2b),
      amber(0xd4, 0x8a, 0x00), violet(0x7d, 0x4c, 0xa8);
  QIcon icon;
  switch (aImage) {
    case TWindowImage::Refresh: icon = Plate(green, QStringLiteral("↻")); break;
    case TWindowImage::Settings: icon = Plate(grey, QStringLiteral("⚙")); break;
    case TWindowImage::Save: icon = Plate(blue, QStringLiteral("↓")); break;
    case TWindowImage::Add: icon = Plate(green, QStringLiteral("+")); break;
    case TWindowImage::Remove: icon = Plate(red, QStringLiteral("−")); break;
    case TWindowImage::Parameter: icon = Plate(blue, QStringLiteral("P")); break;
    case TWindowImage::Database: icon = Plate(blue, QStringLiteral("DB")); break;
    case TWindowImage::RealTime: icon = Plate(green, QStringLiteral("RT")); break;
    case TWindowImage::Eye: icon = Plate(grey, QStringLiteral("◉")); break;
    case TWindowImage::Order: icon = Plate(grey, QStringLiteral("⇅")); break;
    case TWindowImage::Txt: icon = Plate(grey, QStringLiteral("TXT")); break;
    case TWindowImage::Xls: icon = Plate(green, QStringLiteral("CSV")); break;
    case TWindowImage::Pdf: icon = Plate(red, QStringLiteral("PDF")); break;
    case TWindowImage::Comment: icon = Plate(amber, QStringLiteral("✎")); break;
    case TWindowImage::Report: icon = Plate(violet, QStringLiteral("✉")); break;
    case TWindowImage::StatisticView: icon = Plate(violet, QStringLiteral("ƒ")); break;
    case TWindowImage::StatisticViewEdit: icon = Plate(violet, QStringLiteral("ƒ✎")); break;
    case TWindowImage::Manual: icon = Plate(amber, QStringLiteral("MS")); break;
    case TWindowImage::Warning: icon = Plate(amber, QStringLiteral("!")); break;
    case TWindowImage::Error: icon = Plate(red, QStringLiteral("✕")); break;
    case TWindowImage::Filter: icon = Plate(grey, QStringLiteral("⌕")); break;
    case TWindowImage::Chunk: icon = Plate(blue, QStringLiteral("▦")); break;
  }
  cache.emplace(aImage, icon);
  return icon;
}

// The base class is initialised before the members, so Persistent() is read while aModel still
// holds the document; the move into FModel comes after.
TWindowView::TWindowView(TModelHolder aModel, std::string aClassName, QWidget* aParent)
    : TAttachableFrame(aParent, aModel->Persistent()), FModel(std::move(aModel)), FClassName(std::move(aClassName)) {
  FToolBar = new QWidget(this);
  FToolBar->setObjectName("ToolBar");
  FToolBarLayout = new QHBoxLayout(FToolBar);
  FToolBarLayout->setContentsMargins(2, 2, 2, 2);
  FToolBarLayout->setSpacing(1);
  MainLayout()->addWidget(FToolBar);
  // The document tells the shell, through the view, that it shows nothing
  // any more; the shell then frees this view (queued, after the event).
  FModel->NonPersistentFrameBecameMeaninglessEvent = [this](TAttachableFrameModel*) {
    if (NonPersistentFrameBecameMeaninglessEvent) NonPersistentFrameBecameMeaninglessEvent(this);
  };
  // The document's original size goes in as the design size first; SyncFromModel then resizes the
  // view to the document's present size, if it has one.
  SetDesignSize(static_cast<int>(std::lround(FModel->OriginalWidth())),
                static_cast<int>(std::lround(FModel->OriginalHeight())));
  SyncFromModel();
}

// The order matters: first the worker is told to stop and its thread object released, then the
// document's event is cut, then the controls go, and the document goes last.
TWindowView::~TWindowView() {
  // An export still running reads only its copy: it is cancelled and ends.
  if (FExportCancel) *FExportCancel = true;
  FExportThread.reset();
  // The handler holds this view's address; cut off here, the document cannot call into a view that
  // is being taken down.
  FModel->NonPersistentFrameBecameMeaninglessEvent = nullptr;
  // The controls read the document to the end (a table asks for its rows
  // while it goes): they go before it.
  const QObjectList children = this->children();
  // The list is a copy, because deleting a child also takes it out of the parent's own list. Left
  // to QObject's destructor, the children would go only after the members of this class, FModel
  // among them.
  for (QObject* child : children) delete child;
  FModel.reset();
}

// Copies the document's identity, caption and size into the view. A width or height that rounds to
// zero or less leaves the view's size as it is; 799.6 by 600.2 becomes 800 by 600.
void TWindowView::SyncFromModel() {
  FGUID = FModel->GUID();
  FCaption = FModel->Caption();
  FPersistent = FModel->Persistent();
  const int w = static_cast<int>(std::lround(FModel->Width()));
  const int h = static_cast<int>(std::lround(FModel->Height()));
  if (w > 0 && h > 0) resize(w, h);
}

// Carries a new caption from the view to the document. Should SetCaption lead back here, FRenaming
// ends the second call at once; an unchanged caption is not set again.
void TWindowView::OnRename() {
  if (FRenaming) return;
  FRenaming = true;
  // The base stored the new text in FCaption; the document holds the truth.
  if (FModel->Caption() != FCaption) FModel->SetCaption(FCaption);
  FRenaming = false;
}

// The opposite way to SyncFromModel: the view's present size goes into the document first, so that
// what is saved has the size on screen.
void TWindowView::SaveAttachableFrameIfPersistent() {
  FModel->SetSize(width(), height());
  FModel->SaveAttachableFrameIfPersistent();
}

void TWindowView::OnIdle(bool& aDone) {
  UpdateControls();
  aDone = true;
}

// The outer edge of a user's action. Qt does not support exceptions that leave a slot, so whatever
// the handler throws is passed to ApplicationException here and the caller only gets false.
bool TWindowView::Command(const std::function<void()>& aHandler) {
  try {
    aHandler();
    return true;
  } catch (...) {
    ApplicationException(std::current_exception());
    return false;
  }
}

// With an empty aClick the button does nothing until BindCommands connects it by aName. A button
// given both a handler and the name of a command would run both on one click.
QToolButton* TWindowView::AddSpeedButton(const char* aName, const char* aHint, TWindowImage aImage,
                                         std::function<void()> aClick, bool aCheckable) {
  auto* button = new QToolButton(FToolBar);
  button->setObjectName(aName);
  button->setToolTip(QString::fromUtf8(aHint));
  button->setIcon(WindowImage(aImage));
  button->setIconSize(QSize(16, 16));
  button->setAutoRaise(true);
  button->setCheckable(aCheckable);
  // Reached by the Tab key only: a click leaves the keyboard focus where it was.
  button->setFocusPolicy(Qt::TabFocus);
  if (aClick) QObject::connect(button, &QToolButton::clicked, button, [click = std::move(aClick)] { Command(click); });
  FToolBarLayout->addWidget(button);
  return button;
}

// The menu counterpart of AddSpeedButton: an entry without a handler waits for BindCommands, which
// reaches it only if the menu itself hangs below this view.
QAction* TWindowView::AddMenuItem(QMenu* aMenu, const char* aName, const char* aText, std::function<void()> aClick,
                                  bool aCheckable) {
  auto* action = aMenu->addAction(QString::fromUtf8(aText));
  action->setObjectName(aName);
  action->setCheckable(aCheckable);
  if (aClick) QObject::connect(action, &QAction::triggered, action, [click = std::move(aClick)] { Command(click); });
  return action;
}

void TWindowView::Popup(QMenu* aMenu) { Popup(aMenu, QCursor::pos()); }

// A hook takes the place of showing the menu. Otherwise popup() returns at once, before the user
// has chosen, so the menu must live on after this call.
void TWindowView::Popup(QMenu* aMenu, const QPoint& aPoint) {
  if (PopupHook()) {
    PopupHook()(aMenu);
    return;
  }
  aMenu->popup(aPoint);
}

void TWindowView::SetGlow(QWidget* aButton, bool aOn) { SetButtonGlow(aButton, aOn); }

bool TWindowView::Glowing(const QWidget* aButton) { return ButtonGlows(aButton); }

void TWindowView::SetPopupHook(std::function<void(QMenu*)> aHook) { PopupHook() = std::move(aHook); }

// Connects the document's commands to the controls that bear their names, at any depth below the
// view. Call it once, after the controls are built: later ones are not found, and a second call
// would connect the same ones again and run a command twice per click.
void TWindowView::BindCommands() {
  for (const TWindowCommand& command : FModel->Commands()) {
    const QString name = QString::fromStdString(command.Name);
    for (QAbstractButton* button : findChildren<QAbstractButton*>(name))
      QObject::connect(button, &QAbstractButton::clicked, button,
                       [this, name = command.Name] { Command([&] { RunCommand(name); }); });
    for (QAction* action : findChildren<QAction*>(name)) {
      // AddCommandItem has already connected these entries with their object. Connected here as
      // well, one click would run the command a second time, without the object.
      if (action->property(kObjectCommand).toBool()) continue;
      QObject::connect(action, &QAction::triggered, action,
                       [this, name = command.Name] { Command([&] { RunCommand(name); }); });
    }
  }
}

// Keeps one follow-up per command; a later call for the same name replaces it. It runs only when
// the command reports that it was done.
void TWindowView::AfterCommand(const std::string& aName, std::function<void()> aAfter) {
  FAfter[aName] = std::move(aAfter);
}

// Runs a command of the document and brings the view into line. An exception goes on to the
// caller, which for the connections made in this class is Command.
void TWindowView::RunCommand(const std::string& aName, const void* aObject) {
  bool done = false;
  try {
    done = FModel->RunCommand(aName, WindowDialogs(), aObject);
  } catch (...) {
    // A refusal or failure: the view shows the document as it is now (a
    // checkable control that changed before the refusal too).
    ShowModel();
    throw;
  }
  // Also needed when the command was not done: Qt flips a checkable control before it signals the
  // click, so its mark can differ from the document's state.
  ShowChecks();
  if (!done) return;
  auto after = FAfter.find(aName);
  if (after != FAfter.end() && after->second) after->second();
}

// Adds an entry for one object of a list, such as one parameter among several under the same
// command name. Only the bare pointer is kept, so the object must still exist when the entry is
// chosen; rebuild the menu when its objects change.
QAction* TWindowView::AddCommandItem(QMenu* aMenu, const char* aName, const QIcon& aIcon, const std::string& aText,
                                     const void* aObject) {
  QAction* action = aMenu->addAction(aIcon, ui::Q(aText));
  action->setObjectName(aName);
  action->setProperty(kObjectCommand, true);
  QObject::connect(action, &QAction::triggered, action, [this, name = std::string(aName), aObject] {
    Command([&] { RunCommand(name, aObject); });
  });
  return action;
}

// Asks for a file, then writes the document to it. If ReportCopy gives a copy, the writing goes to
// a worker; in auto-update mode, or without a copy, it happens right here and the window waits.
// The flag passed to aExport tells the two apart: true for a copy, false for the window itself.
void TWindowView::SaveCommand(const std::string& aTitle, const std::string& aFilter, TExport aExport,
                              const std::string& aSaved) {
  if (FExporting) return;
  const std::string file = WindowDialogs().Save(aTitle, aFilter, FileNameOfCaption(FModel->Caption()));
  if (file.empty()) return;
  // The next save dialog opens in this folder, even if the export then fails or is cancelled.
  ExportDialogFolder() = ExtractFilePath(file);
  // Taken before the work starts and shared with the worker, so the user object lives until the
  // export ends, even if another user becomes current meanwhile.
  std::shared_ptr<TUser> user = TUser::GetCurrent();
  auto* window = dynamic_cast<IReportTarget*>(FModel.get());
  if (window == nullptr) return;
  std::shared_ptr<IReportTarget> copy;
  if (!window->ReportAutoUpdateMode()) copy = window->ReportCopy();
  if (copy == nullptr) {
    aExport(*window, false, file, user.get());
    ShowMessage(aSaved);
    return;
  }
  // A period of a million rows takes seconds to read and write: the window
  // stays painted meanwhile, and only the copy is read.
  ExportOnWorker(
      aTitle, [copy, user, file, aExport = std::move(aExport)] { aExport(*copy, true, file, user.get()); }, aSaved);
}

// Climbs from the widget itself through its parents to the nearest window view. A null widget, or
// one outside such a view, gives null.
TWindowView* TWindowView::Of(QWidget* aWidget) {
  for (QWidget* w = aWidget; w != nullptr; w = w->parentWidget())
    if (auto* view = dynamic_cast<TWindowView*>(w)) return view;
  return nullptr;
}

bool TWindowView::ExportingIn(QWidget* aWidget) {
  const TWindowView* window = Of(aWidget);
  return window != nullptr && window->Exporting();
}

// For widgets that do not know whether they sit in a window view. Inside one the work goes to its
// worker, and is dropped without a message if an export is already running, so ask ExportingIn
// first. Outside one it runs here and blocks until done.
void TWindowView::ExportFrom(QWidget* aWidget, const std::string& aTitle, std::function<void()> aWrite,
                             const std::string& aSaved) {
  if (TWindowView* window = Of(aWidget)) return window->ExportOnWorker(aTitle, std::move(aWrite), aSaved);
  aWrite();
  ShowMessage(aSaved);
}

void TWindowView::ExportOnWorker(const std::string& aTitle, std::function<void()> aWrite, const std::string& aSaved) {
  if (FExporting) return;
  // Lets go of the previous export's thread object, which is kept after its work has ended.
  FExportThread.reset();
  // The form, the worker, the end handler and the view each share this flag, so it stays valid
  // whichever of them goes first.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  FExportCancel = cancel;
  // The form is a child of the view and can be deleted along with it. The QPointer then turns
  // null, and the delete in the end handler does nothing.
  QPointer<TProgressForm> progress =
      new TProgressForm(this, aTitle, LoadResString(rsWindowExporting), [cancel](TProgressForm*) { *cancel = true; });
  progress->setObjectName("ExportProgressForm");
  auto thread = std::make_unique<TAnonymousThread>(
      [cancel, write = std::move(aWrite)](TAnonymousThread&) {
        const TWorkCancelScope scope(*cancel);
        write();
        // Catches a Cancel that came after the last check inside write(): the export then ends as
        // cancelled and is not announced as saved.
        ThrowIfWorkCancelled();
      },
      "window export");
  QPointer<TWindowView> view(this);
  // Called after success, failure and cancellation alike. The view may be gone by then, so it is
  // held by QPointer and looked at before FExporting is cleared.
  thread->OnTerminate = [view, progress, cancel, aSaved](TThread& aThread) {
    delete progress.data();
    if (view) view->FExporting = false;
    if (std::exception_ptr e = aThread.FatalException()) {
      try {
        std::rethrow_exception(e);
      } catch (const EWorkCancelled&) {
        return;  // the user's own Cancel: nothing to say, no file
      } catch (...) {
        // Once the user has cancelled, an error of another type is not reported either.
        if (*cancel) return;
        ApplicationException(std::current_exception());
      }
      return;
    }
    ShowMessage(aSaved);
  };
  // Set before Start, so that the end handler, which clears it, cannot come first and leave the
  // view marked as exporting for good.
  FExporting = true;
  progress->show();
  // Stored before it starts, so that the destructor can find the thread at any moment of its run.
  FExportThread = std::move(thread);
  FExportThread->Start();
}

// Shows the button only for a persistent document. A null button is allowed and just clears the
// stored one.
void TWindowView::SetAutoreportButton(QToolButton* aButton) {
  FAutoreportButton = aButton;
  if (aButton != nullptr) aButton->setVisible(FModel->Persistent());
}

void TWindowView::Translate() { TranslateUI(this, FClassName); }

}  // namespace mrl
