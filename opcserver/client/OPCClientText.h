#pragma once
// Fills the client's message texts: "%s" takes a text, "%08x" and "%02x"
// a code in upper-case hexadecimal of that many digits, in order.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>
#include "platform/Clock.h"

namespace mrl::opc {

using TTextArgument = std::variant<std::string, uint32_t>;
std::string FillText(const std::string& aPattern, const std::vector<TTextArgument>& aArguments);

}  // namespace mrl::opc
