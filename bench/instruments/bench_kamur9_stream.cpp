// The KAMUR-9 eight-slot archive stream: one TIME header and 200 000 records
// of eight i16 gases decoded by engine B into a device database, against the
// plain sqlite3 loop of ArchiveBench.h inserting the same rows (times and
// values computed beforehand). Printed as the ratio plain time / engine time
// (goal at least 0.8).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/instruments/ArchiveBench.h"
#include "core/Channel.h"
#include "core/TalvoParameter.h"
#include "instruments/DeviceKAMUR9.h"
#include "instruments/InstrumentClasses.h"
#include "instruments/InstrumentTime.h"

namespace {

using namespace mrl;
using namespace mrl::archivebench;

// Measures how fast a stream of 200 000 eight-value records is parsed into a device database,
// relative to a bare sqlite3 insert of the same rows. The records carry no time of their own: one
// header gives the start and the period, and a row's time follows from its position. Engine()
// parses the bytes made by Archive(), while Plain() never sees them and recomputes each value from
// the same formula. That formula, kScale and the start time therefore have to agree between the
// two.
constexpr int kRecords = 200000;
// Divisor for each slot, raw to stored value: a raw 259 in slot 7 becomes 25.9, while a raw 37 in
// slot 1 becomes 0.37.
constexpr int kScale[8] = {100, 100, 100, 10, 10, 10, 10, 10};

std::vector<uint8_t> Archive() {
  // 2024-01-01 00:00:00, period 60 s.
  std::vector<uint8_t> bytes{'T', 'I', 'M', 'E', 0, 0, 0, 1, 1, 24, 60, 0, 0, 0, 0, 0};
  for (int i = 0; i < kRecords; ++i)
    for (int k = 0; k < 8; ++k) {
      // The offset of 37 per slot gives the eight values of a record different numbers, so record
      // 0 holds 0, 37, 74 and so on up to 259. The remainder keeps them between 0 and 1999, well
      // inside an int16_t.
      const int16_t v = static_cast<int16_t>((i + 37 * k) % 2000);
      bytes.push_back(static_cast<uint8_t>(v));
      bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
  return bytes;
}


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
    // Each value is 4 bytes wide, so the slots sit at addresses 0, 4 and so on up to 28.
    q->InitializeParameter('R', 4 * k, 4, true);
    channel->Parameters().push_back(std::move(q));
  }
  device->Channels().push_back(std::move(channel));
  // The qualified name calls the TTalvoDevice version directly, even where the device's class
  // overrides it. It comes after the channel is attached, so that the eight parameters are there
  // when it runs.
  device->TTalvoDevice::InitializeDevice();
  return device;
}

auto Engine(const std::vector<uint8_t>& aArchive) {
  return EngineRunner(NewDevice, [&aArchive](auto& aDevice, auto aTransact) {
    return aTransact([&] { return aDevice.ParseStatistic(aArchive, [](int) {}); });
  });
}

// The plain loop over the stream's rows, in the schema of aDevice.
auto Plain(const std::string& aFolder, const TDevice& aDevice) {
  const std::vector<std::string> columns = MeasureColumns(aDevice);
  // Eight values are bound per row, so any other number of columns would not fit the statement.
  if (columns.size() != 8) throw std::runtime_error("eight gases expected");
  const int64_t first = WallSecondsToUnixMs(1704067200);
  // Row r lies r minutes after the start, so row 2 is 120 000 ms later. The 64-bit factor matters,
  // as the last row's offset of about 12 billion ms exceeds 32 bits.
  return PlainRunner(
      aFolder, aDevice, columns, kRecords, [first](std::size_t r) { return first + 60000LL * static_cast<int64_t>(r); },
      [](sqlite3_stmt* st, std::size_t r) {
        // Same formula as in Archive(), worked out from the row number, so no table of rows has to
        // be kept.
        const int i = static_cast<int>(r);
        for (int k = 0; k < 8; ++k)
          sqlite3_bind_double(st, 4 + k, static_cast<double>((i + 37 * k) % 2000) / kScale[k]);
      });
}

void BM_KAMUR9Stream_Engine(benchmark::State& state) {
  TBenchFolder folder("kamur9");
  const std::vector<uint8_t> archive = Archive();
  RunTimed(state, Engine(archive));
}

void BM_KAMUR9Stream_Plain(benchmark::State& state) {
  TBenchFolder folder("kamur9");
  auto device = NewDevice();
  RunTimed(state, Plain(folder.Path, *device));
}

void BM_KAMUR9Stream_Paired(benchmark::State& state) {
  TBenchFolder folder("kamur9");
  const std::vector<uint8_t> archive = Archive();
  auto device = NewDevice();
  RunPaired(state, Engine(archive), Plain(folder.Path, *device));
}

BENCHMARK(BM_KAMUR9Stream_Engine)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_KAMUR9Stream_Plain)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_KAMUR9Stream_Paired)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(6.0);

}  // namespace

int main(int argc, char** argv) {
  return RunRatioMain(argc, argv, "KAMUR-9 stream, 200 000 records", "engine", "BM_KAMUR9Stream_Engine",
                      "BM_KAMUR9Stream_Plain");
}
