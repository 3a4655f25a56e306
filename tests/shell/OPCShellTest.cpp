// Does the desktop treat live OPC clients as the program's users: the settings command asks whether to end their sessions and sends the notice only on Yes, closing warns of them, and the status bar shows them?
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTimer>

#include <string>
#include <vector>

#include "core/Users.h"
#include "opcserver/OPCServer.h"
#include "opcserver/com/ClassTable.h"
#include "platform/Text.h"
#include "shell/MainForm.h"
#include "shell/ShellCommands.h"
#include "widgets/ShellTexts.h"
#include "widgets/WidgetsTestSupport.h"
#include "shell/TestMainFormOptions.h"

namespace mrl {
namespace {

using namespace opc;
using namespace com;

// A client's shutdown sink that keeps the reasons it got.
class TShutdownSink final : public TComObject<IOPCShutdown> {
 public:
  HRESULT ShutdownRequest(const char16_t* aReason) override {
    Reasons.push_back(aReason == nullptr ? std::string() : UTF16ToUTF8(aReason));
    return S_OK;
  }
  std::vector<std::string> Reasons;
};

// Accepts the next dialog that opens while it lives.
class TAcceptDialogs {
 public:
  TAcceptDialogs() {
    QObject::connect(&FTimer, &QTimer::timeout, [] {
      if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->accept();
    });
    FTimer.start(5);
  }

 private:
  QTimer FTimer;
};

class OPCShell : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterShellTexts();
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  TMainFormOptions Options() {
    return test::QuietMainFormOptions("opc-shell-test");
  }
  test::TTempConfig config;
  test::TMessageRecorder messages;
};

TEST_F(OPCShell, LiveClientsAreAskedToLeaveOnlyOnYesAndAreShownAndWarnedOf) {
  TMainForm form(Options());
  TShellCommands& c = form.Commands();
  QAction* settings = c.ConfigurationItems.at("OPCServerMenuItem");
  const std::string question =
      "Внимание! В данный момент программа используется в качестве OPC-сервера. Некоторые изменения в настройках не "
      "могут быть применены в рамках существующих сессий.\nРазорвать текущие подключения?";

  // No client: the settings change asks nothing; closing asks the plain question.
  {
    TAcceptDialogs accept;
    settings->trigger();
  }
  EXPECT_TRUE(messages.Texts().empty());
  c.Idle();
  EXPECT_FALSE(c.OPCServerImage->isVisibleTo(c.OPCServerImage->parentWidget()));
  messages.Answer = false;
  EXPECT_FALSE(form.FormCloseQuery());
  ASSERT_EQ(messages.Texts().size(), 1u);
  EXPECT_EQ(messages.Texts()[0], "Завершить работу программы?");

  // A client with a shutdown sink.
  ComPtr<IOPCServer> server;
  ASSERT_EQ(CreateComInstance(CLSID_MRLOPCCOMServer, server), S_OK);
  ComPtr<IConnectionPointContainer> container;
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(server.As(container), S_OK);
  ASSERT_EQ(container->FindConnectionPoint(IOPCShutdown::Iid, point.Put()), S_OK);
  auto sink = MakeCom<TShutdownSink, IOPCShutdown>();
  uint32_t cookie = 0;
  ASSERT_EQ(point->Advise(sink.Get(), &cookie), S_OK);
  auto* reasons = &static_cast<TShutdownSink*>(sink.Get())->Reasons;
  c.Idle();
  EXPECT_TRUE(c.OPCServerImage->isVisibleTo(c.OPCServerImage->parentWidget()));

  // No keeps the session; Yes sends the notice.
  for (const bool yes : {false, true}) {
    SCOPED_TRACE(yes);
    messages.Requests.clear();
    messages.Answer = yes;
    {
      TAcceptDialogs accept;
      settings->trigger();
    }
    ASSERT_EQ(messages.Texts(), std::vector<std::string>{question});
    EXPECT_EQ(*reasons, yes ? std::vector<std::string>{"Talvo Mirelon settings changed"} : std::vector<std::string>{});
  }
  messages.Requests.clear();
  messages.Answer = false;
  EXPECT_FALSE(form.FormCloseQuery());
  ASSERT_EQ(messages.Texts().size(), 1u);
  EXPECT_EQ(messages.Texts()[0].rfind("Внимание! Программа используется в качестве OPC-сервера.", 0), 0u)
      << messages.Texts()[0];
  point->Unadvise(cookie);
}

}  // namespace
}  // namespace mrl
