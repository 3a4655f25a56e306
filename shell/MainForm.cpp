/*
 * Builds the main window, drives the station's start and stop, and moves frames between tabs and
 * detached windows. The constructor builds the widgets, then FormCreate runs a list of named steps
 * that mixes the station's with the form's own; FormDestroy stops them again. A frame sits either
 * in a TTabItem or in a TContainerForm, and moving it means giving it a new parent before the old
 * holder is deleted. The tab history, the View menu map and the container list hold plain pointers
 * and have to be updated with each move. The layout is kept in an ini file.
 */
#include "shell/MainForm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "communication/TalvoDeviceUserInterface.h"
#include "configui/ui/terminals/TerminalSettingsFrames.h"
#include "core/Config.h"
#include "core/IniFiles.h"
#include "core/Journal.h"
#include "core/LanguageManager.h"
#include "core/ServiceState.h"
#include "opcserver/OPCServer.h"
#include "remote/web/WebServer.h"
#include "widgets/TranslateUI.h"
#include "platform/MainThread.h"
#include "shell/AboutForm.h"
#include "widgets/ApplicationIdle.h"
#include "widgets/AttachableFrame.h"
#include "shell/DeviceCommandUI.h"
#include "shell/WindowViews.h"
#include "shell/ShellCommands.h"
#include "widgets/ImagesDataModule.h"
#include "widgets/MainThreadPump.h"
#include "opcserver/OPCServer.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"
#include "shell/UserForms.h"
#include "station/Station.h"

namespace mrl {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QString TabText(const TAttachableFrame* aFrame) { return Q(aFrame->Caption() + "  "); }

void PrintLine(std::FILE* aFile, const std::string& aLine) {
  std::fprintf(aFile, "TalvoMirelon: %s\n", aLine.c_str());
  // Flushed at once, so that a line is visible immediately even when the output goes to a pipe or
  // a file and is buffered.
  std::fflush(aFile);
}

// The desktop's own objects stop after the station's: the windows, then the
// handlers that drain the main-thread queue.
constexpr int kStopWindows = kStationStopRankEnd;
constexpr int kStopHandlers = kStationStopRankEnd + 100;

// These numbers go into the ini file and WindowStateOf reads them back. Minimised is tested first,
// so a window that is both minimised and maximised is stored as 1.
int WindowStateOrdinal(Qt::WindowStates aState) {
  if (aState & Qt::WindowMinimized) return 1;
  if (aState & Qt::WindowMaximized) return 2;
  return 0;
}

Qt::WindowStates WindowStateOf(int aOrdinal) {
  // Only the low byte counts: 258 gives 2, maximised. Numbers without a case give the normal
  // state.
  switch (aOrdinal & 0xFF) {
    case 1: return Qt::WindowMinimized;
    case 2: return Qt::WindowMaximized;
    default: return Qt::WindowNoState;
  }
}

// Where a window is stored: a normal window by the corner of its frame,
// which is what move() takes (so a window manager's title bar is not added
// again at each start), and its inner size; a maximised or full-screen one
// by the normal geometry it comes back to, which is what Qt keeps for it.
QRect StoredPlace(const QWidget& aWindow) {
  if (aWindow.isMaximized() || aWindow.isFullScreen()) {
    const QRect normal = aWindow.normalGeometry();
    if (!normal.isEmpty()) return normal;
  }
  // Also reached by a maximised window for which Qt has no normal geometry; its present place is
  // better than an empty one.
  return {aWindow.pos(), aWindow.size()};
}

// aNormal: the window is shown in the normal state (else maximised).
void PlaceWindow(QWidget& aWindow, const QRect& aPlace, bool aNormal) {
  // A damaged file may hold a zero or negative size; the window then gets at least one pixel each
  // way.
  const QSize size(std::max(1, aPlace.width()), std::max(1, aPlace.height()));
  // The two branches mirror StoredPlace. normalGeometry() describes the inner area, which
  // setGeometry() takes, while pos() describes the frame's corner, which move() takes. Mixing the
  // pairs would shift the window by its title bar at each start.
  if (!aNormal) {
    aWindow.setGeometry({aPlace.topLeft(), size});
    return;
  }
  aWindow.resize(size);
  aWindow.move(aPlace.topLeft());
}

void WritePlace(TMemIniFile& aIni, const std::string& aSection, const QWidget& aWindow) {
  const QRect place = StoredPlace(aWindow);
  aIni.WriteInteger(aSection, "Top", place.top());
  aIni.WriteInteger(aSection, "Left", place.left());
  aIni.WriteInteger(aSection, "Height", place.height());
  aIni.WriteInteger(aSection, "Width", place.width());
}

// Each missing key falls back on its own to the window's present value, so without a file the
// window stays where it is, and a file with only Left moves it sideways.
QRect ReadPlace(const TMemIniFile& aIni, const std::string& aSection, const QWidget& aWindow) {
  const QRect place = StoredPlace(aWindow);
  return {aIni.ReadInteger(aSection, "Left", place.left()), aIni.ReadInteger(aSection, "Top", place.top()),
          aIni.ReadInteger(aSection, "Width", place.width()), aIni.ReadInteger(aSection, "Height", place.height())};
}

// Each window detached at once sits this far below and right of the one
// before, so that none hides another.
constexpr int kCascadeStep = 28;

}  // namespace

// A position beyond the extent goes back to the edge: 2500 on a screen 1920 wide gives 0, while
// 300 stays 300.
int KeepOnScreen(int aPosition, int aScreenExtent) { return aPosition > aScreenExtent ? 0 : aPosition; }

// ---- Container form and tab page.

// A dialog-type window is transient for its owner: the window manager keeps
// it above the main window instead of hiding it behind at the first click.
TContainerForm::TContainerForm(QWidget* aOwner, TAttachableFrame* aFrame, TCloseEvent aCloseEvent)
    : QWidget(aOwner, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                          Qt::WindowCloseButtonHint),
      FCloseEvent(std::move(aCloseEvent)) {
  setObjectName("ContainerForm");
  // closeEvent schedules the deletion itself, after its callback has agreed, so Qt must not add
  // one of its own.
  setAttribute(Qt::WA_DeleteOnClose, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  resize(240, 320);
  if (aFrame != nullptr) {
    Host(aFrame);
    // Replaces the default of 240 by 320 with the frame's own size, rounded to whole pixels. This
    // comes before the centring below, which uses the final width and height.
    resize(static_cast<int>(std::lround(aFrame->OriginalWidth())), static_cast<int>(std::lround(aFrame->OriginalHeight())));
  }
  if (aOwner != nullptr) move(aOwner->geometry().center() - QPoint(width() / 2, height() / 2));
}

// The frame becomes a Qt child of this window and would be destroyed with it unless
// ExtractAttachableFrame takes it out first. Changing the parent hides a widget, hence the
// explicit show().
void TContainerForm::Host(TAttachableFrame* aFrame) {
  FAttachableFrame = aFrame;
  aFrame->setParent(this);
  layout()->addWidget(aFrame);
  aFrame->show();
  setWindowTitle(Q(aFrame->Caption()));
}

// Leaves the frame without a parent, so it survives the deletion of this window and the caller has
// to place it somewhere. Returns null when the window is already empty.
TAttachableFrame* TContainerForm::ExtractAttachableFrame() {
  TAttachableFrame* frame = FAttachableFrame;
  FAttachableFrame = nullptr;
  if (frame != nullptr) {
    layout()->removeWidget(frame);
    frame->setParent(nullptr);
  }
  return frame;
}

void TContainerForm::closeEvent(QCloseEvent* aEvent) {
  // The callback decides. In this program it is ContainerFormClose, which has moved the frame into
  // a tab by the time it returns true; false keeps the window open with its frame inside.
  if (FCloseEvent && !FCloseEvent(this)) {
    aEvent->ignore();
    return;
  }
  aEvent->accept();
  // The detached window frees itself, after its own event.
  deleteLater();
}

void TContainerForm::keyPressEvent(QKeyEvent* aEvent) {
  if (FAttachableFrame != nullptr) FAttachableFrame->FrameKeyDown(aEvent->key(), aEvent->modifiers());
  QWidget::keyPressEvent(aEvent);
}

// Only remembers the frame; AttachFrame puts the widget into the layout made here. The pointer is
// not cleared when the frame moves elsewhere, so the tab must be removed after such a move.
TTabItem::TTabItem(TAttachableFrame* aFrame) : Frame(aFrame) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
}

// ---- Main form: start-up.

TMainForm::TMainForm(TMainFormOptions aOptions) : options_(std::move(aOptions)) {
  // Hooks left empty get the real functions, so later code calls them without checking.
  if (!options_.Login) options_.Login = LoginUser;
  if (!options_.ServiceRunning) options_.ServiceRunning = IsServiceRunning;
  if (!options_.ConfirmWindowDeletion) options_.ConfirmWindowDeletion = ConfirmWindowDeletion;
  RegisterShellTexts();
  // Comes before FormCreate, because the start-up steps already use the tab control, the menus and
  // commands_.
  BuildUI();
  InstallTableWindowViews(*this);
  FormCreate();
}

TMainForm::~TMainForm() {
  // Does nothing if closeEvent has already stopped the program; otherwise the station stops here,
  // while all members still exist.
  FormDestroy();
  // Every detached window goes before the form's members do (also those
  // whose deletion is still pending).
  containers_.clear();
  // (No meta-object of their own: found by their C++ type.)
  std::vector<TContainerForm*> children;
  // Collected into a separate list first, since deleting a child changes the list being walked.
  for (QObject* child : this->children())
    if (auto* c = dynamic_cast<TContainerForm*>(child)) children.push_back(c);
  for (TContainerForm* c : children) {
    // The destroyed handler edits containers_. Left to the base class, these windows would be
    // deleted after that member is gone, with the handler still connected.
    disconnect(c, nullptr, this, nullptr);
    delete c;
  }
}

void TMainForm::Report(const std::string& aLine) {
  if (options_.Report)
    options_.Report(aLine);
  else
    PrintLine(stdout, aLine);
}

void TMainForm::AssignMainMenuMnemonics() {
  AssignMnemonics(menuBar());
  // The window list and the registered items change while the program runs.
  for (QAction* top : menuBar()->actions())
    if (QMenu* menu = top->menu(); menu != nullptr && !menu->property("mrlMnemonics").toBool()) {
      // Marks the menu as connected, so that a repeated call of this method does not add a second
      // handler to it.
      menu->setProperty("mrlMnemonics", true);
      connect(menu, &QMenu::aboutToShow, menu, [menu] { AssignMnemonics(menu); });
    }
  // The F10 action is created once; later calls find it by name and stop here.
  if (findChild<QAction*>("MenuBarKeyAction") != nullptr) return;
  auto* f10 = new QAction(this);
  f10->setObjectName("MenuBarKeyAction");
  f10->setShortcut(Qt::Key_F10);
  f10->setShortcutContext(Qt::WindowShortcut);
  addAction(f10);
  // Gives the keyboard to the first menu that is visible and enabled, so F10 still works when the
  // leading ones are disabled. Nothing happens if none qualifies.
  connect(f10, &QAction::triggered, this, [this] {
    for (QAction* top : menuBar()->actions())
      if (top->isVisible() && top->isEnabled()) {
        menuBar()->setFocus(Qt::ShortcutFocusReason);
        menuBar()->setActiveAction(top);
        return;
      }
  });
}

void TMainForm::BuildUI() {
  setObjectName("MainForm");
  setWindowTitle("Talvo Mirelon");
  setWindowIcon(ImageListIcon(-1));
  resize(1024, 700);

  QMenu* program = menuBar()->addMenu("MRL+");
  program->setObjectName("ProgramMenuItem");
  UsersMenuItem = program->addAction("Пользователи и права");
  UsersMenuItem->setObjectName("UsersMenuItem");
  program->addSeparator();
  QMenu* language = program->addMenu("Язык (Language)");
  language->setObjectName("LanguageMenuItem");
  RussianLanguageMenuItem = language->addAction("Русский");
  RussianLanguageMenuItem->setObjectName("RussianLanguageMenuItem");
  RussianLanguageMenuItem->setCheckable(true);
  EnglishLanguageMenuItem = language->addAction("English");
  EnglishLanguageMenuItem->setObjectName("EnglishLanguageMenuItem");
  EnglishLanguageMenuItem->setCheckable(true);
  // A checkable action flips its own mark when clicked, even if the switch is then refused.
  // Reading the manager at each opening sets both marks right again.
  connect(program, &QMenu::aboutToShow, this, [this] {
    const bool english = TLanguageManager::GetInstance().Language() == TLanguage::English;
    RussianLanguageMenuItem->setChecked(!english);
    EnglishLanguageMenuItem->setChecked(english);
  });
  program->addSeparator();
  CloseMenuItem = program->addAction("Выйти из программы");
  CloseMenuItem->setObjectName("CloseMenuItem");

  ViewMenuItem = menuBar()->addMenu("Вид");
  ViewMenuItem->setObjectName("ViewMenuItem");
  AttachAllMenuItem = ViewMenuItem->addAction("Присоединить все окна");
  AttachAllMenuItem->setObjectName("AttachAllMenuItem");
  DeattachAllMenuItem = ViewMenuItem->addAction("Отсоединить все окна");
  DeattachAllMenuItem->setObjectName("DeattachAllMenuItem");
  viewSeparator_ = ViewMenuItem->addSeparator();

  QMenu* help = menuBar()->addMenu("Помощь");
  help->setObjectName("HelpMenuItem");
  AboutMenuItem = help->addAction("О программе");
  AboutMenuItem->setObjectName("AboutMenuItem");

  // Turns a member function into a slot that runs through Guarded. Commands report refusals by
  // exceptions, and Qt does not support an exception leaving a slot.
  const auto guarded = [this](void (TMainForm::*aCommand)()) {
    return [this, aCommand] { Guarded([&] { (this->*aCommand)(); }); };
  };
  connect(UsersMenuItem, &QAction::triggered, this, guarded(&TMainForm::UsersMenuItemClick));
  // Takes the ordinary way through closeEvent, so the question is asked here as well.
  connect(CloseMenuItem, &QAction::triggered, this, [this] { close(); });
  connect(RussianLanguageMenuItem, &QAction::triggered, this, guarded(&TMainForm::RussianLanguageMenuItemClick));
  connect(EnglishLanguageMenuItem, &QAction::triggered, this, guarded(&TMainForm::EnglishLanguageMenuItemClick));
  connect(AttachAllMenuItem, &QAction::triggered, this, guarded(&TMainForm::AttachAllMenuItemClick));
  connect(DeattachAllMenuItem, &QAction::triggered, this, guarded(&TMainForm::DeattachAllMenuItemClick));
  connect(AboutMenuItem, &QAction::triggered, this, [] { Guarded(ShowAbout); });

  MainLayout = new QWidget(this);
  MainLayout->setObjectName("MainLayout");
  auto* layout = new QVBoxLayout(MainLayout);
  layout->setContentsMargins(0, 0, 0, 0);
  TabControl = new QTabWidget(MainLayout);
  TabControl->setObjectName("TabControl");
  TabControl->setMovable(false);
  TabControl->setUsesScrollButtons(true);
  TabControl->tabBar()->setContextMenuPolicy(Qt::CustomContextMenu);
  // Middle clicks on the tab strip are handled in eventFilter.
  TabControl->tabBar()->installEventFilter(this);
  layout->addWidget(TabControl);
  setCentralWidget(MainLayout);
  connect(TabControl, &QTabWidget::currentChanged, this, [this] { Guarded([this] { TabControlChange(); }); });

  AttachableFramePopupMenu = new QMenu(this);
  AttachableFramePopupMenu->setObjectName("AttachableFramePopupMenu");
  RenameFormMenuItem = AttachableFramePopupMenu->addAction("Переименовать окно/вкладку");
  RenameFormMenuItem->setObjectName("RenameFormMenuItem");
  AttachableFramePopupMenu->addSeparator();
  MoveTabLeftMenuItem = AttachableFramePopupMenu->addAction("Переместить вкладку влево");
  MoveTabLeftMenuItem->setObjectName("MoveTabLeftMenuItem");
  MoveTabRightMenuItem = AttachableFramePopupMenu->addAction("Переместить вкладку вправо");
  MoveTabRightMenuItem->setObjectName("MoveTabRightMenuItem");
  DeattachFromMainFormMenuItem = AttachableFramePopupMenu->addAction("Отсоединить от главного окна");
  DeattachFromMainFormMenuItem->setObjectName("DeattachFromMainFormMenuItem");
  AttachableFramePopupMenu->addSeparator();
  SaveFormMenuItem = AttachableFramePopupMenu->addAction("Сохранить настройки окна");
  SaveFormMenuItem->setObjectName("SaveFormMenuItem");
  AttachableFramePopupMenu->addSeparator();
  DeleteFormMenuItem = AttachableFramePopupMenu->addAction("Удалить окно");
  DeleteFormMenuItem->setObjectName("DeleteFormMenuItem");
  connect(DeattachFromMainFormMenuItem, &QAction::triggered, this,
          guarded(&TMainForm::DeattachFromMainFormMenuItemClick));
  connect(DeleteFormMenuItem, &QAction::triggered, this, guarded(&TMainForm::DeleteFormMenuItemClick));
  // commands_ does not exist yet at this point; the lambda reads it when the item is clicked, by
  // which time BuildUI has finished.
  connect(RenameFormMenuItem, &QAction::triggered, this, [this] { Guarded([this] { commands_->RenameFormMenuItemClick(); }); });
  connect(MoveTabLeftMenuItem, &QAction::triggered, this, [this] { Guarded([this] { commands_->MoveLeftMenuItemClick(); }); });
  connect(MoveTabRightMenuItem, &QAction::triggered, this, [this] { Guarded([this] { commands_->MoveRightMenuItemClick(); }); });
  connect(SaveFormMenuItem, &QAction::triggered, this, [this] {
    Guarded([this] {
      if (popupTab_ != nullptr && popupTab_->Frame != nullptr) popupTab_->Frame->SaveAttachableFrameIfPersistent();
    });
  });
  connect(TabControl->tabBar(), &QTabBar::customContextMenuRequested, this, [this](const QPoint& aPos) {
    const int index = TabControl->tabBar()->tabAt(aPos);
    // A click beside the tabs has no tab to act on.
    if (index < 0) return;
    // Set before the menu opens, because the menu's commands find their tab through popupTab_ and
    // not through the current tab, which may be another one.
    popupTab_ = dynamic_cast<TTabItem*>(TabControl->widget(index));
    Guarded([this] { AttachableFramePopupMenuPopup(); });
    AttachableFramePopupMenu->exec(TabControl->tabBar()->mapToGlobal(aPos));
  });

  // Made last: its Build receives the menus and the layout created above.
  commands_ = std::make_unique<TShellCommands>(*this);
  commands_->Build(program, ViewMenuItem, help, layout);
}

// Prepares the station and the step list, then runs the list. An exception from a step does not
// leave this method: the form remains, locked, so the user sees a window with the reason instead
// of a program that vanishes.
void TMainForm::FormCreate() {
  FStation = std::make_unique<TStation>(
      TStationProgram::Desktop,
      TStationSinks{
          // A journal that cannot be opened, a damaged users file, a skipped
          // device file, a polling thread that died: on standard error and,
          // once the loop runs, in a message box.
          [](const std::string& aText) {
            PrintLine(stderr, aText);
            Queue([aText] { ShowError(aText); });
          },
          // At the stop nothing is shown any more.
          [](const std::string& aText) { PrintLine(stderr, aText); },
          [this](const TJournalEntry& aEntry) {
            if (aEntry.Severity == TSeverity::Error) PrintLine(stderr, aEntry.Text);
            // The journal may report while commands_ is absent, hence the check.
            if (commands_) commands_->OnJournalEvent(aEntry);
          }});
  FSteps.SetErrorReport([](const std::string& aStep, const std::string& aMessage) {
    PrintLine(stderr, "the stop of " + aStep + " failed: " + aMessage);
  });
  // The user interface's steps among the station's.
  FStation->AddSteps(FSteps, [this](const std::string& aBefore, TProcessSteps& aSteps) {
    // Comes first, so whatever commands_ adds at an insertion point precedes the form's own steps
    // there.
    commands_->AddSteps(aBefore, aSteps);
    if (aBefore == "users") {
      // Sets up what later steps rely on: the pump for queued calls, the idle handler and the
      // interface for device commands. Its stop has a rank 100 above that of the windows.
      aSteps.Add(
          "handlers",
          [this] {
            pump_ = std::make_unique<TMainThreadPump>([](std::exception_ptr aError) { ApplicationException(aError); });
            InstallApplicationIdleHook();
            SetApplicationIdle([this] { ApplicationIdle(); });
            deviceCommandUI_ = MakeDesktopDeviceCommandUserInterface();
            SetDeviceCommandUserInterface(deviceCommandUI_.get());
            configui::InstallTerminalSettingsFrames();
            InstallDesktopDeviceForms();
          },
          [this] {
            // The callbacks are withdrawn first. Then the registered raw pointer is cleared before
            // the object behind it is freed, so nobody is left holding a dead interface. The pump
            // goes last.
            RemoveDesktopDeviceForms();
            SetDeviceCommandUserInterface(nullptr);
            deviceCommandUI_.reset();
            SetApplicationIdle(nullptr);
            pump_.reset();
          },
          kStopHandlers);
      aSteps.Add("language", [this] { ChooseLanguage(); }, nullptr);
      // May throw through FatalStartupError. The start then ends here, before the stored layout is
      // read or the windows are loaded.
      aSteps.Add("single instance", [this] { CreateSingleInstanceMutex(); }, nullptr);
      aSteps.Add("service state", [this] { FStation->SetServiceRunning(options_.ServiceRunning()); }, nullptr);
    } else if (aBefore == "web server") {
      // The window kinds' loaders, in their order.
      aSteps.Add("desktop windows", [] { LoadAttachableFrames(); }, [this] { FreeWindows(); }, kStopWindows);
    } else if (aBefore.empty()) {
      aSteps.Add("layout", [this] { LoadMainForm(); }, nullptr);
      // Follows the layout step: frames the file has placed are left alone, the others get tabs,
      // and only then are all positions known and checked against the screen.
      aSteps.Add("window connections", [this] {
        ConnectAttachableFrames();
        AttachUnattachedFrames();
        MoveWindowsOntoScreen();
      }, nullptr);
      // Mnemonics are assigned after the translation so that they are chosen from the final menu
      // texts.
      aSteps.Add("translation", [this] {
        TranslateForm(this, "TMainForm");
        AssignMainMenuMnemonics();
      }, nullptr);
    }
  });
  // Builds a fresh list at each call, so frames added or deleted later are reflected. FormDestroy
  // withdraws it.
  SetUserObjectsProvider([] {
    std::vector<const IUserObject*> objects;
    for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) objects.push_back(f);
    return objects;
  });

  try {
    FSteps.StartAll();
  } catch (...) {
    // What was started is stopped again (the list did that); the form stays,
    // locked, and says why.
    const std::string text = ExceptionMessage(std::current_exception());
    // FatalStartupError has already locked the form with its own text, which must stay. For other
    // exceptions the form is locked without a label, and the message box alone gives the reason.
    if (!locked_) LockWithMessage({});
    PrintLine(stderr, "the start-up stopped: " + text);
    // Shown once the loop runs, so the form is on the screen behind it.
    Queue([error = std::current_exception()] { ApplicationException(error); });
    // The loop must still drain the queue: the handlers step may be stopped.
    if (!pump_) pump_ = std::make_unique<TMainThreadPump>([](std::exception_ptr aError) { ApplicationException(aError); });
  }
}

// A switch on the command line beats the stored choice and is not written to the file. With both
// switches given, English wins because it is set last.
void TMainForm::ChooseLanguage() {
  auto& manager = TLanguageManager::GetInstance();
  const TDesktopCommandLine& cl = options_.CommandLine;
  if (cl.Russian) manager.SetRussianLanguage();
  if (cl.English) manager.SetEnglishLanguage();
  if (!cl.Russian && !cl.English) {
    TMemIniFile ini(LanguageConfigFile());
    if (ini.ValueExists("LanguageManager", "Language")) {
      // A stored value that is no language falls back to the system's.
      switch (ini.ReadInteger("LanguageManager", "Language", 0) & 0xFF) {
        case 0: manager.SetRussianLanguage(); break;
        case 1: manager.SetEnglishLanguage(); break;
        default: manager.SetSystemLanguage(); break;
      }
    } else {
      manager.SetSystemLanguage();
    }
  }
  HandOverToolkitTranslations();
}

std::string TMainForm::LanguageConfigFile() { return ConfigDirectory() + "language.ini"; }

void TMainForm::CreateSingleInstanceMutex() {
  // The lock is held in a member, so it lasts as long as the form and not just for this step.
  FMutex = std::make_unique<TSingleInstanceLock>(options_.SingleInstanceName);
  if (FMutex->Result() == TSingleInstanceResult::Created) return;
  // The text is made before the reset below, which destroys the object that knows the result and
  // the error.
  const std::string text = SingleInstanceLockText(FMutex->Result(), FMutex->Error());
  FMutex.reset();
  FatalStartupError(text);
}

// Does not return: the exception ends StartAll and is caught in FormCreate, which keeps the lock
// text set here.
void TMainForm::FatalStartupError(const std::string& aText) {
  LockWithMessage(aText);
  throw std::runtime_error(aText);
}

// Takes away the tabs and the user and window commands; leaving the program and the About item
// remain possible. FormShow checks locked_ and skips the login. An empty text adds no label.
void TMainForm::LockWithMessage(const std::string& aText) {
  locked_ = true;
  lockText_ = aText;
  for (QAction* a : {UsersMenuItem, AttachAllMenuItem, DeattachAllMenuItem}) a->setEnabled(false);
  TabControl->hide();
  if (!aText.empty()) {
    // Created at the first text and reused afterwards, so a second call replaces the message
    // instead of adding another label.
    if (lockLabel_ == nullptr) {
      lockLabel_ = new QLabel(MainLayout);
      lockLabel_->setObjectName("LockLabel");
      lockLabel_->setAlignment(Qt::AlignCenter);
      lockLabel_->setWordWrap(true);
      lockLabel_->setContentsMargins(16, 16, 16, 16);
      lockLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
      QFont font = lockLabel_->font();
      font.setBold(true);
      lockLabel_->setFont(font);
      MainLayout->layout()->addWidget(lockLabel_);
    }
    lockLabel_->setText(Q(aText));
  }
}

void TMainForm::showEvent(QShowEvent* aEvent) {
  QMainWindow::showEvent(aEvent);
  // Qt also sends show events when a window comes back, for example after being minimised; the
  // login must follow the first one only.
  if (shownOnce_) return;
  shownOnce_ = true;
  // After the show has finished (the login is modal).
  QTimer::singleShot(0, this, [this] { Guarded([this] { FormShow(); }); });
}

void TMainForm::FormShow() {
  if (locked_) {
    Report("main form shown (locked)");
    return;
  }
  // LoadMainForm creates the detached windows hidden; they appear here, after the main window.
  for (TContainerForm* c : ScreenForms()) c->show();
  // Without users there is nobody to log in. FLastUser, read from the ini file, is handed to the
  // login.
  if (!options_.StartedByCOM && Users && !Users->Empty()) {
    options_.Login(*Users, FLastUser);
    // Null when the login ended without a user: then nothing is journalled and the stored name is
    // kept.
    if (const auto current = TUser::GetCurrent()) {
      if (Journal != nullptr) Journal->JournalUserLoggedIn(current.get());
      FLastUser = current->Name();
      SaveMainForm();
    }
  }
  Report("main form shown");
}

bool TMainForm::FormCloseQuery() {
  // The station's own OPC client devices are clients of its server too.
  return AskYesNo(LoadResString(opc::OPCServers().empty() ? rsTerminateProgram : rsTerminateOPCServer), true, true);
}

void TMainForm::closeEvent(QCloseEvent* aEvent) {
  if (!closing_) {
    // Starts as false, so a question that fails with an exception counts as "no" and the window
    // stays open.
    bool yes = false;
    Guarded([&] { yes = FormCloseQuery(); });
    if (!yes) {
      aEvent->ignore();
      return;
    }
  }
  closing_ = true;
  aEvent->accept();
  // The station stops here, while the window still exists. The later call from the destructor then
  // returns at once.
  FormDestroy();
  if (options_.QuitOnClose) QCoreApplication::quit();
}

// Used by the stop signals. closing_ is set before anything is closed, so closeEvent does not ask.
void TMainForm::TerminateWithoutQuestion() {
  closing_ = true;
  // Modal dialogs open now are ended first.
  while (QWidget* modal = QApplication::activeModalWidget()) {
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    // The same dialog is still active, so it refused to close; without this exit the loop would
    // spin forever.
    if (QApplication::activeModalWidget() == modal) break;
  }
  close();
}

void TMainForm::FormDestroy() {
  if (destroyed_) return;
  // Set before the work starts, so a second call made while the steps are stopping returns
  // immediately.
  destroyed_ = true;
  // The commands shut down before the steps, since stopping those deletes the frames.
  if (commands_) commands_->Shutdown();
  Guarded([this] { FSteps.StopAll(); });
  FTabItemHistory.clear();
  SetUserObjectsProvider(nullptr);
  Report("stopped");
}

void TMainForm::FreeWindows() {
  popupTab_ = nullptr;
  FTabItemHistory.clear();
  // Frames go before their holders. Deleting a frame takes it out of its parent, whereas deleting
  // the holder first would destroy the frame as its child and leave a dead key in the View menu
  // map.
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) {
    HideViewMenuItem(f);
    delete f;
  }
  // Each deletion fires the destroyed handler, which erases from containers_. Walking a separate
  // list keeps that from invalidating the loop.
  const std::vector<TContainerForm*> containers = std::move(containers_);
  containers_.clear();
  for (TContainerForm* c : containers) delete c;
  while (TabControl->count() > 0) {
    QWidget* page = TabControl->widget(0);
    // removeTab() only takes the page out of the control, so it has to be deleted separately.
    TabControl->removeTab(0);
    delete page;
  }
}

void TMainForm::ApplicationIdle() {
  if (commands_) commands_->Idle();
  bool done = true;
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) {
    bool frameDone = true;
    f->OnIdle(frameDone);
    done = done && frameDone;
  }
}

// The permission is checked first, so a refusal changes neither the language nor the file. The
// number stored here is what ChooseLanguage reads at the next start without a language switch.
void TMainForm::SwitchLanguage(bool aEnglish) {
  AssertCurrentUserPermission(TUserPermission::upChangeLanguage);
  auto& manager = TLanguageManager::GetInstance();
  if (aEnglish)
    manager.SetEnglishLanguage();
  else
    manager.SetRussianLanguage();
  HandOverToolkitTranslations();
  TMemIniFile ini(LanguageConfigFile());
  ini.WriteInteger("LanguageManager", "Language", static_cast<int>(manager.Language()));
  ini.UpdateFile();
  ShowMessage(aEnglish ? "The English language will be used in the program after its restart"
                       : "Русский язык будет использоваться в программе после её перезапуска");
}

void TMainForm::RussianLanguageMenuItemClick() { SwitchLanguage(false); }
void TMainForm::EnglishLanguageMenuItemClick() { SwitchLanguage(true); }

void TMainForm::UsersMenuItemClick() {
  if (!Users) return;
  // The identity is noted before the dialog, which may change the current user. With nobody logged
  // in it is an empty GUID, so a first user made in the dialog counts as a change and is
  // journalled as a login.
  const std::shared_ptr<TUser> before = TUser::GetCurrent();
  const TGUID was = before ? before->GUID() : TGUID{};
  // A false result ends the command before anything is saved or restarted. EditUsersDialog, when
  // set, replaces the usual dialog.
  if (!(EditUsersDialog ? EditUsersDialog(*Users) : EditUsers(*Users))) return;
  SaveUsers();
  const std::shared_ptr<TUser> current = TUser::GetCurrent();
  if (Journal != nullptr) Journal->JournalUserListChanged(current.get());
  if (current && current->GUID() != was) {
    if (Journal != nullptr) Journal->JournalUserLoggedIn(current.get());
    FLastUser = current->Name();
    SaveMainForm();
  }
  // The changed users take effect in the web server's logins.
  if (TWebServer* web = FStation->WebServer()) web->Restart();
  // Reached only when the server settings have SPActive on and at least one user exists; the user
  // is asked through the callback.
  if (opc::OPCServerSettings().SPActive && !Users->Empty())
    opc::RequestOPCClientsShutdown([](const std::string& aQuestion) { return AskYesNo(aQuestion, true, true); });
}

// ---- Tabs and detached windows.

TTabItem* TMainForm::AttachFrame(TAttachableFrame* aFrame, bool aScrollToTab) {
  // A frame that already has a tab keeps it: only its parent, text and menu entry are refreshed
  // and the tab is selected.
  TTabItem* tab = FindTabItem(aFrame);
  if (tab == nullptr) {
    tab = new TTabItem(aFrame);
    const int index = TabControl->addTab(tab, ImageListIcon(aFrame->GetFrameIconImageIndex()), TabText(aFrame));
    auto* cross = new QToolButton(TabControl->tabBar());
    cross->setObjectName("CrossImage");
    cross->setIcon(QIcon(":/images/cross.png"));
    cross->setAutoRaise(true);
    cross->setFixedSize(16, 16);
    cross->setToolTip(Q(LoadResString(rsCloseTab)));
    // The slot may outlive the page, so it holds a guarded pointer that becomes null when the tab
    // is deleted.
    QPointer<TTabItem> guard(tab);
    connect(cross, &QToolButton::pressed, this, [this, guard] {
      if (guard) QueueTabDeletion(guard);
    });
    TabControl->tabBar()->setTabButton(index, QTabBar::RightSide, cross);
  }
  // The new parent takes over ownership from the previous holder. As in Host, the change hides the
  // frame and show() is needed.
  aFrame->setParent(tab);
  tab->layout()->addWidget(aFrame);
  aFrame->show();
  TabControl->setTabText(TabControl->indexOf(tab), TabText(aFrame));
  UpdateViewMenuItem(aFrame);
  // Selecting the tab fires TabControlChange, so each attachment also enters the tab history.
  TabControl->setCurrentWidget(tab);
  // The current tab is always scrolled into the strip.
  (void)aScrollToTab;
  return tab;
}

// Puts the frame into a window of its own. A tab it came from is not touched; the caller has to
// remove it afterwards. With aVisible false the window stays hidden until something shows it, as
// FormShow does after the layout is loaded.
TContainerForm* TMainForm::DeattachFrame(TAttachableFrame* aFrame, bool aVisible) {
  TContainerForm* form = FindContainerForm(aFrame->GUID());
  if (form == nullptr) {
    form = new TContainerForm(this, aFrame, [this](TContainerForm* aForm) { return ContainerFormClose(aForm); });
    // Centred on the main window, or the first step of the cascade from
    // there that no other detached window holds.
    const QPoint centre = form->pos();
    // The new window is not in containers_ yet, so it is not compared with itself. With windows at
    // (400, 300) and (428, 328) and a centre of (400, 300), the third one lands at (456, 356).
    for (int step = 1; std::any_of(containers_.begin(), containers_.end(),
                                   [&](const TContainerForm* c) { return c->pos() == form->pos(); });
         ++step)
      form->move(centre + QPoint(step * kCascadeStep, step * kCascadeStep));
    containers_.push_back(form);
    // The window is already partly destroyed when this runs, so raw is only compared and not used.
    // It keeps the list right whoever deletes the window.
    connect(form, &QObject::destroyed, this, [this, raw = form] {
      containers_.erase(std::remove(containers_.begin(), containers_.end(), raw), containers_.end());
    });
  } else {
    form->Host(aFrame);
  }
  form->setWindowTitle(Q(aFrame->Caption()));
  UpdateViewMenuItem(aFrame);
  if (aVisible) form->show();
  return form;
}

TContainerForm* TMainForm::FindContainerForm(const TAttachableFrame* aFrame) const {
  return aFrame == nullptr ? nullptr : FindContainerForm(aFrame->GUID());
}

// Windows whose frame has been extracted are passed over; they may stay in the list until they are
// deleted.
TContainerForm* TMainForm::FindContainerForm(const TGUID& aGUID) const {
  for (TContainerForm* c : containers_)
    if (c->GetAttachableFrame() != nullptr && c->GetAttachableFrame()->GUID() == aGUID) return c;
  return nullptr;
}

TTabItem* TMainForm::FindTabItem(const TAttachableFrame* aFrame) const {
  for (TTabItem* t : TabItems())
    if (t->Frame == aFrame) return t;
  return nullptr;
}

// Gives the tabs from left to right as a separate list, so a caller may remove tabs while walking
// it, as DeattachAllMenuItemClick does.
std::vector<TTabItem*> TMainForm::TabItems() const {
  std::vector<TTabItem*> tabs;
  for (int i = 0; i < TabControl->count(); ++i)
    if (auto* t = dynamic_cast<TTabItem*>(TabControl->widget(i))) tabs.push_back(t);
  return tabs;
}

TTabItem* TMainForm::ActiveTab() const { return dynamic_cast<TTabItem*>(TabControl->currentWidget()); }

QAction* TMainForm::FindViewMenuItem(const TAttachableFrame* aFrame) const {
  const auto it = viewItems_.find(aFrame);
  return it == viewItems_.end() ? nullptr : it->second;
}

std::vector<TContainerForm*> TMainForm::ScreenForms() const { return containers_; }

// The entry is made once per frame and then reused, so moving a frame between tab and window
// changes only its text. Call this again after a caption has changed.
void TMainForm::UpdateViewMenuItem(TAttachableFrame* aFrame) {
  QAction* item = FindViewMenuItem(aFrame);
  if (item == nullptr) {
    item = ViewMenuItem->addAction(ImageListIcon(aFrame->GetFrameIconImageIndex()), QString());
    viewItems_[aFrame] = item;
    connect(item, &QAction::triggered, this, [this, item] { Guarded([&] { ViewMenuItemClick(item); }); });
  }
  item->setVisible(true);
  item->setText(Q(aFrame->Caption()));
}

// Has to run before the frame is deleted: the map is keyed by address, and a stale key could match
// a new frame created at the same place.
void TMainForm::HideViewMenuItem(TAttachableFrame* aFrame) {
  const auto it = viewItems_.find(aFrame);
  if (it == viewItems_.end()) return;
  // The entry stays (hidden); its tag goes.
  it->second->setVisible(false);
  viewItems_.erase(it);
}

// Orders the entries as tabs from left to right, then detached windows. Each one is taken out and
// appended again, so with tabs A and C and window B the end of the menu reads A, C, B.
void TMainForm::ReorderViewMenu() {
  std::vector<QAction*> order;
  for (TTabItem* t : TabItems())
    if (QAction* a = FindViewMenuItem(t->Frame)) order.push_back(a);
  for (TContainerForm* c : containers_)
    if (QAction* a = FindViewMenuItem(c->GetAttachableFrame())) order.push_back(a);
  for (QAction* a : order) {
    ViewMenuItem->removeAction(a);
    ViewMenuItem->addAction(a);
  }
}

// Finds the frame behind the entry, then brings its window to the front or selects its tab.
void TMainForm::ViewMenuItemClick(QAction* aItem) {
  for (const auto& [frame, item] : viewItems_) {
    if (item != aItem) continue;
    if (TContainerForm* c = FindContainerForm(frame)) {
      c->show();
      c->raise();
      c->activateWindow();
    } else if (TTabItem* t = FindTabItem(frame)) {
      TabControl->setCurrentWidget(t);
    }
    return;
  }
}

void TMainForm::TabControlChange() {
  TTabItem* active = ActiveTab();
  for (int i = 0; i < TabControl->count(); ++i)
    TabControl->tabBar()->setTabTextColor(i, TabControl->widget(i) == active ? palette().color(QPalette::WindowText)
                                                                              : palette().color(QPalette::PlaceholderText));
  // No tab is left, for instance after the last one was removed.
  if (active == nullptr) return;
  // The same tab may be entered several times, which is why removals erase all its occurrences.
  // Beyond 100 entries the oldest are dropped.
  FTabItemHistory.push_back(active);
  while (FTabItemHistory.size() > 100) FTabItemHistory.erase(FTabItemHistory.begin());
}

// The frame in the current tab sees the key first; the window's own handling follows in either
// case.
void TMainForm::keyPressEvent(QKeyEvent* aEvent) {
  if (TTabItem* t = ActiveTab(); t != nullptr && t->Frame != nullptr)
    Guarded([&] { t->Frame->FrameKeyDown(aEvent->key(), aEvent->modifiers()); });
  QMainWindow::keyPressEvent(aEvent);
}

bool TMainForm::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == TabControl->tabBar() && aEvent->type() == QEvent::MouseButtonPress) {
    auto* mouse = static_cast<QMouseEvent*>(aEvent);
    if (mouse->button() == Qt::MiddleButton) {
      const int index = TabControl->tabBar()->tabAt(mouse->position().toPoint());
      // Beside the tabs the index is -1 and widget() gives null, so the cast fails and the click
      // goes on to the normal handling.
      if (auto* t = dynamic_cast<TTabItem*>(TabControl->widget(index))) {
        QueueTabDeletion(t);
        return true;
      }
    }
  }
  return QMainWindow::eventFilter(aWatched, aEvent);
}

// Defers the deletion until the mouse event has returned, since it destroys the tab and the cross
// button that may be sending the signal.
void TMainForm::QueueTabDeletion(TTabItem* aTab) {
  popupTab_ = aTab;
  QPointer<TTabItem> guard(aTab);
  Queue([this, guard] {
    if (!guard) return;
    // Set again, because another tab may have been chosen between the click and this call.
    popupTab_ = guard;
    Guarded([this] { DeleteFormMenuItemClick(); });
  });
}

void TMainForm::AttachableFramePopupMenuPopup() {
  TTabItem* tab = popupTab_;
  if (tab == nullptr || tab->Frame == nullptr) return;
  const bool persistent = tab->Frame->Persistent();
  // Only persistent frames have a stored name and settings, so both items are hidden for the
  // others.
  RenameFormMenuItem->setVisible(persistent);
  SaveFormMenuItem->setVisible(persistent);
  const int index = TabControl->indexOf(tab);
  // Hidden tabs are left out when finding the ends: with tab 0 hidden and tabs 1 and 2 visible,
  // tab 1 cannot move left and tab 2 cannot move right.
  int firstVisible = -1, lastVisible = -1;
  for (int i = 0; i < TabControl->count(); ++i)
    if (TabControl->isTabVisible(i)) {
      if (firstVisible < 0) firstVisible = i;
      lastVisible = i;
    }
  MoveTabLeftMenuItem->setEnabled(index != firstVisible);
  MoveTabRightMenuItem->setEnabled(index != lastVisible);
  // Separators hidden earlier may be needed again.
  for (QAction* a : AttachableFramePopupMenu->actions())
    if (a->isSeparator()) a->setVisible(true);
  HideRedundantSeparators(AttachableFramePopupMenu);
}

// Call this while the tab is still in the control. If it is the current one, the most recently
// used other tab is selected; with no history its left neighbour, or for index 0 the right one. A
// sole tab stays current.
void TMainForm::RemoveFromHistoryAndActivateNext(TTabItem* aTab) {
  FTabItemHistory.erase(std::remove(FTabItemHistory.begin(), FTabItemHistory.end(), aTab), FTabItemHistory.end());
  if (TabControl->currentWidget() != aTab) return;
  if (!FTabItemHistory.empty()) {
    TabControl->setCurrentWidget(FTabItemHistory.back());
    return;
  }
  const int index = TabControl->indexOf(aTab);
  if (index > 0)
    TabControl->setCurrentIndex(index - 1);
  else if (index + 1 < TabControl->count())
    TabControl->setCurrentIndex(index + 1);
}

// Deletes the page together with any frame still parented to it. Callers that want to keep the
// frame must give it another parent first; NonPersistentFrameBecameMeaningless relies on both
// going together.
void TMainForm::RemoveTab(TTabItem* aTab) {
  if (popupTab_ == aTab) popupTab_ = nullptr;
  // Activating the next tab appended it to the history; the removed tab is
  // gone from it already.
  const int index = TabControl->indexOf(aTab);
  if (index >= 0) TabControl->removeTab(index);
  FTabItemHistory.erase(std::remove(FTabItemHistory.begin(), FTabItemHistory.end(), aTab), FTabItemHistory.end());
  delete aTab;
}

void TMainForm::DeattachFromMainFormMenuItemClick() {
  TTabItem* tab = popupTab_;
  if (tab == nullptr || tab->Frame == nullptr) return;
  TAttachableFrame* frame = tab->Frame;
  AssertCurrentUserPermission(TUserPermission::upAttachDeattachWindows);
  AssertCurrentUserObjectAccessible(frame->GUID(), frame->Caption());
  // The order matters: the next tab is chosen while this one is still present, the frame moves
  // into its window, and only then is the tab deleted, which would otherwise take the frame with
  // it.
  RemoveFromHistoryAndActivateNext(tab);
  DeattachFrame(frame, true);
  RemoveTab(tab);
  ReorderViewMenu();
  // The file lists persistent frames only, so moving another kind does not alter it.
  if (frame->Persistent()) SaveMainForm();
}

void TMainForm::DeleteFormMenuItemClick() {
  TTabItem* tab = popupTab_;
  if (tab == nullptr || tab->Frame == nullptr) return;
  TAttachableFrame* frame = tab->Frame;
  const bool persistent = frame->Persistent();
  // Permission, access, the frame's own objection and the question apply to persistent frames
  // only. They come before the first change, so a refusal or a "no" leaves everything in place.
  if (persistent) {
    AssertCurrentUserPermission(frame->GetAddDeletePermission());
    AssertCurrentUserObjectAccessible(frame->GUID(), frame->Caption());
    frame->AssertDeleteIsPossible();
    if (!options_.ConfirmWindowDeletion(frame->Caption())) return;
    std::error_code ec;
    // With the error code passed in, a missing or locked file does not throw and the window is
    // still removed.
    std::filesystem::remove(frame->ConfigFile(), ec);
    if (Journal != nullptr) Journal->JournalAttachableFrameDeleted(*frame, TUser::GetCurrent().get());
  }
  RemoveFromHistoryAndActivateNext(tab);
  HideViewMenuItem(frame);
  // Detached from the tab so that RemoveTab does not destroy it; the pointer is handed to
  // FreeFrame at the end, after the layout has been saved without it.
  frame->setParent(nullptr);
  RemoveTab(tab);
  if (persistent) SaveMainForm();
  commands_->FreeFrame(frame);
}

void TMainForm::AttachAllMenuItemClick() {
  AssertCurrentUserPermission(TUserPermission::upAttachDeattachWindows);
  // Walks a copy, because each deletion below shortens containers_.
  for (TContainerForm* c : std::vector<TContainerForm*>(containers_)) {
    TAttachableFrame* frame = c->GetAttachableFrame();
    // Frames the user may not access stay where they are; the others are still attached.
    if (frame != nullptr && frame->Persistent() && !CurrentUserObjectAccessible(frame->GUID())) continue;
    if (frame != nullptr) AttachFrame(c->ExtractAttachableFrame(), false);
    delete c;  // leaves containers_ through its destroyed signal
  }
  ReorderViewMenu();
  SaveMainForm();
}

void TMainForm::DeattachAllMenuItemClick() {
  AssertCurrentUserPermission(TUserPermission::upAttachDeattachWindows);
  const std::vector<TTabItem*> tabs = TabItems();
  // From the last tab to the first: tabs A, B, C are appended to the window list as C, B, A, and
  // ReorderViewMenu then lists them in that order. RemoveTab clears the history itself, so no next
  // tab is chosen in between.
  for (auto it = tabs.rbegin(); it != tabs.rend(); ++it) {
    TAttachableFrame* frame = (*it)->Frame;
    if (frame == nullptr) continue;
    if (frame->Persistent() && !CurrentUserObjectAccessible(frame->GUID())) continue;
    DeattachFrame(frame, true);
    RemoveTab(*it);
  }
  ReorderViewMenu();
  SaveMainForm();
}

// Answers a detached window's request to close by moving its frame back into a tab. The checks
// come before the extraction, so a refusal leaves the frame inside, and false keeps the window
// open. Exceptions end here, since the caller is a Qt event handler.
bool TMainForm::ContainerFormClose(TContainerForm* aForm) {
  try {
    TAttachableFrame* frame = aForm->GetAttachableFrame();
    if (frame != nullptr) {
      AssertCurrentUserPermission(TUserPermission::upAttachDeattachWindows);
      AssertCurrentUserObjectAccessible(frame->GUID(), frame->Caption());
      AttachFrame(aForm->ExtractAttachableFrame(), true);
      // The window is only scheduled for deletion after this returns; it leaves the list now so
      // that the menu and the saved layout no longer count it.
      containers_.erase(std::remove(containers_.begin(), containers_.end(), aForm), containers_.end());
      ReorderViewMenu();
      SaveMainForm();
    }
    return true;
  } catch (...) {
    ApplicationException(std::current_exception());
    return false;
  }
}

void TMainForm::NonPersistentFrameBecameMeaningless(TAttachableFrame* aFrame) {
  QPointer<TContainerForm> container(FindContainerForm(aFrame));
  TTabItem* tab = FindTabItem(aFrame);
  // The lists and the menu are put in order at once, while the frame's pointer is still valid;
  // only the deletions wait for the queue.
  if (tab != nullptr) RemoveFromHistoryAndActivateNext(tab);
  HideViewMenuItem(aFrame);
  if (container) containers_.erase(std::remove(containers_.begin(), containers_.end(), container.data()), containers_.end());
  // Guarded, because the tab or the window may be gone by the time the queue runs.
  QPointer<TTabItem> tabGuard(tab);
  // The caller is the window itself: it returns before it goes.
  Queue([this, container, tabGuard] {
    if (tabGuard) RemoveTab(tabGuard);
    if (container) delete container.data();
  });
}

std::string TMainForm::MainFormConfigFile() { return ConfigDirectory() + "mainform.ini"; }

void TMainForm::SaveMainForm() {
  TMemIniFile ini(MainFormConfigFile(), TIniEncoding::UTF8);
  // Old entries are dropped first. Otherwise a layout that shrank from three tabs to two would
  // leave GUID2 behind, and the next start would open it as a tab again.
  ini.Clear();
  WritePlace(ini, "MainForm", *this);
  // The state beneath full screen: the window it comes back to.
  const bool fullScreen = isFullScreen();
  ini.WriteInteger("MainForm", "WindowState",
                   fullScreen ? (maximizedBeneathFullScreen_ ? 2 : 0) : WindowStateOrdinal(windowState()));
  ini.WriteBool("MainForm", "FullScreen", fullScreen);
  ini.WriteString("MainForm", "LastUser", FLastUser);
  // Numbers are given only to entries that are written, so there are no gaps: with a
  // non-persistent tab in the middle of three, the file holds GUID0 and GUID1. LoadMainForm stops
  // at the first missing number.
  int n = 0;
  for (TTabItem* t : TabItems())
    if (t->Frame != nullptr && t->Frame->Persistent())
      ini.WriteString("TabItems", "GUID" + std::to_string(n++), t->Frame->GUIDString());
  n = 0;
  for (TContainerForm* c : containers_) {
    TAttachableFrame* frame = c->GetAttachableFrame();
    if (frame == nullptr || !frame->Persistent()) continue;
    // One section per detached window, numbered without gaps like the tabs.
    const std::string section = "Window" + std::to_string(n++);
    ini.WriteString(section, "GUID", frame->GUIDString());
    ini.WriteInteger(section, "WindowState", WindowStateOrdinal(c->windowState()));
    WritePlace(ini, section, *c);
  }
  ini.UpdateFile();
}

void TMainForm::ToggleFullScreen() {
  if (isFullScreen()) {
    setWindowState(maximizedBeneathFullScreen_ ? Qt::WindowMaximized : Qt::WindowNoState);
  } else {
    // Noted before the switch, for the way back and for SaveMainForm, which stores this instead of
    // the full-screen state.
    maximizedBeneathFullScreen_ = isMaximized();
    setWindowState(Qt::WindowFullScreen | (maximizedBeneathFullScreen_ ? Qt::WindowMaximized : Qt::WindowNoState));
  }
  if (isVisible()) show();
}

// Restores what SaveMainForm wrote. Defaults are the window's present values, so a first start
// without a file keeps the size from BuildUI. The frames must be loaded already, because they are
// looked up by GUID.
void TMainForm::LoadMainForm() {
  TMemIniFile ini(MainFormConfigFile(), TIniEncoding::UTF8);
  // The normal place first: maximising keeps it as the place to come back to.
  const Qt::WindowStates state =
      WindowStateOf(ini.ReadInteger("MainForm", "WindowState", WindowStateOrdinal(windowState())));
  const bool fullScreen = ini.ReadBool("MainForm", "FullScreen", isFullScreen());
  PlaceWindow(*this, ReadPlace(ini, "MainForm", *this), state == Qt::WindowNoState && !fullScreen);
  setWindowState(state);
  if (fullScreen) {
    maximizedBeneathFullScreen_ = windowState().testFlag(Qt::WindowMaximized);
    setWindowState(windowState() | Qt::WindowFullScreen);
  }
  FLastUser = ini.ReadString("MainForm", "LastUser", FLastUser);
  for (int n = 0; ini.ValueExists("TabItems", "GUID" + std::to_string(n)); ++n) {
    const TGUID guid = ini.ReadGUID("TabItems", "GUID" + std::to_string(n), GUID_NULL);
    // A GUID that no loaded frame has is skipped, and the loop goes on with the next number.
    if (TAttachableFrame* f = TAttachableFrame::FindAttachableFrame(guid)) AttachFrame(f, false);
  }
  // Each AttachFrame selected its own tab, so the last one is current now; the first visible tab
  // is chosen instead.
  for (int i = 0; i < TabControl->count(); ++i)
    if (TabControl->isTabVisible(i)) {
      TabControl->setCurrentIndex(i);
      break;
    }
  for (int n = 0;; ++n) {
    const std::string section = "Window" + std::to_string(n);
    if (!ini.SectionExists(section)) break;
    TAttachableFrame* f = TAttachableFrame::FindAttachableFrame(ini.ReadGUID(section, "GUID", GUID_NULL));
    // Only this window is unknown; the sections after it are still read.
    if (f == nullptr) continue;
    // Created hidden, so the place and state below are set before the user sees it.
    TContainerForm* c = DeattachFrame(f, false);
    const Qt::WindowStates state =
        WindowStateOf(ini.ReadInteger(section, "WindowState", WindowStateOrdinal(c->windowState())));
    PlaceWindow(*c, ReadPlace(ini, section, *c), state == Qt::WindowNoState);
    c->setWindowState(state);
  }
}

void TMainForm::EnableUI() {
  for (QAction* a : menuBar()->actions()) a->setEnabled(true);
  MainLayout->setEnabled(true);
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) f->setEnabled(true);
}

// Frames are disabled one by one because those in detached windows are not children of MainLayout.
// EnableUI reverses the same three groups.
void TMainForm::DisableUI() {
  for (QAction* a : menuBar()->actions()) a->setEnabled(false);
  MainLayout->setEnabled(false);
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) f->setEnabled(false);
}

// Gives the frame its ways back to the form: locking the interface, unlocking it and reporting
// that it has become meaningless. The callbacks hold this form's pointer, so frames must not call
// them after the form is gone.
void TMainForm::ConnectAttachableFrame(TAttachableFrame* aFrame) {
  aFrame->DisableControlsProcedure = [this] { DisableUI(); };
  aFrame->EnableControlsProcedure = [this] { EnableUI(); };
  aFrame->NonPersistentFrameBecameMeaninglessEvent = [this](TAttachableFrame* f) { NonPersistentFrameBecameMeaningless(f); };
  ConnectTableWindowViews(*this, aFrame);
}

void TMainForm::ConnectAttachableFrames() {
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) ConnectAttachableFrame(f);
}

// Catches frames the stored layout does not mention, such as all of them on a first start; without
// this they would be loaded but nowhere to be seen.
void TMainForm::AttachUnattachedFrames() {
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames())
    if (FindTabItem(f) == nullptr && FindContainerForm(f) == nullptr) AttachFrame(f, false);
}

void TMainForm::MoveWindowsOntoScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return;
  const QSize size = screen->size();
  // The main window and the detached ones get the same check, so a layout saved on a larger screen
  // can still be reached on a smaller one.
  std::vector<QWidget*> windows{this};
  for (TContainerForm* c : containers_) windows.push_back(c);
  for (QWidget* w : windows) {
    w->move(KeepOnScreen(w->x(), size.width()), KeepOnScreen(w->y(), size.height()));
  }
}

}  // namespace mrl
