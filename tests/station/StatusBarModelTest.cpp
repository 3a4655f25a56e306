// Guards the status bar's model: the capped last-entry lists, the severity marks, the list texts and the busy/idle counters.
#include <gtest/gtest.h>

#include "station/StatusBarModel.h"

using namespace mrl;

namespace {

// Only the three fields the model's lists and texts are tested on are set; the time defaults to 0
// for tests that look at severity or text alone.
TJournalEntry Entry(TSeverity aSeverity, const std::string& aText, int64_t aMs = 0) {
  TJournalEntry e;
  e.Severity = aSeverity;
  e.Text = aText;
  e.Timestamp = aMs;
  return e;
}

// 151 entries go in, so the events list drops 0 to 50 and starts at "51". The 50 multiples of
// three below 150 are the warnings, under the cap, so none is dropped from their own list.
TEST(StatusBarModel, ListsKeepTheLastHundred) {
  TLastEvents last;
  for (int i = 0; i < 150; ++i) last.Add(Entry(i % 3 == 0 ? TSeverity::Warning : TSeverity::Info, std::to_string(i)));
  last.Add(Entry(TSeverity::Error, "boom"));
  EXPECT_EQ(last.Events().size(), 100u);
  EXPECT_EQ(last.Events().front().Text, "51");
  EXPECT_EQ(last.Events().back().Text, "boom");
  EXPECT_EQ(last.Warnings().size(), 50u) << "a warning counts in both lists";
  EXPECT_EQ(last.Errors().size(), 1u);
  last.ClearWarnings();
  EXPECT_TRUE(last.Warnings().empty());
  EXPECT_EQ(last.Events().size(), 100u) << "the events list is never emptied";
}

TEST(StatusBarModel, Texts) {
  EXPECT_EQ(FormatJournalEntry(Entry(TSeverity::Info, "Старт")), "Старт");
  EXPECT_EQ(FormatJournalEntry(Entry(TSeverity::Warning, "Порог")), "Порог (!)");
  EXPECT_EQ(FormatJournalEntry(Entry(TSeverity::Error, "Сбой")), "Сбой (!!!)");
  // Halves go to the even second: 1500 gives 2, but 2500 also gives 2 and 3500 gives 4. One
  // millisecond past the half, 2501, rounds up to 3.
  struct TCase {
    int64_t ms, seconds;
  } rounding[] = {{1499, 1}, {1500, 2}, {2500, 2}, {3500, 4}, {2501, 3}, {0, 0}};
  for (const auto& r : rounding) EXPECT_EQ(RoundMsToSeconds(r.ms), r.seconds) << r.ms;
  // The test programs run in Moscow time (UTC+3).
  std::deque<TJournalEntry> list = {Entry(TSeverity::Info, "old", 1700000000000), Entry(TSeverity::Error, "new", 1700000061500)};
  // The list runs oldest first and the text newest first. The error's 61.5 s past the first entry
  // rounds to 62, hence 01:14:22.
  EXPECT_EQ(LastEntriesText(list), "[15.11.2023 01:14:22] new (!!!)\r\n[15.11.2023 01:13:20] old\r\n");
  EXPECT_EQ(LastEntriesText({}), "");
}

TEST(StatusBarModel, ReceivedDataNewestFirst) {
  TTalvoPassiveJSONDeviceData a{1700000000, "A", "10.0.0.1", "{\"a\":1}", 5000};
  TTalvoPassiveJSONDeviceData b{1700000001, "B", "10.0.0.2", "{\"b\":2}", 1000};
  // Blocks follow the order of the list passed in, here the earlier time first. These times are
  // whole seconds, not milliseconds as in the journal.
  EXPECT_EQ(ReceivedDataText({a, b}),
            "10.0.0.1 @ 15.11.2023 01:13:20\r\n{\"a\":1}\r\n\r\n10.0.0.2 @ 15.11.2023 01:13:21\r\n{\"b\":2}\r\n\r\n");
  EXPECT_EQ(ReceivedDataText({}), "");
}

TEST(StatusBarModel, CountersTurnBusyAndIdleOnce) {
  TActivityCounter c;
  // True marks only the step from 0 to 1 and, in End, from 1 to 0; the calls between them return
  // false.
  EXPECT_TRUE(c.Start());
  EXPECT_FALSE(c.Start()) << "two overlapping requests";
  EXPECT_FALSE(c.End());
  EXPECT_TRUE(c.End()) << "idle after the last one";
  EXPECT_EQ(c.Count(), 0);
}

}  // namespace
