// Does the main form start and stop the process objects in its order, lock itself on a second copy or a failed step, log the user in, and keep tabs, detached windows, the tab history and mainform.ini in step?
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWindow>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include <fstream>
#include <functional>
#include <set>
#include <memory>
#include <stdexcept>

#include "communication/CommunicationClasses.h"
#include "core/Device.h"
#include "core/Journal.h"
#include "core/PollingThread.h"
#include "core/LanguageManager.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "shell/MainForm.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"
#include "widgets/WidgetsTestSupport.h"
#include "station/Station.h"
#include "remote/web/WebServer.h"
#include "peers/MosquittoBroker.h"

namespace mrl {
namespace {

using test::TTestFrame;

// The process id keeps test processes that run side by side from locking each other out. Within
// one process each call gives the same name, which SecondCopyLocksTheFormAndStartsNothing relies
// on: the lock it takes and the form it then builds must compete for one name.
std::string LockName() { return "mainform-test-" + std::to_string(::getpid()); }

// Persistent test windows come back from their files, as a window kind's
// loader does it.
void LoadTestFrames() {
  // The directory comes back with its trailing separator, so file names are appended to it
  // directly. Each frame is created with new and not handed on: it is reached afterwards through
  // the list of attachable frames, under the GUID that loading restored from its file.
  const std::string folder = TAttachableFrame::KindConfigDirectory("testframes");
  for (const std::string& name : ListFiles(folder)) {
    if (!IsGUIDIniFile(name)) continue;
    auto* frame = new TTestFrame(true);
    TMemIniFile ini(folder + name, TIniEncoding::UTF8);
    frame->LoadAttachableFrame(ini);
  }
}

// A window file of the test kind (the window itself is loaded by the form).
TGUID SaveFrameFile(const std::string& aCaption) {
  // The frame lives only for this call and its file outlasts it. The form later builds a different
  // object with the same GUID, so tests keep the returned GUID and fetch the new object with
  // Loaded() once the form exists.
  TTestFrame f(true, aCaption);
  f.SaveAttachableFrameIfPersistent();
  return f.GUID();
}

// The cast is unchecked and holds because the frames these tests create are all TTestFrame. A GUID
// that is not found stays null through the cast, which is why callers assert on the result before
// using it.
TTestFrame* Loaded(const TGUID& aGUID) { return static_cast<TTestFrame*>(TAttachableFrame::FindAttachableFrame(aGUID)); }

// Gives each test a configuration folder, a message recorder and scripted answers for the form's
// questions. The callbacks made by Options() capture this fixture, so a form must not outlive it;
// the tests keep their forms as locals, destroyed before TearDown runs.
class MainFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterShellTexts();
    TLanguageManager::GetInstance().SetRussianLanguage();
    // Registered before the test body builds its form, because the form runs the loaders while it
    // is being constructed. Files written by SaveFrameFile() before that moment therefore appear
    // as windows, while later ones would not.
    RegisterAttachableFrameLoader(LoadTestFrames);
  }
  void TearDown() override {
    // Loaders, frames and the language are process-wide, so whatever a test leaves behind would
    // leak into the next one: a throwing loader would lock its form, and English would change the
    // texts it compares.
    ClearAttachableFrameLoaders();
    for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) delete f;
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  TMainFormOptions Options() {
    TMainFormOptions o;
    o.SingleInstanceName = LockName();
    o.CommandLine.Russian = true;
    // Stands for a machine where no service runs, so the form polls the devices and opens the
    // server ports itself. The test of the service case replaces this callback in its own copy of
    // the options.
    o.ServiceRunning = [] { return false; };
    o.QuitOnClose = false;
    o.Report = [](const std::string&) {};
    // Takes the place of the login dialog. The offered name is recorded before the decision, so a
    // cancelled login is counted too. On acceptance the flags of all users are cleared first,
    // which leaves exactly one logged in: the first of the list.
    o.Login = [this](TUserList& aUsers, const std::string& aLast) {
      logins.push_back(aLast);
      if (!loginAccepts || aUsers.Empty()) return false;
      for (auto& u : aUsers.Snapshot()) u->SetLogged(false);
      aUsers[0]->SetLogged(true);
      return true;
    };
    o.ConfirmWindowDeletion = [this](const std::string& aName) {
      confirmations.push_back(aName);
      return confirmAnswer;
    };
    return o;
  }
  // Must run before the form is built, since the users are read while it starts. Each call writes
  // the whole file anew with one [User0] section, so a second call would replace the user and not
  // add another.
  void WriteUser(const std::string& aName) {
    std::ofstream ini(config.Root() / "users.ini", std::ios::binary);
    ini << "[User0]\r\nGUID={11111111-2222-3333-4444-555555555555}\r\nName=" << aName
        << "\r\nPasswordHash=" << TUser::HashPassword("") << "\r\nAdmin=1\r\n";
  }

  test::TTempConfig config;
  test::TMessageRecorder messages;
  std::vector<std::string> logins;
  // Read when the login callback runs, not when Options() is called, so a test can change it
  // between two forms or while one is alive. The same holds for confirmAnswer, which the deletion
  // test flips from No to Yes on a single form.
  bool loginAccepts = true;
  std::vector<std::string> confirmations;
  bool confirmAnswer = true;
};

TEST_F(MainFormTest, StartsInTheDesktopOrderAndStopsEverything) {
  {
    TMainForm form(Options());
    // The whole list is compared, order included, so a step that is added, renamed or moved has to
    // be changed here as well. The order carries meaning: users and journal, for example, come
    // before the devices, and the windows before the layout that places them.
    EXPECT_EQ(form.Steps().Names(),
              (std::vector<std::string>{"handlers", "language", "single instance", "service state", "users",
                                        "sound client", "e-mail client", "GSM client", "Telegram client",
                                        "Viber client", "MQTT exporter", "threads", "journal", "restored backup",
                                        "OPC server", "devices", "devices trees", "restored backup notice", "windows", "scheduler",
                                        "autobackup", "desktop windows", "web server", "TCP server", "server indicators",
                                        "notification indicators", "layout", "window connections", "translation"}));
    EXPECT_EQ(form.Steps().StartedCount(), form.Steps().Names().size());
    EXPECT_FALSE(form.Locked());
    EXPECT_NE(Users, nullptr);
    EXPECT_NE(Journal, nullptr);
  }
  // The form's destructor has run at the end of the inner block. The global pointers must be null
  // again, or a later form in the same process would start on top of the old objects; the database
  // file itself stays on disk.
  EXPECT_EQ(Users, nullptr);
  EXPECT_EQ(Journal, nullptr);
  EXPECT_TRUE(FileExists((config.Root() / "databases" / "journal.sqlite3").string()));
}

TEST_F(MainFormTest, SecondCopyLocksTheFormAndStartsNothing) {
  TSingleInstanceLock first(LockName());
  ASSERT_EQ(first.Result(), TSingleInstanceResult::Created);
  TMainForm form(Options());
  EXPECT_TRUE(form.Locked());
  // The expected text comes from the same function the form uses, so this checks that the right
  // result reaches the screen and not the wording itself.
  const std::string text = SingleInstanceLockText(TSingleInstanceResult::AlreadyExists, 0);
  EXPECT_EQ(form.LockText(), text);
  // The form is never shown here, so isVisible() would be false whatever the lock did.
  // isVisibleTo() asks whether the tabs would show if the form did, which is what locking changes.
  EXPECT_FALSE(form.TabControl->isVisibleTo(&form));
  EXPECT_FALSE(form.UsersMenuItem->isEnabled());
  EXPECT_EQ(Users, nullptr);
  EXPECT_EQ(Journal, nullptr);
  // The same text once more in a message box, once the loop runs.
  CheckSynchronize();
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{text});
  // Closing still asks.
  messages.Answer = false;
  EXPECT_FALSE(form.FormCloseQuery());
  EXPECT_EQ(messages.Requests.back().Text, "Завершить работу программы?");
  EXPECT_TRUE(messages.Requests.back().DefaultNo);
}

TEST_F(MainFormTest, AFailingStepStopsWhatWasStartedAndLocks) {
  // Added beside the fixture's own loader, not in its place. The exception does not leave the
  // constructor: the form object survives in its locked state, and the exception's text becomes
  // the message checked at the end.
  RegisterAttachableFrameLoader([] { throw std::runtime_error("broken window file"); });
  TMainForm form(Options());
  EXPECT_TRUE(form.Locked());
  // Zero, not the number of steps that had succeeded before the failure: the steps already started
  // are stopped again, so no half-running set of process objects remains behind a locked form.
  EXPECT_EQ(form.Steps().StartedCount(), 0u);
  // Devices, threads, journal and users went again.
  EXPECT_EQ(Users, nullptr);
  EXPECT_EQ(Journal, nullptr);
  CheckSynchronize();
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"broken window file"});
}

TEST_F(MainFormTest, AJournalThatCannotOpenLeavesTheStartGoingOn) {
  // A file where the databases folder belongs.
  std::ofstream(config.Root() / "databases") << "not a folder";
  TMainForm form(Options());
  EXPECT_FALSE(form.Locked());
  // Unlike a loader that throws, a journal that cannot open does not count as a failed step. The
  // started count still equals the full list and the form stays unlocked.
  EXPECT_EQ(form.Steps().StartedCount(), form.Steps().Names().size());
  EXPECT_NE(Users, nullptr);
}

TEST_F(MainFormTest, AutostartDevicesPollAndTheServersListenUnlessTheServiceRuns) {
  RegisterCommunicationClasses();
  std::filesystem::create_directories(config.Root() / "devices");
  std::ofstream(config.Root() / "devices" / "{00000001-0000-4000-8000-000000000001}.ini", std::ios::binary)
      << "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Calc\r\nTechNumber=1\r\n"
      << "PollPeriod=1000\r\nAutostart=1\r\nActive=1\r\n";
  // Both ports are looked up at run time, so a port already taken on the machine does not fail the
  // test. They are written to the files once and serve both rounds of the loop.
  const uint16_t port = test::FreeLoopbackPort();
  std::ofstream(config.Root() / "webserver.ini", std::ios::binary)
      << "[WebServer]\r\nActive=1\r\nPort=" << port << "\r\n";
  const uint16_t uaPort = test::FreeLoopbackPort();
  std::ofstream(config.Root() / "opcua.ini", std::ios::binary)
      << "[OPCUA]\r\nActive=1\r\nPort=" << uaPort << "\r\nSecurityModes=None\r\n";
  for (const bool serviceRuns : {false, true}) {
    SCOPED_TRACE(serviceRuns);
    TMainFormOptions options = Options();
    options.ServiceRunning = [serviceRuns] { return serviceRuns; };
    TMainForm form(options);
    EXPECT_EQ(Devices().Count(), 1u);
    // The device is loaded in both rounds, so its count stays 1, but it gets a polling thread only
    // when no service runs: 1 thread in the first round, 0 in the second. Otherwise program and
    // service would poll the same device at once.
    EXPECT_EQ(DeviceCommunicationThreads().Count(), serviceRuns ? 0u : 1u);
    // The server objects exist in both rounds; a running service only keeps them from listening.
    // Code that reaches them through the station therefore finds an object, whose bound port is 0
    // when it does not listen.
    ASSERT_NE(form.Station().WebServer(), nullptr);
    ASSERT_NE(form.Station().TCPServer(), nullptr);
    EXPECT_EQ(form.Station().WebServer()->Listening(), !serviceRuns);
    EXPECT_EQ(form.Station().WebServer()->BoundPort(), serviceRuns ? 0 : port);
    // The OPC UA endpoint too: the service has its port.
    EXPECT_EQ(form.Station().UaServerListening(), !serviceRuns);
    EXPECT_EQ(form.Station().UaServerPort(), serviceRuns ? 0 : uaPort);
  }
  EXPECT_EQ(Devices().Count(), 0u);
  EXPECT_EQ(DeviceCommunicationThreads().Count(), 0u);
}

TEST_F(MainFormTest, LoginAtShowWithTheLastUserAndOnlyWhenUsersExist) {
  {
    TMainForm form(Options());
    // The login belongs to showing the form and not to its construction, so the test calls this
    // step itself. Until then no user has been asked for, although all the steps have started.
    form.FormShow();
    EXPECT_TRUE(logins.empty());  // no users: no dialog
  }
  WriteUser("Оператор");
  {
    TMainForm form(Options());
    form.FormShow();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(form.LastUser(), "Оператор");
    ASSERT_NE(TUser::GetCurrent(), nullptr);
  }
  // The next start preselects the user saved by the login; a cancelled login
  // leaves the program running without a user.
  loginAccepts = false;
  TMainForm form(Options());
  form.FormShow();
  // Two entries for three forms: the first form had no users and did not ask. The count includes
  // the refused login, and the name offered with it was read back from what the previous form
  // stored.
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_EQ(logins[1], "Оператор");
  EXPECT_EQ(TUser::GetCurrent(), nullptr);
  EXPECT_EQ(form.Steps().StartedCount(), form.Steps().Names().size());
}

TEST_F(MainFormTest, LanguageFromSwitchesThenLanguageIniThenTheSystem) {
  TMainFormOptions plain = Options();
  // Options() asks for Russian by switch, and a switch outranks both the file and the system. It
  // is cleared here so that the lower two sources can decide.
  plain.CommandLine.Russian = false;
  {
    // Neither switch nor file: the system's language (C: English).
    TMainForm form(plain);
    EXPECT_EQ(TLanguageManager::GetInstance().Language(), TLanguage::English);
    messages.Requests.clear();
    form.EnglishLanguageMenuItemClick();
    messages.Requests.clear();
    // Chosen a second time with the record emptied in between, so the text compared below is the
    // one given when English is already the stored choice: repeating the command still announces
    // the restart.
    form.EnglishLanguageMenuItemClick();
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"The English language will be used in the program after its restart"});
  }
  TMemIniFile stored(TMainForm::LanguageConfigFile());
  // The default of -1 tells a key that was never written from a stored 0, which is Russian; 1 is
  // English.
  EXPECT_EQ(stored.ReadInteger("LanguageManager", "Language", -1), 1);
  {
    TMemIniFile russianFile(TMainForm::LanguageConfigFile());
    russianFile.WriteInteger("LanguageManager", "Language", 0);
    russianFile.UpdateFile();
  }
  {
    TMainForm form(plain);
    EXPECT_EQ(TLanguageManager::GetInstance().Language(), TLanguage::Russian);
  }
  {
    TMemIniFile englishFile(TMainForm::LanguageConfigFile());
    englishFile.WriteInteger("LanguageManager", "Language", 1);
    englishFile.UpdateFile();
  }
  // The manager keeps its language between forms. Setting Russian first means that English in the
  // next form can only have come from the file.
  TLanguageManager::GetInstance().SetRussianLanguage();
  {
    TMainForm form(plain);
    EXPECT_EQ(TLanguageManager::GetInstance().Language(), TLanguage::English);
    // The form translated itself.
    EXPECT_EQ(form.CloseMenuItem->text().remove('&').toStdString(), "Exit");
  }
  // The file still holds 1, English, from the block above. Russian in this form therefore shows
  // that the switch wins over the file.
  TMainFormOptions russian = Options();
  russian.CommandLine.Russian = true;
  {
    TMainForm form(russian);
    EXPECT_EQ(TLanguageManager::GetInstance().Language(), TLanguage::Russian);
    EXPECT_EQ(form.CloseMenuItem->text().remove('&').toStdString(), "Выйти из программы");
  }
}

TEST_F(MainFormTest, LanguageCommandNeedsItsPermission) {
  WriteUser("Оператор");
  TMainForm form(Options());
  // Users exist and nobody is logged in: refused, nothing written.
  EXPECT_THROW(form.EnglishLanguageMenuItemClick(), EUserAccessDenied);
  // The permission is checked before anything is stored. If the order were reversed, the refused
  // command would still take effect at the next start.
  EXPECT_FALSE(FileExists(TMainForm::LanguageConfigFile()));
}

TEST_F(MainFormTest, TabHistoryDecidesTheNextActiveTab) {
  TMainForm form(Options());
  auto* a = new TTestFrame(false, "A");
  auto* b = new TTestFrame(false, "B");
  auto* c = new TTestFrame(false, "C");
  form.AttachFrame(a, true);
  form.AttachFrame(b, true);
  form.AttachFrame(c, true);
  EXPECT_EQ(form.TabControl->tabText(0).toStdString(), "A  ");
  // Visiting A, B, C; closing C with its cross: B (the last of the history).
  form.TabControl->setCurrentIndex(0);
  form.TabControl->setCurrentIndex(1);
  form.TabControl->setCurrentIndex(2);
  // The cross is a widget of the tab bar, found by tab index and side; index 2 is C. The click is
  // sent to that widget, so the path from the cross to the deletion is exercised and not just the
  // menu command.
  auto* cross = form.TabControl->tabBar()->tabButton(2, QTabBar::RightSide);
  ASSERT_NE(cross, nullptr);
  EXPECT_EQ(cross->toolTip().toStdString(), "Закрыть вкладку");
  QTest::mousePress(cross, Qt::LeftButton);
  QTest::mouseRelease(cross, Qt::LeftButton);
  CheckSynchronize();  // the deletion is queued
  ASSERT_EQ(form.TabControl->count(), 2);
  EXPECT_EQ(form.ActiveTab()->Frame, b);
  EXPECT_TRUE(confirmations.empty());  // a temporary window goes without a question
  // With an empty history: the previous tab, else the next.
  auto* d = new TTestFrame(false, "D");
  form.AttachFrame(d, true);
  std::vector<TTabItem*> tabs = form.TabItems();
  // Emptied through the accessor's reference to reach the fallback rule. The tabs are now A, B, D;
  // deleting D at index 2 with no history activates its left neighbour, B.
  const_cast<std::vector<TTabItem*>&>(form.TabItemHistory()).clear();
  form.SetPopupTab(tabs[2]);
  form.DeleteFormMenuItemClick();
  EXPECT_EQ(form.ActiveTab()->Frame, b);
  const_cast<std::vector<TTabItem*>&>(form.TabItemHistory()).clear();
  form.TabControl->setCurrentIndex(0);
  // Switching to A has just recorded a visit, so the history is emptied once more after it. A
  // stands at index 0 and has no left neighbour, hence the tab after it, B, becomes active.
  const_cast<std::vector<TTabItem*>&>(form.TabItemHistory()).clear();
  form.SetPopupTab(form.TabItems()[0]);
  form.DeleteFormMenuItemClick();
  EXPECT_EQ(form.ActiveTab()->Frame, b);
  // A middle click behaves like "Удалить окно".
  const QRect rect = form.TabControl->tabBar()->tabRect(0);
  QTest::mouseClick(form.TabControl->tabBar(), Qt::MiddleButton, {}, rect.center());
  CheckSynchronize();
  EXPECT_EQ(form.TabControl->count(), 0);
  // The history never exceeds 100 entries.
  auto* e = new TTestFrame(false, "E");
  auto* f = new TTestFrame(false, "F");
  form.AttachFrame(e, true);
  form.AttachFrame(f, true);
  // The index alternates 0, 1, 0, 1, so practically every pass is a real change of tab. About 150
  // visits are offered and 100 remain, which shows that the list is trimmed as it grows.
  for (int i = 0; i < 150; ++i) form.TabControl->setCurrentIndex(i % 2);
  EXPECT_EQ(form.TabItemHistory().size(), 100u);
}

TEST_F(MainFormTest, DetachedWindowClosedComesBackAsTheActiveTabAndIsSaved) {
  SaveFrameFile("Первое");
  const TGUID secondGUID = SaveFrameFile("Второе");
  TMainForm form(Options());
  TTestFrame* second = Loaded(secondGUID);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(form.TabControl->count(), 2);
  // The tab commands act on the popup tab, the one whose menu was opened, and not on the active
  // tab. It has to be set before such a command is called directly.
  form.SetPopupTab(form.FindTabItem(second));
  form.DeattachFromMainFormMenuItemClick();
  EXPECT_EQ(form.TabControl->count(), 1);
  TContainerForm* container = form.FindContainerForm(second);
  ASSERT_NE(container, nullptr);
  EXPECT_EQ(container->windowTitle().toStdString(), "Второе");
  EXPECT_EQ(container->size(), QSize(300, 200));
  // Read without a call to SaveMainForm(): detaching stores the layout by itself, so a program
  // that ends abruptly afterwards still remembers the separate window.
  TMemIniFile saved(TMainForm::MainFormConfigFile(), TIniEncoding::UTF8);
  EXPECT_EQ(saved.ReadString("Window0", "GUID", ""), second->GUIDString());
  // Closing the detached window attaches the window again.
  container->close();
  EXPECT_EQ(form.TabControl->count(), 2);
  EXPECT_EQ(form.ActiveTab()->Frame, second);
  TMemIniFile after(TMainForm::MainFormConfigFile(), TIniEncoding::UTF8);
  // A window is stored either as a tab or as a detached window. Once attached again its Window0
  // section has to go, and it appears as GUID1, the second tab counted from zero; a leftover
  // section would name it twice.
  EXPECT_FALSE(after.SectionExists("Window0"));
  EXPECT_EQ(after.ReadString("TabItems", "GUID1", ""), second->GUIDString());
  // Keys go to the window of the active tab.
  QTest::keyClick(&form, Qt::Key_F5);
  EXPECT_EQ(second->Keys, std::vector<int>{Qt::Key_F5});
}

TEST_F(MainFormTest, MainFormIniRoundTripSkipsMissingWindowsWithoutGaps) {
  TGUID aGUID, bGUID, cGUID;
  {
    aGUID = SaveFrameFile("A");
    bGUID = SaveFrameFile("B");
    cGUID = SaveFrameFile("C");
    auto* temporary = new TTestFrame(false, "temporary");
    TMainForm form(Options());
    // Tabs of the loader's order: the files' (sorted) order; put B alone.
    form.SetPopupTab(form.FindTabItem(TAttachableFrame::FindAttachableFrame(bGUID)));
    form.DeattachFromMainFormMenuItemClick();
    form.FindContainerForm(bGUID)->setGeometry(40, 50, 320, 240);
    form.setGeometry(10, 20, 900, 600);
    form.SaveMainForm();
    TMemIniFile ini(TMainForm::MainFormConfigFile(), TIniEncoding::UTF8);
    // The temporary window takes no number.
    EXPECT_TRUE(ini.ValueExists("TabItems", "GUID1"));
    // Of the three saved windows B is detached and stored as Window0, so A and C take GUID0 and
    // GUID1. A GUID2 could only come from the temporary window, which has no file to be loaded
    // from at the next start.
    EXPECT_FALSE(ini.ValueExists("TabItems", "GUID2"));
    EXPECT_EQ(ini.ReadInteger("Window0", "Width", 0), 320);
    (void)temporary;
  }
  // A's file is deleted: its entry is ignored and the numbers close up.
  std::filesystem::remove(TAttachableFrame::KindConfigDirectory("testframes") + GUIDToString(aGUID) + ".ini");
  TMainForm form(Options());
  // One tab is left from three files: A's is deleted and B returns as a detached window, leaving
  // C.
  ASSERT_EQ(form.TabControl->count(), 1);
  EXPECT_EQ(form.TabItems()[0]->Frame->GUID(), cGUID);
  TContainerForm* b = form.FindContainerForm(bGUID);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(b->isVisible());  // shown by FormShow
  form.show();
  form.FormShow();
  EXPECT_TRUE(b->isVisible());
  // Where they were, once on the screen (before, a window's place names its
  // frame, whose size Qt learns only then).
  EXPECT_EQ(form.geometry(), QRect(10, 20, 900, 600));
  EXPECT_EQ(b->geometry(), QRect(40, 50, 320, 240));
  form.SaveMainForm();
  TMemIniFile ini(TMainForm::MainFormConfigFile(), TIniEncoding::UTF8);
  EXPECT_EQ(ini.ReadString("TabItems", "GUID0", ""), GUIDToString(cGUID));
  // C may have been GUID0 or GUID1 before, depending on how the random-looking file names sort.
  // After saving it is GUID0 in either case, and the old second key is removed and not left to
  // point at a deleted window.
  EXPECT_FALSE(ini.ValueExists("TabItems", "GUID1"));
}

TEST_F(MainFormTest, DeletingAPersistentWindowAsksRemovesItsFileAndSaves) {
  const TGUID guid = SaveFrameFile("График");
  TMainForm form(Options());
  TTestFrame* frame = Loaded(guid);
  ASSERT_NE(frame, nullptr);
  // Copied while the frame exists: the confirmed deletion destroys the object, and the path is
  // still needed to check that the file went with it.
  const std::string file = frame->ConfigFile();
  confirmAnswer = false;
  form.SetPopupTab(form.FindTabItem(frame));
  form.DeleteFormMenuItemClick();
  EXPECT_EQ(confirmations, std::vector<std::string>{"График"});
  EXPECT_TRUE(FileExists(file));
  EXPECT_EQ(form.TabControl->count(), 1);
  confirmAnswer = true;
  // Chosen again for the second attempt, so the test does not depend on whether a refused deletion
  // keeps the popup tab.
  form.SetPopupTab(form.FindTabItem(frame));
  form.DeleteFormMenuItemClick();
  EXPECT_FALSE(FileExists(file));
  EXPECT_EQ(form.TabControl->count(), 0);
  EXPECT_TRUE(TAttachableFrame::AttachableFrames().empty());
  EXPECT_TRUE(FileExists(TMainForm::MainFormConfigFile()));
}

TEST_F(MainFormTest, AttachAndDetachAllAndTheViewMenuOrder) {
  SaveFrameFile("A");
  SaveFrameFile("B");
  TMainForm form(Options());
  form.DeattachAllMenuItemClick();
  EXPECT_EQ(form.TabControl->count(), 0);
  EXPECT_EQ(form.ScreenForms().size(), 2u);
  form.AttachAllMenuItemClick();
  EXPECT_EQ(form.TabControl->count(), 2);
  EXPECT_TRUE(form.ScreenForms().empty());
  // The View menu lists the windows after its fixed items, in tab order.
  const QList<QAction*> actions = form.ViewMenuItem->actions();
  EXPECT_EQ(actions[actions.size() - 2]->text().toStdString(), form.TabItems()[0]->Frame->Caption());
  EXPECT_EQ(actions.back()->text().toStdString(), form.TabItems()[1]->Frame->Caption());
  // The popup menu of the first tab: no "move left".
  form.SetPopupTab(form.FindTabItem(form.TabItems()[0]->Frame));
  // Sets the state of the popup menu's items for the tab chosen just before. Of two tabs the first
  // can only move right, and the save item is visible because this window is persistent.
  form.AttachableFramePopupMenuPopup();
  EXPECT_FALSE(form.MoveTabLeftMenuItem->isEnabled());
  EXPECT_TRUE(form.MoveTabRightMenuItem->isEnabled());
  EXPECT_TRUE(form.SaveFormMenuItem->isVisible());
}

TEST_F(MainFormTest, TemporaryWindowThatBecameMeaninglessGoesAfterItsCall) {
  TMainForm form(Options());
  auto* t = new TTestFrame(false, "Сводка");
  form.ConnectAttachableFrame(t);
  form.AttachFrame(t, true);
  // A QPointer turns null when its object is destroyed, so the test can ask whether the window is
  // gone without touching freed memory. A window calls this event from its own code, and deleting
  // it on the spot would leave that code running in a destroyed object.
  QPointer<TTestFrame> guard(t);
  t->NonPersistentFrameBecameMeaninglessEvent(t);
  EXPECT_FALSE(guard.isNull());  // the caller returns first
  CheckSynchronize();
  EXPECT_TRUE(guard.isNull());
  EXPECT_EQ(form.TabControl->count(), 0);
}

// F11 on and off brings back the maximised window it covered; mainform.ini
// keeps the normal place and the state beneath full screen all along.
TEST_F(MainFormTest, FullScreenKeepsTheMaximisedWindowAndItsNormalPlace) {
  std::ofstream(TMainForm::MainFormConfigFile(), std::ios::binary)
      << "[MainForm]\r\nTop=19\r\nLeft=10\r\nHeight=400\r\nWidth=600\r\nWindowState=2\r\n";
  TMainForm form(Options());
  form.show();
  ASSERT_TRUE(form.isMaximized());
  // Opens the file anew at each call, so it sees what each F11 has written and not a cached copy.
  // The defaults of -1 make an absent key visible in the compared string.
  const auto stored = [] {
    TMemIniFile ini(TMainForm::MainFormConfigFile(), TIniEncoding::UTF8);
    return std::to_string(ini.ReadInteger("MainForm", "Left", -1)) + "," +
           std::to_string(ini.ReadInteger("MainForm", "Top", -1)) + " " +
           std::to_string(ini.ReadInteger("MainForm", "Width", -1)) + "x" +
           std::to_string(ini.ReadInteger("MainForm", "Height", -1)) + " state " +
           std::to_string(ini.ReadInteger("MainForm", "WindowState", -1)) + " full " +
           std::to_string(ini.ReadBool("MainForm", "FullScreen", false));
  };
  QAction* f11 = form.Commands().FullScreenModeMenuItem;
  f11->trigger();
  EXPECT_TRUE(form.isFullScreen());
  // The state stays 2, maximised, beneath full screen, and the place stays the normal 600x400 at
  // 10,19. Storing the size of the covered screen instead would lose the place that showNormal()
  // returns to.
  EXPECT_EQ(stored(), "10,19 600x400 state 2 full 1");
  f11->trigger();
  EXPECT_FALSE(form.isFullScreen());
  EXPECT_TRUE(form.isMaximized());
  EXPECT_EQ(stored(), "10,19 600x400 state 2 full 0");
  form.showNormal();
  EXPECT_EQ(form.geometry().size(), QSize(600, 400));
}

// A detached window is stored where its frame is, and comes back there: a
// window manager's title bar is not added again at each start.
TEST_F(MainFormTest, ADetachedWindowComesBackWhereItWasStored) {
  const TGUID guid = SaveFrameFile("Таблица");
  std::ofstream(TMainForm::MainFormConfigFile(), std::ios::binary)
      << "[MainForm]\r\nTop=0\r\nLeft=0\r\nHeight=500\r\nWidth=700\r\n\r\n[Window0]\r\nGUID="
      << GUIDToString(guid) << "\r\nWindowState=0\r\nTop=209\r\nLeft=100\r\nHeight=240\r\nWidth=320\r\n";
  // The first start reads the handwritten file, the second what the first one saved. If a 20-pixel
  // title bar were added on the way, the first save would already give Top 229 and not 209, and
  // each start would move the window further.
  for (int start = 0; start < 2; ++start) {
    SCOPED_TRACE(start);
    TMainForm form(Options());
    form.show();
    form.FormShow();
    TContainerForm* window = form.FindContainerForm(guid);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    // The position is that of the outer frame while the size excludes it, so the two are compared
    // through different calls. Mixing them up would shift or grow the window by the width of its
    // borders.
    EXPECT_EQ(window->frameGeometry().topLeft(), QPoint(100, 209));
    EXPECT_EQ(window->size(), QSize(320, 240));
    form.SaveMainForm();
    TMemIniFile ini(TMainForm::MainFormConfigFile(), TIniEncoding::UTF8);
    EXPECT_EQ(ini.ReadInteger("Window0", "Top", -1), 209);
    EXPECT_EQ(ini.ReadInteger("Window0", "Left", -1), 100);
    ClearAttachableFrameLoaders();
    for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) delete f;
    RegisterAttachableFrameLoader(LoadTestFrames);
  }
}

// "Detach all" lays the windows out in a cascade, each transient for the
// main window, not one upon another.
TEST_F(MainFormTest, DetachAllCascadesTheWindows) {
  for (const char* caption : {"A", "B", "C"}) SaveFrameFile(caption);
  TMainForm form(Options());
  form.show();
  form.DeattachAllMenuItemClick();
  // Equal corners collapse into one entry of the set, so a size of 3 for three windows means that
  // no two of them share a top left corner.
  std::set<std::pair<int, int>> corners;
  for (TContainerForm* c : form.ScreenForms()) {
    corners.insert({c->x(), c->y()});
    // A widget has no window handle until its native window exists, hence the null check. The main
    // form is shown and has one, so a detached window without a handle fails the comparison and
    // does not crash the test.
    EXPECT_EQ(c->windowHandle() != nullptr ? c->windowHandle()->transientParent() : nullptr, form.windowHandle());
  }
  EXPECT_EQ(corners.size(), 3u) << "windows lie one upon another";
}

// Before the menu opens, the current language is ticked; Alt and a letter
// (or F10) reach every menu.
TEST_F(MainFormTest, TheLanguageIsTickedAndTheMenusHaveMnemonics) {
  TMainForm form(Options());
  form.show();
  QMenu* program = form.findChild<QMenu*>("ProgramMenuItem");
  ASSERT_NE(program, nullptr);
  // Stands for opening the menu. The ticks are brought up to date at this signal, so after the
  // language is switched directly in the manager it has to be emitted again before they are
  // checked.
  emit program->aboutToShow();
  EXPECT_TRUE(form.RussianLanguageMenuItem->isChecked());
  EXPECT_FALSE(form.EnglishLanguageMenuItem->isChecked());
  TLanguageManager::GetInstance().SetEnglishLanguage();
  emit program->aboutToShow();
  EXPECT_FALSE(form.RussianLanguageMenuItem->isChecked());
  EXPECT_TRUE(form.EnglishLanguageMenuItem->isChecked());
  TLanguageManager::GetInstance().SetRussianLanguage();

  // Held in a std::function so that the lambda can call itself for submenus. The set of letters is
  // made anew in each call: a letter must be unique within one menu but may return in a submenu.
  std::function<void(QWidget*, const std::string&)> check = [&](QWidget* aMenu, const std::string& aPath) {
    std::set<QChar> letters;
    for (QAction* a : aMenu->actions()) {
      if (a->isSeparator() || !a->isVisible()) continue;
      // The window list shows the windows' own captions.
      if (a->objectName().isEmpty() && (a->menu() == nullptr || a->menu()->objectName().isEmpty())) continue;
      const QString text = a->text();
      const qsizetype mark = text.indexOf('&');
      EXPECT_TRUE(mark >= 0 && mark + 1 < text.size()) << aPath << text.toStdString() << " has no mnemonic";
      // EXPECT_TRUE lets the test run on after a failure, so the bounds are tested again before
      // the character is read. For "&File" the mark is 0 and the letter f; a text without a mark
      // gives -1 and is skipped.
      if (mark >= 0 && mark + 1 < text.size())
        EXPECT_TRUE(letters.insert(text[mark + 1].toLower()).second) << aPath << text.toStdString() << " repeats one";
      if (QMenu* sub = a->menu()) check(sub, aPath + text.toStdString() + " > ");
    }
  };
  check(form.menuBar(), "");
  QAction* f10 = form.findChild<QAction*>("MenuBarKeyAction");
  ASSERT_NE(f10, nullptr);
  EXPECT_EQ(f10->shortcut(), QKeySequence(Qt::Key_F10));
  f10->trigger();
  EXPECT_NE(form.menuBar()->activeAction(), nullptr);
  form.menuBar()->setActiveAction(nullptr);
}

// Only a coordinate beyond the far edge is reset to 0: 3000 on a 1920 screen becomes 0, while 1920
// itself is kept, so the comparison is strict. Negative positions such as -200 pass unchanged.
TEST(MainFormScreen, WindowsBeyondTheScreenComeBack) {
  EXPECT_EQ(KeepOnScreen(3000, 1920), 0);
  EXPECT_EQ(KeepOnScreen(-200, 1920), -200);
  EXPECT_EQ(KeepOnScreen(1920, 1920), 1920);
  EXPECT_EQ(KeepOnScreen(100, 1080), 100);
}

}  // namespace
}  // namespace mrl
