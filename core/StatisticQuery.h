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
// cell of each of the reader's columns. Valid only during the visit.
class TStatisticRow {
 public:
  explicit TStatisticRow(sqlite3_stmt* aStatement) : FStatement(aStatement) {}
  int64_t DataDateTime() const;
  bool IsNull(std::size_t aColumn) const;
  double AsFloat(std::size_t aColumn) const;
  int64_t AsInteger(std::size_t aColumn) const;

 private:
  sqlite3_stmt* FStatement;
};

// A device's rows with DataDateTime in [aStart, aEnd], both ends included,
// in DataDateTime order and then in the order they were stored, measure
// columns only. The reader opens a read-only connection of its own and holds
// one read transaction for its life: the count and the rows see the same
// data while the poller goes on writing. The device's monitor is taken only
// while the reader is set up.
class TStatisticReader {
 public:
  // Throws when the device has no database or it cannot be read.
  TStatisticReader(TDevice& aDevice, const std::vector<TParameter*>& aParameters, int64_t aStart, int64_t aEnd);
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

 private:
  std::unique_ptr<TSQLiteConnection> FConnection;
  std::optional<TSQLiteStatement> FRows;
  std::vector<TParameter*> FColumns;
  int64_t FStart, FEnd;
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
