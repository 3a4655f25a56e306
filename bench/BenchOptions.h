#pragma once
// Benchmarks take their settings as --key=value arguments.
#include <cstring>
#include <string>

namespace mrl::bench {

// The text after aKey when the argument starts with it (aKey ends in '='),
// else nullptr.
inline const char* OptionValue(const std::string& aArgument, const char* aKey) {
  const std::size_t n = std::strlen(aKey);
  return aArgument.compare(0, n, aKey) == 0 ? aArgument.c_str() + n : nullptr;
}

}  // namespace mrl::bench
