// Mount points and labels come from the card: the mount-table line parser
// must take any text without crashing.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/RemovableDrives.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string device, point;
  if (mrl::ParseMountLine(std::string_view(reinterpret_cast<const char*>(data), size), device, point)) {
    if (point.empty() || point[0] != '/' || device.empty()) __builtin_trap();
    if (point.size() > size || device.size() > size) __builtin_trap();
  }
  return 0;
}
