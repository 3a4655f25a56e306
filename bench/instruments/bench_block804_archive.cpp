// The Block804's RAM-image archive of 64 MiB (43 690 records of 1536 bytes,
// eight values each) parsed into a device database, against a plain sqlite3
// loop that inserts the same rows (times and values computed beforehand) into
// a table of the same schema with the same settings, both in one
// transaction. Printed as the ratio plain time / parse time (goal >= 0.8).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/Config.h"
#include "core/TalvoParameter.h"
#include "instruments/DeviceRudor2014.h"
#include "instruments/InstrumentClasses.h"
#include "instruments/InstrumentTime.h"
#include "platform/Sqlite.h"

namespace {

using namespace mrl;

constexpr std::size_t kRecord = 1536;
constexpr std::size_t kRecords = (64u << 20) / kRecord;
constexpr int kValues = 8;
constexpr uint32_t kFirst = 757382400;  // 2024-01-01 00:00 wall clock, since 2000

float ValueOf(std::size_t aRecord, int aK) { return static_cast<float>(aK * 10) + static_cast<float>(aRecord % 100) / 10.0f; }

std::vector<uint8_t> Archive() {
  std::vector<uint8_t> bytes(kRecords * kRecord, 0);
  for (std::size_t r = 0; r < kRecords; ++r) {
    uint8_t* record = bytes.data() + r * kRecord;
    for (int k = 0; k < kValues; ++k) {
      const float v = ValueOf(r, k);
      std::memcpy(record + 4 * k, &v, 4);
    }
    const uint32_t t = kFirst + 60 * static_cast<uint32_t>(r);
    std::memcpy(record + 1380, &t, 4);
  }
  return bytes;
}

struct TFolder {
  TFolder() {
    char pattern[] = "/tmp/mrl-benchblock804-XXXXXX";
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

// A block whose display tables named measure indices 0 to 7, initialised
// with its database.
std::unique_ptr<TDeviceBlock804> NewDevice() {
  RegisterInstrumentClasses();
  auto device = std::make_unique<TDeviceBlock804>();
  device->SetName("Bench");
  auto channel = std::make_unique<TChannel>(device.get());
  channel->SetName("Канал 1");
  for (int k = 0; k < kValues; ++k) {
    auto p = std::make_unique<TTalvoDoubleParameter>(channel.get());
    p->InitializeParameter('R', 4 * k, 4, true);
    p->SetDecimal(1);
    channel->Parameters().push_back(std::move(p));
  }
  device->Channels().push_back(std::move(channel));
  device->TTalvoDevice::InitializeDevice();
  return device;
}

void BM_Block804_Parse(benchmark::State& state) {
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

void BM_Block804_Plain(benchmark::State& state) {
  TFolder folder;
  auto device = NewDevice();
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
  std::string sql = "INSERT OR IGNORE INTO [STATISTIC] ([InsertDateTime], [DataDateTime], [DataSource]";
  for (TParameter* q : p) sql += ", [" + q->MeasureFieldName() + "]";
  sql += ") VALUES (?, ?, ?";
  for (std::size_t i = 0; i < p.size(); ++i) sql += ", ?";
  sql += ")";
  std::vector<int64_t> times(kRecords);
  std::vector<double> values(kRecords * kValues);
  for (std::size_t r = 0; r < kRecords; ++r) {
    times[r] = WallSecondsToUnixMs(kFirst + 60 * static_cast<int64_t>(r) + kEpoch2000Seconds);
    for (int k = 0; k < kValues; ++k)
      values[r * kValues + k] = std::round(static_cast<double>(ValueOf(r, k)) * 10.0) / 10.0;
  }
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
    for (std::size_t r = 0; r < kRecords; ++r) {
      sqlite3_bind_int64(st, 1, now);
      sqlite3_bind_int64(st, 2, times[r]);
      sqlite3_bind_int64(st, 3, 1);
      for (int k = 0; k < kValues; ++k) sqlite3_bind_double(st, 4 + k, values[r * kValues + k]);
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

BENCHMARK(BM_Block804_Parse)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Block804_Plain)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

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
  double parse = 0, plain = 0;
  for (const auto& [name, t] : reporter.Times) {
    if (name.rfind("BM_Block804_Parse", 0) == 0) parse = t;
    if (name.rfind("BM_Block804_Plain", 0) == 0) plain = t;
  }
  if (parse > 0 && plain > 0) std::printf("Block804 64 MiB: plain/parse = %.3f (goal >= 0.8)\n", plain / parse);
  benchmark::Shutdown();
  return 0;
}
