#pragma once
// The update check: versioninfo.ini, the change log and the installer come
// from one HTTPS base address over verified TLS 1.2 or newer, with redirects
// refused and every body capped. The installer is only saved (0644), never
// run.
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/Version.h"

namespace mrl {

inline constexpr uint64_t kVersionInfoMaxBytes = 64 * 1024;
// The version file and the change log are small; the installer is given the
// time a slow line needs for its largest size.
inline constexpr long kVersionInfoTotalTimeoutSeconds = 120;
inline constexpr long kInstallerTotalTimeoutSeconds = 4 * 3600;

struct TUpdateSettings {
  std::string BaseAddress = "https://updates.talvomirelon.ru";
  uint64_t MaxInstallerBytes = 1024ull << 20;
  // Tests trust their own CA; empty: the system's trust store.
  std::string CAFile;
};
// "update.ini" in the configuration folder, section "Update": "BaseAddress"
// and "MaxInstallerBytes"; missing keys keep the defaults.
TUpdateSettings LoadUpdateSettings();

std::string VersionInfoURL(const TUpdateSettings& aSettings, const std::string& aLanguage);
std::string ChangeLogURL(const TUpdateSettings& aSettings, const std::string& aLanguage);
std::string InstallerURL(const TUpdateSettings& aSettings, const std::string& aLanguage);
// "mrl_%d.%d.%d_x64.msi".
std::string InstallerFileName(int aMajor, int aMinor, int aMicro);

// [VersionInfo] MajorVersion, MinorVersion, MicroVersion (any case); none
// when one is missing. A value that is no number reads as the running
// program's number at that place.
std::optional<TVersionInfo> ParseVersionInfo(const std::string& aText);

class EDownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EDownloadCancelled : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TDownloadOptions {
  uint64_t MaxBytes = kVersionInfoMaxBytes;
  std::string CAFile;
  // (received, total); total 0 while unknown. Called on the downloading thread.
  std::function<void(uint64_t, uint64_t)> Progress;
  std::function<bool()> Cancelled;
  long ConnectTimeoutSeconds = 30;
  // The whole GET, connection included: a server that trickles its answer a
  // byte at a time never holds the check for longer.
  long TotalTimeoutSeconds = kVersionInfoTotalTimeoutSeconds;
};
// One GET; throws EDownloadError with the reason (network, certificate,
// redirect, HTTP status, body over the cap, time-out) or EDownloadCancelled.
std::string HttpsGet(const std::string& aURL, const TDownloadOptions& aOptions);

// Writes the installer with mode 0644 (replacing the file atomically).
void SaveInstaller(const std::string& aPath, const std::string& aBytes);

}  // namespace mrl
