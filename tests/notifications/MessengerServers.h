#pragma once
// The messengers' servers as their names resolve on this machine: a mount
// namespace of the test's own (the caller also takes a network one), where
// /etc/hosts sends api.telegram.org and chatapi.viber.com to loopback and
// the system's CA bundle is the test CA's, and one HTTPS stand-in on port
// 443 answering both with success. A program started from here connects,
// checks the certificate and the host name as it would for real.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "notifications/SMTPPeer.h"
#include "peers/PeerProcess.h"
#include "support/NetworkNamespace.h"

namespace mrl::test {

// In the configuration folder aConfig: a calculator "Котёл" {K-2} whose
// calculated 5 is over its upper threshold of 3 from the first poll, with a
// Telegram and a Viber notification of that threshold to a list of one chat
// each (chat "-1001234" and receiver "01234567890A==").
inline void WriteThresholdMessengers(const std::filesystem::path& aConfig) {
  constexpr const char* kCalculator = "{0000B002-0000-4000-8000-000000000002}";
  constexpr const char* kThreshold = "{0000B002-0000-4000-8000-0000000000F1}";
  constexpr const char* kTelegramList = "{0000B002-0000-4000-8000-0000000000E1}";
  constexpr const char* kViberList = "{0000B002-0000-4000-8000-0000000000E2}";
  // A calculated 5 over an upper threshold of 3: crossed at the first poll.
  const std::string sources = std::string("Active=1\r\nSourceObject0=") + kThreshold + "\r\nSourceEvent0=2\r\n";
  std::ofstream device(aConfig / "devices" / (std::string(kCalculator) + ".ini"), std::ios::binary);
  device << "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Котёл\r\nTechNumber=K-2\r\n"
         << "PollPeriod=1000\r\nWriteStatistic=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
         << "[Channel0]\r\nGUID={0000B002-0000-4000-8000-0000000000C0}\r\nName=Расчёт\r\nActive=1\r\n\r\n"
         << "[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\n"
         << "GUID={0000B002-0000-4000-8000-0000000000A0}\r\nName=Давление\r\nSymbol=P\r\nActive=1\r\n"
         << "Formula=2+3\r\nUnits=\r\nDecimal=2\r\n\r\n"
         << "[Channel0_Parameter0_Threshold0]\r\nGUID=" << kThreshold
         << "\r\nActive=1\r\nSignificance=2\r\nDirection=1\r\nValue=3\r\n\r\n"
         << "[Notification0]\r\nIdentifier={D0D3AEFD-BE92-428B-9613-ED07A246D25E}\r\n" << sources
         << "NotificationRecipientsList0=" << kTelegramList << "\r\n\r\n"
         << "[Notification1]\r\nIdentifier={A570222F-F12F-45AD-AC43-58A1B6B2946B}\r\n" << sources
         << "NotificationRecipientsList0=" << kViberList << "\r\n";
  device.close();
  std::ofstream(aConfig / "telegramclient.ini", std::ios::binary)
      << "[TelegramClient]\r\nToken=123456:telegram-token\r\n\r\n[TelegramRecipientsList0]\r\nGUID=" << kTelegramList
      << "\r\nName=Дежурные\r\nChatID0=-1001234\r\nComment0=Смена\r\n";
  std::ofstream(aConfig / "viberclient.ini", std::ios::binary)
      << "[ViberClient]\r\nAuthToken=viber-token\r\n\r\n[ViberRecipientsList0]\r\nGUID=" << kViberList
      << "\r\nName=Дежурные\r\nChatID0=01234567890A==\r\nComment0=Смена\r\n";
}

class TMessengerServers {
 public:
  ~TMessengerServers() {
    Mock.Stop();
    for (const std::string& at : FMounted) ::umount2(at.c_str(), MNT_DETACH);
  }
  // False (with the reason) when this process cannot have a mount namespace
  // of its own.
  bool OwnMounts(std::string& aWhy) {
    if (::unshare(CLONE_NEWNS) == 0 && ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return true;
    aWhy = std::strerror(errno);
    return false;
  }
  // In aFolder: the hosts file, the server's certificate and the request
  // log; the program's secret key goes to aFolder too, not to the machine's.
  void Start(const std::filesystem::path& aFolder) {
    using namespace std::chrono_literals;
    FLog = (aFolder / "requests.log").string();
    std::filesystem::create_directories(aFolder / "varlib");
    std::ofstream(aFolder / "hosts") << "127.0.0.1 localhost api.telegram.org chatapi.viber.com\n";
    FCertificates.Issue("messengers", "api.telegram.org", "subjectAltName=DNS:api.telegram.org,DNS:chatapi.viber.com");
    for (const auto& [from, to] :
         {std::pair{(aFolder / "hosts").string(), std::string("/etc/hosts")},
          {FCertificates.Path("ca.pem"), std::string("/etc/ssl/certs/ca-certificates.crt")},
          {(aFolder / "varlib").string(), std::string("/var/lib/talvomirelon")}}) {
      std::error_code ec;
      if (!std::filesystem::exists(to, ec)) continue;
      ASSERT_EQ(::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr), 0) << to << ": " << std::strerror(errno);
      FMounted.push_back(to);
    }
    ASSERT_TRUE(Mock.Start({"/usr/bin/python3", MRL_SOURCE_DIR "/tests/peers/messenger_mock.py",
                            FCertificates.Path("messengers.pem"), FCertificates.Path("messengers.key"), FLog,
                            R"([[200, "{\"ok\":true,\"status\":0}", 0]])", "--seconds", "120", "--port", "443"}));
    std::string port;
    ASSERT_TRUE(Mock.WaitForPrefix("port ", port, 20s)) << Mock.Output();
  }
  std::vector<nlohmann::json> Requests() const {
    std::vector<nlohmann::json> requests;
    std::ifstream in(FLog);
    for (std::string line; std::getline(in, line);) requests.push_back(nlohmann::json::parse(line));
    return requests;
  }
  TPeerProcess Mock;

 private:
  TTestCertificates FCertificates;
  std::string FLog;
  std::vector<std::string> FMounted;
};

}  // namespace mrl::test
