// Does a summary cut its period into chunks and tally counts, extremes, averages and threshold violations exactly, and export them?
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/IniFiles.h"
#include "core/Threshold.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "remote/web/WebParse.h"
#include "windows/summary/SummaryStatistic.h"
#include "windows/summary/SummaryWebFrame.h"
#include "PdfTools.h"
#include "WindowsFixture.h"

namespace mrl::windowstest {
namespace {

using TLine = TSummaryStatisticModel::TLine;
using TKind = TSummaryStatisticModel::TLineKind;
using TSource = TDevice::TDataSource;

// 2024-03-15 00:00:00 in Moscow, and minutes of that day.
constexpr int64_t kSummaryDay = 1710450000000;
// Milliseconds since the epoch, so results can go straight to the database and the summary's
// period. At(10, 0) is 600 minutes, or 36000000 ms, after kSummaryDay. The cast-free sum stays in
// range because the int part covers one day only.
constexpr int64_t At(int aHour, int aMinute) { return kSummaryDay + (aHour * 60 + aMinute) * 60000; }

class SummaryStatistic : public WindowsFixture {
 protected:
  // The order of the template arguments fixes the indices: Parameters()[0] is the double and [1]
  // the integer. The symbols set here show up in the block headings as "Котёл/T" and "Котёл/N".
  void SetUp() override {
    WindowsFixture::SetUp();
    FDevice = NewDevice<TTestDoubleParameter, TTestIntegerParameter>("Котёл");
    FDouble = FDevice->Parameters()[0];
    FInteger = FDevice->Parameters()[1];
    FDouble->SetSymbol("T");
    FInteger->SetSymbol("N");
    // SetDecimal and SetUnits belong to interfaces that TParameter does not expose, hence the
    // casts across the hierarchy. One decimal is what turns an average of 62.857 into "62.9 °C" in
    // the expected lines.
    dynamic_cast<IDoubleParameter*>(FDouble)->SetDecimal(1);
    dynamic_cast<INumericParameter*>(FDouble)->SetUnits("°C");
    auto threshold = std::make_unique<TDoubleThreshold>(FDouble);
    threshold->SetDirection(TNumericThreshold::TDirection::Up);
    // With an upward limit of 90 the values 91, 95, 96 and 97 used below are violations, while 20
    // and 21 are normal. The integer parameter gets no threshold, so its blocks end with the
    // average.
    threshold->SetValue(90);
    // The raw pointer has to be taken before the move, which leaves the local unique_ptr empty.
    // The parameter's list owns the threshold from then on, and FThreshold is valid only while it
    // stays there.
    FThreshold = threshold.get();
    FDouble->Thresholds().push_back(std::move(threshold));
  }
  // Writes one row for the device at aTime. A nullopt leaves that parameter's field out of the
  // data, which is how a test makes an empty cell; with both left out the row carries a time and
  // no values.
  void Write(int64_t aTime, std::optional<double> aDouble, std::optional<int64_t> aInteger,
             TSource aSource = TSource::dsRealTime) {
    TMeasuredData data;
    if (aDouble) data.push_back({FDouble->MeasureFieldName(), *aDouble});
    if (aInteger) data.push_back({FInteger->MeasureFieldName(), *aInteger});
    FDevice->WriteToDatabaseDownload(aTime, data, aSource);
  }
  // The figure lines of every block of the object at aIndex, one vector per block.
  static std::vector<std::vector<std::string>> Blocks(const TSummaryStatisticModel& aSummary, std::size_t aIndex) {
    // Only the text is kept, so comparisons ignore the line kinds. With all factors on and rows
    // present, the indices are 0 heading, 1 range, 2 dashes, 3 count, 4 maximum, 5 minimum, 6
    // average, then the thresholds. Switching a factor off shifts the ones after it. An unknown
    // aIndex throws through at().
    std::vector<std::vector<std::string>> blocks;
    for (const auto& block : aSummary.Summary().at(aIndex).Summaries) {
      std::vector<std::string> lines;
      for (const TLine& line : block) lines.push_back(line.Text);
      blocks.push_back(lines);
    }
    return blocks;
  }
  // The period must be set before the rows are loaded, the rows loaded before they are summarized,
  // and the blocks made before ShowSummary lays them out as Lines(). Running again on the same
  // model replaces the previous blocks, which lets the tests reuse one summary.
  void Run(TSummaryStatisticModel& aSummary, int64_t aStart, int64_t aEnd) {
    aSummary.PeriodStart = aStart;
    aSummary.PeriodEnd = aEnd;
    aSummary.UpdateMemoryTable();
    aSummary.SummarizeMemoryTable();
    aSummary.ShowSummary();
  }
  // Builds the expected threshold line from the threshold's own description, so only the tally,
  // such as "2 (00:14:00)", is spelled out by the tests.
  std::string Violations(const std::string& aTally) const { return FThreshold->SummaryDescription() + ": " + aTally; }

  // These four are borrowed pointers set anew by SetUp for each test; nothing here deletes them.
  TTestDevice* FDevice = nullptr;
  TParameter* FDouble = nullptr;
  TParameter* FInteger = nullptr;
  TDoubleThreshold* FThreshold = nullptr;
};

TEST_F(SummaryStatistic, ViolationsLastFromTheRowBeforeToTheRowAfterAndAveragesFollowTheKind) {
  // A chunk from 09:59 with a normal row, violations at 10:00-10:02, normal
  // at 10:03 and 10:10, another violation at 10:20 and an empty cell at
  // 10:25. The integer takes 1, 2, 2 on the first three rows.
  Write(At(9, 59), 20.0, 1);
  // Seven of the eight rows carry a double: 20 + 95 + 96 + 97 + 20 + 21 + 91 = 440, and 440 / 7 =
  // 62.857, shown as 62.9. The durations add up to 4 minutes for the first violation and 10 for
  // the second, hence 00:14:00.
  Write(At(10, 0), 95.0, 2);
  Write(At(10, 1), 96.0, 2);
  Write(At(10, 2), 97.0, std::nullopt);
  Write(At(10, 3), 20.0, std::nullopt);
  Write(At(10, 10), 21.0, std::nullopt);
  Write(At(10, 20), 91.0, std::nullopt);
  // The empty cell is neither counted as a successful measurement nor taken as the end of the
  // violation at 10:20, which therefore stops at 10:20 and not at 10:25.
  Write(At(10, 25), std::nullopt, std::nullopt);
  TSummaryStatisticModel summary(true);
  summary.Attach(FDevice);
  // The period is 59 minutes and the chunk an hour, so there is a single block and its range ends
  // with the period, at 10:58:00.
  summary.SetTimeChunk(3600000);
  Run(summary, At(9, 59), At(10, 58));
  // Attaching the device yields one object per parameter in the device's order. The integer's
  // average is (1 + 2 + 2) / 3 = 1.67, shown as 2; it has no units, so its lines end in a space.
  ASSERT_EQ(summary.Summary().size(), 2u);
  EXPECT_EQ(Blocks(summary, 0),
            (std::vector<std::vector<std::string>>{{"Котёл/T", "15.03.2024 09:59:00 - 15.03.2024 10:58:00", "---",
                                                    "Успешных измерений: 7", "Максимум: 97.0 °C",
                                                    "Минимум: 20.0 °C", "Среднее: 62.9 °C",
                                                    Violations("2 (00:14:00)")}}));
  // 09:59 -> 10:03 for the first, 10:10 -> 10:20 for the second, which is
  // still going on when the chunk's last counted row comes.
  EXPECT_EQ(Blocks(summary, 1),
            (std::vector<std::vector<std::string>>{{"Котёл/N", "15.03.2024 09:59:00 - 15.03.2024 10:58:00", "---",
                                                    "Успешных измерений: 3", "Максимум: 2 ", "Минимум: 1 ",
                                                    "Среднее: 2 "}}));

  // The violation starting at the chunk's first counted row: no duration
  // before it, 10:00 -> 10:03.
  Run(summary, At(10, 0), At(10, 4));
  // The normal row at 09:59 is still in the database but lies outside this period, so it cannot
  // extend the violation backwards.
  EXPECT_EQ(Blocks(summary, 0)[0].back(), Violations("1 (00:03:00)"));
  // Only the first violation in view: 09:59 -> 10:03 is four minutes.
  Run(summary, At(9, 59), At(10, 4));
  EXPECT_EQ(Blocks(summary, 0)[0].back(), Violations("1 (00:04:00)"));
}

TEST_F(SummaryStatistic, DataSourcesDecideWhichRowsCountAndMixedRowsAlwaysDo) {
  // A second device is needed to get a mixed row: its value at 10:02 has the same time as the
  // first device's manual one, and the summary merges the two into one row with two sources.
  TTestDevice* other = NewDevice<TTestDoubleParameter>("Насос");
  Write(At(10, 0), 1.0, std::nullopt, TSource::dsRealTime);
  Write(At(10, 1), 2.0, std::nullopt, TSource::dsAutomaticStatistic);
  Write(At(10, 2), 2.0, std::nullopt, TSource::dsManualStatistic);
  // The other device's row at 10:02 is real-time: the merged row is mixed.
  other->WriteToDatabaseDownload(At(10, 2), {{other->Parameters()[0]->MeasureFieldName(), 8.0}},
                                 TSource::dsRealTime);
  TSummaryStatisticModel summary(true);
  summary.Attach(FDouble);
  summary.Attach(other);
  // Zero means no cutting: the whole period becomes one block, so index 0 holds every counted row.
  summary.SetTimeChunk(0);
  struct TCase {
    bool RealTime, Automatic, Manual;
    std::string Count, Average;
  } cases[] = {
      // 1, 2 and 2 with one decimal.
      {true, true, true, "Успешных измерений: 3", "Среднее: 1.7 °C"},
      // 10:00 and the mixed 10:02.
      {true, false, false, "Успешных измерений: 2", "Среднее: 1.5 °C"},
      {false, false, false, "Успешных измерений: 1", "Среднее: 2.0 °C"},
  };
  // The database stays as it is and only the flags change, so a differing count can come from
  // nothing but the source filter. With all flags off the mixed row at 10:02 is still counted,
  // giving one measurement of 2.0.
  for (const TCase& c : cases) {
    summary.Settings.RealTimeData = c.RealTime;
    summary.Settings.AutomaticStatisticData = c.Automatic;
    summary.Settings.ManualStatisticData = c.Manual;
    Run(summary, At(10, 0), At(11, 0));
    EXPECT_EQ(Blocks(summary, 0)[0][3], c.Count) << c.RealTime << c.Automatic << c.Manual;
    EXPECT_EQ(Blocks(summary, 0)[0][6], c.Average) << c.RealTime << c.Automatic << c.Manual;
  }
}

TEST_F(SummaryStatistic, ChunksCutThePeriodAndRefuseWhatWouldNeverEnd) {
  Write(At(9, 30), 1.0, std::nullopt);
  TSummaryStatisticModel summary(true);
  summary.Attach(FDouble);
  // Inner ranges end a second before the next begins, and the last is cut at the period's end:
  // 09:00 to 11:30 by the hour gives two full blocks and one of half an hour. Relative ranges
  // count from the period's start, so that last one reads 02:00:00 - 02:30:00. A start after the
  // end gives no blocks.
  struct TCase {
    int64_t Chunk;
    int64_t Start, End;
    bool Relative;
    std::vector<std::string> Ranges;
  } cases[] = {
      {0, kSummaryDay, kSummaryDay + 86399000, false, {"15.03.2024 00:00:00 - 15.03.2024 23:59:59"}},
      {3600000,
       At(9, 0),
       At(11, 30),
       false,
       {"15.03.2024 09:00:00 - 15.03.2024 09:59:59", "15.03.2024 10:00:00 - 15.03.2024 10:59:59",
        "15.03.2024 11:00:00 - 15.03.2024 11:30:00"}},
      {3600000, At(9, 0), At(11, 30), true, {"00:00:00 - 00:59:59", "01:00:00 - 01:59:59", "02:00:00 - 02:30:00"}},
      {3600000, At(11, 0), At(9, 0), false, {}},
  };
  for (const TCase& c : cases) {
    summary.SetTimeChunk(c.Chunk);
    summary.Settings.RelativeDateTime = c.Relative;
    Run(summary, c.Start, c.End);
    std::vector<std::string> ranges;
    for (const auto& block : Blocks(summary, 0)) ranges.push_back(block[1]);
    EXPECT_EQ(ranges, c.Ranges) << c.Chunk << " " << c.Relative;
  }
  // Blocks without rows say so.
  summary.SetTimeChunk(3600000);
  summary.Settings.RelativeDateTime = false;
  Run(summary, At(9, 0), At(11, 30));
  // The only row is at 09:30, in the first block. The second, from 10:00, has nothing to
  // summarize, and the message stands as its last line.
  EXPECT_EQ(Blocks(summary, 0)[1].back(), "Данные за этот период отсутствуют или не валидны!");

  // A millisecond chunk over a year is refused at once, a negative one
  // before anything; a file's negative chunk reads as the whole period.
  summary.SetTimeChunk(1);
  // The int64_t is needed: 365 * 86400000 is 31536000000, which overflows a 32-bit int. At one
  // millisecond a chunk, that is also the number of blocks the period would ask for.
  summary.PeriodStart = kSummaryDay - int64_t{365} * 86400000;
  summary.PeriodEnd = kSummaryDay;
  // Called outside the throw check, so the length_error has to come from the summarizing step and
  // not from loading the rows.
  summary.UpdateMemoryTable();
  // The time limit tells a refusal made up front from one that comes only after blocks have been
  // piling up; 30 seconds leaves ample room for a slow machine.
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(summary.SummarizeMemoryTable(), std::length_error);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_THROW(summary.SetTimeChunk(-1), std::invalid_argument);
  // A refused chunk leaves the former value in place.
  EXPECT_EQ(summary.TimeChunk(), 1);
  TMemIniFile ini;
  ini.WriteInt64("SummaryStatisticFrame", "TimeChunk", -3600000);
  summary.LoadSummaryStatistic(ini);
  EXPECT_EQ(summary.TimeChunk(), 0);

  // The web frame works on the same model, but a bad chunk must reach the client as an EWebError
  // with status 400. An exception of another type would pass this handler and fail the test.
  TSummaryWebFrame web(summary);
  try {
    web.UpdateFromWebInterface(At(9, 0), At(10, 0), -1000, nullptr);
    ADD_FAILURE() << "a negative chunk was taken";
  } catch (const EWebError& e) {
    EXPECT_EQ(e.Status(), 400);
  }
  try {
    // Same year and chunk as above, now through the web path, where the refusal for too many
    // blocks must also turn into a 400.
    web.UpdateFromWebInterface(kSummaryDay - int64_t{365} * 86400000, kSummaryDay, 1, nullptr);
    ADD_FAILURE() << "a million blocks were made";
  } catch (const EWebError& e) {
    EXPECT_EQ(e.Status(), 400);
  }
}

// The two violating rows are neighbours in the table although 30 days apart, so they form one
// violation. It runs from the row at 00:00 to the one at 00:01 thirty days later: 2592060000 ms,
// above the signed 32-bit limit of 2147483647. Hours are not folded into days, hence 720:01:00.
TEST_F(SummaryStatistic, AMonthLongViolationIsTimedInFull) {
  Write(kSummaryDay, 20.0, std::nullopt, TSource::dsAutomaticStatistic);
  Write(kSummaryDay + 60000, 95.0, std::nullopt, TSource::dsAutomaticStatistic);
  Write(kSummaryDay + int64_t{30} * 86400000, 95.0, std::nullopt, TSource::dsAutomaticStatistic);
  Write(kSummaryDay + int64_t{30} * 86400000 + 60000, 20.0, std::nullopt, TSource::dsAutomaticStatistic);
  TSummaryStatisticModel summary(true);
  summary.Attach(FDouble);
  summary.SetTimeChunk(0);
  Run(summary, kSummaryDay, kSummaryDay + int64_t{31} * 86400000);
  // 30 days and a minute: past what 32 bits of milliseconds hold.
  EXPECT_EQ(Blocks(summary, 0)[0].back(), Violations("1 (720:01:00)"));
}

TEST_F(SummaryStatistic, ExportsCarryTheHeaderThenTheLinesInTheChosenOrder) {
  Write(At(9, 30), 20.0, 5);
  Write(At(10, 30), 95.0, 7);
  TSummaryStatisticModel summary(true);
  summary.SetCaption("Сводка котельной");
  summary.Attach(FInteger);
  summary.SetTimeChunk(3600000);
  // Without minimum and average a block is five lines and a closing blank one, six in all, which
  // the line count further down relies on.
  summary.Settings.Minimum = false;
  summary.Settings.Average = false;
  summary.Comment = "Смена <1> 100%";
  Run(summary, At(9, 0), At(11, 0));
  const std::string blocks =
      "Смена <1> 100%\r\n\r\n"
      "Котёл/N\r\n15.03.2024 09:00:00 - 15.03.2024 09:59:59\r\n---\r\nУспешных измерений: 1\r\nМаксимум: 5 \r\n\r\n"
      "Котёл/N\r\n15.03.2024 10:00:00 - 15.03.2024 10:59:59\r\n---\r\nУспешных измерений: 1\r\nМаксимум: 7 \r\n\r\n"
      "\r\n";
  // Without a user the header is caption, period, chunk and two blank lines; with one, a user line
  // comes fourth and makes it six. The text starts with a UTF-8 byte order mark, and the comment's
  // brackets and percent sign stay as typed.
  EXPECT_EQ(summary.SaveSummaryTXT(nullptr),
            "\xEF\xBB\xBF"
            "Сводка котельной\r\n15.03.2024 09:00:00 - 15.03.2024 11:00:00\r\nразбивка данных: 01:00:00\r\n\r\n\r\n" +
                blocks);
  TUser user;
  user.SetName("Иван");
  const std::vector<TLine> header = summary.ReportHeader(&user);
  ASSERT_EQ(header.size(), 6u);
  EXPECT_EQ(header[3], (TLine{"отчёт сформирован пользователем Иван 15.03.2024 12:00:00", TKind::User}));
  EXPECT_EQ(header[4], TLine{});
  // 90061 seconds are 25 hours, 1 minute and 1 second: hours run past 24 instead of turning into
  // days.
  summary.SetTimeChunk(90061000);
  EXPECT_EQ(summary.ReportHeader(nullptr)[2].Text, "разбивка данных: 25:01:01");
  // 400 ms hold no whole second, and the header then reads as it does for the whole period.
  summary.SetTimeChunk(400);
  EXPECT_EQ(summary.ReportHeader(nullptr)[2], (TLine{"разбивка данных: весь период", TKind::Chunk}));
  // Back to an hour, because the PDF check below expects "01:00:00" in the header.
  summary.SetTimeChunk(3600000);

  // Newest first reverses the blocks; with no order only the blank line stays.
  summary.Settings.Ascending = false;
  summary.Settings.Descending = true;
  // ShowSummary lays out the existing blocks again, so a change of order needs no new Run. The
  // first two lines are the comment and a blank, which puts the first block's heading at 2 and its
  // range at 3.
  summary.ShowSummary();
  ASSERT_EQ(summary.Lines().size(), 2u + 6 + 6 + 1);
  EXPECT_EQ(summary.Lines()[3].Text, "15.03.2024 10:00:00 - 15.03.2024 10:59:59");
  summary.Settings.Descending = false;
  summary.ShowSummary();
  EXPECT_EQ(summary.Lines(), (std::vector<TLine>{{"Смена <1> 100%", TKind::Comment}, {}, {}}));

  summary.Settings.Ascending = true;
  summary.Comment = "it's <b>";
  summary.ShowSummary();
  std::vector<std::string> html;
  summary.ExportSummaryHTMForWebInterface(html);
  ASSERT_GE(html.size(), 10u);
  EXPECT_EQ(html[0], "<div id=\"summary\">");
  EXPECT_EQ(html[1], "<span class=\"comment\">it&#39;s &lt;b&gt;</span>");
  EXPECT_EQ(html[2], "<br>");
  EXPECT_EQ(html[3], "");
  EXPECT_EQ(html[5], "<span class=\"chunk-header\">Котёл/N</span>");
  EXPECT_EQ(html[11], "<span class=\"chunk-data\">Успешных измерений: 1</span>");
  EXPECT_EQ(html.back(), "</div>");

  // The PDF keeps the lines' order.
  const std::string text =
      PdfTool({"pdftotext", "-layout"}, FDir + "/summary.pdf", summary.SaveSummaryPDF(nullptr));
  // The comment appears here as typed: the escaping seen above belongs to the HTML export alone.
  const std::vector<std::string> order{"Сводка котельной", "разбивка данных: 01:00:00", "it's <b>",
                                       "15.03.2024 09:00:00 - 15.03.2024 09:59:59", "Максимум: 5",
                                       "15.03.2024 10:00:00 - 15.03.2024 10:59:59", "Максимум: 7"};
  std::size_t at = 0;
  for (const std::string& piece : order) {
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << text;
    // The next search starts behind the piece just found, so a piece that is present but out of
    // order fails too.
    at = found + piece.size();
  }
  const std::string fonts = PdfTool({"pdffonts"}, FDir + "/summary.pdf", summary.SaveSummaryPDF(nullptr));
  EXPECT_NE(fonts.find("DejaVuSans-Bold"), std::string::npos) << fonts;
}

TEST_F(SummaryStatistic, SettingsAndObjectsRoundTripThroughTheWindowsFile) {
  TSummaryStatisticModel summary(true);
  summary.SetCaption("Сводка");
  summary.Attach(FDevice);
  // The summary takes ownership of the view and hands back a pointer for setting it up. The view
  // becomes an object of the list only through AddStatisticViewEntry, as the third entry after the
  // device's two parameters.
  auto* view = summary.AddStatisticView(std::make_unique<TStatisticDoubleViewSummary>());
  view->SetCaption("Удвоенное");
  // The formula's X0 is bound to the parameter by GUID.
  view->Variables() = {{"X0", FDouble->GUID()}};
  view->SetFormula("X0 * 2");
  summary.AddStatisticViewEntry(view);
  summary.Entry(1).Checked = false;
  summary.SetTimeChunk(7200000);
  summary.Settings.Descending = true;
  summary.Settings.Ascending = false;
  summary.Comment = "Смена";
  summary.SaveSummaryStatistic();
  const std::string file = summary.ConfigFile();
  EXPECT_EQ(file, FDir + "/summarystatistics/" + summary.GUIDString() + ".ini");
  std::vector<std::unique_ptr<TSummaryStatisticModel>> windows;
  // The loader asks the callback for an empty window and fills it; the vector keeps ownership.
  LoadSummaryStatisticFrames([&] {
    windows.push_back(std::make_unique<TSummaryStatisticModel>(true));
    return windows.back().get();
  });
  ASSERT_EQ(windows.size(), 1u);
  TSummaryStatisticModel& loaded = *windows[0];
  EXPECT_EQ(loaded.GUID(), summary.GUID());
  ASSERT_EQ(loaded.EntryCount(), 3u);
  // The same pointer is expected, not an equal copy: loading must find the live parameter again.
  EXPECT_EQ(loaded.Entry(0).Parameter, FDouble);
  EXPECT_FALSE(loaded.Entry(1).Checked);
  ASSERT_NE(loaded.Entry(2).View, nullptr);
  EXPECT_EQ(loaded.Entry(2).View->Formula(), "X0 * 2");
  EXPECT_EQ(loaded.TimeChunk(), 7200000);
  EXPECT_TRUE(loaded.Settings.Descending);
  EXPECT_FALSE(loaded.Settings.Ascending);
  TMemIniFile again, first(file, TIniEncoding::UTF8);
  // Saving the loaded window and comparing the whole text catches a setting that is lost or
  // altered on the way and has no check of its own above.
  loaded.SaveSummaryStatistic(again);
  EXPECT_EQ(again.GetText(), first.GetText());

  // The view's blocks run over the same rows.
  Write(At(10, 0), 3.0, std::nullopt);
  loaded.Entry(1).Checked = true;
  Run(loaded, At(10, 0), At(10, 30));
  ASSERT_EQ(loaded.Summary().size(), 3u);
  // The row holds 3.0, so the view gives 3 * 2 = 6; index 4 is the maximum line.
  EXPECT_EQ(Blocks(loaded, 2)[0][4], "Максимум: 6");
}

}  // namespace
}  // namespace mrl::windowstest
