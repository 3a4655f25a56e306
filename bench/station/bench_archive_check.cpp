// The restore's check of an archive against a plain libzip loop that reads
// every entry's directory record: 99,999 names in one folder (the most an archive may hold, with "backup.info") and 20,000
// names 50 folders deep. The check looks up each folder level of each name
// once, so it stays within a small factor of the loop however deep the
// names go. Goal: plain/check >= 0.2 for both layouts.
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "station/BackupArchive.h"

namespace fs = std::filesystem;
using namespace mrl;

namespace {

double Seconds(const std::function<void()>& aRun) {
  const auto start = std::chrono::steady_clock::now();
  aRun();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void MakeArchive(const std::string& aPath, int aNames, int aDepth) {
  int code = 0;
  zip_t* zip = zip_open(aPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  std::string folder;
  for (int level = 0; level < aDepth; ++level) folder += "f" + std::to_string(level) + "\\";
  for (int i = 0; i < aNames; ++i)
    zip_file_add(zip, (folder + std::to_string(i) + ".ini").c_str(), zip_source_buffer(zip, "", 0, 0), 0);
  const std::string info = BackupInfoText(CurrentBackupInfo(1));
  zip_file_add(zip, "backup.info", zip_source_buffer(zip, info.data(), info.size(), 0), 0);
  zip_close(zip);
}

void PlainLoop(const std::string& aPath) {
  int code = 0;
  zip_t* zip = zip_open(aPath.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  const zip_int64_t n = zip_get_num_entries(zip, 0);
  for (zip_int64_t i = 0; i < n; ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st);
  }
  zip_discard(zip);
}

}  // namespace

int main() {
  const fs::path folder = fs::temp_directory_path() / ("mrl-bench-check-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  bench::PrintMachine();
  struct TLayout {
    const char* name;
    int names, depth;
  } layouts[] = {{"99,999 names in one folder", 99999, 1}, {"20,000 names 50 folders deep", 20000, 50}};
  for (const auto& l : layouts) {
    const std::string archive = (folder / "a.mrlzip").string();
    MakeArchive(archive, l.names, l.depth);
    const double plain = Seconds([&] { PlainLoop(archive); });
    std::size_t entries = 0;
    const double check = Seconds([&] { entries = ValidateBackupArchive(archive).size(); });
    std::printf("%s: plain loop %.3f s, check %.3f s (%zu entries): plain/check = %.3f (goal >= 0.2)\n", l.name, plain,
                check, entries, plain / check);
  }
  bench::PrintMachine();
  fs::remove_all(folder);
  return 0;
}
