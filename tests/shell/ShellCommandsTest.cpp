// Guards the main form's commands around its windows: the service panel and its tasks, backup and restore from the menu, the status bar's lists and counters, the window commands and the shell's dialogs (with screenshots in both languages).
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTabWidget>
#include <QTextBrowser>
#include <QToolButton>

#include <filesystem>
#include <fstream>
#include <zip.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "communication/PassiveJSON.h"
#include "core/Journal.h"
#include "core/LanguageManager.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "shell/MainForm.h"
#include "shell/ShellCommands.h"
#include "shell/ShellForms.h"
#include "notifications/SMTPClient.h"
#include "station/BackupArchive.h"
#include "station/BackupThread.h"
#include "widgets/ProgressForm.h"
#include <QTimer>
#include "widgets/ShellTexts.h"
#include "widgets/TranslateUI.h"
#include "widgets/WidgetsTestSupport.h"
#include "windows/reports/Scheduler.h"
#include "station/Station.h"
#include "shell/TestMainFormOptions.h"

namespace mrl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProcessEventsUntil;
using test::TTestFrame;

// These tests build real main forms and dialogs and replace what lies outside them, such as
// systemd, file dialogs and the program's end, through hooks on the command object. The message
// recorder takes the place of message boxes, and its Answer field is the reply to a question. Work
// done on other threads reports back through the event loop, so the tests pump events until a
// condition holds or a time limit passes. State that is refreshed on idle shows only after
// ApplicationIdle is called. Pictures for viewing by eye go below the build directory, into the
// folder named here.
const std::string kArtifacts = MRL_BINARY_DIR "/test-artifacts/shell";

// Saves a picture of the widget. Main windows get a fixed 900 by 420 so that pictures compare
// between runs, other windows shrink or grow to their contents, and child widgets keep their size.
// Events are processed before the grab so that the pending layout is done. A failed save marks the
// test as failed but lets it go on.
void Shot(QWidget& aWidget, const std::string& aName) {
  fs::create_directories(kArtifacts);
  if (aWidget.isWindow() && !qobject_cast<QMainWindow*>(&aWidget)) aWidget.adjustSize();
  if (auto* main = qobject_cast<QMainWindow*>(&aWidget)) main->resize(900, 420);
  QCoreApplication::processEvents();
  EXPECT_TRUE(aWidget.grab().save(QString::fromStdString(kArtifacts + "/" + aName + ".png"))) << aName;
}

// Opens the menu with popup, which returns at once, where exec would block the test until a choice
// is made. The menu is hidden afterwards because an open popup keeps hold of the mouse and
// keyboard.
void ShotMenu(QMenu* aMenu, const std::string& aName) {
  aMenu->popup(QPoint(0, 0));
  ProcessEventsUntil([&] { return aMenu->isVisible(); }, 2s);
  Shot(*aMenu, aName);
  aMenu->hide();
}

std::string Text(QLabel* aLabel) { return aLabel->text().toStdString(); }

// Gives each test its own configuration folder and message recorder. A test's form is a local
// variable, so it is destroyed before TearDown runs and before the folder goes.
class ShellCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterShellTexts();
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  void TearDown() override {
    // Attachable frames are listed process-wide, so one that outlives its form would turn up in
    // the next test.
    for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) delete f;
    // The language manager is a singleton. A test that stops at a failed ASSERT while English is
    // set must not leave that language behind.
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  TMainFormOptions Options() {
    return test::QuietMainFormOptions("shell-commands-test");
  }
  test::TTempConfig config;
  test::TMessageRecorder messages;
};

// Walks one form through the service states. The query hook returns the local view by reference to
// the variable, so assigning a row to it changes what the form sees at its next query.
TEST_F(ShellCommands, ServicePanelAndSubmenuFollowTheState) {
  TMainForm form(Options());
  TShellCommands& c = form.Commands();
  TServiceView view{false, false, false};
  int queries = 0;
  c.ServiceStateQuery = [&] {
    ++queries;
    return view;
  };
  // A row is the service view, then what the panel shows, then which submenu items are enabled.
  // For example {true, false, true} shows the panel with Start enabled and Stop disabled, and the
  // submenu offers start and uninstall. {true, false, false} keeps the panel visible with both
  // buttons and all four items disabled.
  struct TCase {
    TServiceView view;
    bool panel, start, stop;
    bool menuStart, menuStop, menuInstall, menuUninstall;
  } cases[] = {
      {{false, false, false}, false, false, false, false, false, true, false},
      {{true, false, true}, true, true, false, true, false, false, true},
      {{true, true, false}, true, false, true, false, true, false, false},
      {{true, false, false}, true, false, false, false, false, false, false},
  };
  // In Qt isVisible is true only when the parents are shown too, so the panel checks below need a
  // shown form.
  form.show();
  for (const auto& k : cases) {
    view = k.view;
    // The state is cached between queries. Without dropping it, the idle pass could show the
    // previous row's state, because the rows follow each other within the same second.
    c.ServiceState().Invalidate();
    form.ApplicationIdle();
    EXPECT_EQ(c.ServiceDaemonLabel->isVisible(), k.panel);
    EXPECT_EQ(c.ServiceDaemonLayout->isVisible(), k.panel);
    EXPECT_EQ(c.StartServiceDaemonSpeedButton->isEnabled(), k.start);
    EXPECT_EQ(c.StopServiceDaemonSpeedButton->isEnabled(), k.stop);
    // The submenu's items are read after its click handler has run, as they would be when the user
    // opens it.
    c.ServiceDaemonMenuItemClick();
    EXPECT_EQ(c.ServiceDaemonStartMenuItem->isEnabled(), k.menuStart);
    EXPECT_EQ(c.ServiceDaemonStopMenuItem->isEnabled(), k.menuStop);
    EXPECT_EQ(c.ServiceDaemonActivateMenuItem->isEnabled(), k.menuInstall);
    EXPECT_EQ(c.ServiceDaemonDeactivateMenuItem->isEnabled(), k.menuUninstall);
  }
  // Idle passes in a row ask systemd once a second at most.
  const int before = queries;
  // Twenty passes take far less than a second, so they may cause one query when the cached state
  // happens to expire during the loop, but not more. That is why the check allows 1 and does not
  // demand 0.
  for (int i = 0; i < 20; ++i) form.ApplicationIdle();
  EXPECT_LE(queries - before, 1);

  view = {true, true, false};
  c.ServiceState().Invalidate();
  form.ApplicationIdle();
  EXPECT_EQ(Text(c.ServiceDaemonLabel).rfind("Служба Talvo Mirelon запущена.", 0), 0u);
  Shot(form, "service_panel_ru");
}

// Runs the start command with a manager whose Start throws. The exception's text must reach the
// user as a message on the main thread, and the progress window must close in spite of the
// failure.
TEST_F(ShellCommands, ServiceStartRunsOnAWorkerAndShowsItsFailure) {
  TMainForm form(Options());
  TShellCommands& c = form.Commands();
  std::vector<std::string> log;
  std::chrono::steady_clock::time_point now{};
  std::atomic<bool> done{false};
  // Replaces all that the task touches. State keeps reporting a service that is not running, and
  // the two log steps record what the task does to the program's own devices and servers.
  c.ServiceTaskContext = [&] {
    TServiceTaskContext k;
    k.Manager.State = [] { return TServiceView{true, false, false}; };
    k.Manager.Start = [] () -> bool { throw std::runtime_error("Request dismissed"); };
    k.StopAutostartDevices = [&] { log.push_back("devices stop"); };
    k.DeactivateServers = [&] { log.push_back("servers close"); };
    // Now and Sleep share a made-up clock: sleeping only moves the time forward. A wait in the
    // task that polls until a time limit therefore ends without real delay.
    k.Now = [&] { return now; };
    k.Sleep = [&](std::chrono::milliseconds d) { now += d; };
    return k;
  };
  form.show();
  c.StartServiceDaemonSpeedButtonClick();
  ASSERT_TRUE(ProcessEventsUntil([&] { return !messages.Requests.empty(); }, 10s));
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Request dismissed"});
  // The program's devices stop first and its servers close second. Both steps have run by the time
  // the failure is shown.
  EXPECT_EQ(log, (std::vector<std::string>{"devices stop", "servers close"}));
  // The message can arrive before the progress window is gone, so its closing is waited for
  // separately. A modal window left open would block the main form.
  EXPECT_TRUE(ProcessEventsUntil([&] { return QApplication::activeModalWidget() == nullptr; }, 5s))
      << "the progress window is gone";
}

// Logs in a user who was given no rights and presses Start. The context hook doubles as a probe:
// had the command gone past its permission check, building the task's context would have set ran.
TEST_F(ShellCommands, ServiceCommandsNeedTheirPermission) {
  TMainForm form(Options());
  auto user = std::make_shared<TUser>();
  user->SetName("operator");
  Users->Add(user);
  user->SetLogged(true);
  bool ran = false;
  form.Commands().ServiceTaskContext = [&] {
    ran = true;
    return TServiceTaskContext{};
  };
  Guarded([&] { form.Commands().StartServiceDaemonSpeedButtonClick(); });
  ASSERT_EQ(messages.Texts().size(), 1u);
  EXPECT_NE(messages.Texts()[0].find("отсутствует в списке прав текущего пользователя"), std::string::npos)
      << messages.Texts()[0];
  EXPECT_FALSE(ran);
}

// A configuration folder's files and their bytes.
std::map<std::string, std::string> Files(const fs::path& aRoot) {
  // Keys are paths relative to the root, so comparing two of these maps finds added, removed and
  // changed files alike. The journal database and its SQLite side files, whose names continue
  // after "journal.sqlite3-", are left out because a running form may write to them between two
  // snapshots.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(aRoot))
    if (e.is_regular_file() && e.path().filename() != "journal.sqlite3" &&
        e.path().filename().string().find("journal.sqlite3-") == std::string::npos)
      out[fs::relative(e.path(), aRoot).string()] = ReadFileBytes(e.path().string());
  return out;
}

// Makes a backup with one form, lets it go, changes the folder, then restores with a second form.
// Three attempts follow: an archive that must be refused, a good one answered with No, and the
// same one answered with Yes. The first two must leave the files byte for byte as they were.
TEST_F(ShellCommands, BackupFromTheMenuThenRestoreEndsTheProgram) {
  // The archives lie beside the configuration folder, not in it, so they enter neither the backup
  // nor the file snapshots. The process id keeps test runs in parallel apart.
  const fs::path out = config.Root().parent_path() / ("shell-backup-" + std::to_string(::getpid()));
  fs::create_directories(out);
  {
    TMainForm form(Options());
    std::ofstream(config.Root() / "users.ini") << "[Users]\r\n";
    TShellCommands& c = form.Commands();
    c.ServiceStateQuery = [] { return TServiceView{}; };
    c.AskBackupFile = [&] { return (out / "manual.mrlzip").string(); };
    // The command returns while the backup is still being written, so the success message is the
    // sign that the archive can be read.
    c.BackupMenuItemClick();
    ASSERT_TRUE(ProcessEventsUntil([&] { return !messages.Requests.empty(); }, 20s));
    EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Резервная копия создана успешно"});
    EXPECT_EQ(c.FBackupInitialDialogDirectory, out.string() + "/");
    TBackupInfo info;
    ASSERT_TRUE(ExtractBackupInfo((out / "manual.mrlzip").string(), info));
    EXPECT_EQ(info.Platform, kBackupPlatformLinux);
  }
  // The configuration changes after the backup; a hostile archive changes
  // nothing, a good one brings the backup's files back and ends the program.
  std::ofstream(config.Root() / "users.ini") << "[Users]\r\nChanged=1\r\n";
  // This file is not in the backup. That it is gone after the restore shows that the folder's
  // contents are replaced and not merged with the archive's.
  std::ofstream(config.Root() / "extra.ini") << "[Extra]\r\n";
  {
    int code = 0;
    // The first entry's name leads one level above the configuration folder, which is where the
    // test later looks for escape.ini. The archive has a proper backup.info as well, so a missing
    // description cannot be the reason it is refused.
    zip_t* zip = zip_open((out / "hostile.mrlzip").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    // The last argument 0 of zip_source_buffer leaves the memory with the caller, and libzip reads
    // it only in zip_close. The string must therefore live until the archive is closed.
    const std::string info = BackupInfoText(CurrentBackupInfo(1));
    zip_file_add(zip, "..\\escape.ini", zip_source_buffer(zip, "x", 1, 0), 0);
    zip_file_add(zip, "backup.info", zip_source_buffer(zip, info.data(), info.size(), 0), 0);
    ASSERT_EQ(zip_close(zip), 0);
  }
  messages.Requests.clear();
  TMainForm form(Options());
  TShellCommands& c = form.Commands();
  c.ServiceStateQuery = [] { return TServiceView{}; };
  bool ended = false;
  c.EndProgram = [&] { ended = true; };
  // Taken after the second form is built, so files the form writes at its start do not count as
  // changes made by the restore.
  const auto before = Files(config.Root());
  c.AskRestoreFile = [&] { return (out / "hostile.mrlzip").string(); };
  Guarded([&] { c.RestoreMenuItemClick(); });
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{"Выбранный файл не является файлом резервной копии Talvo Mirelon!"});
  EXPECT_EQ(Files(config.Root()), before);
  EXPECT_FALSE(ended);
  EXPECT_FALSE(fs::exists(config.Root().parent_path() / "escape.ini"));

  messages.Requests.clear();
  // The recorder now answers No. The good archive passes its check and gets as far as the
  // confirmation, and the command must stop there.
  messages.Answer = false;
  c.AskRestoreFile = [&] { return (out / "manual.mrlzip").string(); };
  Guarded([&] { c.RestoreMenuItemClick(); });
  ASSERT_EQ(messages.Requests.size(), 1u) << "the confirmation only";
  EXPECT_EQ(messages.Requests[0].Kind, TMessageKind::Question);
  EXPECT_FALSE(ended);
  EXPECT_EQ(Files(config.Root()), before);

  messages.Requests.clear();
  messages.Answer = true;
  Guarded([&] { c.RestoreMenuItemClick(); });
  EXPECT_TRUE(ended);
  // The confirmation question is recorded first, so the result is the last message and not the
  // only one.
  EXPECT_EQ(messages.Texts().back(),
            "Конфигурация и базы данных успешно восстановлены из резервной копии. Перезапустите программу.");
  EXPECT_EQ(ReadFileBytes((config.Root() / "users.ini").string()), "[Users]\r\n");
  EXPECT_FALSE(fs::exists(config.Root() / "extra.ini"));
  // The restore leaves backup.info in the folder for the program's next start. CheckRestoredBackup
  // finds it, tells whether the backup came from another machine, and the file is gone afterwards.
  EXPECT_TRUE(fs::exists(config.Root() / "backup.info"));
  // Starts as true so that the false expected below must have been written by the call.
  bool another = true;
  EXPECT_TRUE(CheckRestoredBackup(config.Root().string(), another));
  EXPECT_FALSE(another) << "made on this machine";
  EXPECT_FALSE(fs::exists(config.Root() / "backup.info"));
  fs::remove_all(out);
}

// A large archive is checked behind the progress window, whose Cancel ends
// the command before anything is asked or stopped.
TEST_F(ShellCommands, TheArchiveCheckRunsBehindTheProgressWindowAndCancels) {
  const fs::path out = config.Root().parent_path() / ("shell-check-" + std::to_string(::getpid()));
  fs::create_directories(out);
  const fs::path archive = out / "large.mrlzip";
  {
    int code = 0;
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    ASSERT_NE(zip, nullptr);
    // Twenty thousand empty entries cost little space but make the check long enough for the
    // progress window to appear and be cancelled.
    for (int i = 0; i < 20000; ++i)
      zip_file_add(zip, ("devices\\" + std::to_string(i) + ".ini").c_str(), zip_source_buffer(zip, "", 0, 0), 0);
    const std::string info = BackupInfoText(CurrentBackupInfo(1));
    zip_file_add(zip, "backup.info", zip_source_buffer(zip, info.data(), info.size(), 0), 0);
    ASSERT_EQ(zip_close(zip), 0);
  }
  TMainForm form(Options());
  TShellCommands& c = form.Commands();
  c.ServiceStateQuery = [] { return TServiceView{}; };
  bool ended = false;
  c.EndProgram = [&] { ended = true; };
  c.AskRestoreFile = [&] { return archive.string(); };
  const auto before = Files(config.Root());
  bool cancelled = false;
  // The timer cannot fire before the command starts, because the test does not return to the event
  // loop until then. It fires in the events the command processes while the archive is checked,
  // which is the moment the progress window must be visible. If no such window is found, cancelled
  // stays false and the test fails.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* progress = dynamic_cast<TProgressForm*>(w); progress && progress->isVisible()) {
        Shot(*progress, "restore_check_progress");
        progress->CancelButtonClick();
        cancelled = true;
      }
  });
  Guarded([&] { c.RestoreMenuItemClick(); });
  EXPECT_TRUE(cancelled) << "no progress window while the archive was checked";
  EXPECT_TRUE(messages.Requests.empty()) << "nothing asked after Cancel";
  EXPECT_FALSE(ended);
  EXPECT_EQ(Files(config.Root()), before);
  fs::remove_all(out);
}

// The view's second flag marks the service as running. The refusal must come before the file
// dialog, so the user does not choose an archive in vain; the hook records whether it was asked
// for.
TEST_F(ShellCommands, RestoreIsRefusedWhileTheServiceRuns) {
  TMainForm form(Options());
  bool asked = false;
  form.Commands().ServiceStateQuery = [] { return TServiceView{true, true, false}; };
  form.Commands().AskRestoreFile = [&] {
    asked = true;
    return std::string();
  };
  Guarded([&] { form.Commands().RestoreMenuItemClick(); });
  EXPECT_FALSE(asked);
  EXPECT_EQ(messages.Texts(), std::vector<std::string>{
                                  "Восстановление конфигурации и баз данных из резервной копии не может быть "
                                  "произведено при работающей службе!"});
}

TEST_F(ShellCommands, StatusBarListsCountersAndScreenshots) {
  TMainForm form(Options());
  TShellCommands& c = form.Commands();
  c.ServiceStateQuery = [] { return TServiceView{true, false, true}; };
  std::vector<std::pair<std::string, std::string>> memos;
  c.ShowMemoHook = [&](const std::string& a, const std::string& b) { memos.emplace_back(a, b); };
  form.show();
  TJournalEntry warning = TJournalEntry::Create(TSeverity::Warning, "Порог превышен");
  TJournalEntry error = TJournalEntry::Create(TSeverity::Error, "Нет связи с прибором");
  c.OnJournalEvent(warning);
  c.OnJournalEvent(error);
  // The label shows the newest entry with a mark for its severity: "(!!!)" for an error, and "(!)"
  // for a warning, as the warnings list shows further down.
  EXPECT_EQ(Text(c.LastEventLabel), "Нет связи с прибором (!!!)");
  // A text longer than the bar keeps its start and ends in an ellipsis, the
  // whole text in the tool tip; the bar never widens the window for it.
  const std::string longText = "Параметр \"Котельная №1 / Расчёт / Температура\" вышел за верхнюю границу " +
                               std::string(200, 'x');
  // The start's own entry first, so that nothing replaces the long one.
  ProcessEventsUntil(
      [&] {
        for (const TJournalEntry& e : c.LastEvents().Events())
          if (e.Text == "Программа запущена") return true;
        return false;
      },
      10s);
  c.OnJournalEvent(TJournalEntry::Create(TSeverity::Warning, longText));
  form.resize(640, 480);
  // A label's minimum width normally follows its text. With over 200 characters that would push
  // the window beyond the 640 pixels just set.
  EXPECT_LT(c.LastEventLabel->minimumSizeHint().width(), 640);
  fs::create_directories(kArtifacts);
  form.statusBar()->grab().save(QString::fromStdString(kArtifacts + "/status_bar_long_event_ru.png"));
  // The label's text() stays the whole text, and the shortened form that is painted is read from
  // this property. That is why the tool tip can be compared with text() below.
  const QString shown = c.LastEventLabel->property("shownText").toString();
  EXPECT_TRUE(shown.startsWith(QString::fromStdString(longText).left(20))) << shown.toStdString();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_EQ(c.LastEventLabel->toolTip().toStdString(), Text(c.LastEventLabel));
  c.OnJournalEvent(error);
  form.ApplicationIdle();
  EXPECT_TRUE(c.JournalWarningImage->isVisible());
  EXPECT_TRUE(c.JournalErrorImage->isVisible());

  // Two e-mails at once: the indicator stays until both ended.
  c.Notification(1, true);
  // The indicator follows a count: two starts make 2, the first end leaves 1 and it stays visible,
  // the second end makes 0 and it hides.
  c.Notification(1, true);
  c.Notification(1, false);
  // Notifications reach the status bar through the main thread's queue. The image may be checked
  // only once CheckSynchronize reports 0, which means nothing is left to run.
  ProcessEventsUntil([] { return CheckSynchronize() == 0; }, 2s);
  EXPECT_TRUE(c.EmailImage->isVisible());
  c.Notification(1, false);
  ProcessEventsUntil([] { return CheckSynchronize() == 0; }, 2s);
  EXPECT_FALSE(c.EmailImage->isVisible());
  c.Notification(4, true);
  ProcessEventsUntil([] { return CheckSynchronize() == 0; }, 2s);
  // Shown by hand for the picture only; no backup is running here.
  c.AutobackupActiveImage->show();
  c.ServiceState().Invalidate();
  form.ApplicationIdle();
  Shot(form, "main_form_status_bar_ru");

  // A double click on the warning image opens the list of warnings and also marks them as seen by
  // emptying it. The image itself hides at the next idle pass. The error image must stay, since
  // the errors have not been opened.
  c.LastEventDblClick(c.JournalWarningImage);
  ASSERT_EQ(memos.size(), 1u);
  EXPECT_EQ(memos[0].first, "Последние 100 предупреждений");
  EXPECT_NE(memos[0].second.find("Порог превышен (!)\r\n"), std::string::npos);
  EXPECT_TRUE(c.LastEvents().Warnings().empty());
  form.ApplicationIdle();
  EXPECT_FALSE(c.JournalWarningImage->isVisible());
  const std::size_t events = c.LastEvents().Events().size();
  c.LastEventDblClick(c.LastEventLabel);
  EXPECT_EQ(memos[1].first, "Последние 100 событий");
  EXPECT_EQ(c.LastEvents().Events().size(), events) << "viewing the events hides nothing";
  EXPECT_TRUE(c.JournalErrorImage->isVisible());
  c.PassiveJSONImageDblClick();
  EXPECT_EQ(memos[2].first, "Принятые данные");

  TLanguageManager::GetInstance().SetEnglishLanguage();
  TranslateForm(&form, "TMainForm");
  // TranslateForm changes the fixed captions, but the service label is composed from the service
  // state. It takes the new language only when that state is read again on idle.
  c.ServiceState().Invalidate();
  form.ApplicationIdle();
  EXPECT_EQ(Text(c.ServiceDaemonLabel), "The Talvo Mirelon service has stopped. You can use the program normally.");
  Shot(form, "main_form_status_bar_en");
  ShotMenu(c.ConfigurationMenuItem, "menu_configuration_en");
  TLanguageManager::GetInstance().SetRussianLanguage();
  TranslateForm(&form, "TMainForm");
}

// A mail server that takes the connection and never greets: a send hangs
// until the listener goes.
class TSilentListener {
 public:
  // The port is left at 0, so the system picks a free one, and getsockname reads back which.
  // Nothing ever calls accept: the kernel completes the connection in the listen queue, so the
  // client connects and then waits for a greeting.
  TSilentListener() {
    FSocket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FSocket, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(FSocket, 4);
    socklen_t length = sizeof address;
    ::getsockname(FSocket, reinterpret_cast<sockaddr*>(&address), &length);
    Port = ntohs(address.sin_port);
  }
  ~TSilentListener() { Close(); }
  // Resets the connections waiting in its queue.
  void Close() {
    if (FSocket >= 0) ::close(FSocket);
    // Marks the socket as closed, so that the destructor after an explicit Close does not close a
    // descriptor number that may by then belong to something else.
    FSocket = -1;
  }
  uint16_t Port = 0;

 private:
  int FSocket = -1;
};

// Checks the e-mail indicator with a real send that hangs on a silent server, then the list of
// received records. The waits use EXPECT and not ASSERT, because leaving the test before join
// would destroy a running std::thread, and that ends the process.
TEST_F(ShellCommands, StatusBarShowsAnEmailBeingSentAndEveryReceivedRecord) {
  TMainForm form(Options());
  TShellCommands& c = form.Commands();
  form.show();
  std::shared_ptr<TSMTPClient> smtp = SMTPClient();
  ASSERT_TRUE(smtp);
  TSilentListener server;
  smtp->FServer = "127.0.0.1";
  smtp->FPort = server.Port;
  smtp->FEmail = "station@example.test";
  // Shorter than the 25 seconds waited for the indicator to hide, so the send ends in time even if
  // closing the listener did not wake it.
  smtp->FTimeout = std::chrono::seconds(20);
  std::atomic<bool> ended{false};
  // SendEmail blocks until it fails, while the main thread has to keep processing events to show
  // the indicator. The failure is expected and swallowed, because an exception that leaves a
  // thread's function ends the program.
  std::thread send([&] {
    try {
      smtp->SendEmail({"operator@example.test"}, "Порог", {"Превышен"});
    } catch (...) {
    }
    ended = true;
  });
  EXPECT_TRUE(ProcessEventsUntil([&] { return c.EmailImage->isVisible(); }, 10s)) << "shown while the send runs";
  server.Close();
  EXPECT_TRUE(ProcessEventsUntil([&] { return ended && !c.EmailImage->isVisible(); }, 25s)) << "hidden at its end";
  send.join();

  // Every record held, of every number, newest first; not only the newest per number.
  TTalvoPassiveJSONStore& store = TTalvoPassiveJSONStore::Instance();
  // The store is a singleton shared by the whole process, so it is emptied here and again at the
  // end.
  store.Clear();
  ASSERT_TRUE(store.HandleDatagram(R"({"techNumber":"11111111","timestamp":1700000000,"t":1})", "10.0.0.1"));
  ASSERT_TRUE(store.HandleDatagram(R"({"techNumber":"11111111","timestamp":1700000060,"t":2})", "10.0.0.1"));
  ASSERT_TRUE(store.HandleDatagram(R"({"techNumber":"22222222","timestamp":1700000030,"t":3})", "10.0.0.2"));
  std::vector<std::pair<std::string, std::string>> memos;
  c.ShowMemoHook = [&](const std::string& a, const std::string& b) { memos.emplace_back(a, b); };
  c.PassiveJSONImageDblClick();
  ASSERT_EQ(memos.size(), 1u);
  const std::string& text = memos[0].second;
  // The timestamps end in 000, 060 and 030 for t 1, 2 and 3, so newest first gives t 2, 3, 1. The
  // order crosses the two numbers, and t 1 would be missing if only the newest record of each
  // number were listed.
  const std::size_t second = text.find("\"t\":2"), third = text.find("\"t\":3"), first = text.find("\"t\":1");
  ASSERT_NE(first, std::string::npos) << text;
  ASSERT_NE(second, std::string::npos) << text;
  ASSERT_NE(third, std::string::npos) << text;
  EXPECT_LT(second, third) << text;
  EXPECT_LT(third, first) << text;
  store.Clear();
}

TEST_F(ShellCommands, MenusHoldTheirItemsInBothLanguages) {
  TMainForm form(Options());
  TShellCommands& c = form.Commands();
  struct TCase {
    QAction* item;
    const char* name;
    const char* russian;
    const char* english;
  } cases[] = {
      {c.SaveConfigurationMenuItem, "SaveConfigurationMenuItem", "Сохранить конфигурацию", "Save configuration"},
      {c.BackupMenuItem, "BackupMenuItem", "Создать резервную копии конфигурации и баз данных",
       "Create backup of configuration and databases"},
      {c.RestoreMenuItem, "RestoreMenuItem", "Восстановить конфигурацию и базы данных из резервной копии",
       "Restore configuration and databases from backup file"},
      {c.BackupScheduleMenuItem, "BackupScheduleMenuItem", "Расписание резервного копирования", "Backup schedule"},
      {c.ServiceDaemonStartMenuItem, "ServiceDaemonStartMenuItem", "Запустить службу", "Start the service"},
      {c.ServiceDaemonActivateMenuItem, "ServiceDaemonActivateMenuItem", "Установить службу", "Install the service"},
      {c.FullScreenModeMenuItem, "FullScreenModeMenuItem", "Полноэкранный режим", "Fullscreen mode"},
      {c.TabsOrderMenuItem, "TabsOrderMenuItem", "Порядок вкладок", "Tabs order"},
      {c.ManualMenuItem, "ManualMenuItem", "Руководство пользователя", "User manual"},
      {c.CheckForUpdatesMenuItem, "CheckForUpdatesMenuItem", "Проверить обновления", "Check for updates"},
      {c.ChangeLogMenuItem, "ChangeLogMenuItem", "Список изменений", "Changelog"},
      {c.ConfigurationItems.at("MQTTMenuItem"), "MQTTMenuItem", "MQTT-брокер", "MQTT-broker"},
      {c.NewWindowItems.at(1), "NewChartStatisticFormMenuItem", "Окно просмотра статистики в графическом виде", "Chart"},
  };
  // QAction::text returns a copy, so removing "&" from it leaves the menu's mnemonic alone.
  for (const auto& k : cases) {
    EXPECT_EQ(k.item->objectName().toStdString(), k.name);
    // The shown text; "&" marks the mnemonic.
    EXPECT_EQ(k.item->text().remove('&').toStdString(), k.russian);
  }
  // Hidden top-level menus are skipped, so the comparison covers what the user sees, in its order.
  std::vector<std::string> bar;
  for (QAction* a : form.menuBar()->actions())
    if (a->isVisible()) bar.push_back(a->text().remove('&').toStdString());
  EXPECT_EQ(bar, (std::vector<std::string>{"MRL+", "Конфигурация", "Новое окно", "Вид", "Помощь"}));
  ShotMenu(c.ConfigurationMenuItem, "menu_configuration_ru");
  ShotMenu(form.ViewMenuItem, "menu_view_ru");
  ShotMenu(c.ServiceDaemonMenuItem, "menu_service_ru");
  TLanguageManager::GetInstance().SetEnglishLanguage();
  TranslateForm(&form, "TMainForm");
  // The same actions are checked again on the same form, so a language change must reach items
  // that already exist.
  for (const auto& k : cases) EXPECT_EQ(k.item->text().remove('&').toStdString(), k.english);
  ShotMenu(form.ViewMenuItem, "menu_view_en");
}

TEST_F(ShellCommands, WindowCommandsRenameMoveAndProposeCaptions) {
  // The proposal takes the lowest free number from 1 up: with #1 and #3 taken it is #2, not #4.
  // The last row shows that a caption differing only in letter case does not count as taken when
  // the predicate compares exactly.
  struct TCase {
    std::vector<std::string> taken;
    const char* proposal;
  } captions[] = {
      {{}, "График #1"},
      {{"График #1", "График #2"}, "График #3"},
      {{"График #1", "График #3"}, "График #2"},
      {{"график #1"}, "График #1"},
  };
  for (const auto& k : captions)
    EXPECT_EQ(ProposeWindowCaption("График", [&](const std::string& s) {
                return std::find(k.taken.begin(), k.taken.end(), s) != k.taken.end();
              }),
              k.proposal);

  TMainForm form(Options());
  TShellCommands& c = form.Commands();
  // The first argument tells a window that is kept in the configuration from a temporary one. The
  // moves below rely on this difference.
  auto* a = new TTestFrame(true, "Первое");
  auto* b = new TTestFrame(true, "Второе");
  auto* t = new TTestFrame(false, "Временное");
  for (TAttachableFrame* f : {static_cast<TAttachableFrame*>(a), static_cast<TAttachableFrame*>(b), static_cast<TAttachableFrame*>(t)}) {
    form.ConnectAttachableFrame(f);
    form.AttachFrame(f, false);
  }
  const auto order = [&] {
    std::vector<std::string> out;
    for (TTabItem* tab : form.TabItems()) out.push_back(tab->Frame->Caption());
    return out;
  };
  // Chooses the tab that the tab menu's commands act on, as a right click on it would.
  form.SetPopupTab(form.FindTabItem(a));
  c.MoveLeftMenuItemClick();
  EXPECT_EQ(order(), (std::vector<std::string>{"Первое", "Второе", "Временное"})) << "nothing left of the first";
  c.MoveRightMenuItemClick();
  EXPECT_EQ(order(), (std::vector<std::string>{"Второе", "Первое", "Временное"}));
  const std::string ini = TMainForm::MainFormConfigFile();
  ASSERT_TRUE(FileExists(ini));
  // The move has already written the new order to the file, without waiting for the form to close.
  // These bytes are the reference for the temporary window's move, which changes the order on
  // screen but not the file.
  const std::string saved = ReadFileBytes(ini);
  form.SetPopupTab(form.FindTabItem(t));
  c.MoveLeftMenuItemClick();
  EXPECT_EQ(order(), (std::vector<std::string>{"Второе", "Временное", "Первое"}));
  EXPECT_EQ(ReadFileBytes(ini), saved) << "a temporary window's move is not saved";

  // Stands in for the input dialog. The text comes in as the current caption and goes out as the
  // new one, and returning true means OK.
  c.InputQuery = [](const std::string& aCaption, const std::string& aPrompt, std::string& aText) {
    EXPECT_EQ(aCaption, "Переименование окна");
    EXPECT_EQ(aPrompt, "Введите заголовок окна");
    EXPECT_EQ(aText, "Второе");
    aText = "Первое";  // the caption of another window is accepted
    return true;
  };
  form.SetPopupTab(form.FindTabItem(b));
  c.RenameFormMenuItemClick();
  EXPECT_EQ(b->Caption(), "Первое");
  // The earlier moves brought this window to index 0. A tab's text is the caption followed by two
  // spaces.
  EXPECT_EQ(form.TabControl->tabText(0).toStdString(), "Первое  ");

  std::string opened;
  c.OpenDocument = [&](const std::string& p) { opened = p; };
  c.ManualMenuItemClick();
  EXPECT_EQ(opened, ExtractFilePath(ExecutablePath()) + "manual.pdf");
  // The manual is one file for both languages, but the change log's name carries the language,
  // here ru.
  c.ChangeLogMenuItemClick();
  EXPECT_EQ(opened, ExtractFilePath(ExecutablePath()) + "changelog_ru.html");
}

// Goes through the dialogs once per language. The first pass uses the Russian set by SetUp; only
// the second one switches.
TEST_F(ShellCommands, DialogsAndProgressScreenshots) {
  TAutobackup autobackup;
  autobackup.Active = true;
  autobackup.SaveFolder = "/nonexistent/backups";
  autobackup.Count = 0;
  auto s = std::make_unique<TSchedule>();
  s->Active = true;
  s->Periodicity = TSchedulePeriodicity::Weekly;
  s->WeekDay = 5;
  s->DayTime = EncodeTime(18, 30);
  autobackup.Schedules.push_back(std::move(s));
  for (const char* language : {"ru", "en"}) {
    if (std::string(language) == "en") TLanguageManager::GetInstance().SetEnglishLanguage();
    TAutobackupSettingsForm form(nullptr);
    form.FormShow(autobackup);
    EXPECT_EQ(form.CountSpinBox->value(), 1) << "a count below 1 shows as 1";
    EXPECT_FALSE(form.OKButton->isEnabled()) << "an active autobackup needs its folder";
    // The folder button's text is red while the chosen folder does not exist and turns black once
    // an existing one is picked.
    EXPECT_EQ(form.SaveToFolderButton->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
    {
      TAutobackup unset;
      unset.Active = true;
      TAutobackupSettingsForm empty(nullptr);
      empty.FormShow(unset);
      EXPECT_FALSE(empty.OKButton->isEnabled()) << "an unset folder is no folder, not \"/\"";
    }
    // With autobackup switched off, the missing folder no longer matters, so OK is allowed again
    // and the count cannot be edited.
    form.ActiveCheckBox->setChecked(false);
    EXPECT_TRUE(form.OKButton->isEnabled());
    EXPECT_FALSE(form.CountSpinBox->isEnabled());
    form.ActiveCheckBox->setChecked(true);
    form.ChooseFolder = [&](const std::string&) { return config.Root().string(); };
    form.SaveToFolderButtonClick();
    EXPECT_TRUE(form.OKButton->isEnabled());
    EXPECT_EQ(form.SaveToFolderButton->palette().color(QPalette::ButtonText), QColor(0, 0, 0));
    form.resize(420, 520);
    form.show();
    Shot(form, std::string("autobackup_settings_") + language);
    // The result goes into a fresh object, because the next language pass must start again from
    // the missing folder and the count of 0.
    TAutobackup applied;
    form.Apply(applied);
    EXPECT_EQ(applied.SaveFolder, config.Root().string());
    ASSERT_EQ(applied.Schedules.size(), 1u);
    EXPECT_EQ(applied.Schedules[0]->WeekDay, 5);

    TWebBrowserForm browser(nullptr);
    browser.setWindowTitle(std::string(language) == "en" ? "A new version is available" : "Обнаружена новая версия");
    browser.OKButton->setText(std::string(language) == "en" ? "Download the installer" : "Скачать инсталлятор");
    browser.SetPage("<h2>Версия 99.0.0</h2><ul><li>Новые приборы</li></ul><script>document.write('INJECTED')</script>"
                    "<img src=\"http://127.0.0.1:1/x.png\">");
    // QTextBrowser does not run JavaScript; this checks that the script's source does not appear
    // as text on the page either.
    EXPECT_EQ(browser.WebBrowser->toPlainText().toStdString().find("INJECTED"), std::string::npos);
    browser.show();
    Shot(browser, std::string("update_changelog_") + language);

    TProgressForm progress(nullptr, std::string(language) == "en" ? "Backup" : "Резервная копия",
                           std::string(language) == "en" ? "Creating backup..." : "Создание резервной копии", true);
    progress.show();
    Shot(progress, std::string("backup_progress_") + language);
  }
}

}  // namespace
}  // namespace mrl

namespace mrl {
namespace {

// Lets the station's scheduler start a backup and then looks at the folder. The existing archive
// is number 4, so the new one gets 5, and with a count of 0 treated as 1 only the newest stays.
TEST_F(ShellCommands, TheSchedulerRunsTheAutomaticBackup) {
  const fs::path save = config.Root().parent_path() / ("shell-autobackup-" + std::to_string(::getpid()));
  fs::create_directories(save);
  {
    std::ofstream(save / "mrl_autobackup_4.mrlzip") << "old";
    TMainForm form(Options());
    TShellCommands& c = form.Commands();
    c.ServiceStateQuery = [] { return TServiceView{}; };
    TAutobackup& a = c.Autobackup();
    a.Active = true;
    a.SaveFolder = save.string();
    a.Count = 0;  // as if never set: the new archive stays
    auto s = std::make_unique<TSchedule>();
    s->Active = true;
    s->Periodicity = TSchedulePeriodicity::Daily;
    const TDateTime now = NowDateTime();
    // One second in the past makes the schedule due at the moment passed to Tick, so the test
    // starts the backup itself and need not wait for a timer.
    s->Upcoming = now - EncodeTime(0, 0, 1);
    a.Schedules.push_back(std::move(s));
    ASSERT_NE(form.Station().Scheduler(), nullptr);
    form.Station().Scheduler()->Tick(now);
    ASSERT_NE(c.AutobackupRule().BackupThread(), nullptr);
    EXPECT_TRUE(ProcessEventsUntil([&] { return c.AutobackupRule().BackupThread()->Finished(); }, 20s));
    c.AutobackupRule().Release();
    EXPECT_FALSE(c.AutobackupActiveImage->isVisible());
    // The run must move the schedule to a later time, otherwise the next tick would find it due
    // again.
    EXPECT_GT(a.Schedules[0]->Upcoming, now);
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(save)) names.push_back(e.path().filename().string());
  // Compares the whole folder, so besides the removed old archive this also proves that no
  // temporary file of the backup is left behind.
  EXPECT_EQ(names, std::vector<std::string>{"mrl_autobackup_5.mrlzip"});
  TBackupInfo info;
  EXPECT_TRUE(ExtractBackupInfo((save / "mrl_autobackup_5.mrlzip").string(), info));
  fs::remove_all(save);
}

}  // namespace
}  // namespace mrl
