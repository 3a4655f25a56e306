// Does the KAMUR-9 K-I build its gases and nitrogen from I:176, poll its status word, sensor bytes and pressure flag, and download and decode its 16-byte archive into STATISTIC?
#include <gtest/gtest.h>

#include <cmath>

#include "core/CalculatedParameters.h"
#include "instruments/DeviceKAMUR9KI.h"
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
using itest::Wall;

// Runs the device class against a fake instrument whose memory the tests fill by area and address.
// Polled() connects a new device to that shared instrument and polls it once, which builds the
// parameters from the word at I:176, so the word must be set before the call. Tests then change
// memory, clear the log, and compare both the results and the exact exchanges. The same word
// carries flags in its high bits, and the poll, the download and the clearing of the archive
// depend on them as well.
std::string InitializedN2Name() {
  TCalculatedDoubleParameter probe(nullptr);
  InitializeDoubleParameter(&probe, TDoubleParameterType::dptN2);
  return probe.Name();
}

class KAMUR9KI : public ::testing::Test {
 protected:
  void SetUp() override {
    instrument->SetIdentification("KAMUR-9 K-I 12345678 r1.0");
    instrument->SetF32('R', 32, 20.5f);
    instrument->SetF32('R', 36, 400.0f);
    instrument->SetF32('R', 40, 800.0f);
    instrument->SetMemory('I', 256, {1, 0});
    // 0x0B sets bits 0, 1 and 3: the gases at R:32 and R:36, plus nitrogen. Bit 2 would add R:40.
    instrument->SetU32('I', 176, 0x0B);
  }
  // A failed poll is recorded as a test failure but the device is still returned, so callers with
  // an expected error must set the bad state after this call.
  std::unique_ptr<TDeviceKAMUR9KI> Polled() {
    auto device = itest::NewModel<TDeviceKAMUR9KI>(std::make_shared<itest::TFakeUSBTerminal>(instrument));
    EXPECT_TRUE(Poll(*device)) << device->ErrorString();
    return device;
  }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }
  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
};

TEST_F(KAMUR9KI, TheConfigurationBuildsTheGasesAndTheNitrogenFormula) {
  struct TCase {
    uint32_t Config;
    std::vector<int32_t> Gases;
    std::string Formula;  // "" no nitrogen
  };
  // With the fixture's 20.5 % and 400 ppm the first formula gives 100 - 20.5 - 0.04 = 79.46. When
  // both carbon dioxide cells are fitted (0x0E) only one is subtracted, and without bit 3 there is
  // no nitrogen at all.
  const TCase cases[] = {
      // Carbon dioxide is in ppm: ÷ 10000 keeps nitrogen within 0..100 %.
      {0x0B, {32, 36}, "100-X0-X1/10000"},
      {0x0E, {36, 40}, "100-X1/10000"},
      {0x09, {32}, "100-X0"},
      {0x08, {}, "100"},
      {0x07, {32, 36, 40}, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Config);
    instrument->SetU32('I', 176, c.Config);
    auto device = Polled();
    std::vector<int32_t> gases;
    TCalculatedDoubleParameter* nitrogen = nullptr;
    for (TParameter* p : device->Parameters()) {
      // Gases and nitrogen are told apart by class. Addresses are gathered in list order, so the
      // comparison below checks the order too.
      if (auto* t = dynamic_cast<TTalvoParameter*>(p)) gases.push_back(t->Address());
      if (auto* n = dynamic_cast<TCalculatedDoubleParameter*>(p)) nitrogen = n;
    }
    EXPECT_EQ(gases, c.Gases);
    // Nitrogen must be there exactly when a formula is expected.
    ASSERT_EQ(nitrogen != nullptr, !c.Formula.empty());
    if (nitrogen == nullptr) continue;
    EXPECT_EQ(nitrogen->Formula(), c.Formula);
    EXPECT_EQ(nitrogen->Decimal(), 1);
    // Nitrogen comes after the gases that its formula refers to.
    EXPECT_EQ(device->Parameters().back(), nitrogen);
    EXPECT_EQ(nitrogen->Name(), InitializedN2Name());
  }
  instrument->SetU32('I', 176, 0x0B);
  // The temporary device lives until the end of the statement, so the parameter found in it is
  // still valid when Decimal() is called.
  EXPECT_EQ(FindDouble(*Polled(), 32)->Decimal(), 1);
  EXPECT_EQ(FindDouble(*Polled(), 36)->Decimal(), 0);
}

TEST_F(KAMUR9KI, StatusWordSensorBytesAndPressureFlag) {
  struct TCase {
    uint16_t Word;
    uint8_t Sensor36, Pressure;
    uint32_t Config;
    bool Result;
    std::string Error, Warning, Fault36;
  };
  // The fourth row mixes three sources: the pressure byte, two bits of the status word, and bit 24
  // of I:176 for the full memory. The last row sets bit 0 again, but an error fails the poll and
  // the warning is then left out.
  const TCase cases[] = {
      {0, 0x06, 0, 0x0B, true, "", "", "Пренижен допустимый диапазон измерений!"},
      {0, 0, 1, 0x0B, true, "", "Сенсор давления неисправен!", ""},
      {0, 0xC0, 0, 0x0B, true, "", "", "Ошибка пересчёта!"},
      {1u << 0 | 1u << 4, 0, 1, 0x0B | 1u << 24, true, "",
       "Сенсор давления неисправен! + Внутренние часы не синхронизированы! + TFT-индикатор неисправен! + "
       "Внутренняя память переполнена!",
       ""},
      {1u << 8 | 1u << 3 | 1u << 0, 0, 0, 0x0B, false, "LSE-генератор неисправен! + АЦП неисправен!", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Word);
    // The instrument outlives each case, so the state is reset first. Otherwise the first poll
    // inside Polled() would meet the previous row's faults.
    instrument->SetU32('I', 176, 0x0B);
    instrument->SetU16('R', 84, 0);
    instrument->SetMemory('R', 92, {0, 0, 0, 0});
    auto device = Polled();
    instrument->SetU16('R', 84, c.Word);
    // The second byte, R:93, belongs to the gas at R:36 and the fourth, R:95, to the pressure
    // sensor.
    instrument->SetMemory('R', 92, {0, c.Sensor36, 0, c.Pressure});
    instrument->SetU32('I', 176, c.Config);
    instrument->ClearLog();
    EXPECT_EQ(Poll(*device), c.Result);
    // One block of 96 bytes takes in the gases, the status word at R:84 and the sensor bytes up to
    // R:95. I:176 is read again on each poll because its flags can change.
    EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"R R:0+96", "R I:176+4"}));
    EXPECT_EQ(device->ErrorString(), c.Error);
    EXPECT_EQ(device->WarningString(), c.Warning);
    if (!c.Result) continue;
    EXPECT_EQ(FindDouble(*device, 36)->ErrorString(), c.Fault36);
    // A fault at R:36 must leave the neighbouring gas with its value.
    EXPECT_DOUBLE_EQ(FindDouble(*device, 32)->Value(), 20.5);
  }
}

TEST_F(KAMUR9KI, TheArchiveIsDownloadedAndDecodedWithoutEmptySlots) {
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  instrument->SetU32('I', 176, 0x0E);  // two CO2: the archive's goes to R:36
  auto device = Polled();
  TArchiveBuilder archive;
  // Each record is 16 bytes: time, two floats and a spare word. The two middle records have the
  // times 0 and 0xFFFFFFFF, which mark empty slots, so their values must not become rows.
  archive.U32(Wall(2024, 10, 27, 2, 30, 0)).F32(0.0f).F32(410.0f).U32(0)
      .U32(0).F32(1.0f).F32(1.0f).U32(0)
      .U32(0xFFFFFFFFu).F32(1.0f).F32(1.0f).U32(0)
      .U32(Wall(2024, 10, 27, 2, 40, 0)).F32(0.0f).F32(420.0f).U32(0);
  std::vector<uint8_t> image = archive.Data();
  image.resize(30000, 0xFF);
  instrument->SetMemory('F', 0, image);
  // The pointer counts bytes: four records of 16 make 64, and the 0xFF filling behind them is not
  // fetched.
  instrument->SetU32('I', 220, 64);
  TTalvoBytes data;
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  ASSERT_EQ(data.size(), 64u);
  const itest::TRowSink sink(*device);
  ASSERT_TRUE(device->ParseStatistic(data, {}));
  const std::vector<TRow> rows = sink.Rows();
  ASSERT_EQ(rows.size(), 2u);
  // Both times fall in the repeated hour. They rise from 02:30 to 02:40, so nothing moves them to
  // the second pass and both stay at +2.
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 10, 27, 2, 30, 0, 2));
  EXPECT_EQ(rows[1].Time, UtcMs(2024, 10, 27, 2, 40, 0, 2));
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 36)->MeasureFieldName()), "410.0");
  // The archive has a single carbon dioxide value, so the second such gas gets no cell in the row.
  EXPECT_FALSE(rows[0].Has(FindDouble(*device, 40)->MeasureFieldName()));

  // Overflowed: the whole 30000 bytes, 234 blocks of 128 and 48 at the end.
  instrument->SetU32('I', 176, 0x0E | 1u << 24);
  instrument->ClearLog();
  // The pointer still says 64, but bit 24 makes the download ignore it. The buffer already holds
  // 64 bytes, so a size of exactly 30000 also shows that old data is replaced and not extended.
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  EXPECT_EQ(data.size(), 30000u);
  const std::vector<std::string> log = instrument->LogTexts();
  EXPECT_EQ(log.back(), "R F:29952+48");
  EXPECT_EQ(log.size(), 1u + 234u + 1u);
  // A pointer past the capacity is a download error.
  instrument->SetU32('I', 176, 0x0E);
  instrument->SetU32('I', 220, 30001);
  EXPECT_FALSE(device->DownloadStatistic(data, false, {}));
}

TEST_F(KAMUR9KI, PeriodAndClear) {
  auto device = Polled();
  instrument->SetU32('I', 224, 600);
  int32_t period = 0;
  ASSERT_TRUE(device->ReadStatisticPeriod(period));
  EXPECT_EQ(period, 600000);
  ASSERT_TRUE(device->WriteStatisticPeriod(2500));
  // 2.5 s is a half and rounds to the even 2.
  EXPECT_EQ(instrument->U32('I', 224), 2u);
  instrument->SetU32('I', 176, 0x0B | 1u << 24 | 1u << 26);
  instrument->ClearLog();
  ASSERT_TRUE(device->ClearStatistic());
  // The logged bytes are little-endian: 0B000004 is 0x0400000B. Bit 24 is dropped first while bit
  // 26 stays, then the pointer is zeroed, and only the last write drops bit 26. The low
  // configuration bits survive both writes.
  EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"R I:176+4", "W I:176=0B000004", "W I:220=00000000",
                                                              "W I:176=0B000000"}));
}

}  // namespace
}  // namespace mrl
