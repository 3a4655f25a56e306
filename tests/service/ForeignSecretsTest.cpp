// Does MRLService, on a configuration restored from another computer, journal once each stored secret this machine's key cannot open, and run on without it?
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/SecretStore.h"
#include "support/StationProcess.h"

namespace mrl::foreignsecrets {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Two keys are used in turn: the first protects a password, which goes into four ini files, and
// the second is left in the configuration folder before the station starts. The station is a
// separate process, so the test judges it by its journal database. That database is polled while
// the station runs and read once more after it has stopped.
std::size_t Count(const std::vector<std::string>& aTexts, const std::string& aPart) {
  std::size_t n = 0;
  for (const auto& t : aTexts) n += t.find(aPart) != std::string::npos;
  return n;
}

TEST(ForeignSecrets, EachUnreadableSecretIsJournalledOnce) {
  TStationFolder folder;
  const fs::path config = folder.Config();
  // The other computer's key made the values; this machine has its own.
  const fs::path other = fs::path(folder.Binary()).parent_path() / "other.key";
  // ProtectSecret works with the key path set last, so the order of these calls decides which key
  // makes the password. Setting the configuration's own path first would give the station a
  // password it can open.
  SetSecretKeyPath(other.string());
  const std::string password = ProtectSecret("чужой пароль");
  SetSecretKeyPath((config / "secret.key").string());
  ProtectSecret("own");  // this machine's key file
  SetSecretKeyPath("");
  std::ofstream(config / "smtpclient.ini", std::ios::binary)
      << "[SMTPClient]\r\nServer=\r\nAuthentication=1\r\nUsername=station\r\nPassword=" << password << "\r\n";
  std::ofstream(config / "mqttexporter.ini", std::ios::binary)
      << "[MQTTExporter]\r\nHost=\r\nUsername=station\r\nPassword=" << password << "\r\n";
  // A remote station over MQTT and an OPC server, both at rest.
  const std::string mqtt = "{E0000000-0000-4000-8000-0000000000F1}", opc = "{E0000000-0000-4000-8000-0000000000F2}";
  std::ofstream(config / "devices" / (mqtt + ".ini"), std::ios::binary)
      << "[Device]\r\nIdentifier={18D6A374-A751-461E-BC65-E6E8472578C5}\r\nName=Удалённая\r\nTechNumber=1\r\n"
      << "PollPeriod=1000\r\nAutostart=0\r\nActive=0\r\n\r\n[CommunicationTerminal]\r\n"
      << "Terminal=TCommunicationTerminalMRLMQTT\r\nHost=127.0.0.1\r\nPort=1\r\nUseSSL=0\r\nUsername=station\r\n"
      << "Password=" << password << "\r\nTechNumber=2\r\n\r\n[MRLRemote]\r\nInitialized=0\r\n";
  std::ofstream(config / "devices" / (opc + ".ini"), std::ios::binary)
      << "[Device]\r\nIdentifier={0915F8C3-AE90-46A1-A34F-B4ED49DD78DA}\r\nName=OPC\r\nTechNumber=\r\n"
      << "PollPeriod=1000\r\nAutostart=0\r\nActive=0\r\n\r\n[CommunicationTerminal]\r\n"
      << "Terminal=TCommunicationTerminalOPC\r\nHost=127.0.0.1\r\nClassID={B3DF26E2-91DA-4870-B310-3A97914F73A8}\r\n"
      << "UsePrivateSecurity=1\r\nUsername=station\r\nPassword=" << password << "\r\n";
  // Each entry is sought as a substring of the journal texts. The file name is part of it because
  // the setting is called Password in all four files, and only the name tells them apart.
  const std::vector<std::string> settings{"smtpclient.ini, Password", "mqttexporter.ini, Password",
                                          mqtt + ".ini, Password", opc + ".ini, Password"};

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 20s)) << station.Output();
  const fs::path journal = config / "databases" / "journal.sqlite3";
  const auto all = [&] {
    // While the station is starting, the database may be absent or busy. An SQLite error therefore
    // counts as "not yet" and the loop below tries again.
    try {
      const auto texts = JournalTexts(journal);
      for (const auto& setting : settings)
        if (Count(texts, setting) == 0) return false;
      return true;
    } catch (const ESQLiteError&) {
      return false;
    }
  };
  // Running out of time is not a failure here. The counts after the stop then name the setting
  // that has no entry.
  const auto until = SteadyClock::now() + 30s;
  while (!all() && SteadyClock::now() < until) station.WaitForOutput("\x01never", 200ms);
  ExpectCleanStopOnSigterm(station);
  // Read again once the station has ended, so that a second entry written after the loop is
  // counted too. A count of exactly 1 rules out both a missing and a repeated entry.
  const auto texts = JournalTexts(journal);
  for (const auto& setting : settings) EXPECT_EQ(Count(texts, setting), 1u) << setting;
  EXPECT_EQ(Count(texts, "чужой"), 0u) << "never the secret itself";
}

}  // namespace
}  // namespace mrl::foreignsecrets
