// Does station A publish each exporting device's document, retained, at the device's QoS after every poll, and does station B mirror those devices from the broker, show stale and inactive data, and publish nothing back?
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>
#include <memory>
#include <string>

#include "peers/MosquittoBroker.h"
#include "platform/Clock.h"
#include "platform/Sqlite.h"
#include "remote/mqtt/MqttClient.h"
#include "support/StationDatabase.h"
#include "support/StationProcess.h"
#include "tests/remote/MqttTestSupport.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using test::TDiagnostics;
using test::TMosquittoBroker;
using test::WaitUntil;

void WriteExporter(const TStationFolder& aFolder, const std::string& aHost, uint16_t aPort) {
  std::ofstream(aFolder.Config() / "mqttexporter.ini", std::ios::binary)
      << "[MQTTExporter]\r\nHost=" << aHost << "\r\nPort=" << aPort << "\r\nUseSSL=0\r\nUsername=\r\nPassword=\r\n";
}

// A calculator device with one constant parameter, exported at aQoS.
void AddExportingCalculator(const TStationFolder& aFolder, int aIndex, const std::string& aTechNumber, int aQoS,
                            const std::string& aFormula, int aPeriodMs = 1000) {
  char guid[64], channel[64], parameter[64];
  std::snprintf(guid, sizeof guid, "{D0000000-0000-4000-8000-%012d}", aIndex);
  std::snprintf(channel, sizeof channel, "{C%07d-0000-4000-8000-000000000000}", aIndex);
  std::snprintf(parameter, sizeof parameter, "{A%07d-0000-4000-8000-000000000000}", aIndex);
  std::ofstream ini(aFolder.Config() / "devices" / (std::string(guid) + ".ini"), std::ios::binary);
  ini << "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Calc " << aIndex
      << "\r\nTechNumber=" << aTechNumber << "\r\nPollPeriod=" << aPeriodMs
      << "\r\nWriteStatistic=0\r\nAutostart=1\r\nActive=1\r\nDataExportMQTT=1\r\nDataExportMQTTQoS=" << aQoS
      << "\r\n\r\n[Channel0]\r\nGUID=" << channel << "\r\nName=Расчёт\r\nActive=1\r\n\r\n"
      << "[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=" << parameter
      << "\r\nName=Значение\r\nSymbol=V\r\nDescription=\r\nActive=1\r\nFormula=" << aFormula
      << "\r\nUnits=\r\nDecimal=2\r\n";
}

// A remote device that reads aRemoteTechNumber from the broker.
std::string AddMirror(const TStationFolder& aFolder, int aIndex, const std::string& aTechNumber,
                      const std::string& aRemoteTechNumber, const std::string& aHost, uint16_t aPort) {
  char guid[64];
  std::snprintf(guid, sizeof guid, "{E0000000-0000-4000-8000-%012d}", aIndex);
  std::ofstream ini(aFolder.Config() / "devices" / (std::string(guid) + ".ini"), std::ios::binary);
  ini << "[Device]\r\nIdentifier={18D6A374-A751-461E-BC65-E6E8472578C5}\r\nName=Mirror " << aIndex
      << "\r\nTechNumber=" << aTechNumber
      << "\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1"
      << "\r\nDataExportMQTT=1\r\nDataExportMQTTQoS=1\r\n\r\n"
      << "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalMRLMQTT\r\nHost=" << aHost << "\r\nPort=" << aPort
      << "\r\nUseSSL=0\r\nUsername=\r\nPassword=\r\nTechNumber=" << aRemoteTechNumber << "\r\n\r\n"
      << "[MRLRemote]\r\nInitialized=0\r\n";
  return guid;
}

// The newest value of the mirror column of the remote parameter aFirstWord.
bool MirroredValue(const TStationFolder& aFolder, const std::string& aGUID, const std::string& aFirstWord,
                   double& aValue) {
  return test::NewestMeasure(aFolder.Config() / "databases" / (aGUID + ".sqlite3"), aFirstWord, aValue);
}

class MqttStations : public ::testing::Test {
 protected:
  void SetUp() override {
    MRL_REQUIRE_MOSQUITTO();
    broker_ = std::make_unique<TMosquittoBroker>();
    ASSERT_TRUE(broker_->Start()) << broker_->Output();
    observer_ = std::make_unique<TMQTTClient>(true, "127.0.0.1", broker_->PlainPort(), false, "", "", true,
                                              diag_.Procedure(), TMQTTLimits{});
    observer_->Subscribe("TALVO/+/full", 2);
    observer_->Start();
  }
  void Stop(TStationProcess& aStation) {
    aStation.Signal(SIGTERM);
    int status = 0;
    const auto start = SteadyClock::now();
    ASSERT_TRUE(aStation.WaitForExit(10s, status));
    EXPECT_LT(SteadyClock::now() - start, 5s);
    EXPECT_TRUE(WIFEXITED(status));
  }
  std::unique_ptr<TMosquittoBroker> broker_;
  TDiagnostics diag_;
  std::unique_ptr<TMQTTClient> observer_;
};

TEST_F(MqttStations, ExportedDevicesAreMirroredWithoutEcho) {
  const uint16_t port = broker_->PlainPort();
  TStationFolder a, b;
  WriteExporter(a, "127.0.0.1", port);
  const std::map<std::string, std::pair<int, double>> exported{
      {"A0", {0, 10.5}}, {"A1", {1, 20.25}}, {"A2", {2, 30}}};
  int index = 0;
  for (const auto& [tech, spec] : exported) AddExportingCalculator(a, index++, tech, spec.first, std::to_string(spec.second));
  // B exports to the same broker under another spelling of its host: its
  // mirrors must not publish the documents back.
  WriteExporter(b, "localhost", port);
  std::vector<std::string> mirrors;
  index = 0;
  for (const auto& [tech, spec] : exported)
    mirrors.push_back(AddMirror(b, index++, "B" + tech.substr(1), tech, "LocalHost", port));
  const std::string stale = AddMirror(b, 7, "B7", "X7", "127.0.0.1", port);
  const std::string inactive = AddMirror(b, 8, "B8", "X8", "127.0.0.1", port);

  TStationProcess stationA(a.Binary(), {"-portable"});
  TStationProcess stationB(b.Binary(), {"-portable"});
  ASSERT_TRUE(stationA.Started() && stationB.Started());

  // Every poll of A publishes at the device's QoS.
  std::map<std::string, int> seen;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& p : observer_->ExtractPublications("TALVO/+/full")) {
          std::string tech;
          TMQTTClient::GetSubTopic(p.TopicName, 2, tech);
          ++seen[tech];
          auto it = exported.find(tech);
          if (it != exported.end()) EXPECT_EQ(p.QoS, it->second.first) << tech;
        }
        return seen["A0"] >= 3 && seen["A1"] >= 3 && seen["A2"] >= 3;
      },
      30s))
      << stationA.Errors();
  // Retained: a subscriber that comes later gets the newest document at once.
  TMQTTClient late(false, "127.0.0.1", port, false, "", "", true, nullptr);
  late.Subscribe("TALVO/A1/full", 1);
  ASSERT_TRUE(WaitUntil([&] { return late.PeekPublications("TALVO/A1/full") > 0; }));
  EXPECT_TRUE(late.ExtractPublications("TALVO/A1/full").back().Retain);

  // B's mirrors hold A's values.
  index = 0;
  for (const auto& [tech, spec] : exported) {
    char word[16];
    std::snprintf(word, sizeof word, "A%07d", index);
    double value = 0;
    ASSERT_TRUE(WaitUntil([&] { return MirroredValue(b, mirrors[index], word, value); }, 30s)) << tech;
    EXPECT_DOUBLE_EQ(value, spec.second) << tech;
    ++index;
  }

  // A document two periods old and one of an inactive device.
  const int64_t now = Clock().NowUnixMs();
  for (int i = 0; i < 3; ++i) {
    observer_->Publish("TALVO/X7/full",
                       TMQTTPublication::EncodeUTF8String("{\"id\":7,\"name\":\"old\",\"timestamp\":" +
                                                          std::to_string(now - 5000) + ",\"channels\":[]}"),
                       1, true);
    observer_->Publish("TALVO/X8/full",
                       TMQTTPublication::EncodeUTF8String("{\"id\":8,\"name\":\"off\",\"inactive\":true,\"timestamp\":" +
                                                          std::to_string(now) + ",\"channels\":[]}"),
                       1, true);
  }
  // B has polled long enough to have echoed, had it echoed.
  double value = 0;
  ASSERT_TRUE(WaitUntil([&] { return MirroredValue(b, mirrors[0], "A0000000", value); }));
  for (const auto& p : observer_->ExtractPublications("TALVO/+/full")) {
    std::string tech;
    TMQTTClient::GetSubTopic(p.TopicName, 2, tech);
    ++seen[tech];
  }
  // Their errors reach B's journal.
  const auto journal = b.Config() / "databases" / "journal.sqlite3";
  auto journalHas = [&](const std::string& aText) {
    try {
      for (const auto& t : JournalTexts(journal))
        if (t.find(aText) != std::string::npos) return true;
    } catch (const std::exception&) {
    }
    return false;
  };
  EXPECT_TRUE(WaitUntil([&] { return journalHas("Данные от ") && journalHas("Удалённый прибор не активен!"); }, 20s));
  Stop(stationA);
  Stop(stationB);
  for (const char* echoed : {"B0", "B1", "B2"}) EXPECT_EQ(seen[echoed], 0) << echoed;
  EXPECT_NE(stationB.Errors().find("Данные от "), std::string::npos) << stationB.Errors();
  EXPECT_NE(stationB.Errors().find("Удалённый прибор не активен!"), std::string::npos) << stationB.Errors();
  EXPECT_TRUE(diag_.Failures().empty()) << diag_.All();
}

// The process running the copy of MRLService at aBinary.
pid_t PidOf(const std::string& aBinary) {
  const auto deadline = SteadyClock::now() + 10s;
  while (SteadyClock::now() < deadline) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      std::error_code ec;
      const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
      if (!ec && exe == aBinary) return static_cast<pid_t>(std::stol(entry.path().filename().string()));
    }
    std::this_thread::sleep_for(10ms);
  }
  return -1;
}

long RSSKiB(pid_t aPid) {
  std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

int64_t TimestampOf(const std::string& aDocument) {
  const std::size_t at = aDocument.find("\"timestamp\":");
  return at == std::string::npos ? 0 : std::stoll(aDocument.substr(at + 12));
}

// What a shell command prints, at most aMax bytes.
std::string CommandOutput(const std::string& aCommand, std::size_t aMax = 64 * 1024) {
  std::string text;
  if (FILE* out = ::popen(aCommand.c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, out) != nullptr && text.size() < aMax) text += line;
    ::pclose(out);
  }
  return text;
}

std::string Tail(const std::string& aText, std::size_t aMax = 16 * 1024) {
  return aText.size() <= aMax ? aText : aText.substr(aText.size() - aMax);
}

std::size_t Count(const std::string& aText, const std::string& aPart) {
  std::size_t n = 0;
  for (std::size_t at = aText.find(aPart); at != std::string::npos; at = aText.find(aPart, at + 1)) ++n;
  return n;
}

// The broker away for five minutes (MRL_MQTT_OUTAGE_SECONDS shortens it on a
// developer's machine) while 100 devices export every second. Its port stays
// bound and refusing the whole time, so the station meets no other listener.
TEST_F(MqttStations, BrokerOutageCostsNeitherMemoryNorAJournalFlood) {
  int outageSeconds = 300;
  if (const char* e = std::getenv("MRL_MQTT_OUTAGE_SECONDS")) outageSeconds = std::max(40, std::atoi(e));
  constexpr int kDevices = 100;
  const uint16_t port = broker_->PlainPort();
  TStationFolder a;
  WriteExporter(a, "127.0.0.1", port);
  for (int i = 0; i < kDevices; ++i) AddExportingCalculator(a, i, "O" + std::to_string(i), i % 3, std::to_string(i));
  // A small quarantine keeps the sanitizer's own holding of freed memory
  // out of the figure.
  TStationProcess station(a.Binary(), {"-portable"}, {"ASAN_OPTIONS=quarantine_size_mb=8:detect_leaks=0"});
  ASSERT_TRUE(station.Started());
  std::set<std::string> topics;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& p : observer_->ExtractPublications("TALVO/+/full")) topics.insert(p.TopicName);
        return topics.size() == kDevices;
      },
      60s));
  const pid_t pid = PidOf(a.Binary());
  ASSERT_GT(pid, 0);
  observer_.reset();
  broker_->Stop();
  const auto outageStart = SteadyClock::now();
  long settled = -1, last = 0;
  while (SteadyClock::now() - outageStart < std::chrono::seconds(outageSeconds)) {
    std::this_thread::sleep_for(1s);  // one RSS sample a second
    last = RSSKiB(pid);
    if (settled < 0 && SteadyClock::now() - outageStart > 30s) settled = last;
  }
  // What queued during the outage is one document per device.
  EXPECT_LT(last - settled, 32 * 1024) << "RSS " << settled << " KiB after 30 s, " << last << " KiB at the end";
  ASSERT_TRUE(broker_->Start()) << broker_->Output();
  const int64_t restarted = Clock().NowUnixMs();
  // Every topic holds a document made after the restart within the
  // reconnect back-off (at most a minute) and the time a loaded machine
  // needs for a station of 100 devices under the sanitizers to reconnect
  // and publish them all.
  std::map<std::string, int64_t> newest;
  // One probe a second at most: each is a connection of its own.
  auto lastProbe = SteadyClock::now() - 1s;
  const bool fresh = WaitUntil(
      [&] {
        if (SteadyClock::now() - lastProbe < 1s) return false;
        lastProbe = SteadyClock::now();
        TMQTTClient probe(false, "127.0.0.1", port, false, "", "", true, nullptr);
        probe.Subscribe("TALVO/+/full", 0);
        WaitUntil([&] { return probe.PeekPublications("TALVO/+/full") >= kDevices; }, 2s);
        for (const auto& p : probe.ExtractRetainedPublications("TALVO/+/full"))
          newest[p.TopicName] = std::max(newest[p.TopicName], TimestampOf(p.PayloadAsString()));
        if (newest.size() < kDevices) return false;
        for (const auto& [topic, time] : newest)
          if (time < restarted - 1000) return false;
        return true;
      },
      150s);
  if (!fresh) {
    std::size_t stale = 0;
    for (const auto& [topic, time] : newest) stale += time < restarted - 1000;
    // Where each of the station's threads stands, its sockets, what it
    // journalled (its standard error reaches the test only once it has
    // ended) and the broker's log, for whoever looks into it.
    std::string journalled;
    try {
      for (const auto& t : JournalTexts(a.Config() / "databases" / "journal.sqlite3")) journalled += t + "\n";
    } catch (const std::exception& e) {
      journalled = e.what();
    }
    const std::string threads =
        test::ProgramInstalled("gdb")
            ? CommandOutput("gdb -p " + std::to_string(pid) +
                            " -batch -ex 'thread apply all bt 30' 2>/dev/null | grep -E '^(Thread|#)'")
            : "";
    const std::string sockets =
        CommandOutput("ss -tanp 2>/dev/null | grep -E 'pid=" + std::to_string(pid) + ",|:" + std::to_string(port) + " '");
    ADD_FAILURE() << newest.size() << " topics, " << stale << " without a document since the broker returned; "
                  << "the station journalled:\n" << Tail(journalled) << "\nits threads:\n" << threads
                  << "\nits sockets and the broker's:\n" << sockets << "\nthe broker's log:\n" << Tail(broker_->Log());
  }
  // The outage ends once the new connection has lasted.
  const std::string failure = "Во время работы MQTT-клиента произошла ошибка";
  const auto journal = a.Config() / "databases" / "journal.sqlite3";
  EXPECT_TRUE(WaitUntil(
      [&] {
        std::size_t n = 0;
        try {
          for (const auto& t : JournalTexts(journal)) n += t.find(failure) != std::string::npos;
        } catch (const std::exception&) {
        }
        return n >= 2;
      },
      90s));
  station.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(station.WaitForExit(10s, status));
  // One error for the outage, and its repeat with the count when it ended.
  EXPECT_EQ(Count(station.Errors(), failure), 2u) << station.Errors();
  EXPECT_NE(station.Errors().find("повторений: "), std::string::npos) << station.Errors();
}

}  // namespace
}  // namespace mrl
