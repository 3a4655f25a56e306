#pragma once
// One request for recorded data, "these parameters over this period", turned
// into one range read per device involved. Windows and the OPC history server
// hold it through IStatisticQueryPtr; the last reference frees the reads.
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "core/DeviceDatabase.h"

namespace mrl {

class TParameter;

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
