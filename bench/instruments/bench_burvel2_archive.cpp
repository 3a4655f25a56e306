// The BURVEL-2 16-byte archive (200 000 records: T, H, P, battery and three
// gas slots) into the device database, against a plain sqlite3 loop that
// inserts the same rows (computed beforehand) into a table of the same
// schema with the same settings, both in one transaction. Printed as the
// ratio plain time / decoder time (goal at least 0.8).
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

#include "communication/TalvoTerminal.h"
#include "core/Config.h"
#include "instruments/DeviceRadioClients.h"
#include "instruments/InstrumentClasses.h"
#include "instruments/InstrumentTime.h"
#include "platform/Sqlite.h"

namespace {

using namespace mrl;

constexpr uint32_t kRecords = 200000;
constexpr uint32_t kFirst = 1704067200;  // 2024-01-01 00:00 wall clock
constexpr uint16_t kConfig = 0x0807;     // pressure, CH4, O2, CO2

std::vector<uint8_t> Archive() {
  std::vector<uint8_t> bytes;
  bytes.reserve(kRecords * 16);
  for (uint32_t i = 0; i < kRecords; ++i) {
    const uint32_t t = kFirst + 60 * i;
    const int16_t temperature = static_cast<int16_t>(200 + i % 100);
    const uint16_t gases[3] = {static_cast<uint16_t>(100 + i % 50), static_cast<uint16_t>(2000 + i % 30),
                               static_cast<uint16_t>(400 + i % 400)};
    uint8_t r[16] = {static_cast<uint8_t>(t),           static_cast<uint8_t>(t >> 8),
                     static_cast<uint8_t>(t >> 16),     static_cast<uint8_t>(t >> 24),
                     static_cast<uint8_t>(temperature), static_cast<uint8_t>(temperature >> 8),
                     static_cast<uint8_t>(30 + i % 50), static_cast<uint8_t>(i % 90),
                     80, 0};
    for (int k = 0; k < 3; ++k) {
      r[10 + 2 * k] = static_cast<uint8_t>(gases[k]);
      r[11 + 2 * k] = static_cast<uint8_t>(gases[k] >> 8);
    }
    bytes.insert(bytes.end(), r, r + 16);
  }
  return bytes;
}

// The instrument's configuration word, for the device to build its channel.
class TConfigTerminal : public TCommunicationTerminalTalvoUSB {
 public:
  bool Read(char aMem, uint32_t aAddr, uint8_t* aData, uint32_t aCount) override {
    std::memset(aData, 0, aCount);
    if (aMem == 'I' && aAddr == 6144 && aCount >= 2) {
      aData[0] = static_cast<uint8_t>(kConfig);
      aData[1] = static_cast<uint8_t>(kConfig >> 8);
    }
    return true;
  }
  bool Write(char, uint32_t, const uint8_t*, uint32_t) override { return true; }
  bool IDRead(std::string& aIDString) override {
    aIDString = "BURVEL-2 12345678 r3.0";
    return true;
  }
};

struct TFolder {
  TFolder() {
    char pattern[] = "/tmp/mrl-benchburvel2-XXXXXX";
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

std::unique_ptr<TDeviceBURVEL2> NewDevice() {
  RegisterInstrumentClasses();
  auto device = std::make_unique<TDeviceBURVEL2>();
  device->SetName("Bench");
  device->SetCommunicationTerminal(std::make_shared<TConfigTerminal>());
  device->BuildDevice({});
  if (!device->ReadDevice()) throw std::runtime_error("the device was not initialised");
  return device;
}

void BM_BURVEL2_Decoder(benchmark::State& state) {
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

void BM_BURVEL2_Plain(benchmark::State& state) {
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
  // temperature, humidity, pressure, CH4, O2, CO2, battery (the signal has no column)
  std::vector<std::string> columns;
  for (int32_t address : {0, 4, 8, 64, 68, 72})
    for (TParameter* p : device->Parameters())
      if (auto* d = dynamic_cast<TTalvoDoubleParameter*>(p); d != nullptr && d->Address() == address)
        columns.push_back(d->MeasureFieldName());
  for (TParameter* p : device->Parameters())
    if (auto* i = dynamic_cast<TTalvoIntegerParameter*>(p); i != nullptr && i->Address() == 54)
      columns.push_back(i->MeasureFieldName());
  if (columns.size() != 7) throw std::runtime_error("unexpected channel");
  std::string sql = "INSERT OR IGNORE INTO [STATISTIC] ([InsertDateTime], [DataDateTime], [DataSource]";
  for (const std::string& c : columns) sql += ", [" + c + "]";
  sql += ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
  struct TRowValues {
    int64_t Time;
    double V[6];
    int64_t Battery;
  };
  std::vector<TRowValues> rows;
  const std::vector<uint8_t> archive = Archive();
  for (std::size_t pos = 0; pos + 16 <= archive.size(); pos += 16) {
    const uint8_t* r = archive.data() + pos;
    const uint32_t t = r[0] | r[1] << 8 | r[2] << 16 | static_cast<uint32_t>(r[3]) << 24;
    const int16_t temperature = static_cast<int16_t>(r[4] | r[5] << 8);
    auto u16 = [&](int o) { return static_cast<uint16_t>(r[o] | r[o + 1] << 8); };
    rows.push_back({WallSecondsToUnixMs(t),
                    {temperature / 10.0, static_cast<double>(r[6]), r[7] + 700.0, u16(10) / 100.0, u16(12) / 100.0,
                     static_cast<double>(u16(14))},
                    static_cast<int16_t>(u16(8))});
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
    for (const TRowValues& r : rows) {
      sqlite3_bind_int64(st, 1, now);
      sqlite3_bind_int64(st, 2, r.Time);
      sqlite3_bind_int64(st, 3, 1);
      for (int k = 0; k < 6; ++k) sqlite3_bind_double(st, 4 + k, r.V[k]);
      sqlite3_bind_int64(st, 10, r.Battery);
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

BENCHMARK(BM_BURVEL2_Decoder)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_BURVEL2_Plain)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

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
  double decoder = 0, plain = 0;
  for (const auto& [name, t] : reporter.Times) {
    if (name.rfind("BM_BURVEL2_Decoder", 0) == 0) decoder = t;
    if (name.rfind("BM_BURVEL2_Plain", 0) == 0) plain = t;
  }
  if (decoder > 0 && plain > 0)
    std::printf("BURVEL-2 archive, 200000 records: plain/decoder = %.3f (goal >= 0.8)\n", plain / decoder);
  benchmark::Shutdown();
  return 0;
}
