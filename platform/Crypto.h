#pragma once
// Digests (OpenSSL).
#include <string>
#include <string_view>

namespace mrl {

// SHA-1 of the bytes, as 40 upper-case hexadecimal digits.
std::string SHA1HexUpper(std::string_view bytes);
// Compares two texts in time independent of where they differ.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

}  // namespace mrl
