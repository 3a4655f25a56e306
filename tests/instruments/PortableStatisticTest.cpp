// Do the portable statistic routines download both memory modes within their bounds, cut card text into line blocks and decode lines and records into the rows each profile asks for?
#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "instruments/PortableStatistic.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"

namespace mrl {
namespace {

using itest::TArchiveBuilder;
using itest::TFakeTalvoInstrument;
using itest::TRow;
using itest::UtcMs;
using itest::Wall;

double Num(const TRow& aRow, const std::string& aColumn) { return std::stod(aRow.Cell(aColumn)); }

// Line blocks from texts: block 0 the number, then one block per line.
TTalvoBytes Blocks(const std::vector<std::string>& aLines) {
  TTalvoBytes data((aLines.size() + 1) * kLineBlockSize, 0);
  std::copy_n("12345678", 8, data.begin());
  for (std::size_t i = 0; i < aLines.size(); ++i)
    std::copy_n(aLines[i].data(), std::min<std::size_t>(aLines[i].size(), 128),
                data.begin() + static_cast<std::ptrdiff_t>((i + 1) * kLineBlockSize));
  return data;
}

class PortableStatistic : public ::testing::Test {
 protected:
  // The parameters of the F 1 profile: temperature, humidity, pressure, battery.
  std::unique_ptr<TDevice> Device() { return itest::NewBareDevice({{'D', 0}, {'D', 4}, {'D', 8}, {'I', 54, 2}}); }
  std::string Measure(const TDevice& aDevice, int32_t aAddress) {
    return aAddress == 54 ? itest::FindInteger(aDevice, 54)->MeasureFieldName()
                          : itest::FindDouble(aDevice, aAddress)->MeasureFieldName();
  }
  std::string Comment(const TDevice& aDevice, int32_t aAddress) {
    return itest::FindDouble(aDevice, aAddress)->CommentFieldName();
  }

  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
};

TEST_F(PortableStatistic, DownloadsReadTheSizeTheModeAndTheBlocksWithinTheCap) {
  struct TCase {
    const char* Name;
    uint32_t Pointer, Status, Capacity;
    bool TreatAsOverflowed;
    TDownloadResult Result;
    std::size_t Size;
    std::vector<std::string> Reads;  // after the status and size reads
    std::vector<int> Progress;
  };
  const TCase cases[] = {
      {"cleared", 0, 0, 4096, false, TDownloadResult::Ok, 0, {"R F:0+128"}, {0, 0, 100}},
      {"300 bytes", 300, 0, 4096, false, TDownloadResult::Ok, 300,
       {"R F:0+128", "R F:128+128", "R F:256+44"}, {0, 0, 43, 85, 100}},
      {"40 bytes", 40, 0, 4096, false, TDownloadResult::Ok, 40, {"R F:0+128"}, {0, 0, 100}},
      {"overflowed", 40, 1u << 8, 256, false, TDownloadResult::Ok, 256, {"R F:0+128", "R F:128+128"},
       {0, 0, 50, 100}},
      {"restore", 40, 0, 256, true, TDownloadResult::Ok, 256, {"R F:0+128", "R F:128+128"}, {0, 0, 50, 100}},
      {"size above the cap", 0x7FFFFFFF, 0, 0, false, TDownloadResult::SizeAboveCap, 0, {}, {0}},
      {"SD mode", 0x80000004, 0, 0, false, TDownloadResult::Ok, 640,
       {"R F:0+128", "R F:1+128", "R F:2+128", "R F:3+128", "R F:4+128"}, {0, 20, 40, 60, 80, 100}},
      {"SD mode, every block index", 0xFFFFFFFF, 0, 0, false, TDownloadResult::SizeAboveCap, 0, {}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    instrument->SetU32('R', 24, c.Pointer);
    instrument->SetU32('R', 28, c.Status);
    instrument->SetU32('R', 50, c.Capacity);
    instrument->SetMemory('F', 0, std::vector<uint8_t>(1024, 0x5A));
    instrument->ClearLog();
    TTalvoBytes data{1, 2, 3};
    itest::TProgressRecorder progress;
    EXPECT_EQ(DownloadPortableStatistic(*instrument, kPortableProfileDARBEN3F1, data, c.TreatAsOverflowed,
                                        progress.Callback()),
              c.Result);
    EXPECT_EQ(data.size(), c.Size);
    std::vector<std::string> log = instrument->LogTexts();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "R R:24+4");
    std::vector<std::string> reads;
    for (const std::string& e : log)
      if (e.rfind("R F:", 0) == 0) reads.push_back(e);
    EXPECT_EQ(reads, c.Reads);
    EXPECT_EQ(*progress.Values, c.Progress);
  }
  // A failed block ends the download with nothing kept.
  instrument->SetU32('R', 24, 300);
  instrument->SetU32('R', 28, 0);
  instrument->SetFailure([](const itest::TExchange& e, std::size_t) { return e.Area == 'F' && e.Address == 128; });
  TTalvoBytes data;
  EXPECT_EQ(DownloadPortableStatistic(*instrument, kPortableProfileDARBEN3F1, data, false, {}),
            TDownloadResult::BlockFailed);
  EXPECT_TRUE(data.empty());
}

TEST_F(PortableStatistic, TheTextLoaderCutsCP1251LinesIntoBlocks) {
  TTalvoBytes data;
  EXPECT_FALSE(TextToLineBlocks("12345678\r\nheader\r\n", data));  // two lines
  EXPECT_TRUE(data.empty());
  ASSERT_TRUE(TextToLineBlocks("\xEF\xBB\xBF" "1234567890\nДата\tТемпература\nТест 05.03.2024", data));
  ASSERT_EQ(data.size(), 256u);
  EXPECT_EQ(std::string(data.begin(), data.begin() + 9), std::string("12345678\0", 9));  // 8 bytes of line 1
  // Line 3 in CP1251: one byte a letter.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 128)),
            "\xD2\xE5\xF1\xF2 05.03.2024");
  // A long line keeps 128 bytes; a character the code page lacks and a broken
  // sequence become '?'.
  ASSERT_TRUE(TextToLineBlocks("1\n2\n" + std::string(200, 'x') + "\n\xE2\x82\xAC\xFF!\n", data));
  ASSERT_EQ(data.size(), 384u);
  EXPECT_EQ(data[128 + 127], 'x');
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 256), 4), std::string("\x88?!\0", 4));
  // Above the cap: refused before anything is converted.
  EXPECT_FALSE(TextToLineBlocks(std::string(kSDCardTextFileCap + 1, '\n'), data));
  EXPECT_TRUE(data.empty());
  // The cut and the line ends are those of the CP1251 text, whatever the
  // UTF-8 around them: each case is one line (the third of its text) and
  // the bytes of its block up to the first zero.
  std::string cyrillic100;
  for (int i = 0; i < 100; ++i) cyrillic100 += "Я";
  std::string cyrillic130;
  for (int i = 0; i < 130; ++i) cyrillic130 += "я";
  const struct {
    std::string Line;
    std::string Block;
  } kLines[] = {
      {cyrillic100, std::string(100, '\xDF')},  // 200 bytes of UTF-8, 100 of CP1251: kept whole
      {cyrillic130, std::string(128, '\xFF')},  // cut at 128 bytes of CP1251
      {"a\xD0", "a?"},                          // a broken sequence just before the line end
      {"\xD0\xD0" "b", "??b"},                // a lead byte followed by a lead byte
      {"1\tТ\t2,5\tЖ", "1\t\xD2\t2,5\t\xC6"},
  };
  for (const auto& c : kLines) {
    SCOPED_TRACE(c.Block);
    for (const char* end : {"\r\n", "\n", "\r"}) {
      ASSERT_TRUE(TextToLineBlocks("Ж1234567890" + std::string(end) + "Дата" + end + c.Line + end + "x", data));
      ASSERT_EQ(data.size(), 384u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), 8), "\xC6" "1234567");  // 8 bytes of line 1
      const char* block = reinterpret_cast<const char*>(data.data() + 128);
      EXPECT_EQ(std::string(block, strnlen(block, 128)), c.Block);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data() + 256)), "x");
    }
  }
  // A file: the same; a missing one raises.
  const std::string path = folders.Config() + "/card.xls";
  std::ofstream(path) << "87654321\nhead\n05.03.2024 14:20:00\t21,5\n";
  ASSERT_TRUE(LoadSDCardTextFile(path, data));
  EXPECT_EQ(std::string(data.begin(), data.begin() + 8), "87654321");
  EXPECT_THROW(LoadSDCardTextFile(path + ".none", data), std::runtime_error);
}

// UTF-8 to CP1251 by iconv over the whole text, '?' for a character the code
// page lacks or a broken sequence (its lead and continuation bytes).
std::string WholeTextCP1251(std::string_view aUtf8) {
  iconv_t cd = iconv_open("CP1251", "UTF-8");
  std::string out(aUtf8.size() + 16, '\0');
  char* in = const_cast<char*>(aUtf8.data());
  std::size_t inLeft = aUtf8.size();
  char* to = out.data();
  std::size_t outLeft = out.size();
  while (inLeft > 0 && iconv(cd, &in, &inLeft, &to, &outLeft) == static_cast<std::size_t>(-1)) {
    std::size_t skip = 1;
    if (static_cast<unsigned char>(*in) >= 0xC0)
      while (skip < inLeft && skip < 4 && (static_cast<unsigned char>(in[skip]) & 0xC0) == 0x80) ++skip;
    in += skip;
    inLeft -= skip;
    *to++ = '?';
    --outLeft;
  }
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

TEST_F(PortableStatistic, TheLoaderConvertsAsIconvDoesOverTheWholeText) {
  // Broken, cut and missing characters beside ASCII, at line ends and at the
  // end of the text; lines longer than a block in either form.
  std::string cyrillic;
  for (int i = 0; i < 20; ++i) cyrillic += "\xD0\x94";
  std::vector<std::string> lines = {
      "\xD0\x90\xD0\x91 12345678",  "header \xD0",      "\xD0\n",           "a\xE2\x82" "b",
      "\xC3\xA9t\xC3\xA9",          "\xF0\x9F\x98\x80!", "\x80\x80x\xBF",     "\xE2\x82\xAC\xFF\xFE",
      "05.03.2024 14:20:00\t21,5",  "\xC0\x80\xE0\x80z", "\xD1\x8F\xD1",      "end \xF4\x90\x80\x80\xE2"};
  lines.insert(lines.begin() + 5, std::string(120, 'x') + cyrillic);
  lines.insert(lines.begin() + 6, std::string(100, 'y') + cyrillic + "\r\r\n\n");
  for (const char* eol : {"\n", "\r\n", "\r"}) {
    std::string text;
    for (const std::string& l : lines) text += l + eol;
    text.pop_back();  // the last line may end without its end
    std::vector<std::string> expected;
    const std::string converted = WholeTextCP1251(text);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= converted.size(); ++i) {
      if (i < converted.size() && converted[i] != '\n' && converted[i] != '\r') continue;
      if (i == converted.size() && start == i) break;
      expected.push_back(converted.substr(start, i - start));
      if (i + 1 < converted.size() && converted[i] == '\r' && converted[i + 1] == '\n') ++i;
      start = i + 1;
    }
    TTalvoBytes data;
    ASSERT_TRUE(TextToLineBlocks(text, data));
    ASSERT_EQ(data.size(), (expected.size() - 1) * kLineBlockSize) << eol;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data()), 8), expected[0].substr(0, 8));
    for (std::size_t j = 2; j < expected.size(); ++j) {
      const std::string block(reinterpret_cast<const char*>(data.data() + (j - 1) * kLineBlockSize), kLineBlockSize);
      std::string line = expected[j].substr(0, kLineBlockSize);
      line.resize(kLineBlockSize, '\0');
      EXPECT_EQ(block, line) << j;
    }
  }
}

// The usual numbers of a card without strtod, and strtod's value for every
// one of them.
TEST_F(PortableStatistic, CardNumbersAreStrtodsValues) {
  std::vector<std::string> texts = {"0",   "-0",  "-0,0", "21,5", "0,1",  "-12,34", "745",  "0,3",
                                    "1,7976931348623157", "123456789012345", "999999999999999",
                                    "1234567890123456",   "0,000000000000001", "12345678901234567890,5",
                                    "1.25", "1,", ",5", "-", "1,2,3", "", "1e5", " 1", "+1", "0x10", "inf", "nan"};
  for (int i = 0; i < 2000; ++i) {
    // Random forms of up to 17 digits, around the 15 the quick way takes.
    std::string t = std::rand() % 2 ? "-" : "";
    const int whole = 1 + std::rand() % 9, fraction = std::rand() % 9;
    for (int k = 0; k < whole; ++k) t += static_cast<char>('0' + std::rand() % 10);
    if (fraction > 0) t += ',';
    for (int k = 0; k < fraction; ++k) t += static_cast<char>('0' + std::rand() % 10);
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    std::string c = t;
    for (char& ch : c) ch = ch == ',' ? '.' : ch;
    char* end = nullptr;
    const double expected = std::strtod(c.c_str(), &end);
    const bool whole = !c.empty() && end == c.c_str() + c.size() && std::isfinite(expected);
    double value = 0;
    ASSERT_EQ(ParseCardDecimal(t, value), whole) << t;
    if (!whole) continue;
    EXPECT_EQ(std::memcmp(&value, &expected, sizeof value), 0) << t;  // bit for bit, the sign of zero too
  }
}

TEST_F(PortableStatistic, TextLinesBecomeRowsByTheProfileColumnRule) {
  itest::TTimeZoneGuard zone("Europe/Moscow");
  const std::string line = "05.03.2024 14:20:00\t21,5\t45\t752";
  {
    auto device = Device();
    itest::TProgressRecorder progress;
    const TTalvoBytes data = Blocks({"Battery:87\tError:0x0", line, "05.03.2024 14:21:00\t\t45\t752",
                                     "Battery:300\tError:0x1F", "05.03.2024 14:22:00\t -1,25\t46\t753\t9",
                                     "Battery:000000000255\tError:0x0", "05.03.2024 14:23:00\t1\t2\t3",
                                     "32.03.2024 14:24:00\t1\t2\t3", "05.03.2024 14:25:00\t1\t2"});
    ASSERT_TRUE(ParseSDCardTextBlocks(*device, data, kPortableProfileDARBEN3F1, progress.Callback()));
    const std::vector<TRow> rows = itest::ReadRows(*device);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].Time, UtcMs(2024, 3, 5, 14, 20, 0, 3));
    EXPECT_EQ(rows[0].Source, 1);
    EXPECT_DOUBLE_EQ(Num(rows[0], Measure(*device, 0)), 21.5);
    EXPECT_DOUBLE_EQ(Num(rows[0], Measure(*device, 4)), 45);
    EXPECT_DOUBLE_EQ(Num(rows[0], Measure(*device, 8)), 752);
    EXPECT_EQ(rows[0].Cell(Measure(*device, 54)), "87");
    // An empty field: the profile's text fault.
    EXPECT_EQ(rows[1].Cell(Comment(*device, 0)), "Сенсор неисправен!");
    EXPECT_FALSE(rows[1].Has(Measure(*device, 0)));
    EXPECT_DOUBLE_EQ(Num(rows[1], Measure(*device, 4)), 45);
    // Battery 300 keeps its low byte; four fields with a three-column profile.
    EXPECT_EQ(rows[2].Cell(Measure(*device, 54)), "44");
    EXPECT_DOUBLE_EQ(Num(rows[2], Measure(*device, 0)), -1.25);
    // Battery 255: none.
    EXPECT_FALSE(rows[3].Has(Measure(*device, 54)));
    EXPECT_EQ(progress.Values->size(), 9u);
    EXPECT_EQ(progress.Values->front(), 10);
  }
  {
    // Exactly two fields wanted: nothing stored, yet the date was read.
    auto device = itest::NewBareDevice({{'D', 0}, {'D', 4}, {'I', 54, 2}});
    EXPECT_TRUE(ParseSDCardTextBlocks(*device, Blocks({line}), kPortableProfileZUNAR6LK3, {}));
    EXPECT_TRUE(itest::ReadRows(*device).empty());
    // No readable date at all: false; two dates in one line: not a data line.
    EXPECT_FALSE(ParseSDCardTextBlocks(*device, Blocks({"31.02.2024 10:00:00\t1\t2", line + " " + line}),
                                       kPortableProfileZUNAR6LK3, {}));
  }
  {
    // The fourth column only with exactly four fields.
    auto device = itest::NewBareDevice({{'D', 0}, {'D', 4}, {'D', 8}, {'D', 12}});
    ASSERT_TRUE(ParseSDCardTextBlocks(*device,
                                      Blocks({"05.03.2024 10:00:00\t1\t2\t3\t4", "05.03.2024 10:01:00\t1\t2\t3\t4\t5"}),
                                      kPortableProfileDARBEN3L3, {}));
    const std::vector<TRow> rows = itest::ReadRows(*device);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(Num(rows[0], Measure(*device, 12)), 4);
    EXPECT_FALSE(rows[1].Has(Measure(*device, 12)));
  }
}

TEST_F(PortableStatistic, TextRowsCrossTheAutumnChangeAndALoadTwiceAddsNone) {
  itest::TTimeZoneGuard zone("Europe/Berlin");
  auto device = Device();
  const TTalvoBytes data = Blocks({"27.10.2024 02:30:00\t1\t2\t3", "27.10.2024 02:50:00\t1\t2\t3",
                                   "27.10.2024 02:10:00\t1\t2\t3", "27.10.2024 02:30:00\t1\t2\t3",
                                   "27.10.2024 03:10:00\t1\t2\t3"});
  ASSERT_TRUE(ParseSDCardTextBlocks(*device, data, kPortableProfileDARBEN3F1, {}));
  ASSERT_TRUE(ParseSDCardTextBlocks(*device, data, kPortableProfileDARBEN3F1, {}));
  std::vector<int64_t> times;
  for (const TRow& row : itest::ReadRows(*device)) times.push_back(row.Time);
  EXPECT_EQ(times, (std::vector<int64_t>{UtcMs(2024, 10, 27, 2, 30, 0, 2), UtcMs(2024, 10, 27, 2, 50, 0, 2),
                                         UtcMs(2024, 10, 27, 2, 10, 0, 1), UtcMs(2024, 10, 27, 2, 30, 0, 1),
                                         UtcMs(2024, 10, 27, 3, 10, 0, 1)}));
}

TEST_F(PortableStatistic, RecordsFollowTheProfileBoundsAndResultRule) {
  itest::TTimeZoneGuard zone("Europe/Moscow");
  const uint32_t t0 = Wall(2024, 5, 1, 10, 0, 0);
  {
    auto device = Device();
    TArchiveBuilder archive;
    archive.Marker(66).Record8(t0, 215, 45, 0x0A).Record8(t0 + 60, 216, 46, static_cast<int8_t>(0xF6));
    archive.Record8(t0 + 120, -1, 255, -1);
    ASSERT_TRUE(ParseInternalRecords(*device, archive.Data(), kPortableProfileDARBEN3F1, {}));
    const std::vector<TRow> rows = itest::ReadRows(*device);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_DOUBLE_EQ(Num(rows[0], Measure(*device, 8)), 710);
    EXPECT_DOUBLE_EQ(Num(rows[1], Measure(*device, 8)), 690);
    EXPECT_EQ(rows[2].Cell(Comment(*device, 8)), "Значение вне допустимого диапазона!");
    EXPECT_EQ(rows[2].Cell(Comment(*device, 0)), "Значение вне допустимого диапазона!");
    EXPECT_EQ(rows[0].Cell(Measure(*device, 54)), "66");
  }
  // Markers only: false where a data record is needed, true for the others.
  const TTalvoBytes markers = TArchiveBuilder().Marker(50).Marker(60).Data();
  const std::pair<const TPortableProfile*, bool> results[] = {
      {&kPortableProfileDARBEN3L3, false}, {&kPortableProfileZUNAR6LK3, false},
      {&kPortableProfileDARBEN3F1, false}, {&kPortableProfileDARBEN3F13, true},
      {&kPortableProfileDARBEN3F43, true}};
  for (const auto& [profile, result] : results) {
    auto device = Device();
    EXPECT_EQ(ParseInternalRecords(*device, markers, *profile, {}), result);
    EXPECT_TRUE(itest::ReadRows(*device).empty());
  }
  // Per-field bounds: data ending 6 bytes into a record stores nothing for it.
  for (const TPortableProfile* profile : {&kPortableProfileDARBEN3F1, &kPortableProfileDARBEN3F43}) {
    auto device = Device();
    TTalvoBytes data = TArchiveBuilder().Record8(t0, 215, 45, 60).Data();
    const TTalvoBytes cut = TArchiveBuilder().Record8(t0 + 60, 215, 45, 60).Data();
    data.insert(data.end(), cut.begin(), cut.begin() + 6);
    ParseInternalRecords(*device, data, *profile, {});
    EXPECT_EQ(itest::ReadRows(*device).size(), 1u);
  }
  {
    // Black ball: 16-byte records, the value at 8 under address 12.
    auto device = itest::NewBareDevice({{'D', 0}, {'D', 4}, {'D', 8}, {'D', 12}, {'I', 54, 2}});
    TArchiveBuilder archive;
    archive.Record16(t0, 215, 45, 301).Record16(t0 + 60, 216, 46, -1);
    ASSERT_TRUE(ParseInternalRecords(*device, archive.Data(), kPortableProfileDARBEN3L3, {}));
    const std::vector<TRow> rows = itest::ReadRows(*device);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_DOUBLE_EQ(Num(rows[0], Measure(*device, 12)), 30.1);
    EXPECT_EQ(rows[1].Cell(Comment(*device, 12)), "Неизвестная ошибка!");
  }
}

}  // namespace
}  // namespace mrl
