/*
 * Fills a pattern in one pass from left to right, giving the arguments out in order; inserted text
 * is not scanned again for placeholders.
 */
#include "opcserver/client/OPCClientText.h"

#include <ctime>

#include "platform/Clock.h"

namespace mrl::opc {

std::string FillText(const std::string& aPattern, const std::vector<TTextArgument>& aArguments) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t next = 0;
  for (std::size_t i = 0; i < aPattern.size(); ++i) {
    // Once the arguments are used up, the rest of the pattern is copied as it stands.
    if (aPattern[i] != '%' || next >= aArguments.size()) {
      out += aPattern[i];
      continue;
    }
    const TTextArgument& argument = aArguments[next];
    if (aPattern.compare(i, 2, "%s") == 0 && std::holds_alternative<std::string>(argument)) {
      out += std::get<std::string>(argument);
      ++next;
      i += 1;
    } else if ((aPattern.compare(i, 4, "%08x") == 0 || aPattern.compare(i, 4, "%08X") == 0 ||
                aPattern.compare(i, 4, "%02x") == 0 || aPattern.compare(i, 4, "%02X") == 0) &&
               std::holds_alternative<uint32_t>(argument)) {
      const int digits = aPattern[i + 2] == '8' ? 8 : 2;
      const uint32_t value = std::get<uint32_t>(argument);
      // Highest digit first: 0x1F with %02x gives "1F", while 0x1AB gives "AB".
      for (int d = digits - 1; d >= 0; --d) out += kHex[(value >> (4 * d)) & 15];
      ++next;
      i += 3;
    } else {
      // A placeholder of the wrong kind stays visible, and its argument waits for the next one.
      out += aPattern[i];
    }
  }
  return out;
}

}  // namespace mrl::opc
