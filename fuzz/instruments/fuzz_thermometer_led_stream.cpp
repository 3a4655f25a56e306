// Any bytes decoded as the OSKEN-23 R / ULBEK-6 block word stream end without a fault or only with the parse error, each value dated and inside the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <stdexcept>
#include <string>

#include "FuzzChannel.h"
#include "instruments/DevicePortableThermometerLED.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::size_t values = 0;
  try {
    mrl::ParseThermometerLEDStream(std::span<const uint8_t>(data, size), mrl::fuzz::CheckProgress,
                                   [&](int64_t, int16_t) { ++values; });
  } catch (const std::runtime_error& e) {
    if (std::string(e.what()) != mrl::rsThermometerLEDParseError.Text) std::abort();
  }
  // Every value takes a word of its own.
  if (values > size / 2) std::abort();
  return 0;
}
