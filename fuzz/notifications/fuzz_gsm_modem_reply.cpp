// A modem's answers come from a serial line: the signal and registration
// readers must refuse any bytes cleanly.
#include <cstddef>
#include <cstdint>
#include <string>

#include "notifications/GSMClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string reply(reinterpret_cast<const char*>(data), size);
  int32_t value = 0;
  std::string text;
  try {
    mrl::ParseSignalLevel(reply, value, text);
  } catch (const mrl::EGSMException&) {
  }
  try {
    mrl::ParseRegistrationStatus(reply, value, text);
    if (value < 0 || value > 5) __builtin_trap();
  } catch (const mrl::EGSMException&) {
  }
  return 0;
}
