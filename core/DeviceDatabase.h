#pragma once
// What the device measurement database hands in and out: typed cell values
// for the statements (always bound, never written into a statement's text),
// the fetched rows of a range read, and the online backup of a device
// database. TDevice's database operations (core/Device.h) are defined in
// core/DeviceDatabase.cpp.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>


namespace mrl {

class TDevice;
class TParameter;
class TSQLiteConnection;

// One cell: NULL, an integer, a float or a text.
using TDatabaseValue = std::variant<std::monostate, int64_t, double, std::string>;

// A cell of a downloaded row: the column (a measure or comment column of the
// device's table) and its value.
struct TMeasuredDataItem {
  std::string ColumnName;
  TDatabaseValue Value;
};
using TMeasuredData = std::vector<TMeasuredDataItem>;

// aValue rounded to aDecimal digits as a double cell is stored: the double
// its invariant text with aDecimal digits (FormatFixed) reads back as, the
// result of RoundHalfAway, reached without formatting for nearly every
// reading. A non-finite value is returned as it is.
double RoundToDecimal(double aValue, int32_t aDecimal);

// The rows of one range read, fetched when the read opened. Row order is the
// read's (DataDateTime, then rowid) until OrderBy sorts it.
class TStatisticDataSet {
 public:
  enum class TValueType : uint8_t { Null, Integer, Float, Text };
  struct TField {
    std::string Name;
    // The parameter whose measure column this is; null for the other fields.
    TParameter* Parameter = nullptr;
  };

  explicit TStatisticDataSet(std::vector<TField> aFields);

  const std::vector<TField>& Fields() const { return FFields; }
  std::size_t FieldCount() const { return FFields.size(); }
  // The first field of that name (ASCII case ignored, as SQL names are); -1
  // when there is none.
  int FieldIndex(std::string_view aName) const;
  std::size_t RecordCount() const { return FFields.empty() ? 0 : FTypes.size() / FFields.size(); }

  // Cells by record and field index. A NULL reads as 0 or as an empty text.
  TValueType Type(std::size_t aRecord, std::size_t aField) const { return FTypes[Index(aRecord, aField)]; }
  bool IsNull(std::size_t aRecord, std::size_t aField) const { return Type(aRecord, aField) == TValueType::Null; }
  int64_t AsInteger(std::size_t aRecord, std::size_t aField) const;
  double AsFloat(std::size_t aRecord, std::size_t aField) const;
  std::string AsText(std::size_t aRecord, std::size_t aField) const;
  TDatabaseValue Value(std::size_t aRecord, std::size_t aField) const;

  // A cursor for readers that walk the rows once.
  void First() { FRecNo = 0; }
  void Next() {
    if (FRecNo < RecordCount()) ++FRecNo;
  }
  bool Eof() const { return FRecNo >= RecordCount(); }
  std::size_t RecNo() const { return FRecNo; }

  // Sorts the fetched rows by one field, "A" ascending or "D" descending;
  // rows with equal values keep their order. NULL sorts before numbers,
  // numbers before texts. Throws std::invalid_argument for an unknown field
  // or order. The cursor goes back to the first row.
  void OrderBy(std::string_view aColumnName, std::string_view aOrder);

  // The device whose rows these are (set by the statistic query).
  TDevice* Tag() const { return FTag; }
  void SetTag(TDevice* aDevice) { FTag = aDevice; }

  // Filling (the database code), cell after cell, row after row.
  void AppendNull() { Append(TValueType::Null, TValue{}); }
  void AppendInteger(int64_t aValue) {
    TValue v;
    v.Integer = aValue;
    Append(TValueType::Integer, v);
  }
  void AppendFloat(double aValue) {
    TValue v;
    v.Float = aValue;
    Append(TValueType::Float, v);
  }
  void AppendText(std::string_view aValue);
  void Reserve(std::size_t aRecords) {
    FValues.reserve(aRecords * FFields.size());
    FTypes.reserve(aRecords * FFields.size());
  }

 private:
  union TValue {
    int64_t Integer = 0;
    double Float;
    std::size_t Text;  // index into FTexts
  };
  std::size_t Index(std::size_t aRecord, std::size_t aField) const { return aRecord * FFields.size() + aField; }
  void Append(TValueType aType, TValue aValue) {
    FTypes.push_back(aType);
    FValues.push_back(aValue);
  }

  std::vector<TField> FFields;
  std::vector<TValueType> FTypes;  // row after row
  std::vector<TValue> FValues;
  std::vector<std::string> FTexts;
  std::size_t FRecNo = 0;
  TDevice* FTag = nullptr;
};

// An online copy of a device database. The caller sets DestinationFile and
// runs Backup, which copies the whole database while it holds the
// connection's monitor; a destination that did not exist is removed when the
// copy fails.
class TDeviceDatabaseBackup {
 public:
  explicit TDeviceDatabaseBackup(TSQLiteConnection& aConnection) : FConnection(aConnection) {}
  std::string DestinationFile;
  void Backup();

 private:
  TSQLiteConnection& FConnection;
};

// The statement text that TDevice::QueryStatistic runs for these arguments,
// the two bounds being the parameters ?1 and ?2 (for query-plan checks).
std::string QueryStatisticSQL(const TDevice& aDevice, const std::vector<TParameter*>& aParameters,
                              bool aInsertDateTime, bool aDatasource, bool aMeasures, bool aComments);

// The memory each device may use for real-time rows that could not be
// written (a full disk, a locked file); they are written, oldest first, once
// writes succeed again. Beyond it the oldest rows are dropped and counted.
extern std::size_t DeviceDatabaseBacklogLimit;

// Per-device state of the database code (prepared statements, the read
// connection); defined in core/DeviceDatabase.cpp.
class TDeviceDatabaseState;

}  // namespace mrl
