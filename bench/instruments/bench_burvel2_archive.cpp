// The BURVEL-2 16-byte archive (200 000 records: T, H, P, battery and three
// gas slots) into the device database, against the plain sqlite3 loop of
// ArchiveBench.h inserting the same rows (computed beforehand). Printed as
// the ratio plain time / decoder time (goal at least 0.8).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/instruments/ArchiveBench.h"
#include "communication/TalvoTerminal.h"
#include "instruments/DeviceRadioClients.h"
#include "instruments/InstrumentClasses.h"
#include "instruments/InstrumentTime.h"

namespace {

using namespace mrl;
using namespace mrl::archivebench;

// Compares parsing a synthetic 16-byte-record archive into a device database with inserting the
// same rows through bare sqlite3. The device takes its channel from a configuration word, so
// NewDevice() gives it a fake terminal that answers the reads before any archive is parsed.
// Archive() produces the bytes, Engine() passes them to ParseStatistic, and Plain() decodes them
// itself and looks up the matching columns by parameter address. The configuration word, the gas
// slots and the address list in Plain() depend on each other and have to be changed as one.
constexpr uint32_t kRecords = 200000;
constexpr uint32_t kFirst = 1704067200;  // 2024-01-01 00:00 wall clock
constexpr uint16_t kConfig = 0x0807;     // pressure, CH4, O2, CO2

std::vector<uint8_t> Archive() {
  std::vector<uint8_t> bytes;
  bytes.reserve(kRecords * 16);
  for (uint32_t i = 0; i < kRecords; ++i) {
    const uint32_t t = kFirst + 60 * i;
    const int16_t temperature = static_cast<int16_t>(200 + i % 100);
    // Raw slot values in the order CH4, O2, CO2. Plain() divides the first two by 100 and leaves
    // the third as it is, so record 0 means 1.00, 20.00 and 400.
    const uint16_t gases[3] = {static_cast<uint16_t>(100 + i % 50), static_cast<uint16_t>(2000 + i % 30),
                               static_cast<uint16_t>(400 + i % 400)};
    // Ten bytes are listed, with the battery as a 16-bit 80 in bytes 8 and 9; the language zeroes
    // the other six until the loop below fills them.
    uint8_t r[16] = {static_cast<uint8_t>(t),           static_cast<uint8_t>(t >> 8),
                     static_cast<uint8_t>(t >> 16),     static_cast<uint8_t>(t >> 24),
                     static_cast<uint8_t>(temperature), static_cast<uint8_t>(temperature >> 8),
                     static_cast<uint8_t>(30 + i % 50), static_cast<uint8_t>(i % 90),
                     80, 0};
    for (int k = 0; k < 3; ++k) {
      // Slot k takes bytes 10 + 2k and 11 + 2k, low byte first, so the last slot ends at byte 15
      // and fills the record.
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
    // Clearing the buffer first means that a read of any other address succeeds with zeros rather
    // than leaving the caller's data undefined.
    std::memset(aData, 0, aCount);
    // The count is checked because two bytes are stored; 0x0807 goes out low byte first, as 07 08.
    if (aMem == 'I' && aAddr == 6144 && aCount >= 2) {
      aData[0] = static_cast<uint8_t>(kConfig);
      aData[1] = static_cast<uint8_t>(kConfig >> 8);
    }
    return true;
  }
  // Writes report success and are dropped, so nothing the device writes can be read back.
  bool Write(char, uint32_t, const uint8_t*, uint32_t) override { return true; }
  bool IDRead(std::string& aIDString) override {
    aIDString = "BURVEL-2 12345678 r3.0";
    return true;
  }
};


std::unique_ptr<TDeviceBURVEL2> NewDevice() {
  RegisterInstrumentClasses();
  auto device = std::make_unique<TDeviceBURVEL2>();
  device->SetName("Bench");
  // The terminal has to be in place before ReadDevice(), which gets the identification and the
  // configuration word through it.
  device->SetCommunicationTerminal(std::make_shared<TConfigTerminal>());
  device->BuildDevice({});
  // A failure stops the run here, since a device without its channel would give Plain() no columns
  // to fill.
  if (!device->ReadDevice()) throw std::runtime_error("the device was not initialised");
  return device;
}

auto Engine(const std::vector<uint8_t>& aArchive) {
  return EngineRunner(NewDevice, [&aArchive](auto& aDevice, auto aTransact) {
    return aTransact([&] { return aDevice.ParseStatistic(aArchive, [](int) {}); });
  });
}

// The plain loop over the rows of aArchive, in the schema of aDevice.
auto Plain(const std::string& aFolder, TDevice& aDevice, const std::vector<uint8_t>& archive) {
  TDevice* device = &aDevice;
  // temperature, humidity, pressure, CH4, O2, CO2, battery (the signal has no column)
  std::vector<std::string> columns;
  // The outer loop runs over addresses, not parameters, so the columns come out in the order of
  // TRowValues::V whatever order the device keeps its parameters in.
  for (int32_t address : {0, 4, 8, 64, 68, 72})
    for (TParameter* p : device->Parameters())
      if (auto* d = dynamic_cast<TTalvoDoubleParameter*>(p); d != nullptr && d->Address() == address)
        columns.push_back(d->MeasureFieldName());
  // The battery is an integer parameter and is added last, which makes it the seventh column and
  // parameter 10 of the statement.
  for (TParameter* p : device->Parameters())
    if (auto* i = dynamic_cast<TTalvoIntegerParameter*>(p); i != nullptr && i->Address() == 54)
      columns.push_back(i->MeasureFieldName());
  // Seven values are bound per row, so a channel that lacks one of the addresses is rejected
  // before anything is timed.
  if (columns.size() != 7) throw std::runtime_error("unexpected channel");
  struct TRowValues {
    int64_t Time;
    double V[6];
    int64_t Battery;
  };
  auto kept = std::make_shared<std::vector<TRowValues>>();
  std::vector<TRowValues>& rows = *kept;
  for (std::size_t pos = 0; pos + 16 <= archive.size(); pos += 16) {
    const uint8_t* r = archive.data() + pos;
    const uint32_t t = r[0] | r[1] << 8 | r[2] << 16 | static_cast<uint32_t>(r[3]) << 24;
    const int16_t temperature = static_cast<int16_t>(r[4] | r[5] << 8);
    auto u16 = [&](int o) { return static_cast<uint16_t>(r[o] | r[o + 1] << 8); };
    // For record 0 this gives 20.0, 30, 700, 1.00, 20.00 and 400, with battery 80.
    rows.push_back({WallSecondsToUnixMs(t),
                    {temperature / 10.0, static_cast<double>(r[6]), r[7] + 700.0, u16(10) / 100.0, u16(12) / 100.0,
                     static_cast<double>(u16(14))},
                    static_cast<int16_t>(u16(8))});
  }
  return PlainRunner(
      aFolder, aDevice, columns, rows.size(), [kept](std::size_t r) { return (*kept)[r].Time; },
      [kept](sqlite3_stmt* st, std::size_t r) {
        const TRowValues& row = (*kept)[r];
        // The six doubles take parameters 4 to 9, which leaves 10 for the battery.
        for (int k = 0; k < 6; ++k) sqlite3_bind_double(st, 4 + k, row.V[k]);
        sqlite3_bind_int64(st, 10, row.Battery);
      });
}

void BM_BURVEL2_Decoder(benchmark::State& state) {
  TBenchFolder folder("burvel2");
  const std::vector<uint8_t> archive = Archive();
  RunTimed(state, Engine(archive));
}

void BM_BURVEL2_Plain(benchmark::State& state) {
  TBenchFolder folder("burvel2");
  auto device = NewDevice();
  RunTimed(state, Plain(folder.Path, *device, Archive()));
}

void BM_BURVEL2_Paired(benchmark::State& state) {
  TBenchFolder folder("burvel2");
  const std::vector<uint8_t> archive = Archive();
  auto device = NewDevice();
  RunPaired(state, Engine(archive), Plain(folder.Path, *device, archive));
}

BENCHMARK(BM_BURVEL2_Decoder)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_BURVEL2_Plain)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_BURVEL2_Paired)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(6.0);

}  // namespace

int main(int argc, char** argv) {
  // No decode-only name is passed, as this program registers no such benchmark.
  return RunRatioMain(argc, argv, "BURVEL-2 archive, 200000 records", "decoder", "BM_BURVEL2_Decoder",
                      "BM_BURVEL2_Plain");
}
