// The KAMUR-9 eight-slot archive stream: one TIME header and 200 000 records
// of eight i16 gases decoded by engine B into a device database, against a
// plain sqlite3 loop that inserts the same rows (times and values computed
// beforehand) into a table of the same schema with the same settings, both
// in one transaction. Printed as the ratio plain time / engine time (goal at
// least 0.8).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/Config.h"
#include "core/TalvoParameter.h"
#include "instruments/DeviceKAMUR9.h"
#include "instruments/InstrumentClasses.h"
#include "instruments/InstrumentTime.h"
#include "platform/Sqlite.h"

namespace {

using namespace mrl;

constexpr int kRecords = 200000;
constexpr int kScale[8] = {100, 100, 100, 10, 10, 10, 10, 10};

std::vector<uint8_t> Archive() {
  // 2024-01-01 00:00:00, period 60 s.
  std::vector<uint8_t> bytes{'T', 'I', 'M', 'E', 0, 0, 0, 1, 1, 24, 60, 0, 0, 0, 0, 0};
  for (int i = 0; i < kRecords; ++i)
    for (int k = 0; k < 8; ++k) {
      const int16_t v = static_cast<int16_t>((i + 37 * k) % 2000);
      bytes.push_back(static_cast<uint8_t>(v));
      bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
  return bytes;
}

struct TFolder {
  TFolder() {
    char pattern[] = "/tmp/mrl-bencharchive-XXXXXX";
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

std::unique_ptr<TDeviceKAMUR9KLN> NewDevice() {
  RegisterInstrumentClasses();
  auto device = std::make_unique<TDeviceKAMUR9KLN>();
  device->SetName("Bench");
  device->BuildDevice({});
  // The channel the configuration word 0xFF00 builds: the eight gases.
  const TDoubleParameterType presets[8] = {
      TDoubleParameterType::dptCH4PercentTwo, TDoubleParameterType::dptO2PercentOne,
      TDoubleParameterType::dptCO2PPMZero,    TDoubleParameterType::dptCOMGM3Zero,
      TDoubleParameterType::dptNH3MGM3One,    TDoubleParameterType::dptH2SMGM3One,
      TDoubleParameterType::dptNO2MGM3One,    TDoubleParameterType::dptSO2MGM3One};
  auto channel = std::make_unique<TChannel>(device.get());
  channel->SetName("Канал 1");
  for (int k = 0; k < 8; ++k) {
    auto q = TTalvoDoubleParameter::CreateParameter(channel.get(), presets[k]);
    q->InitializeParameter('R', 4 * k, 4, true);
    channel->Parameters().push_back(std::move(q));
  }
  device->Channels().push_back(std::move(channel));
  device->TTalvoDevice::InitializeDevice();
  return device;
}

void BM_KAMUR9Stream_Engine(benchmark::State& state) {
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

void BM_KAMUR9Stream_Plain(benchmark::State& state) {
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
  if (p.size() != 8) throw std::runtime_error("eight gases expected");
  std::string sql = "INSERT OR IGNORE INTO [STATISTIC] ([InsertDateTime], [DataDateTime], [DataSource]";
  for (TParameter* q : p) sql += ", [" + q->MeasureFieldName() + "]";
  sql += ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  const int64_t first = WallSecondsToUnixMs(1704067200);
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
    for (int i = 0; i < kRecords; ++i) {
      sqlite3_bind_int64(st, 1, now);
      sqlite3_bind_int64(st, 2, first + 60000LL * i);
      sqlite3_bind_int64(st, 3, 1);
      for (int k = 0; k < 8; ++k)
        sqlite3_bind_double(st, 4 + k, static_cast<double>((i + 37 * k) % 2000) / kScale[k]);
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

BENCHMARK(BM_KAMUR9Stream_Engine)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_KAMUR9Stream_Plain)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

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
    if (name.rfind("BM_KAMUR9Stream_Engine", 0) == 0) engine = t;
    if (name.rfind("BM_KAMUR9Stream_Plain", 0) == 0) plain = t;
  }
  if (engine > 0 && plain > 0)
    std::printf("KAMUR-9 stream, 200 000 records: plain/engine = %.3f (goal >= 0.8)\n", plain / engine);
  benchmark::Shutdown();
  return 0;
}
