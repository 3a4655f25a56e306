// Does the block downloader read exactly the archive's bytes, page by page on a serial terminal, report progress per block, and stop at the first failure or cancel?
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "instruments/DeviceDARBEN3F.h"
#include "instruments/ModelEngines.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/TestAssets.h"

namespace mrl {
namespace {

using itest::TExchange;
using itest::TFakeTalvoInstrument;
using TMode = TFakeTalvoInstrument::TMode;

// The usual layout for these tests. A test that needs another one copies it and changes the copy.
const TDownloadSpec& Spec() { return kDARBEN3F8Spec.Download; }

// Each byte depends on its index alone, so a short pattern is the start of a longer one. i * 7
// repeats every 256 bytes, and i / 251 breaks that: byte 0 is 0, byte 256 is 1 and byte 65536 is
// 5, so a block or page read from the wrong place shows up.
std::vector<uint8_t> Pattern(uint32_t aCount) {
  std::vector<uint8_t> bytes(aCount);
  for (uint32_t i = 0; i < aCount; ++i) bytes[i] = static_cast<uint8_t>((i * 7 + i / 251) % 256);
  return bytes;
}

// An instrument holding aCount archive bytes (pointer aCount, full size
// aSize) in its F area.
void Load(TFakeTalvoInstrument& aInstrument, uint32_t aCount, uint32_t aSize, bool aOverflowed = false) {
  // The archive, its pointer, its size and the wrap bit go into the cells that Spec() names. The
  // log is cleared last, so a summary starts with the download's own first exchange.
  aInstrument.SetMemory('F', 0, Pattern(aSize));
  aInstrument.SetU32('R', 24, aCount);
  aInstrument.SetU32('R', 50, aSize);
  aInstrument.SetBit('R', 28, 8, aOverflowed);
  aInstrument.ClearLog();
}

struct TSummary {
  std::vector<uint32_t> PageWrites;
  std::size_t Blocks = 0;  // F reads
  std::vector<std::string> FReads;  // the distinct "address+count" of the last ones
  std::vector<std::string> Head;    // exchanges before the first page write or F read
};

// Splits a log into the reads that decide the size and the transfer itself. Failed exchanges are
// counted like good ones, as Ok is not looked at.
TSummary Summarise(const std::vector<TExchange>& aLog) {
  TSummary s;
  bool body = false;
  for (const TExchange& e : aLog) {
    if (e.Op == 'W' && e.Area == 'R' && e.Address == 60) {
      // Puts the little-endian cell together: 00 00 01 00 gives 65536. The top byte is widened
      // before the shift, because as a plain int a value of 0x80 or more would run into the sign
      // bit.
      s.PageWrites.push_back(e.Data[0] | e.Data[1] << 8 | e.Data[2] << 16 | static_cast<uint32_t>(e.Data[3]) << 24);
      body = true;
    } else if (e.Op == 'R' && e.Area == 'F') {
      ++s.Blocks;
      // Appended in log order, so back() is the last read of the download.
      s.FReads.push_back(std::to_string(e.Address) + "+" + std::to_string(e.Count));
      body = true;
    } else if (!body) {
      // Once the transfer has begun, other exchanges are dropped, so Head holds only what came
      // before it.
      s.Head.push_back(e.Text());
    }
  }
  return s;
}

TEST(InstrumentDownloader, ReadsEachArchiveSizeInBlocksAndPagesOnSerial) {
  struct TCase {
    TMode Mode;
    uint32_t Count;
    std::size_t Blocks;
    std::vector<uint32_t> Pages;
    std::string LastRead;  // address (as the instrument saw it) + count
  };
  // Serial blocks are 64 bytes and USB blocks 128. 300 bytes on serial are four full blocks and 44
  // more at 256. 65540 bytes on serial are 1024 blocks, a second page write and 4 bytes at offset
  // 0 of that page. USB needs no page and reads the same 4 bytes at 65536.
  const TCase cases[] = {
      {TMode::COM, 0, 0, {}, ""},
      {TMode::COM, 40, 1, {0}, "0+40"},
      {TMode::COM, 300, 5, {0}, "256+44"},
      {TMode::COM, 640, 10, {0}, "576+64"},  // an exact multiple: no remainder read
      {TMode::COM, 65540, 1025, {0, 65536}, "0+4"},
      {TMode::COM, 65600, 1025, {0, 65536}, "0+64"},
      {TMode::USB, 0, 0, {}, ""},
      {TMode::USB, 40, 1, {}, "0+40"},
      {TMode::USB, 300, 3, {}, "256+44"},
      {TMode::USB, 640, 5, {}, "512+128"},
      {TMode::USB, 65540, 513, {}, "65536+4"},
      {TMode::USB, 65600, 513, {}, "65536+64"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Mode == TMode::COM ? "COM " : "USB ") + std::to_string(c.Count));
    TFakeTalvoInstrument instrument(c.Mode);
    // The memory is larger than every count in the table, so a read past the pointer would return
    // real bytes and make the data too long.
    Load(instrument, c.Count, 70000);
    itest::TProgressRecorder progress;
    // The three old bytes must be gone afterwards, even for an empty archive: the download
    // replaces the contents and does not append.
    TTalvoBytes data{1, 2, 3};
    const TTerminalKind kind = c.Mode == TMode::COM ? TTerminalKind::COM : TTerminalKind::USB;
    ASSERT_TRUE(DownloadArchive(instrument, Spec(), kind, false, data, progress.Callback()));

    const std::vector<uint8_t> image = Pattern(70000);
    EXPECT_EQ(data, std::vector<uint8_t>(image.begin(), image.begin() + c.Count));
    const TSummary s = Summarise(instrument.Log());
    // The size cell is not read before the archive has wrapped.
    EXPECT_EQ(s.Head, (std::vector<std::string>{"R R:28+2", "R R:24+4"}));
    EXPECT_EQ(s.Blocks, c.Blocks);
    EXPECT_EQ(s.PageWrites, c.Pages);
    // An empty archive has no F read, and back() on an empty vector is undefined.
    if (!c.LastRead.empty()) EXPECT_EQ(s.FReads.back(), c.LastRead);
    // 0 twice, then one report per read, ending at 100.
    const std::vector<int>& p = *progress.Values;
    ASSERT_EQ(p.size(), 2 + c.Blocks);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    if (c.Blocks > 0) EXPECT_EQ(p.back(), 100);
    for (std::size_t i = 1; i < p.size(); ++i) EXPECT_LE(p[i - 1], p[i]);
  }
  // Progress is rounded halves to even: 300 bytes in 64-byte blocks.
  TFakeTalvoInstrument instrument(TMode::COM);
  Load(instrument, 300, 300);
  itest::TProgressRecorder progress;
  TTalvoBytes data;
  ASSERT_TRUE(DownloadArchive(instrument, Spec(), TTerminalKind::COM, false, data, progress.Callback()));
  // 64, 128, 192, 256 and 300 of 300 bytes are 21.33, 42.67, 64, 85.33 and 100 percent. Cutting
  // off the fraction would give 42 in place of 43.
  EXPECT_EQ(*progress.Values, (std::vector<int>{0, 0, 21, 43, 64, 85, 100}));
}

TEST(InstrumentDownloader, AWrappedArchiveReadsTheFullSize) {
  // The wrap is announced once by the instrument's status bit and once by the caller's argument,
  // with the other one clear. Either alone must select the full size of 1000, not the pointer's
  // 100. The status is read in both cases.
  for (bool flag : {false, true}) {
    TFakeTalvoInstrument instrument(TMode::USB);
    Load(instrument, 100, 1000, /*overflowed=*/!flag);
    TTalvoBytes data;
    ASSERT_TRUE(DownloadArchive(instrument, Spec(), TTerminalKind::USB, flag, data, {}));
    EXPECT_EQ(data.size(), 1000u);
    // The write pointer is not read once the archive has wrapped.
    EXPECT_EQ(Summarise(instrument.Log()).Head, (std::vector<std::string>{"R R:28+2", "R R:50+4"}));
  }
}

TEST(InstrumentDownloader, AFailureEndsTheDownloadAtOnceWithWhatCameBefore) {
  struct TCase {
    const char* Name;
    std::function<bool(const TExchange&, std::size_t)> Rule;
    TDownloadResult Result;
    std::size_t Kept;
    bool Overflowed = false;
  };
  // The archive is 65540 bytes on serial. Block 3 starts at 3 * 64 = 192, so three blocks are
  // kept. The second page write comes after 1024 blocks, which leaves 65536 bytes. The remainder
  // is the only F read of 4 bytes. The size cell is only reached when the wrap bit is set.
  const TCase cases[] = {
      {"status", [](const TExchange& e, std::size_t) { return e.Area == 'R' && e.Address == 28; },
       TDownloadResult::StatusFailed, 0},
      {"pointer", [](const TExchange& e, std::size_t) { return e.Area == 'R' && e.Address == 24; },
       TDownloadResult::SizeFailed, 0},
      {"size after a wrap", [](const TExchange& e, std::size_t) { return e.Area == 'R' && e.Address == 50; },
       TDownloadResult::SizeFailed, 0, true},
      {"block 3", [](const TExchange& e, std::size_t) { return e.Area == 'F' && e.Address == 192; },
       TDownloadResult::BlockFailed, 192},
      {"first page", [](const TExchange& e, std::size_t) { return e.Op == 'W'; }, TDownloadResult::PageFailed, 0},
      {"second page",
       [](const TExchange& e, std::size_t) { return e.Op == 'W' && e.Data == itest::U32LE(65536); },
       TDownloadResult::PageFailed, 65536},
      {"remainder", [](const TExchange& e, std::size_t) { return e.Area == 'F' && e.Count == 4; },
       TDownloadResult::BlockFailed, 65536},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeTalvoInstrument instrument(TMode::COM);
    Load(instrument, 65540, 70000, c.Overflowed);
    instrument.SetFailure(c.Rule);
    TTalvoBytes data;
    TByteArraySink sink(data);
    // The overload with a sink returns the reason for the failure, where the one with a byte array
    // is only asked for success.
    EXPECT_EQ(DownloadArchive(instrument, Spec(), TTerminalKind::COM, false, sink, {}), c.Result);
    EXPECT_EQ(data.size(), c.Kept);
    const std::vector<uint8_t> image = Pattern(70000);
    // The kept bytes must be an unbroken start of the archive. The size was checked above, as this
    // comparison alone would pass for an empty result.
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin()));
    // Nothing after the failed exchange.
    const std::vector<TExchange> log = instrument.Log();
    ASSERT_FALSE(log.empty());
    EXPECT_FALSE(log.back().Ok);
    // The last entry is the failed one and is left out. Writing i + 1 < size also avoids
    // subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < log.size(); ++i) EXPECT_TRUE(log[i].Ok);
  }
}

TEST(InstrumentDownloader, SizesAreCheckedBeforeAnythingIsAllocated) {
  struct TCase {
    const char* Name;
    bool Overflowed;
    uint32_t Pointer, Size;
    TDownloadResult Result;
    std::size_t Count;
  };
  // The cap is 16 MiB, and one byte more is refused, both for the pointer and for the size cell.
  // The two refusals have different results, so the test also shows which cell was used.
  const TCase cases[] = {
      // Before the first wrap the size cell holds anything, 0 included: the
      // pointer alone counts, up to the largest archive of the model.
      {"no wrap, size cell 0", false, 100, 0, TDownloadResult::Ok, 100},
      {"no wrap, size cell below the pointer", false, 1001, 1000, TDownloadResult::Ok, 1001},
      {"no wrap, pointer above the cap", false, (16u << 20) + 1, 0, TDownloadResult::PointerAboveSize, 0},
      {"no wrap, all ones", false, 0xFFFFFFFFu, 0xFFFFFFFFu, TDownloadResult::PointerAboveSize, 0},
      {"no wrap, empty", false, 0, 16u << 20, TDownloadResult::Ok, 0},
      // After a wrap the size cell counts and the pointer is not read.
      {"wrap, size above the cap", true, 100, (16u << 20) + 1, TDownloadResult::SizeAboveCap, 0},
      {"wrap, all ones", true, 0xFFFFFFFFu, 0xFFFFFFFFu, TDownloadResult::SizeAboveCap, 0},
      {"wrap, size cell 0", true, 100, 0, TDownloadResult::Ok, 0},
      {"wrap, pointer above the size", true, 1001, 1000, TDownloadResult::Ok, 1000},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeTalvoInstrument instrument(TMode::USB);
    Load(instrument, c.Pointer, 2000, c.Overflowed);
    // This must follow Load, which writes its own 2000 into the same cell. The memory stays at
    // 2000 bytes, enough for the largest accepted count of 1001.
    instrument.SetU32('R', 50, c.Size);
    TTalvoBytes data;
    TByteArraySink sink(data);
    EXPECT_EQ(DownloadArchive(instrument, Spec(), TTerminalKind::USB, false, sink, {}), c.Result);
    EXPECT_EQ(data.size(), c.Count);
    // A refused size must end the download before the first archive read.
    if (c.Result != TDownloadResult::Ok) EXPECT_EQ(Summarise(instrument.Log()).Blocks, 0u);
    const std::vector<uint8_t> image = Pattern(2000);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), image.begin()));
  }
}

TEST(InstrumentDownloader, PageNumbersFixedSizesAndSizeCellsLessAHeader) {
  // A page cell that takes the page number.
  {
    TDownloadSpec spec = Spec();
    spec.PageKind = TDownloadSpec::TPage::PageNumber;
    TFakeTalvoInstrument instrument(TMode::COM);
    // The spec and the instrument have to agree on what the page cell means, or the reads would
    // come from another page. 140000 bytes cover two full pages and 8928 bytes of a third, hence
    // pages 0, 1 and 2.
    instrument.SetPageCell('R', 60, TFakeTalvoInstrument::TPage::PageNumber);
    Load(instrument, 140000, 140000);
    TTalvoBytes data;
    ASSERT_TRUE(DownloadArchive(instrument, spec, TTerminalKind::COM, false, data, {}));
    EXPECT_EQ(Summarise(instrument.Log()).PageWrites, (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(data, Pattern(140000));
  }
  // A wrapped archive of a fixed size in 16-byte blocks: 2046 blocks and 14.
  {
    TDownloadSpec spec;
    spec.Status = {'R', 14, 2};
    spec.OverflowBit = 8;
    spec.Pointer = {'R', 16, 2};
    spec.FullSizeKind = TDownloadSpec::TFullSize::Constant;
    spec.FullSizeConstant = 32750;
    spec.BlockCOM = spec.BlockUSB = spec.BlockOther = 16;
    TFakeTalvoInstrument instrument(TMode::COM);
    instrument.SetMemory('F', 0, Pattern(32750));
    TTalvoBytes data;
    // The argument true stands for the wrap, as no status bit is set here. The size is a constant,
    // so the status is the only cell read first. 2046 * 16 = 32736 is where the last 14 bytes
    // start.
    ASSERT_TRUE(DownloadArchive(instrument, spec, TTerminalKind::COM, true, data, {}));
    const TSummary s = Summarise(instrument.Log());
    EXPECT_EQ(s.Head, (std::vector<std::string>{"R R:14+2"}));
    EXPECT_EQ(s.Blocks, 2047u);
    EXPECT_EQ(s.FReads.back(), "32736+14");
    EXPECT_EQ(data, Pattern(32750));
  }
  // A size cell that counts a 512-byte header.
  for (auto [cell, result, count] : {std::tuple{1512u, TDownloadResult::Ok, 1000u},
                                     {100u, TDownloadResult::SizeAboveCap, 0u}}) {
    // A cell of 1512 leaves 1000 bytes of archive. A cell of 100 is smaller than the header, and
    // unsigned 100 - 512 would wrap to 4294966884, so it must end as SizeAboveCap with nothing
    // read into the data.
    TDownloadSpec spec = Spec();
    spec.FullSizeKind = TDownloadSpec::TFullSize::CellMinus512;
    TFakeTalvoInstrument instrument(TMode::USB);
    Load(instrument, 0, 2000, /*overflowed=*/true);
    instrument.SetU32('R', 50, cell);
    TTalvoBytes data;
    TByteArraySink sink(data);
    EXPECT_EQ(DownloadArchive(instrument, spec, TTerminalKind::USB, false, sink, {}), result) << cell;
    EXPECT_EQ(data.size(), count);
  }
}

TEST(InstrumentDownloader, ACancelPassesOutAndReadsNothingMore) {
  TFakeTalvoInstrument instrument(TMode::COM);
  Load(instrument, 65600, 70000);
  // Shared with the callback, so the reports can still be counted after the exception has unwound
  // the download.
  auto seen = std::make_shared<std::vector<int>>();
  TTalvoBytes data;
  // The callback's exception must reach the caller as it is and not become a download result. Ten
  // blocks are 640 of the 65600 bytes, so the cancel falls well inside the first page.
  EXPECT_THROW(DownloadArchive(instrument, Spec(), TTerminalKind::COM, false, data, itest::CancelAfter(12, seen)),
               itest::ECancelled);
  EXPECT_EQ(seen->size(), 12u);
  // Two zeros, then ten blocks: the cancel came after the tenth.
  EXPECT_EQ(Summarise(instrument.Log()).Blocks, 10u);
}

}  // namespace
}  // namespace mrl
