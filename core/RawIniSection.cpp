#include "core/RawIniSection.h"

#include <set>

#include "core/IniFiles.h"
#include "platform/Text.h"

namespace mrl {

TRawIniSection TRawIniSection::Read(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TRawIniSection result;
  // A key given twice is read by its first line; later ones would change the
  // value once written back one by one.
  std::set<std::string> seen;
  for (const std::string& line : aMemIniFile.ReadSectionValues(aSection)) {
    const std::size_t eq = line.find('=');
    std::string key = eq == std::string::npos ? line : line.substr(0, eq);
    std::string value = eq == std::string::npos ? std::string() : line.substr(eq + 1);
    if (!seen.insert(LowerCase(key)).second) continue;
    result.Values.emplace_back(std::move(key), std::move(value));
  }
  return result;
}

void TRawIniSection::Write(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  for (const auto& [key, value] : Values) aMemIniFile.WriteString(aSection, key, value);
}

}  // namespace mrl
