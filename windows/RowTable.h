#pragma once
// The rows a grid or summary window shows: one row per distinct
// "DataDateTime" (Unix ms), kept in ascending time, stored column by column.
// Fixed columns: the data source (0 real-time, 1 automatic statistic,
// 2 manual statistic, -1 mixed), the time and the insertion time. Named
// columns: a nullable double or 64-bit integer per measure, a text per
// comment (empty = none), a double per statistic view (NaN = none).
//
// Several devices' reads are merged by time with a two-pointer walk over the
// rows kept and the rows coming in; a filter is a vector of row indexes and
// the descending order a reversed view of it.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

class IDeviceRows;

class TRowTable {
 public:
  enum class TColumnKind : uint8_t { Float, Integer, Text, View };
  // The insertion time of a row that has none.
  static constexpr int64_t kNoTime = std::numeric_limits<int64_t>::min();
  static constexpr int16_t kMixedSource = -1;

  struct TColumn {
    std::string Name;
    TColumnKind Kind;
    const void* Tag;  // the parameter or view the column belongs to
    std::vector<double> Floats;     // Float, View
    std::vector<int64_t> Integers;  // Integer
    std::vector<uint8_t> Present;   // Float, Integer
    // Text: notes are rare, so the texts stop after the last row that has
    // one; rows past them have none (read them through Text()).
    std::vector<std::string> Texts;
  };

  // Columns. A column of a name already there (ASCII case ignored) and of
  // the same kind is that column; of another kind it is replaced.
  TColumn* AddColumn(std::string_view aName, TColumnKind aKind, const void* aTag);
  void RemoveColumn(std::string_view aName);
  TColumn* FindColumn(std::string_view aName) const;
  std::size_t ColumnCount() const { return FColumns.size(); }
  TColumn& Column(std::size_t i) const { return *FColumns[i]; }

  // Rows.
  std::size_t RowCount() const { return FTimes.size(); }
  void ClearRows();
  int16_t Source(std::size_t r) const { return FSources[r]; }
  void SetSource(std::size_t r, int16_t aSource) { FSources[r] = aSource; }
  int64_t Time(std::size_t r) const { return FTimes[r]; }
  int64_t InsertTime(std::size_t r) const { return FInsertTimes[r]; }
  // The row of that time, or npos.
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  std::size_t FindRow(int64_t aTime) const;
  // The row of that time, a new empty one in its place when there is none.
  std::size_t FindOrInsertRow(int64_t aTime, bool& aCreated);
  // Deletes the rows older than aTime; how many went.
  std::size_t EraseRowsBefore(int64_t aTime);

  // Cells.
  static bool IsNull(const TColumn& c, std::size_t r);
  static void SetNull(TColumn& c, std::size_t r);
  static void SetFloat(TColumn& c, std::size_t r, double aValue);
  static void SetInteger(TColumn& c, std::size_t r, int64_t aValue);
  static void SetText(TColumn& c, std::size_t r, std::string aValue);
  static const std::string& Text(const TColumn& c, std::size_t r) {
    static const std::string kNone;
    return r < c.Texts.size() ? c.Texts[r] : kNone;
  }
  // A measure or view cell as a double; NaN when empty. Integers read as
  // doubles (exact up to 2^53).
  static double AsDouble(const TColumn& c, std::size_t r) {
    switch (c.Kind) {
      case TColumnKind::Float:
        return c.Present[r] ? c.Floats[r] : std::numeric_limits<double>::quiet_NaN();
      case TColumnKind::Integer:
        return c.Present[r] ? static_cast<double>(c.Integers[r]) : std::numeric_limits<double>::quiet_NaN();
      case TColumnKind::View:
        return c.Floats[r];
      case TColumnKind::Text:
        break;
    }
    return std::numeric_limits<double>::quiet_NaN();
  }

  // Merges one device's rows (ascending "DataDateTime"; rows out of order
  // are still placed by their time) into the table. A new time makes a row
  // with the device's source; a row of a time already there keeps its
  // insertion time and gets the source -1 when the device's source differs.
  // The device's measure and comment cells are emptied and set from its
  // cells; the other devices' cells stay. A device's read that lacks
  // "DataSource" or "DataDateTime" (or "InsertDateTime" with aInsertDateTime)
  // is skipped: false.
  bool Merge(IDeviceRows& aRows, bool aInsertDateTime);

  // The rows whose source is not excluded, in ascending time; a mixed row
  // (-1) passes every filter. aExcluded[s] for the sources 0, 1, 2.
  std::vector<uint32_t> Filter(const bool aExcluded[3]) const;

 private:
  void ResizeColumn(TColumn& c, std::size_t n);
  std::vector<std::unique_ptr<TColumn>> FColumns;
  std::vector<int16_t> FSources;
  std::vector<int64_t> FTimes;
  std::vector<int64_t> FInsertTimes;
};

// Display rows over a filter: ascending, or the same rows reversed.
class TRowView {
 public:
  TRowView() = default;
  TRowView(std::vector<uint32_t> aRows, bool aDescending) : FRows(std::move(aRows)), FDescending(aDescending) {}
  std::size_t Count() const { return FRows.size(); }
  // The table row of display row i.
  std::size_t operator[](std::size_t i) const {
    return FDescending ? FRows[FRows.size() - 1 - i] : FRows[i];
  }
  const std::vector<uint32_t>& Ascending() const { return FRows; }
  bool Descending() const { return FDescending; }

 private:
  std::vector<uint32_t> FRows;
  bool FDescending = false;
};

}  // namespace mrl
