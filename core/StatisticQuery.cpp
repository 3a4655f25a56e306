#include "core/StatisticQuery.h"

#include <algorithm>

#include "core/Device.h"
#include "core/Parameter.h"

namespace mrl {

TStatisticQuery::TStatisticQuery(std::vector<TParameter*> aParameters, int64_t aStartDataDateTime,
                                 int64_t aEndDataDateTime, bool aInsertDateTime, bool aDatasource, bool aMeasures,
                                 bool aComments)
    : FParameters(std::move(aParameters)),
      FStartDataDateTime(aStartDataDateTime),
      FEndDataDateTime(aEndDataDateTime),
      FInsertDateTime(aInsertDateTime),
      FDatasource(aDatasource),
      FMeasures(aMeasures),
      FComments(aComments) {
  std::vector<TDevice*> devices;
  for (TParameter* p : FParameters) {
    if (p == nullptr) continue;
    TDevice* device = p->OwnerDevice();
    if (device != nullptr && std::find(devices.begin(), devices.end(), device) == devices.end())
      devices.push_back(device);
  }
  FQueries.reserve(devices.size());
  for (TDevice* device : devices) {
    FQueries.push_back(device->QueryStatistic(FParameters, FStartDataDateTime, FEndDataDateTime, FInsertDateTime,
                                              FDatasource, FMeasures, FComments));
    FQueries.back()->SetTag(device);
  }
}

IStatisticQueryPtr TStatisticQuery::Create(std::vector<TParameter*> aParameters, int64_t aStartDataDateTime,
                                           int64_t aEndDataDateTime, bool aInsertDateTime, bool aDatasource,
                                           bool aMeasures, bool aComments) {
  return std::make_shared<TStatisticQuery>(std::move(aParameters), aStartDataDateTime, aEndDataDateTime,
                                           aInsertDateTime, aDatasource, aMeasures, aComments);
}

void TStatisticQuery::OrderBy(std::string_view aColumnName, std::string_view aOrder) {
  for (const auto& q : FQueries) q->OrderBy(aColumnName, aOrder);
}

TStatisticDataSet* TStatisticQuery::LocateParameter(const TParameter* aParameter) const {
  if (aParameter == nullptr) return nullptr;
  const TDevice* device = aParameter->OwnerDevice();
  for (const auto& q : FQueries)
    if (q->Tag() == device) return q.get();
  return nullptr;
}

std::vector<TStatisticDataSet*> TStatisticQuery::GetQueries() const {
  std::vector<TStatisticDataSet*> result;
  result.reserve(FQueries.size());
  for (const auto& q : FQueries) result.push_back(q.get());
  return result;
}

}  // namespace mrl
