// Do the OSKEN-23 R and ULBEK-6 poll their status byte, decode their block word stream (16 values, 0x8000 ends early, ULBEK +/-10000 temperatures) into STATISTIC, and keep their quarter-second period, clock and clear?
#include <gtest/gtest.h>

#include "instruments/DevicePortableThermometerLED.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"
#include "platform/Clock.h"

namespace mrl {
namespace {

using itest::FindDouble;
using itest::TArchiveBuilder;
using itest::TFakeTalvoInstrument;
using itest::TRow;
using itest::UtcMs;

// A block header: six calendar bytes and the u16 period in quarter seconds.
TArchiveBuilder& Header(TArchiveBuilder& aArchive, int aHour, int aMinute, uint16_t aQuarters) {
  // Seconds are fixed at zero and the date at 27.10.24, the day Berlin's clocks go back, so an
  // hour between 2 and 3 is ambiguous. Header(a, 2, 50, 2400) gives 02:50:00 and 2400 / 4 = 600 s.
  return aArchive.Bytes({0, static_cast<uint8_t>(aMinute), static_cast<uint8_t>(aHour), 27, 10, 24}).U16(aQuarters);
}

// One fake instrument serves every model a test creates, so registers set for one device are still
// there for the next and must be reset where they matter.
class ThermometerLED : public ::testing::Test {
 protected:
  void SetUp() override {
    instrument->SetIdentification("OSKEN-23 12345678 r1.0");
    instrument->SetF32('R', 0, 23.5f);
    instrument->SetF32('R', 4, 18.0f);
  }
  template <class T>
  std::unique_ptr<T> New() {
    return itest::NewModel<T>(std::make_shared<itest::TFakeCOMTerminal>(instrument));
  }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }
  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>(TFakeTalvoInstrument::TMode::COM);
};

TEST_F(ThermometerLED, TheStatusByteAndTheHeatFluxMode) {
  struct TCase {
    uint8_t Status;
    bool Result;
    std::string Error, Warning, Fault;
  };
  const TCase cases[] = {
      {0, true, "", "", ""},
      {1u << 0 | 1u << 3 | 1u << 5, false, "АЦП неисправен! + Критический уровень заряда!", "", ""},
      {1u << 1 | 1u << 5 | 1u << 7, true, "",
       "Память статистики неисправна! + Низкий уровень заряда! + Внутренняя память переполнена!", ""},
      {1u << 6, true, "", "", "Ошибка измерения!"},
      {1u << 2, true, "", "", "Ошибка измерения!"},
  };
  for (const TCase& c : cases) {
    // The cast makes the trace print a number; a uint8_t would be streamed as a character.
    SCOPED_TRACE(int(c.Status));
    // A new device per case keeps the texts of the previous status byte out of this one.
    auto device = New<TDeviceOSKEN23R>();
    instrument->SetMemory('R', 16, {c.Status});
    instrument->ClearLog();
    EXPECT_EQ(Poll(*device), c.Result);
    // Bits 0 and 3 fail the poll. With them set, bit 5 adds no low-charge warning, though in the
    // second case it does.
    EXPECT_EQ(device->ErrorString(), c.Error);
    EXPECT_EQ(device->WarningString(), c.Warning);
    if (!c.Result) continue;
    std::vector<std::string> log = instrument->LogTexts();
    // The identification request may precede the first poll's reads; dropping it leaves only the
    // reads whose order is compared.
    if (!log.empty() && log.front() == "I") log.erase(log.begin());
    EXPECT_EQ(log, (std::vector<std::string>{"R R:16+1", "R R:0+4", "R R:16+1"}));
    // Bits 2 and 6 put the fault on the parameter and leave the poll itself successful.
    EXPECT_EQ(FindDouble(*device, 0)->ErrorString(), c.Fault);
    if (c.Fault.empty()) EXPECT_DOUBLE_EQ(FindDouble(*device, 0)->Value(), 23.5);
  }
  // The loop ended with bit 2 set in the shared instrument, which would otherwise carry over to
  // the ULBEK-6.
  instrument->SetMemory('R', 16, {0});
  auto ulbek = New<TDeviceULBEK6>();
  ASSERT_TRUE(Poll(*ulbek));
  EXPECT_TRUE(FindDouble(*ulbek, 0)->Dormant());
  EXPECT_DOUBLE_EQ(FindDouble(*ulbek, 4)->Value(), 18.0);
  instrument->SetF32('R', 4, 32768.0f);  // measuring heat flux
  ASSERT_TRUE(Poll(*ulbek));
  EXPECT_TRUE(FindDouble(*ulbek, 4)->Dormant());
  // The same device changes sides between two polls, so dormancy has to be worked out anew at each
  // poll and not only at the first.
  EXPECT_FALSE(FindDouble(*ulbek, 0)->Dormant());
  EXPECT_DOUBLE_EQ(FindDouble(*ulbek, 0)->Value(), 23.5);
}

TEST_F(ThermometerLED, BlocksOfSixteenValuesAndEarlyEnds) {
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  auto device = New<TDeviceOSKEN23R>();
  const std::string t = FindDouble(*device, 0)->MeasureFieldName();
  TArchiveBuilder a;
  // 02:50 CEST, period 10 min: 16 values cross into the repeated hour.
  Header(a, 2, 50, 2400);
  // Raw values are tenths: 200 to 215 become 20.0 to 21.5. A full block carries no 0x8000.
  for (int i = 0; i < 16; ++i) a.U16(static_cast<uint16_t>(200 + i));
  Header(a, 12, 0, 40);  // the next word after 16 values is a header
  a.U16(static_cast<uint16_t>(-15)).U16(1).U16(2).U16(0x8000);
  Header(a, 13, 0, 40).U16(300).Bytes({9});  // a cut-off word ends it
  const itest::TRowSink sink(*device);
  itest::TProgressRecorder progress;
  ASSERT_TRUE(device->ParseStatistic(a.Data(), progress.Callback()));
  const std::vector<TRow> rows = sink.Rows();
  ASSERT_EQ(rows.size(), 16u + 3u + 1u);
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 10, 27, 0, 50, 0, 0));
  EXPECT_EQ(rows[1].Time, UtcMs(2024, 10, 27, 1, 0, 0, 0));  // 03:00 CEST is 02:00 CET's earlier twin
  // Rows step in UTC: 15 periods of 10 min lead from 00:50 to 03:20 UTC, and the repeated local
  // hour adds or drops nothing.
  EXPECT_EQ(rows[15].Time, UtcMs(2024, 10, 27, 0, 50, 0, 0) + 15 * 600000LL);
  EXPECT_EQ(rows[0].Cell(t), "20.0");
  EXPECT_EQ(rows[15].Cell(t), "21.5");
  // The last argument of UtcMs is the offset from UTC in hours, here 1 for CET.
  EXPECT_EQ(rows[16].Time, UtcMs(2024, 10, 27, 12, 0, 0, 1));
  EXPECT_EQ(rows[16].Cell(t), "-1.5");
  EXPECT_EQ(rows[18].Time, rows[16].Time + 20000);  // 40 quarters: 10 s
  EXPECT_EQ(rows[19].Time, UtcMs(2024, 10, 27, 13, 0, 0, 1));
  // The three blocks take 40 + 16 + 11 = 67 bytes and the last whole value ends at 66, which is
  // 98.5 percent and rounds to 99.
  EXPECT_EQ(progress.Values->back(), 99);  // after the last value; the cut-off byte is not one

  // ULBEK-6: the value says which quantity; the other is "Неактивен".
  auto ulbek = New<TDeviceULBEK6>();
  const std::string flux = FindDouble(*ulbek, 0)->MeasureFieldName(), fluxNote = FindDouble(*ulbek, 0)->CommentFieldName();
  const std::string temp = FindDouble(*ulbek, 4)->MeasureFieldName(), tempNote = FindDouble(*ulbek, 4)->CommentFieldName();
  TArchiveBuilder u;
  // The limits are not symmetric: 10000 is already a temperature of 0, -10001 is a temperature of
  // -1, but -10000 is still a heat flux. Unlike the OSKEN-23 R, these values are whole units.
  Header(u, 12, 0, 10).U16(10000).U16(static_cast<uint16_t>(-10001)).U16(static_cast<uint16_t>(-10000));
  ASSERT_TRUE(ulbek->ParseStatistic(u.Data(), {}));
  const std::vector<TRow> urows = itest::ReadRows(*ulbek);
  ASSERT_EQ(urows.size(), 3u);
  EXPECT_EQ(urows[1].Time - urows[0].Time, 2000);  // 10 quarters: 2 s (halves to even)
  EXPECT_EQ(urows[0].Cell(temp), "0.0");
  EXPECT_EQ(urows[0].Cell(fluxNote), "Неактивен");
  EXPECT_EQ(urows[1].Cell(temp), "-1.0");
  EXPECT_EQ(urows[2].Cell(flux), "-10000.0");
  EXPECT_EQ(urows[2].Cell(tempNote), "Неактивен");
  EXPECT_FALSE(urows[2].Has(temp));

  // An invalid header raises the parse error.
  TArchiveBuilder bad;
  // Minute 61 makes the calendar bytes impossible, while the length and the period are valid.
  bad.Bytes({0, 61, 12, 27, 10, 24}).U16(40).U16(1);
  try {
    device->ParseStatistic(bad.Data(), {});
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Ошибка распознавания статистики!");
  }
}

TEST_F(ThermometerLED, DownloadPeriodClockAndClear) {
  auto device = New<TDeviceOSKEN23R>();
  std::vector<uint8_t> image(32768);
  // Multiplying by 3 gives 256 different bytes before the pattern repeats, so data read from a
  // slightly shifted address would not match.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 3);
  instrument->SetMemory('F', 0, image);
  struct TCase {
    uint8_t Status;
    uint16_t Pointer;
    bool Result;
    std::size_t Bytes;
  };
  // The pointer is the number of bytes used. With the overflow bit 0x80 it is ignored and 32758
  // bytes are read from address 0; a pointer of 32759 is one past that size and fails.
  const TCase cases[] = {{0, 0, true, 0}, {0, 40, true, 40}, {0x80, 40, true, 32758}, {0, 32759, false, 0}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Pointer);
    instrument->SetMemory('R', 16, {c.Status});
    instrument->SetU16('R', 12, c.Pointer);
    instrument->ClearLog();
    TTalvoBytes data;
    EXPECT_EQ(device->DownloadStatistic(data, false, {}), c.Result);
    if (!c.Result) continue;
    EXPECT_EQ(data.size(), c.Bytes);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin()));
    if (c.Bytes == 40) EXPECT_EQ(instrument->LogTexts().back(), "R F:32+8");
  }
  instrument->SetMemory('R', 16, {0});

  ASSERT_TRUE(device->WriteStatisticPeriod(20000 * 1000));
  // 20000 s would be 80000 quarters, more than a u16 holds, so the largest value is stored.
  EXPECT_EQ(instrument->U16('I', 4100), 65535);
  EXPECT_EQ(instrument->U16('R', 14), 4);
  int32_t period = 0;
  ASSERT_TRUE(device->ReadStatisticPeriod(period));
  // 65535 quarters are 16383.75 s, reported as whole seconds.
  EXPECT_EQ(period, 16384 * 1000);
  instrument->SetU16('I', 4100, 10);
  ASSERT_TRUE(device->ReadStatisticPeriod(period));
  EXPECT_EQ(period, 2000);

  itest::TTimeZoneGuard berlin("Europe/Berlin");
  TFakeClock clock(UtcMs(2024, 7, 15, 10, 20, 30, 2));
  SetClock(&clock);
  const bool synchronized = device->SynchronizeClock();
  // The global clock is reset before the assertion, because a failed ASSERT leaves the function
  // and the pointer would outlive the local clock.
  SetClock(nullptr);
  ASSERT_TRUE(synchronized);
  EXPECT_EQ(instrument->Memory('R', 18, 6), (std::vector<uint8_t>{30, 20, 10, 15, 7, 24}));

  instrument->SetU16('I', 4096, 0x0001);
  instrument->SetMemory('R', 16, {0x81});
  instrument->ClearLog();
  ASSERT_TRUE(device->ClearStatistic());
  // Log bytes are in memory order: 0180 is 0x8001, the old bit 0 kept and bit 15 added. The status
  // goes from 0x81 to 01, so only the overflow bit is removed.
  EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"W R:12=0000", "W R:14=0400", "R I:4096+2",
                                                              "W I:4096=0180", "R R:16+1", "W R:16=01"}));
}

}  // namespace
}  // namespace mrl
