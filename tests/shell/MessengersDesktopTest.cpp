// Does the built TalvoMirelon under Xvfb send a crossed threshold both as a Telegram and as a Viber message, to each server's own name over verified HTTPS?
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "notifications/MessengerServers.h"
#include "shell/DesktopSession.h"
#include "shell/XvfbDisplay.h"
#include "support/StationProcess.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

TEST(DesktopMessengers, ACrossedThresholdReachesTelegramAndViber) {
  test::TMessengerServers servers;
  if (std::string why; !servers.OwnMounts(why)) {
    // Under CI a missing mount namespace fails the test, so the check cannot drop out unnoticed;
    // elsewhere it only skips.
    if (test::CIRun()) FAIL() << "no mount namespace of its own: " << why;
    GTEST_SKIP() << "no mount namespace of its own (needs root): " << why;
  }
  test::OwnNetworkNamespace();
  MRL_REQUIRE_XVFB();
  test::TXvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
  TStationFolder folder(MRL_DESKTOP_BINARY);
  // A fatal failure inside a helper returns from that helper alone, so this wrapper is what ends
  // the test too.
  ASSERT_NO_FATAL_FAILURE(servers.Start(folder.Config().parent_path()));
  test::WriteThresholdMessengers(folder.Config());

  test::TDesktopChild desktop({folder.Binary(), "-portable", "-nosplash", "-english"},
                              test::XcbEnvironment(xvfb.Display()));
  ASSERT_TRUE(desktop.Started());
  ASSERT_TRUE(desktop.WaitFor("main form shown", 30s)) << desktop.Output();
  // Fetches the requests anew at each call, so the wait below sees late arrivals.
  const auto sent = [&](const std::string& aPath) {
    for (const nlohmann::json& r : servers.Requests())
      if (r["path"] == aPath) return true;
    return false;
  };
  const std::string telegramPath = "/bot123456:telegram-token/sendMessage", viberPath = "/pa/send_message";
  // Either message may come first. A timeout doesn't end the test, so whatever did arrive is still
  // checked.
  EXPECT_TRUE(test::WaitUntil([&] { return sent(telegramPath) && sent(viberPath); }, 30s)) << desktop.Output();

  for (const nlohmann::json& r : servers.Requests()) {
    if (r["path"] == telegramPath) {
      EXPECT_EQ(r["query"]["chat_id"][0], "-1001234");
      // With start position 0, rfind can match only at the beginning, so a result of 0 means the
      // text starts with this line.
      EXPECT_EQ(r["query"]["text"][0].get<std::string>().rfind("Котёл {K-2}\r\n", 0), 0u) << r["query"]["text"];
      EXPECT_NE(r["query"]["text"][0].get<std::string>().find("Котёл {K-2}/Расчёт/P:"), std::string::npos)
          << r["query"]["text"];
      EXPECT_EQ(r["headers"]["host"], "api.telegram.org");
    } else if (r["path"] == viberPath) {
      EXPECT_EQ(r["method"], "POST");
      EXPECT_EQ(r["headers"]["x-viber-auth-token"], "viber-token");
      EXPECT_EQ(r["headers"]["host"], "chatapi.viber.com");
      const nlohmann::json body = nlohmann::json::parse(r["body"].get<std::string>(), nullptr, false);
      EXPECT_EQ(body["receiver"], "01234567890A==") << r["body"];
      EXPECT_EQ(body["type"], "text") << r["body"];
      // Viber takes its line breaks bare.
      EXPECT_EQ(body["text"].get<std::string>().rfind("Котёл {K-2}\n", 0), 0u) << body["text"];
      EXPECT_NE(body["text"].get<std::string>().find("Котёл {K-2}/Расчёт/P:"), std::string::npos) << body["text"];
    } else {
      // Repeats of the two known paths pass, but a request to a third path fails the test.
      ADD_FAILURE() << "unexpected request " << r.dump();
    }
  }

  desktop.Signal(SIGTERM);
  EXPECT_TRUE(desktop.WaitFor("TalvoMirelon: stopped", 5s)) << desktop.Output();
  ASSERT_NO_FATAL_FAILURE(test::ExpectCleanExit(desktop, 30s));
  // Searched after the exit, so shutdown output counts too. The Telegram token is part of the
  // request path, so a logged path would reveal it.
  EXPECT_EQ(desktop.Output().find("telegram-token"), std::string::npos) << desktop.Output();
  EXPECT_EQ(desktop.Output().find("viber-token"), std::string::npos) << desktop.Output();
}

}  // namespace
}  // namespace mrl
