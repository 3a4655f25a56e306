// Any card image read raw gives the 36-byte header and one 36-byte snapshot per leading "STATISTIC" sector, never more than the image holds.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzDevice.h"
#include "instruments/PortableStatistic.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    char pattern[] = "/tmp/mrl-fuzzcard-XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) std::abort();
    ::close(fd);
    static std::string made = pattern;
    std::atexit([] { ::unlink(made.c_str()); });
    return made;
  }();
  if (size > 64 * 512) return 0;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
  mrl::TTalvoBytes snapshots;
  const bool ok = mrl::LoadSDCardSnapshots(path, 1u << 20, snapshots);
  if (!ok) {
    if (size >= 512) std::abort();  // a whole first sector is always readable
    return 0;
  }
  if (snapshots.size() < 36 || snapshots.size() % 36 != 0) std::abort();
  const std::size_t records = snapshots.size() / 36 - 1;
  if ((records + 1) * 512 > size) std::abort();
  for (std::size_t k = 1; k <= records; ++k)
    if (std::string(reinterpret_cast<const char*>(data) + k * 512, 9) != "STATISTIC") std::abort();
  mrl::ParseSnapshots(mrl::fuzz::FuzzDevice(false), snapshots, {});
  return 0;
}
