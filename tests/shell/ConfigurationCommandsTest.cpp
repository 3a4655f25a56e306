// Guards the configuration menu's settings commands and the users command: the permission is checked before any dialog opens, OK rewrites the component's file and journals once, Cancel changes nothing, and connected OPC clients are asked to disconnect only when the user agrees.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QTimer>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/Users.h"
#include "opcserver/OPCServer.h"
#include "opcserver/com/ClassTable.h"
#include "platform/Files.h"
#include "shell/MainForm.h"
#include "shell/ShellCommands.h"
#include "widgets/ShellTexts.h"
#include "widgets/WidgetsTestSupport.h"
#include "shell/TestMainFormOptions.h"

namespace mrl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProcessEventsUntil;

// Answers every modal dialog that opens while it lives, and counts them.
class TDialogAnswerer {
 public:
  // A command that runs a modal dialog does not return until the dialog closes, so the answer has
  // to come from inside the dialog's own event loop, where this timer keeps firing. The object
  // must therefore exist before the command is triggered. The connection ends with FTimer, a
  // member, so the captured pointer is not used after destruction.
  explicit TDialogAnswerer(bool aAccept) : FAccept(aAccept) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      auto* dialog = qobject_cast<QDialog*>(modal);
      // The cast gives null when no modal window is open or when it is not a QDialog. A dialog
      // already answered may still be the active one at the next tick and must not be counted
      // twice.
      if (dialog == nullptr || dialog == FLast) return;
      FLast = dialog;
      ++Opened;
      // Name and count are taken before the answer, while the dialog is certain to exist.
      Names.push_back(dialog->objectName().toStdString());
      if (FAccept)
        dialog->accept();
      else
        dialog->reject();
    });
    FTimer.start(5);
  }
  int Opened = 0;
  std::vector<std::string> Names;

 private:
  bool FAccept;
  QTimer FTimer;
  // Used only for comparison and not dereferenced, since the dialog may be gone by the next tick.
  QDialog* FLast = nullptr;
};

// The temporary configuration and the message recorder are members, so they are built before the
// form in a test's body and destroyed after it.
class ConfigurationCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterShellTexts();
    // The texts the tests compare with are the Russian ones.
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  TMainFormOptions Options() {
    return test::QuietMainFormOptions("configuration-commands-test");
  }
  test::TTempConfig config;
  test::TMessageRecorder messages;
};

// Counts exact matches among the latest journal entries. Entries arrive there with a delay, so a
// caller has to wait for them before it trusts a count.
int EntriesWithText(TShellCommands& aCommands, const std::string& aText) {
  int count = 0;
  for (const TJournalEntry& e : aCommands.LastEvents().Events())
    if (e.Text == aText) ++count;
  return count;
}

// Each command goes through three runs on the same form: refused without its permission, cancelled
// with it, and accepted with it. The order matters, because the untouched file is checked after
// the first two and the rewritten one after the third.
TEST_F(ConfigurationCommands, EachChecksItsPermissionFirstThenSavesAndJournalsOnlyOnOK) {
  TMainForm form(Options());
  TShellCommands& c = form.Commands();
  struct TCase {
    const char* Item;
    TUserPermission Permission;
    const char* File;  // under the configuration folder
    const char* Dialog;
    const char* JournalText;
  } cases[] = {
      {"SMTPMenuItem", TUserPermission::upEditNotificationConfiguration, "smtpclient.ini", "SMTPSettingsForm",
       "Изменены настройки электронной почты и/или списков получателей"},
      {"GSMMenuItem", TUserPermission::upEditNotificationConfiguration, "gsmclient.ini", "GSMSettingsForm",
       "Изменены настройки GSM-модема и/или списков получателей"},
      {"TelegramMenuItem", TUserPermission::upEditNotificationConfiguration, "telegramclient.ini",
       "TelegramSettingsForm", "Изменены настройки Телеграм-бота и/или списков получателей"},
      {"ViberMenuItem", TUserPermission::upEditNotificationConfiguration, "viberclient.ini", "ViberSettingsForm",
       "Изменены настройки Viber-бота и/или списков получателей"},
      {"MQTTMenuItem", TUserPermission::upEditMQTTConfiguration, "mqttexporter.ini", "MQTTExporterSettingsForm",
       "Изменены настройки подключения к MQTT-брокеру для экспорта данных приборов"},
      {"WebServerMenuItem", TUserPermission::upEditWebServerConfiguration, "webserver.ini", "WebServerSettingsForm",
       "Изменены настройки веб-сервера"},
      {"TCPServerMenuItem", TUserPermission::upEditTCPServerConfiguration, "tcpserver.ini", "TCPServerSettingsForm",
       "Изменены настройки TCP-сервера"},
      {"OPCServerMenuItem", TUserPermission::upEditOPCServerConfiguration, "opcserver.ini", "OPCServerSettingsForm",
       "Изменены настройки OPC-сервера"},
  };
  // One logged-in user serves all the cases and only its permissions change. It is not made an
  // administrator, so the permission set alone is what the commands have to go by.
  auto user = std::make_shared<TUser>();
  user->SetName("operator");
  Users->Add(user);
  user->SetLogged(true);
  // If the file still equals this text, nothing was written; if it differs, the command saved it.
  const std::string sentinel = "[Untouched]\r\n";
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Item);
    QAction* item = c.ConfigurationItems.at(k.Item);
    const fs::path file = config.Root() / k.File;
    // Written after the form was built and anew for each case, so neither the start nor an earlier
    // command that shares the permission can have touched it.
    std::ofstream(file, std::ios::binary) << sentinel;

    // Every permission but the command's: refused before any dialog.
    TUserPermissions allButOne;
    // With every other permission granted, a refusal can only come from the one left out. A
    // command that checked the wrong permission would open its dialog here.
    for (int p = 0; p < UserPermissionCount; ++p) allButOne.Include(static_cast<TUserPermission>(p));
    allButOne.Exclude(k.Permission);
    user->SetPermissions(allButOne);
    messages.Requests.clear();
    {
      // Should a dialog open against expectation, it is cancelled and counted instead of blocking
      // the test.
      TDialogAnswerer answerer(false);
      item->trigger();
      QCoreApplication::processEvents();
      EXPECT_EQ(answerer.Opened, 0);
    }
    // Fatal on a mismatch, because the next check reads the first text.
    ASSERT_EQ(messages.Texts().size(), 1u);
    EXPECT_NE(messages.Texts()[0].find("отсутствует в списке прав текущего пользователя"), std::string::npos)
        << messages.Texts()[0];

    // The command's permission alone opens its own dialog; Cancel writes nothing.
    user->SetPermissions(TUserPermissions{k.Permission});
    messages.Requests.clear();
    {
      TDialogAnswerer answerer(false);
      item->trigger();
      // Comparing the whole list checks at once that one dialog opened and that it was the
      // command's own.
      EXPECT_EQ(answerer.Names, std::vector<std::string>{k.Dialog});
    }
    EXPECT_TRUE(messages.Texts().empty()) << messages.Texts()[0];
    EXPECT_EQ(ReadFileBytes(file.string()), sentinel);

    // OK: the file is rewritten and the change journalled once (a journal
    // entry of the cancelled run would have arrived before this one).
    {
      TDialogAnswerer answerer(true);
      item->trigger();
      EXPECT_EQ(answerer.Opened, 1);
    }
    EXPECT_TRUE(messages.Texts().empty()) << messages.Texts()[0];
    EXPECT_NE(ReadFileBytes(file.string()), sentinel);
    // The entry reaches the list through the event loop, so the test first waits for at least one
    // and then checks that there is exactly one.
    ASSERT_TRUE(ProcessEventsUntil([&] { return EntriesWithText(c, k.JournalText) > 0; }, 20s));
    EXPECT_EQ(EntriesWithText(c, k.JournalText), 1);
    for (const TJournalEntry& e : c.LastEvents().Events())
      if (e.Text == k.JournalText) EXPECT_EQ(e.User, user->GUID()) << "in the current user's name";
  }
}

// An OPC client's shutdown sink: what it was asked.
class TShutdownSink final : public com::TComObject<opc::IOPCShutdown> {
 public:
  // The reason is copied into a string of its own, so the caller's buffer need not outlive the
  // call.
  com::HRESULT ShutdownRequest(const char16_t* aReason) override {
    Reasons.push_back(aReason);
    return com::S_OK;
  }
  std::vector<std::u16string> Reasons;
};

// The same commands are run first without a client, then with one connected through the COM
// interfaces, as an outside client would do it. The message recorder's Answer plays the user's Yes
// or No.
TEST_F(ConfigurationCommands, ConnectedOPCClientsAreAskedToDisconnectOnlyWhenTheUserAgrees) {
  TMainForm form(Options());
  TShellCommands& c = form.Commands();
  const std::string question =
      "Внимание! В данный момент программа используется в качестве OPC-сервера. Некоторые изменения в настройках не "
      "могут быть применены в рамках существующих сессий.\nРазорвать текущие подключения?";
  // Counts the question among the requests recorded since the last clear, and checks on each one
  // that No is the default answer.
  auto questions = [&] {
    int n = 0;
    for (const TMessageRequest& r : messages.Requests)
      if (r.Text == question) {
        EXPECT_TRUE(r.DefaultNo);
        EXPECT_EQ(r.Kind, TMessageKind::WarningQuestion);
        ++n;
      }
    return n;
  };
  // Stands in for the users dialog: true means OK, and the list stays as it was.
  form.EditUsersDialog = [](TUserList&) { return true; };
  // The settings dialog is confirmed with OK in both uses; aAnswer decides only the question about
  // the connected clients.
  auto settings = [&](bool aAnswer) {
    messages.Requests.clear();
    messages.Answer = aAnswer;
    TDialogAnswerer answerer(true);
    c.OPCServerMenuItemClick();
  };

  // No client connected: nothing is asked.
  settings(true);
  form.UsersMenuItemClick();
  // Covers both commands, since the requests were last cleared at the start of settings().
  EXPECT_EQ(questions(), 0);

  opc::RegisterOPCServerClasses();
  com::ComPtr<opc::IOPCServer> server;
  // The client's path: create the server, ask it for its connection points, find the one for
  // shutdown requests and register the sink there. Each step needs the pointer from the one
  // before.
  ASSERT_EQ(com::CreateComInstance(opc::CLSID_MRLOPCCOMServer, server), com::S_OK);
  com::ComPtr<com::IConnectionPointContainer> container;
  ASSERT_EQ(server.As(container), com::S_OK);
  com::ComPtr<com::IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(opc::IOPCShutdown::Iid, point.Put()), com::S_OK);
  auto sink = com::MakeCom<TShutdownSink, opc::IOPCShutdown>();
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(sink.Get(), &cookie), com::S_OK);
  // The cast back is valid because MakeCom created exactly this class. The reference lives as long
  // as the sink pointer holds the object.
  auto& reasons = static_cast<TShutdownSink*>(sink.Get())->Reasons;

  settings(false);
  EXPECT_EQ(questions(), 1);
  EXPECT_TRUE(reasons.empty()) << "No keeps the clients connected";
  settings(true);
  EXPECT_EQ(questions(), 1);
  // The reasons are not cleared between the runs, so a list of exactly one also shows that the
  // refused run sent nothing.
  EXPECT_EQ(reasons, std::vector<std::u16string>{u"Talvo Mirelon settings changed"});

  // The users command asks only with users defined and the OPC security on.
  struct TCase {
    // The sink only records the request and stays registered, so a client is still connected in
    // all three cases, and users and security alone decide.
    bool users, security;
    int questions;
  } cases[] = {{false, true, 0}, {true, false, 0}, {true, true, 1}};
  for (const TCase& k : cases) {
    // The user list is shared by the whole process, so a user from the previous case must go
    // first.
    Users->Clear();
    if (k.users) {
      auto user = std::make_shared<TUser>();
      user->SetName("admin");
      user->SetAdmin(true);
      Users->Add(user);
    }
    opc::OPCServerSettings().SPActive = k.security;
    messages.Requests.clear();
    messages.Answer = false;
    form.UsersMenuItemClick();
    EXPECT_EQ(questions(), k.questions) << k.users << k.security;
  }
  // The settings and the users outlive this test; they are put back so that the next one starts
  // with the defaults.
  opc::OPCServerSettings() = {};
  Users->Clear();
  point->Unadvise(cookie);
}

TEST_F(ConfigurationCommands, AUserWhoLoggedInInTheUsersDialogIsJournalledAndRemembered) {
  TMainForm form(Options());
  auto admin = std::make_shared<TUser>();
  admin->SetName("Иванов");
  admin->SetAdmin(true);
  // Plays a dialog in which an administrator is added, logs in and confirms with OK, all before
  // the command goes on.
  form.EditUsersDialog = [&](TUserList& aUsers) {
    aUsers.Add(admin);
    admin->SetLogged(true);
    return true;
  };
  form.UsersMenuItemClick();
  EXPECT_EQ(form.LastUser(), "Иванов");
  EXPECT_NE(ReadFileBytes(TMainForm::MainFormConfigFile()).find("Иванов"), std::string::npos);
  EXPECT_NE(ReadFileBytes((config.Root() / "users.ini").string()).find("Иванов"), std::string::npos);

  // The same user staying logged in is no new login.
  int logins = 0;
  // The counter records openings of the dialog, not log-ins: it proves that the second command
  // really reached it.
  form.EditUsersDialog = [&](TUserList&) {
    ++logins;
    return true;
  };
  form.UsersMenuItemClick();
  EXPECT_EQ(logins, 1);
  // The first command gives two entries, the changed list and the login, and the second gives one
  // more for the list: 2 + 1 = 3. The comparison yields 0 or 1 and is added up.
  ASSERT_TRUE(ProcessEventsUntil(
      [&] {
        int changed = 0;
        for (const TJournalEntry& e : form.Commands().LastEvents().Events()) changed += e.User == admin->GUID();
        return changed >= 3;
      },
      20s));
  // Counted again for an exact match, because the wait would also end with a fourth entry.
  int entries = 0;
  for (const TJournalEntry& e : form.Commands().LastEvents().Events()) entries += e.User == admin->GUID();
  EXPECT_EQ(entries, 3) << "two changes of the list and one login";

  // Cancel writes nothing.
  const std::string users = ReadFileBytes((config.Root() / "users.ini").string());
  // The list is emptied before the dialog reports Cancel, so the unchanged file shows that the
  // edit was not saved.
  form.EditUsersDialog = [](TUserList& aUsers) {
    aUsers.Clear();
    return false;
  };
  form.UsersMenuItemClick();
  EXPECT_EQ(ReadFileBytes((config.Root() / "users.ini").string()), users);
  Users->Clear();
}

TEST_F(ConfigurationCommands, SaveConfigurationWritesEveryComponentsFile) {
  TMainForm form(Options());
  const char* files[] = {"mainform.ini",       "users.ini",      "smtpclient.ini", "gsmclient.ini",
                         "telegramclient.ini", "viberclient.ini", "mqttexporter.ini", "autobackup.ini",
                         "webserver.ini",      "tcpserver.ini",  "opcserver.ini",  "opcua.ini"};
  // Removed after the form was built, so a file found later can only have been written after this
  // point.
  for (const char* f : files) fs::remove(config.Root() / f);
  form.Commands().SaveConfigurationMenuItemClick();
  for (const char* f : files) EXPECT_TRUE(fs::exists(config.Root() / f)) << f;
}

}  // namespace
}  // namespace mrl
