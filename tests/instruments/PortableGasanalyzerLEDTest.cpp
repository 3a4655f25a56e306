// Do the SUVAL-8/FAVIR-7 single-gas analysers build the alias's gas, poll it by the status word, and download and decode their 8-byte archive (empty slots giving no row) into STATISTIC?
#include <gtest/gtest.h>

#include "instruments/DevicePortableGasanalyzerLED.h"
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
using itest::Wall;

// gtest builds the fixture anew for each test, so every test starts with its own instrument image.
// The devices share that image through the terminal, so a memory change made after New shows in
// the next exchange.
class GasanalyzerLED : public ::testing::Test {
 protected:
  void SetUp() override {
    instrument->SetIdentification("FAVIR-7 12345678 r2.0");
    // Three different numbers at three addresses make a model that picks the wrong gas show the
    // wrong value: O2 is read from R:4, CO2 from R:8 and CO from R:12.
    instrument->SetF32('R', 4, 20.5f);
    instrument->SetF32('R', 8, 415.0f);
    instrument->SetF32('R', 12, 3.0f);
  }
  // A negative aFeature leaves the feature set empty and gives a device without a gas, which the
  // archive test needs for its last refusal.
  std::unique_ptr<TDevicePortableGasanalyzerLED> New(int aFeature) {
    TDeviceFeatures features;
    if (aFeature >= 0) features.Include(aFeature);
    return itest::NewModel<TDevicePortableGasanalyzerLED>(std::make_shared<itest::TFakeUSBTerminal>(instrument),
                                                          features);
  }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }
  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
};

TEST_F(GasanalyzerLED, TheAliasChoosesTheGasAndTheStatusWordItsFaultAndWarnings) {
  const std::vector<TDeviceAlias> aliases = TDevicePortableGasanalyzerLED::DeviceAliases();
  ASSERT_EQ(aliases.size(), 9u);
  EXPECT_EQ(aliases[6].Name, "ФАВИР-7 Т-К");
  EXPECT_EQ(aliases[6].Category, 11);
  EXPECT_EQ(aliases[6].Description,
            "Газоанализатор ФАВИР-7, представляющий собой портативный прибор, выполненный в чёрном пластиковом "
            "корпусе с однострочным жидкокристаллическим индикатором.");
  const std::string pressure = "Сенсор давления неисправен или отсутствует, используется ручное значение";
  // Error and Warning are the device's texts, ParameterWarning and Fault those of its single
  // parameter. Value is compared only when Fault is empty.
  struct TCase {
    int Feature;
    uint16_t Status;
    bool Result;
    std::string Error, Warning, ParameterWarning, Fault;
    double Value;
  };
  // A sensor fault stays with the parameter: the poll with bits 10 and 1 still returns true. Bit 0
  // fails the whole poll, and then the device warning stays empty even with bit 5 set, while bits
  // 2 and 5 together give two texts joined by " + ".
  const TCase cases[] = {
      {kGasanalyzerLEDFeatureCO2, 0, true, "", "", "", "", 415.0},
      {kGasanalyzerLEDFeatureCO2, 1u << 10 | 1u << 1, true, "", "", pressure, "Сенсор неисправен!", 0},
      {kGasanalyzerLEDFeatureCO2, 1u << 9, true, "", "", "", "", 415.0},  // another gas's bit
      {kGasanalyzerLEDFeatureCO, 1u << 1, true, "", "", "", "", 3.0},     // no pressure warning on CO
      {kGasanalyzerLEDFeatureO2, 1u << 2 | 1u << 5, true, "",
       "Низкий уровень заряда! + Внутренние часы не синхронизированы!", "", "", 20.5},
      {kGasanalyzerLEDFeatureO2, 1u << 0 | 1u << 5, false, "Информационная память неисправна!", "", "", "", 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Feature << " " << c.Status);
    // Each case gets a new device, so no text from the previous poll can carry over.
    auto device = New(c.Feature);
    ASSERT_EQ(device->Parameters().size(), 1u);
    instrument->SetU16('R', 78, c.Status);
    instrument->ClearLog();
    EXPECT_EQ(Poll(*device), c.Result);
    // One 128-byte read spans the three gas values and the status word at R:78, so value and
    // status come from the same exchange.
    EXPECT_EQ(instrument->LogTexts().back(), "R R:0+128");
    EXPECT_EQ(device->ErrorString(), c.Error);
    EXPECT_EQ(device->WarningString(), c.Warning);
    if (!c.Result) continue;
    TParameter* p = device->Parameters()[0];
    EXPECT_EQ(p->WarningString(), c.ParameterWarning);
    EXPECT_EQ(p->ErrorString(), c.Fault);
    if (c.Fault.empty()) EXPECT_DOUBLE_EQ(dynamic_cast<TTalvoDoubleParameter*>(p)->Value(), c.Value);
  }
  EXPECT_EQ(FindDouble(*New(kGasanalyzerLEDFeatureCO2), 8)->Name(), "Диоксид углерода");
}

TEST_F(GasanalyzerLED, TheArchiveDownloadsByPointerOrR92AndDecodesEightByteRecords) {
  // Berlin clocks jump from 02:00 to 03:00 on this night, so the records stamped 01:59 and 03:00
  // are one minute apart: 00:59 and 01:00 UTC.
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  auto device = New(kGasanalyzerLEDFeatureCO2);
  TArchiveBuilder archive;
  archive.U32(Wall(2024, 3, 31, 1, 59, 0)).F32(410.0f)
      .U32(Wall(2024, 3, 31, 3, 0, 0)).F32(420.5f)
      .U32(0).F32(0.0f);  // an empty slot at the end
  instrument->SetMemory('F', 0, archive.Data());
  // R:92 holds the full archive size, here three slots of 8 bytes.
  instrument->SetU32('R', 92, 24);
  struct TCase {
    uint16_t Status, Pointer;
    bool Overflow;  // the restore item
    std::size_t Bytes;
  };
  // The pointer at R:76 gives the size unless status bit 6 or the restore flag is set; then R:92
  // does. The last two cases hold a pointer of 8, so using it by mistake would give 8 bytes and
  // not 24.
  const TCase cases[] = {{0, 16, false, 16}, {1u << 6, 8, false, 24}, {0, 8, true, 24}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Status);
    instrument->SetU16('R', 78, c.Status);
    instrument->SetU16('R', 76, c.Pointer);
    TTalvoBytes data;
    ASSERT_TRUE(device->DownloadStatistic(data, c.Overflow, {}));
    EXPECT_EQ(data.size(), c.Bytes);
  }
  TTalvoBytes data;
  ASSERT_TRUE(device->DownloadStatistic(data, true, {}));
  const itest::TRowSink sink(*device);
  itest::TProgressRecorder progress;
  ASSERT_TRUE(device->ParseStatistic(data, progress.Callback()));  // the empty last slot loses nothing
  const std::vector<TRow> rows = sink.Rows();
  ASSERT_EQ(rows.size(), 2u);
  const std::string column = FindDouble(*device, 8)->MeasureFieldName();
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 3, 31, 0, 59, 0, 0));
  EXPECT_EQ(rows[1].Time, UtcMs(2024, 3, 31, 1, 0, 0, 0));
  EXPECT_EQ(rows[0].Source, 1);
  EXPECT_EQ(rows[0].Cell(column), "410.0");
  EXPECT_EQ(progress.Values->back(), 100);

  // 20 bytes are two records; the last 4 are ignored.
  TArchiveBuilder twenty;
  twenty.U32(Wall(2024, 6, 1, 12, 0, 0)).F32(1.0f).U32(Wall(2024, 6, 1, 12, 1, 0)).F32(2.0f).U32(7);
  auto other = New(kGasanalyzerLEDFeatureCO2);
  ASSERT_TRUE(other->ParseStatistic(twenty.Data(), {}));
  EXPECT_EQ(itest::ReadRows(*other).size(), 2u);
  // Only empty slots, no records, or no gas: false.
  EXPECT_FALSE(other->ParseStatistic(std::vector<uint8_t>(16, 0), {}));
  // Three bytes are less than one 8-byte record, so there is nothing to decode.
  EXPECT_FALSE(other->ParseStatistic({1, 2, 3}, {}));
  // These are the bytes that gave two rows above; only the missing gas parameter makes the parse
  // fail.
  EXPECT_FALSE(New(-1)->ParseStatistic(twenty.Data(), {}));
}

TEST_F(GasanalyzerLED, PeriodClockAndClear) {
  auto device = New(kGasanalyzerLEDFeatureO2);
  // The period is given in milliseconds and stored in seconds: 90000 becomes 90.
  ASSERT_TRUE(device->WriteStatisticPeriod(90000));
  EXPECT_EQ(instrument->U16('I', 6146), 90);
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  TFakeClock clock(UtcMs(2024, 7, 15, 10, 20, 30, 2));
  SetClock(&clock);
  // The result is kept and the clock reset before the assertion, because a failing ASSERT returns
  // from the test and would leave the global pointer aimed at a destroyed local.
  const bool synchronized = device->SynchronizeClock();
  SetClock(nullptr);
  ASSERT_TRUE(synchronized);
  EXPECT_EQ(instrument->U32('R', 80), Wall(2024, 7, 15, 10, 20, 30));
  // 0x0041 has bits 6 and 0 set, 0x0001 only bit 0. Clearing drops bit 6 and keeps the rest, so
  // the first value is written back as 0x0001, "0100" in little-endian order; the second needs no
  // write to R:78.
  for (uint16_t status : {uint16_t(0x0041), uint16_t(0x0001)}) {
    SCOPED_TRACE(status);
    instrument->SetU16('R', 78, status);
    instrument->ClearLog();
    ASSERT_TRUE(device->ClearStatistic());
    std::vector<std::string> expected{"W R:76=0000", "R R:78+2"};
    if (status & 0x40) expected.push_back("W R:78=0100");
    expected.push_back("W R:96=0100");
    EXPECT_EQ(instrument->LogTexts(), expected);
  }
  instrument->SetU16('R', 78, 0x40);
  // Only the write to R:78 fails. The log then holds the pointer reset, the status read and the
  // failed write, and the clear stops there.
  instrument->SetFailure([](const itest::TExchange& e, std::size_t) { return e.Op == 'W' && e.Address == 78; });
  instrument->ClearLog();
  EXPECT_FALSE(device->ClearStatistic());
  EXPECT_EQ(instrument->LogTexts().size(), 3u);  // R:96 not written
}

}  // namespace
}  // namespace mrl
