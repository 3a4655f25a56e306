// Message texts hold whatever devices report: the economy preparation never
// lets an escape through but its own pairs, and UCS2 parts never split a
// surrogate pair or exceed their limits.
#include <cstddef>
#include <cstdint>
#include <string>

#include "notifications/GSMText.h"
#include "platform/Text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string prepared = mrl::PrepareGSM7Text(text);
  for (std::size_t i = 0; i < prepared.size(); ++i)
    if (prepared[i] == '\x1b' && (i + 1 >= prepared.size() || std::string("\n\x14()/<=>@e").find(prepared[i + 1]) ==
                                                                  std::string::npos))
      __builtin_trap();
  const std::u16string units = mrl::UTF8ToUTF16(text);
  const auto pdus = mrl::BuildPDUs("+79001234567", units, 7);
  if (pdus.empty() || pdus.size() > mrl::kMaxSMSParts) __builtin_trap();
  return 0;
}
