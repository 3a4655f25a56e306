// Messenger replies come from the network: the checks must answer any body
// with success or their own error, never a crash.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "notifications/MessengerClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string body(reinterpret_cast<const char*>(data), size);
  try {
    mrl::CheckTelegramReply(body);
  } catch (const std::runtime_error&) {
  }
  try {
    mrl::CheckViberReply(body);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
