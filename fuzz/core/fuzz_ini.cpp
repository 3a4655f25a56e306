// Arbitrary file bytes must parse, print and reparse to the same text without a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/IniFiles.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mrl::TMemIniFile ini;
  ini.SetBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string text = ini.GetText();

  for (const std::string& section : ini.ReadSections())
    for (const std::string& key : ini.ReadSection(section)) {
      (void)ini.ReadFloat(section, key, 0);
      (void)ini.ReadInt64(section, key, 0);
      (void)ini.ReadUInt64(section, key, 0);
      (void)ini.ReadGUID(section, key, mrl::GUID_NULL);
      (void)ini.ReadChar(section, key, ' ');
    }

  // What we write we must read back unchanged and whole.
  mrl::TMemIniFile again;
  again.SetText(text);
  if (again.GetText() != text || again.SkippedLines() != 0) std::abort();
  return 0;
}
