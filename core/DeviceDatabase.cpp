// The device measurement database: the file and its table, the write rules,
// the real-time and downloaded rows, range reads, the recalculation of stored
// calculated values and the online backup.
//
// Connections of one device database:
// - FDConnection (read-write): the table, real-time and downloaded rows,
//   column changes, the backup. Every use holds its monitor; a download holds
//   it for its whole transaction. Its WAL is checkpointed by the process's
//   checkpoint thread, never by a polling thread's commit (platform/Sqlite.h);
// - a read-only connection for the length of one range read, so that a long
//   read never waits behind the polling thread's writes (WAL readers do not
//   block writers) and no idle second connection holds memory per device;
// - a connection of the recalculation's own for the length of one
//   recalculation, so that its transactions hold only its own updates. WAL
//   lets one writer at a time; the busy timeout makes the other wait.
// Statement texts are built only from our own names; every value is bound.
#include "core/DeviceDatabase.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "core/CalculatedParameter.h"
#include "core/CalculatedParameters.h"
#include "core/CalculationFunctions.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/Journal.h"
#include "core/Parameter.h"
#include "core/Schedule.h"
#include "core/TalvoParameter.h"
#include "platform/Clock.h"
#include "platform/Expression.h"
#include "platform/Files.h"
#include "platform/Numbers.h"
#include "platform/Regex.h"
#include "platform/Sqlite.h"
#include "platform/Text.h"

namespace mrl {

namespace {

constexpr std::string_view kTable = "STATISTIC";
constexpr std::string_view kInsertDateTime = "InsertDateTime";
constexpr std::string_view kDataDateTime = "DataDateTime";
constexpr std::string_view kDataSource = "DataSource";
constexpr std::string_view kRowid = "rowid";
constexpr std::string_view kMeasureSuffix = "__measure";
constexpr std::string_view kCommentSuffix = "__comment";

bool EndsWith(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

// Whole seconds, halves away from zero.
int64_t RoundToSecond(int64_t ms) { return (ms >= 0 ? (ms + 500) / 1000 : (ms - 500) / 1000) * 1000; }

// A database named in an error by its file's name alone: the texts of these
// errors become the device's error text, which peers read.
std::string FileNameOf(const std::string& path) { return path.substr(ExtractFilePath(path).size()); }

[[noreturn]] void ThrowStep(sqlite3* db, sqlite3_stmt* stmt, int rc, const std::string& path) {
  std::string msg = "SQLite error " + std::to_string(rc & 0xFF) + " (" + sqlite3_errstr(rc & 0xFF) +
                    "): " + sqlite3_errmsg(db) + "; database \"" + FileNameOf(path) + "\"";
  sqlite3_reset(stmt);
  throw ESQLiteError(rc & 0xFF, msg);
}

inline void CheckBind(sqlite3* db, int rc, const std::string& path) {
  if (rc != SQLITE_OK)
    throw ESQLiteError(rc & 0xFF, "SQLite error " + std::to_string(rc & 0xFF) + " (" + sqlite3_errstr(rc & 0xFF) +
                                      "): " + sqlite3_errmsg(db) + "; database \"" + FileNameOf(path) + "\"");
}

void BindValue(sqlite3* db, sqlite3_stmt* stmt, int index, const TDatabaseValue& value, const std::string& path) {
  int rc = SQLITE_OK;
  switch (value.index()) {
    case 0:
      rc = sqlite3_bind_null(stmt, index);
      break;
    case 1:
      rc = sqlite3_bind_int64(stmt, index, std::get<int64_t>(value));
      break;
    case 2:
      rc = sqlite3_bind_double(stmt, index, std::get<double>(value));
      break;
    default: {
      // Downloaded texts come from instruments and remote peers: what is
      // stored is valid UTF-8.
      const std::string& s = std::get<std::string>(value);
      if (IsStorableUTF8(s)) {
        rc = sqlite3_bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      } else {
        const std::string storable = ToStorableUTF8(s);
        rc = sqlite3_bind_text64(stmt, index, storable.data(), storable.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      }
      break;
    }
  }
  CheckBind(db, rc, path);
}

void StepDone(sqlite3* db, sqlite3_stmt* stmt, const std::string& path, bool aClearBindings = true) {
  int rc = sqlite3_step(stmt);
  if (rc != SQLITE_DONE && rc != SQLITE_ROW) ThrowStep(db, stmt, rc, path);
  sqlite3_reset(stmt);
  if (aClearBindings) sqlite3_clear_bindings(stmt);
}

// A variable's value out of a downloaded cell: numbers as they are; NULL, a
// text or nothing is NaN, so the formula fails.
double CellNumber(const TDatabaseValue& value) {
  switch (value.index()) {
    case 1:
      return static_cast<double>(std::get<int64_t>(value));
    case 2:
      return std::get<double>(value);
    default:
      return std::numeric_limits<double>::quiet_NaN();
  }
}

// ---------------------------------------------------------------------------
// A calculated parameter's formula compiled for stored and downloaded rows:
// the variables are read through the scope "Squire" from values the caller
// puts in place for each row.

class TRowFormula {
 public:
  explicit TRowFormula(const TCalculatedParameter& aParameter)
      : FGUID(aParameter.GUID()), FFormula(aParameter.Formula()), FVariables(aParameter.Variables()) {
    for (const auto& v : FVariables) FColumns.push_back(GUIDToString(v.GUID) + std::string(kMeasureSuffix));
    FValues.assign(FVariables.size() + 1, std::numeric_limits<double>::quiet_NaN());
    FSquire.AddIndexed("V", &Resolve, &Read, this);
  }
  TRowFormula(const TRowFormula&) = delete;
  TRowFormula& operator=(const TRowFormula&) = delete;

  bool Same(const TCalculatedParameter& aParameter) const {
    if (aParameter.GUID() != FGUID || aParameter.Formula() != FFormula) return false;
    const auto& vars = aParameter.Variables();
    if (vars.size() != FVariables.size()) return false;
    for (std::size_t i = 0; i < vars.size(); ++i)
      if (vars[i].Name != FVariables[i].Name || vars[i].GUID != FVariables[i].GUID) return false;
    return true;
  }

  // Throws the engine's error when the formula does not compile; the
  // attempt is not repeated for this formula.
  void Compile() {
    if (FCompileTried) {
      if (!FExpression.IsCompiled()) throw EExpressionError(FCompileError);
      return;
    }
    FCompileTried = true;
    const std::string text = RewriteCalculatedFormula(FFormula, "Squire");
    try {
      FExpression.Compile(text, {&CommonCalculationFunctionsScope(), &FSquire});
    } catch (const std::exception& e) {
      FCompileError = e.what();
      throw;
    }
  }

  // The measure column of each variable, in variable order.
  const std::vector<std::string>& Columns() const { return FColumns; }
  // Sets every variable to NaN (no value).
  void ClearValues() { std::fill(FValues.begin(), FValues.end(), std::numeric_limits<double>::quiet_NaN()); }
  void SetValue(std::size_t aVariable, double aValue) { FValues[aVariable] = aValue; }

  // The formula's value for the values in place; NaN when it cannot be
  // evaluated. A non-finite result is a failure too.
  double Evaluate() const {
    try {
      return FExpression.Evaluate();
    } catch (...) {
      return std::numeric_limits<double>::quiet_NaN();
    }
  }

 private:
  // Names are compared exactly; an unknown one reads NaN.
  static int Resolve(void* aContext, std::string_view aKey) {
    auto* self = static_cast<TRowFormula*>(aContext);
    for (std::size_t i = 0; i < self->FVariables.size(); ++i)
      if (self->FVariables[i].Name == aKey) return static_cast<int>(i);
    return static_cast<int>(self->FVariables.size());
  }
  static double Read(void* aContext, int aSlot) {
    return static_cast<const TRowFormula*>(aContext)->FValues[static_cast<std::size_t>(aSlot)];
  }

  TGUID FGUID;
  std::string FFormula;
  std::vector<TCalculatedParameter::TVariable> FVariables;
  std::vector<std::string> FColumns;
  std::vector<double> FValues;  // one per variable, then NaN for unknown names
  TExpressionScope FSquire{"Squire"};
  TExpression FExpression;
  bool FCompileTried = false;
  std::string FCompileError;
};

// One item per line: the selected columns, each followed by a comma, then
// rowid; the range; the order. Fields receive the selected names.
std::string BuildQueryStatistic(const TDevice& aDevice, const std::vector<TParameter*>& aParameters,
                                bool aInsertDateTime, bool aDatasource, bool aMeasures, bool aComments,
                                std::vector<TStatisticDataSet::TField>& aFields) {
  std::string sql = "SELECT\n";
  auto add = [&](const std::string& aName, TParameter* aParameter) {
    sql += QuoteIdentifier(aName) + ",\n";
    aFields.push_back({aName, aParameter});
  };
  if (aInsertDateTime) add(std::string(kInsertDateTime), nullptr);
  add(std::string(kDataDateTime), nullptr);
  if (aDatasource) add(std::string(kDataSource), nullptr);
  if (aComments) add(aDevice.CommentFieldName(), nullptr);
  for (TParameter* p : aParameters) {
    if (p == nullptr || !aDevice.IsChild(p)) continue;
    if (aMeasures && !p->MeasureFieldSQLSchema().empty()) add(p->MeasureFieldName(), p);
    if (aComments) add(p->CommentFieldName(), nullptr);
  }
  sql += std::string(kRowid) + "\nFROM\n" + QuoteIdentifier(kTable) + "\nWHERE\n(" + QuoteIdentifier(kDataDateTime) +
         ">=?1)\nAND\n(" + QuoteIdentifier(kDataDateTime) + "<=?2)\nORDER BY\n" + QuoteIdentifier(kDataDateTime) +
         ",\n" + std::string(kRowid);
  aFields.push_back({std::string(kRowid), nullptr});
  return sql;
}

}  // namespace

// The value with aDecimal digits as its invariant text reads back
// (FormatFixed, then the nearest double). Most readings take the short way:
// when the scaled value lies well away from a half, rounding it gives the
// digits that rounding the shortest decimal form gives, and the quotient of
// two exact doubles is the nearest double to that decimal.
double RoundToDecimal(double v, int32_t aDecimal) {
  if (!std::isfinite(v)) return v;
  static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  const int d = aDecimal < 0 ? 0 : aDecimal;
  if (d <= 15) {
    const double scaled = std::fabs(v * kPow10[d]);
    // Below 2^31 the scaled value is within a few 1e-7 of the scaled shortest
    // decimal; a fraction within 1e-6 of a half takes the exact way.
    if (scaled < 2147483648.0) {
      const double whole = std::floor(scaled);
      const double fraction = scaled - whole;
      if (std::fabs(fraction - 0.5) > 1e-6) {
        const double r = (fraction > 0.5 ? whole + 1 : whole) / kPow10[d];
        if (r == 0) return 0.0;  // a result of zero carries no sign
        return v < 0 ? -r : r;
      }
    }
  }
  return RoundHalfAway(v, d);
}

std::string QueryStatisticSQL(const TDevice& aDevice, const std::vector<TParameter*>& aParameters,
                              bool aInsertDateTime, bool aDatasource, bool aMeasures, bool aComments) {
  std::vector<TStatisticDataSet::TField> fields;
  return BuildQueryStatistic(aDevice, aParameters, aInsertDateTime, aDatasource, aMeasures, aComments, fields);
}

// ---------------------------------------------------------------------------
// A real-time row as its cells, in statement order, compact enough that a
// backlog of an hour of a 1 s device with ten parameters fits in 1 MiB:
// 'N' NULL; 'I' and 8 bytes; 'F' and 8 bytes; 'T', a 4-byte length and the
// bytes.

void PutNull(std::string& aCells) { aCells.push_back('N'); }

void PutInteger(std::string& aCells, int64_t aValue) {
  aCells.push_back('I');
  aCells.append(reinterpret_cast<const char*>(&aValue), sizeof aValue);
}

void PutFloat(std::string& aCells, double aValue) {
  aCells.push_back('F');
  aCells.append(reinterpret_cast<const char*>(&aValue), sizeof aValue);
}

// An empty text is NULL. Texts from peers are made valid UTF-8 first.
void PutText(std::string& aCells, std::string_view aText) {
  if (aText.empty()) return PutNull(aCells);
  if (!IsStorableUTF8(aText)) {
    const std::string storable = ToStorableUTF8(aText);
    return PutText(aCells, storable);
  }
  const auto size = static_cast<uint32_t>(std::min<std::size_t>(aText.size(), UINT32_MAX));
  aCells.push_back('T');
  aCells.append(reinterpret_cast<const char*>(&size), sizeof size);
  aCells.append(aText.data(), size);
}

void BindCells(sqlite3* db, sqlite3_stmt* st, std::string_view aCells, const std::string& path) {
  int index = 0;
  std::size_t at = 0;
  while (at < aCells.size()) {
    const char kind = aCells[at++];
    int rc;
    switch (kind) {
      case 'I': {
        int64_t v;
        std::memcpy(&v, aCells.data() + at, sizeof v);
        at += sizeof v;
        rc = sqlite3_bind_int64(st, ++index, v);
        break;
      }
      case 'F': {
        double v;
        std::memcpy(&v, aCells.data() + at, sizeof v);
        at += sizeof v;
        rc = sqlite3_bind_double(st, ++index, v);
        break;
      }
      case 'T': {
        uint32_t size;
        std::memcpy(&size, aCells.data() + at, sizeof size);
        at += sizeof size;
        rc = sqlite3_bind_text64(st, ++index, aCells.data() + at, size, SQLITE_TRANSIENT, SQLITE_UTF8);
        at += size;
        break;
      }
      default:
        rc = sqlite3_bind_null(st, ++index);
        break;
    }
    CheckBind(db, rc, path);
  }
}

// What a kept row costs beyond its cells (the list node, the statement's
// shared text).
constexpr std::size_t kBacklogRowOverhead = 48;

// A calculated parameter whose formula is computed over a downloaded row,
// with the names of its columns.
struct TRowFormulaParameter {
  TCalculatedParameter* Parameter;
  const std::string* MeasureColumn;
  const std::string* CommentColumn;
  std::size_t Origin;  // told back with each cell it gives
};

class TDeviceDatabaseState;
// Appends the cells of aParameters computed over aMeasuredData to aResult
// (the measure cell of a result, the comment cell of a failure) and, when
// aOrigins is given, per cell its parameter's Origin * 2, plus one for a
// comment cell. aState (may be null) keeps the compiled formulas.
void CalculateRowFormulas(TDeviceDatabaseState* aState, const std::vector<TRowFormulaParameter>& aParameters,
                          const TMeasuredData& aMeasuredData, TMeasuredData& aResult,
                          std::vector<std::size_t>* aOrigins);

// ---------------------------------------------------------------------------
// The per-device state

class TDeviceDatabaseState {
 public:
  explicit TDeviceDatabaseState(TSQLiteConnection& aConnection) : FConnection(aConnection) {}

  // The device's tree as the database code last saw it: the columns and the
  // interfaces of every parameter, so that a poll neither builds a statement
  // nor casts again.
  struct TParameterSlot {
    TParameter* Parameter = nullptr;
    TGUID GUID;
    IDoubleParameter* Double = nullptr;
    IIntegerParameter* Integer = nullptr;
    TCalculatedParameter* Calculated = nullptr;
    std::string MeasureColumn;  // empty for a parameter of neither numeric kind
    std::string CommentColumn;
  };
  struct TChannelSlot {
    TChannel* Channel = nullptr;
    TGUID GUID;
    std::size_t ParameterCount = 0;
  };

  // The connection of a database set aside, kept open while a reader still
  // holds this state (declared first, so it closes after the statements).
  std::unique_ptr<TSQLiteConnection> FRetiredConnection;
  TSQLiteConnection& FConnection;

  // Real-time rows that could not be written, oldest first, bounded by
  // DeviceDatabaseBacklogLimit; each with the statement it needs, so a
  // change of the device's columns meanwhile writes it as it was built.
  struct TBacklogRow {
    std::shared_ptr<const std::string> Statement;
    std::string Cells;
  };
  std::deque<TBacklogRow> FBacklog;
  std::size_t FBacklogBytes = 0;
  uint64_t FBacklogDropped = 0;  // rows the bound let go during this outage
  bool FOutage = false;          // a write failed and none succeeded since

  // Under FConnection's monitor.
  std::vector<TChannelSlot> FChannels;
  std::vector<TParameterSlot> FParameters;
  std::unordered_map<std::string, std::size_t> FByMeasureColumn;  // lower-case name
  bool FLayoutBuilt = false;
  std::optional<TSQLiteStatement> FRealTimeInsert;
  std::shared_ptr<const std::string> FRealTimeSQL;
  struct TDownloadInsert {
    std::vector<std::string> Columns;
    TSQLiteStatement Statement;
  };
  std::vector<std::unique_ptr<TDownloadInsert>> FDownloadInserts;  // most recent last
  uint64_t FDownloadInsertGeneration = 0;  // counts the statements made (each may retire one)
  std::unordered_set<std::string> FKnownColumns;                   // lower-case names
  bool FKnownColumnsLoaded = false;

  // Compiled formulas of downloaded rows.
  std::mutex FFormulaLock;
  std::unordered_map<const TCalculatedParameter*, std::unique_ptr<TRowFormula>> FFormulas;

  // Downloaded rows. A download writes thousands of rows of the same
  // columns, so what the columns' names tell (which cell of a column counts,
  // the parameter whose digits round it, the comment column of a failed
  // value) is worked out once per set of columns and kept while the layout
  // and the list of known columns stay as they were.
  std::vector<std::size_t> FCalculated;  // slots of the calculated parameters, in tree order
  uint64_t FLayoutGeneration = 0;
  uint64_t FKnownColumnsGeneration = 0;
  struct TCellPlan {
    bool Take = false;                         // the first cell of its column
    const IDoubleParameter* Double = nullptr;  // its column is this parameter's measure column
    bool Measure = false;                      // the name ends with the measure suffix
    bool Calculated = false;                   // ... of a calculated parameter's column
    std::string CommentColumn;                 // ... and this is its comment column
    bool CommentTaken = false;                 // the row holds that comment column itself
  };
  struct TRowPlan {
    uint64_t Layout = 0;
    uint64_t Known = 0;
    std::vector<std::string> Names;  // the row's columns as given
    std::vector<TCellPlan> Cells;
    // Per calculated parameter (FCalculated order): the row holds its
    // measure column, its comment column.
    std::vector<std::pair<bool, bool>> CalculatedTaken;
    // The statement of a row of these columns alone, while
    // FDownloadInsertGeneration is still InsertGeneration.
    mutable TSQLiteStatement* Insert = nullptr;
    mutable uint64_t InsertGeneration = 0;
  };
  std::vector<std::unique_ptr<TRowPlan>> FRowPlans;  // most recent last
  // Scratch of one downloaded row, kept to spare the allocations.
  struct TRowCell {
    const TMeasuredDataItem* Item;
    const TCellPlan* Plan;
    std::size_t Kind;  // the value's index, after the rounding: a failed number is NULL
    double Double;
    bool Failed;
  };
  std::vector<TRowCell> FRowCells;
  std::vector<const std::string*> FRowColumns;
  std::vector<const std::string*> FLastRowColumns;
  TSQLiteStatement* FLastRowInsert = nullptr;
  std::vector<std::pair<const std::string*, std::string>> FRowTexts;  // added comment cells
  TMeasuredData FRowExtra;

  const TRowPlan& RowPlan(const TMeasuredData& aMeasuredData);

  bool LayoutMatches(const TDevice& aDevice) const {
    if (!FLayoutBuilt) return false;
    const TChannelList& channels = aDevice.Channels();
    if (channels.size() != FChannels.size()) return false;
    std::size_t k = 0;
    for (std::size_t i = 0; i < channels.size(); ++i) {
      const TChannel* c = channels[i].get();
      const TChannelSlot& slot = FChannels[i];
      if (c != slot.Channel || c->GUID() != slot.GUID || c->Parameters().size() != slot.ParameterCount) return false;
      for (const auto& p : c->Parameters()) {
        const TParameterSlot& ps = FParameters[k++];
        if (p.get() != ps.Parameter || p->GUID() != ps.GUID) return false;
      }
    }
    return true;
  }

  void EnsureLayout(const TDevice& aDevice) {
    if (LayoutMatches(aDevice)) return;
    FRealTimeInsert.reset();
    FRealTimeSQL.reset();
    FChannels.clear();
    FParameters.clear();
    FByMeasureColumn.clear();
    FCalculated.clear();
    FRowPlans.clear();
    FLastRowInsert = nullptr;
    for (const auto& c : aDevice.Channels()) {
      FChannels.push_back({c.get(), c->GUID(), c->Parameters().size()});
      for (const auto& p : c->Parameters()) {
        TParameterSlot s;
        s.Parameter = p.get();
        s.GUID = p->GUID();
        s.Double = dynamic_cast<IDoubleParameter*>(p.get());
        s.Integer = s.Double ? nullptr : dynamic_cast<IIntegerParameter*>(p.get());
        s.Calculated = dynamic_cast<TCalculatedParameter*>(p.get());
        if (s.Double || s.Integer) s.MeasureColumn = p->MeasureFieldName();
        s.CommentColumn = p->CommentFieldName();
        if (!s.MeasureColumn.empty()) FByMeasureColumn.emplace(LowerCase(s.MeasureColumn), FParameters.size());
        if (s.Calculated) FCalculated.push_back(FParameters.size());
        FParameters.push_back(std::move(s));
      }
    }
    FLayoutBuilt = true;
    ++FLayoutGeneration;
  }

  const TParameterSlot* ParameterOfMeasureColumn(std::string_view aColumn) const {
    auto it = FByMeasureColumn.find(LowerCase(aColumn));
    return it == FByMeasureColumn.end() ? nullptr : &FParameters[it->second];
  }

  void LoadKnownColumns() {
    FKnownColumns.clear();
    TSQLiteStatement st = FConnection.Prepare("PRAGMA table_info(\"STATISTIC\")");
    while (st.Step()) FKnownColumns.insert(LowerCase(st.ColumnText(1)));
    FKnownColumnsLoaded = true;
    ++FKnownColumnsGeneration;
  }

  // Columns are only ever added, so the list is read again only for a name
  // it does not hold.
  bool IsKnownColumn(std::string_view aColumn) {
    const std::string key = LowerCase(aColumn);
    if (!FKnownColumnsLoaded) LoadKnownColumns();
    if (FKnownColumns.count(key)) return true;
    LoadKnownColumns();
    return FKnownColumns.count(key) != 0;
  }

  // Writes the device's row of this poll; while rows are kept from an
  // outage, they go first, oldest first, in one transaction with it. On
  // failure the row is kept and the error thrown.
  void WriteRealTime(TDevice& aDevice);
  void Keep(std::shared_ptr<const std::string> aStatement, std::string aCells);
  void WriteBacklog();
  void WriteDownload(TDevice& aDevice, int64_t aDataDateTime, const TMeasuredData& aMeasuredData,
                     TDevice::TDataSource aDataSource);
  TSQLiteStatement& DownloadInsert(const std::vector<const std::string*>& aColumns);
  // Writes a row whose cells are the plan's alone (no calculated cells);
  // false, with nothing written, when a number in it is none.
  bool WriteRowOfPlan(const TRowPlan& aPlan, int64_t aDataDateTime, const TMeasuredData& aMeasuredData,
                      TDevice::TDataSource aDataSource);
  // Rounds a double bound to a double parameter's measure column to the
  // parameter's digits.
  TDatabaseValue Normalised(std::string_view aColumn, const TDatabaseValue& aValue) const {
    if (aValue.index() == 2) {
      const TParameterSlot* s = ParameterOfMeasureColumn(aColumn);
      if (s && s->Double) return RoundToDecimal(std::get<double>(aValue), s->Double->Decimal());
    }
    return aValue;
  }
};

// ---------------------------------------------------------------------------
// Real-time rows

void TDeviceDatabaseState::WriteRealTime(TDevice& aDevice) {
  EnsureLayout(aDevice);
  sqlite3* db = FConnection.Handle();
  const std::string& path = FConnection.Path();
  if (!FRealTimeSQL) {
    std::string columns = QuoteIdentifier(kInsertDateTime) + ", " + QuoteIdentifier(kDataDateTime) + ", " +
                          QuoteIdentifier(kDataSource) + ", " + QuoteIdentifier(aDevice.CommentFieldName());
    std::size_t count = 4;
    std::size_t k = 0;
    for (const TChannelSlot& c : FChannels) {
      columns += ", " + QuoteIdentifier(c.Channel->CommentFieldName());
      ++count;
      for (std::size_t i = 0; i < c.ParameterCount; ++i, ++k) {
        const TParameterSlot& p = FParameters[k];
        if (!p.MeasureColumn.empty()) {
          columns += ", " + QuoteIdentifier(p.MeasureColumn);
          ++count;
        }
        columns += ", " + QuoteIdentifier(p.CommentColumn);
        ++count;
      }
    }
    std::string values;
    for (std::size_t i = 1; i <= count; ++i) values += (i > 1 ? ", ?" : "?") + std::to_string(i);
    FRealTimeSQL = std::make_shared<const std::string>("INSERT OR IGNORE INTO " + QuoteIdentifier(kTable) + " (" +
                                                       columns + ") VALUES (" + values + ")");
  }

  std::string cells;
  cells.reserve(16 + FParameters.size() * 12);
  PutInteger(cells, NowUnixMs());
  PutInteger(cells, aDevice.DatabaseTimestamp());
  PutInteger(cells, static_cast<int64_t>(TDevice::TDataSource::dsRealTime));
  PutText(cells, aDevice.ErrorAndWarningAndInfoString());

  std::size_t k = 0;
  for (const TChannelSlot& c : FChannels) {
    // A parameter is active when it is and its channel is, and in error when
    // it is or its channel is (which counts the device): worked out once per
    // channel, since the channel's answers walk all its parameters.
    const bool channelActive = c.Channel->IsActive();
    const bool channelError = c.Channel->IsError();
    if (!channelActive)
      PutText(cells, LoadResString(rsInactive));
    else
      PutText(cells, c.Channel->ErrorAndWarningAndInfoString());
    for (std::size_t i = 0; i < c.ParameterCount; ++i, ++k) {
      const TParameterSlot& p = FParameters[k];
      const TParameter& parameter = *p.Parameter;
      const bool active = channelActive && parameter.Active() && !parameter.Dormant();
      const bool error = channelError || parameter.Error();
      bool notANumber = false;
      if (p.Double) {
        if (!active || error) {
          PutNull(cells);
        } else {
          const double v = p.Double->Value();
          if (std::isfinite(v)) {
            PutFloat(cells, RoundToDecimal(v, p.Double->Decimal()));
          } else {
            // Never a number in the table: NULL, with the reason in the comment.
            notANumber = true;
            PutNull(cells);
          }
        }
      } else if (p.Integer) {
        if (!active || error)
          PutNull(cells);
        else
          PutInteger(cells, p.Integer->Value());
      }
      if (!active) {
        PutText(cells, LoadResString(rsInactive));
      } else if (notANumber) {
        std::string text = parameter.ErrorString();
        if (text.empty())
          text = LoadResString(p.Calculated ? rsCalculatedCalculationError : rsValueIsNotFloatingPoint);
        for (const std::string* s : {&parameter.WarningString(), &parameter.InfoString()})
          if (!s->empty()) text += " | " + *s;
        PutText(cells, text);
      } else {
        PutText(cells, parameter.ErrorAndWarningAndInfoString());
      }
    }
  }

  if (!FBacklog.empty()) {
    // An outage is going on: this row waits behind the older ones.
    Keep(FRealTimeSQL, std::move(cells));
    WriteBacklog();
    return;
  }
  try {
    if (!FRealTimeInsert) FRealTimeInsert.emplace(FConnection, *FRealTimeSQL);
    sqlite3_stmt* st = FRealTimeInsert->Handle();
    BindCells(db, st, cells, path);
    StepDone(db, st, path);
  } catch (...) {
    if (FRealTimeInsert) {
      sqlite3_reset(FRealTimeInsert->Handle());
      sqlite3_clear_bindings(FRealTimeInsert->Handle());
    }
    Keep(FRealTimeSQL, std::move(cells));
    throw;
  }
}

void TDeviceDatabaseState::Keep(std::shared_ptr<const std::string> aStatement, std::string aCells) {
  const std::size_t bytes = aCells.size() + kBacklogRowOverhead;
  FBacklogBytes += bytes;
  FBacklog.push_back({std::move(aStatement), std::move(aCells)});
  // The oldest rows give way: memory stays bounded however long it lasts.
  while (FBacklogBytes > DeviceDatabaseBacklogLimit && !FBacklog.empty()) {
    FBacklogBytes -= FBacklog.front().Cells.size() + kBacklogRowOverhead;
    FBacklog.pop_front();
    ++FBacklogDropped;
  }
}

void TDeviceDatabaseState::WriteBacklog() {
  sqlite3* db = FConnection.Handle();
  const std::string& path = FConnection.Path();
  TSQLiteTransaction transaction(FConnection);
  std::shared_ptr<const std::string> current;
  std::optional<TSQLiteStatement> other;
  for (auto it = FBacklog.begin(); it != FBacklog.end();) {
    TSQLiteStatement* statement;
    if (it->Statement == FRealTimeSQL) {
      if (!FRealTimeInsert) FRealTimeInsert.emplace(FConnection, *FRealTimeSQL);
      statement = &*FRealTimeInsert;
    } else {
      if (current != it->Statement) {
        other.reset();
        current = it->Statement;
        try {
          other.emplace(FConnection, *current);
        } catch (const ESQLiteError& e) {
          // A column the row was built for is gone: those rows can never be
          // written, and they must not hold the others up.
          if (e.Code() != SQLITE_ERROR) throw;
        }
      }
      if (!other) {
        FBacklogBytes -= it->Cells.size() + kBacklogRowOverhead;
        it = FBacklog.erase(it);
        ++FBacklogDropped;
        continue;
      }
      statement = &*other;
    }
    try {
      BindCells(db, statement->Handle(), it->Cells, path);
      StepDone(db, statement->Handle(), path);
    } catch (...) {
      sqlite3_reset(statement->Handle());
      sqlite3_clear_bindings(statement->Handle());
      throw;
    }
    ++it;
  }
  transaction.Commit();
  FBacklog.clear();
  FBacklogBytes = 0;
}

// ---------------------------------------------------------------------------
// Downloaded rows

TSQLiteStatement& TDeviceDatabaseState::DownloadInsert(const std::vector<const std::string*>& aColumns) {
  auto same = [&](const std::vector<std::string>& aKept) {
    if (aKept.size() != aColumns.size()) return false;
    for (std::size_t i = 0; i < aKept.size(); ++i)
      if (aKept[i] != *aColumns[i]) return false;
    return true;
  };
  for (std::size_t i = FDownloadInserts.size(); i-- > 0;) {
    if (same(FDownloadInserts[i]->Columns)) {
      if (i + 1 != FDownloadInserts.size()) {
        auto hit = std::move(FDownloadInserts[i]);
        FDownloadInserts.erase(FDownloadInserts.begin() + static_cast<std::ptrdiff_t>(i));
        FDownloadInserts.push_back(std::move(hit));
      }
      return FDownloadInserts.back()->Statement;
    }
  }
  FLastRowInsert = nullptr;
  ++FDownloadInsertGeneration;
  std::vector<std::string> names;
  std::string columns;
  std::string values;
  for (std::size_t i = 0; i < aColumns.size(); ++i) {
    if (i > 0) {
      columns += ", ";
      values += ", ";
    }
    names.push_back(*aColumns[i]);
    columns += QuoteIdentifier(*aColumns[i]);
    values += "?" + std::to_string(i + 1);
  }
  auto insert = std::make_unique<TDownloadInsert>(TDownloadInsert{
      std::move(names), FConnection.Prepare("INSERT OR IGNORE INTO " + QuoteIdentifier(kTable) + " (" + columns +
                                            ") VALUES (" + values + ")")});
  constexpr std::size_t kKept = 4;
  if (FDownloadInserts.size() >= kKept) FDownloadInserts.erase(FDownloadInserts.begin());
  FDownloadInserts.push_back(std::move(insert));
  return FDownloadInserts.back()->Statement;
}

const TDeviceDatabaseState::TRowPlan& TDeviceDatabaseState::RowPlan(const TMeasuredData& aMeasuredData) {
  for (std::size_t i = FRowPlans.size(); i-- > 0;) {
    const TRowPlan& plan = *FRowPlans[i];
    if (plan.Layout != FLayoutGeneration || plan.Known != FKnownColumnsGeneration ||
        plan.Names.size() != aMeasuredData.size())
      continue;
    bool same = true;
    // Column names are compared as SQL compares them, case ignored.
    for (std::size_t k = 0; same && k < plan.Names.size(); ++k) same = SameText(plan.Names[k], aMeasuredData[k].ColumnName);
    if (!same) continue;
    if (i + 1 != FRowPlans.size()) {
      auto hit = std::move(FRowPlans[i]);
      FRowPlans.erase(FRowPlans.begin() + static_cast<std::ptrdiff_t>(i));
      FRowPlans.push_back(std::move(hit));
    }
    return *FRowPlans.back();
  }

  FLastRowInsert = nullptr;
  auto plan = std::make_unique<TRowPlan>();
  plan->Layout = FLayoutGeneration;
  // A list read again while the plan is made leaves it for this row only.
  const uint64_t known = FKnownColumnsGeneration;
  std::unordered_set<std::string> taken{LowerCase(kInsertDateTime), LowerCase(kDataDateTime), LowerCase(kDataSource)};
  plan->Names.reserve(aMeasuredData.size());
  plan->Cells.reserve(aMeasuredData.size());
  for (const TMeasuredDataItem& item : aMeasuredData) {
    const std::string& name = item.ColumnName;
    if (!IsKnownColumn(name)) throw std::invalid_argument("The table STATISTIC has no column \"" + name + "\"");
    TCellPlan cell;
    // The first cell of a column counts, as it always did in the statement.
    cell.Take = taken.insert(LowerCase(name)).second;
    if (cell.Take) {
      const TParameterSlot* slot = ParameterOfMeasureColumn(name);
      if (slot) cell.Double = slot->Double;
      if (EndsWith(name, kMeasureSuffix)) {
        cell.Measure = true;
        cell.Calculated = slot && slot->Calculated;
        cell.CommentColumn = name.substr(0, name.size() - kMeasureSuffix.size()) + std::string(kCommentSuffix);
      }
    }
    plan->Names.push_back(name);
    plan->Cells.push_back(std::move(cell));
  }
  for (TCellPlan& cell : plan->Cells)
    if (cell.Measure) cell.CommentTaken = taken.count(LowerCase(cell.CommentColumn)) != 0;
  for (std::size_t index : FCalculated) {
    const TParameterSlot& slot = FParameters[index];
    plan->CalculatedTaken.emplace_back(!slot.MeasureColumn.empty() && taken.count(LowerCase(slot.MeasureColumn)) != 0,
                                       taken.count(LowerCase(slot.CommentColumn)) != 0);
  }
  plan->Known = FKnownColumnsGeneration == known ? known : known - 1;
  constexpr std::size_t kKept = 4;
  if (FRowPlans.size() >= kKept) FRowPlans.erase(FRowPlans.begin());
  FRowPlans.push_back(std::move(plan));
  return *FRowPlans.back();
}

namespace {
const std::string kFixedColumns[] = {std::string(kInsertDateTime), std::string(kDataDateTime),
                                     std::string(kDataSource)};
}  // namespace

bool TDeviceDatabaseState::WriteRowOfPlan(const TRowPlan& aPlan, int64_t aDataDateTime,
                                          const TMeasuredData& aMeasuredData, TDevice::TDataSource aDataSource) {
  if (aPlan.Insert == nullptr || aPlan.InsertGeneration != FDownloadInsertGeneration) {
    FRowColumns.clear();
    for (const std::string& name : kFixedColumns) FRowColumns.push_back(&name);
    for (std::size_t k = 0; k < aPlan.Cells.size(); ++k)
      if (aPlan.Cells[k].Take) FRowColumns.push_back(&aPlan.Names[k]);
    TSQLiteStatement& statement = DownloadInsert(FRowColumns);
    aPlan.Insert = &statement;
    aPlan.InsertGeneration = FDownloadInsertGeneration;
  }
  sqlite3* db = FConnection.Handle();
  sqlite3_stmt* st = aPlan.Insert->Handle();
  const std::string& path = FConnection.Path();
  CheckBind(db, sqlite3_bind_int64(st, 1, NowUnixMs()), path);
  CheckBind(db, sqlite3_bind_int64(st, 2, aDataDateTime), path);
  CheckBind(db, sqlite3_bind_int64(st, 3, static_cast<int64_t>(aDataSource)), path);
  int index = 3;
  for (std::size_t k = 0; k < aPlan.Cells.size(); ++k) {
    const TCellPlan& c = aPlan.Cells[k];
    if (!c.Take) continue;
    const TDatabaseValue& value = aMeasuredData[k].Value;
    switch (value.index()) {
      case 0:
        CheckBind(db, sqlite3_bind_null(st, ++index), path);
        break;
      case 1:
        CheckBind(db, sqlite3_bind_int64(st, ++index, *std::get_if<int64_t>(&value)), path);
        break;
      case 2: {
        double v = *std::get_if<double>(&value);
        if (c.Double) v = RoundToDecimal(v, c.Double->Decimal());
        // A number that is none is NULL with its reason: the whole way.
        if (!std::isfinite(v)) return false;
        CheckBind(db, sqlite3_bind_double(st, ++index, v), path);
        break;
      }
      default:
        BindValue(db, st, ++index, value, path);
        break;
    }
  }
  // Every parameter is bound for each row: nothing to clear.
  StepDone(db, st, path, false);
  return true;
}

void TDeviceDatabaseState::WriteDownload(TDevice& aDevice, int64_t aDataDateTime, const TMeasuredData& aMeasuredData,
                                         TDevice::TDataSource aDataSource) {
  EnsureLayout(aDevice);
  const TRowPlan& plan = RowPlan(aMeasuredData);
  // Nearly every downloaded row: its cells as they are, rounded, into the
  // statement of its plan.
  if (FCalculated.empty() && WriteRowOfPlan(plan, aDataDateTime, aMeasuredData, aDataSource)) return;
  FRowCells.clear();
  FRowColumns.clear();
  FRowTexts.clear();
  FRowExtra.clear();
  for (const std::string& name : kFixedColumns) FRowColumns.push_back(&name);

  // The row's own cells: a double in a double parameter's measure column is
  // rounded to its digits; a number that is none is NULL.
  for (std::size_t k = 0; k < plan.Cells.size(); ++k) {
    const TCellPlan& c = plan.Cells[k];
    if (!c.Take) continue;
    const TMeasuredDataItem& item = aMeasuredData[k];
    TRowCell cell{&item, &c, item.Value.index(), 0.0, false};
    if (cell.Kind == 2) {
      double v = std::get<double>(item.Value);
      if (c.Double) v = RoundToDecimal(v, c.Double->Decimal());
      cell.Double = v;
      if (!std::isfinite(v)) {
        cell.Kind = 0;
        cell.Failed = true;
      }
    }
    FRowCells.push_back(cell);
    FRowColumns.push_back(&plan.Names[k]);
  }
  // A failed number's reason in its comment column, unless the row holds
  // that column itself.
  for (const TRowCell& cell : FRowCells) {
    if (!cell.Failed || !cell.Plan->Measure) continue;
    const std::string& column = cell.Plan->CommentColumn;
    if (!IsKnownColumn(column) || cell.Plan->CommentTaken) continue;
    bool added = false;
    for (const auto& text : FRowTexts) added = added || SameText(*text.first, column);
    if (added) continue;
    FRowTexts.emplace_back(&column,
                           LoadResString(cell.Plan->Calculated ? rsCalculatedCalculationError : rsValueIsNotFloatingPoint));
  }
  for (const auto& text : FRowTexts) FRowColumns.push_back(text.first);

  // The internal calculated parameters over the cells so far.
  std::vector<std::size_t> origins;  // per extra cell: its parameter (FCalculated order), measure or comment
  if (!FCalculated.empty()) {
    std::vector<TRowFormulaParameter> internal;
    for (std::size_t i = 0; i < FCalculated.size(); ++i) {
      const TParameterSlot& slot = FParameters[FCalculated[i]];
      if (!slot.Calculated->HasExternalVariables())
        internal.push_back({slot.Calculated, &slot.MeasureColumn, &slot.CommentColumn, i});
    }
    if (!internal.empty()) {
      TMeasuredData measured;
      measured.reserve(FRowCells.size() + FRowTexts.size());
      for (const TRowCell& cell : FRowCells) {
        if (cell.Kind == 0)
          measured.push_back({cell.Item->ColumnName, std::monostate{}});
        else if (cell.Kind == 2)
          measured.push_back({cell.Item->ColumnName, cell.Double});
        else
          measured.push_back(*cell.Item);
      }
      for (const auto& text : FRowTexts) measured.push_back({*text.first, text.second});
      CalculateRowFormulas(this, internal, measured, FRowExtra, &origins);
    }
  }
  std::size_t extras = 0;  // the extra cells taken, moved to the front of FRowExtra
  for (std::size_t e = 0; e < FRowExtra.size(); ++e) {
    const std::string& column = FRowExtra[e].ColumnName;
    if (!IsKnownColumn(column)) throw std::invalid_argument("The table STATISTIC has no column \"" + column + "\"");
    const auto& rowTaken = plan.CalculatedTaken[origins[e] / 2];
    if (origins[e] % 2 == 0 ? rowTaken.first : rowTaken.second) continue;
    bool added = false;
    for (const auto& text : FRowTexts) added = added || SameText(*text.first, column);
    for (std::size_t i = 0; i < extras; ++i) added = added || SameText(FRowExtra[i].ColumnName, column);
    if (added) continue;
    if (e != extras) FRowExtra[extras] = std::move(FRowExtra[e]);
    ++extras;
  }
  FRowExtra.resize(extras);
  for (const TMeasuredDataItem& item : FRowExtra) FRowColumns.push_back(&item.ColumnName);

  // The statement of the last row serves while the row has the same names
  // in the same places (the names of a plan stay put while it is kept; any
  // new plan or statement forgets it).
  TSQLiteStatement* last = FRowColumns == FLastRowColumns ? FLastRowInsert : nullptr;
  if (last == nullptr) {
    last = &DownloadInsert(FRowColumns);
    FLastRowColumns = FRowColumns;
    FLastRowInsert = FRowExtra.empty() ? last : nullptr;  // extra cells' names change with each row
  }
  TSQLiteStatement& statement = *last;
  sqlite3* db = FConnection.Handle();
  sqlite3_stmt* st = statement.Handle();
  const std::string& path = FConnection.Path();
  CheckBind(db, sqlite3_bind_int64(st, 1, NowUnixMs()), path);
  CheckBind(db, sqlite3_bind_int64(st, 2, aDataDateTime), path);
  CheckBind(db, sqlite3_bind_int64(st, 3, static_cast<int64_t>(aDataSource)), path);
  int index = 3;
  for (const TRowCell& cell : FRowCells) {
    switch (cell.Kind) {
      case 0:
        CheckBind(db, sqlite3_bind_null(st, ++index), path);
        break;
      case 2:
        CheckBind(db, sqlite3_bind_double(st, ++index, cell.Double), path);
        break;
      default:
        BindValue(db, st, ++index, cell.Item->Value, path);
        break;
    }
  }
  for (const auto& text : FRowTexts) BindValue(db, st, ++index, text.second, path);
  for (const TMeasuredDataItem& item : FRowExtra) BindValue(db, st, ++index, item.Value, path);
  // Every parameter is bound for each row: nothing to clear.
  StepDone(db, st, path, false);
}

// ---------------------------------------------------------------------------
// TStatisticDataSet

TStatisticDataSet::TStatisticDataSet(std::vector<TField> aFields) : FFields(std::move(aFields)) {}

int TStatisticDataSet::FieldIndex(std::string_view aName) const {
  for (std::size_t i = 0; i < FFields.size(); ++i)
    if (SameText(FFields[i].Name, aName)) return static_cast<int>(i);
  return -1;
}

int64_t TStatisticDataSet::AsInteger(std::size_t aRecord, std::size_t aField) const {
  const std::size_t i = Index(aRecord, aField);
  const TValue& c = FValues[i];
  switch (FTypes[i]) {
    case TValueType::Integer:
      return c.Integer;
    case TValueType::Float:
      return std::isfinite(c.Float) && std::fabs(c.Float) < 9.2e18 ? static_cast<int64_t>(c.Float) : 0;
    case TValueType::Text:
      return TryParseInt64(FTexts[c.Text]).value_or(0);
    default:
      return 0;
  }
}

double TStatisticDataSet::AsFloat(std::size_t aRecord, std::size_t aField) const {
  const std::size_t i = Index(aRecord, aField);
  const TValue& c = FValues[i];
  switch (FTypes[i]) {
    case TValueType::Integer:
      return static_cast<double>(c.Integer);
    case TValueType::Float:
      return c.Float;
    case TValueType::Text:
      return TryParseDouble(FTexts[c.Text]).value_or(0.0);
    default:
      return 0.0;
  }
}

std::string TStatisticDataSet::AsText(std::size_t aRecord, std::size_t aField) const {
  const std::size_t i = Index(aRecord, aField);
  const TValue& c = FValues[i];
  switch (FTypes[i]) {
    case TValueType::Integer:
      return IntToStr(c.Integer);
    case TValueType::Float:
      return FloatToStrInvariant(c.Float);
    case TValueType::Text:
      return FTexts[c.Text];
    default:
      return std::string();
  }
}

TDatabaseValue TStatisticDataSet::Value(std::size_t aRecord, std::size_t aField) const {
  const std::size_t i = Index(aRecord, aField);
  const TValue& c = FValues[i];
  switch (FTypes[i]) {
    case TValueType::Integer:
      return c.Integer;
    case TValueType::Float:
      return c.Float;
    case TValueType::Text:
      return FTexts[c.Text];
    default:
      return std::monostate{};
  }
}

void TStatisticDataSet::AppendText(std::string_view aValue) {
  TValue v;
  v.Text = FTexts.size();
  FTexts.emplace_back(aValue);
  Append(TValueType::Text, v);
}

void TStatisticDataSet::OrderBy(std::string_view aColumnName, std::string_view aOrder) {
  const int field = FieldIndex(aColumnName);
  if (field < 0) throw std::invalid_argument("No field \"" + std::string(aColumnName) + "\" to order by");
  bool descending;
  if (aOrder == "A")
    descending = false;
  else if (aOrder == "D")
    descending = true;
  else
    throw std::invalid_argument("Unknown sort order \"" + std::string(aOrder) + "\"");

  const std::size_t n = RecordCount();
  const std::size_t width = FFields.size();
  auto rank = [](TValueType t) {
    return t == TValueType::Null ? 0 : (t == TValueType::Text ? 2 : 1);
  };
  auto less = [&](std::size_t a, std::size_t b) {
    const std::size_t ia = Index(a, static_cast<std::size_t>(field));
    const std::size_t ib = Index(b, static_cast<std::size_t>(field));
    const TValueType tx = FTypes[ia], ty = FTypes[ib];
    const TValue& x = FValues[ia];
    const TValue& y = FValues[ib];
    const int rx = rank(tx), ry = rank(ty);
    if (rx != ry) return rx < ry;
    if (rx == 0) return false;
    if (rx == 2) return FTexts[x.Text] < FTexts[y.Text];
    if (tx == TValueType::Integer && ty == TValueType::Integer) return x.Integer < y.Integer;
    const double dx = tx == TValueType::Integer ? static_cast<double>(x.Integer) : x.Float;
    const double dy = ty == TValueType::Integer ? static_cast<double>(y.Integer) : y.Float;
    return dx < dy;
  };
  std::vector<std::size_t> order(n);
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  if (descending)
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return less(b, a); });
  else
    std::stable_sort(order.begin(), order.end(), less);
  std::vector<TValueType> types;
  std::vector<TValue> values;
  types.reserve(FTypes.size());
  values.reserve(FValues.size());
  for (std::size_t r : order) {
    types.insert(types.end(), FTypes.begin() + static_cast<std::ptrdiff_t>(r * width),
                 FTypes.begin() + static_cast<std::ptrdiff_t>((r + 1) * width));
    values.insert(values.end(), FValues.begin() + static_cast<std::ptrdiff_t>(r * width),
                  FValues.begin() + static_cast<std::ptrdiff_t>((r + 1) * width));
  }
  FTypes.swap(types);
  FValues.swap(values);
  FRecNo = 0;
}

void TDeviceDatabaseBackup::Backup() {
  if (DestinationFile.empty()) throw std::invalid_argument("No destination file for the database backup");
  FConnection.BackupTo(DestinationFile);
}

// ---------------------------------------------------------------------------
// TDevice: the database operations

std::size_t DeviceDatabaseBacklogLimit = 1024 * 1024;

namespace {

MRL_RESOURCESTRING(rsDatabaseColumnsAdded, "в базу данных добавлены столбцы новых каналов и параметров");
const TEnglishTwins kTwins{
    {&rsDatabaseColumnsAdded, "columns of new channels and parameters were added to the database"},
};

bool IsDamage(int aCode) { return aCode == SQLITE_NOTADB || aCode == SQLITE_CORRUPT; }

// An error of the database layer without the station's folders in it: the
// text becomes the device's error text, which mirroring stations, MQTT
// subscribers and web pages read, and goes to the journal, which the web
// pages show. Files keep their names; a folder named alone keeps its own.
std::string WithoutFolders(std::string aMessage, const std::string& aFile) {
  const std::string folder = ExtractFilePath(aFile);
  if (folder.size() < 2) return aMessage;
  for (std::size_t at = aMessage.find(folder); at != std::string::npos; at = aMessage.find(folder, at))
    aMessage.erase(at, folder.size());
  const std::string bare = folder.substr(0, folder.size() - 1);
  const std::string last = bare.substr(ExtractFilePath(bare).size());
  for (std::size_t at = aMessage.find(bare); at != std::string::npos; at = aMessage.find(bare, at + last.size()))
    aMessage.replace(at, bare.size(), last);
  return aMessage;
}

// Rethrows the exception being handled with its text WithoutFolders, of the
// same kind for SQLite's errors; as it is when its text names no folder.
[[noreturn]] void RethrowWithoutFolders(const std::string& aFile) {
  try {
    throw;
  } catch (const ESQLiteError& e) {
    const std::string text = WithoutFolders(e.what(), aFile);
    if (text == e.what()) throw;
    throw ESQLiteError(e.Code(), text);
  } catch (const std::exception& e) {
    const std::string text = WithoutFolders(e.what(), aFile);
    if (text == e.what()) throw;
    throw std::runtime_error(text);
  }
}

// Moves a damaged database file (and its WAL and index) aside under a name
// with the moment in it; the file itself is never deleted. The new name, or
// empty when the file could not be moved.
std::string MoveAside(const std::string& aFile) {
  const std::tm tm = UnixMsToLocalTm(NowUnixMs());
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, ".damaged-%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string kept = aFile + stamp;
  // Two in the same second keep both.
  for (int n = 2; ::access(kept.c_str(), F_OK) == 0; ++n) kept = aFile + stamp + "-" + std::to_string(n);
  if (std::rename(aFile.c_str(), kept.c_str()) != 0) return std::string();
  for (const char* suffix : {"-wal", "-shm"}) std::rename((aFile + suffix).c_str(), (kept + suffix).c_str());
  return kept;
}

// A failed write as the journal's error entry; on standard error too while
// the journal itself cannot write, so the failure is seen somewhere.
void ReportDatabaseFailure(const TDevice& aDevice, const std::string& aMessage) {
  if (Journal != nullptr) Journal->JournalDeviceDatabaseException(aDevice, aMessage);
  if (Journal == nullptr || Journal->WriteFailing()) {
    std::fprintf(stderr, "device \"%s\" {%s}: the database cannot be written: %s\n", aDevice.Name().c_str(),
                 aDevice.TechNumber().c_str(), aMessage.c_str());
    std::fflush(stderr);
  }
}

}  // namespace

void TDevice::InitializeDatabase() {
  FDatabaseState.reset();
  FFDConnection.reset();
  std::size_t added = 0;
  auto open = [this, &added] {
    auto connection = std::make_unique<TSQLiteConnection>(DatabaseFile(), TSQLiteOpenOptions{.backgroundCheckpoint = true});
    TMonitorLock lock(connection->Monitor());
    bool exists;
    {
      TSQLiteStatement st =
          connection->Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
      st.Bind(1, kTable);
      exists = st.Step();
    }
    if (!exists) {
      std::string columns = "[InsertDateTime] INT64, [DataDateTime] INT64, [DataSource] INTEGER, [" +
                            CommentFieldName() + "] TEXT";
      for (const auto& c : FChannels) {
        columns += ", " + c->CommentFieldSQLSchema();
        for (const auto& p : c->Parameters()) {
          const std::string measure = p->MeasureFieldSQLSchema();
          if (!measure.empty()) columns += ", " + measure;
          columns += ", " + p->CommentFieldSQLSchema();
        }
      }
      // The table and its index together: a table left without its index
      // would be used as it is from then on.
      TSQLiteTransaction transaction(*connection);
      connection->ExecuteScript("CREATE TABLE [STATISTIC] (" + columns + ")");
      connection->ExecuteScript("CREATE UNIQUE INDEX IF NOT EXISTS [idDataDateTime] ON [STATISTIC] ([DataDateTime] ASC)");
      transaction.Commit();
    } else {
      // Channels and parameters added to the device's file by hand (or by a
      // program that does not add their columns) would fail every row
      // written: their columns are appended here. Columns are never dropped;
      // those of removed objects keep their data.
      std::unordered_set<std::string> present;
      {
        TSQLiteStatement st = connection->Prepare("PRAGMA table_info(\"STATISTIC\")");
        while (st.Step()) present.insert(LowerCase(st.ColumnText(1)));
      }
      std::vector<std::string> missing;
      auto need = [&](const std::string& aName, const std::string& aSchema) {
        if (!aSchema.empty() && present.insert(LowerCase(aName)).second) missing.push_back(aSchema);
      };
      need(CommentFieldName(), "[" + CommentFieldName() + "] TEXT");
      for (const auto& c : FChannels) {
        need(c->CommentFieldName(), c->CommentFieldSQLSchema());
        for (const auto& p : c->Parameters()) {
          need(p->MeasureFieldName(), p->MeasureFieldSQLSchema());
          need(p->CommentFieldName(), p->CommentFieldSQLSchema());
        }
      }
      if (!missing.empty()) {
        TSQLiteTransaction transaction(*connection);
        for (const std::string& column : missing)
          connection->ExecuteScript("ALTER TABLE [STATISTIC] ADD COLUMN " + column);
        transaction.Commit();
        added = missing.size();
      }
    }
    return connection;
  };
  std::unique_ptr<TSQLiteConnection> connection;
  const std::string file = DatabaseFile();
  try {
    try {
      connection = open();
    } catch (const ESQLiteError& e) {
      // A damaged file is kept aside and recording starts afresh.
      if (!IsDamage(e.Code())) throw;
      const std::string kept = MoveAside(file);
      if (kept.empty()) throw;
      if (Journal != nullptr)
        Journal->JournalDeviceDatabaseSetAside(*this, WithoutFolders(e.what(), file), WithoutFolders(kept, file));
      connection = open();
    }
  } catch (const std::exception&) {
    RethrowWithoutFolders(file);
  }
  FFDConnection = std::move(connection);
  FDatabaseState = std::make_shared<TDeviceDatabaseState>(*FFDConnection);
  if (added > 0 && Journal != nullptr)
    Journal->JournalDeviceConfigurationChanged(
        *this, LoadResString(rsDatabaseColumnsAdded) + " (" + IntToStr(static_cast<int64_t>(added)) + ")");
}

bool TDevice::SetDatabaseAside(const std::string& aReason) {
  if (!FFDConnection || !FDatabaseState) return false;
  std::shared_ptr<TDeviceDatabaseState> old = std::move(FDatabaseState);
  std::deque<TDeviceDatabaseState::TBacklogRow> backlog;
  std::size_t bytes;
  uint64_t dropped;
  bool outage;
  {
    TMonitorLock lock(FFDConnection->Monitor());
    backlog.swap(old->FBacklog);
    bytes = old->FBacklogBytes;
    dropped = old->FBacklogDropped;
    outage = old->FOutage;
  }
  const std::string file = FFDConnection->Path();
  // Closed now unless a range read still holds the old state.
  old->FRetiredConnection = std::move(FFDConnection);
  old.reset();
  const std::string kept = MoveAside(file);
  if (kept.empty()) return false;
  if (Journal != nullptr)
    Journal->JournalDeviceDatabaseSetAside(*this, WithoutFolders(aReason, file), WithoutFolders(kept, file));
  try {
    TDevice::InitializeDatabase();
  } catch (const std::exception& e) {
    ReportDatabaseFailure(*this, e.what());
    return false;
  }
  TMonitorLock lock(FFDConnection->Monitor());
  FDatabaseState->FBacklog = std::move(backlog);
  FDatabaseState->FBacklogBytes = bytes;
  FDatabaseState->FBacklogDropped = dropped;
  FDatabaseState->FOutage = outage;
  return true;
}

bool TDevice::TimeToWriteToDatabase() {
  if (!FWriteStatistic) return false;
  const int64_t t = RoundToSecond(FCurrentDataTimestamp);
  const int64_t p = RoundToSecond(FPollPeriod);
  switch (FWriteStatisticPattern) {
    case TWriteStatisticPattern::wspAll:
      return true;
    case TWriteStatisticPattern::wspEveryX: {
      const int64_t planned = DateTimeToUnixMs(FNextDatabaseWrite);
      if (t + p <= planned) return false;
      FDatabaseTimestamp = std::max(t, planned);
      FNextDatabaseWrite = UnixMsToDateTime(RoundToSecond(FDatabaseTimestamp + FWriteStatisticPeriod));
      return true;
    }
    case TWriteStatisticPattern::wspBySchedule: {
      bool result = false;
      // Last to first, so that of several due schedules the first gives the time.
      for (auto it = FWriteStatisticSchedule.rbegin(); it != FWriteStatisticSchedule.rend(); ++it) {
        TSchedule& schedule = **it;
        if (!schedule.Active) continue;
        // Activated after loading, or copied from an editor's rule: its
        // next moment was never worked out.
        if (IsNoDateTime(schedule.Upcoming)) schedule.SetNextUpcoming();
        if (IsNoDateTime(schedule.Upcoming)) continue;
        const int64_t moment = DateTimeToUnixMs(schedule.Upcoming);
        if (t + p > moment) {
          FDatabaseTimestamp = moment;
          result = true;
          schedule.SetNextUpcoming();
        }
      }
      return result;
    }
  }
  return false;
}

void TDevice::WriteToDatabaseRealTime() {
  for (int attempt = 0;; ++attempt) {
    TSQLiteConnection* connection = FFDConnection.get();
    std::shared_ptr<TDeviceDatabaseState> state = FDatabaseState;
    if (connection == nullptr || !state) return;
    std::exception_ptr failure;
    std::string message;
    int code = 0;
    bool resumed = false;
    uint64_t dropped = 0;
    {
      TMonitorLock lock(connection->Monitor());
      try {
        state->WriteRealTime(*this);
        if (state->FOutage) {
          state->FOutage = false;
          resumed = true;
          dropped = state->FBacklogDropped;
          state->FBacklogDropped = 0;
        }
      } catch (const ESQLiteError& e) {
        failure = std::current_exception();
        message = WithoutFolders(e.what(), connection->Path());
        code = e.Code();
      } catch (const std::exception& e) {
        failure = std::current_exception();
        message = WithoutFolders(e.what(), connection->Path());
      }
    }
    if (!failure) {
      if (resumed && Journal != nullptr) {
        Journal->JournalDeviceDatabaseResumed(*this);
        if (dropped > 0) Journal->JournalDeviceDatabaseRowsLost(*this, dropped);
      }
      return;
    }
    // A damaged file goes aside once per write; the kept rows and this one
    // then go to the new database.
    if (attempt == 0 && IsDamage(code) && SetDatabaseAside(message)) continue;
    // One entry per outage, however many writes fail in it.
    if (FDatabaseState == state && !state->FOutage) {
      state->FOutage = true;
      ReportDatabaseFailure(*this, message);
    }
    // The poll makes the text the device's error text.
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception&) {
      RethrowWithoutFolders(DatabaseFile());
    }
  }
}

void TDevice::WriteToDatabaseDownload(int64_t aDataDateTime, const TMeasuredData& aMeasuredData,
                                      TDataSource aDataSource) {
  TSQLiteConnection* connection = FFDConnection.get();
  if (connection == nullptr || !FDatabaseState) return;
  TMonitorLock lock(connection->Monitor());
  try {
    FDatabaseState->WriteDownload(*this, aDataDateTime, aMeasuredData, aDataSource);
  } catch (const std::exception&) {
    RethrowWithoutFolders(connection->Path());
  }
}

TMeasuredData TDevice::CalculateInternalCalculatedParametersValues(const TMeasuredData& aMeasuredData) {
  TMeasuredData result;
  std::vector<TCalculatedParameter*> calculated;
  for (TCalculatedParameter* p : CalculatedParameters())
    if (!p->HasExternalVariables()) calculated.push_back(p);
  if (calculated.empty()) return result;
  std::vector<std::string> names;
  names.reserve(calculated.size() * 2);
  std::vector<TRowFormulaParameter> internal;
  for (TCalculatedParameter* p : calculated) {
    names.push_back(p->MeasureFieldName());
    names.push_back(p->CommentFieldName());
  }
  for (std::size_t i = 0; i < calculated.size(); ++i)
    internal.push_back({calculated[i], &names[2 * i], &names[2 * i + 1], i});
  CalculateRowFormulas(FDatabaseState.get(), internal, aMeasuredData, result, nullptr);
  return result;
}

void CalculateRowFormulas(TDeviceDatabaseState* aState, const std::vector<TRowFormulaParameter>& aParameters,
                          const TMeasuredData& aMeasuredData, TMeasuredData& aResult,
                          std::vector<std::size_t>* aOrigins) {
  std::unique_lock<std::mutex> lock;
  if (aState) lock = std::unique_lock<std::mutex>(aState->FFormulaLock);
  std::vector<std::unique_ptr<TRowFormula>> local;
  const std::size_t first = aResult.size();
  for (const TRowFormulaParameter& entry : aParameters) {
    TCalculatedParameter* p = entry.Parameter;
    TRowFormula* formula;
    if (aState) {
      std::unique_ptr<TRowFormula>& cached = aState->FFormulas[p];
      if (!cached || !cached->Same(*p)) cached = std::make_unique<TRowFormula>(*p);
      formula = cached.get();
    } else {
      local.push_back(std::make_unique<TRowFormula>(*p));
      formula = local.back().get();
    }
    auto* asDouble = dynamic_cast<IDoubleParameter*>(p);
    double value = std::numeric_limits<double>::quiet_NaN();
    try {
      formula->Compile();
      formula->ClearValues();
      const std::vector<std::string>& columns = formula->Columns();
      for (std::size_t v = 0; v < columns.size(); ++v) {
        // The downloaded cells first, then those computed so far; names
        // match as the table's columns do, case ignored.
        const TMeasuredDataItem* found = nullptr;
        for (const TMeasuredDataItem& item : aMeasuredData)
          if (SameText(item.ColumnName, columns[v])) {
            found = &item;
            break;
          }
        if (!found)
          for (std::size_t r = first; r < aResult.size(); ++r)
            if (SameText(aResult[r].ColumnName, columns[v])) {
              found = &aResult[r];
              break;
            }
        if (found) formula->SetValue(v, CellNumber(found->Value));
      }
      value = formula->Evaluate();
    } catch (...) {
      value = std::numeric_limits<double>::quiet_NaN();
    }
    if (std::isfinite(value)) {
      if (asDouble) {
        aResult.push_back({*entry.MeasureColumn, RoundToDecimal(value, asDouble->Decimal())});
        if (aOrigins) aOrigins->push_back(entry.Origin * 2);
      }
    } else {
      aResult.push_back({*entry.CommentColumn, LoadResString(rsCalculatedCalculationError)});
      if (aOrigins) aOrigins->push_back(entry.Origin * 2 + 1);
    }
  }
}

std::unique_ptr<TStatisticDataSet> TDevice::QueryStatistic(const std::vector<TParameter*>& aParameters,
                                                           int64_t aStartDataDateTime, int64_t aEndDataDateTime,
                                                           bool aInsertDateTime, bool aDatasource, bool aMeasures,
                                                           bool aComments) {
  std::shared_ptr<TDeviceDatabaseState> state = FDatabaseState;
  if (FFDConnection == nullptr || !state)
    throw std::runtime_error("The database of the device " + GUIDToString(FGUID) + " is not open");

  std::vector<TStatisticDataSet::TField> fields;
  const std::string sql =
      BuildQueryStatistic(*this, aParameters, aInsertDateTime, aDatasource, aMeasures, aComments, fields);
  auto data = std::make_unique<TStatisticDataSet>(std::move(fields));
  const int width = static_cast<int>(data->FieldCount());
  TSQLiteConnection connection(FFDConnection->Path(), TSQLiteOpenOptions{.readOnly = true, .create = false});
  TMonitorLock lock(connection.Monitor());
  {
    // Room for every row at once: the count walks the index only.
    TSQLiteStatement count = connection.Prepare("SELECT COUNT(*) FROM " + QuoteIdentifier(kTable) + " WHERE (" +
                                                QuoteIdentifier(kDataDateTime) + ">=?1) AND (" +
                                                QuoteIdentifier(kDataDateTime) + "<=?2)");
    count.Bind(1, aStartDataDateTime);
    count.Bind(2, aEndDataDateTime);
    if (count.Step()) data->Reserve(static_cast<std::size_t>(count.ColumnInt64(0)));
  }
  TSQLiteStatement statement = connection.Prepare(sql);
  statement.Bind(1, aStartDataDateTime);
  statement.Bind(2, aEndDataDateTime);
  sqlite3* db = connection.Handle();
  sqlite3_stmt* st = statement.Handle();
  for (;;) {
    const int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) ThrowStep(db, st, rc, connection.Path());
    for (int i = 0; i < width; ++i) {
      switch (sqlite3_column_type(st, i)) {
        case SQLITE_INTEGER:
          data->AppendInteger(sqlite3_column_int64(st, i));
          break;
        case SQLITE_FLOAT:
          data->AppendFloat(sqlite3_column_double(st, i));
          break;
        case SQLITE_NULL:
          data->AppendNull();
          break;
        default: {
          const unsigned char* text = sqlite3_column_text(st, i);
          const int bytes = sqlite3_column_bytes(st, i);
          data->AppendText(text ? std::string_view(reinterpret_cast<const char*>(text), static_cast<std::size_t>(bytes))
                                : std::string_view());
          break;
        }
      }
    }
  }
  return data;
}

void TDevice::RecalculateCalculatedParameters(int64_t aStartDataDateTime, int64_t aEndDataDateTime,
                                              const std::function<void(int)>& aProgressCallback) {
  const std::vector<TCalculatedParameter*> calculated = CalculatedParameters();
  if (calculated.empty()) return;
  std::unique_ptr<TStatisticDataSet> data =
      QueryStatistic(Parameters(), aStartDataDateTime, aEndDataDateTime, false, false, true, false);
  const std::size_t rowidField = data->FieldCount() - 1;
  const std::size_t rows = data->RecordCount();

  // A connection of its own, so that its transaction holds only its updates
  // (see the top of this file).
  TSQLiteConnection connection(FFDConnection->Path(), TSQLiteOpenOptions{.readOnly = false, .create = false});
  for (TCalculatedParameter* p : calculated) {
    if (p->HasExternalVariables()) continue;
    auto* asDouble = dynamic_cast<IDoubleParameter*>(p);
    if (asDouble == nullptr) continue;
    TRowFormula formula(*p);
    formula.Compile();
    std::vector<int> fieldOf;
    for (const std::string& column : formula.Columns()) fieldOf.push_back(data->FieldIndex(column));
    const int32_t decimal = asDouble->Decimal();
    const std::string failure = LoadResString(rsCalculatedCalculationError);

    TSQLiteStatement update = connection.Prepare("UPDATE " + QuoteIdentifier(kTable) + " SET " +
                                                 QuoteIdentifier(p->MeasureFieldName()) + "=?1, " +
                                                 QuoteIdentifier(p->CommentFieldName()) + "=?2 WHERE (rowid = ?3)");
    TSQLiteTransaction transaction(connection);
    for (std::size_t r = 0; r < rows; ++r) {
      formula.ClearValues();
      for (std::size_t v = 0; v < fieldOf.size(); ++v)
        if (fieldOf[v] >= 0 && !data->IsNull(r, static_cast<std::size_t>(fieldOf[v])))
          formula.SetValue(v, data->AsFloat(r, static_cast<std::size_t>(fieldOf[v])));
      const double value = formula.Evaluate();
      if (std::isfinite(value)) {
        update.Bind(1, RoundToDecimal(value, decimal));
        update.BindNull(2);
      } else {
        update.BindNull(1);
        update.Bind(2, failure);
      }
      update.Bind(3, data->AsInteger(r, rowidField));
      update.Execute();
      if (aProgressCallback)
        aProgressCallback(static_cast<int>(std::lround(static_cast<double>(r + 1) * 100.0 / static_cast<double>(rows))));
    }
    transaction.Commit();
  }
}

std::unique_ptr<TDeviceDatabaseBackup> TDevice::CreateFDSQLiteBackup() {
  if (FFDConnection == nullptr) return nullptr;
  return std::make_unique<TDeviceDatabaseBackup>(*FFDConnection);
}

}  // namespace mrl
