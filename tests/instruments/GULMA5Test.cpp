// Do the GULMA-5-56/59 thermoanemometers poll their status, download their TIME/NEXT archive from F:512 and their manual store from F:0, and store automatic and manual rows (an invalid clock giving no row until a valid one)?
#include <gtest/gtest.h>

#include "instruments/DeviceGULMA5.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"

namespace mrl {
namespace {

using itest::FindDouble;
using itest::TArchiveBuilder;
using itest::TFakeTalvoInstrument;
using itest::TRow;
using itest::UtcMs;

// Drives three GULMA-5 models against one scripted instrument whose memory areas and request log
// the tests can reach. They write registers or archive bytes into it, let the device poll,
// download, parse or clear, then check the parameters, database rows or exact requests. The
// fixture and the device's terminal share the instrument, so a register changed mid-test shows up
// in the device's next request. Downloading and parsing are separate calls: the bytes filled by
// the first are handed to the second, which stores rows or, for hand-stored points, makes a text.
class GULMA5 : public ::testing::Test {
 protected:
  void SetUp() override {
    instrument->SetIdentification("GULMA-5-56 12345678 r1.0");
    // Both readings are exact in binary, so the doubles compared later equal these floats without
    // rounding.
    instrument->SetF32('R', 0, 3.25f);
    instrument->SetF32('R', 4, 21.5f);
  }
  std::unique_ptr<TDeviceGULMA556> New() {
    return itest::NewModel<TDeviceGULMA556>(std::make_shared<itest::TFakeUSBTerminal>(instrument));
  }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }
  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
};

TEST_F(GULMA5, StatusBitsOfBothModels) {
  struct TCase {
    uint16_t Status;
    bool Result;
    std::string Error, Warning;
    bool VelocityFault, TemperatureFault;
  };
  // Bit 0 faults the temperature sensor, bit 1 the velocity sensor and bit 2 both, while the poll
  // still succeeds. Bit 8 adds a warning. Bits 10 and 11 fail the poll with their texts joined by
  // a plus sign, and the warning must then stay empty although bit 8 is set too.
  const TCase cases[] = {
      {0, true, "", "", false, false},
      {1u << 2, true, "", "", true, true},
      {1u << 1 | 1u << 8, true, "", "Внутренняя память переполнена!", true, false},
      {1u << 0, true, "", "", false, true},
      {1u << 10 | 1u << 11 | 1u << 8, false, "Память конфигурации неисправна! + Отсутствует калибровка!", "", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Status);
    // A fresh device for each status keeps the texts of one case out of the next.
    auto device = New();
    instrument->SetU16('R', 26, c.Status);
    EXPECT_EQ(Poll(*device), c.Result);
    EXPECT_EQ(device->ErrorString(), c.Error);
    EXPECT_EQ(device->WarningString(), c.Warning);
    // After a failed poll the sensor texts and values are not compared.
    if (!c.Result) continue;
    EXPECT_EQ(FindDouble(*device, 0)->ErrorString(), c.VelocityFault ? "Сенсор неисправен!" : "");
    EXPECT_EQ(FindDouble(*device, 4)->ErrorString(), c.TemperatureFault ? "Сенсор неисправен!" : "");
    if (!c.VelocityFault) EXPECT_DOUBLE_EQ(FindDouble(*device, 0)->Value(), 3.25);
  }
  // GULMA-5-59: R:0 then the status byte R:27; no device texts.
  instrument->SetMode(TFakeTalvoInstrument::TMode::COM);
  auto s59 = itest::NewModel<TDeviceGULMA559>(std::make_shared<itest::TFakeCOMTerminal>(instrument));
  // This model's status is a single byte, but bit 0 is the same temperature fault as in the 16-bit
  // word above.
  instrument->SetMemory('R', 27, {0x01});
  instrument->ClearLog();
  ASSERT_TRUE(Poll(*s59));
  EXPECT_EQ(instrument->LogTexts().back(), "R R:27+1");
  EXPECT_EQ(FindDouble(*s59, 4)->ErrorString(), "Сенсор неисправен!");
  EXPECT_DOUBLE_EQ(FindDouble(*s59, 0)->Value(), 3.25);
  EXPECT_EQ(TDeviceGULMA559::DeviceAliases()[0].Description,
            "Термоанемометр ГУЛМА-5, представляющий собой портативный прибор в чёрном металлическом корпусе без "
            "индикатора.\r\nС разъёмом РС-4 или РС-7.");
}

TEST_F(GULMA5, TheArchiveStreamFromF512) {
  // Archive clocks hold local time. Fixing the zone makes the expected UTC instants independent of
  // the machine; the trailing 2 passed to UtcMs is Berlin's summer offset in hours.
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  auto device = New();
  const std::string v = FindDouble(*device, 0)->MeasureFieldName(), t = FindDouble(*device, 4)->MeasureFieldName();
  // A header sets the time and a 30-second step, and a velocity and temperature pair after it
  // makes a row. The pairs at 12:00:00 and 12:00:30 count, the pair after month 13 is dropped, and
  // the 13:00 header yields nothing because the 14:00 one follows at once. That leaves three rows.
  TArchiveBuilder a;
  a.U16(1).U16(2)  // before any TIME: no row
      .Time(2024, 6, 1, 12, 0, 0, 30)
      .U16(0xFFFF).U16(0xFFFF)
      .U16(150).U16(215)
      .Time(2024, 13, 1, 0, 0, 0, 30)  // invalid: the time is unknown now
      .U16(9).U16(9)
      .Time(2024, 6, 1, 13, 0, 0, 30).Time(2024, 6, 1, 14, 0, 0, 30)  // a tag right after a header
      .U16(100).U16(100)
      .Next();
  // The filler stands in front of the archive: a download starting below F:512 would return 0xEE
  // bytes and fail the comparison.
  std::vector<uint8_t> image(512, 0xEE);
  image.insert(image.end(), a.Data().begin(), a.Data().end());
  instrument->SetMemory('F', 0, image);
  // Without an overflow the length in bytes comes from R:20. Taking it from R:34 instead would
  // download 4096 bytes here.
  instrument->SetU32('R', 20, static_cast<uint32_t>(a.Data().size()));
  instrument->SetU32('R', 34, 512 + 4096);
  TTalvoBytes data;
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  ASSERT_EQ(data, a.Data());
  ASSERT_TRUE(device->ParseStatistic(data, {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 6, 1, 12, 0, 0, 2));
  // The same raw 0xFFFF is read in two ways: velocity is unsigned hundredths, 65535 / 100, and
  // temperature is signed tenths, -1 / 10.
  EXPECT_EQ(rows[0].Cell(v), "655.35");
  EXPECT_EQ(rows[0].Cell(t), "-0.1");
  EXPECT_EQ(rows[1].Time, UtcMs(2024, 6, 1, 12, 0, 30, 2));
  EXPECT_EQ(rows[2].Time, UtcMs(2024, 6, 1, 14, 0, 0, 2));

  // Overflowed: R:34 - 512 bytes from F:512; R:34 below 512 is an error.
  instrument->SetMemory('F', 0, std::vector<uint8_t>(66048, 1));
  instrument->SetU16('R', 26, 1u << 8);
  instrument->SetU32('R', 34, 66048);
  instrument->ClearLog();
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  EXPECT_EQ(data.size(), 65536u);
  const std::vector<std::string> log = instrument->LogTexts();
  ASSERT_GE(log.size(), 3u);
  // Once bit 8 is set the length is R:34 - 512, so R:20 must not be asked for between the status
  // and the first block.
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 3),
            (std::vector<std::string>{"R R:26+2", "R R:34+4", "R F:512+128"}));
  // The 65536 bytes go in blocks of 128, so the last starts at 512 + 65536 - 128 = 65920.
  EXPECT_EQ(log.back(), "R F:65920+128");
  // In unsigned arithmetic 100 - 512 would wrap to a huge length, so the download has to refuse
  // it.
  instrument->SetU32('R', 34, 100);
  EXPECT_FALSE(device->DownloadStatistic(data, false, {}));
}

TEST_F(GULMA5, TheManualStoreGivesManualRows) {
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  auto device = New();
  // A record takes 16 bytes: two floats, a 16-bit word left zero here, and a clock ordered second,
  // minute, hour, day, month, year.
  auto record = [](float aVelocity, float aTemperature, std::vector<uint8_t> aClock) {
    TArchiveBuilder r;
    r.F32(aVelocity).F32(aTemperature).U16(0).Bytes(aClock);
    return r.Data();
  };
  TArchiveBuilder store;
  store.Bytes(record(1.5f, 20.0f, {0, 0, 10, 1, 6, 24}))
      .Bytes(record(2.5f, 21.0f, {0, 0, 25, 1, 6, 24}))  // hour 25: no row
      .Bytes(record(3.5f, 22.0f, {0, 30, 10, 1, 6, 24}));
  instrument->SetMemory('F', 0, store.Data());
  // I:6150 holds the number of records, and 3 * 16 gives the 48 bytes requested in one read.
  instrument->SetU16('I', 6150, 3);
  instrument->ClearLog();
  TTalvoBytes data;
  ASSERT_TRUE(device->DownloadStore(data, {}));
  EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"R I:6150+2", "R F:0+48"}));
  ASSERT_TRUE(device->ParseStore(data, {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  // The bad clock costs its own record alone; parsing goes on to the third.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Source, 2);
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 6, 1, 10, 0, 0, 2));
  EXPECT_EQ(rows[1].Time, UtcMs(2024, 6, 1, 10, 30, 0, 2));
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 0)->MeasureFieldName()), "3.5");
  // More records than the 512-byte store holds: a download error, nothing read.
  instrument->SetU16('I', 6150, 33);
  instrument->ClearLog();
  EXPECT_FALSE(device->DownloadStore(data, {}));
  EXPECT_EQ(instrument->LogTexts().size(), 1u);
  instrument->SetU16('I', 6150, 32);
  EXPECT_TRUE(device->DownloadStore(data, {}));
  EXPECT_EQ(data.size(), 512u);
  ASSERT_TRUE(device->ClearStore());
  EXPECT_EQ(instrument->U16('I', 6150), 0);
  // Clearing the archive must drop the overflow bit 8 and leave the sensor fault in bit 0 as it
  // was.
  instrument->SetU16('R', 26, 0x0101);
  ASSERT_TRUE(device->ClearStatistic());
  EXPECT_EQ(instrument->U16('R', 26), 0x0001);
}

}  // namespace
}  // namespace mrl

namespace mrl {
namespace {

// The GULMA-5-53's hand-stored velocity points: read in blocks, listed with
// the velocity's decimals and the user's separator; a clear without a clock.
TEST_F(GULMA5, TheGULMA553PointsListAndClear) {
  instrument->SetMode(TFakeTalvoInstrument::TMode::COM);
  auto device = itest::NewModel<TDeviceGULMA553>(std::make_shared<itest::TFakeCOMTerminal>(instrument));
  TArchiveBuilder points;
  points.F32(1.5f);
  // Eighths are exact in a float; the fortieth point is 39 / 8 = 4.875, listed as 4.88.
  for (int i = 1; i < 40; ++i) points.F32(static_cast<float>(i) / 8);
  instrument->SetMemory('I', 4222, points.Data());
  // On this model R:26 is the one-byte count of points, not the status word it is on the
  // GULMA-5-56.
  instrument->SetMemory('R', 26, {40});
  instrument->ClearLog();
  TTalvoBytes data;
  itest::TProgressRecorder progress;
  ASSERT_TRUE(device->DownloadManualPoints(data, progress.Callback()));
  // Forty floats take 160 bytes, read as 128 from 4222 and 32 from 4350.
  EXPECT_EQ(instrument->LogTexts(),
            (std::vector<std::string>{"R R:26+1", "R I:4222+2", "R I:4222+128", "R I:4350+32"}));
  // Progress follows the bytes received: 128 of 160 is 80 percent.
  EXPECT_EQ(*progress.Values, (std::vector<int>{0, 80, 100}));
  const std::string text = device->ManualPointsText(data, '.');
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "Точка №1 1.50 м/с");
  auto first = [](const std::string& aText) { return aText.substr(0, aText.find("\r\n")); };
  EXPECT_EQ(first(device->ManualPointsText(data, ',')), "Точка №1 1,50 м/с");
  EXPECT_NE(text.find("Точка №40 4.88 м/с"), std::string::npos);
  // The decimals are the velocity parameter's.
  FindDouble(*device, 0)->SetDecimal(1);
  EXPECT_EQ(first(device->ManualPointsText(data, '.')), "Точка №1 1.5 м/с");

  instrument->SetMemory('R', 26, {0});
  // The try block lets the exact message be compared, which EXPECT_THROW cannot do.
  try {
    device->ReadManualPoints({}, '.');
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Внутренняя память прибора не содержит данных ручной статистики!");
  }
  instrument->SetFailure([](const itest::TExchange& e, std::size_t) { return e.Area == 'I'; });
  EXPECT_THROW(device->ReadManualPoints({}, '.'), std::runtime_error);
  instrument->ClearFailure();

  // The clear writes R:26 only: the model has no clock to synchronize.
  EXPECT_FALSE(device->HasClock());
  instrument->SetMemory('R', 26, {40});
  instrument->ClearLog();
  ASSERT_TRUE(device->ClearStore());
  EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"W R:26=00"}));
  // Poll: status 4 faults both.
  instrument->SetMemory('R', 27, {0x04});
  device->DropErrors();
  ASSERT_TRUE(device->ReadDevice());
  EXPECT_EQ(FindDouble(*device, 0)->ErrorString(), "Сенсор неисправен!");
  EXPECT_EQ(FindDouble(*device, 4)->ErrorString(), "Сенсор неисправен!");
}

}  // namespace
}  // namespace mrl
