// Engine A over a 1 MiB archive of the portable line (131 071 8-byte records
// after one marker) into a device database, against the plain sqlite3 loop
// of ArchiveBench.h inserting the same rows (times and values computed
// beforehand). Printed as the ratio plain time / engine time (1.0: no cost
// over the plain loop; the goal is at least 0.8).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/instruments/ArchiveBench.h"
#include "core/Channel.h"
#include "core/TalvoParameter.h"
#include "instruments/DeviceDARBEN3F.h"
#include "instruments/InstrumentClasses.h"
#include "instruments/InstrumentTime.h"

namespace {

using namespace mrl;
using namespace mrl::archivebench;

// Times how fast a synthetic archive is parsed into a device database and sets that against a bare
// sqlite3 insert of the same rows. Archive() builds the bytes; Engine() hands them to
// ParseStatistic through the aTransact callback, while Plain() decodes them itself first and then
// just binds finished values. Both are wrapped as runners for RunTimed or RunPaired, and main()
// names the benchmarks to compare. The layout written by Archive() and the decoding in Plain()
// must change together, or the two sides no longer store the same rows.
constexpr std::size_t kArchiveBytes = 1u << 20;
constexpr uint32_t kFirst = 1704067200;  // 2024-01-01 00:00 wall clock

std::vector<uint8_t> Archive() {
  std::vector<uint8_t> bytes(8, 0);
  bytes[4] = 80;  // a marker: battery 80 %
  // The size starts at 8 and grows by 8, so the loop ends at exactly 1 048 576 bytes, after (1 048
  // 576 - 8) / 8 = 131 071 records.
  for (uint32_t i = 0; bytes.size() < kArchiveBytes; ++i) {
    const uint32_t t = kFirst + 60 * i;
    const int16_t temperature = static_cast<int16_t>(200 + i % 100);
    // Little-endian: seconds in bytes 0 to 3, tenths of a degree in 4 and 5, humidity in 6,
    // pressure less 700 in 7. Record 105 holds 205, 35 and 15, which Plain() turns into 20.5, 35
    // and 715.
    const uint8_t record[8] = {static_cast<uint8_t>(t),           static_cast<uint8_t>(t >> 8),
                               static_cast<uint8_t>(t >> 16),     static_cast<uint8_t>(t >> 24),
                               static_cast<uint8_t>(temperature), static_cast<uint8_t>(temperature >> 8),
                               static_cast<uint8_t>(30 + i % 50), static_cast<uint8_t>(i % 90)};
    bytes.insert(bytes.end(), record, record + 8);
  }
  return bytes;
}

std::unique_ptr<TDeviceDARBEN3F8> NewDevice() {
  RegisterInstrumentClasses();
  auto device = std::make_unique<TDeviceDARBEN3F8>();
  device->SetName("Bench");
  device->BuildDevice({kDARBEN3FeaturePressure});
  return device;
}

// The lambda keeps aArchive by reference, so the vector must outlive the returned runner; the
// callers hold it in a local for that reason.
auto Engine(const std::vector<uint8_t>& aArchive) {
  return EngineRunner(NewDevice, [&aArchive](TDeviceDARBEN3F8& aDevice, auto aTransact) {
    return aTransact([&] { return aDevice.ParseStatistic(aArchive, [](int) {}); });
  });
}

void BM_ArchiveA_Engine(benchmark::State& state) {
  TBenchFolder folder("archive");
  const std::vector<uint8_t> archive = Archive();
  RunTimed(state, Engine(archive));
}

// The decoding alone: a device without a database, so every row stops at
// the device's database layer (the share of the engine itself).
void BM_ArchiveA_DecodeOnly(benchmark::State& state) {
  // This benchmark puts its device together by hand instead of through NewDevice(), so it has to
  // register the classes itself.
  RegisterInstrumentClasses();
  const std::vector<uint8_t> archive = Archive();
  TDeviceDARBEN3F8 device;
  auto channel = std::make_unique<TChannel>(&device);
  for (int32_t address : {0, 4}) {
    auto p = std::make_unique<TTalvoDoubleParameter>(channel.get());
    p->InitializeParameter('R', address, 4, true);
    channel->Parameters().push_back(std::move(p));
  }
  for (int32_t address : {36, 54}) {
    auto p = std::make_unique<TTalvoIntegerParameter>(channel.get());
    p->InitializeParameter('R', address, 2, true);
    channel->Parameters().push_back(std::move(p));
  }
  device.Channels().push_back(std::move(channel));
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!device.ParseStatistic(archive, [](int) {})) state.SkipWithError("parse failed");
    // With UseManualTime() the library takes the iteration's time from this call alone, in
    // seconds, so every pass has to make it.
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// The plain loop over the rows of aArchive, in the schema of aDevice.
auto Plain(const std::string& aFolder, const TDevice& aDevice, const std::vector<uint8_t>& archive) {
  struct TRowValues {
    int64_t Time;
    double T, H;
    int64_t P;
  };
  // Shared ownership, because both lambdas below still read the rows after Plain() has returned;
  // the reference serves just the filling.
  auto kept = std::make_shared<std::vector<TRowValues>>();
  std::vector<TRowValues>& rows = *kept;
  // Starts behind the 8-byte marker, and the bound keeps an incomplete last record from being
  // read.
  for (std::size_t pos = 8; pos + 8 <= archive.size(); pos += 8) {
    // The top byte is made unsigned before its shift, since a promoted int shifted by 24 could
    // reach the sign bit.
    const uint32_t t = archive[pos] | archive[pos + 1] << 8 | archive[pos + 2] << 16 |
                       static_cast<uint32_t>(archive[pos + 3]) << 24;
    const int16_t temperature = static_cast<int16_t>(archive[pos + 4] | archive[pos + 5] << 8);
    rows.push_back({WallSecondsToUnixMs(t), temperature / 10.0, static_cast<double>(archive[pos + 6]),
                    700 + static_cast<int8_t>(archive[pos + 7])});
  }
  return PlainRunner(
      aFolder, aDevice, MeasureColumns(aDevice), rows.size(), [kept](std::size_t r) { return (*kept)[r].Time; },
      [kept](sqlite3_stmt* st, std::size_t r) {
        const TRowValues& row = (*kept)[r];
        // Measured values start at parameter 4 and must follow the column order of
        // MeasureColumns(). The constant 80 in parameter 7 is the battery level from the archive's
        // marker.
        sqlite3_bind_double(st, 4, row.T);
        sqlite3_bind_double(st, 5, row.H);
        sqlite3_bind_int64(st, 6, row.P);
        sqlite3_bind_int64(st, 7, 80);
      });
}

void BM_ArchiveA_Plain(benchmark::State& state) {
  TBenchFolder folder("archive");
  auto device = NewDevice();
  // A temporary archive is enough here, because Plain() copies the decoded rows and keeps no
  // reference to the bytes.
  RunTimed(state, Plain(folder.Path, *device, Archive()));
}

void BM_ArchiveA_Paired(benchmark::State& state) {
  TBenchFolder folder("archive");
  const std::vector<uint8_t> archive = Archive();
  auto device = NewDevice();
  RunPaired(state, Engine(archive), Plain(folder.Path, *device, archive));
}

BENCHMARK(BM_ArchiveA_Engine)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ArchiveA_Plain)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_ArchiveA_DecodeOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_ArchiveA_Paired)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(6.0);

}  // namespace

int main(int argc, char** argv) {
  // The names are plain strings that repeat the registered functions, so renaming a benchmark
  // means changing it here too.
  return RunRatioMain(argc, argv, "ArchiveA 1 MiB", "engine", "BM_ArchiveA_Engine", "BM_ArchiveA_Plain",
                      "BM_ArchiveA_DecodeOnly");
}
