/*
 * Reads recorded measurements for a set of parameters over a period, in two ways. TStatisticQuery
 * groups the parameters by owning device, holds one data set per device and finds it again by its
 * tag. TStatisticReader streams one device's rows: Open builds the SQL, opens a private
 * connection, begins a transaction and maps measure columns to statement fields. Next or Visit
 * then steps the statement, and TStatisticRow reads cells from the row it stands on. Both step the
 * same statement, so they share one position.
 */
#include "core/StatisticQuery.h"

#include <sqlite3.h>

#include <algorithm>
#include <mutex>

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
  // The linear search keeps the devices in order of first appearance: parameters owned by A, B, A
  // give A, B. Null parameters and those without a device add nothing.
  std::vector<TDevice*> devices;
  for (TParameter* p : FParameters) {
    if (p == nullptr) continue;
    TDevice* device = p->OwnerDevice();
    if (device != nullptr && std::find(devices.begin(), devices.end(), device) == devices.end())
      devices.push_back(device);
  }
  FQueries.reserve(devices.size());
  for (TDevice* device : devices) {
    // The call passes the whole list, including null entries and other devices' parameters. It
    // must use FParameters, because aParameters was moved from in the initializer list.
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

// The tags are the non-null devices set in the constructor, so a parameter without an owner
// matches nothing and gives null. The result stays owned by this query.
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

int64_t TStatisticRow::DataDateTime() const { return sqlite3_column_int64(FStatement, FDataDateTimeField); }
// aColumn counts measure columns, not statement fields: with measure fields {3, 5}, column 1 reads
// field 5. It must be below the size of the reader's Columns(), as MeasureField does not check it.
bool TStatisticRow::IsNull(std::size_t aColumn) const {
  return sqlite3_column_type(FStatement, MeasureField(aColumn)) == SQLITE_NULL;
}
// SQLite converts a null cell to 0.0, so ask IsNull first where a gap must differ from a real
// zero.
double TStatisticRow::AsFloat(std::size_t aColumn) const {
  return sqlite3_column_double(FStatement, MeasureField(aColumn));
}
int64_t TStatisticRow::AsInteger(std::size_t aColumn) const {
  return sqlite3_column_int64(FStatement, MeasureField(aColumn));
}
bool TStatisticRow::FieldIsNull(int aField) const { return sqlite3_column_type(FStatement, aField) == SQLITE_NULL; }
int64_t TStatisticRow::FieldInteger(int aField) const { return sqlite3_column_int64(FStatement, aField); }
double TStatisticRow::FieldFloat(int aField) const { return sqlite3_column_double(FStatement, aField); }
bool TStatisticRow::FieldFloat(int aField, double& aValue) const {
  // The cell's value once; its type and number need no further call into
  // the statement.
  sqlite3_value* value = sqlite3_column_value(FStatement, aField);
  if (sqlite3_value_type(value) == SQLITE_NULL) return false;
  aValue = sqlite3_value_double(value);
  return true;
}
// aValue is written only when the cell is not null, so a caller's preset value survives a gap.
bool TStatisticRow::FieldInteger(int aField, int64_t& aValue) const {
  sqlite3_value* value = sqlite3_column_value(FStatement, aField);
  if (sqlite3_value_type(value) == SQLITE_NULL) return false;
  aValue = sqlite3_value_int64(value);
  return true;
}
std::string TStatisticRow::FieldText(int aField) const {
  // The text is fetched before its length, so that sqlite3_column_bytes measures the UTF-8 form
  // just produced. Passing the length keeps embedded zero bytes. A null cell and an empty text
  // both come back as an empty string.
  const auto* text = sqlite3_column_text(FStatement, aField);
  return text == nullptr ? std::string()
                         : std::string(reinterpret_cast<const char*>(text),
                                       static_cast<std::size_t>(sqlite3_column_bytes(FStatement, aField)));
}

TStatisticReader::TStatisticReader(TDevice& aDevice, const std::vector<TParameter*>& aParameters, int64_t aStart,
                                   int64_t aEnd)
    : FStart(aStart), FEnd(aEnd) {
  Open(aDevice, aParameters, TStatisticReaderFields{});
}

TStatisticReader::TStatisticReader(TDevice& aDevice, const std::vector<TParameter*>& aParameters, int64_t aStart,
                                   int64_t aEnd, const TStatisticReaderFields& aFields)
    : FStart(aStart), FEnd(aEnd) {
  Open(aDevice, aParameters, aFields);
}

void TStatisticReader::Open(TDevice& aDevice, const std::vector<TParameter*>& aParameters,
                            const TStatisticReaderFields& aFields) {
  std::string file, sql;
  std::vector<std::string> measureNames;
  {
    // What the set-up needs from the device is gathered inside this block, so the monitor is
    // released before the database file is opened. FColumns still holds plain pointers, so the
    // parameters must outlive their use through Columns().
    std::unique_lock<TMonitor> lock(aDevice.Monitor(), std::defer_lock);
    if (aFields.LockDevice) lock.lock();
    if (aDevice.FDConnection() == nullptr) throw std::runtime_error("the device has no database");
    file = aDevice.FDConnection()->Path();
    sql = QueryStatisticSQL(aDevice, aParameters, aFields.InsertDateTime, aFields.DataSource, aFields.Measures,
                            aFields.Comments);
    if (aFields.Measures)
      for (TParameter* p : aParameters)
        if (p != nullptr && aDevice.IsChild(p) && !p->MeasureFieldSQLSchema().empty()) {
          // FColumns and measureNames grow together: entry i of one belongs to entry i of the
          // other, which the mapping below relies on.
          FColumns.push_back(p);
          measureNames.push_back(p->MeasureFieldName());
        }
  }
  // The reader's own connection: it lives and reads on the reader's thread.
  FConnection = std::make_unique<TSQLiteConnection>(
      file, TSQLiteOpenOptions{.readOnly = true, .create = false, .oneThread = true});
  // A plain BEGIN is deferred in SQLite: the snapshot is fixed by the first read after it, not by
  // this line, and then holds while the transaction is open.
  FConnection->ExecuteScript("BEGIN");
  FRows.emplace(FConnection->Prepare(sql));
  FRows->Bind(1, FStart);
  FRows->Bind(2, FEnd);
  // The statement names its fields: the layout is read from it, never
  // assumed.
  sqlite3_stmt* statement = FRows->Handle();
  const int count = sqlite3_column_count(statement);
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(statement, i);
    FFieldNames.emplace_back(name != nullptr ? name : "");
  }
  for (const std::string& name : measureNames) FMeasureFields.push_back(FieldIndex(name));
  // A measure the read lacks (a column the file does not have) is not one
  // of the columns.
  for (std::size_t i = FMeasureFields.size(); i-- > 0;)
    if (FMeasureFields[i] < 0) {
      // Both lists lose the same index to stay aligned. Going from the end keeps unvisited indexes
      // valid: fields {1, -1, 3} drop index 1 and leave {1, 3}.
      FMeasureFields.erase(FMeasureFields.begin() + static_cast<std::ptrdiff_t>(i));
      FColumns.erase(FColumns.begin() + static_cast<std::ptrdiff_t>(i));
    }
  // The row keeps the address of FMeasureFields, which stays good because the reader cannot be
  // copied or moved. Should no field be called DataDateTime, the index -1 becomes 0, the first
  // field.
  FRow = TStatisticRow(statement, &FMeasureFields, std::max(0, FieldIndex("DataDateTime")));
}

int TStatisticReader::FieldIndex(std::string_view aName) const {
  for (std::size_t i = 0; i < FFieldNames.size(); ++i) {
    const std::string& f = FFieldNames[i];
    // Equal lengths are required first, which keeps std::equal from running past the end of aName.
    if (f.size() == aName.size() &&
        std::equal(f.begin(), f.end(), aName.begin(), [](char a, char b) {
          return (a >= 'A' && a <= 'Z' ? a + 32 : a) == (b >= 'A' && b <= 'Z' ? b + 32 : b);
        }))
      return static_cast<int>(i);
  }
  return -1;
}

bool TStatisticReader::Next() { return FRows->Step(); }

TStatisticReader::~TStatisticReader() {
  // The statement goes before its connection.
  FRows.reset();
}

// Uses a statement of its own, so the position of FRows is not disturbed, and the same connection,
// so it counts within the same transaction.
int64_t TStatisticReader::Count() {
  TSQLiteStatement counter =
      FConnection->Prepare("SELECT COUNT(*) FROM [STATISTIC] WHERE ([DataDateTime]>=?1) AND ([DataDateTime]<=?2)");
  counter.Bind(1, FStart);
  counter.Bind(2, FEnd);
  return counter.Step() ? counter.ColumnInt64(0) : 0;
}

int64_t TStatisticReader::Visit(const std::function<bool(const TStatisticRow&)>& aVisit) {
  int64_t visited = 0;
  while (FRows->Step()) {
    // Counted before the call, so the row on which aVisit stops is included: a false on the third
    // row returns 3.
    ++visited;
    if (!aVisit(FRow)) break;
  }
  return visited;
}

}  // namespace mrl
