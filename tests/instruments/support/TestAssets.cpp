/*
 * Gives the model tests their input and reads their results back. The builder methods append to
 * one byte vector and return the builder, so calls chain and their order is the archive layout.
 * ReadRows and Column open a device's SQLite file read-only and turn cells into text; the first
 * throws on failure, while the second returns what it could read. Wall and UtcMs turn calendar
 * times into the numbers that records and rows are compared with. TTimeZoneGuard changes the TZ of
 * the whole process until it is destroyed.
 */
#include "instruments/support/TestAssets.h"

#include <sqlite3.h>
#include <stdlib.h>
#include <time.h>

#include "instruments/InstrumentTime.h"

namespace mrl::itest {

TArchiveBuilder& TArchiveBuilder::Bytes(const std::vector<uint8_t>& aBytes) {
  FData.insert(FData.end(), aBytes.begin(), aBytes.end());
  return *this;
}

// aSize must be at least 5, because the battery byte is written at index 4 of the zero-filled
// record.
TArchiveBuilder& TArchiveBuilder::Marker(uint8_t aBattery, int aSize) {
  std::vector<uint8_t> record(static_cast<std::size_t>(aSize), 0);
  record[4] = aBattery;
  return Bytes(record);
}

// The casts keep the bit pattern of negative values: -5.0 degrees is passed as -50 and goes out as
// 0xFFCE.
TArchiveBuilder& TArchiveBuilder::Record8(uint32_t aTime, int16_t aTemperature10, uint8_t aHumidity,
                                          int8_t aPressure) {
  U32(aTime);
  U16(static_cast<uint16_t>(aTemperature10));
  FData.push_back(aHumidity);
  FData.push_back(static_cast<uint8_t>(aPressure));
  return *this;
}

TArchiveBuilder& TArchiveBuilder::RecordTwoI16(uint32_t aTime, int16_t aFirst10, int16_t aSecond10) {
  U32(aTime);
  U16(static_cast<uint16_t>(aFirst10));
  return U16(static_cast<uint16_t>(aSecond10));
}

// The zero byte after the humidity puts the globe value at offset 8 (4 + 2 + 1 + 1), and six more
// zeros fill the record to 16 bytes.
TArchiveBuilder& TArchiveBuilder::Record16(uint32_t aTime, int16_t aTemperature10, uint8_t aHumidity,
                                           int16_t aGlobe10) {
  U32(aTime);
  U16(static_cast<uint16_t>(aTemperature10));
  FData.push_back(aHumidity);
  FData.push_back(0);
  U16(static_cast<uint16_t>(aGlobe10));
  return Bytes(std::vector<uint8_t>(6, 0));
}

// Seconds come first and the year last, as one byte counted from 2000, so 2026 is stored as 26.
// Without padding the record takes 12 bytes.
TArchiveBuilder& TArchiveBuilder::Time(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond,
                                       uint16_t aPeriod, int aPadding) {
  Bytes({'T', 'I', 'M', 'E', static_cast<uint8_t>(aSecond), static_cast<uint8_t>(aMinute),
         static_cast<uint8_t>(aHour), static_cast<uint8_t>(aDay), static_cast<uint8_t>(aMonth),
         static_cast<uint8_t>(aYear - 2000)});
  U16(aPeriod);
  return Bytes(std::vector<uint8_t>(static_cast<std::size_t>(aPadding), 0));
}

TArchiveBuilder& TArchiveBuilder::Next() { return Bytes({'N', 'E', 'X', 'T'}); }

std::string TRow::Cell(const std::string& aColumn) const {
  auto it = Cells.find(aColumn);
  return it == Cells.end() ? std::string() : it->second;
}

std::vector<TRow> ReadRows(const TDevice& aDevice) {
  std::vector<TRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(aDevice.DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, so it is closed here too.
    sqlite3_close(db);
    throw std::runtime_error("cannot open the device database");
  }
  // The station's checkpoint thread may be restarting the WAL just then.
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT * FROM STATISTIC ORDER BY DataDateTime, rowid", -1, &statement, nullptr) !=
      SQLITE_OK) {
    // The message is copied before the close because its text belongs to the connection.
    const std::string error = std::string("cannot read STATISTIC: ") + sqlite3_errmsg(db);
    sqlite3_close(db);
    throw std::runtime_error(error);
  }
  int rc;
  while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    TRow row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      const std::string name = sqlite3_column_name(statement, i);
      if (name == "DataDateTime")
        row.Time = sqlite3_column_int64(statement, i);
      else if (name == "InsertDateTime")
        continue;
      else if (name == "DataSource")
        row.Source = sqlite3_column_int(statement, i);
      else if (sqlite3_column_type(statement, i) != SQLITE_NULL)
        row.Cells[name] = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
    }
    rows.push_back(std::move(row));
  }
  // The loop also ends on a busy or failed step; only SQLITE_DONE means that every row was read.
  if (rc != SQLITE_DONE) {
    const std::string error = std::string("cannot read STATISTIC: ") + sqlite3_errmsg(db);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    throw std::runtime_error(error);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

uint32_t Wall(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond) {
  return static_cast<uint32_t>(*CalendarToWallSeconds(aYear, aMonth, aDay, aHour, aMinute, aSecond));
}

// The offset is subtracted to reach UTC: 04:20 with an offset of 3 becomes 01:20, then seconds
// become milliseconds.
int64_t UtcMs(int aYear, int aMonth, int aDay, int aHour, int aMinute, int aSecond, int aOffsetHours) {
  return (*CalendarToWallSeconds(aYear, aMonth, aDay, aHour, aMinute, aSecond) - aOffsetHours * 3600) * 1000;
}

// The old value is copied because setenv may invalidate the pointer from getenv. FHadOld tells a
// TZ that was set but empty from one that was not set, so the destructor restores either state.
TTimeZoneGuard::TTimeZoneGuard(const char* aZone) {
  if (const char* old = ::getenv("TZ")) {
    FOld = old;
    FHadOld = true;
  }
  ::setenv("TZ", aZone, 1);
  ::tzset();
}

TTimeZoneGuard::~TTimeZoneGuard() {
  if (FHadOld)
    ::setenv("TZ", FOld.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// The counter is shared, so copies of the callback count together. The percent is recorded before
// the throw, so aSeen includes the report that cancelled; with aReports 3 it holds three values.
// Later calls throw as well.
TTalvoProgressCallback CancelAfter(int aReports, std::shared_ptr<std::vector<int>> aSeen) {
  auto count = std::make_shared<int>(0);
  return [count, aReports, aSeen](int aPercent) {
    if (aSeen) aSeen->push_back(aPercent);
    if (++*count >= aReports) throw ECancelled();
  };
}

// Only the first column of the query is read, and NULL becomes an empty string. A step that fails
// midway ends the loop and keeps the values read so far, so callers can poll again.
std::vector<std::string> Column(const std::filesystem::path& aFile, const std::string& aSQL) {
  std::vector<std::string> values;
  if (!std::filesystem::exists(aFile)) return values;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(aFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 1000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, aSQL.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      while (sqlite3_step(statement) == SQLITE_ROW)
        values.push_back(sqlite3_column_type(statement, 0) == SQLITE_NULL
                             ? std::string()
                             : reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
      sqlite3_finalize(statement);
    }
  }
  sqlite3_close(db);
  return values;
}

}  // namespace mrl::itest
