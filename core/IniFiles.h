#pragma once
// The program's INI-file class: every module opens its INI files through it.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/Guid.h"
#include "platform/IniFile.h"

namespace mrl {

class TMemIniFile : public TMemIniFileBase {
 public:
  using TMemIniFileBase::TMemIniFileBase;

  // Accepts "." or "," as the decimal separator; the default on anything else.
  double ReadFloat(std::string_view section, std::string_view key, double def) const override;

  TGUID ReadGUID(std::string_view section, std::string_view key, const TGUID& def) const;
  void WriteGUID(std::string_view section, std::string_view key, const TGUID& value);
  // The first byte of the value in Windows-1251; the default when empty/missing.
  char ReadChar(std::string_view section, std::string_view key, char def) const;
  void WriteChar(std::string_view section, std::string_view key, char value);
  uint64_t ReadUInt64(std::string_view section, std::string_view key, uint64_t def) const;
  void WriteUInt64(std::string_view section, std::string_view key, uint64_t value);

  template <typename E>
  void WriteEnum(std::string_view section, std::string_view key, E value) {
    static_assert(std::is_enum_v<E>);
    WriteInteger(section, key, static_cast<int32_t>(value));
  }
  // The stored ordinal; the default when the key is missing, the value is not
  // a number, or the number lies outside [0, count).
  template <typename E>
  E ReadEnum(std::string_view section, std::string_view key, E def, int count) const {
    static_assert(std::is_enum_v<E>);
    if (!ValueExists(section, key)) return def;
    const int64_t v = ReadInt64(section, key, -1);
    if (v < 0 || v >= count) return def;
    return static_cast<E>(v);
  }

  // True when every key exists in the section; false for an empty list.
  bool ValuesExist(std::string_view section, std::initializer_list<std::string_view> keys) const;
  bool ValuesExist(std::string_view section, const std::vector<std::string>& keys) const;
};

}  // namespace mrl
