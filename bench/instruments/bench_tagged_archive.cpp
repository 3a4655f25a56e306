// The VEDUS-9/6 tagged stream (one "TIME" header, 200 000 8-byte records,
// "NEXT" and the decimals trailer) into a device database, against a plain
// sqlite3 loop that inserts the same rows (times and values computed
// beforehand) into a table of the same schema with the same settings, both
// in one transaction. Printed as the ratio plain time / engine time (1.0: no
// cost over the plain loop; the goal is at least 0.8).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/Channel.h"
#include "core/TalvoParameter.h"
#include "instruments/DeviceTaggedArchive.h"
#include "instruments/InstrumentClasses.h"
#include "instruments/InstrumentTime.h"
#include "platform/Sqlite.h"

namespace {

using namespace mrl;

constexpr std::size_t kRecords = 200000;

// 2024-01-01 00:00 local, one record a minute.
std::vector<uint8_t> Archive() {
  std::vector<uint8_t> bytes = {'T', 'I', 'M', 'E', 0, 0, 0, 1, 1, 24, 120, 0};
  for (std::size_t i = 0; i < kRecords; ++i) {
    const int16_t first = static_cast<int16_t>(200 + i % 100), second = static_cast<int16_t>(-50 + i % 70);
    const uint8_t record[8] = {static_cast<uint8_t>(first),  static_cast<uint8_t>(first >> 8),
                               static_cast<uint8_t>(second), static_cast<uint8_t>(second >> 8), 0, 0, 0, 0};
    bytes.insert(bytes.end(), record, record + 8);
  }
  const char tail[] = "NEXTNEXTPCED";
  bytes.insert(bytes.end(), tail, tail + 12);
  bytes.push_back(1);
  bytes.push_back(1);
  return bytes;
}

struct TFolder {
  TFolder() {
    char pattern[] = "/tmp/mrl-benchtagged-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
    Path = pattern;
    SetConfigDirectoryOverride(Path);
  }
  ~TFolder() {
    SetConfigDirectoryOverride("");
    std::error_code ec;
    std::filesystem::remove_all(Path, ec);
  }
  std::string Path;
};

std::unique_ptr<TDeviceBlockVEDUS96> NewDevice() {
  RegisterInstrumentClasses();
  auto device = std::make_unique<TDeviceBlockVEDUS96>();
  device->SetName("Bench");
  device->BuildDevice({});
  return device;
}

void BM_TaggedVEDUS_Engine(benchmark::State& state) {
  TFolder folder;
  const std::vector<uint8_t> archive = Archive();
  for (auto _ : state) {
    auto device = NewDevice();
    const auto start = std::chrono::steady_clock::now();
    {
      TSQLiteTransaction transaction(*device->FDConnection());
      if (!device->ParseStatistic(archive, [](int) {})) state.SkipWithError("parse failed");
      transaction.Commit();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::filesystem::remove(device->DatabaseFile());
  }
}

void Exec(sqlite3* aDb, const std::string& aSQL) {
  char* error = nullptr;
  if (sqlite3_exec(aDb, aSQL.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string text = error != nullptr ? error : "sqlite error";
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

void BM_TaggedVEDUS_Plain(benchmark::State& state) {
  TFolder folder;
  auto device = NewDevice();
  // The schema of the device's table and the rows the engine stores.
  std::string schema;
  {
    sqlite3* db = nullptr;
    sqlite3_open_v2(device->DatabaseFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT group_concat(sql, ';') FROM sqlite_master WHERE sql IS NOT NULL", -1, &st, nullptr);
    if (sqlite3_step(st) == SQLITE_ROW) schema = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    sqlite3_close(db);
  }
  const std::vector<TParameter*> p = device->Parameters();
  const std::string sql = "INSERT OR IGNORE INTO [STATISTIC] ([InsertDateTime], [DataDateTime], [DataSource], [" +
                          p[0]->MeasureFieldName() + "], [" + p[1]->MeasureFieldName() + "]) VALUES (?, ?, ?, ?, ?)";
  struct TRowValues {
    int64_t Time;
    double First, Second;
  };
  std::vector<TRowValues> rows;
  const std::vector<uint8_t> archive = Archive();
  const int64_t first = WallSecondsToUnixMs(1704067200);
  for (std::size_t i = 0, pos = 12; i < kRecords; ++i, pos += 8)
    rows.push_back({first + static_cast<int64_t>(i) * 60000,
                    static_cast<int16_t>(archive[pos] | archive[pos + 1] << 8) / 10.0,
                    static_cast<int16_t>(archive[pos + 2] | archive[pos + 3] << 8) / 10.0});
  const std::string path = folder.Path + "/plain.sqlite3";
  for (auto _ : state) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                        nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open");
    Exec(db, "PRAGMA page_size=32768; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA temp_store=MEMORY");
    Exec(db, schema);
    const auto start = std::chrono::steady_clock::now();
    Exec(db, "BEGIN IMMEDIATE");
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    for (const TRowValues& r : rows) {
      sqlite3_bind_int64(st, 1, now);
      sqlite3_bind_int64(st, 2, r.Time);
      sqlite3_bind_int64(st, 3, 1);
      sqlite3_bind_double(st, 4, r.First);
      sqlite3_bind_double(st, 5, r.Second);
      if (sqlite3_step(st) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    Exec(db, "COMMIT");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    sqlite3_close_v2(db);
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
  }
}

BENCHMARK(BM_TaggedVEDUS_Engine)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_TaggedVEDUS_Plain)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred) Times[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double engine = 0, plain = 0;
  for (const auto& [name, t] : reporter.Times) {
    if (name.rfind("BM_TaggedVEDUS_Engine", 0) == 0) engine = t;
    if (name.rfind("BM_TaggedVEDUS_Plain", 0) == 0) plain = t;
  }
  if (engine > 0 && plain > 0)
    std::printf("Tagged VEDUS-9/6 200000 records: plain/engine = %.3f (goal >= 0.8)\n", plain / engine);
  benchmark::Shutdown();
  return 0;
}
