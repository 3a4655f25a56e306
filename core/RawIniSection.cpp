#include "core/RawIniSection.h"

#include "core/IniFiles.h"

namespace mrl {

TRawIniSection TRawIniSection::Read(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TRawIniSection result;
  for (const std::string& line : aMemIniFile.ReadSectionValues(aSection)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos)
      result.Values.emplace_back(line, std::string());
    else
      result.Values.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return result;
}

void TRawIniSection::Write(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  for (const auto& [key, value] : Values) aMemIniFile.WriteString(aSection, key, value);
}

}  // namespace mrl
