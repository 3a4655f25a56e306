// Does MRLService poll the maker's generic-protocol devices over UDP and over the kept Wi-Fi (TCP) connection, store what the instruments hold, mark a silent instrument's readings as a connection error, and read again after the instrument answers or its Wi-Fi link is cut? Does it poll one over Bluetooth LE through BlueZ on the system bus? Does it answer a thermohygrometer that pushes JSON datagrams and store their readings?
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "communication/FakeBlueZ.h"
#include "communication/TalvoInstrument.h"
#include "peers/PeerProcess.h"
#include "platform/Sqlite.h"
#include "support/NetworkNamespace.h"
#include "support/StationProcess.h"

namespace mrl::stationtalvolinks {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The two parameters of each device: a float at R:0 (4 bytes) and an
// unsigned 16-bit word at R:4, both little-endian as the instruments keep
// them.
struct TReading {
  std::optional<double> Float, Word;
  std::string FloatComment, WordComment;
};

struct TLink {
  const char* Name;
  const char* Terminal;
  const char* DeviceGUID;
  const char* FloatGUID;
  const char* WordGUID;
};

const TLink kLinks[] = {
    {"UDP", "TCommunicationTerminalTalvoUDP", "{0000C001-0000-4000-8000-000000000001}",
     "{0000C001-0000-4000-8000-0000000000A0}", "{0000C001-0000-4000-8000-0000000000A1}"},
    {"Wi-Fi", "TCommunicationTerminalTalvoWiFi", "{0000C002-0000-4000-8000-000000000002}",
     "{0000C002-0000-4000-8000-0000000000A0}", "{0000C002-0000-4000-8000-0000000000A1}"},
};

// aLinkKeys: where the terminal finds its instrument.
void WriteDeviceFile(const fs::path& aDevices, const TLink& aLink, const std::string& aLinkKeys) {
  std::ofstream ini(aDevices / (std::string(aLink.DeviceGUID) + ".ini"), std::ios::binary);
  ini << "[Device]\r\nIdentifier={C8F6E691-26FF-4196-8856-13AF88AC0A2A}\r\nName=Прибор " << aLink.Name
      << "\r\nTechNumber=" << aLink.Name
      << "\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
      << "[CommunicationTerminal]\r\nTerminal=" << aLink.Terminal << "\r\n" << aLinkKeys << "\r\n"
      << "[Channel0]\r\nGUID=" << std::string(aLink.DeviceGUID).substr(0, 25)
      << "0000000000C0}\r\nName=Память\r\nActive=1\r\n\r\n"
      << "[Channel0_Parameter0]\r\nIdentifier={10B0B361-95B9-43E6-AF47-1DB95B6EFEEE}\r\nGUID=" << aLink.FloatGUID
      << "\r\nName=Температура\r\nSymbol=T\r\nActive=1\r\nMemory=R\r\nAddress=0\r\nSize=4\r\nDecimal=3\r\n\r\n"
      << "[Channel0_Parameter1]\r\nIdentifier={14405ADA-450F-4604-B44C-BBA0547AA7FA}\r\nGUID=" << aLink.WordGUID
      << "\r\nName=Счётчик\r\nSymbol=N\r\nActive=1\r\nMemory=R\r\nAddress=4\r\nSize=2\r\nUnsigned=1\r\n";
}

void WriteDeviceFile(const fs::path& aDevices, const TLink& aLink, uint16_t aPort) {
  WriteDeviceFile(aDevices, aLink, "Host=127.0.0.1\r\nPort=" + std::to_string(aPort) + "\r\n");
}

std::vector<uint8_t> Memory(float aFloat, uint16_t aWord) {
  std::vector<uint8_t> bytes(6);
  std::memcpy(bytes.data(), &aFloat, 4);  // this machine is little-endian, as the instruments are
  bytes[4] = static_cast<uint8_t>(aWord);
  bytes[5] = static_cast<uint8_t>(aWord >> 8);
  return bytes;
}

// The rows stored from aFrom on (UTC ms); empty while the database is not
// there yet or busy. Read-only: the station is writing it.
std::vector<TReading> ReadingsSince(const fs::path& aDatabase, const TLink& aLink, int64_t aFrom) {
  std::vector<TReading> rows;
  if (!fs::exists(aDatabase)) return rows;
  try {
    TSQLiteConnection c(aDatabase.string(), {.readOnly = true, .create = false});
    const std::string f = aLink.FloatGUID, w = aLink.WordGUID;
    TSQLiteStatement q = c.Prepare("SELECT [" + f + "__measure], [" + f + "__comment], [" + w + "__measure], [" +
                                   w + "__comment] FROM STATISTIC WHERE DataDateTime >= ?1 ORDER BY DataDateTime");
    q.Bind(1, aFrom);
    while (q.Step()) {
      TReading r;
      if (!q.IsNull(0)) r.Float = q.ColumnDouble(0);
      if (!q.IsNull(1)) r.FloatComment = q.ColumnText(1);
      if (!q.IsNull(2)) r.Word = q.ColumnDouble(2);
      if (!q.IsNull(3)) r.WordComment = q.ColumnText(3);
      rows.push_back(r);
    }
  } catch (const ESQLiteError&) {
    rows.clear();
  }
  return rows;
}

int64_t NowUnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

class StationTalvoLinks : public ::testing::Test {
 protected:
  fs::path Database(const TLink& aLink) const {
    return folder_.Config() / "databases" / (std::string(aLink.DeviceGUID) + ".sqlite3");
  }
  // Looks at aCondition until it holds or the deadline passes, taking in
  // the station's output in between.
  bool WaitFor(TStationProcess& aStation, const std::function<bool()>& aCondition,
               std::chrono::seconds aTimeout = 20s) {
    for (const auto until = SteadyClock::now() + aTimeout; SteadyClock::now() < until;) {
      if (aCondition()) return true;
      aStation.WaitForOutput("\x01never", 200ms);
    }
    return aCondition();
  }
  bool WaitForRow(TStationProcess& aStation, const TLink& aLink, int64_t aFrom,
                  const std::function<bool(const TReading&)>& aMatch) {
    return WaitFor(aStation, [&] {
      for (const TReading& r : ReadingsSince(Database(aLink), aLink, aFrom))
        if (aMatch(r)) return true;
      return false;
    });
  }
  static std::function<bool(const TReading&)> Holds(double aFloat, double aWord) {
    return [=](const TReading& r) {
      return r.Float == aFloat && r.Word == aWord && r.FloatComment.empty() && r.WordComment.empty();
    };
  }

  TStationFolder folder_;
  test::TTalvoInstrument udpInstrument_, wifiInstrument_;
  test::TTalvoUDPSimulator udp_{udpInstrument_};
  test::TTalvoTCPSimulator wifi_{wifiInstrument_};
};

TEST_F(StationTalvoLinks, PollsBothLinksLosesASilentInstrumentAndReadsAgain) {
  ASSERT_TRUE(udp_.Ready());
  ASSERT_TRUE(wifi_.Ready());
  test::TTalvoInstrument* instruments[] = {&udpInstrument_, &wifiInstrument_};
  // Values the two instruments never share, so a row of one device cannot
  // be the other's.
  const float floats[] = {21.5f, -3.25f};
  const uint16_t words[] = {0xA5F0, 7};
  for (int i = 0; i < 2; ++i) instruments[i]->SetMemory('R', 0, Memory(floats[i], words[i]));
  WriteDeviceFile(folder_.Config() / "devices", kLinks[0], udp_.Port());
  WriteDeviceFile(folder_.Config() / "devices", kLinks[1], wifi_.Port());

  TStationProcess station(folder_.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 30s)) << station.Output();
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(WaitForRow(station, kLinks[i], 0, Holds(floats[i], words[i])))
        << kLinks[i].Name << "\n" << station.Output() << station.Errors();

  // New readings in the instruments: the next rows hold them, so the rows
  // are polls and no cached first answer.
  for (int i = 0; i < 2; ++i) instruments[i]->SetMemory('R', 0, Memory(floats[i] * 2, static_cast<uint16_t>(words[i] + 1)));
  int64_t from = NowUnixMs();
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(WaitForRow(station, kLinks[i], from, Holds(floats[i] * 2, words[i] + 1)))
        << kLinks[i].Name << "\n" << station.Errors();

  // Both instruments silent: both parameters of each device keep no value
  // and say why.
  for (auto* instrument : instruments) instrument->SetFault(test::TTalvoInstrument::TFault::Silent);
  from = NowUnixMs();
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(WaitForRow(station, kLinks[i], from, [](const TReading& r) {
      return !r.Float && !r.Word && r.FloatComment == "Ошибка связи!" && r.WordComment == "Ошибка связи!";
    })) << kLinks[i].Name << "\n" << station.Errors();

  // Answering again, the Wi-Fi instrument also switched off and on (its kept
  // connection closed): both are read again.
  for (int i = 0; i < 2; ++i) instruments[i]->SetMemory('R', 0, Memory(floats[i] + 1, static_cast<uint16_t>(words[i] + 2)));
  for (auto* instrument : instruments) instrument->SetFault(test::TTalvoInstrument::TFault::None);
  wifi_.Restart();
  from = NowUnixMs();
  for (int i = 0; i < 2; ++i)
    EXPECT_TRUE(WaitForRow(station, kLinks[i], from, Holds(floats[i] + 1, words[i] + 2)))
        << kLinks[i].Name << "\n" << station.Errors();

  ExpectCleanStopOnSigterm(station);
}

TEST_F(StationTalvoLinks, PollsAnInstrumentOverBluetoothLEThroughBlueZOnTheSystemBus) {
  // BlueZ is a fake one on a bus of the test's own, which the service takes
  // for the system bus.
  test::TPrivateBus bus;
  if (bus.Address().empty()) {
    if (test::CIRun()) FAIL() << "no dbus-daemon";
    GTEST_SKIP() << "dbus-daemon could not be started";
  }
  test::TTalvoInstrument instrument, phone;
  instrument.SetIdentification({"ДАРБЕН-3 Ф 4 12345678 r2.15"});
  instrument.SetMemory('R', 0, Memory(36.625f, 0x1234));
  test::TFakeBlueZ bluez(bus.Address(), {{"Phone", "00:11:22:33:44:55", true, &phone},
                                         {"TALVO-013-12345678", "AA:BB:CC:DD:EE:01", true, &instrument}});
  const TLink ble{"BLE", "TCommunicationTerminalTalvoBLE", "{0000C004-0000-4000-8000-000000000004}",
                  "{0000C004-0000-4000-8000-0000000000A0}", "{0000C004-0000-4000-8000-0000000000A1}"};
  // The link names its instrument by number, not by host and port.
  WriteDeviceFile(folder_.Config() / "devices", ble, "TechNumber=12345678\r\n");

  TStationProcess station(folder_.Binary(), {"-portable"}, {"DBUS_SYSTEM_BUS_ADDRESS=" + bus.Address()});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 30s)) << station.Output();
  EXPECT_TRUE(WaitForRow(station, ble, 0, Holds(36.625, 0x1234))) << station.Output() << station.Errors();
  EXPECT_TRUE(phone.Requests().empty()) << "the phone is no instrument of the maker";
  // A silent instrument: the readings say why they are missing.
  instrument.SetFault(test::TTalvoInstrument::TFault::Silent);
  const int64_t from = NowUnixMs();
  EXPECT_TRUE(WaitForRow(station, ble, from, [](const TReading& r) {
    return !r.Float && !r.Word && r.FloatComment == "Ошибка связи!" && r.WordComment == "Ошибка связи!";
  })) << station.Errors();
  ExpectCleanStopOnSigterm(station);
}

// The measures of the newest row of a device database, whatever their
// columns (a pushing instrument's parameters are made by the station, with
// GUIDs of its own); empty while there is none.
std::vector<double> NewestMeasures(const fs::path& aDatabase) {
  std::vector<double> measures;
  if (!fs::exists(aDatabase)) return measures;
  try {
    TSQLiteConnection c(aDatabase.string(), {.readOnly = true, .create = false});
    std::vector<std::string> columns;
    for (TSQLiteStatement info = c.Prepare("PRAGMA table_info(STATISTIC)"); info.Step();)
      if (const std::string name = info.ColumnText(1); name.ends_with("__measure")) columns.push_back(name);
    if (columns.empty()) return measures;
    std::string sql;
    for (const std::string& column : columns) sql += (sql.empty() ? "SELECT [" : ", [") + column + "]";
    TSQLiteStatement q = c.Prepare(sql + " FROM STATISTIC ORDER BY DataDateTime DESC, rowid DESC LIMIT 1");
    if (q.Step())
      for (int i = 0; i < static_cast<int>(columns.size()); ++i)
        if (!q.IsNull(i)) measures.push_back(q.ColumnDouble(i));
  } catch (const ESQLiteError&) {
    measures.clear();
  }
  std::sort(measures.begin(), measures.end());
  return measures;
}

TEST(StationPassiveJSON, AnswersAPushingThermohygrometerAndStoresItsReadings) {
  // The listener's port is fixed: a network namespace of the test's own
  // keeps other stations on this machine out of it.
  test::OwnNetworkNamespace();
  constexpr const char* kDevice = "{0000C003-0000-4000-8000-000000000003}";
  TStationFolder folder;
  std::ofstream(folder.Config() / "devices" / (std::string(kDevice) + ".ini"), std::ios::binary)
      << "[Device]\r\nIdentifier={EECBB84A-40E1-4E6A-8EAD-7A40DA28A630}\r\nName=Склад\r\nTechNumber=93000001\r\n"
      << "PollPeriod=120000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
      << "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalTalvoPassiveJSONWiFi\r\nTechNumber=93000001\r\n";
  const fs::path database = folder.Config() / "databases" / (std::string(kDevice) + ".sqlite3");

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 30s)) << station.Output();
  // One datagram as the instrument sends it; its reply, or "no reply" while
  // the station does not listen yet.
  const auto push = [&](const std::string& aJSON) {
    test::TPeerProcess sender;
    if (!sender.Start({"/usr/bin/python3", MRL_SOURCE_DIR "/tools/passive_json_sender.py", "--timeout", "0.5", aJSON}))
      return std::string("not started");
    std::string reply = "no output";
    sender.WaitForLines(
        [&](const std::string& aLine) {
          if (aLine.rfind("from port", 0) == 0) return false;
          reply = aLine;
          return true;
        },
        10s);
    sender.Stop();
    return reply;
  };
  // Pressure fitted (configs bit 11): temperature, humidity and pressure.
  const std::string datagram =
      R"({"techNumber":"93000001","deviceName":"F93","configs":2048,"errors":0,"temperature":21.5,"humidity":42,)"
      R"("pressure":745})";
  const std::vector<double> measures{21.5, 42, 745};  // sorted
  // The instrument pushes every second; the station polls such a device at
  // most every two minutes, the first time right at its start (when nothing
  // may have arrived yet).
  std::string reply = "no reply";
  bool stored = false;
  for (const auto until = SteadyClock::now() + 150s; !stored && SteadyClock::now() < until;) {
    if (const std::string r = push(datagram); r != "no reply") reply = r;
    stored = NewestMeasures(database) == measures;
    if (!stored) station.WaitForOutput("\x01never", 1s);
  }
  EXPECT_TRUE(stored) << ::testing::PrintToString(NewestMeasures(database)) << "\n"
                      << station.Output() << station.Errors();
  // The reply carries the station's clock in seconds (its local time
  // counted as UTC: within a day of this one).
  const nlohmann::json answer = nlohmann::json::parse(reply, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << reply;
  EXPECT_EQ(answer["result"], "ok") << reply;
  ASSERT_TRUE(answer["timestamp"].is_number_integer()) << reply;
  EXPECT_LT(std::abs(answer["timestamp"].get<int64_t>() - NowUnixMs() / 1000), 86400) << reply;
  ExpectCleanStopOnSigterm(station);
}

}  // namespace
}  // namespace mrl::stationtalvolinks
