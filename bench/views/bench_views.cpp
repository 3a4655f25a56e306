// The table views against plain Qt and plain loops doing the same work, in the same run:
// - painting one screen of the grid window's table over a 1,000,000-row grid
//   after a scroll to another place, against a QTableView of the same size
//   over a plain model that returns preformatted strings of the same cells
//   (goal: plain/grid >= 0.8);
// - re-filtering a journal window of 1,000,000 entries by a message text,
//   against a plain loop over the window's own lower-cased messages (goal:
//   plain/journal >= 0.8).
// Rows: MRL_BENCH_ROWS (default 1,000,000). Runs on the offscreen platform.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "bench/PlainLoopBench.h"
#include "platform/Sqlite.h"
#include "platform/Text.h"
#include "tests/support/TestKinds.h"
#include "views/table/GridStatisticFrame.h"
#include "views/table/JournalFrame.h"
#include "windows/views/StatisticView.h"

namespace {

using namespace mrl;
using namespace mrl::dbtest;
using mrl::bench::PreparePlain;
using mrl::bench::TBenchConfigFolder;

constexpr int kParameters = 2;
constexpr int64_t kStart = 1700000000000;
constexpr int kWidth = 900, kHeight = 700;

// The environment is read on every call, and the callers use the result both as loop bound and as
// period end, so the variable must not change during a run. Unset, non-numeric, zero or negative
// values give 1,000,000.
int64_t Rows() {
  const char* rows = std::getenv("MRL_BENCH_ROWS");
  return rows != nullptr && std::atoll(rows) > 0 ? std::atoll(rows) : 1000000;
}

// The caller owns the returned handle and closes it. Switching synchronous off spares the waits
// for the disk while the test rows are written; they need not survive a power loss.
sqlite3* OpenPlain(const std::string& aPath) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(aPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    throw std::runtime_error("cannot open " + aPath);
  sqlite3_exec(db, "PRAGMA synchronous=OFF", nullptr, nullptr, nullptr);
  return db;
}

// Values are reproducible and repeat every 4000 rows, running from 0 to 999.75 in quarter steps.
// Row 1 of parameter 1 gives (7 + 13) / 4 = 5.
double Value(int64_t aRow, int aParameter) { return static_cast<double>((aRow * 7 + aParameter * 13) % 4000) / 4.0; }

// ---- The grid.

struct TGridBench {
  // Folder is declared first so that it is in place before the device is made and outlives it.
  // Frame comes after Device because its model is attached to the device and has to go first.
  TBenchConfigFolder Folder{"mrl-benchviews"};
  std::unique_ptr<TTestDevice> Device = std::make_unique<TTestDevice>();
  std::vector<TParameter*> Parameters;
  std::unique_ptr<TGridStatisticFrame> Frame;

  TGridBench() {
    Device->SetName("Котёл");
    TChannel* c = Device->AddChannel();
    for (int i = 0; i < kParameters; ++i) {
      Parameters.push_back(TTestDevice::AddParameter<TTestDoubleParameter>(c));
      Parameters.back()->SetSymbol("P" + std::to_string(i));
    }
    // This has to come before the plain connection is opened: the insert below relies on the path
    // of the device's database and on its STATISTIC table with a column for each parameter.
    Device->InitializeDatabase();
    sqlite3* db = OpenPlain(Device->FDConnection()->Path());
    std::string columns = "\"InsertDateTime\", \"DataDateTime\", \"DataSource\"", marks = "?1, ?2, ?3";
    for (int i = 0; i < kParameters; ++i) {
      // The first three placeholders belong to the fixed columns, so parameter i uses number 4 +
      // i, both here and when binding. With two parameters these are ?4 and ?5.
      columns += ", \"" + Parameters[i]->MeasureFieldName() + "\"";
      marks += ", ?" + std::to_string(4 + i);
    }
    // One transaction around all rows avoids a commit per row, which would dominate the setup.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* st = PreparePlain(db, "INSERT INTO \"STATISTIC\" (" + columns + ") VALUES (" + marks + ")");
    for (int64_t r = 0; r < Rows(); ++r) {
      sqlite3_bind_int64(st, 1, kStart + r * 1000);
      sqlite3_bind_int64(st, 2, kStart + r * 1000);
      sqlite3_bind_int64(st, 3, 0);
      for (int i = 0; i < kParameters; ++i) sqlite3_bind_double(st, 4 + i, Value(r, i));
      sqlite3_step(st);
      // A stepped statement must be reset before new values can be bound for the next row.
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // The rows become visible to other connections only once committed, so this must precede the
    // frame's reading of the period.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    Frame = std::make_unique<TGridStatisticFrame>(true);
    Frame->Model().Attach(Device.get());
    // The last row lies at kStart + (Rows() - 1) * 1000, one step before the end given here, so
    // the period covers every inserted row.
    Frame->Model().UpdateGridFromAutoreport(kStart, kStart + Rows() * 1000);
    Frame->ShowModel();
    Frame->resize(kWidth, kHeight);
    Frame->show();
    QApplication::processEvents();
  }
};

// Made on first use, freed before the application object goes.
std::unique_ptr<TGridBench> gGrid;
TGridBench& GridBench() {
  if (!gGrid) gGrid = std::make_unique<TGridBench>();
  return *gGrid;
}

// The same cells, formatted once.
class TPlainModel : public QAbstractTableModel {
 public:
  // All texts are copied out of the grid model up front, so data() does no formatting while
  // painting. Column 0 holds the date text, and grid column c goes to c + 1; the headers follow
  // the same shift.
  explicit TPlainModel(const TGridStatisticModel& aGrid) {
    const std::size_t rows = aGrid.RowCount();
    FColumns.resize(1 + aGrid.ColumnCount());
    for (auto& c : FColumns) c.reserve(rows);
    for (std::size_t r = 0; r < rows; ++r) {
      FColumns[0].push_back(QString::fromStdString(aGrid.DataDateTimeText(r)));
      for (std::size_t c = 0; c < aGrid.ColumnCount(); ++c)
        FColumns[c + 1].push_back(QString::fromStdString(aGrid.CellText(r, c)));
    }
    for (std::size_t c = 0; c < FColumns.size(); ++c)
      FHeaders.push_back(c == 0 ? QString::fromStdString(LoadResString(rsGridDataDateTimeHeader))
                                : QString::fromStdString(aGrid.Column(c - 1).Header));
  }
  int rowCount(const QModelIndex& aParent = {}) const override {
    // A valid parent means a cell, and cells of a table have no children, so the answer is 0.
    return aParent.isValid() ? 0 : static_cast<int>(FColumns[0].size());
  }
  int columnCount(const QModelIndex& aParent = {}) const override {
    return aParent.isValid() ? 0 : static_cast<int>(FColumns.size());
  }
  QVariant data(const QModelIndex& aIndex, int aRole) const override {
    // For other roles an empty value makes the view use its defaults for font, colour and
    // alignment.
    if (aRole != Qt::DisplayRole) return {};
    return FColumns[static_cast<std::size_t>(aIndex.column())][static_cast<std::size_t>(aIndex.row())];
  }
  QVariant headerData(int aSection, Qt::Orientation aOrientation, int aRole) const override {
    if (aOrientation != Qt::Horizontal || aRole != Qt::DisplayRole) return {};
    return FHeaders[static_cast<std::size_t>(aSection)];
  }

 private:
  // Stored by column first, then row, which is why data() indexes with the column before the row.
  std::vector<std::vector<QString>> FColumns;
  std::vector<QString> FHeaders;
};

// Initialising Model calls GridBench(), so the grid is fully built and loaded before its texts are
// copied. View is declared after Model and therefore destroyed before the model it shows.
struct TPlainGrid {
  TPlainModel Model{GridBench().Frame->Model()};
  QTableView View;
  TPlainGrid() {
    QTableView& grid = *GridBench().Frame->findChild<QTableView*>("Grid");
    View.setModel(&Model);
    View.verticalHeader()->hide();
    View.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Equal fixed row heights, together with the equal size set below, make both views paint the
    // same number of rows per screen.
    View.verticalHeader()->setDefaultSectionSize(grid.verticalHeader()->defaultSectionSize());
    View.setSelectionBehavior(QAbstractItemView::SelectRows);
    View.setWordWrap(false);
    // The same visible columns at the same widths on a viewport of the same size.
    View.setColumnWidth(0, grid.columnWidth(1));
    // Plain columns 1 and 2 take the widths of grid columns 3 and 4, just as column 0 took that of
    // column 1. Grid columns 0 and 2 have no counterpart here.
    for (int c = 0; c < kParameters; ++c) View.setColumnWidth(c + 1, grid.columnWidth(c + 3));
    View.resize(grid.size());
    View.show();
    QApplication::processEvents();
  }
};

std::unique_ptr<TPlainGrid> gPlain;
TPlainGrid& PlainGrid() {
  if (!gPlain) gPlain = std::make_unique<TPlainGrid>();
  return *gPlain;
}

// One screen painted after a scroll far from the last place.
void PaintAfterScroll(QTableView& aView, int64_t& aStep) {
  QScrollBar* bar = aView.verticalScrollBar();
  // The large step lands far from the rows just painted, and the remainder wraps it round. If the
  // maximum were 999,970, the tenth step would go from 942,561 to 47,320. The lower bound of 1
  // avoids a division by zero when all rows fit on the screen.
  aStep = (aStep + 104729) % std::max(1, bar->maximum());
  bar->setValue(static_cast<int>(aStep));
  // Painting happens within this call, so it is timed here and not left to an event loop that the
  // benchmark never runs.
  aView.viewport()->repaint();
}

void BM_Paint_Grid(benchmark::State& state) {
  QTableView& view = *GridBench().Frame->findChild<QTableView*>("Grid");
  // Both paint benchmarks start from 0, so with equal scroll ranges they visit the same sequence
  // of places.
  int64_t step = 0;
  for (auto _ : state) PaintAfterScroll(view, step);
  state.counters["rows"] = view.model()->rowCount();
}

void BM_Paint_Plain(benchmark::State& state) {
  QTableView& view = PlainGrid().View;
  int64_t step = 0;
  for (auto _ : state) PaintAfterScroll(view, step);
  state.counters["rows"] = view.model()->rowCount();
}

// ---- The journal.

struct TJournalBench {
  TBenchConfigFolder Folder{"mrl-benchjournal"};
  TJournalFrameModel Journal{true};
  TJournalBench() {
    const std::string file = Folder.Path + "/journal.sqlite3";
    sqlite3* db = OpenPlain(file);
    sqlite3_exec(db,
                 "CREATE TABLE [Events] ([DateTime] INTEGER, [Severity] INTEGER, [Source] TEXT, [User] TEXT, "
                 "[Text] TEXT); BEGIN",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* st = PreparePlain(db, "INSERT INTO [Events] VALUES (?1, ?2, '', '', ?3)");
    const char* kinds[] = {"Опрос прибора \"Котёл %d\" {%d} запущен",
                           "Во время опроса прибора \"Котёл %d\" {%d} произошла ОШИБКА связи",
                           "Изменены настройки окна \"Таблица %d\" (%d)"};
    // Cyrillic letters take two bytes each in UTF-8. The longest message, the one about an error,
    // comes to 107 bytes with two-digit numbers, so it fits.
    char text[160];
    for (int64_t r = 0; r < Rows(); ++r) {
      // The row number picks the pattern and both numbers: row 42 uses the first pattern with 42
      // and 3. Only rows with r % 3 == 1 carry the error text, and these also get severity 2
      // below.
      std::snprintf(text, sizeof text, kinds[r % 3], static_cast<int>(r % 97), static_cast<int>(r % 13));
      sqlite3_bind_int64(st, 1, kStart + r);
      sqlite3_bind_int64(st, 2, r % 3 == 1 ? 2 : 0);
      sqlite3_bind_text(st, 3, text, -1, SQLITE_TRANSIENT);
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    // Closes the transaction begun at the end of the CREATE TABLE script, so the journal can read
    // the rows through its own access to the file.
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close_v2(db);
    Journal.DatabaseFile = file;
    Journal.PeriodStart = kStart;
    // The last entry lies at kStart + Rows() - 1, so the period ends safely past it.
    Journal.PeriodEnd = kStart + Rows() + 1000;
    Journal.UpdateTable();
    // With a filter set, the ShowTable() call below prepares the lower-cased messages during
    // setup, so neither filter benchmark pays for them.
    Journal.TextFilter = "x";
    Journal.ShowTable();  // the lower-cased messages are made once per read
    // BM_Filter_Plain scans this list directly. With a missing or partial list it would do less
    // work than the window, and the ratio would mean nothing.
    if (Journal.LowerTexts().size() != Journal.Records().size()) throw std::runtime_error("no lower-cased messages");
  }
};

TJournalBench& JournalBench() {
  static TJournalBench bench;
  return bench;
}

// The filters differ widely in how much they match. The first and last each hit about a third of
// the rows, the second 2 rows in 291, and the third 1 in 3783, where the remainders by 3, 97 and
// 13 must all fit.
const char* const kFilters[] = {"ошибка связи", "котёл 42", "таблица 7\" (3", "запущен"};

void BM_Filter_Journal(benchmark::State& state) {
  TJournalBench& b = JournalBench();
  std::size_t i = 0;
  for (auto _ : state) {
    // The text changes on every iteration, so no pass repeats the filter of the one before.
    // BM_Filter_Plain goes through the same sequence.
    b.Journal.TextFilter = kFilters[i++ % 4];
    b.Journal.ShowTable();
    benchmark::DoNotOptimize(b.Journal.RowCount());
  }
  // The counter reports the filter of the last iteration only, so it depends on how many
  // iterations ran and may differ between the two benchmarks.
  state.counters["shown"] = static_cast<double>(b.Journal.RowCount());
}

void BM_Filter_Plain(benchmark::State& state) {
  TJournalBench& b = JournalBench();
  std::size_t i = 0;
  std::vector<uint32_t> rows;
  // The very texts the window searches: the same memory, so both loops meet
  // the same caches.
  const std::vector<std::string>& lower = b.Journal.LowerTexts();
  for (auto _ : state) {
    // The stored messages are lower-cased, so the filter must be too, or a capital letter in it
    // would never match.
    const std::string filter = LowerCase(kFilters[i++ % 4]);
    rows.clear();
    // Because shrink_to_fit() below may give the spare memory back, this can allocate again on
    // each pass, so the plain loop also pays for building a result list.
    rows.reserve(lower.size());
    // Runs from the last message to the first. Testing before decrementing keeps the unsigned
    // index from wrapping: three messages give 2, 1, 0, and an empty list gives no pass.
    for (std::size_t k = lower.size(); k-- > 0;)
      if (lower[k].find(filter) != std::string::npos) rows.push_back(static_cast<uint32_t>(k));
    rows.shrink_to_fit();
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["shown"] = static_cast<double>(rows.size());
}

BENCHMARK(BM_Paint_Grid)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Paint_Plain)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_Filter_Journal)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Filter_Plain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TZ", "Europe/Moscow", 1);
  ::tzset();
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // Qt picks its platform plugin while this object is constructed, so the variable has to be set
  // beforehand. The time zone is fixed even earlier, so that date texts do not depend on the
  // machine's setting.
  QApplication app(argc, argv);
  RegisterStatisticViewClasses();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mrl::bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The names must match the registered benchmark functions exactly, since the reporter's times
  // are looked up by them.
  struct {
    const char* Name;
    const char* Mine;
    const char* Plain;
  } pairs[] = {{"grid screen after a scroll", "BM_Paint_Grid", "BM_Paint_Plain"},
               {"journal re-filter", "BM_Filter_Journal", "BM_Filter_Plain"}};
  for (const auto& p : pairs) {
    const double mine = reporter.Time(p.Mine), plain = reporter.Time(p.Plain);
    // A ratio of 0.8 means the view may take 1.25 times the plain duration. Pairs lacking a time,
    // for example because of a filter, are left out.
    if (mine > 0 && plain > 0) std::printf("%s: plain/view = %.3f (goal >= 0.8)\n", p.Name, plain / mine);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB, hence the division. The peak covers the whole process,
  // including setup and the plain copies of the texts.
  std::printf("peak RSS: %ld MiB\n", usage.ru_maxrss / 1024);
  // Both objects hold widgets and must go while app still exists; as namespace-scope pointers they
  // would otherwise outlast it.
  gPlain.reset();
  gGrid.reset();
  mrl::bench::PrintMachine();
  benchmark::Shutdown();
  return 0;
}
