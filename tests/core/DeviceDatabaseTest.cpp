// Does a device database store exactly the rows its write rules, polls, downloads and recalculations call for, survive a killed writer, and read ranges through its index?
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Config.h"
#include "core/Device.h"
#include "core/DeviceDatabase.h"
#include "core/LanguageManager.h"
#include "core/Schedule.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"
#include "platform/Sqlite.h"
#include "support/TestKinds.h"

// Runs devices against real SQLite files in a temporary folder and compares what the STATISTIC
// table holds with rows written out by hand. A test adds channels and parameters to a device,
// calls InitializeDatabase to build the table from them, then sets values and a poll time on a
// fake clock and stores a row through the real-time or the download path. Select and Rows read the
// result back with plain SQL, keeping the storage type of the cells. A derived fixture adds a
// chain of calculated parameters for downloads, range reads, recalculation and backup. The last
// test starts a separate writer process, which is handed the environment declared here, and kills
// it.
extern char** environ;

namespace mrl {
namespace {

using namespace mrl::dbtest;
using Row = std::vector<TDatabaseValue>;

// Stands for SQL NULL in expected rows. Comparing two cells compares the kind of value first, so
// Null differs from 0 and from an empty text, and int64_t{20} differs from 20.0.
const TDatabaseValue Null{std::monostate{}};

// Takes the month from 1 and the full year, while std::tm counts months from 0 and years from
// 1900: March 2024 becomes tm_mon 2 and tm_year 124. The result is in milliseconds of local time,
// like the clock and the DataDateTime column.
int64_t Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  return LocalTmToUnixMs(tm);
}

// The cell keeps the type SQLite stored, not the one the column was declared with, so a test
// notices an integer saved as a real. Text and blobs both take the default branch, which lets a
// test cast a column to BLOB and still compare it with a string.
TDatabaseValue CellOf(TSQLiteStatement& st, int col) {
  switch (st.ColumnType(col)) {
    case SQLITE_INTEGER:
      return st.ColumnInt64(col);
    case SQLITE_FLOAT:
      return st.ColumnDouble(col);
    case SQLITE_NULL:
      return Null;
    default:
      return st.ColumnText(col);
  }
}

// The monitor is held from preparing the statement to its last step, so another thread on the same
// connection cannot come in between. The statement is declared after the lock and is therefore
// destroyed before the lock is released.
std::vector<Row> Select(TSQLiteConnection& c, const std::string& sql) {
  TMonitorLock lock(c.Monitor());
  TSQLiteStatement st = c.Prepare(sql);
  std::vector<Row> rows;
  while (st.Step()) {
    Row r;
    for (int i = 0; i < st.ColumnCount(); ++i) r.push_back(CellOf(st, i));
    rows.push_back(std::move(r));
  }
  return rows;
}

// Column names are built from GUIDs in braces with a suffix such as "__measure", which SQL does
// not accept as bare identifiers.
std::string Q(const std::string& name) { return QuoteIdentifier(name); }

class DeviceDatabase : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mrl-devicedb-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FDir = pattern;
    // Must come before a device works out its DatabaseFile, because the path is built under this
    // folder.
    SetConfigDirectoryOverride(FDir);
    SetClock(&FClock);
    TLanguageManager::GetInstance().SetRussianLanguage();
  }
  void TearDown() override {
    // The list owns the devices. Extract hands the ownership back and reset destroys the device
    // here, while the clock is still installed and before the folder holding its open database is
    // deleted.
    for (TDevice* d : FDevices) Devices().Extract(d).reset();
    // The installed clock is a member of this fixture, so the process-wide pointer to it has to go
    // before the fixture does.
    SetClock(nullptr);
    // The language is process-wide and one test switches it to English. Restoring it here also
    // covers a test that left early through a failed ASSERT.
    TLanguageManager::GetInstance().SetRussianLanguage();
    SetConfigDirectoryOverride("");
    // With an error code, a folder that cannot be removed does not throw out of the tear-down.
    std::error_code ec;
    std::filesystem::remove_all(FDir, ec);
  }

  // A device in the process-wide list, so that calculated parameters find
  // their variables.
  TTestDevice* NewDevice() {
    // Add takes the ownership and returns a plain pointer. FDevices remembers it so that TearDown
    // can take the device out of the list again.
    TDevice* d = Devices().Add(std::make_unique<TTestDevice>());
    FDevices.push_back(d);
    return static_cast<TTestDevice*>(d);
  }

  // The default tail sorts by time because tests compare whole row lists. A caller that passes its
  // own tail replaces the sorting too: "" suits COUNT(*), while a WHERE clause matching several
  // rows needs its own ORDER BY.
  std::vector<Row> Rows(TDevice* d, const std::string& columns, const std::string& tail = "ORDER BY DataDateTime") {
    return Select(*d->FDConnection(), "SELECT " + columns + " FROM STATISTIC " + tail);
  }

  // Only moves the clock and stamps the poll time with it; no value is read and no row is written.
  // The test sets the parameter values itself and then asks TimeToWriteToDatabase or writes
  // directly.
  void Poll(TTestDevice* d, int64_t t) {
    FClock.Set(t);
    d->SetPollTime(NowUnixMs());
  }

  // Starts on a whole second. Real-time rows are stored under whole seconds, so tests that take
  // their t from this clock can compare it with DataDateTime unchanged.
  TFakeClock FClock{Local(2024, 3, 15, 12, 0, 0)};
  std::string FDir;
  std::vector<TDevice*> FDevices;
};

// ---------------------------------------------------------------------------
// The table

TEST_F(DeviceDatabase, NewTableHasItsColumnsInOrderAndTheUniqueIndex) {
  TTestDevice* d = NewDevice();
  // The expected order is three fixed columns, the device's comment, and then, channel by channel,
  // the channel's comment followed by a measure and a comment column for its parameters. The
  // declared type of a measure depends on the parameter: REAL for a double, INT64 for an integer.
  std::vector<std::pair<std::string, std::string>> expected{
      {"InsertDateTime", "INT64"}, {"DataDateTime", "INT64"}, {"DataSource", "INTEGER"}, {d->CommentFieldName(), "TEXT"}};
  for (int c = 0; c < 2; ++c) {
    TChannel* channel = d->AddChannel();
    expected.push_back({channel->CommentFieldName(), "TEXT"});
    for (int p = 0; p < 2; ++p) {
      TParameter* parameter = TTestDevice::AddParameter<TTestDoubleParameter>(channel);
      expected.push_back({parameter->MeasureFieldName(), "REAL"});
      expected.push_back({parameter->CommentFieldName(), "TEXT"});
    }
  }
  d->InitializeDatabase();
  ASSERT_NE(d->FDConnection(), nullptr);
  EXPECT_EQ(d->DatabaseFile(), FDir + "/databases/" + GUIDToString(d->GUID()) + ".sqlite3");

  auto columns = [&] {
    std::vector<std::pair<std::string, std::string>> result;
    for (const Row& r : Select(*d->FDConnection(), "PRAGMA table_info(STATISTIC)"))
      result.push_back({std::get<std::string>(r[1]), std::get<std::string>(r[2])});
    return result;
  };
  // 4 leading columns + 2 channels × (1 comment + 2 parameters × 2 columns) = 14.
  ASSERT_EQ(expected.size(), 14u);
  EXPECT_EQ(columns(), expected);

  // index_list returns a sequence number, the name and the unique flag. The unique index matters
  // beyond speed: it is what makes a second row for the same DataDateTime disappear instead of
  // being stored twice.
  std::vector<Row> indexes = Select(*d->FDConnection(), "PRAGMA index_list(STATISTIC)");
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(std::get<std::string>(indexes[0][1]), "idDataDateTime");
  EXPECT_EQ(std::get<int64_t>(indexes[0][2]), 1);  // unique
  // index_xinfo gives the column name in cell 2 and the descending flag in cell 3. It also lists
  // the rowid that ends an index entry, hence at least one row and not exactly one.
  std::vector<Row> indexed = Select(*d->FDConnection(), "PRAGMA index_xinfo(idDataDateTime)");
  ASSERT_GE(indexed.size(), 1u);
  EXPECT_EQ(std::get<std::string>(indexed[0][2]), "DataDateTime");
  EXPECT_EQ(std::get<int64_t>(indexed[0][3]), 0);  // ascending

  // An existing table gains the columns of objects added since, at the end;
  // DropColumns leaves it alone, and the columns of objects gone stay.
  TChannel* later = d->AddChannel();
  TParameter* integer = TTestDevice::AddParameter<TTestIntegerParameter>(later);
  expected.push_back({later->CommentFieldName(), "TEXT"});
  expected.push_back({integer->MeasureFieldName(), "INT64"});
  expected.push_back({integer->CommentFieldName(), "TEXT"});
  // Called again on a device that is already open: this call compares the table with the present
  // objects and appends the three missing columns.
  d->InitializeDatabase();
  EXPECT_EQ(columns(), expected);
  d->DropColumns();
  // Removes the channel with its parameter, so later and integer must not be used from here on.
  // The expected list holds copies of their column names and stays valid.
  d->Channels().pop_back();
  d->InitializeDatabase();
  EXPECT_EQ(columns(), expected);
}

TEST_F(DeviceDatabase, ADatabaseThatCannotBeOpenedLeavesTheDeviceWithoutConnection) {
  TTestDevice* d = NewDevice();
  TTestDevice::AddParameter<TTestDoubleParameter>(d->AddChannel());
  std::filesystem::create_directories(d->DatabaseFile());  // a folder where the file should be
  EXPECT_ANY_THROW(d->InitializeDatabase());
  EXPECT_EQ(d->FDConnection(), nullptr);
  d->SetWriteStatistic(true);
  Poll(d, FClock.NowUnixMs());
  // Without a connection the two write calls do nothing and do not throw, so polling and downloads
  // can go on. QueryStatistic throws instead, since its caller waits for data, and the backup is
  // refused with a null pointer.
  EXPECT_NO_THROW(d->WriteToDatabaseRealTime());
  EXPECT_NO_THROW(d->WriteToDatabaseDownload(FClock.NowUnixMs(), {}, TDevice::TDataSource::dsManualStatistic));
  EXPECT_THROW(d->QueryStatistic(d->Parameters(), 0, 1, true, true, true, true), std::runtime_error);
  EXPECT_EQ(d->CreateFDSQLiteBackup(), nullptr);
}

TEST_F(DeviceDatabase, ADeviceFileWithTwoHundredParametersGetsItsTableAndLaterColumns) {
  // A static local runs its initializer once per process, so repeating the test does not register
  // the classes twice. LoadDevice needs them registered to create the objects the saved file
  // names.
  static const bool registered = [] {
    RegisterDeviceClass(TTestDevice::StaticClass());
    RegisterParameterClass(TTestDoubleParameter::StaticClass());
    RegisterParameterClass(TTestIntegerParameter::StaticClass());
    return true;
  }();
  (void)registered;
  std::string file;
  {
    // The source device lives in this block alone and is not in the process-wide list. It is gone
    // before the file is loaded, so two devices with the same GUIDs do not exist together.
    TTestDevice source;
    for (int c = 0; c < 4; ++c) {
      TChannel* channel = source.AddChannel("Канал " + std::to_string(c + 1));
      for (int p = 0; p < 50; ++p) {
        // Every fifth parameter is an integer, which gives 40 doubles and 10 integers per channel
        // and mixes both column types in the long table definition.
        if (p % 5 == 4)
          TTestDevice::AddParameter<TTestIntegerParameter>(channel);
        else
          TTestDevice::AddParameter<TTestDoubleParameter>(channel);
      }
    }
    source.SaveDevice();
    file = source.ConfigFile();
  }
  std::unique_ptr<TDevice> loaded = TDevice::LoadDevice(file);
  ASSERT_NE(loaded, nullptr);
  // This device comes from the loader and not from NewDevice, so it is put into the list and into
  // FDevices by hand. Otherwise formulas could not find it and TearDown would not remove it.
  auto* d = static_cast<TTestDevice*>(Devices().Add(std::move(loaded)));
  FDevices.push_back(d);
  ASSERT_NE(d->FDConnection(), nullptr);  // the loader opened it
  ASSERT_EQ(d->Parameters().size(), 200u);
  // 3 fixed columns + 1 device comment + 4 channel comments + 200 parameters × 2 = 408.
  EXPECT_EQ(Select(*d->FDConnection(), "PRAGMA table_info(STATISTIC)").size(), 3u + 1 + 4 + 2 * 200);

  d->SetWriteStatistic(true);
  auto* first = static_cast<TTestDoubleParameter*>(d->Parameters()[0]);
  first->SetValue(1.25);
  const int64_t t1 = FClock.NowUnixMs();
  Poll(d, t1);
  d->WriteToDatabaseRealTime();
  // The query returns fewer fields than the table has columns: DataDateTime and rowid, the
  // device's comment, and two per parameter, 403 in all. InsertDateTime and DataSource were not
  // asked for, and channel comments are not part of a range read.
  EXPECT_EQ(d->QueryStatistic(d->Parameters(), t1, t1, false, false, true, true)->FieldCount(), 2u + 1 + 2 * 200);

  // A parameter added later: its columns are appended, the old row reads NULL
  // there, the next row carries its value.
  auto* added = TTestDevice::AddParameter<TTestDoubleParameter>(d->Channels()[1].get());
  // With one decimal, 7.25 is stored as 7.3, because halves are rounded away from zero. The row
  // and the range read below both have to show the rounded value.
  added->SetDecimal(1);
  // Extends the table of the open database at once, without another InitializeDatabase. The next
  // write already has to name the new columns.
  added->AddColumns();
  added->SetValue(7.25);
  const int64_t t2 = t1 + 1000;
  Poll(d, t2);
  d->WriteToDatabaseRealTime();
  std::vector<Row> rows = Rows(d, "DataDateTime, " + Q(first->MeasureFieldName()) + ", " + Q(added->MeasureFieldName()) +
                                      ", " + Q(added->CommentFieldName()));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], (Row{t1, 1.25, Null, Null}));
  EXPECT_EQ(rows[1], (Row{t2, 1.25, 7.3, Null}));
  EXPECT_EQ(Select(*d->FDConnection(), "PRAGMA table_info(STATISTIC)").size(), 3u + 1 + 4 + 2 * 201);
  std::unique_ptr<TStatisticDataSet> read = d->QueryStatistic({added}, t1, t2, false, false, true, true);
  ASSERT_EQ(read->RecordCount(), 2u);
  const auto measure = static_cast<std::size_t>(read->FieldIndex(added->MeasureFieldName()));
  EXPECT_TRUE(read->IsNull(0, measure));
  EXPECT_EQ(read->AsFloat(1, measure), 7.3);

  // The columns of a removed parameter stay, with their data.
  d->Channels()[1]->Parameters().pop_back();
  d->DropColumns();
  Poll(d, t2 + 1000);
  d->WriteToDatabaseRealTime();
  EXPECT_EQ(Select(*d->FDConnection(), "PRAGMA table_info(STATISTIC)").size(), 3u + 1 + 4 + 2 * 201);
  EXPECT_EQ(Rows(d, "COUNT(*)", ""), (std::vector<Row>{{int64_t{3}}}));

  // A channel added later brings its comment column and its parameters'.
  TTestChannel* channel = d->AddChannel("Канал 5");
  channel->AddColumn();
  auto* integer = TTestDevice::AddParameter<TTestIntegerParameter>(channel);
  integer->AddColumns();
  integer->SetValue(12);
  channel->SetWarningString("новый");
  // The fourth row of this table. The three before it were written before the channel existed and
  // read NULL in its columns.
  Poll(d, t2 + 2000);
  d->WriteToDatabaseRealTime();
  EXPECT_EQ(Rows(d, Q(channel->CommentFieldName()) + ", " + Q(integer->MeasureFieldName())),
            (std::vector<Row>{{Null, Null}, {Null, Null}, {Null, Null}, {std::string("новый"), int64_t{12}}}));
  // A column that is there already is refused.
  EXPECT_ANY_THROW(integer->AddColumns());
}

// ---------------------------------------------------------------------------
// Write rules

TEST_F(DeviceDatabase, EveryPollOfOneSecondGivesOneRow) {
  TTestDevice* d = NewDevice();
  auto* p = TTestDevice::AddParameter<TTestDoubleParameter>(d->AddChannel());
  d->InitializeDatabase();
  d->SetWriteStatistic(true);
  d->SetWriteStatisticPattern(TDevice::TWriteStatisticPattern::wspAll);
  d->SetPollPeriod(1000);
  const int64_t t = Local(2024, 3, 15, 12, 0, 0);

  // Polls at t + 100 ms and t + 900 ms are both cut down to the second t. The rule says yes both
  // times; it is the unique index that drops the second row, so the first value, 1.5, stays.
  p->SetValue(1.5);
  Poll(d, t + 100);
  ASSERT_TRUE(d->TimeToWriteToDatabase());
  d->WriteToDatabaseRealTime();
  p->SetValue(2.5);
  Poll(d, t + 900);  // the same second
  ASSERT_TRUE(d->TimeToWriteToDatabase());
  d->WriteToDatabaseRealTime();
  EXPECT_EQ(Rows(d, "InsertDateTime, DataDateTime, DataSource, " + Q(p->MeasureFieldName())),
            (std::vector<Row>{{t, t, int64_t{0}, 1.5}}));

  d->SetWriteStatistic(false);
  EXPECT_FALSE(d->TimeToWriteToDatabase());
  d->SetWriteStatistic(true);
  // A number that matches no known pattern means no writing, not writing at every poll.
  d->SetWriteStatisticPattern(static_cast<TDevice::TWriteStatisticPattern>(7));
  EXPECT_FALSE(d->TimeToWriteToDatabase());
}

// One poll of a timetable: when it happens, whether the rule asks for a row, and the timestamp
// that row must carry. The Row fields are left at 0 and not read when Written is false.
struct TPollCase {
  int Hour, Minute, Second;
  bool Written;
  int RowHour, RowMinute, RowSecond;
};

TEST_F(DeviceDatabase, EveryXWritesThePlannedMomentOfTheLastPollBeforeIt) {
  TTestDevice* d = NewDevice();
  auto* p = TTestDevice::AddParameter<TTestDoubleParameter>(d->AddChannel());
  d->InitializeDatabase();
  d->SetWriteStatistic(true);
  d->SetWriteStatisticPattern(TDevice::TWriteStatisticPattern::wspEveryX);
  d->SetWriteStatisticPeriod(60000);
  // With 25 s between polls and a row planned each minute, the poll at 12:00:50 writes the row of
  // 12:01:00, since the next poll would come at 12:01:15 and miss it. The poll at 12:00:25 waits,
  // because 12:00:50 is still in time.
  d->SetPollPeriod(25000);
  d->SetNextDatabaseWrite(Local(2024, 3, 15, 12, 0, 0));  // the start of polling

  const TPollCase cases[] = {
      {12, 0, 0, true, 12, 0, 0},  {12, 0, 25, false, 0, 0, 0}, {12, 0, 50, true, 12, 1, 0},
      {12, 1, 15, false, 0, 0, 0}, {12, 1, 40, true, 12, 2, 0},
  };
  std::vector<Row> expected;
  double value = 0;
  for (const TPollCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Hour) + ":" + std::to_string(c.Minute) + ":" + std::to_string(c.Second));
    const int64_t t = Local(2024, 3, 15, c.Hour, c.Minute, c.Second);
    p->SetValue(value += 1);
    Poll(d, t);
    // TimeToWriteToDatabase does more than answer. When a row is due it also sets
    // DatabaseTimestamp and moves NextDatabaseWrite one period on, as the two checks below show,
    // so it is to be asked once per poll and before the write.
    ASSERT_EQ(d->TimeToWriteToDatabase(), c.Written);
    if (!c.Written) continue;
    const int64_t row = Local(2024, 3, 15, c.RowHour, c.RowMinute, c.RowSecond);
    EXPECT_EQ(d->DatabaseTimestamp(), row);
    EXPECT_EQ(d->NextDatabaseWrite(), row + 60000);
    d->WriteToDatabaseRealTime();
    // InsertDateTime is the moment of the poll and DataDateTime the planned one, so a row can be
    // stamped later than it was inserted: 12:00:50 against 12:01:00.
    expected.push_back({t, row, value});
  }
  EXPECT_EQ(Rows(d, "InsertDateTime, DataDateTime, " + Q(p->MeasureFieldName())), expected);
}

TEST_F(DeviceDatabase, EveryXWaitsForAPollThatLandsExactlyOnThePlannedMoment) {
  TTestDevice* d = NewDevice();
  auto* p = TTestDevice::AddParameter<TTestDoubleParameter>(d->AddChannel());
  d->InitializeDatabase();
  d->SetWriteStatistic(true);
  d->SetWriteStatisticPattern(TDevice::TWriteStatisticPattern::wspEveryX);
  d->SetWriteStatisticPeriod(60000);
  d->SetPollPeriod(20000);
  d->SetNextDatabaseWrite(Local(2024, 3, 15, 12, 0, 0));
  // At 12:00:40 the next poll comes at 12:01:00 itself: that poll writes the
  // moment with its own values, not this one a poll early.
  const TPollCase cases[] = {
      {12, 0, 0, true, 12, 0, 0},   {12, 0, 20, false, 0, 0, 0}, {12, 0, 40, false, 0, 0, 0},
      {12, 1, 0, true, 12, 1, 0},   {12, 1, 20, false, 0, 0, 0}, {12, 1, 40, false, 0, 0, 0},
      {12, 2, 0, true, 12, 2, 0},
  };
  for (const TPollCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Minute) + ":" + std::to_string(c.Second));
    p->SetValue(c.Second);
    Poll(d, Local(2024, 3, 15, c.Hour, c.Minute, c.Second));
    // No row is written in this test. The planned moment moves on through this call alone, which
    // is why the later cases still come out right.
    ASSERT_EQ(d->TimeToWriteToDatabase(), c.Written);
    if (c.Written) EXPECT_EQ(d->DatabaseTimestamp(), Local(2024, 3, 15, c.RowHour, c.RowMinute, c.RowSecond));
  }
}

TEST_F(DeviceDatabase, ByScheduleWritesTheScheduledMomentOnce) {
  TTestDevice* d = NewDevice();
  auto* p = TTestDevice::AddParameter<TTestDoubleParameter>(d->AddChannel());
  d->InitializeDatabase();
  d->SetWriteStatistic(true);
  d->SetWriteStatisticPattern(TDevice::TWriteStatisticPattern::wspBySchedule);
  d->SetPollPeriod(10000);
  // The clock has to be set before SetNextUpcoming, which here has to find 14:00 as the first full
  // hour after 13:30.
  FClock.Set(Local(2024, 3, 15, 13, 30, 0));
  // An inactive schedule that would be due at once is never looked at.
  auto inactive = std::make_unique<TSchedule>();
  inactive->Periodicity = TSchedulePeriodicity::Minutely;
  inactive->Upcoming = UnixMsToDateTime(Local(2024, 3, 15, 13, 30, 0));
  auto hourly = std::make_unique<TSchedule>();
  hourly->Active = true;
  hourly->Periodicity = TSchedulePeriodicity::Hourly;
  // The minutes and seconds of DayTime place the hourly moment within the hour; zero puts it on
  // the hour itself.
  hourly->DayTime = EncodeTime(0, 0, 0);
  hourly->SetNextUpcoming();
  d->WriteStatisticSchedule().push_back(std::move(inactive));
  d->WriteStatisticSchedule().push_back(std::move(hourly));

  // Polls come 10 s apart, so 13:59:55 is the last one before 14:00:00 and writes that moment
  // early. The poll at 14:00:05 is told to write 14:00:00 once more, and the unique index keeps
  // the earlier row. At 13:59:45 the next poll is still in time, so nothing is due.
  const TPollCase cases[] = {
      {13, 59, 45, false, 0, 0, 0}, {13, 59, 55, true, 14, 0, 0}, {14, 0, 5, true, 14, 0, 0},
      {14, 0, 15, false, 0, 0, 0},  {14, 59, 45, false, 0, 0, 0}, {14, 59, 55, true, 15, 0, 0},
  };
  std::vector<Row> expected;
  double value = 0;
  for (const TPollCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Hour) + ":" + std::to_string(c.Minute) + ":" + std::to_string(c.Second));
    const int64_t t = Local(2024, 3, 15, c.Hour, c.Minute, c.Second);
    p->SetValue(value += 1);
    Poll(d, t);
    ASSERT_EQ(d->TimeToWriteToDatabase(), c.Written);
    if (!c.Written) continue;
    const int64_t row = Local(2024, 3, 15, c.RowHour, c.RowMinute, c.RowSecond);
    EXPECT_EQ(d->DatabaseTimestamp(), row);
    d->WriteToDatabaseRealTime();
    // The second row of 14:00:00 is ignored.
    if (expected.empty() || std::get<int64_t>(expected.back()[1]) != row) expected.push_back({t, row, value});
  }
  EXPECT_EQ(Rows(d, "InsertDateTime, DataDateTime, " + Q(p->MeasureFieldName())), expected);
}

TEST_F(DeviceDatabase, AnActiveScheduleWithoutItsNextMomentIsMovedToIt) {
  TTestDevice* d = NewDevice();
  TTestDevice::AddParameter<TTestDoubleParameter>(d->AddChannel());
  d->InitializeDatabase();
  d->SetWriteStatistic(true);
  d->SetWriteStatisticPattern(TDevice::TWriteStatisticPattern::wspBySchedule);
  d->SetPollPeriod(10000);
  FClock.Set(Local(2024, 3, 15, 13, 59, 0));
  // Switched on after loading (or taken from an editor's copy): no moment yet.
  auto hourly = std::make_unique<TSchedule>();
  hourly->Periodicity = TSchedulePeriodicity::Hourly;
  // Called while the schedule is still inactive, which leaves Upcoming empty, as the ASSERT below
  // makes sure. Setting Active first would give the schedule its moment and the case would be
  // lost.
  hourly->SetNextUpcoming();
  hourly->Active = true;
  ASSERT_TRUE(IsNoDateTime(hourly->Upcoming));
  d->WriteStatisticSchedule().push_back(std::move(hourly));
  // This poll writes nothing, but asking the rule gives the schedule its next moment, 14:00:00.
  // The poll at 13:59:55 then finds it due, because the one after would come at 14:00:05.
  Poll(d, Local(2024, 3, 15, 13, 59, 0));
  EXPECT_FALSE(d->TimeToWriteToDatabase());
  Poll(d, Local(2024, 3, 15, 13, 59, 55));
  ASSERT_TRUE(d->TimeToWriteToDatabase());
  EXPECT_EQ(d->DatabaseTimestamp(), Local(2024, 3, 15, 14, 0, 0));
}

// ---------------------------------------------------------------------------
// Real-time cells

TEST_F(DeviceDatabase, RealTimeCellsFollowActivityErrorsAndTexts) {
  TTestDevice* d = NewDevice();
  d->SetWarningString("Связь 'медленная'");
  TChannel* a = d->AddChannel();
  a->SetInfoString("Канал А");
  // Pairs a parameter with the two cells its columns must hold after one write. Where no value can
  // be stored, Measure is NULL and Comment says why.
  struct TCase {
    const char* Name;
    TParameter* Parameter;
    TDatabaseValue Measure;
    TDatabaseValue Comment;
  };
  std::vector<TCase> cases;
  auto dbl = [&](double v, int decimal) {
    auto* p = TTestDevice::AddParameter<TTestDoubleParameter>(a);
    p->SetValue(v);
    p->SetDecimal(decimal);
    return p;
  };
  // The value 1.0 is perfectly valid here and in the dormant case. It must still be stored as
  // NULL, because the state of the parameter decides before its value does.
  TParameter* inactive = dbl(1.0, 1);
  inactive->SetActive(false);
  cases.push_back({"inactive", inactive, Null, std::string("Неактивен")});
  TParameter* dormant = dbl(1.0, 1);
  dormant->SetDormant(true);
  cases.push_back({"dormant", dormant, Null, std::string("Неактивен")});
  TParameter* error = dbl(1.0, 1);
  error->SetError("Обрыв датчика 'T1'");
  cases.push_back({"error with a quote", error, Null, std::string("Обрыв датчика 'T1'")});
  // Tests rounding and texts together: 23.45 becomes 23.5, and the warning is placed before the
  // info with " | " between them.
  TParameter* texts = dbl(23.45, 1);
  texts->SetWarningString("W");
  texts->SetInfoString("I");
  cases.push_back({"half away, warning and info", texts, 23.5, std::string("W | I")});
  cases.push_back({"negative zero", dbl(-0.04, 1), 0.0, Null});
  cases.push_back({"no decimals", dbl(2.5, 0), 3.0, Null});
  TParameter* nan = dbl(std::numeric_limits<double>::quiet_NaN(), 2);
  cases.push_back({"NaN", nan, Null, std::string("Значение не является числом с плавающей точкой!")});
  // The text about the bad number comes first and the parameter's own warning is appended, so
  // neither hides the other.
  TParameter* infinite = dbl(std::numeric_limits<double>::infinity(), 2);
  infinite->SetWarningString("W");
  cases.push_back({"infinity with a warning", infinite, Null,
                   std::string("Значение не является числом с плавающей точкой! | W")});
  auto* integer = TTestDevice::AddParameter<TTestIntegerParameter>(a);
  integer->SetValue(-42);
  cases.push_back({"integer", integer, int64_t{-42}, Null});
  auto* calculated = TTestDevice::AddParameter<TTestCalculatedParameter>(a);
  // A calculated parameter reports a failed calculation instead of the text an ordinary double
  // gets for the same NaN.
  calculated->SetValue(std::numeric_limits<double>::quiet_NaN());
  cases.push_back({"calculated NaN", calculated, Null, std::string("Ошибка вычисления!")});

  TChannel* off = d->AddChannel();
  // The parameter itself stays active. An inactive channel is enough to store its parameters as
  // inactive, whatever their values.
  off->SetActive(false);
  auto* offParameter = TTestDevice::AddParameter<TTestDoubleParameter>(off);
  offParameter->SetValue(5);
  cases.push_back({"parameter of an inactive channel", offParameter, Null, std::string("Неактивен")});

  d->InitializeDatabase();
  const int64_t t = FClock.NowUnixMs();
  Poll(d, t);
  d->WriteToDatabaseRealTime();

  EXPECT_EQ(Rows(d, Q(d->CommentFieldName()) + ", " + Q(a->CommentFieldName()) + ", " + Q(off->CommentFieldName())),
            (std::vector<Row>{{std::string("Связь 'медленная'"), std::string("Канал А"), std::string("Неактивен")}}));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::vector<Row> rows = Rows(d, Q(c.Parameter->MeasureFieldName()) + ", " + Q(c.Parameter->CommentFieldName()));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], (Row{c.Measure, c.Comment}));
  }
  // 0.0 and -0.0 compare equal, so the row check above cannot see a lost or kept sign;
  // std::signbit can. cases[4] is the negative zero entry, so a case inserted before it would
  // shift this index.
  std::vector<Row> zero = Rows(d, "typeof(" + Q(cases[4].Parameter->MeasureFieldName()) + "), " +
                                      Q(cases[4].Parameter->MeasureFieldName()));
  EXPECT_FALSE(std::signbit(std::get<double>(zero[0][1])));

  // A device in error stores no value at all; the texts are in the current
  // language.
  TLanguageManager::GetInstance().SetEnglishLanguage();
  // An error on the device overrides good values: parameters that had 23.5 and -42 in the first
  // row now give NULL. The device's error text is put before its warning. The program's own words,
  // such as "Inactive", follow the language, while texts set by the test stay as they were given.
  d->SetError(true);
  d->SetErrorString("Ошибка связи!");
  Poll(d, t + 1000);
  d->WriteToDatabaseRealTime();
  std::vector<Row> rows = Rows(d, Q(d->CommentFieldName()) + ", " + Q(texts->MeasureFieldName()) + ", " +
                                      Q(integer->MeasureFieldName()) + ", " + Q(inactive->CommentFieldName()),
                               "WHERE DataDateTime = " + std::to_string(t + 1000));
  EXPECT_EQ(rows, (std::vector<Row>{{std::string("Ошибка связи! | Связь 'медленная'"), Null, Null,
                                     std::string("Inactive")}}));
}

TEST_F(DeviceDatabase, StoredValuesAreTheDecimalTextsReadBack) {
  TTestDevice* d = NewDevice();
  auto* p = TTestDevice::AddParameter<TTestDoubleParameter>(d->AddChannel());
  d->InitializeDatabase();
  // A fixed seed gives the same values in each run, so a failure can be repeated.
  std::mt19937_64 random(20240315);
  std::vector<std::pair<double, int>> values{{23.45, 1}, {1.005, 2}, {-1.005, 2}, {0.125, 2}, {2.675, 2},
                                             {1e-7, 3},  {-0.5, 0},  {1e20, 2},   {123456789.125, 2}};
  std::uniform_real_distribution<double> uniform(-5000.0, 5000.0);
  for (int i = 0; i < 3000; ++i) {
    const int decimal = static_cast<int>(random() % 7);
    double v = uniform(random);
    // Moves a third of the values onto a half of the last digit, where rounding is decided: with
    // two decimals 12.3456 becomes 12.35 + 0.005 = 12.355.
    if (i % 3 == 1) v = std::round(v * std::pow(10.0, decimal)) / std::pow(10.0, decimal) + 0.5 / std::pow(10.0, decimal);
    values.push_back({v, decimal});
  }
  int64_t t = FClock.NowUnixMs();
  {
    // One transaction around the 3009 rows avoids a commit for each of them.
    TSQLiteTransaction transaction(*d->FDConnection());
    for (const auto& [v, decimal] : values) {
      p->SetValue(v);
      p->SetDecimal(decimal);
      // Each row needs a second of its own, or the unique index would drop it and the counts below
      // would differ.
      d->SetPollTime(t += 1000);
      d->WriteToDatabaseRealTime();
    }
    transaction.Commit();
  }
  std::vector<Row> rows = Rows(d, Q(p->MeasureFieldName()));
  ASSERT_EQ(rows.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The expected number is made from text: format with the fixed number of decimals, then parse
    // with from_chars, which ignores the locale. Comparing for exact equality means a stored value
    // must be the very double a reader of that text would get.
    const std::string text = FormatFixed(values[i].first, values[i].second);
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    ASSERT_EQ(std::get<double>(rows[i][0]), expected) << text;
  }
}

// ---------------------------------------------------------------------------
// Downloaded rows

class DeviceDatabaseDownload : public DeviceDatabase {
 protected:
  void SetUp() override {
    // The folder, the clock and the language have to be in place before the devices below are
    // created.
    DeviceDatabase::SetUp();
    FDevice = NewDevice();
    FOther = NewDevice();
    TChannel* c = FDevice->AddChannel();
    FA = TTestDevice::AddParameter<TTestDoubleParameter>(c);
    FA->SetDecimal(1);
    FB = TTestDevice::AddParameter<TTestDoubleParameter>(c);
    FB->SetDecimal(2);
    FI = TTestDevice::AddParameter<TTestIntegerParameter>(c);
    FC = TTestDevice::AddParameter<TTestCalculatedParameter>(c);
    // X0 and X1 stand for the bound parameters in their order, so C = 100 - A - B. D is bound to C
    // in turn, which makes the order of calculation matter.
    FC->Bind({FA, FB}, "100-X0-X1");
    FD = TTestDevice::AddParameter<TTestCalculatedParameter>(c);
    FD->SetDecimal(1);
    FD->Bind({FC}, "Max(X0, 0) * 2");
    auto* foreign = TTestDevice::AddParameter<TTestDoubleParameter>(FOther->AddChannel());
    // One variable belongs to another device, so a row of this device cannot supply it. Downloads
    // and recalculation leave both cells of E as NULL and do not report a failure.
    FE = TTestDevice::AddParameter<TTestCalculatedParameter>(c);
    FE->Bind({FA, foreign}, "X0+X1");
    // Comes after the last parameter is added, so that the table is created with the columns of
    // them all.
    FDevice->InitializeDatabase();
    FOther->InitializeDatabase();
  }
  std::string Columns() const {
    // The expected rows in the tests below list their cells in exactly this order: two leading
    // cells, then measure and comment for A, B, I, C, D and E, 14 in total.
    std::string s = "DataDateTime, DataSource";
    for (TParameter* p : std::vector<TParameter*>{FA, FB, FI, FC, FD, FE})
      s += ", " + Q(p->MeasureFieldName()) + ", " + Q(p->CommentFieldName());
    return s;
  }

  TTestDevice* FDevice = nullptr;
  TTestDevice* FOther = nullptr;
  TTestDoubleParameter *FA = nullptr, *FB = nullptr;
  TTestIntegerParameter* FI = nullptr;
  TTestCalculatedParameter *FC = nullptr, *FD = nullptr, *FE = nullptr;
};

TEST_F(DeviceDatabaseDownload, InternalCalculatedValuesFollowTheRowAndEachOther) {
  struct TCase {
    const char* Name;
    TMeasuredData Measured;
    TMeasuredData Expected;
  };
  const std::string failure = "Ошибка вычисления!";
  const TCase cases[] = {
      {"both variables", {{FA->MeasureFieldName(), 20.9}, {FB->MeasureFieldName(), 0.04}},
       {{FC->MeasureFieldName(), 79.06}, {FD->MeasureFieldName(), 158.1}}},
      {"an integer cell is a number", {{FA->MeasureFieldName(), int64_t{50}}, {FB->MeasureFieldName(), 25.0}},
       {{FC->MeasureFieldName(), 25.0}, {FD->MeasureFieldName(), 50.0}}},
      {"a missing variable fails, and so does the formula using it", {{FA->MeasureFieldName(), 20.9}},
       {{FC->CommentFieldName(), failure}, {FD->CommentFieldName(), failure}}},
      {"NULL fails", {{FA->MeasureFieldName(), Null}, {FB->MeasureFieldName(), 1.0}},
       {{FC->CommentFieldName(), failure}, {FD->CommentFieldName(), failure}}},
      {"an infinite result fails", {{FA->MeasureFieldName(), -1.7e308}, {FB->MeasureFieldName(), -1.7e308}},
       {{FC->CommentFieldName(), failure}, {FD->CommentFieldName(), failure}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Each calculated parameter gives one cell, either its value or its failure text, in order of
    // dependence. For A = 20.9 and B = 0.04, C is 79.06 and D is 158.12, kept as 158.1. Two values
    // of -1.7e308 overflow C to infinity, which counts as a failure and makes D fail too.
    TMeasuredData got = FDevice->CalculateInternalCalculatedParametersValues(c.Measured);
    ASSERT_EQ(got.size(), c.Expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].ColumnName, c.Expected[i].ColumnName);
      EXPECT_EQ(got[i].Value, c.Expected[i].Value);
    }
  }
  // A formula that does not compile, a lower-case variable and a division by
  // zero each fail.
  for (const char* formula : {"100-", "100-x0", "X0/0"}) {
    SCOPED_TRACE(formula);
    FC->SetFormula(formula);
    TMeasuredData got =
        FDevice->CalculateInternalCalculatedParametersValues({{FA->MeasureFieldName(), 1.0}});
    // Only the cell of C is checked here, and it comes first. D depends on C and may add a cell
    // after it.
    ASSERT_GE(got.size(), 1u);
    EXPECT_EQ(got[0].ColumnName, FC->CommentFieldName());
    EXPECT_EQ(got[0].Value, TDatabaseValue(failure));
  }
}

TEST_F(DeviceDatabaseDownload, TextsOfPeersAreStoredAsValidUTF8) {
  const int64_t t = FClock.NowUnixMs();
  // The length is given because the text contains a zero byte: 10 bytes of Cyrillic, then 0xFF,
  // 0x00 and "!" make 13. The two bytes that cannot be stored as text each become U+FFFD, and what
  // follows the zero byte is kept.
  FDevice->WriteToDatabaseDownload(t, {FA->CommentFieldData(std::string("обрыв\xFF\0!", 13))},
                                   TDevice::TDataSource::dsAutomaticStatistic);
  EXPECT_EQ(Rows(FDevice, "CAST(" + Q(FA->CommentFieldName()) + " AS BLOB)"),
            (std::vector<Row>{{std::string("обрыв\uFFFD\uFFFD!")}}));
}

TEST_F(DeviceDatabaseDownload, RowsStoreBoundValuesAndNeverOverwrite) {
  const int64_t t = FClock.NowUnixMs();
  const std::string quoted = "Сенсор 'неисправен'); DROP TABLE STATISTIC; --";
  TSQLiteConnection& c = *FDevice->FDConnection();
  {
    // Inside the caller's transaction, as a download runs; a bad value does
    // not spoil it.
    TSQLiteTransaction transaction(c);
    // A is stored as 20.9, and C is calculated from that rounded cell and not from 20.94: 100 -
    // 20.9 - 0.04 = 79.06. Using the value as received would give 79.02. D follows as 158.12,
    // rounded to 158.1.
    FDevice->WriteToDatabaseDownload(t, {{FA->MeasureFieldName(), 20.94}, {FB->MeasureFieldName(), 0.04},
                                         {FI->MeasureFieldName(), int64_t{7}}},
                                     TDevice::TDataSource::dsAutomaticStatistic);
    // A NaN costs the row only its own cell and what depends on it: A becomes NULL with a text, C
    // and D fail, and B is stored as usual.
    FDevice->WriteToDatabaseDownload(t + 1000,
                                     {{FA->MeasureFieldName(), std::numeric_limits<double>::quiet_NaN()},
                                      {FB->MeasureFieldName(), 1.0}},
                                     TDevice::TDataSource::dsManualStatistic);
    // The row brings a comment for A but no measure. The text goes in exactly as given, quotes
    // included, and C fails for want of A.
    FDevice->WriteToDatabaseDownload(t + 2000, {FA->CommentFieldData(quoted), {FB->MeasureFieldName(), 5.0}},
                                     TDevice::TDataSource::dsAutomaticStatistic);
    // Stored already: dropped, the first row stays.
    FDevice->WriteToDatabaseDownload(t, {{FA->MeasureFieldName(), 99.0}},
                                     TDevice::TDataSource::dsAutomaticStatistic);
    transaction.Commit();
  }
  const std::string failure = "Ошибка вычисления!";
  std::vector<Row> expected{
      {t, int64_t{1}, 20.9, Null, 0.04, Null, int64_t{7}, Null, 79.06, Null, 158.1, Null, Null, Null},
      {t + 1000, int64_t{2}, Null, std::string("Значение не является числом с плавающей точкой!"), 1.0, Null, Null,
       Null, Null, failure, Null, failure, Null, Null},
      {t + 2000, int64_t{1}, Null, quoted, 5.0, Null, Null, Null, Null, failure, Null, failure, Null, Null},
  };
  EXPECT_EQ(Rows(FDevice, Columns()), expected);
  // InsertDateTime comes from the clock, which has not moved, while DataDateTime is the moment
  // passed in by the caller.
  EXPECT_EQ(Rows(FDevice, "DISTINCT InsertDateTime", ""), (std::vector<Row>{{t}}));

  // A real-time row of the same second is not overwritten by a download.
  FDevice->SetWriteStatistic(true);
  Poll(FDevice, t + 3000);
  FA->SetValue(1.0);
  FDevice->WriteToDatabaseRealTime();
  FDevice->WriteToDatabaseDownload(t + 3000, {{FA->MeasureFieldName(), 2.0}},
                                   TDevice::TDataSource::dsAutomaticStatistic);
  EXPECT_EQ(Rows(FDevice, "DataSource, " + Q(FA->MeasureFieldName()), "WHERE DataDateTime = " + std::to_string(t + 3000)),
            (std::vector<Row>{{int64_t{0}, 1.0}}));

  // Column names must be columns of the table; nothing is written otherwise.
  for (const std::string& name : {std::string("NoSuchColumn"), std::string("DataSource\") VALUES (1); --"),
                                  GUIDToString(NewGUID()) + "__measure"}) {
    SCOPED_TRACE(name);
    // The first column is valid, so this also shows that the names are checked before anything is
    // inserted: the count below stays at 4, three downloaded rows and one real-time row.
    EXPECT_THROW(FDevice->WriteToDatabaseDownload(t + 9000, {{FB->MeasureFieldName(), 1.0}, {name, 1.0}},
                                                  TDevice::TDataSource::dsAutomaticStatistic),
                 std::invalid_argument);
  }
  EXPECT_EQ(Rows(FDevice, "COUNT(*)", ""), (std::vector<Row>{{int64_t{4}}}));
  // A column given twice keeps its first value, as the statement always did.
  FDevice->WriteToDatabaseDownload(t + 10000, {{FB->MeasureFieldName(), 1.0}, {FB->MeasureFieldName(), 2.0}},
                                   TDevice::TDataSource::dsAutomaticStatistic);
  EXPECT_EQ(Rows(FDevice, Q(FB->MeasureFieldName()), "WHERE DataDateTime = " + std::to_string(t + 10000)),
            (std::vector<Row>{{1.0}}));
}

// A download writes many rows of the same columns, and what the names tell
// is worked out once for them: each row still gets its own values, failures,
// comments and calculated cells, and a parameter added meanwhile counts.
TEST_F(DeviceDatabaseDownload, RowsOfTheSameColumnsEachFollowTheirOwnValues) {
  const int64_t t = FClock.NowUnixMs();
  const std::string failure = "Ошибка вычисления!";
  const std::string notANumber = "Значение не является числом с плавающей точкой!";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::string lowerA = FA->MeasureFieldName();
  // The cast to unsigned char is required, as std::tolower is not defined for negative char
  // values.
  for (char& ch : lowerA) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  std::string lowerB = FB->MeasureFieldName();
  for (char& ch : lowerB) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  struct TCase {
    const char* Name;
    TMeasuredData Cells;
    Row Expected;  // as Columns() lists them, after DataDateTime and DataSource
  };
  // The order matters, since the first three rows share their columns but not their outcome, and a
  // failure must not carry over to the next row. In the third, 1.06 and 2.004 are stored as 1.1
  // and 2.0, so C is 96.9 and D 193.8. Where the row supplies C itself as 4.0, the formula is not
  // applied and D becomes 8.0.
  const TCase cases[] = {
      {"both values", {{FA->MeasureFieldName(), 20.94}, {FB->MeasureFieldName(), 0.04}},
       {20.9, Null, 0.04, Null, Null, Null, 79.06, Null, 158.1, Null, Null, Null}},
      {"the same columns, a failed value", {{FA->MeasureFieldName(), nan}, {FB->MeasureFieldName(), 1.0}},
       {Null, notANumber, 1.0, Null, Null, Null, Null, failure, Null, failure, Null, Null}},
      {"the same columns again", {{FA->MeasureFieldName(), 1.06}, {FB->MeasureFieldName(), 2.004}},
       {1.1, Null, 2.0, Null, Null, Null, 96.9, Null, 193.8, Null, Null, Null}},
      // SQL names ignore case: a peer's lower-case names are the same columns.
      {"the same columns in lower case", {{lowerA, 5.04}, {lowerB, 1.0}},
       {5.0, Null, 1.0, Null, Null, Null, 94.0, Null, 188.0, Null, Null, Null}},
      {"an infinite value", {{FA->MeasureFieldName(), 1.0}, {FB->MeasureFieldName(), -HUGE_VAL}},
       {1.0, Null, Null, notANumber, Null, Null, Null, failure, Null, failure, Null, Null}},
      {"the row's own comment of a failed value stays",
       {{FA->MeasureFieldName(), nan}, FA->CommentFieldData("обрыв"), {FB->MeasureFieldName(), 1.0}},
       {Null, std::string("обрыв"), 1.0, Null, Null, Null, Null, failure, Null, failure, Null, Null}},
      {"a calculated value given by the row is kept and used",
       {{FA->MeasureFieldName(), 1.0}, {FB->MeasureFieldName(), 1.0}, {FC->MeasureFieldName(), 4.0}},
       {1.0, Null, 1.0, Null, Null, Null, 4.0, Null, 8.0, Null, Null, Null}},
      {"a column given twice in another case keeps the first",
       {{FA->MeasureFieldName(), 3.0}, {lowerA, 99.0}, {FB->MeasureFieldName(), 1.0}, {FI->MeasureFieldName(), int64_t{-4}}},
       {3.0, Null, 1.0, Null, int64_t{-4}, Null, 96.0, Null, 192.0, Null, Null, Null}},
  };
  {
    TSQLiteTransaction transaction(*FDevice->FDConnection());
    int64_t at = t;
    // Gives the cases the seconds t + 1000 to t + 8000 in their own order, so that rows sorted by
    // time line up with cases by index.
    for (const TCase& c : cases) FDevice->WriteToDatabaseDownload(at += 1000, c.Cells, TDevice::TDataSource::dsAutomaticStatistic);
    transaction.Commit();
  }
  const std::vector<Row> rows = Rows(FDevice, Columns());
  ASSERT_EQ(rows.size(), std::size(cases));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(cases[i].Name);
    // Skips DataDateTime and DataSource, which the expected rows leave out.
    EXPECT_EQ(Row(rows[i].begin() + 2, rows[i].end()), cases[i].Expected);
  }

  // A parameter added between two rows of the same columns is rounded by its
  // own digits in the next.
  auto* g = TTestDevice::AddParameter<TTestDoubleParameter>(FDevice->Channels()[0].get());
  g->SetDecimal(0);
  // Changes the set of columns after rows have been written. What was worked out for the earlier
  // column names must not hide the new parameter: 2.6 has to be stored as 3 and 2.4 as 2, by its
  // own zero decimals.
  g->AddColumns();
  FDevice->WriteToDatabaseDownload(t + 9000, {{FA->MeasureFieldName(), 1.04}, {g->MeasureFieldName(), 2.6}},
                                   TDevice::TDataSource::dsAutomaticStatistic);
  FDevice->WriteToDatabaseDownload(t + 10000, {{FA->MeasureFieldName(), 1.04}, {g->MeasureFieldName(), 2.4}},
                                   TDevice::TDataSource::dsAutomaticStatistic);
  EXPECT_EQ(Rows(FDevice, Q(FA->MeasureFieldName()) + ", " + Q(g->MeasureFieldName()), "WHERE DataDateTime >= " + std::to_string(t + 9000) + " ORDER BY DataDateTime"),
            (std::vector<Row>{{1.0, 3.0}, {1.0, 2.0}}));
}

// The rounding of stored cells takes a short way for most values; it must
// give what the invariant text read back gives, bit for bit, and leave a
// rounded value as it is (a value rounded before it is stored is stored as
// it would have been).
TEST(RoundToDecimal, IsTheFixedTextReadBack) {
  // Picked by hand: exact and near halves, both zeros, values around the 32-bit limit, digit
  // counts outside 0 to 15 (16, 20 and -1), the extremes of double, and infinities.
  std::vector<std::pair<double, int>> values{
      {23.45, 1}, {2.675, 2}, {1.005, 2}, {-1.005, 2}, {0.125, 2}, {-0.125, 2}, {-0.04, 1}, {-0.0, 3}, {0.0, 0},
      {-2.5, 0},  {2.5, 0},   {0.5, 0},   {1e-7, 3},   {-1e-7, 3}, {1e20, 2},   {-1e20, 0}, {123456789.125, 2},
      {2147483647.5, 0}, {2147483648.5, 0}, {0.1, 16}, {0.3, 20}, {7.45, -1}, {1.7e308, 2}, {4.9e-324, 15},
      {HUGE_VAL, 2}, {-HUGE_VAL, 1}};
  std::mt19937_64 random(20261216);
  for (int i = 0; i < 200000; ++i) {
    const int decimal = static_cast<int>(random() % 16);
    const double scale = std::pow(10.0, decimal);
    // Dividing by a random power of ten spreads the sizes from a million down to tiny fractions.
    double v = std::uniform_real_distribution<double>(-1e6, 1e6)(random) / std::pow(10.0, static_cast<int>(random() % 12));
    // Halves at the last digit and their neighbours are where the short way
    // must step aside.
    if (i % 4 == 1) v = (std::round(v * scale) + 0.5) / scale;
    // One representable step above or below the half. Such a value must fall to its own side, even
    // though multiplying by the scale may land exactly on the half.
    if (i % 4 == 2) v = std::nextafter((std::round(v * scale) + 0.5) / scale, (random() & 1) ? HUGE_VAL : -HUGE_VAL);
    if (i % 8 == 3) v = static_cast<double>(static_cast<float>(v));  // an instrument's f32
    values.push_back({v, decimal});
  }
  for (const auto& [v, decimal] : values) {
    // RoundHalfAway is the reference and RoundToDecimal the function under test. The sign is
    // compared separately, because -0.0 == 0.0 would hide a difference.
    const double expected = RoundHalfAway(v, decimal);
    const double got = RoundToDecimal(v, decimal);
    ASSERT_EQ(std::signbit(got), std::signbit(expected)) << v << " " << decimal;
    ASSERT_TRUE(got == expected || (std::isnan(got) && std::isnan(expected))) << v << " " << decimal;
    // Rounding twice must change nothing, down to the bits. Values are rounded before they are
    // stored and may pass through the function again.
    const double again = RoundToDecimal(got, decimal);
    ASSERT_TRUE(std::memcmp(&again, &got, sizeof got) == 0 || std::isnan(got)) << v << " " << decimal;
  }
  EXPECT_TRUE(std::isnan(RoundToDecimal(std::nan(""), 2)));
}

// ---------------------------------------------------------------------------
// Range reads

TEST_F(DeviceDatabaseDownload, RangeReadsSelectTheAskedColumnsOfThisDeviceInOrder) {
  const int64_t t = FClock.NowUnixMs();
  // Stored out of order; both ends of the range count.
  for (int64_t k : {3, 1, 4, 0, 2, 5})
    FDevice->WriteToDatabaseDownload(t + k * 1000, {{FA->MeasureFieldName(), static_cast<double>(k)}},
                                     TDevice::TDataSource::dsAutomaticStatistic);
  TParameter* foreign = FOther->Parameters()[0];
  // Holds a parameter of another device and a null pointer on purpose. Both are skipped, and the
  // fields follow the order asked for, B before A, not that of the table.
  const std::vector<TParameter*> asked{FB, foreign, nullptr, FA};
  struct TCase {
    bool InsertDateTime, DataSource, Measures, Comments;
    std::vector<std::string> Fields;
  };
  const std::string dev = FDevice->CommentFieldName();
  const TCase cases[] = {
      {false, false, false, false, {"DataDateTime", "rowid"}},
      {true, true, false, false, {"InsertDateTime", "DataDateTime", "DataSource", "rowid"}},
      {false, false, true, false, {"DataDateTime", FB->MeasureFieldName(), FA->MeasureFieldName(), "rowid"}},
      {false, true, true, true,
       {"DataDateTime", "DataSource", dev, FB->MeasureFieldName(), FB->CommentFieldName(), FA->MeasureFieldName(),
        FA->CommentFieldName(), "rowid"}},
  };
  for (const TCase& c : cases) {
    // Of the six rows k = 0 to 5 the range covers k = 1 to 4, so both bounds are included and the
    // first record has A = 1.0.
    std::unique_ptr<TStatisticDataSet> q =
        FDevice->QueryStatistic(asked, t + 1000, t + 4000, c.InsertDateTime, c.DataSource, c.Measures, c.Comments);
    std::vector<std::string> names;
    for (const auto& f : q->Fields()) names.push_back(f.Name);
    EXPECT_EQ(names, c.Fields);
    ASSERT_EQ(q->RecordCount(), 4u);
    // Looked up in lower case although the field is DataDateTime: field names are matched without
    // regard to case.
    const int when = q->FieldIndex("datadatetime");
    for (std::size_t r = 0; r < 4; ++r) EXPECT_EQ(q->AsInteger(r, when), t + static_cast<int64_t>(r + 1) * 1000);
    if (c.Measures) {
      const int a = q->FieldIndex(FA->MeasureFieldName());
      EXPECT_EQ(q->Fields()[static_cast<std::size_t>(a)].Parameter, FA);
      EXPECT_EQ(q->Fields()[static_cast<std::size_t>(q->FieldIndex(FB->MeasureFieldName()))].Parameter, FB);
      EXPECT_EQ(q->AsFloat(0, a), 1.0);
      EXPECT_TRUE(q->IsNull(0, static_cast<std::size_t>(q->FieldIndex(FB->MeasureFieldName()))));
    }
    // A field points to its parameter only if it holds the measure. Comment fields have none, even
    // when they belong to the same parameter.
    for (const auto& f : q->Fields())
      if (f.Name != FA->MeasureFieldName() && f.Name != FB->MeasureFieldName()) {
        EXPECT_EQ(f.Parameter, nullptr);
      }
  }
  // Equal bounds give the rows of exactly that millisecond.
  EXPECT_EQ(FDevice->QueryStatistic(asked, t + 2000, t + 2000, false, false, true, false)->RecordCount(), 1u);
}

TEST_F(DeviceDatabaseDownload, RangeReadsUseTheIndex) {
  for (int k = 0; k < 50; ++k)
    FDevice->WriteToDatabaseDownload(k * 1000, {{FA->MeasureFieldName(), 1.0}}, TDevice::TDataSource::dsAutomaticStatistic);
  // Gives the query planner real statistics on the 50 rows, so the index has to be chosen with the
  // table's size known.
  FDevice->FDConnection()->ExecuteScript("ANALYZE");
  for (bool measures : {false, true}) {
    const std::string sql = QueryStatisticSQL(*FDevice, FDevice->Parameters(), true, true, measures, true);
    std::vector<Row> plan = Select(*FDevice->FDConnection(), "EXPLAIN QUERY PLAN " + std::string(sql));
    std::string details;
    for (const Row& r : plan) details += std::get<std::string>(r[3]) + "\n";
    SCOPED_TRACE(details);
    // One step in the plan means the index delivers the rows in time order by itself. A separate
    // sort would show up as a second step using a temporary B-tree.
    ASSERT_EQ(plan.size(), 1u);
    const std::string line = std::get<std::string>(plan[0][3]);
    EXPECT_TRUE(line == "SEARCH STATISTIC USING INDEX idDataDateTime (DataDateTime>? AND DataDateTime<?)" ||
                line == "SEARCH STATISTIC USING COVERING INDEX idDataDateTime (DataDateTime>? AND DataDateTime<?)");
    EXPECT_EQ(details.find("TEMP B-TREE"), std::string::npos);
  }
}

// ---------------------------------------------------------------------------
// Recalculation

TEST_F(DeviceDatabaseDownload, RecalculationRewritesTheRangeFromStoredValues) {
  const int64_t t = FClock.NowUnixMs();
  FDevice->WriteToDatabaseDownload(t, {{FA->MeasureFieldName(), 10.0}, {FB->MeasureFieldName(), 2.0}},
                                   TDevice::TDataSource::dsAutomaticStatistic);
  FDevice->WriteToDatabaseDownload(t + 1000, {{FA->MeasureFieldName(), 10.0}},  // B stays NULL
                                   TDevice::TDataSource::dsAutomaticStatistic);
  FDevice->WriteToDatabaseDownload(t + 2000, {{FA->MeasureFieldName(), 3.0}, {FB->MeasureFieldName(), 0.5}},
                                   TDevice::TDataSource::dsAutomaticStatistic);
  FDevice->WriteToDatabaseDownload(t + 3000, {{FA->MeasureFieldName(), 1.0}, {FB->MeasureFieldName(), 1.0}},
                                   TDevice::TDataSource::dsAutomaticStatistic);  // outside the range
  // Stored: C = 100 - A - B, D = 2 C.
  FC->SetFormula("X0*X1");
  std::vector<int> progress;
  // Rewrites C with the new formula for the first three rows: 10 × 2 = 20 and 3 × 0.5 = 1.5, while
  // the middle one fails because B is NULL. The fourth row lies outside the range and keeps 98,
  // from 100 - 1 - 1.
  FDevice->RecalculateCalculatedParameters(t, t + 2000, [&](int p) { progress.push_back(p); });
  // Progress runs to 100 once per recalculated parameter. Three rows give 33, 67 and 100, first
  // for C and then for D; E takes no part because one of its variables is on another device.
  EXPECT_EQ(progress, (std::vector<int>{33, 67, 100, 33, 67, 100}));
  const std::string failure = "Ошибка вычисления!";
  // D reads C as it was stored before the recalculation began.
  std::vector<Row> expected{
      {20.0, Null, 176.0, Null},
      {Null, failure, Null, failure},
      {1.5, Null, 193.0, Null},
      {98.0, Null, 196.0, Null},
  };
  EXPECT_EQ(Rows(FDevice, Q(FC->MeasureFieldName()) + ", " + Q(FC->CommentFieldName()) + ", " +
                              Q(FD->MeasureFieldName()) + ", " + Q(FD->CommentFieldName())),
            expected);
  // A formula that does not compile leaves the call and changes nothing.
  FC->SetFormula("X0*");
  // The range now includes the fourth row as well, yet no cell may change, neither of C nor of D,
  // whose own formula is fine. Passing no progress callback is allowed.
  EXPECT_ANY_THROW(FDevice->RecalculateCalculatedParameters(t, t + 3000, nullptr));
  EXPECT_EQ(Rows(FDevice, Q(FC->MeasureFieldName()) + ", " + Q(FC->CommentFieldName()) + ", " +
                              Q(FD->MeasureFieldName()) + ", " + Q(FD->CommentFieldName())),
            expected);
  // A device without calculated parameters has nothing to do.
  EXPECT_NO_THROW(FOther->RecalculateCalculatedParameters(0, t, [](int) { FAIL(); }));
}

TEST_F(DeviceDatabaseDownload, CancelledRecalculationKeepsEveryRealTimeRowWrittenMeanwhile) {
  const int64_t t0 = FClock.NowUnixMs();
  for (int k = 0; k < 20; ++k)
    FDevice->WriteToDatabaseDownload(t0 + k * 1000, {{FA->MeasureFieldName(), 1.0}, {FB->MeasureFieldName(), 2.0}},
                                     TDevice::TDataSource::dsAutomaticStatistic);
  const std::vector<Row> before = Rows(FDevice, Q(FC->MeasureFieldName()));
  FDevice->SetWriteStatistic(true);

  // The polling thread: polls and writes until told to stop, and reports
  // each row it wrote.
  std::mutex lock;
  // lock guards writing, stop and written; changed is signalled after they are updated. The main
  // thread uses writing to catch a write under way and written to see that more rows follow.
  std::condition_variable changed;
  bool writing = false, stop = false;
  std::vector<int64_t> written;
  std::thread polling([&] {
    // Starting at k = 100 keeps the real-time rows outside the recalculated range of k = 0 to 19
    // and clear of the downloaded timestamps.
    for (int64_t k = 100;; ++k) {
      {
        std::lock_guard<std::mutex> l(lock);
        if (stop) return;
        writing = true;
      }
      changed.notify_all();
      const int64_t t = t0 + k * 1000;
      {
        // The poll time, the value and the write share one hold of the device's monitor, so no
        // other holder can see or change them half done.
        TMonitorLock device(FDevice->Monitor());
        FDevice->SetPollTime(t);
        FA->SetValue(static_cast<double>(k));
        FDevice->WriteToDatabaseRealTime();
      }
      {
        std::lock_guard<std::mutex> l(lock);
        writing = false;
        // A row is reported after its write has returned, so what is listed here must be found in
        // the table at the end.
        written.push_back(t);
      }
      changed.notify_all();
    }
  });
  // A type of its own, unrelated to std::exception, so the test accepts nothing but the very
  // exception the callback threw.
  struct ECancelled {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool sawWrite = false;
  EXPECT_THROW(FDevice->RecalculateCalculatedParameters(
                   t0, t0 + 19000,
                   [&](int progress) {
                     // With 20 rows, 50 is reached halfway through the first parameter, when some
                     // updates have been made and others are still to come.
                     if (progress < 50) return;
                     // Inside the recalculation's transaction: cancel while
                     // the polling thread is in the middle of a write.
                     std::unique_lock<std::mutex> l(lock);
                     // Waiting releases the mutex, which lets the polling thread set writing. The
                     // deadline keeps a standstill from hanging the test, and the result is
                     // checked after the call.
                     sawWrite = changed.wait_until(l, deadline, [&] { return writing; });
                     throw ECancelled{};
                   }),
               ECancelled);
  ASSERT_TRUE(sawWrite);
  // The write under way and the next ones go through after the rollback.
  {
    std::unique_lock<std::mutex> l(lock);
    const std::size_t seen = written.size();
    const bool more = changed.wait_until(l, deadline, [&] { return written.size() >= seen + 3; });
    stop = true;
    // Has to be released before the join, because the polling thread takes the same mutex to see
    // stop.
    l.unlock();
    if (!more) {
      polling.join();
      FAIL() << "the polling thread stopped writing";
    }
  }
  polling.join();

  std::set<int64_t> stored;
  for (const Row& r : Rows(FDevice, "DataDateTime", "WHERE DataSource = 0"))
    stored.insert(std::get<int64_t>(r[0]));
  // Compared both ways: a reported row missing from the table and a stored row that was not
  // reported would each fail.
  EXPECT_EQ(stored, std::set<int64_t>(written.begin(), written.end()));
  EXPECT_GE(written.size(), 3u);
  // The cancelled parameter's updates are gone.
  std::vector<Row> after = Rows(FDevice, Q(FC->MeasureFieldName()), "WHERE DataSource = 1 ORDER BY DataDateTime");
  EXPECT_EQ(after, before);
}

// ---------------------------------------------------------------------------
// Backup

TEST_F(DeviceDatabaseDownload, BackupCopiesTheOpenDatabase) {
  const int64_t t = FClock.NowUnixMs();
  FDevice->WriteToDatabaseDownload(t, {{FA->MeasureFieldName(), 1.5}}, TDevice::TDataSource::dsAutomaticStatistic);
  std::unique_ptr<TDeviceDatabaseBackup> backup = FDevice->CreateFDSQLiteBackup();
  ASSERT_NE(backup, nullptr);
  // The caller chooses the target after the backup object is made. An empty name is refused with
  // an exception, as checked at the end.
  backup->DestinationFile = FDir + "/copy.sqlite3";
  backup->Backup();
  // Opens the copy through a connection of its own, so the row read back comes from the new file
  // and not from the device's database.
  TSQLiteConnection copy(FDir + "/copy.sqlite3");
  EXPECT_EQ(Select(copy, "SELECT DataDateTime, " + Q(FA->MeasureFieldName()) + " FROM STATISTIC"),
            (std::vector<Row>{{t, 1.5}}));
  backup->DestinationFile.clear();
  EXPECT_THROW(backup->Backup(), std::invalid_argument);
}

// ---------------------------------------------------------------------------
// Crash safety

// Reads 8-byte reports until `count` arrived or the writer ended; false at
// the deadline.
bool ReadReports(int fd, std::size_t count, std::vector<int64_t>& reports,
                 std::chrono::steady_clock::time_point deadline) {
  char buffer[4096];
  std::string pending;
  // count is compared with the total in reports, including those of earlier rounds, not with the
  // number read in this call.
  while (reports.size() < count) {
    // Worked out anew in each pass, so several short waits or interrupted calls together still
    // respect one deadline.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // True does not promise that count was reached, only that time did not run out; the caller has
    // to check the size.
    if (n <= 0) return true;  // the writer ended
    pending.append(buffer, static_cast<std::size_t>(n));
    // A read may end in the middle of a report. With 13 bytes pending, one report is taken and 5
    // bytes wait for the next read.
    while (pending.size() >= 8) {
      int64_t t;
      std::memcpy(&t, pending.data(), 8);
      reports.push_back(t);
      pending.erase(0, 8);
    }
  }
  return true;
}

TEST_F(DeviceDatabase, RowsReportedCommittedSurviveAKilledWriter) {
  // The same GUID serves all three rounds, so each new writer opens the database its killed
  // predecessor left behind.
  const std::string guid = GUIDToString(NewGUID());
  const std::string file = FDir + "/databases/" + guid + ".sqlite3";
  std::vector<int64_t> reports;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    // The writing end keeps its number in the child, which learns it from the command line. The
    // reading end is closed there on exec.
    const std::string fd = std::to_string(fds[1]);
    std::vector<std::string> args{MRL_DATABASE_CRASH_CHILD, FDir, fd, guid};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must not change until the process is started.
    // The list has to end with a null pointer.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    ::close(fds[1]);
    // 200 more reports than before the round, so the writer is killed in the midst of its work and
    // each round adds rows of its own.
    const std::size_t target = reports.size() + 200;
    const bool inTime = ReadReports(fds[0], target, reports, std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Reports that were under way when the writer died still count.
    ReadReports(fds[0], std::numeric_limits<std::size_t>::max(), reports,
                std::chrono::steady_clock::now() + std::chrono::seconds(10));
    ::close(fds[0]);
    // Checked only now, after the kill, the wait and the close, so a failed round leaves no
    // process or pipe behind.
    ASSERT_TRUE(inTime);
    // The writer must have died from the signal. Had it ended by itself, the round would say
    // nothing about an interrupted write.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended on its own: " << status;
    ASSERT_GE(reports.size(), target);

    TSQLiteConnection db(file);
    EXPECT_EQ(db.QueryText("PRAGMA integrity_check"), "ok");
    std::set<int64_t> stored;
    for (const Row& r : Select(db, "SELECT DataDateTime FROM STATISTIC")) stored.insert(std::get<int64_t>(r[0]));
    // Checked in one direction only: a row may have been committed just before the kill without
    // its report getting out, so the table may hold more than was reported.
    for (int64_t t : reports) ASSERT_TRUE(stored.count(t)) << "lost the row of " << t;
  }
}

}  // namespace
}  // namespace mrl
