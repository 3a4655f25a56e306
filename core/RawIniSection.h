#pragma once
// The key/value lines of one INI section kept as they were read, so a section
// of a kind this build does not know is written back unchanged.
#include <string>
#include <utility>
#include <vector>

namespace mrl {

class TMemIniFile;

struct TRawIniSection {
  std::vector<std::pair<std::string, std::string>> Values;  // key, value in file order

  static TRawIniSection Read(const TMemIniFile& aMemIniFile, const std::string& aSection);
  bool Empty() const { return Values.empty(); }
  // Writes every line into aSection; an empty one writes nothing.
  void Write(TMemIniFile& aMemIniFile, const std::string& aSection) const;
};

}  // namespace mrl
