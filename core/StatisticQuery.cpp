#include "core/StatisticQuery.h"

#include <sqlite3.h>

#include <algorithm>

#include "core/Device.h"
#include "core/Parameter.h"
#include "platform/Sqlite.h"
#include "platform/Sync.h"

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

// ---------------------------------------------------------------------------

int64_t TStatisticRow::DataDateTime() const { return sqlite3_column_int64(FStatement, 0); }
bool TStatisticRow::IsNull(std::size_t aColumn) const {
  return sqlite3_column_type(FStatement, static_cast<int>(aColumn) + 1) == SQLITE_NULL;
}
double TStatisticRow::AsFloat(std::size_t aColumn) const {
  return sqlite3_column_double(FStatement, static_cast<int>(aColumn) + 1);
}
int64_t TStatisticRow::AsInteger(std::size_t aColumn) const {
  return sqlite3_column_int64(FStatement, static_cast<int>(aColumn) + 1);
}

TStatisticReader::TStatisticReader(TDevice& aDevice, const std::vector<TParameter*>& aParameters, int64_t aStart,
                                   int64_t aEnd)
    : FStart(aStart), FEnd(aEnd) {
  std::string file, sql;
  {
    TMonitorLock lock(aDevice.Monitor());
    if (aDevice.FDConnection() == nullptr) throw std::runtime_error("the device has no database");
    file = aDevice.FDConnection()->Path();
    sql = QueryStatisticSQL(aDevice, aParameters, false, false, true, false);
    for (TParameter* p : aParameters)
      if (p != nullptr && !p->MeasureFieldSQLSchema().empty()) FColumns.push_back(p);
  }
  FConnection = std::make_unique<TSQLiteConnection>(file, TSQLiteOpenOptions{.readOnly = true, .create = false});
  FConnection->ExecuteScript("BEGIN");
  FRows.emplace(FConnection->Prepare(sql));
  FRows->Bind(1, FStart);
  FRows->Bind(2, FEnd);
}

TStatisticReader::~TStatisticReader() {
  // The statement goes before its connection.
  FRows.reset();
}

int64_t TStatisticReader::Count() {
  TSQLiteStatement counter =
      FConnection->Prepare("SELECT COUNT(*) FROM [STATISTIC] WHERE ([DataDateTime]>=?1) AND ([DataDateTime]<=?2)");
  counter.Bind(1, FStart);
  counter.Bind(2, FEnd);
  return counter.Step() ? counter.ColumnInt64(0) : 0;
}

int64_t TStatisticReader::Visit(const std::function<bool(const TStatisticRow&)>& aVisit) {
  int64_t visited = 0;
  const TStatisticRow row(FRows->Handle());
  while (FRows->Step()) {
    ++visited;
    if (!aVisit(row)) break;
  }
  return visited;
}

}  // namespace mrl
