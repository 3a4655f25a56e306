// Any bytes decoded as a modem's 16- or 32-byte client record give a record or nothing, and its texts, without a fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "instruments/ClientRecords.h"

// Input: a selector byte (the modem's firmware major), then the record.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::span<const uint8_t> record(data + 1, size - 1);
  const int major = data[0] % 5;
  auto decoded = mrl::DecodeClientData(major, record);
  const std::size_t need = mrl::ClientRecordSize(major);
  if ((decoded != nullptr) != (need != 0 && record.size() >= need)) std::abort();
  if (decoded == nullptr) return 0;
  const std::string measures = decoded->FormatMeasures();
  if (measures.size() >= 2 && measures.compare(measures.size() - 2, 2, ", ") == 0) std::abort();
  if (measures.rfind(", ", 0) == 0) std::abort();
  (void)decoded->CommonName();
  (void)mrl::FormatBattery(*decoded);
  (void)mrl::FormatSignal(*decoded);
  if (auto* v = dynamic_cast<const mrl::TZEFRA3SClientData*>(decoded.get())) {
    // A value is not sent, a fault, or a finite reading; +Infinity never.
    for (float f : {v->Temperature, v->Humidity, v->Pressure})
      if (std::isinf(f) && f > 0) std::abort();
  }
  return 0;
}
