// Do a grid's exports written slice by slice of the period give the bytes of the exports of the whole table, and leave the window as it was?
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Users.h"
#include "platform/Sqlite.h"
#include "windows/grid/GridStatistic.h"
#include "windows/grid/GridWebFrame.h"
#include "WindowsFixture.h"

namespace mrl::windowstest {
namespace {

// Enough rows over the period for many slices of growing spans: a second
// apart on the first device, every seventh second on the second one (some
// times shared, some its own), sources of every kind, a gap of a day.
constexpr int kRows = 6000;

class GridStreaming : public WindowsFixture {
 protected:
  void SetUp() override {
    WindowsFixture::SetUp();
    FFirst = NewDevice<TTestDoubleParameter, TTestIntegerParameter>("Котёл");
    FSecond = NewDevice<TTestDoubleParameter>("Насос");
    const auto write = [](TTestDevice* aDevice, const std::function<void()>& aRows) {
      TSQLiteTransaction transaction(*aDevice->FDConnection());
      aRows();
      transaction.Commit();
    };
    write(FFirst, [&] {
      for (int i = 0; i < kRows; ++i) {
        const int64_t t = Time(i);
        TMeasuredData data{{FFirst->Parameters()[0]->MeasureFieldName(), 20.0 + i * 0.125}};
        if (i % 3 == 0) data.push_back({FFirst->Parameters()[1]->MeasureFieldName(), int64_t{i * 1000}});
        FFirst->WriteToDatabaseDownload(t, data, static_cast<TDevice::TDataSource>(i % 3));
      }
    });
    write(FSecond, [&] {
      for (int i = 0; i < kRows; i += 7)
        FSecond->WriteToDatabaseDownload(Time(i) + (i % 2 == 0 ? 0 : 500),
                                          {{FSecond->Parameters()[0]->MeasureFieldName(), -1.5 * i}},
                                          TDevice::TDataSource::dsRealTime);
    });
    FUser.SetName("Иван");
  }
  // Row i's time: a second apart, a day's gap in the middle.
  static int64_t Time(int i) { return kT - int64_t{7200} * 1000 + int64_t{i} * 1000 + (i >= kRows / 2 ? 86400000 : 0); }
  void Prepare(TGridStatisticModel& aGrid) {
    aGrid.SetCaption("Котельная");
    aGrid.Attach(FFirst);
    aGrid.Attach(FSecond);
    aGrid.Comment = "Смена 1";
    aGrid.PeriodStart = Time(0) - 5000;
    aGrid.PeriodEnd = Time(kRows - 1) + 5000;
  }

  TTestDevice* FFirst = nullptr;
  TTestDevice* FSecond = nullptr;
  TUser FUser;
};

TEST_F(GridStreaming, TheSlicedExportsAreTheWholeTablesByteForByte) {
  struct TCase {
    const char* Name;
    bool Ascending, Relative, DataSource, InsertTime, RealTime;
  };
  const TCase cases[] = {
      {"descending", false, false, false, false, true},
      {"ascending with sources", true, false, true, false, true},
      {"relative times, descending", false, true, true, false, true},
      {"insertion times, real time left out", true, false, false, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TGridStatisticModel grid(true);
    Prepare(grid);
    grid.Settings.Ascending = c.Ascending;
    grid.Settings.Descending = !c.Ascending;
    grid.Settings.RelativeDateTime = c.Relative;
    grid.Settings.ShowDataSource = c.DataSource;
    grid.Settings.RealTimeData = c.RealTime;
    grid.InsertDateTimeColumnVisible = c.InsertTime;
    const auto written = [&](auto aWrite) {
      std::string out;
      std::size_t pieces = 0;
      aWrite(*grid.ExportCopy(), [&](std::string_view aPiece) {
        out.append(aPiece);
        pieces += !aPiece.empty();
      });
      EXPECT_GT(pieces, 2u) << "written as it was read";
      return out;
    };
    const std::string txt = written([&](TGridStatisticModel& g, const TTextSink& s) { g.WriteGridTXT(s, &FUser); });
    const std::string csv = written([&](TGridStatisticModel& g, const TTextSink& s) { g.WriteGridCSV(s, nullptr); });
    const std::string htm = written([](TGridStatisticModel& g, const TTextSink& s) { g.WriteGridHTM(s); });
    // The window holds none of the rows written.
    EXPECT_FALSE(grid.TableOpen());
    EXPECT_EQ(grid.RowCount(), 0u);
    EXPECT_EQ(grid.PeriodStart, Time(0) - 5000);

    grid.UpdateTable();
    ASSERT_GT(grid.RowCount(), static_cast<std::size_t>(kRows / 2));
    EXPECT_EQ(txt, grid.SaveGridTXT(&FUser));
    EXPECT_EQ(csv, grid.SaveGridCSV(nullptr));
    std::vector<std::string> lines;
    grid.ExportGridHTMForWebInterface(lines);
    std::string whole;
    for (const std::string& line : lines) whole += line + "\r\n";
    EXPECT_EQ(htm, whole);
  }
}

TEST_F(GridStreaming, AnEmptyPeriodAndAGivenUpExportAreWrittenAsTheWholeTable) {
  TGridStatisticModel grid(true);
  Prepare(grid);
  grid.PeriodStart = kT + int64_t{30} * 86400000;
  grid.PeriodEnd = grid.PeriodStart + 3600000;
  std::string txt;
  grid.ExportCopy()->WriteGridTXT([&](std::string_view aPiece) { txt.append(aPiece); }, nullptr);
  grid.UpdateTable();
  EXPECT_EQ(txt, grid.SaveGridTXT(nullptr));
  EXPECT_NE(txt.find("нет данных за выбранный период"), std::string::npos) << txt;

  // A sink that gives up stops the walk at once; the copy is freed cleanly.
  Prepare(grid);
  int calls = 0;
  EXPECT_THROW(grid.ExportCopy()->WriteGridCSV(
                   [&](std::string_view) {
                     if (++calls == 2) throw std::runtime_error("the client left");
                   },
                   nullptr),
               std::runtime_error);
  EXPECT_EQ(calls, 2);
}

TEST_F(GridStreaming, TheWebFrameSetsThePeriodOnlyAndItsFilesAreStreamed) {
  TGridStatisticModel grid(true);
  Prepare(grid);
  grid.UpdateGridFromAutoreport(Time(0), Time(10));
  const std::size_t shown = grid.RowCount();
  ASSERT_GT(shown, 0u);
  TGridWebFrame frame(grid);
  frame.UpdateFromWebInterface(Time(0) - 5000, Time(kRows - 1) + 5000, 0, &FUser);
  // The period the download set is kept, the window's rows stay its own.
  EXPECT_EQ(grid.PeriodStart, Time(0) - 5000);
  EXPECT_EQ(grid.RowCount(), shown);
  // Objects the copy reads are not told about the copy.
  const std::size_t delegates = FFirst->Parameters()[0]->VisualDelegates().size();
  const TWebWriter writer = frame.PrepareSave(0, &FUser);
  EXPECT_EQ(FFirst->Parameters()[0]->VisualDelegates().size(), delegates);
  const std::string txt = WriteWhole(writer);
  EXPECT_EQ(grid.RowCount(), shown);
  grid.UpdateTable();
  EXPECT_EQ(txt, grid.SaveGridTXT(&FUser));
}

}  // namespace
}  // namespace mrl::windowstest
