// A card's statistic text of 200 000 lines through the text loader (UTF-8 to
// CP1251, line blocks) and the line parser into a DARBEN-3 F 1's database,
// against the plain sqlite3 loop of ArchiveBench.h inserting the same rows
// (times and values computed beforehand). Printed as the ratio plain time /
// loader-and-parser time (the goal is at least 0.8).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/instruments/ArchiveBench.h"
#include "core/Channel.h"
#include "core/TalvoParameter.h"
#include "instruments/DevicePortableLRZ.h"
#include "instruments/InstrumentClasses.h"
#include "instruments/InstrumentTime.h"

namespace {

using namespace mrl;
using namespace mrl::archivebench;

// Measures loading and parsing a card's text file into a device database, against a bare sqlite3
// insert of the same rows. LineAt() is the one source of the data: Text() prints its rows into the
// file, and Plain() binds them directly. The engine side works in two steps, in which the loader
// turns the file into blocks and the parser consumes those blocks. The file must be complete on
// disk before a runner starts, and the time zone is set in main() before any wall time is
// converted.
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
    // What remains is a zero-based day of the year, and the loop below takes off whole months. Day
    // 31 loses January's 31 and becomes 0 in month 2, printed as 01.02.2024.
    int64_t d = days - 19723;  // 2024-01-01 is day 19723
    // February has 29 days and the year is never advanced, so this holds for 2024 alone. The last
    // row, 199 999 minutes after the start, falls on 18.05.2024 at 21:19.
    static const int kMonth[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    while (d >= kMonth[m - 1]) d -= kMonth[m++ - 1];
    // The temperature is printed from its tenths with a decimal comma, 205 as 20,5. This needs
    // values of zero or more, because a negative remainder would print a second minus sign.
    std::snprintf(line, sizeof line, "%02d.%02d.%04d %02d:%02d:%02d\t%d,%d\t%d\t%d\r\n", static_cast<int>(d + 1), m,
                  y, static_cast<int>(s % 86400 / 3600), static_cast<int>(s % 3600 / 60), static_cast<int>(s % 60),
                  l.Temperature10 / 10, l.Temperature10 % 10, l.Humidity, l.Pressure);
    text += line;
  }
  return text;
}


std::unique_ptr<TDeviceDARBEN3F1> NewDevice() {
  RegisterInstrumentClasses();
  auto device = std::make_unique<TDeviceDARBEN3F1>();
  device->SetName("Bench");
  device->BuildDevice({kPortableFeaturePressure});
  return device;
}

// The card file aPath loaded and parsed.
auto Engine(const std::string& aPath) {
  // The path is captured by value, so the runner does not depend on the caller's string.
  return EngineRunner(NewDevice, [aPath](auto& aDevice, auto aTransact) {
    TTalvoBytes blocks;
    // A failed load ends the run before aTransact is called. The blocks are local to each run, so
    // every run reads the file afresh.
    if (!aDevice.LoadSDCardStatistic(aPath, blocks, {})) return false;
    return aTransact([&] { return aDevice.ParseSDCardStatistic(aPath, blocks, [](int) {}); });
  });
}

void BM_PortableText_LoadAndParse(benchmark::State& state) {
  TBenchFolder folder("portabletext");
  const std::string path = folder.Path + "/card.xls";
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before anything reads it. Binary mode keeps the \r\n line ends as written.
  std::ofstream(path, std::ios::binary) << Text();
  RunTimed(state, Engine(path));
}

// The loader and the parser alone: a device without a database, so every
// row stops at the device's database layer.
void BM_PortableText_DecodeOnly(benchmark::State& state) {
  TBenchFolder folder("portabletext");
  const std::string path = folder.Path + "/card.xls";
  std::ofstream(path, std::ios::binary) << Text();
  RegisterInstrumentClasses();
  TDeviceDARBEN3F1 device;
  auto channel = std::make_unique<TChannel>(&device);
  // Three double parameters and the integer one at 54 below give each of the line's four values a
  // place in the channel.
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
    // The clock starts before the load, so reading and converting the file counts towards the time
    // as well as parsing.
    const auto start = std::chrono::steady_clock::now();
    TTalvoBytes blocks;
    if (!device.LoadSDCardStatistic(path, blocks, {})) state.SkipWithError("load failed");
    if (!device.ParseSDCardStatistic(path, blocks, [](int) {})) state.SkipWithError("parse failed");
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

// The plain loop over the card's rows, in the schema of aDevice.
auto Plain(const std::string& aFolder, const TDevice& aDevice) {
  auto rows = std::make_shared<std::vector<std::pair<int64_t, TLine>>>();
  // The time conversion is done here for all rows, which keeps it out of the insert callbacks.
  for (int i = 0; i < kLines; ++i) rows->emplace_back(WallSecondsToUnixMs(LineAt(i).Wall), LineAt(i));
  return PlainRunner(
      aFolder, aDevice, MeasureColumns(aDevice), rows->size(), [rows](std::size_t r) { return (*rows)[r].first; },
      [rows](sqlite3_stmt* st, std::size_t r) {
        const TLine& l = (*rows)[r].second;
        // The bindings follow the column order of MeasureColumns(), starting at parameter 4. The
        // battery is the same 80 in every row, as the text states it once, above the data lines.
        sqlite3_bind_double(st, 4, l.Temperature10 / 10.0);
        sqlite3_bind_double(st, 5, l.Humidity);
        sqlite3_bind_double(st, 6, l.Pressure);
        sqlite3_bind_int64(st, 7, 80);
      });
}

void BM_PortableText_Plain(benchmark::State& state) {
  TBenchFolder folder("portabletext");
  auto device = NewDevice();
  RunTimed(state, Plain(folder.Path, *device));
}

void BM_PortableText_Paired(benchmark::State& state) {
  TBenchFolder folder("portabletext");
  const std::string path = folder.Path + "/card.xls";
  std::ofstream(path, std::ios::binary) << Text();
  auto device = NewDevice();
  RunPaired(state, Engine(path), Plain(folder.Path, *device));
}

BENCHMARK(BM_PortableText_LoadAndParse)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PortableText_Plain)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PortableText_DecodeOnly)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_PortableText_Paired)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(6.0);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("TZ", "Europe/Moscow", 1);
  // The benchmark names must match the registered functions. This call comes after the time zone
  // is set, so that the benchmarks it runs convert their times under that zone.
  return RunRatioMain(argc, argv, "PortableText 200 000 lines", "loader+parser", "BM_PortableText_LoadAndParse",
                      "BM_PortableText_Plain", "BM_PortableText_DecodeOnly", "loader and parser");
}
