#include "core/Version.h"

#include <cstddef>
#include <exception>
#include <string_view>

#include "core/IniFiles.h"

namespace mrl {

// Generated at build time from core/VersionInfo.ini.
extern const unsigned char MRLVersionInfoResource[];
extern const std::size_t MRLVersionInfoResourceSize;

namespace {

constexpr std::string_view kSection = "VersionInfo";

const TVersionInfo& ProgramVersion() {
  // Loaded on first use, so it never depends on the order in which the
  // libraries' statics initialise; never destroyed, so late readers during
  // shutdown still see it.
  static const TVersionInfo* version = new TVersionInfo(LoadVersionInfo());
  return *version;
}

int Compare(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

}  // namespace

TVersionInfo ReadVersionInfo(const TMemIniFile& ini) {
  TVersionInfo info;
  info.Major = ini.ReadInteger(kSection, "MajorVersion", 0);
  info.Minor = ini.ReadInteger(kSection, "MinorVersion", 0);
  info.Micro = ini.ReadInteger(kSection, "MicroVersion", 0);
  info.Literal = ini.ReadString(kSection, "LiteralVersion", "");
  return info;
}

TVersionInfo LoadVersionInfo() {
  if (MRLVersionInfoResourceSize == 0) return {};
  try {
    TMemIniFile ini;
    ini.SetBytes(std::string_view(reinterpret_cast<const char*>(MRLVersionInfoResource),
                                  MRLVersionInfoResourceSize));
    return ReadVersionInfo(ini);
  } catch (const std::exception&) {
    // A damaged resource leaves the version unknown rather than stopping the program.
    return {};
  }
}

int ProgramMajorVersion() { return ProgramVersion().Major; }
int ProgramMinorVersion() { return ProgramVersion().Minor; }
int ProgramMicroVersion() { return ProgramVersion().Micro; }
std::string ProgramLiteralVersion() { return ProgramVersion().Literal; }

int CompareVersion(int major, int minor, int micro) {
  const TVersionInfo& v = ProgramVersion();
  if (int c = Compare(major, v.Major); c != 0) return c;
  if (int c = Compare(minor, v.Minor); c != 0) return c;
  return Compare(micro, v.Micro);
}

}  // namespace mrl
