// ARCHIVE throughput and memory of the TCP JSON server: one device of 30
// double parameters stored every 10 s, read for one day, one month and one
// year over a loopback connection. Prints rows per second and peak resident
// memory for each range, and the rows per second of a plain sqlite3 loop that
// reads and formats the same rows in the same run, with the ratio.
//
//   bench_archive [--ranges=day,month,year] [--cpus=C]
//
// Goals: server >= 0.5 x the plain loop; peak memory flat across the ranges
// (the answer streams, it is never held whole).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchCPUs.h"
#include "bench/BenchMachine.h"
#include "communication/DeviceCalculator.h"
#include "core/Channel.h"
#include "core/Config.h"
#include "core/Device.h"
#include "platform/Numbers.h"
#include "platform/Sqlite.h"
#include "remote/devices/MeasuredParameters.h"
#include "remote/tcpjson/TCPServer.h"

using namespace mrl;
using SteadyClock = std::chrono::steady_clock;

namespace {

using mrl::bench::PinToCPUs;

// Parameter ids run from 100 to 129, and the INSERT binds ?2 to ?31 for them behind the timestamp.
constexpr int kParameters = 30;
// At one row per 10000 ms a day holds 86400000 / 10000 = 8640 rows, the figure the ranges in main
// are built from.
constexpr int64_t kStepMs = 10000;
constexpr int64_t kStart = 1700000000000;

// Writing 5 to clear_refs makes Linux set the process's peak resident size back to its current
// size. Without it a range would report the peak of the database fill or of an earlier range.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// VmHWM is the peak resident size in kB. atoll skips the blanks after the colon and stops at the
// unit; 0 means the line was not found. The figure is for the whole process, so it covers the
// server and this benchmark's own client alike.
int64_t PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

// Reads the whole answer of one request and counts its lines.
int64_t ArchiveLines(uint16_t aPort, int64_t aStart, int64_t aEnd) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(aPort);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  const std::string request = "{\"request\":\"archive\",\"device\":\"00000001\",\"start\":" + std::to_string(aStart) +
                              ",\"end\":" + std::to_string(aEnd) + "}\r\n";
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // The buffer has one fixed size, so the client adds the same to the peak whatever the range.
  std::vector<char> buffer(1 << 20);
  // expected stays -1 until the first line is complete; that line announces how many row lines
  // follow it.
  int64_t lines = 0, expected = -1;
  std::string header;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      // The first line may arrive split over several receives, so it is gathered byte by byte
      // until its newline.
      if (expected < 0) header += buffer[static_cast<std::size_t>(i)];
      if (buffer[static_cast<std::size_t>(i)] == '\n') {
        ++lines;
        if (expected < 0) {
          // The 7 skips the key itself. With "rows":8640 expected becomes 8640; without the key it
          // becomes 0 and reading ends after this one line.
          const std::size_t at = header.find("\"rows\":");
          expected = at == std::string::npos ? 0 : std::atoll(header.c_str() + at + 7);
        }
      }
    }
    // The end is found by counting, not by waiting for the server to close: 8640 rows are complete
    // at 8641 lines.
    if (expected >= 0 && lines == expected + 1) break;
  }
  ::close(fd);
  // The header line is not a row. An answer without a single line gives -1, which main shows as a
  // mismatch.
  return lines - 1;
}

// The floor: the same statement on a connection of its own, each row
// formatted into the same line text.
int64_t PlainLines(const std::string& aFile, const std::string& aSQL, const std::vector<uint32_t>& aIds, int64_t aStart,
                   int64_t aEnd, std::size_t& aBytes) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(aFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, aSQL.c_str(), -1, &st, nullptr);
  // The two bound values are the first and last timestamp of the range, the same pair that
  // ArchiveLines puts in its request.
  sqlite3_bind_int64(st, 1, aStart);
  sqlite3_bind_int64(st, 2, aEnd);
  int64_t rows = 0;
  std::string line;
  char number[64];
  while (sqlite3_step(st) == SQLITE_ROW) {
    line.clear();
    line += "{\"success\":true,\"data\":{\"timestamp\":";
    line += std::to_string(sqlite3_column_int64(st, 0));
    line += ",\"parameters\":[";
    for (std::size_t i = 0; i < aIds.size(); ++i) {
      if (i > 0) line += ',';
      // Column 0 is the timestamp, so parameter i is read from column i + 1. Two decimals match
      // the SetDecimal(2) of the parameters, and aIds must keep the order of the columns.
      std::snprintf(number, sizeof number, "{\"id\":%u,\"value\":\"%.2f\"}", aIds[i],
                    sqlite3_column_double(st, static_cast<int>(i) + 1));
      line += number;
    }
    line += "]}}\r\n";
    aBytes += line.size();
    ++rows;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  std::string ranges = "day,month,year";
  int cpus = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--ranges=", 0) == 0) ranges = a.substr(9);
    if (a.rfind("--cpus=", 0) == 0) cpus = std::atoi(a.c_str() + 7);
  }
  PinToCPUs(cpus);
  struct TRange {
    const char* Name;
    int64_t Rows;
  };
  std::vector<TRange> chosen;
  // The list goes from shortest to longest and keeps that order whatever the order in --ranges, so
  // chosen.back() is the longest. "year,day" still gives day, then year.
  for (const TRange& r : {TRange{"day", 8640}, TRange{"month", 8640 * 30}, TRange{"year", 8640 * 365}})
    if (ranges.find(r.Name) != std::string::npos) chosen.push_back(r);
  if (chosen.empty()) return 2;

  // mkdtemp replaces the X's in place, so folder holds the real name afterwards.
  std::string folder = (std::filesystem::temp_directory_path() / "mrl_bench_archive_XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr) return 1;
  // Set before the device initializes its database, and taken back only once the devices are gone.
  SetConfigDirectoryOverride(folder);

  auto device = std::make_unique<TDeviceCalculator>();
  device->SetTechNumber("00000001");
  auto channel = std::make_unique<TChannel>(device.get(), 1u);
  std::vector<uint32_t> ids;
  for (int p = 0; p < kParameters; ++p) {
    auto parameter = std::make_unique<TMeasuredDoubleParameter>(channel.get(), 100u + p);
    parameter->SetDecimal(2);
    ids.push_back(100u + p);
    channel->Parameters().push_back(std::move(parameter));
  }
  device->Channels().push_back(std::move(channel));
  device->InitializeDatabase();
  TDevice* stored = Devices().Add(std::move(device));

  // The table is filled once, for the longest range chosen; the shorter ranges read the beginning
  // of the same rows.
  const int64_t total = chosen.back().Rows;
  {
    TSQLiteConnection& c = *stored->FDConnection();
    std::string columns = "[DataDateTime]", values = "?1";
    for (int p = 0; p < kParameters; ++p) {
      columns += ", " + QuoteIdentifier(stored->Channels()[0]->Parameters()[p]->MeasureFieldName());
      values += ", ?" + std::to_string(p + 2);
    }
    // One transaction holds all the inserts. Otherwise SQLite would commit each row by itself, up
    // to 3153600 times for a year. The block ends the statement and the transaction before
    // anything is read.
    TSQLiteTransaction transaction(c);
    TSQLiteStatement insert = c.Prepare("INSERT INTO [STATISTIC] (" + columns + ") VALUES (" + values + ")");
    for (int64_t r = 0; r < total; ++r) {
      insert.Bind(1, kStart + r * kStepMs);
      // Values cycle from 20.00 to 29.99 and are shifted by one step per parameter: row 999 gives
      // 29.99 for p = 0 and 20.00 for p = 1.
      for (int p = 0; p < kParameters; ++p) insert.Bind(p + 2, 20.0 + 0.01 * static_cast<double>((r + p) % 1000));
      insert.Execute();
    }
    transaction.Commit();
  }
  const std::string sql = QueryStatisticSQL(*stored, stored->Parameters(), false, false, true, false);
  const std::string file = stored->FDConnection()->Path();

  // Port 0 lets the system pick a free port, which BoundPort() tells after activation.
  TTCPServer server(0, "127.0.0.1");
  server.SetShouldBeActive(true);
  server.SetFullAccess(true);
  server.Activate();

  std::printf("ARCHIVE of %d double parameters every 10 s, %d CPU(s)\n", kParameters, cpus);
  std::printf("%-6s %10s %14s %14s %8s %12s\n", "range", "rows", "server rows/s", "plain rows/s", "ratio", "peak KiB");
  for (const TRange& r : chosen) {
    // The end is the time of the last row itself: for a day, 8639 steps or 86390000 ms after
    // kStart.
    const int64_t end = kStart + (r.Rows - 1) * kStepMs;
    std::size_t bytes = 0;
    auto t0 = SteadyClock::now();
    const int64_t plainRows = PlainLines(file, sql, ids, kStart, end, bytes);
    const double plainSeconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    // Reset after the plain loop, so that the peak read below belongs to the server's answer and
    // its client.
    ResetPeak();
    t0 = SteadyClock::now();
    const int64_t serverRows = ArchiveLines(server.BoundPort(), kStart, end);
    const double serverSeconds = std::chrono::duration<double>(SteadyClock::now() - t0).count();
    const int64_t peak = PeakKiB();
    // A wrong count is printed but does not stop the run; the rates below use the rows really
    // read.
    if (serverRows != r.Rows || plainRows != r.Rows) std::printf("  (rows read: server %lld, plain %lld)\n",
                                                                  static_cast<long long>(serverRows),
                                                                  static_cast<long long>(plainRows));
    const double serverRate = serverRows / serverSeconds, plainRate = plainRows / plainSeconds;
    std::printf("%-6s %10lld %14.0f %14.0f %8.2f %12lld\n", r.Name, static_cast<long long>(r.Rows), serverRate, plainRate,
                serverRate / plainRate, static_cast<long long>(peak));
  }
  std::printf("goals: ratio >= 0.5; peak memory flat across ranges\n");

  // The server stops before the devices it reads are destroyed, and the folder goes last, after
  // the devices that use its database.
  server.Deactivate();
  Devices().Clear();
  SetConfigDirectoryOverride("");
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  mrl::bench::PrintMachine();
  return 0;
}
