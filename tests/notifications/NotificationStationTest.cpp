// Does MRLService, after each poll, reach the notifications in a device's file: a command-line program started with the event document, an e-mail through its e-mail client, a sound without its file journalled, an SMS through the modem of its GSM client, and a crossed threshold as a Telegram message to its server's own name over verified HTTPS (and, the service having no Viber client, no Viber message)?
#include <gtest/gtest.h>

#include <stdlib.h>


#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "notifications/MessengerServers.h"
#include "notifications/SMTPPeer.h"
#include "peers/PeerProcess.h"
#include "platform/Sqlite.h"
#include "support/UnreachableDevice.h"

namespace mrl::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kDevice = kUnreachableDevice;
constexpr const char* kList = "{0000B001-0000-4000-8000-0000000000E1}";

class NotificationStation : public ::testing::Test {
 protected:
  void SetUp() override {
    MRL_REQUIRE_SMTP_PEER();
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_notify_station_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::copy_file(MRL_BINARY_DIR "/service/MRLService", root_ / "MRLService");
    std::filesystem::create_directories(Config() / "devices");
    record_ = (root_ / "argv.json").string();
    ::setenv("MRL_ARGV_RECORD", record_.c_str(), 1);
    ASSERT_TRUE(smtp_.Start(certificates_, "plain")) << smtp_.Peer.Output();
  }
  void TearDown() override {
    station_.Stop();
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path Config() const { return root_ / "talvomirelon"; }

  bool WaitFor(const std::function<bool()>& aCondition, std::chrono::seconds aTimeout = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (aCondition()) return true;
      if (!station_.Alive()) return false;
      station_.Drain(100);
    }
    return aCondition();
  }

  std::filesystem::path root_;
  std::string record_;
  TTestCertificates certificates_;
  TSMTPPeer smtp_;
  TPeerProcess station_;
};

TEST_F(NotificationStation, APollErrorReachesEveryKind) {
  // A Modbus TCP device whose slave is not there: every poll is a connection
  // error, which the device's three notifications watch.
  std::ofstream device(Config() / "devices" / (std::string(kDevice) + ".ini"), std::ios::binary);
  const std::string sources = std::string("Active=1\r\nSourceObject0=") + kDevice + "\r\nSourceEvent0=0\r\n";
  device << UnreachableModbusDevice()
         << "[Notification0]\r\nIdentifier={9034B6DC-DEAB-4634-8BFE-2F8919841070}\r\n" << sources
         << "CommandLine=" << MRL_SOURCE_DIR << "/tests/notifications/record_argv.py\r\nJSONArgument=1\r\n"
         << "HideWindow=1\r\n\r\n"
         << "[Notification1]\r\nIdentifier={3EA04BDC-E12A-4991-A83E-9F4B2DE04082}\r\n" << sources
         << "NotificationRecipientsList0=" << kList << "\r\n\r\n"
         << "[Notification2]\r\nIdentifier={EE696296-5905-4C52-A29D-27C75A054DA0}\r\n" << sources << "\r\n";
  device.close();
  std::ofstream smtp(Config() / "smtpclient.ini", std::ios::binary);
  smtp << "[SMTPClient]\r\nServer=127.0.0.1\r\nPort=" << smtp_.Port
       << "\r\nIdUseTLS=0\r\nEmail=station@example.org\r\nAuthentication=0\r\n\r\n"
       << "[EmailRecipientsList0]\r\nGUID=" << kList << "\r\nName=Ops\r\nEmail0=ops@example.org\r\n";
  smtp.close();

  ASSERT_TRUE(station_.Start({(root_ / "MRLService").string(), "-portable"}));
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(record_); })) << station_.Output();
  std::ifstream in(record_);
  const nlohmann::json record = nlohmann::json::parse(in);
  ASSERT_EQ(record["argv"].size(), 1u);
  const nlohmann::json document = nlohmann::json::parse(record["argv"][0].get<std::string>());
  EXPECT_EQ(document["deviceName"], "Насос");
  EXPECT_EQ(document["events"][0]["type"], "deviceError");
  EXPECT_EQ(record["stdout"], "/dev/null");

  ASSERT_TRUE(WaitFor([&] { return !smtp_.Messages().empty(); })) << station_.Output();
  const nlohmann::json message = smtp_.Messages()[0];
  EXPECT_EQ(message["rcpt_tos"], nlohmann::json::array({"ops@example.org"}));
  EXPECT_EQ(message["subject"], "Оповещение от Talvo Mirelon");
  EXPECT_NE(message["body"].get<std::string>().find("Насос {N-7}"), std::string::npos) << message["body"];

  // No notification.wav beside the program: the sound's failure is an error
  // entry (errors also go to standard error), and the station keeps going.
  EXPECT_TRUE(WaitFor([&] { return station_.Output().find("Звуковой файл не был загружен!") != std::string::npos; }))
      << station_.Output();
  const auto stopping = std::chrono::steady_clock::now();
  station_.Stop(5s);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
}

// The modem's log as text: its bodies are logged as hex of what the client
// typed, itself the PDU in hex.
std::string ModemBodies(const std::filesystem::path& aLog) {
  std::ifstream in(aLog);
  std::string bodies;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("BODY ", 0) == 0)
      for (std::size_t i = 5; i + 1 < line.size(); i += 2)
        bodies += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
  return bodies;
}

TEST(SMSStation, APollErrorGoesOutAsAnSMSThroughTheModemOfTheGSMClient) {
  if (!std::filesystem::exists("/usr/bin/socat")) MRL_PEER_MISSING("socat is not installed");
  std::string pattern = (std::filesystem::temp_directory_path() / "mrl_sms_station_XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path root = pattern;
  struct TRemove {
    std::filesystem::path Root;
    ~TRemove() {
      std::error_code ec;
      std::filesystem::remove_all(Root, ec);
    }
  } remove{root};
  const std::filesystem::path config = root / "talvomirelon";
  std::filesystem::copy_file(MRL_BINARY_DIR "/service/MRLService", root / "MRLService");
  std::filesystem::create_directories(config / "devices");
  TPtyPair pty;
  ASSERT_TRUE(pty.Start());
  const std::filesystem::path log = root / "modem.log";
  TPeerProcess modem;
  ASSERT_TRUE(modem.Start({"/usr/bin/python3", MRL_SOURCE_DIR "/tests/peers/gsm_modem.py", pty.B(), log.string(),
                           "--seconds", "120"}));
  std::string rest;
  ASSERT_TRUE(modem.WaitForPrefix("ready", rest, 20s)) << modem.Output();

  // A Modbus TCP device whose slave is not there: every poll is an error,
  // which its SMS notification sends to the GSM client's list.
  std::ofstream(config / "devices" / (std::string(kDevice) + ".ini"), std::ios::binary)
      << UnreachableModbusDevice()
      << "[Notification0]\r\nIdentifier={6FF53768-E4F2-421A-BAAE-5EA0C5C2153D}\r\nActive=1\r\nSourceObject0="
      << kDevice << "\r\nSourceEvent0=0\r\nNotificationRecipientsList0=" << kList << "\r\n";
  std::ofstream(config / "gsmclient.ini", std::ios::binary)
      << "[GSMClient]\r\nCOMPort=" << pty.A() << "\r\nCOMSpeed=115200\r\nPDUDataEncoding=1\r\n\r\n"
      << "[SMSRecipientsList0]\r\nGUID=" << kList << "\r\nName=Дежурные\r\nNumber0=+71234567890\r\n";

  TPeerProcess station;
  ASSERT_TRUE(station.Start({(root / "MRLService").string(), "-portable"}));
  // The PDU goes to the list's number (its digits swapped in pairs) and
  // carries "Насос {N-7}", the device's name and number, in UCS-2.
  const auto sent = [&] {
    const std::string bodies = ModemBodies(log);
    return bodies.find("1732547698F0") != std::string::npos &&
           bodies.find("041D04300441043E04410020007B004E002D0037007D") != std::string::npos;
  };
  for (const auto until = std::chrono::steady_clock::now() + 30s;
       !sent() && std::chrono::steady_clock::now() < until && station.Alive();)
    station.Drain(100);
  EXPECT_TRUE(sent()) << station.Output() << ModemBodies(log);
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(station.Stop(5s), 0) << station.Output();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
  modem.Stop();
  pty.Stop();
}

// The station started where the messengers' names lead to the test's
// HTTPS stand-in.
class MessengerStation : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why; !servers_.OwnMounts(why)) {
      if (CIRun()) FAIL() << "no mount namespace of its own: " << why;
      GTEST_SKIP() << "no mount namespace of its own (needs root): " << why;
    }
    OwnNetworkNamespace();
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_messenger_station_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    std::filesystem::copy_file(MRL_BINARY_DIR "/service/MRLService", root_ / "MRLService");
    std::filesystem::create_directories(Config() / "devices");
    ASSERT_NO_FATAL_FAILURE(servers_.Start(root_));
  }
  void TearDown() override {
    station_.Stop();
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path Config() const { return root_ / "talvomirelon"; }
  std::vector<nlohmann::json> Requests() const { return servers_.Requests(); }

  std::filesystem::path root_;
  TMessengerServers servers_;
  TPeerProcess station_;
};

TEST_F(MessengerStation, ACrossedThresholdReachesTelegramAndTheServiceSendsNoViber) {
  WriteThresholdMessengers(Config());
  ASSERT_TRUE(station_.Start({(root_ / "MRLService").string(), "-portable"}));
  // The service has no Viber client: its notification finds none of its
  // lists, says so in the journal and sends nothing.
  const std::string viberWarning = "\" прибора \"Котёл\" {K-2} не найдены";
  const auto warned = [&] {
    try {
      TSQLiteConnection c((Config() / "databases" / "journal.sqlite3").string(), {.readOnly = true, .create = false});
      for (TSQLiteStatement q = c.Prepare("SELECT Text FROM Events"); q.Step();) {
        const std::string text = q.ColumnText(0);
        if (text.rfind("Один или несколько списков получателей оповещения \"", 0) == 0 && text.ends_with(viberWarning))
          return true;
      }
    } catch (const ESQLiteError&) {
    }
    return false;
  };
  const auto telegramSent = [&] {
    for (const nlohmann::json& r : Requests())
      if (r["path"] == "/bot123456:telegram-token/sendMessage") return true;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!(telegramSent() && warned()) && std::chrono::steady_clock::now() < deadline && station_.Alive())
    station_.Drain(100);
  EXPECT_TRUE(warned()) << station_.Output();

  bool telegram = false;
  for (const nlohmann::json& r : Requests()) {
    if (r["path"] == "/bot123456:telegram-token/sendMessage") {
      telegram = true;
      EXPECT_EQ(r["query"]["chat_id"][0], "-1001234");
      EXPECT_EQ(r["query"]["text"][0].get<std::string>().rfind("Котёл {K-2}\r\n", 0), 0u) << r["query"]["text"];
      EXPECT_EQ(r["headers"]["host"], "api.telegram.org");
    } else {
      ADD_FAILURE() << "unexpected request " << r.dump();
    }
  }
  EXPECT_TRUE(telegram) << station_.Output();
  // The token never shows in what the station writes.
  EXPECT_EQ(station_.Output().find("telegram-token"), std::string::npos) << station_.Output();
  const auto stopping = std::chrono::steady_clock::now();
  station_.Stop(5s);
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
}

}  // namespace
}  // namespace mrl::test
