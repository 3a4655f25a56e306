// Any bytes as a HID report descriptor must parse without a fault and give a feature length of 0 or a sane size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/Hidraw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, std::size_t aSize) {
  const std::size_t length = mrl::HidFeatureReportLength(aData, aSize);
  if (length > 4096 || length == 1) std::abort();
  return 0;
}
