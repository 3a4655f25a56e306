// Does the 2009 display block build its channels from its 2-byte attributes, 15-byte displays and statistic bitmap, poll, page its archive download and date its six-byte records?
#include <gtest/gtest.h>

#include <limits>

#include "communication/TalvoDevice.h"
#include "instruments/DeviceRudor2014.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"
#include "platform/Clock.h"

namespace mrl {
namespace {

using itest::FindDouble;
using itest::TExchange;
using itest::TFakeTalvoInstrument;
using itest::TRow;
using itest::UtcMs;
using itest::Wall;

// Builds the instrument's memory before each test: 96 attribute words, 32 displays of 15 bytes, a
// statistic bitmap and the current values. The terminals share the same instrument, so a test can
// change cells after the device is built and see the effect at the next poll.
class Duvuv2009 : public ::testing::Test {
 protected:
  void SetUp() override {
    instrument->SetIdentification("Duvuv r1.0");
    std::vector<uint8_t> attributes(96 * 2, 0), displays(32 * 15, 255);
    // Stores a word low byte first. The low 7 bits are the quantity, the next 7 the unit and the
    // top 2 the decimals: 0xC181 is 1 + (3 << 7) + (3 << 14).
    auto word = [&](int aIndex, uint16_t aWord) {
      attributes[aIndex * 2] = static_cast<uint8_t>(aWord);
      attributes[aIndex * 2 + 1] = static_cast<uint8_t>(aWord >> 8);
    };
    word(0, 0xC181);                  // temperature, ppm, 3 decimals
    word(5, 2 | 1 << 7);              // humidity, %
    word(95, 5 | 3 << 7 | 1 << 14);   // carbon dioxide, ppm, 1 decimal
    // The table was filled with 255, so the first byte of each display, its in-use mark, has to be
    // cleared before single displays are switched on.
    for (int d = 0; d < 32; ++d) displays[d * 15] = 0;
    auto display = [&](int aDisplay, uint8_t aFirst, uint8_t aSecond) {
      displays[aDisplay * 15] = 1;
      displays[aDisplay * 15 + 1] = aFirst;
      displays[aDisplay * 15 + 2] = aSecond;
    };
    display(0, 0, 5);
    display(1, 255, 255);  // in use, no values: an empty channel
    display(3, 95, 200);   // 200 is beyond the 96-record table
    displays[4 * 15 + 1] = 5;  // not in use: no channel whatever it names
    instrument->SetMemory('I', 3040, attributes);
    instrument->SetMemory('I', 2560, displays);
    std::vector<uint8_t> bitmap(16, 0);
    bitmap[0] = 1;         // index 0 recorded
    // Index 95 is bit 7 of byte 11, as 95 / 8 = 11 with 7 left over.
    bitmap[95 / 8] = 0x80; // index 95 recorded
    instrument->SetMemory('I', 8140, bitmap);
    // Each value is a 4-byte float at index * 4, so indexes 0, 5 and 95 are at 0, 20 and 380.
    // Those addresses also find the parameters in the tests.
    instrument->SetF32('R', 0, 21.5f);
    instrument->SetF32('R', 20, 45.0f);
    instrument->SetF32('R', 380, 900.0f);
  }
  std::shared_ptr<itest::TFakeUSBTerminal> USB() { return std::make_shared<itest::TFakeUSBTerminal>(instrument); }
  std::shared_ptr<itest::TFakeCOMTerminal> COM() { return std::make_shared<itest::TFakeCOMTerminal>(instrument); }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }
  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
};

TEST_F(Duvuv2009, ChannelsComeFromTheDisplaysInUseAndTheAttributeWords) {
  auto device = itest::NewModel<TDeviceDuvuv2009>(USB());
  ASSERT_TRUE(Poll(*device));
  // Displays 0, 1 and 3 are in use. A channel is named after its display counted from one, so the
  // gap stays visible: the third channel is "Канал 4".
  ASSERT_EQ(device->Channels().size(), 3u);
  EXPECT_EQ(device->Channels()[0]->Name(), "Канал 1");
  EXPECT_EQ(device->Channels()[1]->Name(), "Канал 2");
  EXPECT_TRUE(device->Channels()[1]->Parameters().empty());
  EXPECT_EQ(device->Channels()[2]->Name(), "Канал 4");
  ASSERT_EQ(device->Parameters().size(), 3u);
  TTalvoDoubleParameter* t = FindDouble(*device, 0);
  EXPECT_EQ(t->Name(), "Температура");
  EXPECT_EQ(t->Units(), "ppm");
  EXPECT_EQ(t->Decimal(), 3);
  EXPECT_TRUE(t->StatisticAvailable());
  EXPECT_FALSE(FindDouble(*device, 20)->StatisticAvailable());
  EXPECT_TRUE(FindDouble(*device, 380)->StatisticAvailable());
  EXPECT_EQ(FindDouble(*device, 380)->Decimal(), 1);
  EXPECT_EQ(device->MaxAddress(), 380);
  EXPECT_DOUBLE_EQ(FindDouble(*device, 380)->Value(), 900.0);

  instrument->ClearLog();
  ASSERT_TRUE(Poll(*device));
  // The second poll does not read the configuration again. It takes the control and status words,
  // all 96 floats (384 bytes) and one status byte for each value.
  EXPECT_EQ(instrument->LogTexts(),
            (std::vector<std::string>{"R I:8180+4", "R R:716+4", "R R:0+384", "R R:612+96"}));

  const struct {
    uint32_t Status, Control;
    bool Result;
    const char *Error, *Warning;
  } words[] = {
      {1u << 5 | 1u << 1, 0, false, "Отсутствует конфигурация! + LSE-генератор неисправен!", ""},
      {1u << 0 | 1u << 3, 1u << 24, true, "",
       "Внутренние часы не синхронизированы! + Память статистики неисправна! + Внутренняя память переполнена!"},
  };
  // The first row makes the poll fail and the second only warns. Its empty error text also proves
  // that the errors of the poll before are cleared.
  for (const auto& w : words) {
    instrument->SetU32('R', 716, w.Status);
    instrument->SetU32('I', 8180, w.Control);
    EXPECT_EQ(Poll(*device), w.Result);
    EXPECT_EQ(device->ErrorString(), w.Error);
    EXPECT_EQ(device->WarningString(), w.Warning);
  }
  instrument->SetU32('R', 716, 0);
  // Value status bits 3 to 5 are no faults; 6 is.
  for (auto [byte, error] : {std::pair{uint8_t{0x38}, false}, {uint8_t{0x40}, true}}) {
    // Only the status byte of value 0 changes. A fault in one value marks that parameter, while
    // the poll itself still succeeds.
    instrument->SetMemory('R', 612, {byte});
    ASSERT_TRUE(Poll(*device));
    EXPECT_EQ(t->Error(), error) << int(byte);
  }
}

TEST_F(Duvuv2009, TheArchiveIsReadPageByPageOverASerialLine) {
  instrument->SetMode(TFakeTalvoInstrument::TMode::COM);
  instrument->SetPageCell('I', 8164, TFakeTalvoInstrument::TPage::PageNumber);
  auto device = itest::NewModel<TDeviceDuvuv2009>(COM());
  ASSERT_TRUE(Poll(*device));
  std::vector<uint8_t> archive(65536 + 200);
  // i * 7 alone repeats every 256 bytes, so both pages would start alike. Adding i >> 16 makes
  // byte 65536 a 1 where byte 0 is 0.
  for (std::size_t i = 0; i < archive.size(); ++i) archive[i] = static_cast<uint8_t>(i * 7 + (i >> 16));
  instrument->SetMemory('F', 0, archive);
  instrument->SetU32('I', 8136, 65536 + 200);
  instrument->ClearLog();
  TTalvoBytes data;
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  EXPECT_EQ(data, archive);
  const std::vector<std::string> log = instrument->LogTexts();
  // Two reads for the status and pointer, a page write, 512 blocks of 128 bytes, the second page
  // write, then 128 and 72 bytes: 518 in all. That puts the second page write at 515, with page
  // number 1 sent low byte first.
  ASSERT_EQ(log.size(), 2u + 1 + 512 + 1 + 2);
  EXPECT_EQ(log[2], "W I:8164=0000");
  EXPECT_EQ(log[3], "R F:0+128");
  EXPECT_EQ(log[515], "W I:8164=0100");
  EXPECT_EQ(log[517], "R F:128+72");  // the instrument sees the page's own offset
  // A size cell beyond the whole 256 KiB memory is a download error.
  instrument->SetU32('I', 8136, 0x40001);
  EXPECT_FALSE(device->DownloadStatistic(data, false, {}));
  // 0x40001 is 262145, one byte over 256 KiB. The bool says only that the download failed, and the
  // reason is kept in the device.
  EXPECT_EQ(device->LastDownloadResult(), TDownloadResult::PointerAboveSize);
}

TEST_F(Duvuv2009, SixByteRecordsAreDatedLocallyAndImpossibleDatesStoreNothing) {
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  auto device = itest::NewModel<TDeviceDuvuv2009>(USB());
  ASSERT_TRUE(Poll(*device));
  // Two recorded values: 16-byte records.
  itest::TArchiveBuilder archive;
  // A record is second, minute, hour, day, month, two-digit year and two more bytes, then a float
  // for each recorded value in index order, here 0 and 95.
  archive.Bytes({0, 0, 12, 31, 12, 23, 0, 0}).F32(20.0f).F32(std::numeric_limits<float>::quiet_NaN());
  archive.Bytes(std::vector<uint8_t>(16, 255));  // erased memory
  archive.Bytes({30, 15, 9, 1, 7, 24, 0, 0}).F32(21.0f).F32(901.0f);
  ASSERT_TRUE(device->ParseStatistic(archive.Data(), {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  // The erased record between the two good ones gives no row, yet the parser must step over its 16
  // bytes to find the next.
  ASSERT_EQ(rows.size(), 2u);
  // The last argument is the offset from UTC in hours: Berlin is at 1 in December and 2 in July,
  // so one fixed offset for both records would fail.
  EXPECT_EQ(rows[0].Time, UtcMs(2023, 12, 31, 12, 0, 0, 1));
  EXPECT_EQ(rows[1].Time, UtcMs(2024, 7, 1, 9, 15, 30, 2));
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 0)->MeasureFieldName()), "20.0");
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 380)->CommentFieldName()), "Неизвестная ошибка!");
  // Index 5 has no bit in the bitmap, so the record holds no float for it and its row carries this
  // text.
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 20)->CommentFieldName()), "Статистика измерений параметра не ведётся!");

  // Clear: bits 16 and 26, then the complement.
  instrument->SetU32('I', 8180, 1u << 24);
  ASSERT_TRUE(device->ClearStatistic());
  // Bit 24 was set before and must survive the clear. The word is 0x05010000, and its complement
  // 0xFAFEFFFF goes to the next cell.
  const uint32_t word = 1u << 24 | 1u << 16 | 1u << 26;
  EXPECT_EQ(instrument->U32('I', 8180), word);
  EXPECT_EQ(instrument->U32('I', 8184), ~word);
  TFakeClock clock(UtcMs(2024, 7, 15, 10, 20, 30, 2));
  SetClock(&clock);
  const bool synchronized = device->SynchronizeClock();
  // The clock is reset before the ASSERT, because a failure there leaves the test and would keep a
  // pointer to the destroyed local clock.
  SetClock(nullptr);
  ASSERT_TRUE(synchronized);
  // The same field order as in the records, and in local time: the hour is 10, not the 8 of UTC.
  EXPECT_EQ(instrument->Memory('R', 708, 6), (std::vector<uint8_t>{30, 20, 10, 15, 7, 24}));
}

}  // namespace
}  // namespace mrl
