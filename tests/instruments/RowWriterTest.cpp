// Does the row writer give exactly the cells of MeasureFieldData and CommentFieldData, and write them as one downloaded row?
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "communication/TalvoDeviceErrorStrings.h"
#include "instruments/ModelEngines.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"

namespace mrl {
namespace {

MRL_RESOURCESTRING(rsQuoted, "it's '); DROP TABLE STATISTIC; --");

TEST(InstrumentRowWriter, CellsAreThoseOfTheParametersOwnFieldData) {
  itest::TTempFolders folders;
  auto device = itest::NewModel<TDeviceDARBEN3F8>(nullptr, {kDARBEN3FeaturePressure});
  TTalvoDoubleParameter* temperature = itest::FindDouble(*device, 0);
  TTalvoIntegerParameter* pressure = itest::FindInteger(*device, 36);
  const double values[] = {21.55, -0.05, 1e300, std::numeric_limits<double>::quiet_NaN(),
                           std::numeric_limits<double>::infinity(), 0.0};
  TRowWriter row(*device);
  for (double v : values) {
    row.Clear();
    row.Value(temperature, v);
    row.Value(temperature, v);  // the kept column name serves the second cell too
    const TMeasuredDataItem expected = temperature->MeasureFieldData(v);
    for (const TMeasuredDataItem& cell : row.Cells()) {
      EXPECT_EQ(cell.ColumnName, expected.ColumnName);
      EXPECT_EQ(cell.Value, expected.Value) << v;
    }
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
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Source, 1);
  EXPECT_EQ(rows[0].Cell(pressure->MeasureFieldName()), "572");
  EXPECT_EQ(rows[1].Cell(temperature->CommentFieldName()), "it's '); DROP TABLE STATISTIC; --");
  EXPECT_EQ(row.RowsWritten(), 2u);
}

}  // namespace
}  // namespace mrl
