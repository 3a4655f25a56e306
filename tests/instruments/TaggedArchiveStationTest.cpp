// Does MRLService poll a VEDUS-9/6 over a serial line in blocks of 32 bytes, and does the device loaded from its file download and store its tagged archive over the same line?
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "communication/TalvoTerminal.h"
#include "core/Config.h"
#include "instruments/DeviceTaggedArchive.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/StationFixture.h"
#include "instruments/support/TestAssets.h"
#include "peers/PeerProcess.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

using itest::Column;

// One simulated instrument on a serial line is used from two sides in turn. First the station
// process polls it from a configuration that the test has written, and the polled value is awaited
// in the database. Then the station is stopped, and the test loads the same configuration file
// itself, downloads the archive and parses it into the same database. The stop has to come first,
// since both sides use the same port. The instrument's log proves the block sizes in both halves.
class TaggedArchiveStation : public itest::TStationFixture {};

TEST_F(TaggedArchiveStation, PollsAVEDUS96InBlocksOf32AndStoresItsDownload) {
  itest::TTimeZoneGuard zone("Europe/Berlin");
  auto instrument = std::make_shared<itest::TFakeTalvoInstrument>(itest::TFakeTalvoInstrument::TMode::COM);
  instrument->SetIdentification("VEDUS-9/6 12345678 r2.1");
  instrument->SetF32('R', 0, 23.5f);
  instrument->SetF32('R', 4, -5.25f);
  itest::TTalvoSimulator simulator(instrument);
  ASSERT_TRUE(simulator.Ready());

  // These names are copied out because the device that knows them is destroyed before the station
  // starts.
  std::string channel1, configFile, databaseFile;
  {
    SetConfigDirectoryOverride(Config().string());
    RegisterInstrumentClasses();
    auto terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
    terminal->SetPort(simulator.PortName());
    auto device = itest::PolledDevice<TDeviceBlockVEDUS96>("Регулятор", terminal);
    channel1 = itest::FindDouble(*device, 0)->MeasureFieldName();
    configFile = device->ConfigFile();
    databaseFile = device->DatabaseFile();
    // The device goes while the directory override is still in force, and its terminal follows at
    // the end of the block, so the station finds the port free.
    device.reset();
    SetConfigDirectoryOverride("");
  }

  ASSERT_TRUE(StartStation());
  const std::string polled = "SELECT [" + channel1 + "] FROM STATISTIC WHERE DataSource = 0";
  // The station writes on its own schedule in another process, so the query is repeated until the
  // value appears.
  EXPECT_TRUE(WaitFor([&] { return ColumnHolds(databaseFile, polled, "23.5"); })) << station_.Output();
  EXPECT_TRUE(StopsCleanly());
  // The 48-byte values block went over the line as 32 bytes and 16.
  std::vector<std::string> reads;
  for (const itest::TExchange& e : instrument->Log())
    if (e.Op == 'R' && e.Area == 'R') reads.push_back(e.Text());
  // The station may have polled several times, so the count is a lower bound and the first two
  // reads belong to the first poll.
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[0], "R R:0+32");
  EXPECT_EQ(reads[1], "R R:32+16");

  // The archive, downloaded by the device loaded from its file.
  itest::TArchiveBuilder archive;
  // The period counts half seconds, so 120 is one minute. The first record is at 01:59 and the
  // second falls on 02:00, when Berlin's clocks jump to 03:00.
  archive.Time(2024, 3, 31, 1, 59, 0, 120).U16(215).U16(100).U32(0).U16(216).U16(101).U32(0).Next();
  instrument->SetMemory('F', 0, archive.Data());
  // For this firmware R:16 tells how many archive bytes to read, so it must match the data stored
  // at F:0.
  instrument->SetU16('R', 16, static_cast<uint16_t>(archive.Data().size()));
  instrument->SetMemory('I', 4118, {1, 2});
  instrument->ClearLog();
  SetConfigDirectoryOverride(Config().string());
  std::unique_ptr<TDevice> loaded = TDevice::LoadDevice(configFile);
  ASSERT_NE(loaded, nullptr);
  auto* vedus = dynamic_cast<TDeviceBlockVEDUS96*>(loaded.get());
  ASSERT_NE(vedus, nullptr);
  auto* com = dynamic_cast<TCommunicationTerminalTalvoCOM*>(vedus->CommunicationTerminal().get());
  ASSERT_NE(com, nullptr);
  // Nothing in the test sets this block size on the loaded terminal; it has to come from loading
  // the device.
  EXPECT_EQ(com->COMBlock(), 32);
  TTalvoBytes data;
  ASSERT_TRUE(vedus->DownloadStatistic(data, false, {}));
  // The extra 10 bytes are the trailer that the download appends: 8 marker bytes and the 2
  // decimals bytes from I:4118.
  EXPECT_EQ(data.size(), archive.Data().size() + 10);
  ASSERT_TRUE(vedus->ParseStatistic(data, {}));
  loaded.reset();
  const std::vector<std::string> times =
      Column(databaseFile, "SELECT DataDateTime FROM STATISTIC WHERE DataSource = 1 ORDER BY DataDateTime");
  const std::vector<std::string> values =
      Column(databaseFile, "SELECT [" + channel1 + "] FROM STATISTIC WHERE DataSource = 1 ORDER BY DataDateTime");
  ASSERT_EQ(times.size(), 2u);
  // The first decimals byte is 1, so the raw 215 and 216 become 21.5 and 21.6.
  EXPECT_EQ(values, (std::vector<std::string>{"21.5", "21.6"}));
  for (const itest::TExchange& e : instrument->Log())
    if (e.Op == 'R' && e.Area == 'F') EXPECT_LE(e.Count, 32u) << e.Text();
}

}  // namespace
}  // namespace mrl
