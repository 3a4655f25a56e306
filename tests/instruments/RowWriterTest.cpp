// Does the row writer store exactly the cells of MeasureFieldData and CommentFieldData, each row as one downloaded row?
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "communication/TalvoDeviceErrorStrings.h"
#include "instruments/ModelEngines.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"

namespace mrl {
namespace {

MRL_RESOURCESTRING(rsQuoted, "it's '); DROP TABLE STATISTIC; --");

// The stored doubles of a column in time order, bit for bit (none for NULL).
std::vector<std::optional<double>> StoredDoubles(const TDevice& aDevice, const std::string& aColumn) {
  std::vector<std::optional<double>> values;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(aDevice.DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);  // a background checkpoint may hold the WAL a moment
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT [" + aColumn + "] FROM STATISTIC ORDER BY DataDateTime";
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
  while (sqlite3_step(st) == SQLITE_ROW)
    values.push_back(sqlite3_column_type(st, 0) == SQLITE_NULL ? std::nullopt
                                                                : std::optional<double>(sqlite3_column_double(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return values;
}

TEST(InstrumentRowWriter, RowsAreThoseOfTheParametersOwnFieldData) {
  itest::TTempFolders folders;
  auto device = itest::NewModel<TDeviceDARBEN3F8>(nullptr, {kDARBEN3FeaturePressure});
  TTalvoDoubleParameter* temperature = itest::FindDouble(*device, 0);
  TTalvoIntegerParameter* pressure = itest::FindInteger(*device, 36);
  const double values[] = {21.55, -0.05, 1e300, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), 0.0};
  TRowWriter row(*device);
  int64_t time = 1690000000000;
  for (double v : values) {
    row.Clear();
    row.Value(temperature, v);
    row.Value(temperature, v);  // the kept column name serves the second cell too
    for (const TMeasuredDataItem& cell : row.Cells()) EXPECT_EQ(cell.ColumnName, temperature->MeasureFieldName());
    row.Write(time += 60000);
  }
  // Stored: the value of MeasureFieldData, bit for bit, rounded once.
  const std::vector<std::optional<double>> stored = StoredDoubles(*device, temperature->MeasureFieldName());
  ASSERT_EQ(stored.size(), std::size(values));
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const TDatabaseValue expected = temperature->MeasureFieldData(values[i]).Value;
    ASSERT_EQ(stored[i].has_value(), expected.index() == 2) << values[i];
    if (stored[i]) EXPECT_EQ(std::memcmp(&*stored[i], &std::get<double>(expected), sizeof(double)), 0) << values[i];
  }
  row.Clear();
  row.Value(pressure, -128);
  row.Fault(temperature, rsSensorFailure);
  row.Value(static_cast<TTalvoDoubleParameter*>(nullptr), 1.0);  // a missing parameter gives no cell
  ASSERT_EQ(row.Cells().size(), 2u);
  EXPECT_EQ(row.Cells()[0].Value, pressure->MeasureFieldData(572).Value);
  EXPECT_EQ(row.Cells()[1].ColumnName, temperature->CommentFieldName());
  EXPECT_EQ(row.Cells()[1].Value, temperature->CommentFieldData("Сенсор неисправен!").Value);
  row.Write(1700000000000);
  // A quote in a fault text is a value, never statement text.
  row.Clear();
  row.Fault(temperature, rsQuoted);
  row.Write(1700000060000);
  const std::vector<itest::TRow> rows = itest::ReadRows(*device);
  const std::size_t first = std::size(values);
  ASSERT_EQ(rows.size(), first + 2);
  EXPECT_EQ(rows[first].Source, 1);
  EXPECT_EQ(rows[first].Cell(pressure->MeasureFieldName()), "572");
  EXPECT_EQ(rows[first + 1].Cell(temperature->CommentFieldName()), "it's '); DROP TABLE STATISTIC; --");
  EXPECT_EQ(row.RowsWritten(), first + 2);
}

}  // namespace
}  // namespace mrl
