// Does a chart document colour, store and plot its lines, derive thresholds and extremes, format its axes, follow live readings in a sliding window and move its period by elapsed time?
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "core/IniFiles.h"
#include "core/Parameter.h"
#include "core/Schedule.h"
#include "core/Threshold.h"
#include "platform/Files.h"
#include "windows/DeviceRows.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/chart/ChartWebFrame.h"
#include "windows/chart/ChartTimes.h"
#include "WindowsFixture.h"

namespace mrl::windowstest {
namespace {

using TSource = TDevice::TDataSource;

class ChartStatistic : public WindowsFixture {
 protected:
  static void Write(TTestDevice* aDevice, int64_t aTime, std::vector<TDatabaseValue> aValues,
                    TSource aSource = TSource::dsAutomaticStatistic) {
    TMeasuredData data;
    const std::vector<TParameter*> parameters = aDevice->Parameters();
    for (std::size_t i = 0; i < aValues.size(); ++i) data.push_back({parameters[i]->MeasureFieldName(), aValues[i]});
    aDevice->WriteToDatabaseDownload(aTime, data, aSource);
  }
  static void AddThreshold(TParameter* aParameter, double aValue) {
    std::unique_ptr<TThreshold> t = aParameter->CreateThreshold();
    if (auto* d = dynamic_cast<TDoubleThreshold*>(t.get())) d->SetValue(aValue);
    if (auto* i = dynamic_cast<TIntegerThreshold*>(t.get())) i->SetValue(static_cast<int64_t>(aValue));
    aParameter->Thresholds().push_back(std::move(t));
  }
  // The seconds after kT of a line's points, "null" marked.
  static std::vector<std::string> Points(const TChartLine& aLine) {
    std::vector<std::string> points;
    for (std::size_t i = 0; i < aLine.Count(); ++i) {
      const int64_t s = (XToUnixMs(aLine.Series().X(i)) - kT) / 1000;
      points.push_back(std::to_string(s) + (aLine.Series().IsNull(i) ? " null" : " " + FormatFixed(aLine.Series().Y(i), 3)));
    }
    return points;
  }
};

TEST_F(ChartStatistic, NewLinesTakeThePaletteInOrderAndTheFileKeepsColoursAsSignedIntegers) {
  TTestDevice* d = NewDevice<TTestDoubleParameter, TTestIntegerParameter>("Прибор", 2, false);
  TChartStatisticModel chart(true);
  chart.Attach(d);
  chart.Attach(d);  // again: the same lines, their colours kept
  ASSERT_EQ(chart.Lines().size(), 4u);
  const uint32_t expected[] = {0xFFFF0000, 0xFF0000FF, 0xFF008000, 0xFF800080};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(chart.Lines()[i]->Color, expected[i]) << i;
  EXPECT_EQ(chart.Lines()[0]->Parameter, d->Parameters()[0]);

  chart.Lines()[1]->Visible = false;
  chart.Lines()[2]->Color = 0xFF123456;
  chart.Comment = "за смену";
  chart.ExportWidth = 800;
  TMemIniFile ini(FDir + "/chart.ini", TIniEncoding::UTF8);
  chart.SaveChartStatistic(ini);
  EXPECT_EQ(ini.ReadString("Series0", "Color", ""), "-65536");
  EXPECT_EQ(ini.ReadString("Series0", "GUID", ""), GUIDToString(d->Parameters()[0]->GUID()));
  EXPECT_EQ(ini.ReadString("Series1", "Active", ""), "0");
  EXPECT_EQ(ini.ReadString("ChartStatisticFrame", "Comment", ""), "за смену");
  EXPECT_EQ(ini.ReadSection("ChartStatisticFrame"),
            (std::vector<std::string>{"ShowThresholds", "ShowMinMax", "ShowLabels", "SkipNulls", "RealTimeData",
                                      "AutomaticStatisticData", "ManualStatisticData", "YBoundariesAutomatic",
                                      "YBoundariesManual", "RelativeDateTime", "VerticalLine", "Comment",
                                      "ExportWidth", "ExportHeight", "YMinBoundary", "YMaxBoundary",
                                      "AutoupdateSlidingFrame", "DataFrame", "AutoUpdateMode"}));

  // Read back in a new window: order, colours, visibility; then a file with a
  // gap in its numbering loads the lines before the gap only.
  TChartStatisticModel loaded(true);
  loaded.LoadChartStatistic(ini);
  ASSERT_EQ(loaded.Lines().size(), 4u);
  EXPECT_EQ(loaded.Lines()[0]->Color, 0xFFFF0000u);
  EXPECT_FALSE(loaded.Lines()[1]->Visible);
  EXPECT_EQ(loaded.Lines()[2]->Color, 0xFF123456u);
  EXPECT_EQ(loaded.Comment, "за смену");
  EXPECT_EQ(loaded.ExportWidth, 800);
  ini.EraseSection("Series1");
  TChartStatisticModel gap(true);
  gap.LoadChartStatistic(ini);
  EXPECT_EQ(gap.Lines().size(), 1u);
}

TEST_F(ChartStatistic, PlottedTimeStampsAreDistinctAscendingAndRoundedToSeconds) {
  TTestDevice* a = NewDevice<TTestDoubleParameter>("A");
  TTestDevice* b = NewDevice<TTestDoubleParameter>("B");
  // Interleaved, with shared stamps; 1.5 s and 2.5 s both fall on second 2.
  for (int64_t ms : {0, 1500, 4000, 6000}) Write(a, kT + ms, {1.0 + static_cast<double>(ms) / 1000});
  for (int64_t ms : {2500, 4000, 5000, 6000}) Write(b, kT + ms, {2.0});
  TChartStatisticModel chart(true);
  chart.Attach(a);
  chart.Attach(b);
  chart.PeriodStart = kT;
  chart.PeriodEnd = kT + 10000;
  chart.PlotChart();
  std::vector<int64_t> offsets;
  for (int64_t t : chart.XValues()) offsets.push_back(t - kT);
  EXPECT_EQ(offsets, (std::vector<int64_t>{0, 1500, 2500, 4000, 5000, 6000}));
  EXPECT_EQ(Points(*chart.Lines()[0]), (std::vector<std::string>{"0 1.000", "2 2.500", "4 5.000", "6 7.000"}));
  EXPECT_EQ(Points(*chart.Lines()[1])[0], "2 2.000");
  EXPECT_TRUE(chart.ChartPlotted());
  EXPECT_EQ(chart.SubTitle().at(0), UnixMsToLocalText(kT) + " - " + UnixMsToLocalText(kT + 10000));
}

TEST_F(ChartStatistic, TheBottomAxisFormatFollowsTheSpanOfTheData) {
  struct Case {
    double Days;
    TChartStatisticModel::TBottomAxisFormat Format;
    const char* Text;
  } const cases[] = {
      {15, TChartStatisticModel::TBottomAxisFormat::DayMonthHourMinute, "(15.03) 12:00"},
      {10, TChartStatisticModel::TBottomAxisFormat::DayHourMinute, "(15) 12:00"},
      {1, TChartStatisticModel::TBottomAxisFormat::HourMinuteSecond, "12:00:00"},
  };
  TTestDevice* d = NewDevice<TTestDoubleParameter>("A", 1, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Days);
    TChartStatisticModel chart(true);
    TChartLine& line = chart.AddParameterSeries(d->Parameters()[0]);
    line.AddPoint(LocalX(kT), 1);
    line.AddPoint(LocalX(kT) + c.Days, 2);
    chart.UpdateBottomAxisFormat();
    EXPECT_EQ(chart.BottomAxisFormat(), c.Format);
    EXPECT_EQ(chart.BottomAxisText(LocalX(kT)), c.Text);
  }
  // No points: a negative span, seconds.
  TChartStatisticModel empty(true);
  empty.UpdateBottomAxisFormat();
  EXPECT_EQ(empty.BottomAxisFormat(), TChartStatisticModel::TBottomAxisFormat::HourMinuteSecond);
  // Relative labels count hours past 24; the left axis shows the most decimals.
  EXPECT_EQ(TChartStatisticModel::RelativeAxisText(LocalX(kT) + 90061.0 / 86400, LocalX(kT)), "25:01:01");
  EXPECT_EQ(MomentText(21600000), "06:00:00");
  EXPECT_EQ(MomentText(90000000), "25:00:00");
}

TEST_F(ChartStatistic, AFlatLineHasNoThresholdOrExtremeLines) {
  TTestDevice* d = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("A");
  AddThreshold(d->Parameters()[0], 5);
  AddThreshold(d->Parameters()[1], 5);
  for (int s : {0, 60, 120}) Write(d, kT + s * 1000, {3.0, 1.0 + s});
  TChartStatisticModel chart(true);
  chart.Attach(d);
  chart.Settings.ShowThresholds = chart.Settings.ShowMinMax = true;
  chart.PeriodStart = kT;
  chart.PeriodEnd = kT + 200000;
  chart.PlotChart();
  const TChartLine& flat = *chart.Lines()[0];
  const TChartLine& rising = *chart.Lines()[1];
  ASSERT_EQ(flat.Thresholds.size(), 1u);
  EXPECT_EQ(flat.Thresholds[0]->Count(), 0u);
  EXPECT_EQ(flat.Maximum->Count(), 0u);
  EXPECT_EQ(flat.Minimum->Count(), 0u);
  // The rising line's threshold spans every line's range, at its value.
  ASSERT_EQ(rising.Thresholds[0]->Count(), 2u);
  EXPECT_EQ(Points(*rising.Thresholds[0]), (std::vector<std::string>{"0 5.000", "120 5.000"}));
  EXPECT_EQ(Points(*rising.Maximum), (std::vector<std::string>{"0 121.000", "120 121.000"}));
  EXPECT_EQ(Points(*rising.Minimum), (std::vector<std::string>{"0 1.000", "120 1.000"}));
  EXPECT_TRUE(rising.Thresholds[0]->Visible);
  EXPECT_EQ(rising.Maximum->LabelText, "121.00");
  EXPECT_EQ(rising.Maximum->Pen(), TChartPen::Dashed);
  EXPECT_EQ(rising.Thresholds[0]->Pen(), TChartPen::Dotted);
  // Hidden line: its derived lines hide too.
  chart.Lines()[1]->Visible = false;
  chart.ApplySettings();
  EXPECT_FALSE(rising.Thresholds[0]->Visible);
  EXPECT_FALSE(rising.Maximum->Visible);
}

TEST_F(ChartStatistic, AViewIsComputedOnEveryPlottedStampFromInterpolatedLines) {
  TTestDevice* a = NewDevice<TTestDoubleParameter>("A");
  TTestDevice* b = NewDevice<TTestDoubleParameter>("B");
  // A at 0, 10, 20 s; B at 5 and 15 s: each is read between its own points.
  for (int s : {0, 10, 20}) Write(a, kT + s * 1000, {static_cast<double>(s)});
  for (int s : {5, 15}) Write(b, kT + s * 1000, {100.0 + s});
  TChartStatisticModel chart(true);
  chart.Attach(a);
  chart.Attach(b);
  auto view = std::make_unique<TStatisticDoubleViewChart>();
  view->SetCaption("Сумма");
  view->SetFormula("X0+X1");
  view->SetDecimal(1);
  view->Variables() = {{"X0", a->Parameters()[0]->GUID()}, {"X1", b->Parameters()[0]->GUID()}};
  TStatisticViewChart* v = chart.AddStatisticView(std::move(view));
  chart.AddStatisticViewSeries(v);
  chart.PeriodStart = kT;
  chart.PeriodEnd = kT + 30000;
  chart.PlotChart();
  // At 0 and 20 s B has no value: null points at the line's minimum so far.
  EXPECT_EQ(Points(*chart.Lines()[2]),
            (std::vector<std::string>{"0 null", "5 110.000", "10 120.000", "15 130.000", "20 null"}));
  // Skipping nulls leaves those stamps out of the view's line.
  chart.SetSkipNulls(true);
  EXPECT_EQ(Points(*chart.Lines()[2]), (std::vector<std::string>{"5 110.000", "10 120.000", "15 130.000"}));
}

TEST_F(ChartStatistic, ALiveLineKeepsASlidingWindowAndViewsKeepEverything) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("A", 1, false);
  auto* p = dynamic_cast<TTestDoubleParameter*>(d->Parameters()[0]);
  TChartStatisticModel chart(true);
  chart.Attach(d);
  auto view = std::make_unique<TStatisticDoubleViewChart>();
  view->SetFormula("X0*2");
  view->Variables() = {{"X0", p->GUID()}};
  TStatisticViewChart* v = chart.AddStatisticView(std::move(view));
  chart.AddStatisticViewSeries(v);
  chart.SwitchAutoUpdateMode(true);
  // A reading every hour for 9 hours, then one in error.
  for (int h = 0; h <= 9; ++h) {
    p->SetValue(h);
    d->SetLastPoll(kT + h * 3600000);
    d->SetPollTime(kT + h * 3600000);
    chart.Update(d);
  }
  const TChartLine& line = *chart.Lines()[0];
  EXPECT_EQ(Points(line).front(), "10800 3.000");  // 9 h - 6 h
  EXPECT_EQ(line.Count(), 7u);
  EXPECT_DOUBLE_EQ(line.MinY(), 3);
  EXPECT_DOUBLE_EQ(line.MaxY(), 9);
  EXPECT_EQ(chart.Lines()[1]->Count(), 10u);
  // An error reading: a null point at the reading's own time, even with the
  // device clock ahead of the local one.
  p->SetError("нет связи");
  d->SetLastPoll(kT + 10 * 3600000);
  d->SetPollTime(kT + 10 * 3600000 + 7 * 60000);
  chart.Update(d);
  EXPECT_EQ(Points(line).back(), std::to_string(10 * 3600 + 7 * 60) + " null");
  EXPECT_DOUBLE_EQ(line.Series().Y(line.Count() - 1), 4);  // the minimum of what was left
  // Switching the mode on again empties every line.
  chart.SwitchAutoUpdateMode(false);
  EXPECT_EQ(line.Count(), 7u);
  chart.SwitchAutoUpdateMode(true);
  EXPECT_EQ(line.Count(), 0u);
  EXPECT_TRUE(chart.XValues().empty());
}

TEST_F(ChartStatistic, ALiveLineTakesThePollsABusyMainThreadMergedFromTheDatabase) {
  TTestDevice* d = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("A");
  auto* p = dynamic_cast<TTestDoubleParameter*>(d->Parameters()[0]);
  auto* q = dynamic_cast<TTestDoubleParameter*>(d->Parameters()[1]);
  TChartStatisticModel chart(true);
  chart.Attach(d);
  auto view = std::make_unique<TStatisticDoubleViewChart>();
  view->SetFormula("X0+X1");
  view->SetDecimal(1);
  view->Variables() = {{"X0", p->GUID()}, {"X1", q->GUID()}};
  chart.AddStatisticViewSeries(chart.AddStatisticView(std::move(view)));
  chart.SwitchAutoUpdateMode(true);
  // A poll reaches the window; its value stands in for the stored one.
  const auto poll = [&](int aCounter, int aSecond) {
    p->SetValue(aSecond);
    q->SetValue(10 + aSecond);
    d->SetPollCounter(aCounter);
    d->SetLastPoll(kT + aSecond * 1000);
    d->SetPollTime(kT + aSecond * 1000);
    chart.Update(d);
  };
  poll(1, 0);
  // Three polls stored while the main thread was busy, one of them without
  // the second reading; the next update is the fifth poll.
  Write(d, kT + 1000, {1.0, 11.0}, TSource::dsRealTime);
  Write(d, kT + 2000, {2.0}, TSource::dsRealTime);
  Write(d, kT + 3000, {3.0, 13.0}, TSource::dsRealTime);
  poll(5, 4);
  EXPECT_EQ(Points(*chart.Lines()[0]),
            (std::vector<std::string>{"0 0.000", "1 1.000", "2 2.000", "3 3.000", "4 4.000"}));
  EXPECT_EQ(Points(*chart.Lines()[1]),
            (std::vector<std::string>{"0 10.000", "1 11.000", "2 null", "3 13.000", "4 14.000"}));
  // The view takes the stored rows too, each from the lines at its time
  // (a lookup beside the null point gives nothing, as in a stored plot).
  EXPECT_EQ(Points(*chart.Lines()[2]),
            (std::vector<std::string>{"0 10.000", "1 12.000", "2 null", "3 null", "4 18.000"}));
  // The next poll in turn reads nothing; after the mode is switched on
  // again the window starts afresh from its first live reading.
  Write(d, kT + 5000, {-1.0, -1.0}, TSource::dsRealTime);
  poll(6, 6);
  EXPECT_EQ(Points(*chart.Lines()[0]).back(), "6 6.000");
  EXPECT_EQ(chart.Lines()[0]->Count(), 6u);
  chart.SwitchAutoUpdateMode(false);
  chart.SwitchAutoUpdateMode(true);
  Write(d, kT + 7000, {7.0, 17.0}, TSource::dsRealTime);
  poll(9, 8);
  EXPECT_EQ(Points(*chart.Lines()[0]), (std::vector<std::string>{"8 8.000"}));
}

// The line's extremes against a scan of its points.
void ExpectScannedExtremes(const TChartLine& aLine, int aStep) {
  double lo = aLine.Series().Y(0), hi = lo;
  for (std::size_t k = 0; k < aLine.Count(); ++k) {
    lo = std::min(lo, aLine.Series().Y(k));
    hi = std::max(hi, aLine.Series().Y(k));
  }
  ASSERT_EQ(aLine.MinY(), lo) << aStep;
  ASSERT_EQ(aLine.MaxY(), hi) << aStep;
}

TEST(ChartLine, ExtremesFollowAppendsFrontDeletionsAndChangedPoints) {
  // Rising, falling, flat and noisy values through a window of 50 points,
  // each step checked against a scan of what is left.
  struct Case {
    const char* Name;
    double (*Y)(int);
  } const cases[] = {
      {"rising", [](int i) { return static_cast<double>(i); }},
      {"falling", [](int i) { return static_cast<double>(-i); }},
      {"flat", [](int) { return 3.0; }},
      {"noisy", [](int i) { return static_cast<double>((i * 7919) % 101) - 50; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TChartLine line(TChartLineKind::Parameter, nullptr);
    for (int i = 0; i < 400; ++i) {
      if (i % 37 == 0) line.AddNullPoint(i, line.MinY()); else line.AddPoint(i, c.Y(i));
      while (line.Count() > 50) line.DeleteFirst();
      if (i == 200) line.SetPointValue(10, 1000);  // a view's point recomputed in place
      ExpectScannedExtremes(line, i);
      if (::testing::Test::HasFatalFailure()) return;
    }
    // Drained to nothing and filled again, as a live line after a pause.
    while (line.Count() > 0) line.DeleteFirst();
    EXPECT_EQ(line.MinY(), 0);
    for (int i = 400; i < 460; ++i) {
      line.AddPoint(i, c.Y(i));
      if (i % 3 == 0) line.DeleteFirst();
      ExpectScannedExtremes(line, i);
      if (::testing::Test::HasFatalFailure()) return;
    }
    line.Clear();
    EXPECT_EQ(line.MinY(), 0);
    line.AddPoint(1, -4);
    EXPECT_EQ(line.MaxY(), -4);
  }
}

TEST(ChartLine, LookupsStayRightWhileTheFrontLeavesInBulk) {
  // The points wrap round their ring many times, and it grows twice while
  // the window widens: indexes start from the first point left, and the
  // null marks (every 13th point, from the 5000th on) stay with their points.
  TChartLine line(TChartLineKind::Parameter, nullptr);
  for (int i = 0; i < 20000; ++i) {
    if (i >= 5000 && i % 13 == 0) line.AddNullPoint(i, 2.0 * i); else line.AddPoint(i, 2.0 * i);
    while (line.Count() > (i < 12000 ? 100u : 300u)) line.DeleteFirst();
    if (i % 1009 == 0 || i == 19999) {
      for (std::size_t k = 0; k < line.Count(); ++k) {
        const int x = static_cast<int>(line.Series().X(k));
        ASSERT_EQ(line.Series().IsNull(k), x >= 5000 && x % 13 == 0) << i << " " << k;
        ASSERT_EQ(line.Series().Y(k), 2.0 * x) << i << " " << k;
      }
    }
    if (i < 5000 && ((i % 997 == 0 && i > 0) || i == 4999)) {
      ASSERT_EQ(line.Count(), std::min(i + 1, 100)) << i;
      const double first = std::max(0, i - 99);
      ASSERT_EQ(line.Series().X(0), first) << i;
      ASSERT_EQ(line.Series().YValueAt(first + 0.5), 2 * first + 1) << i;
      ASSERT_EQ(line.Series().NearestIndex(i), static_cast<int64_t>(line.Count() - 1)) << i;
      ASSERT_TRUE(std::isnan(line.Series().YValueAt(first - 1))) << i;
      ASSERT_EQ(line.MinY(), 2 * first) << i;
    }
  }
}

TEST(ChartLine, LinesOfOnePlotShareTheirTimesUntilOneOfThemChanges) {
  // A plot writes the first line's X only; each line must keep its own
  // points whatever the others do afterwards. The rings match (same
  // reservation) or not (the X values are then copied).
  for (const bool sameRings : {true, false}) {
    SCOPED_TRACE(sameRings ? "same rings" : "other rings");
    TChartLine lead(TChartLineKind::Parameter, nullptr), other(TChartLineKind::Parameter, nullptr);
    lead.MutableSeries().Reserve(4);
    other.MutableSeries().Reserve(sameRings ? 4 : 40);
    for (int i = 0; i < 4; ++i) {
      lead.AddPoint(10 + i, i);
      other.AddY(100 + i, i == 2);
    }
    ASSERT_TRUE(other.ShareX(lead));
    EXPECT_EQ(other.MinY(), 100);
    EXPECT_EQ(other.MaxY(), 103);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(other.Series().X(i), 10 + i);
      EXPECT_EQ(other.Series().IsNull(i), i == 2);
    }
    // Live readings to the lead until its ring comes round to the place its
    // first point left, still the other line's first.
    lead.DeleteFirst();
    for (int i = 0; i < 13; ++i) lead.AddPoint(14 + i, 4);
    EXPECT_EQ(lead.Series().X(15), 26);
    EXPECT_EQ(other.Series().X(0), 10);
    EXPECT_EQ(other.Series().X(3), 13);
    // A new plot of the lead, then live readings to the other line.
    lead.Clear();
    lead.AddPoint(50, 1);
    ASSERT_EQ(lead.Count(), 1u);
    EXPECT_EQ(lead.Series().X(0), 50);
    EXPECT_EQ(other.Series().X(0), 10);
    other.DeleteFirst();
    other.AddPoint(30, 7);
    lead.AddPoint(60, 2);
    ASSERT_EQ(other.Count(), 4u);
    EXPECT_EQ(other.Series().X(0), 11);
    EXPECT_EQ(other.Series().X(3), 30);
    EXPECT_TRUE(std::isnan(other.Series().YValueAt(12.5)));  // beside the null point
    EXPECT_DOUBLE_EQ(other.Series().YValueAt(21.5), 55);      // between 103 at 13 and 7 at 30
    EXPECT_EQ(lead.Series().X(1), 60);
  }
}

// A web picture is drawn on a worker from a copy: a live chart's copy holds
// the readings it gathered, which no database read gives back, and keeps
// them while the window goes on; a stored chart's window only takes the
// period, its rows are the copy's to read.
TEST_F(ChartStatistic, TheWebCopyOfALiveChartHoldsItsReadingsAndAStoredOneReadsItsOwnRows) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("A", 1, false);
  auto* p = dynamic_cast<TTestDoubleParameter*>(d->Parameters()[0]);
  TChartStatisticModel chart(true);
  chart.Attach(d);
  auto view = std::make_unique<TStatisticDoubleViewChart>();
  view->SetFormula("X0*2");
  view->Variables() = {{"X0", p->GUID()}};
  chart.AddStatisticViewSeries(chart.AddStatisticView(std::move(view)));
  chart.SwitchAutoUpdateMode(true);
  const auto read = [&](int aHour) {
    p->SetValue(aHour);
    d->SetLastPoll(kT + aHour * 3600000);
    d->SetPollTime(kT + aHour * 3600000);
    chart.Update(d);
  };
  for (int h = 0; h <= 3; ++h) read(h);
  std::unique_ptr<TChartStatisticModel> copy = chart.ExportCopy(true);
  ASSERT_EQ(copy->Lines().size(), chart.Lines().size());
  const std::vector<std::string> parameter = Points(*chart.Lines()[0]), derived = Points(*chart.Lines()[1]);
  ASSERT_EQ(parameter.size(), 4u);
  read(4);
  EXPECT_EQ(Points(*copy->Lines()[0]), parameter);
  EXPECT_EQ(Points(*copy->Lines()[1]), derived);
  EXPECT_EQ(copy->SubTitle(), chart.SubTitle());
  EXPECT_EQ(Points(*chart.Lines()[0]).size(), 5u);

  TTestDevice* recorded = NewDevice<TTestDoubleParameter>("B");
  TChartStatisticModel stored(true);
  stored.Attach(recorded);
  for (int s = 0; s < 3; ++s) Write(recorded, kT + s * 1000, {TDatabaseValue(1.5 * s)});
  TChartWebFrame frame(stored);
  frame.UpdateFromWebInterface(kT - 60000, kT + 60000, 0, nullptr);
  EXPECT_EQ(stored.PeriodStart, kT - 60000);
  EXPECT_EQ(stored.PeriodEnd, kT + 60000);
  EXPECT_FALSE(stored.ChartPlotted()) << "the window read the rows itself";
  std::unique_ptr<TChartStatisticModel> storedCopy = stored.ExportCopy(false);
  storedCopy->UpdateChartFromWebInterface(storedCopy->PeriodStart, storedCopy->PeriodEnd, nullptr);
  EXPECT_EQ(Points(*storedCopy->Lines()[0]), (std::vector<std::string>{"0 0.000", "1 1.500", "2 3.000"}));
}

TEST_F(ChartStatistic, ThePeriodMovesByElapsedTimeAcrossAClockChange) {
  const char* zone = ::getenv("TZ");
  const std::string saved = zone != nullptr ? zone : "";
  ::setenv("TZ", "Europe/Berlin", 1);
  ::tzset();
  auto local = [](int y, int mo, int d, int h, int mi, int s) { return DateTimeToUnixMs(EncodeDateTime(y, mo, d, h, mi, s)); };
  struct Case {
    int Day;           // of March 2026; the clocks go forward on the 29th
    int Direction;
    const char* Start;
    const char* End;
  } const cases[] = {
      {11, -1, "10.03.2026 00:00:00", "10.03.2026 23:59:59"},
      {30, -1, "28.03.2026 23:00:00", "29.03.2026 23:59:59"},
      {28, +1, "29.03.2026 00:00:00", "30.03.2026 00:59:59"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Day);
    TChartStatisticModel chart(true);
    chart.PeriodStart = local(2026, 3, c.Day, 0, 0, 0);
    chart.PeriodEnd = local(2026, 3, c.Day, 23, 59, 59);
    const int64_t before = chart.PeriodEnd - chart.PeriodStart;
    chart.ShiftPeriod(c.Direction);
    EXPECT_EQ(UnixMsToLocalText(chart.PeriodStart), c.Start);
    EXPECT_EQ(UnixMsToLocalText(chart.PeriodEnd), c.End);
    EXPECT_EQ(chart.PeriodEnd - chart.PeriodStart, before);
  }
  ::setenv("TZ", saved.c_str(), 1);
  ::tzset();
}

// A read that lacks one line's column, as a damaged or older database gives.
class ChartWithoutAColumn : public TChartStatisticModel {
 public:
  using TChartStatisticModel::TChartStatisticModel;
  std::string Hidden;

 protected:
  void ReadRows(const TDeviceRowsRequest& aRequest, const std::function<void(IDeviceRows&)>& aVisit) override {
    TChartStatisticModel::ReadRows(aRequest, [&](IDeviceRows& aRows) {
      struct TLacking final : IDeviceRows {
        IDeviceRows& Rows;
        const std::string& Name;
        TLacking(IDeviceRows& r, const std::string& n) : Rows(r), Name(n) {}
        TDevice* Device() const override { return Rows.Device(); }
        int FieldIndex(std::string_view aName) const override { return aName == Name ? -1 : Rows.FieldIndex(aName); }
        bool Next() override { return Rows.Next(); }
        bool IsNull(int f) const override { return Rows.IsNull(f); }
        int64_t AsInteger(int f) const override { return Rows.AsInteger(f); }
        double AsFloat(int f) const override { return Rows.AsFloat(f); }
        std::string AsText(int f) const override { return Rows.AsText(f); }
      } lacking(aRows, Hidden);
      aVisit(lacking);
    });
  }
};

TEST_F(ChartStatistic, AMissingColumnLeavesOnlyItsOwnLineEmpty) {
  TTestDevice* d = NewDevice<TTestDoubleParameter, TTestDoubleParameter, TTestDoubleParameter>("A");
  for (int s : {0, 60}) Write(d, kT + s * 1000, {1.0, 2.0 + s, 3.0});
  ChartWithoutAColumn chart(true);
  chart.Hidden = d->Parameters()[0]->MeasureFieldName();
  chart.Attach(d);
  chart.PeriodStart = kT;
  chart.PeriodEnd = kT + 60000;
  chart.PlotChart();
  EXPECT_EQ(chart.Lines()[0]->Count(), 0u);
  EXPECT_EQ(Points(*chart.Lines()[1]), (std::vector<std::string>{"0 2.000", "60 62.000"}));
  EXPECT_EQ(chart.Lines()[2]->Count(), 2u);
  EXPECT_TRUE(chart.ChartPlotted());
  // Without the time column the device gives nothing, and nothing breaks.
  chart.Hidden = "DataDateTime";
  chart.PlotChart();
  for (const auto& line : chart.Lines()) EXPECT_EQ(line->Count(), 0u);
}

TEST_F(ChartStatistic, RowsOfAHiddenSourceAreNotPlottedAndTheHintSaysWhy) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("A");
  Write(d, kT, {1.0}, TSource::dsAutomaticStatistic);
  TChartStatisticModel chart(true);
  chart.Attach(d);
  chart.PeriodStart = kT;
  chart.PeriodEnd = kT + 1000;
  chart.Settings.AutomaticStatisticData = false;
  chart.PlotChart();
  EXPECT_EQ(chart.Hint(), TChartStatisticModel::THint::FilteredOut);
  EXPECT_TRUE(chart.XValues().empty());
  // A period without rows of a device outside the maker's family: no hint.
  chart.PeriodStart = kT + 5000;
  chart.PeriodEnd = kT + 6000;
  chart.PlotChart();
  EXPECT_EQ(chart.Hint(), TChartStatisticModel::THint::None);
  EXPECT_EQ(chart.SubTitle().at(0), "нет данных за выбранный период " + UnixMsToLocalText(kT + 5000) + " - " +
                                        UnixMsToLocalText(kT + 6000));
}

TEST_F(ChartStatistic, TheFootShowsTheMarkerWhileItIsOnAndTheCommentOtherwise) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("A", 1, false);
  TChartStatisticModel chart(true);
  TChartLine& line = chart.AddParameterSeries(d->Parameters()[0]);
  const double x0 = LocalX(kT);
  line.AddPoint(x0, 10);
  line.AddPoint(x0 + 60.0 / 86400, 20);
  chart.Comment = "смена 2";
  const double axisMin = x0, axisMax = x0 + 60.0 / 86400;
  EXPECT_EQ(chart.FootText(axisMin, axisMax), "смена 2");
  chart.Settings.VerticalLine = true;
  chart.MouseX = x0 + 30.0 / 86400;
  EXPECT_EQ(chart.FootText(axisMin, axisMax), UnixMsToLocalText(kT + 30000));
  const auto points = chart.VerticalLinePoints(axisMin, axisMax);
  ASSERT_EQ(points.size(), 1u);
  EXPECT_EQ(points[0].Text, "15.00");
  // Fixed with the space key: in double brackets, whatever the mouse does.
  EXPECT_TRUE(chart.ToggleMarkerFixed(axisMin, axisMax));
  chart.MouseX = x0 + 50.0 / 86400;
  EXPECT_EQ(chart.FootText(axisMin, axisMax), "[[" + UnixMsToLocalText(kT + 30000) + "]]");
  EXPECT_TRUE(chart.ToggleMarkerFixed(axisMin, axisMax));
  // Left of the axis: not fixed, the key is left to others.
  chart.MouseX = x0 - 1;
  EXPECT_FALSE(chart.ToggleMarkerFixed(axisMin, axisMax));
  EXPECT_EQ(chart.FootText(axisMin, axisMax), " ");
  // The readout never reaches the stored comment.
  TMemIniFile ini(FDir + "/foot.ini", TIniEncoding::UTF8);
  chart.SaveChartStatistic(ini);
  EXPECT_EQ(ini.ReadString("ChartStatisticFrame", "Comment", ""), "смена 2");
}

TEST_F(ChartStatistic, ExportSizesOutsideTheRangeAreErrors) {
  TChartStatisticModel chart(true);
  // A drawing that records what it was asked for.
  int calls = 0;
  SetChartPictureRenderer([&](const TChartStatisticModel&, int w, int h, bool) {
    ++calls;
    return std::to_string(w) + "x" + std::to_string(h);
  });
  struct Case {
    int32_t W, H;
  } const refused[] = {{0, 1024}, {1280, 0}, {-1, 100}, {20000, 1024}, {1280, 16385}, {INT32_MAX, INT32_MAX}};
  for (const Case& c : refused) {
    SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
    chart.ExportWidth = c.W;
    chart.ExportHeight = c.H;
    EXPECT_THROW(chart.SaveChart(TChartImageFormat::PNG), std::invalid_argument);
    EXPECT_THROW(chart.SetExportSize(c.W, c.H), std::invalid_argument);
  }
  EXPECT_EQ(calls, 0);
  chart.SetExportSize(16384, 1);
  EXPECT_EQ(chart.SaveChart(".PNG"), "16384x1");
  EXPECT_THROW(chart.SaveChart(".bmp"), std::invalid_argument);
  SetChartPictureRenderer(nullptr);
  EXPECT_THROW(chart.SaveChart(TChartImageFormat::JPG), std::runtime_error);
}

}  // namespace
}  // namespace mrl::windowstest
