#pragma once
// One request for recorded data, "these parameters over this period", turned
// into one range read per device involved. Windows and the OPC history server
// hold it through IStatisticQueryPtr; the last reference frees the reads.
//
// TStatisticReader streams the same rows of one device without keeping them,
// for readers whose periods may hold millions of rows (the servers' ARCHIVE,
// exports).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/DeviceDatabase.h"
#include "platform/Sqlite.h"

namespace mrl {

class TDevice;
class TParameter;

// One stored row while a reader visits it: its DataDateTime and the measure
// cell of each of the reader's columns, and any field of the read by its
// index in the reader's FieldNames(). Valid only during the visit.
class TStatisticRow {
 public:
  // aMeasureFields: the statement index of each measure column (null: the
  // columns follow DataDateTime in order).
  explicit TStatisticRow(sqlite3_stmt* aStatement, const std::vector<int>* aMeasureFields = nullptr,
                         int aDataDateTimeField = 0)
      : FStatement(aStatement), FMeasureFields(aMeasureFields), FDataDateTimeField(aDataDateTimeField) {}
  int64_t DataDateTime() const;
  bool IsNull(std::size_t aColumn) const;
  double AsFloat(std::size_t aColumn) const;
  int64_t AsInteger(std::size_t aColumn) const;
  // Fields of the read by index.
  bool FieldIsNull(int aField) const;
  int64_t FieldInteger(int aField) const;
  double FieldFloat(int aField) const;
  std::string FieldText(int aField) const;
  // A number field read once: false when it is null.
  bool FieldFloat(int aField, double& aValue) const;
  bool FieldInteger(int aField, int64_t& aValue) const;

 private:
  int MeasureField(std::size_t aColumn) const {
    return FMeasureFields != nullptr ? (*FMeasureFields)[aColumn] : static_cast<int>(aColumn) + 1;
  }
  sqlite3_stmt* FStatement;
  const std::vector<int>* FMeasureFields;
  int FDataDateTimeField;
};

// The fields a reader asks for besides DataDateTime.
struct TStatisticReaderFields {
  bool InsertDateTime = false;
  bool DataSource = false;
  bool Measures = true;
  bool Comments = false;
  // Whether the set-up takes the device's monitor. The main thread, which
  // owns the devices, reads without it: a poll holds the monitor while it
  // waits for the main thread to show its values.
  bool LockDevice = true;
};

// A device's rows with DataDateTime in [aStart, aEnd], both ends included,
// in DataDateTime order and then in the order they were stored, measure
// columns only. The reader opens a read-only connection of its own and holds
// one read transaction for its life: the count and the rows see the same
// data while the poller goes on writing. The device's monitor is taken only
// while the reader is set up (unless the fields say otherwise).
class TStatisticReader {
 public:
  // Throws when the device has no database or it cannot be read.
  TStatisticReader(TDevice& aDevice, const std::vector<TParameter*>& aParameters, int64_t aStart, int64_t aEnd);
  // The same with the fields asked for: "InsertDateTime", "DataSource", the
  // device's and each parameter's comment, besides the measures.
  TStatisticReader(TDevice& aDevice, const std::vector<TParameter*>& aParameters, int64_t aStart, int64_t aEnd,
                   const TStatisticReaderFields& aFields);
  ~TStatisticReader();
  TStatisticReader(const TStatisticReader&) = delete;
  TStatisticReader& operator=(const TStatisticReader&) = delete;

  // The parameters whose measure cells the rows hold, in their order (those
  // of aParameters that have a measure column).
  const std::vector<TParameter*>& Columns() const { return FColumns; }
  // The rows of the period (in the reader's snapshot).
  int64_t Count();
  // Hands the rows to aVisit one by one, in order, until they end or aVisit
  // returns false; the number of rows handed. Visits once.
  int64_t Visit(const std::function<bool(const TStatisticRow&)>& aVisit);
  // The same as a cursor: moves to the next row (the first on the first
  // call); false past the last. Row() is the current one.
  bool Next();
  const TStatisticRow& Row() const { return FRow; }
  // The names of the read's fields, in statement order (the row id last).
  const std::vector<std::string>& FieldNames() const { return FFieldNames; }
  // The index of a field (ASCII case ignored); -1 when the read lacks it.
  int FieldIndex(std::string_view aName) const;

 private:
  void Open(TDevice& aDevice, const std::vector<TParameter*>& aParameters, const TStatisticReaderFields& aFields);
  std::unique_ptr<TSQLiteConnection> FConnection;
  std::optional<TSQLiteStatement> FRows;
  std::vector<TParameter*> FColumns;
  std::vector<std::string> FFieldNames;
  std::vector<int> FMeasureFields;
  int64_t FStart, FEnd;
  TStatisticRow FRow{nullptr};
};

class IStatisticQuery {
 public:
  virtual ~IStatisticQuery() = default;
  // Sorts the rows of every read by one field, "A" ascending or "D"
  // descending (rows with equal values keep their order).
  virtual void OrderBy(std::string_view aColumnName, std::string_view aOrder) = 0;
  // The read of aParameter's device; null when there is none.
  virtual TStatisticDataSet* LocateParameter(const TParameter* aParameter) const = 0;
  // The reads, one per device in the order of the devices' first appearance.
  // They belong to the statistic query: use them only while holding it.
  virtual std::vector<TStatisticDataSet*> GetQueries() const = 0;
};
using IStatisticQueryPtr = std::shared_ptr<IStatisticQuery>;

class TStatisticQuery final : public IStatisticQuery {
 public:
  // Opens and fetches the read of every device that owns one of aParameters
  // (null entries are skipped), each with the whole array, the period (both
  // ends included) and the flags. A read that fails frees those opened
  // already and the error leaves the constructor. Each read's Tag is its
  // device. Runs on the caller's thread; device monitors are not taken.
  TStatisticQuery(std::vector<TParameter*> aParameters, int64_t aStartDataDateTime, int64_t aEndDataDateTime,
                  bool aInsertDateTime, bool aDatasource, bool aMeasures, bool aComments);
  static IStatisticQueryPtr Create(std::vector<TParameter*> aParameters, int64_t aStartDataDateTime,
                                   int64_t aEndDataDateTime, bool aInsertDateTime, bool aDatasource, bool aMeasures,
                                   bool aComments);

  void OrderBy(std::string_view aColumnName, std::string_view aOrder) override;
  TStatisticDataSet* LocateParameter(const TParameter* aParameter) const override;
  std::vector<TStatisticDataSet*> GetQueries() const override;

 private:
  std::vector<std::unique_ptr<TStatisticDataSet>> FQueries;
  std::vector<TParameter*> FParameters;
  int64_t FStartDataDateTime;
  int64_t FEndDataDateTime;
  bool FInsertDateTime;
  bool FDatasource;
  bool FMeasures;
  bool FComments;
};

}  // namespace mrl
