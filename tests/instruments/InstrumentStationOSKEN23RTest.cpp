// Does MRLService poll an OSKEN-23 R over a serial line into its database, and does the instrument's block archive, downloaded over the same line afterwards, add its rows to that database?
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/Config.h"
#include "instruments/DevicePortableThermometerLED.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/StationFixture.h"
#include "instruments/support/TestAssets.h"
#include "peers/PeerProcess.h"

namespace mrl {
namespace {

using itest::Column;

using namespace std::chrono_literals;

// Takes one simulated serial instrument through two stages: the station process polls it live,
// then, with the station stopped, the test itself downloads the stored archive. Both stages write
// to the same database, polled rows under data source 0 and downloaded ones under 1. The device's
// saved config file links them.
class InstrumentStationOSKEN23R : public itest::TStationFixture {};

TEST_F(InstrumentStationOSKEN23R, PollsThenDownloadsTheBlockArchive) {
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  auto instrument = std::make_shared<itest::TFakeTalvoInstrument>(itest::TFakeTalvoInstrument::TMode::COM);
  instrument->SetIdentification("OSKEN-23 R 12345678 r1.0");
  instrument->SetF32('R', 0, 36.5f);
  // Two blocks: 16 values, then 3 ended by 0x8000.
  itest::TArchiveBuilder archive;
  archive.Bytes({0, 0, 12, 1, 6, 24}).U16(240);  // 2024-06-01 12:00:00, 60 s
  for (int i = 0; i < 16; ++i) archive.U16(static_cast<uint16_t>(250 + i));
  // A block of 16 values is full and needs no end mark; this shorter one does. With 8 bytes of
  // header each, the blocks take 40 and 16 bytes.
  archive.Bytes({0, 0, 14, 1, 6, 24}).U16(240).U16(300).U16(301).U16(302).U16(0x8000);
  instrument->SetMemory('F', 0, archive.Data());
  // R:12 gives the archive's length in bytes, 56 here.
  instrument->SetU16('R', 12, static_cast<uint16_t>(archive.Data().size()));
  itest::TTalvoSimulator simulator(instrument);
  ASSERT_TRUE(simulator.Ready());

  std::string temperature, deviceFile, configFile;
  // The override puts the device's files into the station's folder. The names needed later are
  // copied out before the device is destroyed at the end of the scope.
  SetConfigDirectoryOverride(Config().string());
  {
    auto terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
    terminal->SetPort(simulator.PortName());
    auto device = itest::PolledDevice<TDeviceOSKEN23R>("Термометр", terminal);
    temperature = itest::FindDouble(*device, 0)->MeasureFieldName();
    deviceFile = device->DatabaseFile();
    configFile = device->ConfigFile();
  }
  SetConfigDirectoryOverride("");

  ASSERT_TRUE(StartStation());
  const std::string polled = "SELECT [" + temperature + "] FROM STATISTIC WHERE DataSource = 0";
  EXPECT_TRUE(WaitFor([&] { return ColumnHolds(deviceFile, polled, "36.5"); })) << station_.Output();
  // The station must exit first, because the download below opens the same port.
  EXPECT_TRUE(StopsCleanly());

  // The download over the same serial line, by the device the station kept.
  SetConfigDirectoryOverride(Config().string());
  std::unique_ptr<TDevice> loaded = TDevice::LoadDevice(configFile);
  ASSERT_NE(loaded, nullptr);
  // LoadDevice returns the base type, so the cast also proves that the saved class was restored;
  // loaded keeps ownership.
  auto* device = dynamic_cast<TDeviceOSKEN23R*>(loaded.get());
  ASSERT_NE(device, nullptr);
  TTalvoBytes data;
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  EXPECT_EQ(data.size(), archive.Data().size());
  ASSERT_TRUE(device->ParseStatistic(data, {}));
  const std::vector<std::string> rows = Column(
      deviceFile, "SELECT [" + temperature + "] FROM STATISTIC WHERE DataSource = 1 ORDER BY DataDateTime");
  // 16 + 3 values, stored in tenths: 250 becomes 25.0 and 302 becomes 30.2.
  ASSERT_EQ(rows.size(), 19u);
  EXPECT_EQ(rows.front(), "25.0");
  EXPECT_EQ(rows.back(), "30.2");
  const std::vector<std::string> times =
      Column(deviceFile, "SELECT DataDateTime FROM STATISTIC WHERE DataSource = 1 ORDER BY DataDateTime");
  // The block's 12:00:00 is Berlin summer time, so the stored instant is 10:00:00 UTC.
  EXPECT_EQ(times.front(), std::to_string(itest::UtcMs(2024, 6, 1, 12, 0, 0, 2)));
}

}  // namespace
}  // namespace mrl
