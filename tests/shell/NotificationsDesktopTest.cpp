// Does the built TalvoMirelon under Xvfb, when a threshold of its polled calculator is crossed, start the notification's command line with the event document, send its e-mail through its e-mail client, and try its sound, the shipped one beside it, without a sound card neither hanging its poll nor ending?
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "notifications/SMTPPeer.h"
#include "shell/DesktopSession.h"
#include "shell/XvfbDisplay.h"
#include "support/StationProcess.h"

// A namespace of its own: the test sources are compiled in batches.
namespace mrl::notificationsdesktoptest {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBoiler = "{0000D101-0000-4000-8000-000000000001}";
constexpr const char* kThreshold = "{0000D101-0000-4000-8000-0000000000F1}";
constexpr const char* kList = "{0000D101-0000-4000-8000-0000000000E1}";

// A calculator "Boiler" {K-3}, started with the program and storing every
// poll, whose calculated 5 is over its upper threshold of 3 from the first
// poll: the threshold is watched by a command line, an e-mail to a list of
// one address and a sound.
void WriteStation(const fs::path& aConfig, uint16_t aSMTPPort) {
  const std::string sources = std::string("Active=1\r\nSourceObject0=") + kThreshold + "\r\nSourceEvent0=2\r\n";
  std::ofstream(aConfig / "devices" / (std::string(kBoiler) + ".ini"), std::ios::binary)
      << "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Boiler\r\nTechNumber=K-3\r\n"
      << "PollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
      << "[Channel0]\r\nGUID={0000D101-0000-4000-8000-0000000000C0}\r\nName=Calc\r\nActive=1\r\n\r\n"
      << "[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\n"
      << "GUID={0000D101-0000-4000-8000-0000000000A0}\r\nName=Pressure\r\nSymbol=P\r\nActive=1\r\n"
      << "Formula=2+3\r\nUnits=\r\nDecimal=2\r\n\r\n"
      << "[Channel0_Parameter0_Threshold0]\r\nGUID=" << kThreshold
      << "\r\nActive=1\r\nSignificance=2\r\nDirection=1\r\nValue=3\r\n\r\n"
      << "[Notification0]\r\nIdentifier={9034B6DC-DEAB-4634-8BFE-2F8919841070}\r\n" << sources
      << "CommandLine=" MRL_SOURCE_DIR "/tests/notifications/record_argv.py\r\nJSONArgument=1\r\nHideWindow=1\r\n\r\n"
      << "[Notification1]\r\nIdentifier={3EA04BDC-E12A-4991-A83E-9F4B2DE04082}\r\n" << sources
      << "NotificationRecipientsList0=" << kList << "\r\n\r\n"
      << "[Notification2]\r\nIdentifier={EE696296-5905-4C52-A29D-27C75A054DA0}\r\n" << sources << "\r\n";
  std::ofstream(aConfig / "smtpclient.ini", std::ios::binary)
      << "[SMTPClient]\r\nServer=127.0.0.1\r\nPort=" << aSMTPPort
      << "\r\nIdUseTLS=0\r\nEmail=station@example.org\r\nAuthentication=0\r\n\r\n"
      << "[EmailRecipientsList0]\r\nGUID=" << kList << "\r\nName=Ops\r\nEmail0=ops@example.org\r\n";
}

// The journal's texts; none while it cannot be read.
std::vector<std::string> Journal(const fs::path& aConfig) {
  try {
    return JournalTexts(aConfig / "databases" / "journal.sqlite3");
  } catch (const std::exception&) {
    return {};
  }
}

bool Journalled(const fs::path& aConfig, const std::string& aPart) {
  for (const std::string& text : Journal(aConfig))
    if (text.find(aPart) != std::string::npos) return true;
  return false;
}

TEST(NotificationsDesktop, ACrossedThresholdRunsTheCommandSendsTheEmailAndTriesTheSound) {
  test::OwnNetworkNamespace();
  MRL_REQUIRE_XVFB();
  MRL_REQUIRE_SMTP_PEER();
  test::TTestCertificates certificates;
  test::TSMTPPeer smtp;
  ASSERT_TRUE(smtp.Start(certificates, "plain")) << smtp.Peer.Output();
  test::TXvfbDisplay xvfb;
  ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
  TStationFolder folder(MRL_DESKTOP_BINARY);
  // The sound an installation puts beside the program.
  fs::copy_file(MRL_BINARY_DIR "/shell/notification.wav", fs::path(folder.Binary()).parent_path() / "notification.wav");
  WriteStation(folder.Config(), smtp.Port);
  const fs::path record = folder.Config().parent_path() / "argv.json";

  std::map<std::string, std::string> environment = test::XcbEnvironment(xvfb.Display());
  environment["MRL_ARGV_RECORD"] = record.string();
  test::TDesktopChild desktop({folder.Binary(), "-portable", "-nosplash", "-english"}, environment);
  ASSERT_TRUE(desktop.Started());
  ASSERT_TRUE(desktop.WaitFor("main form shown", 30s)) << desktop.Output();

  // The command line, with the event as its one argument.
  ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(record); }, 20s)) << desktop.Output();
  const nlohmann::json argv = nlohmann::json::parse(test::FileText(record));
  ASSERT_EQ(argv["argv"].size(), 1u) << argv.dump();
  const nlohmann::json document = nlohmann::json::parse(argv["argv"][0].get<std::string>());
  EXPECT_EQ(document["deviceName"], "Boiler") << document.dump();
  EXPECT_EQ(document["techNumber"], "K-3") << document.dump();
  ASSERT_EQ(document["events"].size(), 1u) << document.dump();
  EXPECT_EQ(document["events"][0]["type"], "thresholdViolation") << document.dump();
  EXPECT_EQ(argv["stdout"], "/dev/null");

  // The e-mail, in the program's language.
  ASSERT_TRUE(test::WaitUntil([&] { return !smtp.Messages().empty(); }, 20s)) << desktop.Output() << smtp.Peer.Output();
  const nlohmann::json message = smtp.Messages()[0];
  EXPECT_EQ(message["rcpt_tos"], nlohmann::json::array({"ops@example.org"}));
  EXPECT_EQ(message["mail_from"], "station@example.org");
  EXPECT_EQ(message["subject"], "Notification from Talvo Mirelon") << message.dump();
  EXPECT_NE(message["body"].get<std::string>().find("Boiler {K-3}/Calc/P"), std::string::npos) << message["body"];

  // The sound: the shipped file is found and is a WAV image (neither of
  // those errors); with no sound card the device's absence is journalled,
  // with one it plays. Either way the poll goes on and the program stays.
  ASSERT_TRUE(test::WaitUntil([&] { return Journalled(folder.Config(), "Sound notification \""); }, 20s))
      << desktop.Output();
  const fs::path database = folder.Config() / "databases" / (std::string(kBoiler) + ".sqlite3");
  const int64_t rows = StoredStatisticRows(database);
  EXPECT_TRUE(test::WaitUntil([&] { return StoredStatisticRows(database) >= rows + 2; }, 20s)) << desktop.Output();
  for (const std::string& text : Journal(folder.Config())) {
    EXPECT_EQ(text.find("The sound file was not loaded!"), std::string::npos) << text;
    EXPECT_EQ(text.find("The sound file is in a format other than WAV!"), std::string::npos) << text;
  }
  const bool card = fs::exists("/dev/snd");
  if (!card)
    EXPECT_TRUE(Journalled(folder.Config(), "The sound device is unavailable: ")) << desktop.Output();
  // The main window still answers: it takes its close and asks.
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  ASSERT_EQ(test::Drive({"wait", "Talvo Mirelon", "10000"}), 0) << desktop.Output();
  const std::string shots = MRL_BINARY_DIR "/test-artifacts/shell";
  fs::create_directories(shots);
  EXPECT_EQ(test::Drive({"screenshot", shots + "/notifications_sent.png"}), 0);
  ASSERT_NO_FATAL_FAILURE(test::CloseDesktop(desktop));
}

}  // namespace
}  // namespace mrl::notificationsdesktoptest
