// A card's statistic text of 200 000 lines through the text loader (UTF-8 to
// CP1251, line blocks) and the line parser into a DARBEN-3 F 1's database,
// against a plain sqlite3 loop that inserts the same rows (times and values
// computed beforehand) into a table of the same schema with the same
// settings, both in one transaction. Printed as the ratio plain time /
// loader-and-parser time (the goal is at least 0.8).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/Config.h"
#include "core/TalvoParameter.h"
#include "instruments/DevicePortableLRZ.h"
#include "instruments/InstrumentClasses.h"
#include "instruments/InstrumentTime.h"
#include "platform/Sqlite.h"

namespace {

using namespace mrl;

constexpr int kLines = 200000;
constexpr int64_t kFirst = 1704067200;  // 2024-01-01 00:00 wall clock

struct TLine {
  int64_t Wall;
  int Temperature10, Humidity, Pressure;
};
TLine LineAt(int i) { return {kFirst + 60LL * i, 200 + i % 100, 30 + i % 50, 740 + i % 30}; }

std::string Text() {
  std::string text = "12345678\r\nДата и время\tТемпература, °C\tВлажность, %\tДавление, мм рт. ст.\r\n";
  text += "Battery:80\tError:0x0\r\n";
  char line[96];
  for (int i = 0; i < kLines; ++i) {
    const TLine l = LineAt(i);
    const int64_t s = l.Wall;
    const int64_t days = s / 86400;
    // Civil date of the day number (all within 2024).
    int y = 2024, m = 1;
    int64_t d = days - 19723;  // 2024-01-01 is day 19723
    static const int kMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    while (d >= kMonth[m - 1]) d -= kMonth[m++ - 1];
    std::snprintf(line, sizeof line, "%02d.%02d.%04d %02d:%02d:%02d\t%d,%d\t%d\t%d\r\n", static_cast<int>(d + 1), m,
                  y, static_cast<int>(s % 86400 / 3600), static_cast<int>(s % 3600 / 60), static_cast<int>(s % 60),
                  l.Temperature10 / 10, l.Temperature10 % 10, l.Humidity, l.Pressure);
    text += line;
  }
  return text;
}

struct TFolder {
  TFolder() {
    char pattern[] = "/tmp/mrl-benchtext-XXXXXX";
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

std::unique_ptr<TDeviceDARBEN3F1> NewDevice() {
  RegisterInstrumentClasses();
  auto device = std::make_unique<TDeviceDARBEN3F1>();
  device->SetName("Bench");
  device->BuildDevice({kPortableFeaturePressure});
  return device;
}

void BM_PortableText_LoadAndParse(benchmark::State& state) {
  TFolder folder;
  const std::string path = folder.Path + "/card.xls";
  std::ofstream(path, std::ios::binary) << Text();
  for (auto _ : state) {
    auto device = NewDevice();
    const auto start = std::chrono::steady_clock::now();
    {
      TTalvoBytes blocks;
      if (!device->LoadSDCardStatistic(path, blocks, {})) state.SkipWithError("load failed");
      TSQLiteTransaction transaction(*device->FDConnection());
      if (!device->ParseSDCardStatistic(path, blocks, [](int) {})) state.SkipWithError("parse failed");
      transaction.Commit();
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::filesystem::remove(device->DatabaseFile());
  }
}

// The loader and the parser alone: a device without a database, so every
// row stops at the device's database layer.
void BM_PortableText_DecodeOnly(benchmark::State& state) {
  TFolder folder;
  const std::string path = folder.Path + "/card.xls";
  std::ofstream(path, std::ios::binary) << Text();
  RegisterInstrumentClasses();
  TDeviceDARBEN3F1 device;
  auto channel = std::make_unique<TChannel>(&device);
  for (int32_t address : {0, 4, 8}) {
    auto p = std::make_unique<TTalvoDoubleParameter>(channel.get());
    p->InitializeParameter('R', address, 4, true);
    channel->Parameters().push_back(std::move(p));
  }
  auto battery = std::make_unique<TTalvoIntegerParameter>(channel.get());
  battery->InitializeParameter('R', 54, 2, true);
  channel->Parameters().push_back(std::move(battery));
  device.Channels().push_back(std::move(channel));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    TTalvoBytes blocks;
    if (!device.LoadSDCardStatistic(path, blocks, {})) state.SkipWithError("load failed");
    if (!device.ParseSDCardStatistic(path, blocks, [](int) {})) state.SkipWithError("parse failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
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

void BM_PortableText_Plain(benchmark::State& state) {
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
  const std::string sql = "INSERT OR IGNORE INTO [STATISTIC] ([InsertDateTime], [DataDateTime], [DataSource], [" +
                          p[0]->MeasureFieldName() + "], [" + p[1]->MeasureFieldName() + "], [" +
                          p[2]->MeasureFieldName() + "], [" + p[3]->MeasureFieldName() +
                          "]) VALUES (?, ?, ?, ?, ?, ?, ?)";
  std::vector<std::pair<int64_t, TLine>> rows;
  for (int i = 0; i < kLines; ++i) rows.emplace_back(WallSecondsToUnixMs(LineAt(i).Wall), LineAt(i));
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
    for (const auto& [time, l] : rows) {
      sqlite3_bind_int64(st, 1, now);
      sqlite3_bind_int64(st, 2, time);
      sqlite3_bind_int64(st, 3, 1);
      sqlite3_bind_double(st, 4, l.Temperature10 / 10.0);
      sqlite3_bind_double(st, 5, l.Humidity);
      sqlite3_bind_double(st, 6, l.Pressure);
      sqlite3_bind_int64(st, 7, 80);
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

BENCHMARK(BM_PortableText_LoadAndParse)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PortableText_Plain)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PortableText_DecodeOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);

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
  ::setenv("TZ", "Europe/Moscow", 1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double engine = 0, plain = 0, decode = 0;
  for (const auto& [name, t] : reporter.Times) {
    if (name.rfind("BM_PortableText_LoadAndParse", 0) == 0) engine = t;
    if (name.rfind("BM_PortableText_Plain", 0) == 0) plain = t;
    if (name.rfind("BM_PortableText_DecodeOnly", 0) == 0) decode = t;
  }
  if (engine > 0 && plain > 0)
    std::printf("PortableText 200 000 lines: plain/loader+parser = %.3f (goal >= 0.8)\n", plain / engine);
  if (engine > 0 && decode > 0)
    std::printf("PortableText 200 000 lines: loader and parser share of the time = %.3f\n", decode / engine);
  benchmark::Shutdown();
  return 0;
}
