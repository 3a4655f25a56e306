// Do the KAMUR-9 gas analysers build their gases from the configuration word's slot table, poll and fault them by the status word, and download and decode their TIME/NEXT archive into STATISTIC?
#include <gtest/gtest.h>

#include "communication/TalvoDeviceErrorStrings.h"
#include "core/LanguageManager.h"
#include "instruments/DeviceKAMUR9.h"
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

// Runs three related models against one fake instrument that is shared by the whole fixture. The
// high byte of I:6144 says which gas slots are fitted, and Polled() must find that word in place
// because the first successful poll builds the parameters from it. Later polls read only the R
// block, where the status word sits at R:78 and the archive pointer at R:76. The archive has no
// gas labels, so decoding relies on the parameters built earlier. Tests clear the log just before
// the call whose exchanges they compare.
class KAMUR9 : public ::testing::Test {
 protected:
  void SetUp() override {
    instrument->SetIdentification("KAMUR-9 12345678 r2.1");
    // Slot k lies at R:4k and holds 1.5 + k, so a value read from the wrong slot shows at once:
    // R:4 must give 2.5.
    for (int k = 0; k < 8; ++k) instrument->SetF32('R', 4 * k, 1.5f + k);
    instrument->SetU16('R', 78, 0);
    instrument->SetU16('I', 6144, 0x0300);  // methane and oxygen
  }
  std::shared_ptr<itest::TFakeUSBTerminal> USB() { return std::make_shared<itest::TFakeUSBTerminal>(instrument); }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }
  template <class T>
  std::unique_ptr<T> Polled() {
    // Each call makes a new device and terminal over the same instrument, so memory set by a test
    // is seen by all of its devices.
    auto device = itest::NewModel<T>(USB());
    EXPECT_TRUE(Poll(*device)) << device->ErrorString();
    return device;
  }
  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
};

TEST_F(KAMUR9, TheConfigurationWordChoosesTheGasesFromTheSlotTable) {
  struct TCase {
    uint16_t Config;
    std::vector<int32_t> KLN, RK;  // parameter addresses in channel order
  };
  // Bit 8 + k fits slot k at address 4k: 0x8800 has bits 11 and 15, hence slots 3 and 7 at 12 and
  // 28. The low byte fits nothing. The R-K takes only the lowest fitted slot.
  const TCase cases[] = {
      {0x0300, {0, 4}, {0}},
      {0xFF00, {0, 4, 8, 12, 16, 20, 24, 28}, {0}},
      {0x8800, {12, 28}, {12}},
      {0x00FF, {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Config);
    instrument->SetU16('I', 6144, c.Config);
    auto kln = Polled<TDeviceKAMUR9KLN>();
    auto rk = Polled<TDeviceKAMUR9RK>();
    for (auto [device, expected] : {std::pair<TDevice*, const std::vector<int32_t>*>{kln.get(), &c.KLN},
                                    {rk.get(), &c.RK}}) {
      // The channel exists even when no gas is fitted.
      ASSERT_EQ(device->Channels().size(), 1u);
      EXPECT_EQ(device->Channels()[0]->Name(), "Канал 1");
      std::vector<int32_t> addresses;
      for (TParameter* p : device->Parameters()) addresses.push_back(dynamic_cast<TTalvoParameter*>(p)->Address());
      EXPECT_EQ(addresses, *expected);
    }
  }
  instrument->SetU16('I', 6144, 0x0300);
  auto kln = Polled<TDeviceKAMUR9KLN>();
  EXPECT_EQ(kln->Parameters()[0]->Name(), "Метан");
  EXPECT_EQ(kln->Parameters()[1]->Name(), "Кислород");
  EXPECT_DOUBLE_EQ(FindDouble(*kln, 4)->Value(), 2.5);
  // A failed configuration read builds nothing; the next poll builds.
  instrument->SetFailure([](const itest::TExchange& e, std::size_t) { return e.Area == 'I'; });
  // This device is made without Polled(), which would report the intended failure of the first
  // poll as a test error.
  auto late = itest::NewModel<TDeviceKAMUR9KZN>(USB());
  EXPECT_FALSE(Poll(*late));
  EXPECT_TRUE(late->Parameters().empty());
  // The same device is polled again, so a failed read must not be remembered as a finished, empty
  // configuration.
  instrument->ClearFailure();
  ASSERT_TRUE(Poll(*late));
  EXPECT_EQ(late->Parameters().size(), 2u);
  EXPECT_EQ(TDeviceKAMUR9RK::DeviceAliases()[0].Description,
            "Газоанализатор КАМУР-9, представляющий собой стационарный прибор в сером пластиковом корпусе с "
            "однострочным сегментным светодиодным индикатором.\r\nПрибор имеет 2 реле.");
  EXPECT_EQ(TDeviceKAMUR9KLN::DeviceType().MajorVersions, (std::vector<int32_t>{2, 3, 4, 5}));
}

TEST_F(KAMUR9, TheStatusWordWarnsErrsAndFaultsEachSensor) {
  instrument->SetU16('I', 6144, 0x0700);  // CH4, O2, CO2
  struct TCase {
    bool KZN;
    uint16_t Status;
    bool Result;
    std::string Error, Warning;
    std::vector<bool> Fault;  // CH4, O2, CO2
  };
  const std::string manual = "Сенсор давления неисправен или отсутствует, используется ручное значение";
  const std::string byDefault = "Сенсор давления неисправен или отсутствует, используется значение по умолчанию";
  // Bit 8 + k faults the sensor in slot k without failing the poll. The models read the low bits
  // differently: bit 5 is a low charge on the KLN but a critical one on the KZN, where bit 6 means
  // low. With bit 0 set both polls fail, yet the KZN still reports its critical charge as a
  // warning.
  const TCase cases[] = {
      {false, 0, true, "", "", {false, false, false}},
      {false, 1u << 9, true, "", "", {false, true, false}},
      {false, 1u << 8 | 1u << 10, true, "", "", {true, false, true}},
      {false, 1u << 0 | 1u << 5, false, "Информационная память неисправна!", "", {}},
      {false, 1u << 1 | 1u << 5 | 1u << 7, true, "",
       manual + " + Низкий уровень заряда! + Внутренняя память переполнена!", {false, false, false}},
      {true, 1u << 0 | 1u << 5, false, "Информационная память неисправна!", "Критический уровень заряда!", {}},
      {true, 1u << 1 | 1u << 5 | 1u << 6, true, "",
       "Критический уровень заряда! + " + byDefault + " + Низкий уровень заряда!", {false, false, false}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.KZN << " " << c.Status);
    // Building needs a clean poll, so the status left by the previous row is wiped before the
    // device is made.
    instrument->SetU16('R', 78, 0);
    std::unique_ptr<TDevice> device;
    if (c.KZN)
      device = Polled<TDeviceKAMUR9KZN>();
    else
      device = Polled<TDeviceKAMUR9KLN>();
    instrument->SetU16('R', 78, c.Status);
    instrument->ClearLog();
    EXPECT_EQ(Poll(*device), c.Result);
    // One read is enough once the parameters exist. The configuration word is not fetched again.
    EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"R R:0+128"}));
    EXPECT_EQ(device->ErrorString(), c.Error);
    EXPECT_EQ(device->WarningString(), c.Warning);
    if (!c.Result) continue;
    for (int k = 0; k < 3; ++k) {
      TTalvoDoubleParameter* p = FindDouble(*device, 4 * k);
      EXPECT_EQ(p->ErrorString(), c.Fault[k] ? "Сенсор неисправен!" : "") << k;
      // The value is compared only for sensors without a fault.
      if (!c.Fault[k]) EXPECT_DOUBLE_EQ(p->Value(), 1.5 + k) << k;
    }
  }
  // Without a pressure-dependent gas bit 1 is silent.
  instrument->SetU16('I', 6144, 0x1000);
  // 0x1000 is bit 12, so only slot 4 is fitted, and the pressure bit set below has no gas to
  // matter to.
  auto nh3 = Polled<TDeviceKAMUR9KLN>();
  instrument->SetU16('R', 78, 1u << 1);
  ASSERT_TRUE(Poll(*nh3));
  EXPECT_EQ(nh3->WarningString(), "");

  // R-K: status byte R:72.
  instrument->SetU16('I', 6144, 0x0300);
  instrument->SetU16('R', 78, 0);
  auto rk = Polled<TDeviceKAMUR9RK>();
  // Only the byte at R:72 changes while R:78 stays 0, so what follows comes from this byte alone.
  instrument->SetMemory('R', 72, {1u << 6});
  ASSERT_TRUE(Poll(*rk));
  // On this model the pressure warning is attached to the gas and not to the device, and the value
  // stays readable.
  EXPECT_EQ(rk->Parameters()[0]->WarningString(), byDefault);
  EXPECT_DOUBLE_EQ(FindDouble(*rk, 0)->Value(), 1.5);
  instrument->SetMemory('R', 72, {1u << 4});
  ASSERT_TRUE(Poll(*rk));
  EXPECT_EQ(rk->Parameters()[0]->ErrorString(), "Сенсор неисправен!");
  instrument->SetMemory('R', 72, {1u << 5});
  // Bit 5 is a fault of the whole device: the poll fails and the text moves from the gas to the
  // device.
  EXPECT_FALSE(Poll(*rk));
  EXPECT_EQ(rk->ErrorString(), "Информационная память неисправна!");
  EXPECT_LT(rk->DeviceControlCommands().size(), Polled<TDeviceKAMUR9KLN>()->DeviceControlCommands().size());
}

TEST_F(KAMUR9, TheArchiveStreamIsDecodedByTheFittedSlots) {
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  auto device = Polled<TDeviceKAMUR9KLN>();  // CH4 then O2: 4-byte records
  const std::string ch4 = FindDouble(*device, 0)->MeasureFieldName();
  const std::string o2 = FindDouble(*device, 4)->MeasureFieldName();
  // The TIME header gives the start, a step of 60 s and a record size of 4 bytes, two for each
  // fitted gas. Values are signed hundredths: 125 is 1.25, -50 is -0.5 and 2100 is 21.0.
  TArchiveBuilder archive;
  archive.U16(111).U16(222)  // before any TIME: consumed, no row
      .Time(2024, 10, 27, 2, 59, 0, 60, 4)
      .U16(125).U16(2090)
      .U16(static_cast<uint16_t>(-50)).U16(2095)
      .U16(130).U16(2100)
      .Next()
      .U16(999).U16(999);  // after NEXT: never read
  const itest::TRowSink sink(*device);
  ASSERT_TRUE(device->ParseStatistic(archive.Data(), {}));
  const std::vector<TRow> rows = sink.Rows();
  // Three rows prove that the pair before TIME and the pair after NEXT were both left out.
  ASSERT_EQ(rows.size(), 3u);
  // 02:59 CEST (the first pass), then 60 s steps into the repeated hour.
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 10, 27, 0, 59, 0, 0));
  // The step is added to the UTC instant: 00:59 plus 60 s is 01:00. Turning a local 03:00 back
  // into UTC would give 02:00, an hour too late.
  EXPECT_EQ(rows[1].Time, UtcMs(2024, 10, 27, 1, 0, 0, 0));
  EXPECT_EQ(rows[2].Time, UtcMs(2024, 10, 27, 1, 1, 0, 0));
  EXPECT_EQ(rows[0].Source, 1);
  EXPECT_EQ(rows[0].Cell(ch4), "1.25");
  EXPECT_EQ(rows[1].Cell(ch4), "-0.5");
  EXPECT_EQ(rows[2].Cell(o2), "21.0");

  struct TCase {
    std::vector<uint8_t> Data;
    bool Result;
  };
  TArchiveBuilder noTime, nextOnly, shortTail;
  noTime.U16(1).U16(2);
  nextOnly.Next();
  shortTail.Time(2024, 6, 1, 12, 0, 0, 10, 4).U16(1).U16(2).U16(3);  // half a record at the end
  // The result tells whether a record was decoded. Six data bytes after TIME hold one full record,
  // which is enough for success even though the other half record is dropped.
  const TCase cases[] = {{noTime.Data(), false}, {nextOnly.Data(), false}, {shortTail.Data(), true}};
  for (const TCase& c : cases) EXPECT_EQ(device->ParseStatistic(c.Data, {}), c.Result);

  // An invalid clock raises the parse error.
  TArchiveBuilder bad;
  // Month 13 must stop the parse with an exception, unlike the streams above that merely return
  // false.
  bad.Time(2024, 13, 1, 0, 0, 0, 60, 4).U16(1).U16(2);
  try {
    device->ParseStatistic(bad.Data(), {});
    ADD_FAILURE() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "Ошибка распознавания статистики!");
  }
  // A tag after a TIME header is a tag again: TIME, TIME, NEXT.
  TArchiveBuilder tags;
  // The second TIME follows with no data between them and replaces the first, so the only row is
  // stamped 13:00.
  tags.Time(2024, 6, 1, 12, 0, 0, 60, 4).Time(2024, 6, 1, 13, 0, 0, 60, 4).U16(10).U16(20).Next();
  // A new device keeps the rows of the earlier parses out of the count.
  auto fresh = Polled<TDeviceKAMUR9KZN>();
  ASSERT_TRUE(fresh->ParseStatistic(tags.Data(), {}));
  ASSERT_EQ(itest::ReadRows(*fresh).size(), 1u);
  EXPECT_EQ(itest::ReadRows(*fresh)[0].Time, UtcMs(2024, 6, 1, 13, 0, 0, 2));

  // No gas parameter: nothing to decode, at once.
  instrument->SetU16('I', 6144, 0);
  // These are the bytes that gave three rows above. Without a fitted gas the record layout is
  // unknown, so they give none.
  auto empty = Polled<TDeviceKAMUR9KLN>();
  EXPECT_FALSE(empty->ParseStatistic(archive.Data(), {}));
  EXPECT_TRUE(itest::ReadRows(*empty).empty());
}

TEST_F(KAMUR9, TheDownloadReadsThePointerOrTheWholeWrappedArchive) {
  auto device = Polled<TDeviceKAMUR9KLN>();
  std::vector<uint8_t> image(65536);
  // Steps of 7 repeat only after 256 bytes, so a block of 128 fetched from the neighbouring
  // address would not match.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  instrument->SetMemory('F', 0, image);
  struct TCase {
    uint16_t Status, Pointer;
    bool Result;
    std::size_t Bytes;
    std::string Last;
  };
  // A pointer of 300 needs two blocks of 128 and a tail of 44 at 256. With bit 7 the archive has
  // wrapped and all 65504 bytes are read: 511 blocks end at 65408 and 96 bytes remain. The pointer
  // 65505 is one too many, and the last exchange shows that no archive byte was requested.
  const TCase cases[] = {
      {0, 300, true, 300, "R F:256+44"},
      {1u << 7, 300, true, 65504, "R F:65408+96"},
      {0, 65505, false, 0, "R R:76+2"},  // a pointer past the archive is an error
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Status);
    instrument->SetU16('R', 78, c.Status);
    instrument->SetU16('R', 76, c.Pointer);
    instrument->ClearLog();
    TTalvoBytes data;
    itest::TProgressRecorder progress;
    EXPECT_EQ(device->DownloadStatistic(data, false, progress.Callback()), c.Result);
    const std::vector<std::string> log = instrument->LogTexts();
    ASSERT_FALSE(log.empty());
    // The status comes first because its bit 7 decides whether the pointer counts.
    EXPECT_EQ(log.front(), "R R:78+2");
    EXPECT_EQ(log.back(), c.Last);
    if (!c.Result) continue;
    ASSERT_EQ(data.size(), c.Bytes);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin()));
    EXPECT_EQ(progress.Values->back(), 100);
    // One status read, 511 full blocks and the tail fill the whole log, so a wrapped archive is
    // fetched without reading the pointer.
    if (c.Bytes == 65504) EXPECT_EQ(log.size(), 1u + 511u + 1u);
  }
}

TEST_F(KAMUR9, PeriodClockAndClear) {
  auto device = Polled<TDeviceKAMUR9KLN>();
  instrument->SetU16('I', 6146, 30);
  int32_t period = 0;
  ASSERT_TRUE(device->ReadStatisticPeriod(period));
  EXPECT_EQ(period, 30000);
  // 100000 s do not fit in the 16-bit cell, so the highest value is stored instead of a truncated
  // one.
  ASSERT_TRUE(device->WriteStatisticPeriod(100000000));
  EXPECT_EQ(instrument->U16('I', 6146), 65535);

  itest::TTimeZoneGuard berlin("Europe/Berlin");
  TFakeClock clock(UtcMs(2024, 7, 15, 10, 20, 30, 2));
  SetClock(&clock);
  const bool synchronized = device->SynchronizeClock();
  // The clock is a local object, so it is taken out before the ASSERT. A failed ASSERT leaves the
  // test at once and would otherwise leave a pointer to a dead object installed.
  SetClock(nullptr);
  ASSERT_TRUE(synchronized);
  EXPECT_EQ(instrument->Memory('R', 80, 6), (std::vector<uint8_t>{30, 20, 10, 15, 7, 24}));

  // 0x0082 has the wrapped flag and bit 1, and 0x0002 has bit 1 alone.
  for (uint16_t status : {uint16_t(0x0082), uint16_t(0x0002)}) {
    SCOPED_TRACE(status);
    instrument->SetU16('R', 76, 5000);
    instrument->SetU16('R', 78, status);
    instrument->ClearLog();
    ASSERT_TRUE(device->ClearStatistic());
    std::vector<std::string> expected{"W R:76=0000", "R R:78+2"};
    // Only bit 7 is removed: 0x0082 becomes 0x0002, logged low byte first as 0200. When the flag
    // is not set there is no second write.
    if (status & 0x80) expected.push_back("W R:78=0200");
    EXPECT_EQ(instrument->LogTexts(), expected);
  }
  // Only the write to R:78 fails. The pointer has been zeroed by then, but the call must still
  // report failure.
  instrument->SetFailure([](const itest::TExchange& e, std::size_t) { return e.Op == 'W' && e.Address == 78; });
  instrument->SetU16('R', 78, 0x80);
  EXPECT_FALSE(device->ClearStatistic());
}

}  // namespace
}  // namespace mrl
