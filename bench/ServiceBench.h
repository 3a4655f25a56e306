#pragma once
// What the benchmarks that run a built MRLService as a portable station
// share: starting it in a folder of its own, the resources it holds and the
// rows it wrote.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "peers/PeerProcess.h"

namespace mrl::bench {

// The station, its peers and the benchmark's clients want many descriptors.
inline void RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Starts the MRLService copied to aRoot with -portable (its configuration is
// aRoot/talvomirelon) and waits until it has taken its configuration folder.
inline bool StartPortableService(mrl::test::TPeerProcess& aStation, const std::filesystem::path& aRoot) {
  if (!aStation.Start({(aRoot / "MRLService").string(), "-portable"})) return false;
  std::string rest;
  if (!aStation.WaitForPrefix("MRLService: configuration folder", rest, std::chrono::seconds(120))) {
    std::fprintf(stderr, "MRLService did not start:\n%s\n", aStation.Output().c_str());
    return false;
  }
  return true;
}

inline int64_t ResidentKiB(pid_t aPid) {
  std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  return 0;
}

inline int64_t UnixMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Rows of one device database with DataDateTime in [aFrom, aTo); -1 when it
// cannot be read.
inline int64_t RowsBetween(const std::filesystem::path& aDatabase, int64_t aFrom, int64_t aTo) {
  sqlite3* db = nullptr;
  int64_t rows = -1;
  if (sqlite3_open_v2(aDatabase.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM [STATISTIC] WHERE [DataDateTime] >= ?1 AND [DataDateTime] < ?2",
                           -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_int64(st, 1, aFrom);
      sqlite3_bind_int64(st, 2, aTo);
      if (sqlite3_step(st) == SQLITE_ROW) rows = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close_v2(db);
  return rows;
}

}  // namespace mrl::bench
