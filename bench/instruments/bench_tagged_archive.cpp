// The VEDUS-9/6 tagged stream (one "TIME" header, 200 000 8-byte records,
// "NEXT" and the decimals trailer) into a device database, against the plain
// sqlite3 loop of ArchiveBench.h inserting the same rows (times and values
// computed beforehand). Printed as the ratio plain time / engine time (1.0: no
// cost over the plain loop; the goal is at least 0.8).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bench/instruments/ArchiveBench.h"
#include "instruments/DeviceTaggedArchive.h"
#include "instruments/InstrumentClasses.h"
#include "instruments/InstrumentTime.h"

namespace {

using namespace mrl;
using namespace mrl::archivebench;

// Archive writes this many records and Plain decodes the same number, so the two sides must share
// the constant. At one record a minute they span 138 days, 21 hours and 20 minutes.
constexpr std::size_t kRecords = 200000;

// 2024-01-01 00:00 local, one record a minute.
std::vector<uint8_t> Archive() {
  // Plain skips this header by starting at byte 12, so a change of its length has to be made there
  // too.
  std::vector<uint8_t> bytes = {'T', 'I', 'M', 'E', 0, 0, 0, 1, 1, 24, 120, 0};
  for (std::size_t i = 0; i < kRecords; ++i) {
    // The values stay in 200..299 and -50..19, which Plain divides into 20.0..29.9 and -5.0..1.9.
    // The second series crosses zero, so the sign is exercised as well.
    const int16_t first = static_cast<int16_t>(200 + i % 100), second = static_cast<int16_t>(-50 + i % 70);
    // Low byte first: -50 is stored as CE FF. The last four bytes of a record stay zero.
    const uint8_t record[8] = {static_cast<uint8_t>(first),  static_cast<uint8_t>(first >> 8),
                               static_cast<uint8_t>(second), static_cast<uint8_t>(second >> 8), 0, 0, 0, 0};
    bytes.insert(bytes.end(), record, record + 8);
  }
  const char tail[] = "NEXTNEXTPCED";
  // The array also holds a terminating zero, so the end is given as 12 characters and not as
  // sizeof.
  bytes.insert(bytes.end(), tail, tail + 12);
  bytes.push_back(1);
  bytes.push_back(1);
  return bytes;
}

std::unique_ptr<TDeviceBlockVEDUS96> NewDevice() {
  RegisterInstrumentClasses();
  auto device = std::make_unique<TDeviceBlockVEDUS96>();
  device->SetName("Bench");
  device->BuildDevice({});
  return device;
}

// The lambda keeps only a reference, so the archive must outlive the returned runner; the callers
// hold it in a named local.
auto Engine(const std::vector<uint8_t>& aArchive) {
  return EngineRunner(NewDevice, [&aArchive](TDeviceBlockVEDUS96& aDevice, auto aTransact) {
    return aTransact([&] { return aDevice.ParseStatistic(aArchive, [](int) {}); });
  });
}

// The plain loop over the rows of aArchive, in the schema of aDevice.
auto Plain(const std::string& aFolder, const TDevice& aDevice, const std::vector<uint8_t>& archive) {
  struct TRowValues {
    int64_t Time;
    double First, Second;
  };
  // Both lambdas below hold this pointer, so the rows outlive this function and are not copied
  // along with the lambdas.
  auto kept = std::make_shared<std::vector<TRowValues>>();
  std::vector<TRowValues>& rows = *kept;
  const int64_t first = WallSecondsToUnixMs(1704067200);
  // The bytes widen to int before the shift, and the cast to int16_t brings back the sign: CE FF
  // gives 65486, then -50, then -5.0.
  for (std::size_t i = 0, pos = 12; i < kRecords; ++i, pos += 8)
    rows.push_back({first + static_cast<int64_t>(i) * 60000,
                    static_cast<int16_t>(archive[pos] | archive[pos + 1] << 8) / 10.0,
                    static_cast<int16_t>(archive[pos + 2] | archive[pos + 3] << 8) / 10.0});
  const std::vector<std::string> columns = MeasureColumns(aDevice);
  return PlainRunner(
      aFolder, aDevice, {columns[0], columns[1]}, rows.size(), [kept](std::size_t r) { return (*kept)[r].Time; },
      [kept](sqlite3_stmt* st, std::size_t r) {
        // Parameters 4 and 5 take the two measure columns in the order they are named in the call
        // above.
        sqlite3_bind_double(st, 4, (*kept)[r].First);
        sqlite3_bind_double(st, 5, (*kept)[r].Second);
      });
}

void BM_TaggedVEDUS_Engine(benchmark::State& state) {
  TBenchFolder folder("tagged");
  const std::vector<uint8_t> archive = Archive();
  RunTimed(state, Engine(archive));
}

void BM_TaggedVEDUS_Plain(benchmark::State& state) {
  TBenchFolder folder("tagged");
  auto device = NewDevice();
  // A temporary archive is enough here, because Plain decodes it into its own rows before
  // returning.
  RunTimed(state, Plain(folder.Path, *device, Archive()));
}

void BM_TaggedVEDUS_Paired(benchmark::State& state) {
  // Declared first and so destroyed last, after the device.
  TBenchFolder folder("tagged");
  const std::vector<uint8_t> archive = Archive();
  auto device = NewDevice();
  RunPaired(state, Engine(archive), Plain(folder.Path, *device, archive));
}

BENCHMARK(BM_TaggedVEDUS_Engine)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_TaggedVEDUS_Plain)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_TaggedVEDUS_Paired)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(6.0);

}  // namespace

int main(int argc, char** argv) {
  // These strings repeat the names of the benchmarks registered above; rename them together.
  return RunRatioMain(argc, argv, "Tagged VEDUS-9/6 200000 records", "engine", "BM_TaggedVEDUS_Engine",
                      "BM_TaggedVEDUS_Plain");
}
