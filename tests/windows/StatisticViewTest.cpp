// Do statistic views rewrite formulas, bind variables to table columns and chart lines, carry the last valid value and time, and store their keys?
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/IniFiles.h"
#include "platform/Numbers.h"
#include "windows/RowTable.h"
#include "windows/views/FastLineSeries.h"
#include "windows/views/StatisticView.h"
#include "WindowsFixture.h"

namespace mrl::windowstest {
namespace {

// Function names, LastValidValue, LastValidTimestamp and Timestamp are matched in any letter case
// and written out in one fixed spelling, so "MAX" and "Max" both become CCF.Max. Variable names go
// into Self.V as typed, because the later lookup by name depends on case. Text with neither passes
// through unchanged.
TEST(StatisticViewFormula, RewritesIntoTheEvaluatorsText) {
  const struct {
    const char* Formula;
    const char* Rewritten;
  } cases[] = {
      {"Max(X0, X1) - LastValidValue", R"(CCF.Max(Self.V["X0"], Self.V["X1"]) - Self.LVV)"},
      // As the settings frame stores it: upper case throughout.
      {"MAX(X0, X1) - LASTVALIDVALUE", R"(CCF.Max(Self.V["X0"], Self.V["X1"]) - Self.LVV)"},
      {"(X0 - LASTVALIDVALUE) / (TIMESTAMP - LASTVALIDTIMESTAMP) * 1000",
       R"((Self.V["X0"] - Self.LVV) / (Self.T - Self.LVT) * 1000)"},
      // The variable keeps its case; X10 is one variable, not X1 and a 0.
      {"x0 + X10", R"(Self.V["x0"] + Self.V["X10"])"},
      {"RHUMTODP(X0, X1) + DPTOMGM3(X2, X3)", R"(CCF.RHumToDP(Self.V["X0"], Self.V["X1"]) + CCF.DPToMGM3(Self.V["X2"], Self.V["X3"]))"},
      {"2 + 3", "2 + 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(RewriteStatisticViewFormula(c.Formula), c.Rewritten) << c.Formula;
}

// FormulaVariable goes from a parameter's GUID to the name bound to it and then looks for that
// name as plain text in the formula. This is looser than the rewriting, which takes X10 as one
// token: here p1 counts as used although the formula reads only X10.
TEST(StatisticViewFormula, VariablesOfTheFormula) {
  TStatisticDoubleViewGrid view;
  const TGUID p1 = NewGUID(), p2 = NewGUID();
  view.Variables() = {{"X0", p2}, {"X1", p1}};
  view.SetFormula("X10 + 1");
  EXPECT_TRUE(view.FormulaVariable(p1));  // "X1" occurs in "X10"
  EXPECT_FALSE(view.FormulaVariable(p2));
  EXPECT_FALSE(view.VariablelessFormula());
  view.SetFormula("2 + 3");
  EXPECT_TRUE(view.VariablelessFormula());
  // A lower-case x with a digit already counts as a variable, even though no variable of that name
  // is bound in this view.
  view.SetFormula("x7");
  EXPECT_FALSE(view.VariablelessFormula());
}

TEST(StatisticViewRegistry, ThreeKindsInOrderEachFoundByItsIdentifier) {
  RegisterStatisticViewClasses();
  RegisterStatisticViewClasses();  // again: nothing doubles
  const std::vector<TStatisticViewClass>& kinds = WindowsStatisticViewKinds();
  ASSERT_EQ(kinds.size(), 3u);
  // These identifiers must stay as they are: SaveStatisticView writes the kind's identifier into
  // the settings, as the key test below shows for the grid.
  EXPECT_EQ(GUIDToString(kinds[0]->Identifier), "{0D2FE77B-A89D-4EC3-8C1B-40D84458037F}");
  EXPECT_EQ(GUIDToString(kinds[1]->Identifier), "{A73EF8BB-09A4-4FF5-B362-B4424D7435AC}");
  EXPECT_EQ(GUIDToString(kinds[2]->Identifier), "{127518AF-F460-457A-910C-CC5BF0A4843C}");
  std::size_t registered = 0;
  // Each comparison adds 0 or 1 over the whole registry, so kinds registered elsewhere do not
  // disturb the count, while a kind entered twice would push it above 3.
  for (TStatisticViewClass c : StatisticViewClasses()) registered += c == kinds[0] || c == kinds[1] || c == kinds[2];
  EXPECT_EQ(registered, 3u);
  for (TStatisticViewClass c : kinds) {
    EXPECT_EQ(FindStatisticViewClass(c->Identifier), c);
    // Class references are compared as pointers: an object made by a kind must report that very
    // kind, not an equal copy.
    EXPECT_EQ(c->Create()->ClassType(), c) << c->ClassName;
  }
  EXPECT_EQ(FindStatisticViewClass(NewGUID()), nullptr);
  EXPECT_EQ(kinds[0]->Kind, TStatisticViewKind::Grid);
  EXPECT_EQ(kinds[1]->Kind, TStatisticViewKind::Chart);
  EXPECT_EQ(kinds[2]->Kind, TStatisticViewKind::Summary);
}

// Gives each test a table with one float and one integer column, each tied to a parameter of one
// device. Fill replaces the rows, and Run takes a view through them the way a table pass does.
class StatisticViewTable : public WindowsFixture {
 protected:
  // Rows 1000 ms apart holding aValues (NaN: no value) for X0's parameter.
  void Fill(const std::vector<double>& aValues) {
    // Only the rows go; the columns added in SetUp must survive, since FindColumn's result is
    // dereferenced below without a check.
    FTable.ClearRows();
    for (std::size_t i = 0; i < aValues.size(); ++i) {
      bool created;
      const std::size_t r = FTable.FindOrInsertRow(kT + static_cast<int64_t>(i) * 1000, created);
      // A NaN leaves the cell unset but the row still exists: {3, NaN, 4} makes rows at kT, kT +
      // 1000 and kT + 2000 with the middle one empty.
      if (!std::isnan(aValues[i])) TRowTable::SetFloat(*FTable.FindColumn(FX0->MeasureFieldName()), r, aValues[i]);
    }
  }
  struct TPoint {
    bool Valid;
    double Value;
  };
  std::vector<TPoint> Run(TStatisticDoubleViewGrid& aView) {
    // Prepare compiles the formula, binds the variables to columns and resets the last valid value
    // and time, so it has to come before the first row.
    aView.Prepare(FTable);
    std::vector<TPoint> points;
    for (std::size_t r = 0; r < FTable.RowCount(); ++r) {
      // CalculateValue is given only the time; the variables are read from the row chosen here.
      // Rows must be visited once each and in time order, because every valid result changes what
      // the next row sees as the last valid one.
      aView.SetRow(r);
      double v;
      const bool valid = aView.CalculateValue(FTable.Time(r), v);
      points.push_back({valid, v});
    }
    return points;
  }
  void SetUp() override {
    // The base fixture has to be set up first, as NewDevice builds on it.
    WindowsFixture::SetUp();
    TTestDevice* d = NewDevice<TTestDoubleParameter, TTestIntegerParameter>("Прибор", 1, false);
    FX0 = d->Parameters()[0];
    FI0 = d->Parameters()[1];
    FTable.AddColumn(FX0->MeasureFieldName(), TRowTable::TColumnKind::Float, FX0);
    FTable.AddColumn(FI0->MeasureFieldName(), TRowTable::TColumnKind::Integer, FI0);
  }
  TParameter* FX0 = nullptr;
  TParameter* FI0 = nullptr;
  TRowTable FTable;
};

TEST_F(StatisticViewTable, LastValidValueAndTimeCarryFromPointToPoint) {
  const double nan = std::nan("");
  // The last valid value is the formula's result, not X0: "X0 * 2" over 3, NaN, 4 ends at 8. In
  // the rate formula the first point gives (1 - 0) / 0, which is invalid, yet its time becomes the
  // start: the second gives (3 - 0) / 1000 * 1000 = 3, the third (6 - 3) / 1000 * 1000 = 3.
  const struct {
    const char* Formula;
    std::vector<double> X0;
    std::vector<TPoint> Expected;
    double LastValidValue;
  } cases[] = {
      // A row without the value is invalid and keeps the last valid value.
      {"X0 * 2", {3, nan, 4}, {{true, 6}, {false, nan}, {true, 8}}, 8},
      {"X0 * 2", {3, nan}, {{true, 6}, {false, nan}}, 6},
      // The first point's time difference is 0; the second still sees the
      // initial last value 0.
      {"(X0 - LastValidValue) / (Timestamp - LastValidTimestamp) * 1000", {1, 3, 6}, {{false, nan}, {true, 3}, {true, 3}}, 3},
      // A name written in lower case (a hand-edited file) binds to nothing.
      {"x0 + 1", {1, 2}, {{false, nan}, {false, nan}}, 0},
      {"2 + 3", {nan, nan}, {{true, 5}, {true, 5}}, 5},
      {"MAX(X0, 2) - LASTVALIDVALUE", {1, 5}, {{true, 2}, {true, 3}}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Formula);
    // A new view for each case, so that no last valid value carries over from the formula before.
    TStatisticDoubleViewGrid view;
    view.Variables() = {{"X0", FX0->GUID()}};
    view.SetFormula(c.Formula);
    Fill(c.X0);
    const std::vector<TPoint> points = Run(view);
    ASSERT_EQ(points.size(), c.Expected.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
      EXPECT_EQ(points[i].Valid, c.Expected[i].Valid) << i;
      // An invalid point's value is not compared: NaN equals nothing, itself included.
      if (c.Expected[i].Valid) EXPECT_DOUBLE_EQ(points[i].Value, c.Expected[i].Value) << i;
    }
    EXPECT_DOUBLE_EQ(view.LVV(), c.LastValidValue);
  }
}

TEST_F(StatisticViewTable, LastValidTimestampFollowsTheValidPoints) {
  TStatisticDoubleViewGrid view;
  view.Variables() = {{"X0", FX0->GUID()}};
  view.SetFormula("Timestamp - LastValidTimestamp + X0");
  // With X0 at 0 the result is the bare time difference, and the NaN makes the second row invalid
  // because the formula reads X0.
  Fill({0, std::nan(""), 0, 0});
  const std::vector<TPoint> points = Run(view);
  // 0 at the first point; the gap at +1 s makes the third point see 2 s.
  EXPECT_DOUBLE_EQ(points[0].Value, 0);
  EXPECT_FALSE(points[1].Valid);
  EXPECT_DOUBLE_EQ(points[2].Value, 2000);
  EXPECT_DOUBLE_EQ(points[3].Value, 1000);
  EXPECT_EQ(view.LVT(), kT + 3000);
  // Prepare starts a new pass.
  view.Prepare(FTable);
  // The 0 marks a pass without any point yet; the first point then takes its own time as the last
  // one and sees a difference of 0.
  EXPECT_EQ(view.LVT(), 0);
  EXPECT_EQ(view.LVV(), 0);
}

TEST_F(StatisticViewTable, IntegerColumnsReadAsDoublesAndMissingBindingsAsNaN) {
  bool created;
  const std::size_t r = FTable.FindOrInsertRow(kT, created);
  // 2^40 does not fit 32 bits but is exact in a double, so a narrowing read would show and the
  // comparisons can be exact.
  const int64_t big = int64_t{1} << 40;
  TRowTable::SetInteger(*FTable.FindColumn(FI0->MeasureFieldName()), r, big);
  TStatisticDoubleViewGrid view;
  // X1's parameter is gone; X2's is not in the table.
  TTestDevice* other = NewDevice<TTestDoubleParameter>("Другой", 1, false);
  view.Variables() = {{"X0", FI0->GUID()}, {"X1", NewGUID()}, {"X2", other->Parameters()[0]->GUID()}};
  view.SetFormula("X0 / 2");
  view.Prepare(FTable);
  view.SetRow(r);
  double v;
  ASSERT_TRUE(view.CalculateValue(kT, v));
  EXPECT_EQ(v, static_cast<double>(big / 2));
  EXPECT_EQ(view.GetVariableValue("X0"), static_cast<double>(big));
  EXPECT_TRUE(std::isnan(view.GetVariableValue("X1")));
  EXPECT_TRUE(std::isnan(view.GetVariableValue("X2")));
  EXPECT_TRUE(std::isnan(view.GetVariableValue("X9")));
  view.SetFormula("X0 + X1");
  view.Prepare(FTable);
  // X1 has no column and reads as NaN, which carries through the sum and makes the result invalid
  // whatever X0 holds.
  EXPECT_FALSE(view.CalculateValue(kT, v));
}

TEST_F(StatisticViewTable, UnpreparedOrUncompilableViewsYieldNothing) {
  Fill({1});
  TStatisticDoubleViewGrid view;
  view.Variables() = {{"X0", FX0->GUID()}};
  view.SetFormula("X0");
  double v = 0;
  EXPECT_FALSE(view.CalculateValue(kT, v));  // never prepared
  view.Prepare(FTable);
  EXPECT_TRUE(view.CalculateValue(kT, v));
  view.SetFormula("X0 +* 2");
  // SetFormula accepts any text; the syntax error comes out only when Prepare compiles it.
  EXPECT_THROW(view.Prepare(FTable), EExpressionError);
  // The earlier compiled "X0" must not live on after the failure, or the view would go on showing
  // values of a formula it no longer has.
  EXPECT_FALSE(view.IsCompiled());
  EXPECT_FALSE(view.CalculateValue(kT, v));
  EXPECT_TRUE(std::isnan(v));
}

TEST_F(StatisticViewTable, ChartViewReadsLinesAtTheNearestWholeSecond) {
  TFastLineSeries line;
  line.Tag = FX0;
  // Points at kT and kT + 2 s holding 10 and 30.
  line.AddPoint(UnixMsToDateTime(kT), 10);
  line.AddPoint(UnixMsToDateTime(kT + 2000), 30);
  TStatisticDoubleViewChart view;
  view.Variables() = {{"X0", FX0->GUID()}};
  view.SetFormula("X0");
  // The vector is a temporary, so the view may keep the line pointers but not the vector. The
  // lines themselves must outlive the calculations.
  view.Prepare(std::vector<TFastLineSeries*>{&line});
  double v;
  ASSERT_TRUE(view.CalculateValue(kT + 1000, v));
  EXPECT_NEAR(v, 20, 1e-4);  // date-times as day numbers hold a second to about 1e-6
  // kT + 500 ms rounds to kT (halves to even: second kT/1000 is even).
  ASSERT_TRUE(view.CalculateValue(kT + 500, v));
  // Without the rounding, a quarter of the way from 10 to 30 would give 15.
  EXPECT_NEAR(v, 10, 1e-4);
  // Times before the first or after the last point give no value: lines are interpolated, not
  // extended.
  EXPECT_FALSE(view.CalculateValue(kT - 1000, v));
  EXPECT_FALSE(view.CalculateValue(kT + 3000, v));
  // A line that shows another parameter binds nothing.
  line.Tag = FI0;
  // Lines are matched to variables through Tag during Prepare, so a changed Tag needs a new
  // Prepare to be noticed.
  view.Prepare(std::vector<TFastLineSeries*>{&line});
  EXPECT_FALSE(view.CalculateValue(kT + 1000, v));
}

TEST(StatisticViewKeys, SavedInOrderAndReadBack) {
  TStatisticDoubleViewGrid view;
  view.SetCaption("Разность");
  view.SetFormula("X0 - X1");
  view.SetDecimal(3);
  const TGUID a = StringToGUID("{11111111-2222-3333-4444-555555555555}");
  view.Variables() = {{"X0", a}, {"X1", GUID_NULL}};
  TMemIniFile ini;
  view.SaveStatisticView(ini, "StatisticView0");
  // Variables are stored as numbered name and GUID pairs counted from 0, and the test fixes the
  // order of the keys as well as their presence.
  EXPECT_EQ(ini.ReadSection("StatisticView0"),
            (std::vector<std::string>{"Identifier", "GUID", "Caption", "VariableName0", "VariableGUID0", "VariableName1",
                                      "VariableGUID1", "Formula", "Decimal"}));
  EXPECT_EQ(ini.ReadString("StatisticView0", "Identifier", ""), "{0D2FE77B-A89D-4EC3-8C1B-40D84458037F}");
  EXPECT_EQ(ini.ReadString("StatisticView0", "VariableGUID0", ""), "{11111111-2222-3333-4444-555555555555}");

  TStatisticDoubleViewGrid loaded;
  loaded.LoadStatisticView(ini, "StatisticView0");
  EXPECT_EQ(loaded.GUID(), view.GUID());
  EXPECT_EQ(loaded.Caption(), "Разность");
  EXPECT_EQ(loaded.Formula(), "X0 - X1");
  EXPECT_EQ(loaded.Decimal(), 3);
  ASSERT_EQ(loaded.Variables().size(), 2u);
  EXPECT_EQ(loaded.Variables()[0].GUID, a);
  EXPECT_EQ(loaded.Variables()[1].Name, "X1");

  // Missing keys and a GUID that is none keep what the view had.
  TMemIniFile sparse;
  sparse.WriteString("S", "GUID", "not a guid");
  sparse.WriteString("S", "VariableName0", "X0");
  TStatisticDoubleViewGrid kept;
  kept.SetCaption("c");
  kept.SetDecimal(2);
  const TGUID own = kept.GUID();
  kept.LoadStatisticView(sparse, "S");
  EXPECT_EQ(kept.GUID(), own);
  EXPECT_EQ(kept.Caption(), "c");
  EXPECT_EQ(kept.Decimal(), 2);
  // A name key alone is enough to make a variable; its absent GUID key leaves it bound to
  // GUID_NULL instead of dropping it.
  ASSERT_EQ(kept.Variables().size(), 1u);
  EXPECT_EQ(kept.Variables()[0].GUID, GUID_NULL);
  EXPECT_EQ(kept.ViewFieldName(), GUIDToString(own) + "__view");

  TStatisticDoubleViewGrid known;
  TMemIniFile withGuid;
  withGuid.WriteString("S", "GUID", "{0D2FE77B-A89D-4EC3-8C1B-40D84458037F}");
  // A valid stored GUID replaces the one the view was created with, and the field name, being
  // built from the GUID, follows it.
  known.LoadStatisticView(withGuid, "S");
  EXPECT_EQ(known.ViewFieldName(), "{0D2FE77B-A89D-4EC3-8C1B-40D84458037F}__view");
}

TEST(FastLineSeries, LookupsAroundPointsAndGaps) {
  const double nan = std::nan("");
  TFastLineSeries s;
  s.AddPoint(1, 10);
  s.AddPoint(2, 20);
  s.AddPoint(4, 40);
  // At 3 the bracket is points 1 and 2: 20 + (40 - 20) * (3 - 2) / (4 - 2) = 30. It lies equally
  // far from both, and NearestIndex gives the lower index. Outside 1 to 4 there is neither a value
  // nor an index.
  const struct {
    double X;
    double Y;
    int64_t Nearest;
  } cases[] = {{3, 30, 1}, {2, 20, 1}, {3.5, 35, 2}, {1, 10, 0}, {4, 40, 2}, {0.5, nan, -1}, {5, nan, -1}};
  for (const auto& c : cases) {
    if (std::isnan(c.Y)) EXPECT_TRUE(std::isnan(s.YValueAt(c.X))) << c.X;
    else EXPECT_DOUBLE_EQ(s.YValueAt(c.X), c.Y) << c.X;
    EXPECT_EQ(s.NearestIndex(c.X), c.Nearest) << c.X;
  }

  // (2, 20) null: every bracket touching it gives nothing, also the exact
  // hits on 1 (bracketed with point 1) and on 4 (bracketed with point 1).
  s.SetNullPointValue(1, 20);
  for (double x : {1.5, 3.0, 1.0, 4.0, 2.0}) EXPECT_TRUE(std::isnan(s.YValueAt(x))) << x;
  // NearestIndex goes by X alone, so a null point can still be the nearest.
  EXPECT_EQ(s.NearestIndex(3), 1);
  // Setting a value also lifts the null mark, so the point and its neighbours can be read again.
  s.SetPointValue(1, 25);
  EXPECT_DOUBLE_EQ(s.YValueAt(2), 25);

  TFastLineSeries one;
  one.AddPoint(1, 10);
  // A single point has no segment to interpolate on; only an exact hit gives its value.
  EXPECT_DOUBLE_EQ(one.YValueAt(1), 10);
  EXPECT_TRUE(std::isnan(one.YValueAt(1.5)));
  EXPECT_TRUE(std::isnan(one.YValueAt(0.5)));
  EXPECT_EQ(one.NearestIndex(1), 0);

  TFastLineSeries empty;
  // Left unset on purpose: when FindXBracket returns false, neither index may be used.
  std::size_t lo, hi;
  EXPECT_FALSE(empty.FindXBracket(1, lo, hi));
  EXPECT_EQ(empty.NearestIndex(1), -1);
  EXPECT_TRUE(std::isnan(empty.YValueAt(1)));

  // Two readings on one date-time: the first one's value, not 0/0.
  TFastLineSeries twice;
  twice.AddPoint(1, 10);
  twice.AddPoint(1, 12);
  twice.AddPoint(2, 20);
  EXPECT_DOUBLE_EQ(twice.YValueAt(1), 10);
}

}  // namespace
}  // namespace mrl::windowstest
