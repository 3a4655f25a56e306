// Does a statistic query open one read per device, find each parameter's read, keep rowid order among equal times and sort the fetched rows; does the row reader stream the same rows in the same order, from one snapshot?
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/Device.h"
#include "core/StatisticQuery.h"
#include "platform/Clock.h"
#include "platform/Sqlite.h"
#include "support/DeviceListFixture.h"
#include "support/TestKinds.h"

namespace mrl {
namespace {

using namespace mrl::dbtest;

// Gives each test devices whose databases hold known rows. Tests compare times relative to kT, so
// an expected time is always the offset that was written.
class StatisticQuery : public test::TDeviceListFixture {
 protected:
  StatisticQuery() : TDeviceListFixture("mrl-statquery") {}

  // A device with two double parameters and rows at kT + k seconds holding
  // k and 10 k.
  TTestDevice* NewDevice(int aRows, bool aOpen = true) {
    // Parameters are added before InitializeDatabase, so both measure fields already exist when
    // the database is set up. With aOpen false the function returns before that step and leaves a
    // device whose statistic cannot be read, which the failure tests rely on.
    auto* d = AddTestDevice();
    TChannel* c = d->AddChannel();
    auto* a = TTestDevice::AddParameter<TTestDoubleParameter>(c);
    auto* b = TTestDevice::AddParameter<TTestDoubleParameter>(c);
    if (!aOpen) return d;
    d->InitializeDatabase();
    // With aRows = 5 the rows stand at offsets 0, 1000, 2000, 3000 and 4000 ms and hold 0..4 in
    // the first parameter and 0, 10, 20, 30, 40 in the second.
    for (int k = 0; k < aRows; ++k)
      d->WriteToDatabaseDownload(kT + k * 1000,
                                 {{a->MeasureFieldName(), static_cast<double>(k)},
                                  {b->MeasureFieldName(), static_cast<double>(10 * k)}},
                                 TDevice::TDataSource::dsAutomaticStatistic);
    return d;
  }
  // Addresses the rows by index instead of walking with First and Next, so the result does not
  // depend on where the data set's cursor stands.
  static std::vector<int64_t> Times(const TStatisticDataSet& q) {
    std::vector<int64_t> r;
    const int f = q.FieldIndex("DataDateTime");
    for (std::size_t i = 0; i < q.RecordCount(); ++i) r.push_back(q.AsInteger(i, static_cast<std::size_t>(f)));
    return r;
  }
};

TEST_F(StatisticQuery, OneReadPerDeviceInOrderOfFirstAppearance) {
  TTestDevice* a = NewDevice(5);
  TTestDevice* b = NewDevice(3);
  // Has a readable database but is not passed to the query, so its parameter must not be located.
  TTestDevice* stranger = NewDevice(1);
  TParameter* a0 = a->Parameters()[0];
  TParameter* a1 = a->Parameters()[1];
  TParameter* b0 = b->Parameters()[0];
  // The null entry must be skipped, and a1, though listed after b0, must join the read already
  // opened for a instead of starting a third one.
  IStatisticQueryPtr q = TStatisticQuery::Create({a0, nullptr, b0, a1}, kT + 1000, kT + 3000, false, false, true, false);
  std::vector<TStatisticDataSet*> queries = q->GetQueries();
  // Stops the test here on a wrong count, because the next checks index into the list.
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0]->Tag(), a);
  EXPECT_EQ(queries[1]->Tag(), b);
  EXPECT_EQ(q->LocateParameter(a0), queries[0]);
  EXPECT_EQ(q->LocateParameter(a1), queries[0]);
  EXPECT_EQ(q->LocateParameter(b0), queries[1]);
  EXPECT_EQ(q->LocateParameter(stranger->Parameters()[0]), nullptr);
  EXPECT_EQ(q->LocateParameter(nullptr), nullptr);

  // Each read holds only its own device's parameters, each value field
  // naming its parameter.
  TStatisticDataSet& qa = *q->LocateParameter(a0);
  // Four fields: DataDateTime, the measures of a0 and a1 in the order asked for, and rowid last.
  ASSERT_EQ(qa.FieldCount(), 4u);
  EXPECT_EQ(qa.Fields()[1].Parameter, a0);
  EXPECT_EQ(qa.Fields()[2].Parameter, a1);
  // Both ends of the period are included: of the offsets 0 to 4000 exactly 1000, 2000 and 3000
  // remain.
  EXPECT_EQ(Times(qa), (std::vector<int64_t>{kT + 1000, kT + 2000, kT + 3000}));
  // Row 2 of the read is the one written with k = 3, so the second parameter holds 10 * 3 = 30.
  EXPECT_EQ(qa.AsFloat(2, static_cast<std::size_t>(qa.FieldIndex(a1->MeasureFieldName()))), 30.0);
  TStatisticDataSet& qb = *q->LocateParameter(b0);
  ASSERT_EQ(qb.FieldCount(), 3u);
  EXPECT_EQ(qb.Fields()[1].Name, b0->MeasureFieldName());
  // Device b has rows only up to offset 2000, so the same period gives it two rows; each device's
  // read has its own row count.
  EXPECT_EQ(Times(qb), (std::vector<int64_t>{kT + 1000, kT + 2000}));

  // Only DataDateTime and rowid without measures and comments; a period of
  // one millisecond.
  q = TStatisticQuery::Create({a0}, kT + 2000, kT + 2000, false, false, false, false);
  // The third flag is now false, which drops the measure field although a0 still decides which
  // device is read.
  ASSERT_EQ(q->GetQueries().size(), 1u);
  TStatisticDataSet& only = *q->GetQueries()[0];
  ASSERT_EQ(only.FieldCount(), 2u);
  EXPECT_EQ(only.Fields()[0].Name, "DataDateTime");
  EXPECT_EQ(only.Fields()[1].Name, "rowid");
  // Start and end are the same instant and the row at that instant is still returned, so neither
  // bound is exclusive.
  EXPECT_EQ(Times(only), (std::vector<int64_t>{kT + 2000}));
}

TEST_F(StatisticQuery, NoParametersNoReads) {
  // An empty parameter list is a valid query with no reads. Sorting it does nothing and does not
  // throw, although the field name is found in no data set.
  IStatisticQueryPtr q = TStatisticQuery::Create({}, 0, kT, true, true, true, true);
  EXPECT_TRUE(q->GetQueries().empty());
  q->OrderBy("DataDateTime", "D");
  EXPECT_EQ(q->LocateParameter(nullptr), nullptr);
}

TEST_F(StatisticQuery, AFailingReadLeavesTheConstructor) {
  TTestDevice* a = NewDevice(2);
  TTestDevice* closed = NewDevice(0, false);
  // The readable device comes first and the unopened one second. The exception must leave Create
  // instead of giving back a query that covers only the first device.
  EXPECT_ANY_THROW(TStatisticQuery::Create({a->Parameters()[0], closed->Parameters()[0]}, 0, kT * 2, false, false,
                                           true, false));
}

TEST_F(StatisticQuery, EqualTimesKeepRowidOrderAndOrderBySortsStably) {
  // An older table without the unique index holds rows of equal times.
  auto* d = AddTestDevice();
  auto* p = TTestDevice::AddParameter<TTestDoubleParameter>(d->AddChannel());
  {
    // The inner block closes this connection before InitializeDatabase works on the same file.
    TSQLiteConnection old(d->DatabaseFile());
    old.ExecuteScript("CREATE TABLE [STATISTIC] ([InsertDateTime] INT64, [DataDateTime] INT64, [DataSource] INTEGER, [" +
                      d->CommentFieldName() + "] TEXT, [" + d->Channels()[0]->CommentFieldName() + "] TEXT, " +
                      p->MeasureFieldSQLSchema() + ", " + p->CommentFieldSQLSchema() + ")");
  }
  d->InitializeDatabase();
  // Each value equals the rowid its row gets, because the rows go into an empty table in this
  // order. The expected lists below can therefore be read as lists of rowids.
  const std::vector<std::pair<int64_t, double>> rows{{2000, 1}, {1000, 2}, {2000, 3}, {3000, 4}, {2000, 5}, {1000, 6}};
  for (const auto& [t, v] : rows)
    d->WriteToDatabaseDownload(kT + t, {{p->MeasureFieldName(), v}}, TDevice::TDataSource::dsAutomaticStatistic);

  IStatisticQueryPtr q = TStatisticQuery::Create({p}, kT, kT + 3000, false, false, true, false);
  // This reference stays in use across the OrderBy calls, which reorder the rows inside the same
  // data set.
  TStatisticDataSet& r = *q->LocateParameter(p);
  auto values = [&] {
    std::vector<double> v;
    // First rewinds on each call, so the lambda can be run again after every sort. Field 1 is the
    // measure, right after DataDateTime.
    for (r.First(); !r.Eof(); r.Next()) v.push_back(r.AsFloat(r.RecNo(), 1));
    return v;
  };
  // Offset 1000 holds rowids 2 and 6, offset 2000 holds 1, 3 and 5, offset 3000 holds 4.
  EXPECT_EQ(values(), (std::vector<double>{2, 6, 1, 3, 5, 4}));
  q->OrderBy("DataDateTime", "D");
  // Only the times are reversed. The three rows at 2000 stay 1, 3, 5; a sort that merely reversed
  // the list would give 5, 3, 1.
  EXPECT_EQ(values(), (std::vector<double>{4, 1, 3, 5, 2, 6}));
  q->OrderBy(p->MeasureFieldName(), "A");
  EXPECT_EQ(values(), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  q->OrderBy("rowid", "D");
  EXPECT_EQ(values(), (std::vector<double>{6, 5, 4, 3, 2, 1}));
  // Once there is a read to sort, an unknown field is an error, and so is a direction other than
  // the "A" and "D" used above.
  EXPECT_THROW(q->OrderBy("NoSuchField", "A"), std::invalid_argument);
  EXPECT_THROW(q->OrderBy("DataDateTime", "X"), std::invalid_argument);
}

TEST_F(StatisticQuery, TheReaderStreamsTheRowsOfOneSnapshotInOrder) {
  // Rows of equal times from an older table without the unique index, and a
  // row with a NULL cell.
  auto* d = AddTestDevice();
  TChannel* c = d->AddChannel();
  auto* p = TTestDevice::AddParameter<TTestDoubleParameter>(c);
  auto* q = TTestDevice::AddParameter<TTestDoubleParameter>(c);
  {
    // Closed at the end of the block, before the device initializes the same file.
    TSQLiteConnection old(d->DatabaseFile());
    old.ExecuteScript("CREATE TABLE [STATISTIC] ([InsertDateTime] INT64, [DataDateTime] INT64, [DataSource] INTEGER, [" +
                      d->CommentFieldName() + "] TEXT, [" + c->CommentFieldName() + "] TEXT, " +
                      p->MeasureFieldSQLSchema() + ", " + p->CommentFieldSQLSchema() + ", " +
                      q->MeasureFieldSQLSchema() + ", " + q->CommentFieldSQLSchema() + ")");
  }
  d->InitializeDatabase();
  // The row at 4000 lies outside the first reader's period and must not be counted there.
  const std::vector<std::pair<int64_t, double>> rows{{2000, 1}, {1000, 2}, {2000, 3}, {3000, 4}, {4000, 5}};
  for (const auto& [t, v] : rows)
    d->WriteToDatabaseDownload(kT + t, {{p->MeasureFieldName(), v}, {q->MeasureFieldName(), v * 10}},
                               TDevice::TDataSource::dsAutomaticStatistic);
  // Only p gets a value, so the cell of q in this row is NULL.
  d->WriteToDatabaseDownload(kT + 2500, {{p->MeasureFieldName(), 9.0}}, TDevice::TDataSource::dsAutomaticStatistic);

  // The parameters are passed in the reverse of their table order; the columns must follow the
  // caller's order.
  TStatisticReader reader(*d, {q, p}, kT + 1000, kT + 3000);
  EXPECT_EQ(reader.Columns(), (std::vector<TParameter*>{q, p}));
  // Offsets 1000, 2000 twice, 2500 and 3000 make five rows.
  EXPECT_EQ(reader.Count(), 5);
  // Written after the reader opened: neither counted nor read.
  d->WriteToDatabaseDownload(kT + 1500, {{p->MeasureFieldName(), 7.0}}, TDevice::TDataSource::dsAutomaticStatistic);
  std::vector<std::string> seen;
  // Column indexes count the requested measures, so 0 is q and 1 is p. IsNull is asked first
  // because a NULL cell has no number to print.
  const int64_t visited = reader.Visit([&](const TStatisticRow& aRow) {
    seen.push_back(std::to_string(aRow.DataDateTime() - kT) + ":" +
                   (aRow.IsNull(0) ? std::string("null") : std::to_string(static_cast<int>(aRow.AsFloat(0)))) + ":" +
                   std::to_string(static_cast<int>(aRow.AsFloat(1))));
    return true;
  });
  EXPECT_EQ(visited, 5);
  // The row written at 1500 would stand second here if the walk saw later writes. The two rows at
  // 2000 keep the order in which they were inserted.
  EXPECT_EQ(seen, (std::vector<std::string>{"1000:20:2", "2000:10:1", "2000:30:3", "2500:null:9", "3000:40:4"}));

  // A visitor that has enough stops the walk.
  TStatisticReader again(*d, {p}, 0, kT * 2);
  // Opened after the late write and over a period that takes in all rows: five from the list, the
  // one at 2500 and the one at 1500.
  EXPECT_EQ(again.Count(), 7);
  // The row on which the visitor returns false still counts as visited, hence 1 and not 0.
  EXPECT_EQ(again.Visit([](const TStatisticRow&) { return false; }), 1);
  // With every field asked for, the measures stay aligned although the
  // source, the insertion time and the comments stand between them; the
  // cursor gives the same rows in the same order.
  TStatisticReaderFields all;
  all.InsertDateTime = all.DataSource = all.Comments = true;
  TStatisticReader full(*d, {q, p}, kT + 2000, kT + 2500, all);
  EXPECT_EQ(full.Columns(), (std::vector<TParameter*>{q, p}));
  // Written in lower case on purpose: field names are matched without regard to case.
  const int source = full.FieldIndex("datasource");
  const int comment = full.FieldIndex(p->CommentFieldName());
  // Both indexes are used to read cells below, so a missing field must end the test here.
  ASSERT_GE(source, 0);
  ASSERT_GE(comment, 0);
  EXPECT_GE(full.FieldIndex("InsertDateTime"), 0);
  EXPECT_EQ(full.FieldIndex("missing"), -1);
  seen.clear();
  // Next is called before the first Row, so a new reader stands ahead of its first row. IsNull and
  // AsFloat take measure indexes, while FieldInteger and FieldIsNull take the field indexes looked
  // up above.
  while (full.Next()) {
    const TStatisticRow& row = full.Row();
    seen.push_back(std::to_string(row.DataDateTime() - kT) + ":" +
                   (row.IsNull(0) ? std::string("null") : std::to_string(static_cast<int>(row.AsFloat(0)))) + ":" +
                   std::to_string(static_cast<int>(row.AsFloat(1))) + ":" + std::to_string(row.FieldInteger(source)) +
                   ":" + (row.FieldIsNull(comment) ? "-" : row.FieldText(comment)));
  }
  // The fourth part is the stored number of dsAutomaticStatistic, 1; the dash stands for a comment
  // that was never written and reads as NULL.
  EXPECT_EQ(seen, (std::vector<std::string>{"2000:10:1:1:-", "2000:30:3:1:-", "2500:null:9:1:-"}));

  // A device without a database cannot be read.
  TTestDevice* closed = NewDevice(0, false);
  // The constructor itself throws; no row has to be asked for first.
  EXPECT_ANY_THROW(TStatisticReader(*closed, closed->Parameters(), 0, kT));
}

}  // namespace
}  // namespace mrl
