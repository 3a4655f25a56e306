// Does MRLService build a Block804's channels from the block's own tables on its first poll over a serial line, store its readings as the device's parameters, store no value and the communication error while the block keeps silent, and read it again once it answers?
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Config.h"
#include "instruments/DeviceRudor2014.h"
#include "instruments/support/Block804Tables.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/StationFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"

namespace mrl {
namespace {

using itest::Column;

using namespace std::chrono_literals;

class InstrumentStationRudor2014 : public itest::TStationFixture {};

TEST_F(InstrumentStationRudor2014, BuildsPollsLosesAndReadsAgainABlock804OverSerial) {
  auto instrument = std::make_shared<itest::TFakeTalvoInstrument>(itest::TFakeTalvoInstrument::TMode::COM);
  instrument->SetIdentification("Block804 12345678 r2.1");
  // Display 1 shows temperature (index 0) and humidity (index 1).
  itest::TBlock804Tables()
      .Attribute(0, 1, 6, 1)  // temperature, °C, one decimal
      .Attribute(1, 2, 1, 0)  // humidity, %, none
      .Display(0, {0, 1})
      .Into(*instrument);
  instrument->SetF32('R', 0, 21.5f);
  instrument->SetF32('R', 4, 45.0f);
  itest::TTalvoSimulator simulator(instrument);
  ASSERT_TRUE(simulator.Ready());

  // The device as the add-device window makes it: no channels yet, those
  // come from the block.
  std::string deviceFile, configFile, deviceComment;
  {
    SetConfigDirectoryOverride(Config().string());
    RegisterInstrumentClasses();
    auto terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
    terminal->SetPort(simulator.PortName());
    auto device = itest::PolledDevice<TDeviceBlock804>("Блок", terminal);
    ASSERT_TRUE(device->Channels().empty());
    device->SaveDevice();
    deviceFile = device->DatabaseFile();
    configFile = device->ConfigFile();
    deviceComment = device->CommentFieldName();
    device.reset();
    SetConfigDirectoryOverride("");
  }

  ASSERT_TRUE(StartStation());
  std::string temperature, humidity;
  ASSERT_TRUE(WaitFor([&] {
    temperature = SavedMeasureColumn(configFile, 0);
    humidity = SavedMeasureColumn(configFile, 4);
    return !temperature.empty() && !humidity.empty();
  })) << station_.Output();
  const std::string values = "SELECT COALESCE([" + temperature + "], '-') || ' ' || COALESCE([" + humidity +
                             "], '-') FROM STATISTIC WHERE DataSource = 0 ORDER BY DataDateTime";
  EXPECT_TRUE(WaitFor([&] { return ColumnHolds(deviceFile, values, "21.5 45.0"); })) << station_.Output();

  // Silent: rows without either value, the device saying why.
  simulator.SetFault(test::TTalvoSimulator::TFault::Silent);
  const std::string lost = "SELECT [" + deviceComment + "] FROM STATISTIC WHERE DataSource = 0 AND [" +
                           temperature + "] IS NULL AND [" + humidity + "] IS NULL ORDER BY DataDateTime";
  EXPECT_TRUE(WaitFor([&] { return ColumnHolds(deviceFile, lost, "Ошибка связи!"); }))
      << ::testing::PrintToString(Column(deviceFile, lost)) << station_.Output();

  // Answering again with new readings: they are stored.
  instrument->SetF32('R', 0, 22.5f);
  instrument->SetF32('R', 4, 47.0f);
  simulator.SetFault(test::TTalvoSimulator::TFault::None);
  EXPECT_TRUE(WaitFor([&] { return ColumnHolds(deviceFile, values, "22.5 47.0"); }))
      << ::testing::PrintToString(Column(deviceFile, values)) << station_.Output();

  EXPECT_TRUE(StopsCleanly());
}

}  // namespace
}  // namespace mrl
