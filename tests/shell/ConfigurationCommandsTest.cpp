// Guards the configuration menu's settings commands: the permission is checked before any dialog opens, OK rewrites the component's file and journals once, Cancel changes nothing.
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
#include "platform/Files.h"
#include "shell/MainForm.h"
#include "shell/ShellCommands.h"
#include "widgets/ShellTexts.h"
#include "widgets/WidgetsTestSupport.h"

namespace mrl {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ProcessEventsUntil;

// Answers every modal dialog that opens while it lives, and counts them.
class TDialogAnswerer {
 public:
  explicit TDialogAnswerer(bool aAccept) : FAccept(aAccept) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] {
      QWidget* modal = QApplication::activeModalWidget();
      auto* dialog = qobject_cast<QDialog*>(modal);
      if (dialog == nullptr || dialog == FLast) return;
      FLast = dialog;
      ++Opened;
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
  QDialog* FLast = nullptr;
};

class ConfigurationCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterShellTexts();
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  TMainFormOptions Options() {
    TMainFormOptions o;
    o.SingleInstanceName = "configuration-commands-test-" + std::to_string(::getpid());
    o.CommandLine.Russian = true;
    o.ServiceRunning = [] { return false; };
    o.QuitOnClose = false;
    o.Report = [](const std::string&) {};
    return o;
  }
  test::TTempConfig config;
  test::TMessageRecorder messages;
};

int EntriesWithText(TShellCommands& aCommands, const std::string& aText) {
  int count = 0;
  for (const TJournalEntry& e : aCommands.LastEvents().Events())
    if (e.Text == aText) ++count;
  return count;
}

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
  auto user = std::make_shared<TUser>();
  user->SetName("operator");
  Users->Add(user);
  user->SetLogged(true);
  const std::string sentinel = "[Untouched]\r\n";
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Item);
    QAction* item = c.ConfigurationItems.at(k.Item);
    const fs::path file = config.Root() / k.File;
    std::ofstream(file, std::ios::binary) << sentinel;

    // Every permission but the command's: refused before any dialog.
    TUserPermissions allButOne;
    for (int p = 0; p < UserPermissionCount; ++p) allButOne.Include(static_cast<TUserPermission>(p));
    allButOne.Exclude(k.Permission);
    user->SetPermissions(allButOne);
    messages.Requests.clear();
    {
      TDialogAnswerer answerer(false);
      item->trigger();
      QCoreApplication::processEvents();
      EXPECT_EQ(answerer.Opened, 0);
    }
    ASSERT_EQ(messages.Texts().size(), 1u);
    EXPECT_NE(messages.Texts()[0].find("отсутствует в списке прав текущего пользователя"), std::string::npos)
        << messages.Texts()[0];

    // The command's permission alone opens its own dialog; Cancel writes nothing.
    user->SetPermissions(TUserPermissions{k.Permission});
    messages.Requests.clear();
    {
      TDialogAnswerer answerer(false);
      item->trigger();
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
    ASSERT_TRUE(ProcessEventsUntil([&] { return EntriesWithText(c, k.JournalText) > 0; }, 20s));
    EXPECT_EQ(EntriesWithText(c, k.JournalText), 1);
    for (const TJournalEntry& e : c.LastEvents().Events())
      if (e.Text == k.JournalText) EXPECT_EQ(e.User, user->GUID()) << "in the current user's name";
  }
}

}  // namespace
}  // namespace mrl
