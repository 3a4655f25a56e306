#pragma once
// Reading what a running station has written into a device's database.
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

}  // namespace mrl::test
