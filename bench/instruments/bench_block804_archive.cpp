// The Block804's RAM-image archive of 64 MiB (43 690 records of 1536 bytes,
// eight values each) parsed into a device database, against the plain
// sqlite3 loop of ArchiveBench.h inserting the same rows (times and values
// computed beforehand). Printed as the ratio plain time / parse time (goal
// >= 0.8).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/instruments/ArchiveBench.h"
#include "core/Channel.h"
#include "core/TalvoParameter.h"
#include "instruments/DeviceRudor2014.h"
#include "instruments/InstrumentClasses.h"
#include "instruments/InstrumentTime.h"

namespace {

using namespace mrl;
using namespace mrl::archivebench;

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

// A block whose display tables named measure indices 0 to 7, initialised
// with its database unless aDatabase is false.
std::unique_ptr<TDeviceBlock804> NewDevice(bool aDatabase = true) {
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
  if (aDatabase) device->TTalvoDevice::InitializeDevice();
  return device;
}

auto Engine(const std::vector<uint8_t>& aArchive) {
  return EngineRunner([] { return NewDevice(); }, [&aArchive](TDeviceBlock804& aDevice, auto aTransact) {
    return aTransact([&] { return aDevice.ParseStatistic(aArchive, [](int) {}); });
  });
}

// The plain loop over the archive's rows, in the schema of aDevice.
auto Plain(const std::string& aFolder, const TDevice& aDevice) {
  auto times = std::make_shared<std::vector<int64_t>>(kRecords);
  auto values = std::make_shared<std::vector<double>>(kRecords * kValues);
  for (std::size_t r = 0; r < kRecords; ++r) {
    (*times)[r] = WallSecondsToUnixMs(kFirst + 60 * static_cast<int64_t>(r) + kEpoch2000Seconds);
    for (int k = 0; k < kValues; ++k)
      (*values)[r * kValues + k] = std::round(static_cast<double>(ValueOf(r, k)) * 10.0) / 10.0;
  }
  return PlainRunner(
      aFolder, aDevice, MeasureColumns(aDevice), kRecords, [times](std::size_t r) { return (*times)[r]; },
      [values](sqlite3_stmt* st, std::size_t r) {
        for (int k = 0; k < kValues; ++k) sqlite3_bind_double(st, 4 + k, (*values)[r * kValues + k]);
      });
}

void BM_Block804_Parse(benchmark::State& state) {
  TBenchFolder folder("block804");
  const std::vector<uint8_t> archive = Archive();
  RunTimed(state, Engine(archive));
}

void BM_Block804_Plain(benchmark::State& state) {
  TBenchFolder folder("block804");
  auto device = NewDevice();
  RunTimed(state, Plain(folder.Path, *device));
}

// The decoding alone: a device without a database, so every row stops at
// the device's database layer (the share of the decoder itself).
void BM_Block804_DecodeOnly(benchmark::State& state) {
  const std::vector<uint8_t> archive = Archive();
  auto device = NewDevice(false);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (!device->ParseStatistic(archive, [](int) {})) state.SkipWithError("parse failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_Block804_Paired(benchmark::State& state) {
  TBenchFolder folder("block804");
  const std::vector<uint8_t> archive = Archive();
  auto device = NewDevice();
  RunPaired(state, Engine(archive), Plain(folder.Path, *device));
}

BENCHMARK(BM_Block804_Parse)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Block804_Plain)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Block804_DecodeOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Block804_Paired)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(6.0);

}  // namespace

int main(int argc, char** argv) {
  return RunRatioMain(argc, argv, "Block804 64 MiB", "parse", "BM_Block804_Parse", "BM_Block804_Plain",
                      "BM_Block804_DecodeOnly");
}
