// Does MRLService, polling a ZEFRA-3-S radio modem over a serial line, move each client's records into the database of the device bound to that client's radio address, building a BURVEL-2's channel from the sensors its record carries?
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/Config.h"
#include "instruments/DeviceRadioClients.h"
#include "instruments/DeviceZEFRA3S.h"
#include "instruments/InstrumentTime.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/RadioModemStation.h"
#include "instruments/support/StationFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"
#include "platform/Clock.h"

namespace mrl {
namespace {

using itest::Column;
using itest::TRadioRecord;

class InstrumentStationRadioClients : public itest::TStationFixture {
 protected:
  // The cells of aColumns of the rows of one data source, each row's cells
  // joined by spaces, "-" for none.
  static std::string Rows(const std::vector<std::string>& aColumns, int aDataSource) {
    std::string cells;
    for (const std::string& column : aColumns)
      cells += (cells.empty() ? "" : " || ' ' || ") + ("COALESCE([" + column + "], '-')");
    return "SELECT " + cells + " FROM STATISTIC WHERE DataSource = " + std::to_string(aDataSource) +
           " ORDER BY DataDateTime";
  }
};

TEST_F(InstrumentStationRadioClients, EachBoundClientGetsItsOwnRecordsAndABURVEL2ItsChannelFromThem) {
  const uint32_t now = static_cast<uint32_t>(UnixMsToWallSeconds(NowUnixMs()));
  // The BURVEL-2 at address 7 sends pressure (Configs bit 11) and carbon
  // dioxide (bit 2, its first gas slot); the F 9 at address 5 is heard in
  // between. The older record of each becomes a downloaded row, the newest
  // its current reading.
  constexpr uint16_t kPressureAndCO2 = 1u << 11 | 1u << 2;
  const std::vector<TRadioRecord> records{
      {.Wall = now - 40, .Address = 7, .Model = 2, .Configs = kPressureAndCO2, .Tenths = -55, .Humidity = 33,
       .Pressure = 750, .Battery = 80, .Gases = {812}},
      {.Wall = now - 30, .Address = 5, .Model = 1, .Tenths = 111, .Humidity = 40, .Battery = 88},
      {.Wall = now - 5, .Address = 7, .Model = 2, .Configs = kPressureAndCO2, .Tenths = 210, .Humidity = 35,
       .Pressure = 751, .Battery = 79, .Gases = {900}},
      {.Wall = now - 4, .Address = 5, .Model = 1, .Tenths = 155, .Humidity = 41, .Battery = 88},
  };
  auto modem = itest::ArchiveModem(now, records);
  itest::TTalvoSimulator simulator(modem);
  ASSERT_TRUE(simulator.Ready());

  std::string f9Temperature, f9File, burvelFile, burvelConfig;
  {
    SetConfigDirectoryOverride(Config().string());
    RegisterInstrumentClasses();
    auto radio = itest::SavedModem(simulator.PortName());
    auto f9 = itest::BoundClient<TDeviceDARBEN3F9>(*radio, 5, "Ф 9");
    f9Temperature = itest::FindDouble(*f9, 0)->MeasureFieldName();
    f9File = f9->DatabaseFile();
    // The BURVEL-2 has no channel until its first record is heard.
    auto burvel = itest::BoundClient<TDeviceBURVEL2>(*radio, 7, "Бурвел");
    ASSERT_TRUE(burvel->Channels().empty());
    burvel->SaveDevice();
    burvelFile = burvel->DatabaseFile();
    burvelConfig = burvel->ConfigFile();
    SetConfigDirectoryOverride("");
  }

  ASSERT_TRUE(StartStation());
  // Temperature, humidity, pressure and CO2 (R:72): the channel the record names.
  std::vector<std::string> burvelColumns;
  ASSERT_TRUE(WaitFor([&] {
    burvelColumns.clear();
    for (int32_t address : {0, 4, 8, 72})
      if (std::string column = SavedMeasureColumn(burvelConfig, address); !column.empty())
        burvelColumns.push_back(column);
    return burvelColumns.size() == 4;
  })) << station_.Output();
  EXPECT_EQ(SavedMeasureColumn(burvelConfig, 64), "");  // CH4, not fitted

  EXPECT_TRUE(WaitFor([&] {
    return Column(burvelFile, Rows(burvelColumns, 1)) == std::vector<std::string>{"-5.5 33.0 750.0 812.0"};
  })) << ::testing::PrintToString(Column(burvelFile, Rows(burvelColumns, 1))) << station_.Output();
  EXPECT_TRUE(WaitFor([&] { return ColumnHolds(burvelFile, Rows(burvelColumns, 0), "21.0 35.0 751.0 900.0"); }))
      << ::testing::PrintToString(Column(burvelFile, Rows(burvelColumns, 0))) << station_.Output();

  EXPECT_TRUE(WaitFor([&] { return Column(f9File, Rows({f9Temperature}, 1)) == std::vector<std::string>{"11.1"}; }))
      << ::testing::PrintToString(Column(f9File, Rows({f9Temperature}, 1))) << station_.Output();
  EXPECT_TRUE(WaitFor([&] { return ColumnHolds(f9File, Rows({f9Temperature}, 0), "15.5"); }))
      << ::testing::PrintToString(Column(f9File, Rows({f9Temperature}, 0))) << station_.Output();
  // All four were acknowledged at once.
  EXPECT_TRUE(WaitFor([&] { return modem->U16('R', 14) == 4; })) << station_.Output();

  EXPECT_TRUE(StopsCleanly());
}

}  // namespace
}  // namespace mrl
