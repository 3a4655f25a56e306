// Does MRLService poll a DARBEN-3 F 8 over a serial line into its database, journal the instrument's battery-critical fault, and stop cleanly, and does it feed a radio client bound to a modem on a serial line?
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "communication/InternalTerminal.h"
#include "core/Config.h"
#include "instruments/DeviceVEDUS931.h"
#include "instruments/DeviceRadioClients.h"
#include "instruments/DeviceZEFRA3S.h"
#include "instruments/InstrumentTime.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/RadioModemStation.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/StationFixture.h"
#include "instruments/support/TestAssets.h"
#include "peers/PeerProcess.h"
#include "platform/Clock.h"

namespace mrl {
namespace {

using itest::Column;

using namespace std::chrono_literals;

class InstrumentStation : public itest::TStationFixture {};

TEST_F(InstrumentStation, PollsADARBEN3F8OverSerialAndJournalsItsFault) {
  auto instrument = std::make_shared<itest::TFakeTalvoInstrument>();
  instrument->SetIdentification("DARBEN-3 F 8 12345678 r1.2");
  instrument->SetF32('R', 0, 23.5f);
  instrument->SetF32('R', 4, 41.0f);
  instrument->SetU16('R', 54, 77);
  itest::TTalvoSimulator simulator(instrument);
  ASSERT_TRUE(simulator.Ready());

  // The device as the add-device window makes it, saved into the station's
  // folder.
  std::string temperature, deviceFile;
  {
    SetConfigDirectoryOverride(Config().string());
    auto terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
    terminal->SetPort(simulator.PortName());
    auto device = itest::PolledDevice<TDeviceDARBEN3F8>("Термогигрометр", terminal);
    temperature = itest::FindDouble(*device, 0)->MeasureFieldName();
    deviceFile = device->DatabaseFile();
    device.reset();
    SetConfigDirectoryOverride("");
  }

  ASSERT_TRUE(StartStation());
  const std::string rows = "SELECT [" + temperature + "] FROM STATISTIC WHERE DataSource = 0 ORDER BY DataDateTime";
  EXPECT_TRUE(WaitFor([&] { return ColumnHolds(deviceFile, rows, "23.5"); })) << station_.Output();

  // Battery critical: the poll fails with the instrument's own text.
  instrument->SetBit('R', 28, 3, true);
  const std::string entry = "Ошибка прибора \"Термогигрометр\" {12345678}: Критический уровень заряда!";
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& text :
         Column(Config() / "databases" / "journal.sqlite3", "SELECT [Text] FROM [Events] ORDER BY rowid"))
      if (text == entry) return true;
    return false;
  })) << station_.Output();

  // Healthy again: new values are stored.
  instrument->SetBit('R', 28, 3, false);
  instrument->SetF32('R', 0, 24.5f);
  EXPECT_TRUE(WaitFor([&] { return ColumnHolds(deviceFile, rows, "24.5"); })) << station_.Output();

  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_TRUE(StopsCleanly());
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 5s);
}

// The sixteen-channel controller: channels built from the instrument on the
// first poll, its values then stored by the station over the serial line.
TEST_F(InstrumentStation, PollsAVEDUS931OverSerial) {
  auto instrument = std::make_shared<itest::TFakeTalvoInstrument>();
  instrument->SetMode(itest::TFakeTalvoInstrument::TMode::COM);
  instrument->SetIdentification("VEDUS-9/31 r1.0");
  instrument->SetU16('I', 190, 0xFFFF);
  instrument->SetMemory('P', 5072, std::vector<uint8_t>(16, 1));
  instrument->SetF32('R', 638 + 4 * 3, 36.5f);
  itest::TTalvoSimulator simulator(instrument);
  ASSERT_TRUE(simulator.Ready());

  std::string column, deviceFile;
  {
    SetConfigDirectoryOverride(Config().string());
    auto terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
    terminal->SetPort(simulator.PortName());
    RegisterInstrumentClasses();
    auto device = std::make_unique<TDeviceBlockVEDUS931>();
    device->SetName("Печь");
    device->SetTechNumber("931");
    device->SetCommunicationTerminal(terminal);
    device->SetPollPeriod(1000);
    device->SetWriteStatistic(true);
    device->SetAutostart(true);
    device->BuildDevice({});
    ASSERT_TRUE(device->ReadDevice());  // the first poll builds the channels and saves the device
    ASSERT_EQ(device->Channels().size(), 16u);
    column = itest::FindDouble(*device, 638 + 12)->MeasureFieldName();
    deviceFile = device->DatabaseFile();
    device.reset();
    SetConfigDirectoryOverride("");
  }
  ASSERT_TRUE(StartStation());
  const std::string rows = "SELECT [" + column + "] FROM STATISTIC WHERE DataSource = 0 ORDER BY DataDateTime";
  EXPECT_TRUE(WaitFor([&] { return ColumnHolds(deviceFile, rows, "36.5"); })) << station_.Output();
  EXPECT_TRUE(StopsCleanly());
}

TEST_F(InstrumentStation, FeedsADARBEN3F9BoundToARadioModemOnASerialLine) {
  // The modem's archive table holds three readings of the F 9 at radio address 5.
  const uint32_t now = static_cast<uint32_t>(UnixMsToWallSeconds(NowUnixMs()));
  const int16_t tenths[] = {111, 122, 215};
  const uint32_t ages[] = {50, 40, 5};
  std::vector<itest::TRadioRecord> records;
  for (int i = 0; i < 3; ++i)
    records.push_back({.Wall = now - ages[i], .Address = 5, .Model = 1, .Tenths = tenths[i], .Humidity = 40,
                       .Battery = 88});
  auto modem = itest::ArchiveModem(now, records);
  itest::TTalvoSimulator simulator(modem);
  ASSERT_TRUE(simulator.Ready());

  std::string temperature, deviceFile;
  {
    SetConfigDirectoryOverride(Config().string());
    RegisterInstrumentClasses();
    auto radio = itest::SavedModem(simulator.PortName());
    auto client = itest::BoundClient<TDeviceDARBEN3F9>(*radio, 5, "Ф 9");
    temperature = itest::FindDouble(*client, 0)->MeasureFieldName();
    deviceFile = client->DatabaseFile();
    client.reset();
    radio.reset();
    SetConfigDirectoryOverride("");
  }

  ASSERT_TRUE(StartStation());
  // The two older readings become downloaded rows; the newest is the current reading.
  const std::string downloaded =
      "SELECT [" + temperature + "] FROM STATISTIC WHERE DataSource = 1 ORDER BY DataDateTime";
  EXPECT_TRUE(WaitFor([&] { return Column(deviceFile, downloaded) == std::vector<std::string>{"11.1", "12.2"}; }))
      << station_.Output();
  const std::string current =
      "SELECT [" + temperature + "] FROM STATISTIC WHERE DataSource = 0 ORDER BY DataDateTime";
  EXPECT_TRUE(WaitFor([&] { return ColumnHolds(deviceFile, current, "21.5"); })) << station_.Output();
  // The modem was acknowledged.
  EXPECT_TRUE(WaitFor([&] { return modem->U16('R', 14) == 3; })) << station_.Output();

  EXPECT_TRUE(StopsCleanly());
  EXPECT_EQ(station_.Output().find("Sanitizer"), std::string::npos) << station_.Output();
  EXPECT_EQ(station_.Output().find("runtime error"), std::string::npos) << station_.Output();
}

}  // namespace
}  // namespace mrl
