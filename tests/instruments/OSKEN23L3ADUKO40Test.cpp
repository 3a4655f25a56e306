// Do the OSKEN-23 L-3 thermometer and the ADUKO-40 luxmeter poll their status word, download by pointer or capacity, and decode data and battery-marker records into STATISTIC?
#include <gtest/gtest.h>

#include "core/IniFiles.h"
#include "instruments/DeviceOSKEN23L3.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"

namespace mrl {
namespace {

using itest::FindDouble;
using itest::FindInteger;
using itest::TArchiveBuilder;
using itest::TFakeTalvoInstrument;
using itest::TRow;
using itest::UtcMs;
using itest::Wall;

// Runs two meters with similar memory maps against one fake instrument. Their status words lie in
// different cells, R:16 for the OSKEN and R:12 for the ADUKO, and use different bits for the same
// messages. New() returns a device that has not been polled, because the parameters here do not
// depend on a configuration read. Archives are streams in which a record starts with its time, and
// a zero time marks a battery marker instead. Tests set the cells first, clear the log and then
// compare the exchanges.
class USBBlockMeters : public ::testing::Test {
 protected:
  void SetUp() override {
    instrument->SetIdentification("OSKEN-23 12345678 r1.0");
    instrument->SetF32('R', 0, 36.6f);
    // 2.8 is the raw reading behind the thermometer's battery percentage, and the status test
    // works out the result.
    instrument->SetF32('R', 4, 2.8f);
    instrument->SetU16('R', 36, 64);
    // The cell above the ADUKO-40's u16 battery holds something else.
    instrument->SetU16('R', 38, 0x1234);
  }
  template <class T>
  std::unique_ptr<T> New() {
    return itest::NewModel<T>(std::make_shared<itest::TFakeUSBTerminal>(instrument));
  }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }
  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
};

TEST_F(USBBlockMeters, TheStatusWordsOfBothModels) {
  struct TCase {
    bool ADUKO;
    uint32_t Status;
    bool Result;
    std::string Error, Warning, Fault;
  };
  // An error fails the poll, while a warning or a sensor fault leaves it successful. The bits used
  // in the OSKEN rows and in the matching ADUKO rows do not overlap, so a device that used the
  // other model's table would fail here.
  const TCase cases[] = {
      {false, 0, true, "", "", ""},
      {false, 1u << 5 | 1u << 0, false, "Информационная память неисправна! + Критический уровень заряда!", "", ""},
      {false, 1u << 3 | 1u << 4 | 1u << 11 | 1u << 7, true, "",
       "Внутренние часы не синхронизированы! + Внутренняя память переполнена! + Низкий уровень заряда!",
       "Сенсор неисправен!"},
      {true, 1u << 7 | 1u << 4 | 1u << 1, false,
       "АЦП неисправен! + Критический уровень заряда! + Информационная память неисправна!", "", ""},
      {true, 1u << 8 | 1u << 6 | 1u << 5, true, "",
       "Внутренние часы не синхронизированы! + Внутренняя память переполнена!",
       "Значение вне допустимого диапазона!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ADUKO << " " << c.Status);
    std::unique_ptr<TDevice> device;
    if (c.ADUKO)
      device = New<TDeviceADUKO40>();
    else
      device = New<TDeviceOSKEN23L3>();
    // Both status cells are cleared, so neither the previous row nor the other model's word can
    // leak into this case.
    instrument->SetU32('R', 16, 0);
    instrument->SetU32('R', 12, 0);
    instrument->SetU32('R', c.ADUKO ? 12 : 16, c.Status);
    instrument->ClearLog();
    EXPECT_EQ(Poll(*device), c.Result);
    // The OSKEN block ends with its status word at R:16 to R:19. The ADUKO needs a longer one to
    // reach the battery at R:36.
    EXPECT_EQ(instrument->LogTexts().back(), c.ADUKO ? "R R:0+64" : "R R:0+20");
    EXPECT_EQ(device->ErrorString(), c.Error);
    EXPECT_EQ(device->WarningString(), c.Warning);
    if (!c.Result) continue;
    EXPECT_EQ(FindDouble(*device, 0)->ErrorString(), c.Fault);
    if (c.ADUKO) {
      EXPECT_EQ(FindInteger(*device, 36)->Value(), 64);
    } else {
      // The tolerance is needed because 2.8 has no exact float form.
      EXPECT_NEAR(FindDouble(*device, 4)->Value(), 75.0, 1e-4);  // -275 + 125 x 2.8
    }
  }
  EXPECT_EQ(TDeviceOSKEN23L3::DeviceAliases()[1].Name, "ОСКЕН-23 Л-58-3");
  EXPECT_EQ(TDeviceADUKO40::DeviceType().PIDs, (std::vector<int32_t>{4127, 4383}));
}

TEST_F(USBBlockMeters, AnADUKO40FileOfTheOlderBatterySizeStillReadsTheU16) {
  std::unique_ptr<TDeviceADUKO40> built = New<TDeviceADUKO40>();
  // The edit below needs a real file with every section in place, so a current device is saved
  // first.
  built->SaveDevice();
  const std::string file = built->ConfigFile();
  {
    // As files were written while the battery was read as a 32-bit number.
    TMemIniFile ini(file, TIniEncoding::UTF8);
    int found = 0;
    for (const std::string& section : ini.ReadSections())
      if (ini.ReadInteger(section, "Address", -1) == 36) {
        ini.WriteInteger(section, "Size", 4);
        ini.WriteBool(section, "Unsigned", false);
        ++found;
      }
    // Exactly one section must have been changed, or the test would pass on a file that still has
    // the new size.
    ASSERT_EQ(found, 1);
    // The changes live in memory until this call, and the file must hold them before LoadDevice
    // reads it.
    ini.UpdateFile();
  }
  std::unique_ptr<TDevice> loaded = TDevice::LoadDevice(file);
  ASSERT_NE(loaded, nullptr);
  loaded->SetCommunicationTerminal(std::make_shared<itest::TFakeUSBTerminal>(instrument));
  ASSERT_TRUE(Poll(*loaded));
  // A 32-bit read would take in the 0x1234 at R:38 and give 0x12340040, which is 305397824, so 64
  // proves that the stored size was overruled.
  EXPECT_EQ(FindInteger(*loaded, 36)->Value(), 64);
}

TEST_F(USBBlockMeters, MarkersCarryTheBatteryAndOutOfRangeBecomesAComment) {
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  auto lux = New<TDeviceADUKO40>();
  TArchiveBuilder a;
  // A record here is 8 bytes: time, value in tenths and a spare word, so 1234 reads as 123.4. The
  // value 0xFFFF means out of range. The final 7 bytes are one short of a record and are dropped.
  a.U32(Wall(2024, 6, 1, 12, 0, 0)).U16(1234).U16(0)
      .Marker(80)
      .U32(Wall(2024, 6, 1, 12, 1, 0)).U16(0xFFFF).U16(0)
      .Marker(255)
      .U32(Wall(2024, 6, 1, 12, 2, 0)).U16(50).U16(0)
      .Bytes({1, 2, 3, 4, 5, 6, 7});  // a cut-off record
  ASSERT_TRUE(lux->ParseStatistic(a.Data(), {}));
  const std::vector<TRow> rows = itest::ReadRows(*lux);
  ASSERT_EQ(rows.size(), 3u);
  const std::string lx = FindDouble(*lux, 0)->MeasureFieldName();
  const std::string lxComment = FindDouble(*lux, 0)->CommentFieldName();
  const std::string battery = FindInteger(*lux, 36)->MeasureFieldName();
  EXPECT_EQ(rows[0].Cell(lx), "123.4");
  // The first row comes before any marker, so it has no battery cell.
  EXPECT_FALSE(rows[0].Has(battery));
  EXPECT_FALSE(rows[1].Has(lx));
  EXPECT_EQ(rows[1].Cell(lxComment), "Значение вне допустимого диапазона!");
  EXPECT_EQ(rows[1].Cell(battery), "80");
  // A marker of 255 carries no battery value, and the 80 given earlier must not be carried on to
  // this row.
  EXPECT_FALSE(rows[2].Has(battery));
  EXPECT_EQ(rows[2].Time, UtcMs(2024, 6, 1, 12, 2, 0, 2));

  auto thermometer = New<TDeviceOSKEN23L3>();
  TArchiveBuilder t;
  // Thermometer records have 6 bytes and a signed value, so -15 becomes -1.5. The marker stands
  // before the first record but still supplies the battery of the second.
  t.Marker(80).U32(Wall(2024, 6, 1, 12, 0, 0)).U16(static_cast<uint16_t>(-15))
      .U32(Wall(2024, 6, 1, 12, 1, 0)).U16(250)
      .U32(Wall(2024, 6, 1, 12, 2, 0)).Bytes({7});  // 5 bytes of a record: the end
  itest::TProgressRecorder progress;
  ASSERT_TRUE(thermometer->ParseStatistic(t.Data(), progress.Callback()));
  const std::vector<TRow> trows = itest::ReadRows(*thermometer);
  ASSERT_EQ(trows.size(), 2u);
  EXPECT_EQ(trows[0].Cell(FindDouble(*thermometer, 0)->MeasureFieldName()), "-1.5");
  // The marker already holds a percentage. The formula for the live reading would turn 80 into
  // -275 + 125 x 80 = 9725.
  EXPECT_EQ(trows[1].Cell(FindDouble(*thermometer, 4)->MeasureFieldName()), "80.0");  // no polynomial
  EXPECT_LE(progress.Values->back(), 100);

  struct TCase {
    std::vector<uint8_t> Data;
    bool Result;
  };
  // A time of 1 followed by too few bytes still counts as a record, whereas four zero bytes
  // announce a marker, which must be complete to count.
  const TCase cases[] = {
      {{1, 0, 0, 0}, true},            // a time, no value: counted, no row
      {{1, 0, 0, 0, 9}, true},
      {{0, 0, 0, 0, 80, 0, 0}, false},  // a marker cut short
      {{}, false},
  };
  // One device takes all the cases, so the single check after the loop covers the rows of every
  // one of them.
  auto other = New<TDeviceOSKEN23L3>();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Data.size());
    EXPECT_EQ(other->ParseStatistic(c.Data, {}), c.Result);
  }
  EXPECT_TRUE(itest::ReadRows(*other).empty());
}

TEST_F(USBBlockMeters, DownloadPeriodClockAndClear) {
  auto device = New<TDeviceOSKEN23L3>();
  std::vector<uint8_t> image(1000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
  instrument->SetMemory('F', 0, image);
  instrument->SetU32('R', 8, 300);
  instrument->SetU32('R', 24, 1000);
  // Bit 4 says that the memory has wrapped. Without it the pointer at R:8 limits the download to
  // 300 bytes, and with it the capacity at R:24 gives 1000.
  for (auto [status, bytes] : {std::pair<uint32_t, std::size_t>{0, 300}, {1u << 4, 1000}}) {
    instrument->SetU32('R', 16, status);
    TTalvoBytes data;
    ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
    EXPECT_EQ(data.size(), bytes);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin()));
  }
  // The loop ended with the wrapped flag set, which would make the capacity count in the next
  // step.
  instrument->SetU32('R', 16, 0);
  TTalvoBytes data;
  // Before the first wrap the capacity cell may hold 0: the pointer counts.
  instrument->SetU32('R', 24, 0);
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  EXPECT_EQ(data.size(), 300u);
  // With the capacity cell at 0 the pointer needs a fixed limit, and this one is a single byte
  // over 16 MiB.
  instrument->SetU32('R', 8, (16u << 20) + 1);  // past any archive: an error
  EXPECT_FALSE(device->DownloadStatistic(data, false, {}));

  ASSERT_TRUE(device->WriteStatisticPeriod(70000 * 1000));
  // 70000 s exceed the 16-bit cell and are capped.
  EXPECT_EQ(instrument->U16('I', 6146), 65535);
  instrument->SetU32('R', 16, 0x0811);
  instrument->ClearLog();
  ASSERT_TRUE(device->ClearStatistic());
  // 0x0811 loses only bit 4 and becomes 0x0801, logged low byte first as 01080000. The status is
  // read before the pointer is zeroed and written back last.
  EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"R R:16+4", "W R:8=00000000", "W R:16=01080000"}));
  auto lux = New<TDeviceADUKO40>();
  instrument->SetU32('R', 12, 0x0101);
  instrument->ClearLog();
  ASSERT_TRUE(lux->ClearStatistic());
  // This model zeroes the pointer before it reads the status. The flag removed is bit 8, so 0x0101
  // becomes 0x0001 and bit 0 is kept.
  EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"W R:8=00000000", "R R:12+4", "W R:12=01000000"}));
}

}  // namespace
}  // namespace mrl
