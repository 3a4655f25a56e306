// Does MRLService, polling a ZEFRA-3-S radio modem over a serial line, move each client's records into the database of the device bound to that client's radio address, building a BURVEL-2's channel from the sensors its record carries? Does it poll the modem over its Wi-Fi (TCP) link too: setting its clock, journalling its own warning and feeding its client?
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "communication/TalvoInstrument.h"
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

TEST_F(InstrumentStationRadioClients, PollsAModemOverWiFiSetsItsClockJournalsItsWarningAndFeedsItsClient) {
  const uint32_t now = static_cast<uint32_t>(UnixMsToWallSeconds(NowUnixMs()));
  test::TTalvoInstrument modem;
  modem.SetIdentification({"ZEFRA-3-S", "12345678", "r3.0"});
  // The modem's clock an hour behind, its buffer overflowed (status bit 6).
  itest::HoldArchive(modem, now - 3600,
                     {{.Wall = now - 30, .Address = 5, .Model = 1, .Tenths = 111, .Humidity = 40, .Battery = 88},
                      {.Wall = now - 4, .Address = 5, .Model = 1, .Tenths = 155, .Humidity = 41, .Battery = 88}});
  modem.SetMemory('R', 0, {1u << 6, 0, 0, 0});
  // The modem drops the records it has been told were read.
  modem.SetAfterWrite([](test::TTalvoInstrument& aModem, char aArea, uint32_t aAddress) {
    if (aArea == 'R' && aAddress == 14) aModem.SetMemory('R', 12, {0, 0});
  });
  test::TTalvoTCPSimulator wifi(modem);
  ASSERT_TRUE(wifi.Ready());

  std::string temperature, f9File;
  {
    SetConfigDirectoryOverride(Config().string());
    RegisterInstrumentClasses();
    auto terminal = std::make_shared<TCommunicationTerminalTalvoWiFi>();
    terminal->SetHost("127.0.0.1");
    terminal->SetPort(wifi.Port());
    auto radio = itest::SavedModem(terminal);
    auto f9 = itest::BoundClient<TDeviceDARBEN3F9>(*radio, 5, "Ф 9");
    temperature = itest::FindDouble(*f9, 0)->MeasureFieldName();
    f9File = f9->DatabaseFile();
    SetConfigDirectoryOverride("");
  }

  ASSERT_TRUE(StartStation());
  EXPECT_TRUE(WaitFor([&] { return Column(f9File, Rows({temperature}, 1)) == std::vector<std::string>{"11.1"}; }))
      << ::testing::PrintToString(Column(f9File, Rows({temperature}, 1))) << station_.Output();
  EXPECT_TRUE(WaitFor([&] { return ColumnHolds(f9File, Rows({temperature}, 0), "15.5"); }))
      << ::testing::PrintToString(Column(f9File, Rows({temperature}, 0))) << station_.Output();
  EXPECT_TRUE(WaitFor([&] { return modem.Memory('R', 14, 2) == std::vector<uint8_t>{2, 0}; })) << station_.Output();
  // The station's local wall clock was written.
  const auto clock = [&] {
    const std::vector<uint8_t> b = modem.Memory('R', 4, 4);
    return static_cast<int64_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
  };
  EXPECT_TRUE(WaitFor([&] { return std::llabs(clock() - UnixMsToWallSeconds(NowUnixMs())) <= 30; }))
      << clock() << "\n" << station_.Output();
  const std::string warning = "Предупреждение прибора \"Радиомодем\" {12345678}: Память переполнена!";
  EXPECT_TRUE(WaitFor([&] {
    for (const std::string& text :
         Column(Config() / "databases" / "journal.sqlite3", "SELECT [Text] FROM [Events] ORDER BY rowid"))
      if (text == warning) return true;
    return false;
  })) << ::testing::PrintToString(Column(Config() / "databases" / "journal.sqlite3", "SELECT [Text] FROM [Events]"))
      << station_.Output();

  EXPECT_TRUE(StopsCleanly());
}

}  // namespace
}  // namespace mrl
