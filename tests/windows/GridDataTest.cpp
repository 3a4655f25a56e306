// Does a grid read its devices' rows for a period into one row per time stamp, mixed sources marked -1, 64-bit integers whole, and filter them by source?
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "communication/TalvoDevice.h"
#include "windows/DeviceRows.h"
#include "windows/RowTable.h"
#include "windows/grid/GridStatistic.h"
#include "WindowsFixture.h"

namespace mrl::windowstest {
namespace {

using TSource = TDevice::TDataSource;

class GridData : public WindowsFixture {
 protected:
  // Stores one row, pairing values with the device's parameters by position. There may be fewer
  // values than parameters, but not more, since each value indexes the parameter list.
  static void Write(TTestDevice* aDevice, int64_t aTime, std::vector<TDatabaseValue> aValues,
                    TSource aSource = TSource::dsAutomaticStatistic) {
    TMeasuredData data;
    const std::vector<TParameter*> parameters = aDevice->Parameters();
    for (std::size_t i = 0; i < aValues.size(); ++i) data.push_back({parameters[i]->MeasureFieldName(), aValues[i]});
    aDevice->WriteToDatabaseDownload(aTime, data, aSource);
  }
  // The grid's rows, ascending, as "time source cells..." texts.
  static std::vector<std::string> Rows(const TGridStatisticModel& aGrid) {
    std::vector<std::string> rows;
    for (std::size_t r = 0; r < aGrid.RowCount(); ++r) {
      // The grid's row number goes through TableRow because order and filters belong to the grid,
      // while times and sources are read from the table underneath.
      const std::size_t t = aGrid.TableRow(r);
      // Times are shown as whole seconds after kT, so kT + 60000 reads "60". An empty cell adds
      // only its "|", which keeps the columns countable.
      std::string row = std::to_string((aGrid.Table().Time(t) - kT) / 1000) + " " +
                        std::to_string(aGrid.Table().Source(t));
      for (std::size_t c = 0; c < aGrid.ColumnCount(); ++c) row += "|" + aGrid.CellText(r, c);
      rows.push_back(row);
    }
    return rows;
  }
  TGridStatisticModel FGrid{true};
};

TEST_F(GridData, ThreeInterleavedDevicesMergeByTime) {
  TTestDevice* a = NewDevice<TTestDoubleParameter>("A");
  TTestDevice* b = NewDevice<TTestDoubleParameter>("B");
  TTestDevice* c = NewDevice<TTestIntegerParameter>("C");
  // Device a gives 1, 61 and 121; b gives 32, 62 and 152; c gives 3, 93, 153 and 183. Each value
  // tells its own device and time in the expected rows.
  for (int s : {0, 60, 120}) Write(a, kT + s * 1000, {1.0 + s});
  for (int s : {30, 60, 150}) Write(b, kT + s * 1000, {2.0 + s});
  // The braced int64_t makes the stored value an integer, matching the integer parameter of C; the
  // other two devices are given doubles.
  for (int s : {0, 90, 150, 180}) Write(c, kT + s * 1000, {int64_t{3 + s}});
  // Outside the period on either side.
  Write(a, kT - 1000, {9.0});
  Write(c, kT + 181000, {int64_t{9}});
  // The order of attaching is the order of the columns in the expected rows: A, B, C.
  FGrid.Attach(a);
  FGrid.Attach(b);
  FGrid.Attach(c);
  FGrid.Settings.Ascending = true;
  FGrid.Settings.Descending = false;
  FGrid.PeriodStart = kT;
  // Both ends of the period belong to it: the rows at 0 and at 180 seconds are read, and the ones
  // a second outside are not.
  FGrid.PeriodEnd = kT + 180000;
  FGrid.UpdateTable();
  // Ten readings fall in the period, and three times (0, 60 and 150) are shared by two devices,
  // which leaves seven rows.
  EXPECT_EQ(Rows(FGrid), (std::vector<std::string>{
                             "0 1|1.00||3", "30 1||32.00|", "60 1|61.00|62.00|", "90 1|||93",
                             "120 1|121.00||", "150 1||152.00|153", "180 1|||183"}));
  EXPECT_EQ(FGrid.StartDateTime(), kT);
  // Descending is the same rows the other way round.
  FGrid.Settings.Ascending = false;
  FGrid.Settings.Descending = true;
  // ShowTable applies the changed settings to the rows already read; the database is not asked
  // again.
  FGrid.ShowTable();
  const std::vector<std::string> descending = Rows(FGrid);
  ASSERT_EQ(descending.size(), 7u);
  EXPECT_EQ(descending.front(), "180 1|||183");
  EXPECT_EQ(descending.back(), "0 1|1.00||3");
}

TEST_F(GridData, OneMillisecondOfTwoSourcesIsMixedAndPassesEveryFilter) {
  TTestDevice* a = NewDevice<TTestDoubleParameter>("A");
  TTestDevice* b = NewDevice<TTestDoubleParameter>("B");
  TTestDevice* c = NewDevice<TTestDoubleParameter>("C");
  // Sources 0 and 1 meet at kT and give -1. The third reading is 0 again, which must not turn the
  // mixed row back into a plain one.
  Write(a, kT, {1.0}, TSource::dsRealTime);
  Write(b, kT, {2.0}, TSource::dsAutomaticStatistic);
  Write(c, kT, {3.0}, TSource::dsRealTime);  // a third device agreeing with the first changes nothing
  Write(a, kT + 1000, {4.0}, TSource::dsRealTime);
  Write(b, kT + 2000, {5.0}, TSource::dsAutomaticStatistic);
  Write(c, kT + 3000, {6.0}, TSource::dsManualStatistic);
  Write(a, kT + 4000, {7.0}, TSource::dsRealTime);
  Write(b, kT + 4000, {8.0}, TSource::dsRealTime);  // equal sources stay
  for (TDevice* d : {static_cast<TDevice*>(a), static_cast<TDevice*>(b), static_cast<TDevice*>(c)}) FGrid.Attach(d);
  FGrid.Settings.Ascending = true;
  FGrid.Settings.Descending = false;
  FGrid.PeriodStart = kT;
  FGrid.PeriodEnd = kT + 10000;
  FGrid.UpdateTable();
  EXPECT_EQ(Rows(FGrid), (std::vector<std::string>{"0 -1|1.00|2.00|3.00", "1 0|4.00||", "2 1||5.00|",
                                                    "3 2|||6.00", "4 0|7.00|8.00|"}));
  // A mixed row has no icon, hence -1. The rows from a single source give 7 for real time, 6 for
  // automatic and 17 for manual statistics.
  EXPECT_EQ(FGrid.DataSourceImageIndex(0), -1);
  EXPECT_EQ(FGrid.DataSourceImageIndex(1), 7);
  EXPECT_EQ(FGrid.DataSourceImageIndex(2), 6);
  EXPECT_EQ(FGrid.DataSourceImageIndex(3), 17);

  // Each case lists the seconds that stay visible. Second 0 is the mixed row and is in all four
  // lists, even with the three sources switched off.
  const struct {
    bool RealTime, Automatic, Manual;
    std::vector<int> Seconds;
  } filters[] = {
      {true, true, true, {0, 1, 2, 3, 4}},
      {false, true, true, {0, 2, 3}},
      {true, false, false, {0, 1, 4}},
      {false, false, false, {0}},  // only the mixed row
  };
  for (const auto& f : filters) {
    FGrid.Settings.RealTimeData = f.RealTime;
    FGrid.Settings.AutomaticStatisticData = f.Automatic;
    FGrid.Settings.ManualStatisticData = f.Manual;
    FGrid.ShowTable();
    std::vector<int> seconds;
    for (std::size_t r = 0; r < FGrid.RowCount(); ++r)
      seconds.push_back(static_cast<int>((FGrid.Table().Time(FGrid.TableRow(r)) - kT) / 1000));
    EXPECT_EQ(seconds, f.Seconds) << f.RealTime << f.Automatic << f.Manual;
    // The mixed row keeps the grid from being empty in every case, so no hint is due even when the
    // other rows are filtered out.
    EXPECT_EQ(FGrid.Hint(), TGridStatisticModel::THint::None);
  }
}

TEST_F(GridData, SixtyFourBitIntegersStayWhole) {
  TTestDevice* d = NewDevice<TTestIntegerParameter>("A");
  // The cast comes before the shift, since a plain int is too narrow for 1 << 40. The low 32 bits
  // of big + 1 are just 1, so a cut to 32 bits would show clearly.
  const int64_t big = int64_t{1} << 40;
  Write(d, kT, {big + 1});
  Write(d, kT + 1000, {-big});
  FGrid.Attach(d);
  FGrid.PeriodStart = kT;
  FGrid.PeriodEnd = kT + 1000;
  FGrid.UpdateTable();
  ASSERT_EQ(FGrid.RowCount(), 2u);
  // Descending: the newest row first.
  EXPECT_EQ(FGrid.CellText(0, 0), "-1099511627776");
  EXPECT_EQ(FGrid.CellText(1, 0), "1099511627777");
  const TRowTable::TColumn* column = FGrid.Table().FindColumn(d->Parameters()[0]->MeasureFieldName());
  ASSERT_NE(column, nullptr);
  // The kind is checked as well as the text, because a double also holds 2^40 + 1 exactly and the
  // cell alone might not tell the two apart.
  EXPECT_EQ(column->Kind, TRowTable::TColumnKind::Integer);
  // The table keeps rows by ascending time whatever the grid shows: the value at kT is its row 0
  // but the grid's row 1.
  EXPECT_EQ(column->Integers[0], big + 1);
}

TEST_F(GridData, AnEmptyPeriodGivesAnOpenEmptyTable) {
  TTestDevice* a = NewDevice<TTestDoubleParameter>("A");
  Write(a, kT, {1.0});
  FGrid.Attach(a);
  FGrid.PeriodStart = kT + 1000;
  FGrid.PeriodEnd = kT + 5000;
  // Taken before the read, to be compared after it: a read that finds no rows must leave the
  // origin alone.
  const int64_t start = FGrid.StartDateTime();
  FGrid.UpdateTable();
  // An empty result still counts as an open table, which is a different state from one that has
  // not been read.
  EXPECT_TRUE(FGrid.TableOpen());
  EXPECT_EQ(FGrid.RowCount(), 0u);
  EXPECT_EQ(FGrid.Table().RowCount(), 0u);
  EXPECT_EQ(FGrid.StartDateTime(), start);  // no row: the origin stays
  // Not one of the maker's instruments: no hint.
  EXPECT_EQ(FGrid.Hint(), TGridStatisticModel::THint::None);
  // Rows filtered out entirely give the second hint.
  FGrid.PeriodStart = kT;
  // Write stores automatic statistics unless told otherwise, so this setting hides the one row
  // that the wider period now reads.
  FGrid.Settings.AutomaticStatisticData = false;
  FGrid.UpdateTable();
  EXPECT_EQ(FGrid.RowCount(), 0u);
  EXPECT_EQ(FGrid.Hint(), TGridStatisticModel::THint::FilteredOut);
}

// One of the maker's instruments, with a database and a double parameter.
class TInstrument final : public TTalvoDevice {
  MRL_DEVICE_CLASS(TInstrument)
 public:
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{5E1B0A73-2C94-4B7D-8E15-6A0F3D2C9B41}");
    return type;
  }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }
  // The channel is put in the device's list before its parameter is made, so the list owns it and
  // the plain pointer stays good for adding the parameter to it.
  TInstrument() {
    Channels().push_back(std::make_unique<TChannel>(this));
    TChannel* channel = Channels().back().get();
    channel->Parameters().push_back(std::make_unique<TTestDoubleParameter>(channel));
  }
};

TEST_F(GridData, AnEmptyPeriodOfTheMakersInstrumentShowsTheNoDataHint) {
  // Devices takes ownership and returns the base type, hence the cast. As NewDevice is not used
  // here, the test enters the device in the fixture's list itself.
  auto* d = static_cast<TInstrument*>(Devices().Add(std::make_unique<TInstrument>()));
  FDevices.push_back(d);
  // The qualified name skips the virtual override, so the database is there to be read without any
  // poll.
  d->TDevice::InitializeDatabase();  // the model's own waits for its first poll
  FGrid.Attach(d);
  FGrid.PeriodStart = kT;
  FGrid.PeriodEnd = kT + 1000;
  FGrid.UpdateTable();
  EXPECT_EQ(FGrid.RowCount(), 0u);
  // The plain test device above gave None for an empty period; a device derived from TTalvoDevice
  // gives NoData.
  EXPECT_EQ(FGrid.Hint(), TGridStatisticModel::THint::NoData);
}

// Rows handed in by hand: a time given twice and one out of order.
class TListRows final : public IDeviceRows {
 public:
  struct TRow {
    int64_t Time;
    int16_t Source;
    double Value;
    std::string Note = {};
  };
  // The prefix forms the names of the measure and comment fields, so two lists with different
  // prefixes feed different columns of one table.
  explicit TListRows(std::vector<TRow> aRows, std::string aPrefix = "v")
      : FRows(std::move(aRows)), FPrefix(std::move(aPrefix)) {}
  TDevice* Device() const override { return nullptr; }
  // The numbers returned here are the ones the accessors below expect: 0 is the time, 1 the
  // source, 2 the measure, 3 the comment. A name not offered gives -1.
  int FieldIndex(std::string_view aName) const override {
    if (aName == "DataDateTime") return 0;
    if (aName == "DataSource") return 1;
    if (aName == FPrefix + "__measure") return 2;
    if (aName == FPrefix + "__comment") return 3;
    return -1;
  }
  // FAt starts at -1, so the first call moves to row 0 and must come before any read. The size is
  // cast to int because comparing -1 as unsigned would end the list at once.
  bool Next() override { return ++FAt < static_cast<int>(FRows.size()); }
  // A NaN value stands for an empty measure cell.
  bool IsNull(int f) const override {
    return (f == 3 && FRows[FAt].Note.empty()) || (f == 2 && std::isnan(FRows[FAt].Value));
  }
  int64_t AsInteger(int f) const override { return f == 0 ? FRows[FAt].Time : FRows[FAt].Source; }
  double AsFloat(int) const override { return FRows[FAt].Value; }
  std::string AsText(int) const override { return FRows[FAt].Note; }

 private:
  std::vector<TRow> FRows;
  std::string FPrefix;
  int FAt = -1;
};

TEST(RowTableMerge, TimesGivenTwiceOrOutOfOrderStillMakeOneOrderedRowEach) {
  TRowTable table;
  table.AddColumn("v__measure", TRowTable::TColumnKind::Float, nullptr);
  TListRows first({{10, 0, 1}, {20, 0, 2}, {30, 0, 3}});
  ASSERT_TRUE(table.Merge(first, false));
  // Time 20 comes twice: source 0 agrees with the row, then 1 makes it mixed, and the later value
  // 6 stays. Time 30 becomes mixed with 9, 40 is added at the end, and 5 has to go in front.
  TListRows second({{20, 0, 5}, {20, 1, 6}, {40, 1, 7}, {5, 1, 8}, {30, 1, 9}});
  ASSERT_TRUE(table.Merge(second, false));
  std::vector<std::string> rows;
  // The column was added in lower case and is found in upper case, so the lookup must ignore case.
  const TRowTable::TColumn& v = *table.FindColumn("V__MEASURE");
  for (std::size_t r = 0; r < table.RowCount(); ++r)
    rows.push_back(std::to_string(table.Time(r)) + ":" + std::to_string(table.Source(r)) + ":" +
                   std::to_string(static_cast<int>(v.Floats[r])));
  EXPECT_EQ(rows, (std::vector<std::string>{"5:1:8", "10:0:1", "20:-1:6", "30:-1:9", "40:1:7"}));
  // A read without the data source is skipped.
  struct TNoSource final : IDeviceRows {
    TDevice* Device() const override { return nullptr; }
    int FieldIndex(std::string_view aName) const override { return aName == "DataDateTime" ? 0 : -1; }
    bool Next() override { return false; }
    bool IsNull(int) const override { return true; }
    int64_t AsInteger(int) const override { return 0; }
    double AsFloat(int) const override { return 0; }
    std::string AsText(int) const override { return {}; }
  } none;
  // The refused read must leave the table as it was, with the five rows from the merges above.
  EXPECT_FALSE(table.Merge(none, false));
  EXPECT_EQ(table.RowCount(), 5u);
}

TEST(RowTableMerge, NotesStayWithTheirRowsWhenRowsComeBetweenOrGo) {
  TRowTable table;
  table.AddColumn("v__measure", TRowTable::TColumnKind::Float, nullptr);
  // This reference is kept while more columns are added and rows are inserted and erased, so the
  // table must not move its columns in memory.
  const TRowTable::TColumn& v = *table.AddColumn("v__comment", TRowTable::TColumnKind::Text, nullptr);
  table.AddColumn("w__measure", TRowTable::TColumnKind::Float, nullptr);
  const TRowTable::TColumn& w = *table.AddColumn("w__comment", TRowTable::TColumnKind::Text, nullptr);
  // Writes each row as "time=note", with a dot after a null note, so a note that slid to a
  // neighbouring row shows up in the text.
  auto notes = [&](const TRowTable::TColumn& c) {
    std::string text;
    for (std::size_t r = 0; r < table.RowCount(); ++r)
      text += std::to_string(table.Time(r)) + "=" + TRowTable::Text(c, r) + (TRowTable::IsNull(c, r) ? "." : "") + " ";
    return text;
  };
  TListRows first({{10, 0, 1, "a"}, {30, 0, 3}, {50, 0, 5, "c"}});
  ASSERT_TRUE(table.Merge(first, false));
  // Another device's rows come between the first one's.
  TListRows second({{20, 0, 2, "x"}, {40, 0, 4}, {60, 0, 6}}, "w");
  ASSERT_TRUE(table.Merge(second, false));
  EXPECT_EQ(notes(v), "10=a 20=. 30=. 40=. 50=c 60=. ");
  EXPECT_EQ(notes(w), "10=. 20=x 30=. 40=. 50=. 60=. ");
  // A new reading of a row replaces its note; a row at a new time comes in
  // the middle, and then the oldest rows go.
  TListRows again({{30, 0, 3, "b"}, {35, 0, 3, "m"}, {50, 0, 5}});
  // Row 30 gains "b", 35 is inserted with "m", and 50 loses its "c" because the new reading has no
  // note. The later rows must keep their places in both note columns.
  ASSERT_TRUE(table.Merge(again, false));
  EXPECT_EQ(notes(v), "10=a 20=. 30=b 35=m 40=. 50=. 60=. ");
  // Rows earlier than 25 go, which are 10 and 20, and the number erased is returned. The notes of
  // the remaining rows must move down with them.
  EXPECT_EQ(table.EraseRowsBefore(25), 2u);
  EXPECT_EQ(notes(v), "30=b 35=m 40=. 50=. 60=. ");
  EXPECT_EQ(notes(w), "30=. 35=. 40=. 50=. 60=. ");
  // After the erase the rows are 30, 35, 40, 50 and 60, so index 4 is time 60. Setting its text
  // must also end its being null.
  TRowTable::SetText(*table.FindColumn("w__comment"), 4, "z");
  EXPECT_EQ(notes(w), "30=. 35=. 40=. 50=. 60=z ");
}

// A table read again (a window's next period) reuses the storage of its
// last read: nothing of that read may show through.
TEST(RowTableMerge, AReadAfterClearingHoldsOnlyItsOwnRows) {
  TRowTable table;
  const TRowTable::TColumn& v = *table.AddColumn("v__measure", TRowTable::TColumnKind::Float, nullptr);
  const TRowTable::TColumn& note = *table.AddColumn("v__comment", TRowTable::TColumnKind::Text, nullptr);
  const TRowTable::TColumn& w = *table.AddColumn("w__measure", TRowTable::TColumnKind::Float, nullptr);
  // TListRows reports a NaN value as null, so this stands for an empty cell in the reads below.
  const double none = std::nan("");
  // Writes time, source, both measures and the note of each row, with "-" for a null measure, so
  // that anything left from an earlier read would appear in the text.
  const auto cells = [&] {
    std::string text;
    for (std::size_t r = 0; r < table.RowCount(); ++r) {
      text += std::to_string(table.Time(r)) + ":" + std::to_string(table.Source(r));
      for (const TRowTable::TColumn* c : {&v, &w})
        text += TRowTable::IsNull(*c, r) ? std::string(" -") : " " + std::to_string(static_cast<int>(c->Floats[r]));
      text += " '" + TRowTable::Text(note, r) + "';";
    }
    return text;
  };
  // The second pass starts on storage left by the third read of the first pass, so the longest
  // read is also tried after a shorter one.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    // Clearing takes away the rows but not the columns: they are added once, and the references to
    // them serve for both passes.
    table.ClearRows();
    TListRows first({{10, 1, 1, "a"}, {20, 1, 2}, {30, 1, 3, "c"}, {40, 1, 4}});
    ASSERT_TRUE(table.Merge(first, false));
    TListRows other({{20, 0, 7}, {40, 1, 8}}, "w");
    ASSERT_TRUE(table.Merge(other, false));
    // Time 20 is mixed from sources 1 and 0, while at 40 both are 1 and it stays. At 10 and 30 the
    // second measure has no reading and must be null.
    EXPECT_EQ(cells(), "10:1 1 - 'a';20:-1 2 7 '';30:1 3 - 'c';40:1 4 8 '';");
    table.ClearRows();
    // Fewer rows, an empty cell where the last read had a value, no notes.
    TListRows second({{15, 2, none}, {25, 2, 6}});
    ASSERT_TRUE(table.Merge(second, false));
    // Row 0 held the value 1 and the note "a" in the last read, and row 1 held 7 in the second
    // measure. None of these may appear here.
    EXPECT_EQ(cells(), "15:2 - - '';25:2 6 - '';");
    table.ClearRows();
    // Given out of order, on the emptied table.
    TListRows third({{50, 0, 9, "z"}, {45, 0, none}});
    ASSERT_TRUE(table.Merge(third, false));
    // Time 45 arrives second but belongs first, so 50 must move up together with its value and
    // note, leaving 45 with an empty cell and no note.
    EXPECT_EQ(cells(), "45:0 - - '';50:0 9 - 'z';");
  }
}

}  // namespace
}  // namespace mrl::windowstest
