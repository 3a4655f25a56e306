#pragma once
// Text helpers shared by the device-tree units (not part of the public API).
#include <initializer_list>
#include <string>

namespace mrl::model {

// Each non-empty text followed by " | ", less the last three characters.
inline std::string JoinErrorWarningInfo(const std::string& aError, const std::string& aWarning,
                                        const std::string& aInfo) {
  std::string result;
  for (const std::string* s : {&aError, &aWarning, &aInfo})
    if (!s->empty()) result += *s + " | ";
  if (!result.empty()) result.resize(result.size() - 3);
  return result;
}

// " + " between texts.
inline void AppendWithPlus(std::string& aText, const std::string& aString) {
  if (!aText.empty()) aText += " + ";
  aText += aString;
}

}  // namespace mrl::model
