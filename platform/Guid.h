#pragma once
// GUID identities of devices, channels, parameters, users and windows.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

namespace mrl {

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {0, 0, 0, 0, 0, 0, 0, 0};

  bool IsEmpty() const;
  friend bool operator==(const TGUID& a, const TGUID& b) {
    return a.D1 == b.D1 && a.D2 == b.D2 && a.D3 == b.D3 && std::memcmp(a.D4, b.D4, 8) == 0;
  }
  friend bool operator!=(const TGUID& a, const TGUID& b) { return !(a == b); }
  friend bool operator<(const TGUID& a, const TGUID& b);
};

inline constexpr TGUID GUID_NULL{};

// A new random (version 4) GUID.
TGUID NewGUID();
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal.
std::string GUIDToString(const TGUID& g);
// Accepts exactly the braced 38-character form (hex digits of either case);
// false for any other text, leaving `out` untouched.
bool TryStringToGUID(std::string_view text, TGUID& out);
// As TryStringToGUID but throws std::invalid_argument naming the text.
TGUID StringToGUID(std::string_view text);

struct TGUIDHash {
  std::size_t operator()(const TGUID& g) const noexcept;
};

}  // namespace mrl
