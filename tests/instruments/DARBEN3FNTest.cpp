// Do the sealed DARBEN-3 F 6-N and F 8-N poll, download, decode, set their clock and clear as their firmware generation says, over USB and serial terminals, with byte counts checked before anything is read?
#include <gtest/gtest.h>

#include "communication/TalvoTerminal.h"
#include "instruments/DeviceDARBEN3B5658.h"
#include "instruments/DeviceDARBEN3FN.h"
#include "instruments/support/FakeHid.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"
#include "platform/Clock.h"

namespace mrl {
namespace {

using itest::FindDouble;
using itest::FindInteger;
using itest::TArchiveBuilder;
using itest::TExchange;
using itest::TFakeTalvoInstrument;
using itest::TRow;
using itest::UtcMs;
using Strings = std::vector<std::string>;

// A version text selects the firmware generation a model has to follow. New writes it into the
// identification of the one shared instrument, and the device asks for it in the first operation
// that depends on it, be that a poll, a download or the decoding of an archive. Tests then compare
// the exchange log, the decoded rows or the stored cells with what that generation should do.
// Because New overwrites the identification, each device does its version-dependent work before
// the next one is made.
class DARBEN3FN : public ::testing::Test {
 protected:
  void SetUp() override {
    instrument->SetF32('R', 0, 21.5f);
    instrument->SetF32('R', 4, 45.0f);
    instrument->SetF32('R', 8, 755.0f);
    // The battery is a single signed byte at R:54: 200 reads as 200 - 256 = -56, so an unsigned
    // reading would be noticed.
    instrument->SetMemory('R', 54, {200});
  }
  std::unique_ptr<TModelDevice> New(bool aSerial, const std::string& aVersion) {
    instrument->SetMode(aSerial ? TFakeTalvoInstrument::TMode::COM : TFakeTalvoInstrument::TMode::USB);
    instrument->SetIdentification("DARBEN-3 F 8-N 12345678 " + aVersion);
    if (aSerial)
      return itest::NewModel<TDeviceDARBEN3F8N>(std::make_shared<itest::TFakeCOMTerminal>(instrument),
                                                {kDARBEN3FNFeaturePressure});
    return itest::NewModel<TDeviceDARBEN3F6N>(std::make_shared<itest::TFakeUSBTerminal>(instrument),
                                              {kDARBEN3FNFeaturePressure});
  }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }

  itest::TTempFolders folders;
  itest::TTimeZoneGuard zone{"Europe/Berlin"};
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
};

TEST_F(DARBEN3FN, ThePollTestsTheBitsOfItsGenerationAndReadsASignedBattery) {
  struct TCase {
    std::string Version;
    uint32_t Status;
    bool Result;
    std::string Error, Warning;
  };
  // r1.0 takes the information-memory fault from bit 10 and r3.0 from bit 15, and the other bit is
  // ignored: r2.0 with bit 15 and r3.0 with bit 10 still poll. r4.0 tests neither of them and
  // reports just the overflow of bit 8. Bits 1 and 9 are sensor faults, which mark a parameter and
  // leave the poll successful.
  const TCase cases[] = {
      {"r1.0", 1u << 10, false, "Информационная память неисправна!", ""},
      {"r2.0", 1u << 15 | 1u << 12 | 1u << 3, true, "", "Низкий уровень заряда!"},
      {"r3.0", 1u << 15, false, "Информационная память неисправна!", ""},
      {"r3.0", 1u << 10 | 1u << 12 | 1u << 3 | 1u << 8, true, "",
       "Внутренние часы не синхронизированы! + Низкий уровень заряда! + Внутренняя память переполнена!"},
      {"r4.0", 1u << 10 | 1u << 15 | 1u << 12 | 1u << 8, true, "", "Внутренняя память переполнена!"},
      {"r1.0", 1u << 1 | 1u << 9, true, "", ""},
  };
  for (bool serial : {false, true}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(c.Version + " " + std::to_string(c.Status) + (serial ? " COM" : " USB"));
      auto device = New(serial, c.Version);
      instrument->SetU32('R', 28, c.Status);
      instrument->ClearLog();
      EXPECT_EQ(Poll(*device), c.Result);
      EXPECT_EQ(device->ErrorString(), c.Error);
      EXPECT_EQ(device->WarningString(), c.Warning);
      // One read of 55 bytes runs through R:54, so the values, the status word at R:28 and the
      // battery come from the same exchange.
      EXPECT_EQ(instrument->LogTexts(), (Strings{"I", "R R:0+55"}));
      if (!c.Result) continue;
      EXPECT_EQ(FindInteger(*device, 54)->Value(), -56);
      EXPECT_EQ(FindDouble(*device, 0)->Error(), (c.Status & 2u) != 0);
      EXPECT_EQ(FindDouble(*device, 8)->Error(), (c.Status & 1u << 9) != 0);
      if ((c.Status & 1u << 9) == 0) EXPECT_DOUBLE_EQ(FindDouble(*device, 8)->Value(), 755.0);
    }
  }
}

TEST_F(DARBEN3FN, DownloadsSelectTheGenerationsPageCellOnSerialOnly) {
  struct TCase {
    bool Serial;
    std::string Version;
    bool Result;
    Strings Pages;  // page writes
  };
  // The archive crosses 65536 bytes, so the serial line needs two pages: base offset 0, then
  // 0x00010000, which is written little-endian as 00000100. r3.0 selects the page at R:60, the
  // older versions at R:36. USB addresses the archive without pages, so r4.0 downloads there,
  // while over serial it fails with no page written and no block read.
  const TCase cases[] = {
      {true, "r1.0", true, {"W R:36=00000000", "W R:36=00000100"}},
      {true, "r2.0", true, {"W R:36=00000000", "W R:36=00000100"}},
      {true, "r3.0", true, {"W R:60=00000000", "W R:60=00000100"}},
      {false, "r1.0", true, {}},
      {false, "r3.0", true, {}},
      {false, "r4.0", true, {}},
      {true, "r4.0", false, {}},
  };
  std::vector<uint8_t> image(70000);
  // The pattern repeats every 251 bytes, which does not divide 65536: byte 65536 holds 25 where
  // byte 0 holds 0, so reading the first page twice would not match.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i % 251);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Version + (c.Serial ? " COM" : " USB"));
    auto device = New(c.Serial, c.Version);
    // The fake has to honour the same page cell as the generation under test, so that the second
    // page maps to the bytes from 65536 on.
    instrument->SetPageCell('R', c.Version == "r3.0" ? 60 : 36, TFakeTalvoInstrument::TPage::BaseOffset);
    instrument->SetMemory('F', 0, image);
    instrument->SetU32('R', 28, 0);
    instrument->SetU32('R', 24, 70000);
    instrument->SetU32('R', 50, 80000);
    instrument->ClearLog();
    TTalvoBytes data;
    EXPECT_EQ(device->DownloadStatistic(data, false, {}), c.Result);
    Strings pages;
    std::size_t blocks = 0;
    for (const TExchange& e : instrument->Log()) {
      if (e.Op == 'W') pages.push_back(e.Text());
      if (e.Area == 'F') {
        ++blocks;
        EXPECT_EQ(e.Count <= (c.Serial ? 64u : 128u), true) << e.Text();
      }
    }
    EXPECT_EQ(pages, c.Pages);
    if (!c.Result) {
      EXPECT_EQ(blocks, 0u);
      continue;
    }
    ASSERT_EQ(data.size(), 70000u);
    EXPECT_EQ(data, image);
  }
  // The byte counts are checked against the largest archive and the line's
  // capacity before anything is read; the size cell counts only after a
  // wrap (before it, it may hold anything, 0 included).
  struct TCount {
    uint32_t Status, Pointer, Size;
    TDownloadResult Result;
  };
  // After a wrap the pointer is not compared with the size, so 90000 against 1000 is accepted,
  // while a size of 17 MiB is refused. Before a wrap a pointer one byte above 16 MiB is enough to
  // fail.
  for (const TCount c : {TCount{0, (16u << 20) + 1, 80000, TDownloadResult::PointerAboveSize},
                         TCount{0, 90000, 0, TDownloadResult::Ok},
                         TCount{1u << 8, 0, 17u << 20, TDownloadResult::SizeAboveCap},
                         TCount{1u << 8, 90000, 1000, TDownloadResult::Ok}}) {
    auto device = New(false, "r3.0");
    instrument->SetU32('R', 28, c.Status);
    instrument->SetU32('R', 24, c.Pointer);
    instrument->SetU32('R', 50, c.Size);
    TTalvoBytes data;
    EXPECT_EQ(device->DownloadStatistic(data, false, {}), c.Result == TDownloadResult::Ok);
    auto* model = dynamic_cast<TDeviceDARBEN3FN*>(device.get());
    EXPECT_EQ(model->LastDownloadResult(), c.Result);
  }
}

TEST_F(DARBEN3FN, EachGenerationDecodesItsOwnArchive) {
  // Older: the tagged stream with 4-byte records; the six-byte clock
  // crosses the spring gap (02:00 does not exist in Berlin on 31 March).
  auto older = New(false, "r2.0");
  TArchiveBuilder tagged;
  // The records have no time of their own and are dated from this block and its 60-second
  // interval. 0x00D7 is 215 tenths, or 21.5 °C. The pressure byte is signed and added to 700: 0xFB
  // is -5 and gives 695, 0x05 gives 705.
  tagged.Time(2024, 3, 31, 1, 59, 30, 60)
      .Bytes({0xD7, 0x00, 45, 0xFB})   // 21.5 °C, 45 %, 695 mmHg
      .Bytes({0xD8, 0x00, 46, 0x05})   // one minute later: 03:00:30 CEST
      .Next();
  ASSERT_TRUE(older->ParseStatistic(tagged.Data(), {}));
  std::vector<TRow> rows = itest::ReadRows(*older);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 3, 31, 1, 59, 30, 1));
  // The interval is added to the instant, not to the wall time: 01:59:30 at offset 1 plus a minute
  // is 03:00:30 at offset 2. Adding it on the wall would give 02:00:30, which does not exist that
  // night.
  EXPECT_EQ(rows[1].Time, UtcMs(2024, 3, 31, 3, 0, 30, 2));
  EXPECT_EQ(std::stod(rows[0].Cell(FindDouble(*older, 0)->MeasureFieldName())), 21.5);
  EXPECT_EQ(std::stod(rows[0].Cell(FindDouble(*older, 8)->MeasureFieldName())), 695.0);
  EXPECT_EQ(std::stod(rows[1].Cell(FindDouble(*older, 8)->MeasureFieldName())), 705.0);
  EXPECT_EQ(rows[0].Source, 1);
  auto onlyNext = New(false, "r1.0");
  // An archive without a single record is a success with no rows, not a failure.
  EXPECT_TRUE(onlyNext->ParseStatistic(TArchiveBuilder().Next().Data(), {}));
  EXPECT_TRUE(itest::ReadRows(*onlyNext).empty());

  // Newer: 8-byte records after a battery marker; the pressure byte 255 is
  // a fault.
  auto newer = New(false, "r3.0");
  TArchiveBuilder records;
  // These records carry their own time, and the marker ahead of them supplies the battery value of
  // the rows that follow. A pressure of -1 is stored as byte 255, so that value is lost to the
  // fault mark and does not mean 699 mmHg.
  records.Marker(77).Record8(itest::Wall(2024, 5, 6, 7, 8, 9), 215, 45, -5).Record8(itest::Wall(2024, 5, 6, 7, 9, 9), 216,
                                                                                    46, -1);
  ASSERT_TRUE(newer->ParseStatistic(records.Data(), {}));
  rows = itest::ReadRows(*newer);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 5, 6, 7, 8, 9, 2));
  EXPECT_EQ(std::stod(rows[0].Cell(FindDouble(*newer, 8)->MeasureFieldName())), 695.0);
  EXPECT_EQ(rows[0].Cell(FindInteger(*newer, 54)->MeasureFieldName()), "77");
  EXPECT_EQ(rows[1].Cell(FindDouble(*newer, 8)->CommentFieldName()), "Сенсор неисправен!");

  // Another major decodes nothing.
  auto other = New(false, "r4.0");
  EXPECT_FALSE(other->ParseStatistic(tagged.Data(), {}));
  EXPECT_TRUE(itest::ReadRows(*other).empty());

  // The archive exists only per generation, yet the statistic menu is there
  // as on a model with one archive.
  auto single = itest::NewModel<TDeviceDARBEN3B5658>(std::make_shared<itest::TFakeUSBTerminal>(instrument));
  EXPECT_EQ(older->DeviceControlCommands().size(), single->DeviceControlCommands().size());
}

TEST_F(DARBEN3FN, ClockAndClearFollowTheGeneration) {
  TFakeClock clock(UtcMs(2024, 5, 6, 7, 8, 9, 2));
  SetClock(&clock);
  struct TCase {
    std::string Version;
    bool Result;
    Strings Clock, Clear;
  };
  // The r1.0 clock is six bytes from second to year: 09 08 07, then 06 05 and 0x18 for 24. The
  // r3.0 clock is one 32-bit number, 0x663881D9 or 1714979289, which is the local wall time
  // counted from 1970 without taking off the zone offset.
  const TCase cases[] = {
      {"r1.0", true, {"W R:30=090807060518"}, {"W R:24=0000", "R R:28+2", "W R:28=0008"}},
      {"r3.0", true, {"W R:32=D9813866"}, {"R R:28+4", "W R:28=00090080"}},
      {"r4.0", false, {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Version);
    auto device = New(false, c.Version);
    // Both clears start from a status of 0x0900. r1.0 zeroes its pointer and writes the low half
    // back without bit 8, as 0x0800. r3.0 leaves both bits and adds bit 31, giving 0x80000900. Bit
    // 11 survives either way because the word is read before it is changed.
    instrument->SetU32('R', 28, 1u << 8 | 1u << 11);
    // Asking for the version here keeps the identification exchange out of the logs compared
    // below.
    ASSERT_TRUE(dynamic_cast<TTalvoDevice&>(*device).EnsureVersion());
    instrument->ClearLog();
    EXPECT_EQ(device->SynchronizeClock(), c.Result);
    EXPECT_EQ(instrument->LogTexts(), c.Clock);
    instrument->ClearLog();
    EXPECT_EQ(device->ClearStatistic(), c.Result);
    EXPECT_EQ(instrument->LogTexts(), c.Clear);
  }
  SetClock(nullptr);
  // The period does not depend on the version.
  auto device = New(false, "r9.9");
  ASSERT_TRUE(device->WriteStatisticPeriod(60000));
  EXPECT_EQ(instrument->U16('I', 6146), 60);
}

// The real USB terminal over (fake) hidraw nodes: the sealed F 6-N and the
// B-56/B-58 are found by their technological number, polled and their
// archives read to the end without a page write.
TEST_F(DARBEN3FN, TheUSBModelsArePolledAndDownloadedThroughTheRealUSBTerminal) {
  itest::TFakeHid hid;
  instrument->SetIdentification("DARBEN-3 12345678 r3.0");
  hid.Plug("/dev/hidraw0", instrument, 4379);
  std::vector<uint8_t> image(1000);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
  instrument->SetMemory('F', 0, image);
  instrument->SetU32('R', 24, 1000);  // the F-N pointer
  // The two models keep their pointer and size in different cells, so both pairs are filled and
  // the same image serves both passes of the loop.
  instrument->SetU32('R', 20, 1000);  // the B-56/B-58 pointer
  instrument->SetU32('R', 50, 4096);
  instrument->SetU32('R', 40, 4096);
  instrument->SetU16('I', 6144, 0x1001);
  for (int model = 0; model < 2; ++model) {
    SCOPED_TRACE(model);
    instrument->SetU32('R', 28, 0);
    auto terminal = std::make_shared<TCommunicationTerminalTalvoUSB>();
    terminal->SetTechNumber("12345678");
    std::unique_ptr<TModelDevice> device;
    if (model == 0)
      device = itest::NewModel<TDeviceDARBEN3F6N>(terminal);
    else
      device = itest::NewModel<TDeviceDARBEN3B5658>(terminal);
    ASSERT_TRUE(Poll(*device)) << device->ErrorString();
    EXPECT_DOUBLE_EQ(FindDouble(*device, 4)->Value(), 45.0);
    instrument->ClearLog();
    TTalvoBytes data;
    ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
    EXPECT_EQ(data, image);
    for (const TExchange& e : instrument->Log()) EXPECT_NE(e.Op, 'W') << e.Text();
  }
}

}  // namespace
}  // namespace mrl
