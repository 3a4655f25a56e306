// Datagrams come from any host on the network: the decoder must take any
// bytes (code page 1251, JSON, "techNumber" and "timestamp") without crashing
// and keep its bounds.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "communication/PassiveJSON.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  mrl::TPassiveJSONLimits limits;
  std::string number, error;
  mrl::TTalvoPassiveJSONDeviceData record;
  const auto kind = mrl::ParsePassiveJSONDatagram(bytes, 1709294400000, "127.0.0.1", limits, number, record, error);
  if (kind == mrl::TPassiveJSONDatagram::Accepted) {
    if (number.empty() || number.size() > limits.MaxTechNumber) __builtin_trap();
    if (record.JSON.size() > 4 * limits.MaxDatagram) __builtin_trap();
  }
  return 0;
}
