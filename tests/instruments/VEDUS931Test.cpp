// Does the VEDUS-9/31 build its sixteen channels, judge its fault masks, walk its archive regions with whole-record counts, append the trailer and decode it, over the real serial terminal?
#include <gtest/gtest.h>

#include <cstring>

#include "communication/TalvoDevice.h"
#include "instruments/DeviceVEDUS931.h"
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

// Checks the archive arithmetic alone, with no instrument: record size, record count, capacity and
// the walk's addresses. The download test below depends on the same numbers.
TEST(VEDUS931Archive, CountsAndTheRegionWalkFollowTheInstrumentsLayout) {
  const uint8_t config[8] = {0, 4, 1, 2, 3, 6, 7, 0};
  // Mask 0x0005 selects two channels, so 6 time bytes, two 2-byte values and 2 further bytes make
  // 12, the layout that Record builds below.
  EXPECT_EQ(VEDUS931RecordSize(0x0005, config), 12u);
  TVEDUS931Archive a{8, 2, 12, 120, 3, false};
  // The 8 KiB buffer holds 8192 / 12 = 682 whole records and a 32768-byte page holds 2730. Offset
  // 120 in page 1 adds 120 / 12 = 10, which gives 3422.
  EXPECT_EQ(VEDUS931RecordCount(a), 682u + 2730u + 10u);
  // Capacity counts both pages as full, wherever writing has got to.
  EXPECT_EQ(VEDUS931Capacity(a), 682u + 2 * 2730u);
  const std::vector<TVEDUS931Location> walk = VEDUS931Walk(a, VEDUS931RecordCount(a));
  ASSERT_EQ(walk.size(), 3422u);
  EXPECT_EQ(walk[0].Area, 'P');
  // Addresses step by the record size from P:9728, so index 681 lies 681 * 12 = 8172 bytes in. The
  // next index starts again at F:0.
  EXPECT_EQ(walk[681].Address, 9728u + 8172u);
  EXPECT_EQ(walk[682].Area, 'F');
  EXPECT_EQ(walk[682].Address, 0u);
  // 2729 * 12 = 32748 is the last record that fits in page 0. Another would start at 32760 with
  // only 8 bytes left, so the walk jumps to 32768.
  EXPECT_EQ(walk[682 + 2729].Address, 32748u);
  EXPECT_EQ(walk[682 + 2730].Address, 32768u);  // page 1
  // A page's count is its whole records: the slot at 32760 is never counted.
  TVEDUS931Archive b{0, 2, 12, 0, 3, false};
  EXPECT_EQ(VEDUS931RecordCount(b), 2730u);
  EXPECT_EQ(VEDUS931Walk(b, 1)[0].Area, 'F');  // no buffer: straight to page 0
  // The walk ends after the last page whatever the count says.
  TVEDUS931Archive c{0, 20, 32766, 0, 0, true};
  // A 32766-byte record fits once in a page, so asking for 100 records yields nine locations, even
  // with 20 in the second field.
  EXPECT_EQ(VEDUS931Walk(c, 100).size(), 9u);
  // Code 3 scales by 0.1 and code 12 leaves the raw value as it is; the archive test uses both.
  EXPECT_FLOAT_EQ(VEDUS931Factor(3) * 215, 21.5f);
  EXPECT_EQ(VEDUS931Factor(12), 1.0f);
}

// Runs the device over a serial terminal connected to the simulator's port, behind which the fake
// instrument answers. The instrument must be declared before the simulator, which is built from
// it.
class VEDUS931 : public ::testing::Test {
 protected:
  void SetUp() override {
    instrument->SetMode(TFakeTalvoInstrument::TMode::COM);
    // 0xFFDF has only bit 5 clear. Channels count from 0 here, so this is the sixth one, with its
    // value at R:638 + 4 * 5.
    instrument->SetU16('I', 190, 0xFFDF);  // channel 5 switched off
    std::vector<uint8_t> decimals(16, 1);
    decimals[2] = 2;
    instrument->SetMemory('P', 5072, decimals);
    for (int k = 0; k < 16; ++k) instrument->SetF32('R', 638 + 4 * k, 20.0f + k);
  }
  std::shared_ptr<TCommunicationTerminalTalvoCOM> Serial() {
    auto com = std::make_shared<TCommunicationTerminalTalvoCOM>();
    com->SetPort(simulator.PortName());
    return com;
  }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }
  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
  itest::TTalvoSimulator simulator{instrument};
};

TEST_F(VEDUS931, SixteenChannelsArePolledWithTheirFaultMasks) {
  ASSERT_TRUE(simulator.Ready());
  auto device = itest::NewModel<TDeviceBlockVEDUS931>(Serial());
  // Bit k of a mask belongs to channel k. Channel 1 is set at both R:750 and R:740 and must show
  // the R:750 error, so that mask takes precedence; channel 2 has only its R:740 bit.
  instrument->SetU16('R', 750, 1u << 1);
  instrument->SetU16('R', 740, 1u << 1 | 1u << 2);
  instrument->SetU16('R', 738, 1u << 3);
  // A 1 here only raises a warning: the poll still succeeds and the values are read.
  instrument->SetMemory('R', 49, {1});
  ASSERT_TRUE(Poll(*device)) << device->ErrorString();
  ASSERT_EQ(device->Channels().size(), 16u);
  EXPECT_EQ(device->Channels()[15]->Name(), "Канал 16");
  TTalvoDoubleParameter* third = FindDouble(*device, 638 + 8);
  EXPECT_EQ(third->Decimal(), 2);
  EXPECT_FALSE(FindDouble(*device, 638 + 20)->Active());
  EXPECT_EQ(device->WarningString(), "Внутренняя память переполнена!");
  EXPECT_DOUBLE_EQ(FindDouble(*device, 638)->Value(), 20.0);
  EXPECT_EQ(FindDouble(*device, 638 + 4)->ErrorString(), "Ошибка подключения датчика или неверные настройки!");
  EXPECT_EQ(third->ErrorString(), "Неверный тип датчика!");
  EXPECT_EQ(FindDouble(*device, 638 + 12)->ErrorString(), "Измеренное значение превысило НСХ!");
  // The switched-off channel is dormant and carries no error, although the fake holds a value for
  // it.
  EXPECT_TRUE(FindDouble(*device, 638 + 20)->Dormant());
  EXPECT_FALSE(FindDouble(*device, 638 + 20)->Error());
  // A channel the user changed shows its own error; the others go on.
  device->Channels()[0]->Parameters().clear();
  ASSERT_TRUE(Poll(*device));
  EXPECT_EQ(device->Channels()[0]->ErrorString(), "Неверная конфигурация канал в MRL!");
  // R:662 is channel 6, so 20 + 6 = 26.
  EXPECT_DOUBLE_EQ(FindDouble(*device, 638 + 24)->Value(), 26.0);
  // Unlike the channel masks, this byte fails the whole poll and sets the device's own error.
  instrument->SetMemory('R', 743, {1});
  EXPECT_FALSE(Poll(*device));
  EXPECT_EQ(device->ErrorString(), "Память прибора повреждена!");
}

// Builds a 12-byte archive record. aTime is six bytes: second, minute, hour, day, month and
// two-digit year. The values are raw, before the channel's scale code is applied.
std::vector<uint8_t> Record(std::vector<uint8_t> aTime, int16_t aFirst, int16_t aSecond) {
  std::vector<uint8_t> r = aTime;
  for (int16_t v : {aFirst, aSecond}) {
    r.push_back(static_cast<uint8_t>(v));
    // Going through uint16_t keeps the sign out of the shift: -100 is 0xFF9C and is stored as 9C
    // FF.
    r.push_back(static_cast<uint8_t>(static_cast<uint16_t>(v) >> 8));
  }
  r.push_back(0xAA);  // the configuration byte's field, not decoded
  r.push_back(0xBB);
  return r;
}

TEST_F(VEDUS931, TheArchiveIsDownloadedRegionByRegionWithItsTrailerAndStored) {
  ASSERT_TRUE(simulator.Ready());
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  auto device = itest::NewModel<TDeviceBlockVEDUS931>(Serial());
  // The poll comes first because it builds the channels whose field names are looked up below.
  ASSERT_TRUE(Poll(*device));
  instrument->SetU16('I', 232, 0x0005);
  instrument->SetMemory('I', 32, {0, 4, 0, 0, 0, 0, 0, 0});
  std::vector<uint8_t> codes(16, 0);
  codes[0] = 3;
  codes[2] = 12;
  instrument->SetMemory('I', 206, codes);
  // One KiB of buffer (85 records of 12 bytes), then page 0 with two.
  instrument->SetMemory('I', 234, {1});
  instrument->SetMemory('R', 749, {2});
  // Offset 24 is two 12-byte records, and the 2 at R:48 places them in page 0, so the count is 85
  // + 2 = 87.
  instrument->SetU16('R', 46, 24);
  instrument->SetMemory('R', 48, {2});
  instrument->SetMemory('R', 49, {0});
  std::vector<uint8_t> buffer;
  for (int n = 0; n < 85; ++n) {
    const auto r = Record({0, static_cast<uint8_t>(n % 60), static_cast<uint8_t>(n / 60), 1, 7, 24}, 215, 7);
    buffer.insert(buffer.end(), r.begin(), r.end());
  }
  // The damaged record is still downloaded and counted in the 87; only parsing drops it.
  std::fill(buffer.begin() + 12 * 3, buffer.begin() + 12 * 3 + 6, 0);  // a day-0 record
  instrument->SetMemory('P', 9728, buffer);
  std::vector<uint8_t> page = Record({0, 0, 12, 31, 12, 23}, -100, 300);
  const auto second = Record({0, 30, 12, 31, 12, 23}, 1, 2);
  page.insert(page.end(), second.begin(), second.end());
  instrument->SetMemory('F', 0, page);

  TTalvoBytes data;
  itest::TProgressRecorder progress;
  ASSERT_TRUE(device->DownloadStatistic(data, false, progress.Callback()));
  ASSERT_EQ(data.size(), 87u * 12 + 28);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()) + 87 * 12, 8), "NEXTINFO");
  EXPECT_EQ(progress.Values->front(), 0);
  EXPECT_EQ(progress.Values->back(), 100);
  ASSERT_TRUE(device->ParseStatistic(data, {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 86u);  // the day-0 record is skipped
  // Rows come back in time order, so page 0's December records precede the buffer's July ones,
  // although they were downloaded later.
  EXPECT_EQ(rows[0].Time, UtcMs(2023, 12, 31, 12, 0, 0, 1));
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 638)->MeasureFieldName()), "-10.0");
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 646)->MeasureFieldName()), "300.0");  // code 12: factor 1
  // Address 642 is channel 1, which mask 0x0005 leaves out of the archive.
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 642)->CommentFieldName()), "Статистика измерений параметра не ведётся!");
  EXPECT_EQ(rows[2].Time, UtcMs(2024, 7, 1, 0, 0, 0, 2));  // the buffer's first record
  EXPECT_EQ(rows[2].Cell(FindDouble(*device, 638)->MeasureFieldName()), "21.5");
  for (const TRow& r : rows) EXPECT_EQ(r.Source, 1);

  // Without the trailer nothing is stored; a count of 0 is the trailer alone.
  EXPECT_FALSE(device->ParseStatistic(TTalvoBytes(data.begin(), data.end() - 1), {}));
  instrument->SetU16('R', 46, 0);
  instrument->SetMemory('R', 48, {0});
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  EXPECT_EQ(data.size(), 28u);
  EXPECT_TRUE(device->ParseStatistic(data, {}));

  instrument->SetU16('I', 230, 300);
  ASSERT_TRUE(device->ClearStatistic());
  EXPECT_EQ(instrument->U16('I', 50), 300);
  // The period is stored in whole seconds in 16 bits. A day is 86400 s, which is capped at 65535
  // instead of wrapping to 20864.
  for (auto [ms, cell] : {std::pair{60000, 60}, {86400000, 65535}}) {
    ASSERT_TRUE(device->WriteStatisticPeriod(ms));
    EXPECT_EQ(instrument->U16('I', 230), cell);
  }
}

}  // namespace
}  // namespace mrl
