/*
 * Loads and saves the endpoint's settings as one section of an ini file and holds the copy the
 * process uses. Security modes are a bit mask in memory and a comma-separated list of names in the
 * file. The overloads without arguments tie the parts together, moving the settings between that
 * copy and the file in the configuration folder.
 */
#include "opcserver/uaserver/UaSettings.h"

#include <algorithm>
#include <cctype>

#include "core/Config.h"
#include "core/IniFiles.h"
#include "platform/Text.h"

namespace mrl::ua {

namespace {

constexpr const char* kSection = "OPCUA";

struct TModeName {
  uint32_t Flag;
  const char* Name;
};
constexpr TModeName kModes[] = {{umNone, "None"}, {umSign, "Sign"}, {umSignAndEncrypt, "SignAndEncrypt"}};

bool SameText(const std::string& a, const char* b) {
  const std::string_view v(b);
  // tolower needs a value in the range of unsigned char, so a negative char is converted first.
  return a.size() == v.size() && std::equal(a.begin(), a.end(), v.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// The order of kModes decides the order of the names: mask 5 gives "None,SignAndEncrypt".
std::string SecurityModesText(uint32_t aModes) {
  std::string text;
  for (const TModeName& m : kModes)
    if ((aModes & m.Flag) != 0) text += (text.empty() ? "" : ",") + std::string(m.Name);
  return text;
}

// "sign, other" gives 2, the flag of Sign alone.
uint32_t ParseSecurityModes(const std::string& aText) {
  uint32_t modes = 0;
  for (const std::string& piece : SplitString(aText, ',')) {
    const std::string name = Trim(piece);
    for (const TModeName& m : kModes)
      if (SameText(name, m.Name)) modes |= m.Flag;
  }
  return modes == 0 ? TUaSettings{}.SecurityModes : modes;
}

TUaSettings& UaSettings() {
  static TUaSettings settings;
  return settings;
}

std::string UaSettingsConfigFile() { return ConfigDirectory() + "opcua.ini"; }

TUaSettings LoadUaSettings(const std::string& aFile) {
  TMemIniFile ini(aFile);
  TUaSettings s;
  s.Active = ini.ReadInteger(kSection, "Active", 0) != 0;
  // Read as 64 bits so that 70376 is seen as out of range and does not turn into 4840.
  const int64_t port = ini.ReadInt64(kSection, "Port", s.Port);
  // A port outside the range keeps the default rather than wrapping round;
  // 0 takes any free port (the start report names it).
  if (port >= 0 && port <= 65535) s.Port = static_cast<uint16_t>(port);
  s.SecurityModes = ParseSecurityModes(ini.ReadString(kSection, "SecurityModes", SecurityModesText(s.SecurityModes)));
  s.AllowAnonymous = ini.ReadInteger(kSection, "AllowAnonymous", 0) != 0;
  return s;
}

void SaveUaSettings(const std::string& aFile, const TUaSettings& aSettings) {
  TMemIniFile ini(aFile);
  // Drops what was read from the file, so a save leaves just the keys written below.
  ini.Clear();
  ini.WriteString(kSection, "Active", aSettings.Active ? "1" : "0");
  ini.WriteInteger(kSection, "Port", aSettings.Port);
  ini.WriteString(kSection, "SecurityModes", SecurityModesText(aSettings.SecurityModes));
  ini.WriteString(kSection, "AllowAnonymous", aSettings.AllowAnonymous ? "1" : "0");
  ini.UpdateFile();
}

void LoadUaSettings() { UaSettings() = LoadUaSettings(UaSettingsConfigFile()); }
void SaveUaSettings() { SaveUaSettings(UaSettingsConfigFile(), UaSettings()); }

}  // namespace mrl::ua
