#pragma once
// The program's own version, compiled into the executable as the INI text
// "VersionInfo", and the comparison of another version with it.
#include <string>

namespace mrl {

class TMemIniFile;

struct TVersionInfo {
  int Major = 0;
  int Minor = 0;
  int Micro = 0;
  std::string Literal;  // a build label; empty in a release
};

// Section "VersionInfo": MajorVersion, MinorVersion, MicroVersion (0 when
// missing) and LiteralVersion (empty when missing).
TVersionInfo ReadVersionInfo(const TMemIniFile& ini);
// Parses the compiled-in resource; 0.0.0 with an empty literal when it is
// missing or unreadable.
TVersionInfo LoadVersionInfo();

// The running version, loaded once on first use and only read afterwards.
int ProgramMajorVersion();
int ProgramMinorVersion();
int ProgramMicroVersion();
std::string ProgramLiteralVersion();

// -1, 0 or 1 as a.b.c is older than, equal to or newer than the running
// version; the literal takes no part.
int CompareVersion(int major, int minor, int micro);

}  // namespace mrl
