/*
 * Builds the update addresses for a language, fetches them with libcurl into memory, reads the
 * version numbers and stores an installer on disk. HttpsGet drives one blocking transfer: curl
 * hands the body to Write and polls Progress, both sharing a TTransfer that holds the body and
 * remembers whether the size cap was hit. After the transfer that flag and the cancel callback
 * decide which exception the caller gets.
 */
#include "station/UpdateCheck.h"

#include <curl/curl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/Config.h"
#include "core/IniFiles.h"
#include "platform/Files.h"

namespace mrl {

namespace {

std::string Url(const TUpdateSettings& aSettings, const char* aFormat, const std::string& aLanguage) {
  // Trailing slashes go because the path starts with one: base "a//" and language "en" give
  // "a/software/mrl/en/versioninfo.ini".
  std::string base = aSettings.BaseAddress;
  while (!base.empty() && base.back() == '/') base.pop_back();
  std::string path = aFormat;
  // aFormat must contain "%s"; without it find gives npos and replace throws std::out_of_range.
  path.replace(path.find("%s"), 2, aLanguage);
  return base + path;
}

// On failure aValue stays untouched; ParseVersionInfo relies on this to keep its defaults.
bool ParseInt(const std::string& aText, int& aValue) {
  std::size_t begin = aText.find_first_not_of(" \t"), end = aText.find_last_not_of(" \t");
  if (begin == std::string::npos) return false;
  std::string t = aText.substr(begin, end - begin + 1);
  // strtol sets errno on overflow but never clears it, so an old value would look like a failure.
  errno = 0;
  char* stop = nullptr;
  long v = std::strtol(t.c_str(), &stop, 10);
  // The whole text must be a number: "12a" stops at "a" and is refused. Where long has 64 bits,
  // 3000000000 converts without error, so the int range is checked as well.
  if (errno != 0 || stop == t.c_str() || *stop != '\0' || v < INT32_MIN || v > INT32_MAX) return false;
  aValue = static_cast<int>(v);
  return true;
}

struct TTransfer {
  const TDownloadOptions* Options;
  std::string Body;
  bool TooLarge = false;
};

size_t Write(char* aData, size_t aSize, size_t aCount, void* aUser) {
  auto* t = static_cast<TTransfer*>(aUser);
  const size_t n = aSize * aCount;
  // Checked before appending, so Body never exceeds the cap: with 65000 bytes held and a cap of
  // 65536, a block of 1000 is refused whole. Returning fewer bytes than offered makes curl abort.
  if (t->Body.size() + n > t->Options->MaxBytes) {
    t->TooLarge = true;
    return 0;
  }
  t->Body.append(aData, n);
  return n;
}

// A non-zero result makes curl abort the transfer. An unknown total arrives as 0 and passes the
// size test, which leaves the cap to Write.
int Progress(void* aUser, curl_off_t aTotal, curl_off_t aNow, curl_off_t, curl_off_t) {
  auto* t = static_cast<TTransfer*>(aUser);
  if (t->Options->Cancelled && t->Options->Cancelled()) return 1;
  if (aTotal > 0 && static_cast<uint64_t>(aTotal) > t->Options->MaxBytes) {
    t->TooLarge = true;
    return 1;
  }
  if (t->Options->Progress) t->Options->Progress(static_cast<uint64_t>(aNow), static_cast<uint64_t>(aTotal));
  return 0;
}

}  // namespace

TUpdateSettings LoadUpdateSettings() {
  TUpdateSettings s;
  TMemIniFile ini(ConfigDirectory() + "update.ini");
  s.BaseAddress = ini.ReadString("Update", "BaseAddress", s.BaseAddress);
  s.MaxInstallerBytes = ini.ReadUInt64("Update", "MaxInstallerBytes", s.MaxInstallerBytes);
  return s;
}

std::string VersionInfoURL(const TUpdateSettings& s, const std::string& l) { return Url(s, "/software/mrl/%s/versioninfo.ini", l); }
std::string ChangeLogURL(const TUpdateSettings& s, const std::string& l) { return Url(s, "/software/mrl/%s/changelog.html", l); }
std::string InstallerURL(const TUpdateSettings& s, const std::string& l) { return Url(s, "/software/mrl/%s/setup64.msi", l); }

std::string InstallerFileName(int aMajor, int aMinor, int aMicro) {
  return "mrl_" + std::to_string(aMajor) + "." + std::to_string(aMinor) + "." + std::to_string(aMicro) + "_x64.msi";
}

std::optional<TVersionInfo> ParseVersionInfo(const std::string& aText) {
  TMemIniFileBase ini;
  ini.SetText(aText);
  for (const char* key : {"MajorVersion", "MinorVersion", "MicroVersion"})
    if (!ini.ValueExists("VersionInfo", key)) return std::nullopt;
  TVersionInfo v;
  // The running program's numbers go in first, so "MinorVersion=x" leaves its own minor number in
  // place.
  v.Major = ProgramMajorVersion();
  v.Minor = ProgramMinorVersion();
  v.Micro = ProgramMicroVersion();
  ParseInt(ini.ReadString("VersionInfo", "MajorVersion", ""), v.Major);
  ParseInt(ini.ReadString("VersionInfo", "MinorVersion", ""), v.Minor);
  ParseInt(ini.ReadString("VersionInfo", "MicroVersion", ""), v.Micro);
  return v;
}

std::string HttpsGet(const std::string& aURL, const TDownloadOptions& aOptions) {
  // Several threads may make their first request at once; the flag lets one of them initialise
  // curl while the others wait.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (aURL.compare(0, 8, "https://") != 0) throw EDownloadError("only HTTPS addresses are fetched: " + aURL);
  CURL* curl = curl_easy_init();
  if (!curl) throw EDownloadError("the HTTP client cannot be created");
  TTransfer transfer{&aOptions, {}, false};
  char error[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(curl, CURLOPT_URL, aURL.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!aOptions.CAFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, aOptions.CAFile.c_str());
  // With redirects not followed, a 3xx answer ends as a successful transfer and is turned into an
  // error by its status below.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps curl from using signals for time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, aOptions.ConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, aOptions.TotalTimeoutSeconds);
  // A server that stops sending for a minute has gone.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  // Stops early when the server declares too large a size; a body of undeclared size is capped by
  // Write.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(aOptions.MaxBytes));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // curl leaves progress calls off by default, and without them Cancelled would not be asked
  // during the transfer.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
  CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Asked before rc is looked at, because a cancelled transfer also comes back as a curl error. A
  // cancel that arrives after the last byte still discards the body.
  if (aOptions.Cancelled && aOptions.Cancelled()) throw EDownloadCancelled("cancelled");
  if (transfer.TooLarge || rc == CURLE_FILESIZE_EXCEEDED) throw EDownloadError("the answer is larger than expected");
  if (rc != CURLE_OK) throw EDownloadError(error[0] ? error : curl_easy_strerror(rc));
  if (status >= 300 && status < 400) throw EDownloadError("the server redirects (HTTP " + std::to_string(status) + ")");
  if (status != 200) throw EDownloadError("HTTP " + std::to_string(status));
  if (aOptions.Progress) aOptions.Progress(0, 0);
  return std::move(transfer.Body);
}

void SaveInstaller(const std::string& aPath, const std::string& aBytes) {
  // The file is replaced before its mode is set, so when chmod fails the exception leaves the new
  // file in place.
  AtomicWriteFile(aPath, aBytes);
  if (::chmod(aPath.c_str(), 0644) != 0) throw std::runtime_error("\"" + aPath + "\": " + std::strerror(errno));
}

}  // namespace mrl
