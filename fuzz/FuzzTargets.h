#pragma once
// The fuzz targets of one folder's program, by name; the table is made by the
// build from the folder's fuzz_*.cpp files.
#include <cstddef>
#include <cstdint>

namespace mrl::fuzz {

struct TFuzzTarget {
  const char* Name;
  int (*Run)(const uint8_t* aData, std::size_t aSize);
};

extern const TFuzzTarget kTargets[];
extern const std::size_t kTargetCount;

}  // namespace mrl::fuzz
