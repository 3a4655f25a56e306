// The download trailer is found only at the very end and its bytes never reach outside the archive.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "instruments/ArchiveEngines.h"

// Input: the trailer's byte count (low 2 bits of the first byte), then the archive.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::size_t count = data[0] & 3;
  const std::span<const uint8_t> archive(data + 1, size - 1);
  std::vector<uint8_t> bytes;
  const std::size_t length = mrl::ReadArchiveTrailer(archive, "NEXTPCED", count, bytes);
  if (length > archive.size()) std::abort();
  if (length == archive.size()) {
    if (!bytes.empty()) std::abort();
  } else {
    if (length + 8 + count != archive.size() || bytes.size() != count) std::abort();
    if (std::memcmp(archive.data() + length, "NEXTPCED", 8) != 0) std::abort();
    if (count > 0 && std::memcmp(bytes.data(), archive.data() + length + 8, count) != 0) std::abort();
  }
  return 0;
}
