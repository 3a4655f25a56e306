#pragma once
// Reading what a running station has written into a device's database.
#include <algorithm>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

#include "platform/Sqlite.h"

namespace mrl::test {

// The newest non-empty value of the measured column of the parameter whose
// GUID starts with aParameterWord in the device database aDatabase; false
// before there is one.
inline bool NewestMeasure(const std::filesystem::path& aDatabase, const std::string& aParameterWord, double& aValue) {
  if (!std::filesystem::exists(aDatabase)) return false;
  try {
    TSQLiteConnection db(aDatabase.string());
    std::string column;
    TSQLiteStatement info = db.Prepare("PRAGMA table_info(STATISTIC)");
    while (info.Step()) {
      const std::string name = info.ColumnText(1);
      if (name.rfind("{" + aParameterWord + "-", 0) == 0 && name.find("__measure") != std::string::npos) column = name;
    }
    if (column.empty()) return false;
    TSQLiteStatement q = db.Prepare("SELECT \"" + column + "\" FROM STATISTIC WHERE \"" + column +
                                    "\" IS NOT NULL ORDER BY rowid DESC LIMIT 1");
    if (!q.Step()) return false;
    aValue = q.ColumnDouble(0);
    return true;
  } catch (const std::exception&) {
    return false;  // the station is still creating it
  }
}

// aCount rows a second apart before the first row the station stored in
// aDatabase, copies of that row: the history of weeks in a few seconds.
inline void StoreOlderRows(const std::filesystem::path& aDatabase, int64_t aCount) {
  TSQLiteConnection c(aDatabase.string());
  std::string columns, values;
  const std::string time = "f.t - (" + std::to_string(aCount + 1) + " - n.i) * 1000";
  for (TSQLiteStatement info = c.Prepare("PRAGMA table_info(STATISTIC)"); info.Step();) {
    const std::string name = info.ColumnText(1);
    columns += (columns.empty() ? "" : ", ") + ("[" + name + "]");
    values += (values.empty() ? "" : ", ") +
              (name == "DataDateTime" || name == "InsertDateTime" ? time : "f.[" + name + "]");
  }
  c.ExecuteScript("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                  std::to_string(aCount) +
                  "), f AS (SELECT *, (SELECT MIN(DataDateTime) FROM STATISTIC) AS t FROM STATISTIC LIMIT 1) "
                  "INSERT INTO STATISTIC (" + columns + ") SELECT " + values + " FROM n, f");
  // (Oldest first: each row goes to the end of its pages, where SQLite moves
  // no cells, which makes millions of rows many times faster.)
}

// The longest time between two stored polls from aSince on (the first one
// counted from aSince).
inline int64_t LongestGapSince(const std::filesystem::path& aDatabase, int64_t aSince) {
  TSQLiteConnection c(aDatabase.string(), {.readOnly = true, .create = false});
  TSQLiteStatement q = c.Prepare("SELECT DataDateTime FROM STATISTIC WHERE DataDateTime >= ? ORDER BY DataDateTime");
  q.Bind(1, aSince);
  int64_t last = aSince, longest = 0;
  while (q.Step()) {
    longest = std::max(longest, q.ColumnInt64(0) - last);
    last = q.ColumnInt64(0);
  }
  return longest;
}

}  // namespace mrl::test
