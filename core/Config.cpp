/*
 * Works out where the program keeps its files and creates the folders on demand. An override path
 * wins over the portable folder, which wins over the common one. The choice is made anew on each
 * call, so a path returned earlier does not follow a later change. Both setters also tell the
 * secret store where its key file lies.
 */
#include "core/Config.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "platform/Files.h"
#include "platform/SecretStore.h"

namespace mrl {

namespace {

constexpr const char* kFolderName = "talvomirelon/";
constexpr const char* kCommonDataFolder = "/var/lib/";

std::atomic<bool> gPortable{false};
std::mutex gOverrideLock;
std::string gOverride;

std::string ConfigRoot() {
  {
    std::lock_guard<std::mutex> lock(gOverrideLock);
    if (!gOverride.empty()) return gOverride;
  }
  if (gPortable.load()) return ExtractFilePath(ExecutablePath()) + kFolderName;
  return std::string(kCommonDataFolder) + kFolderName;
}

}  // namespace

// The secret key lives in the configuration folder, so a portable station
// carries its own.
void SetPortable(bool portable) {
  gPortable.store(portable);
  SetSecretKeyPath(ConfigRoot() + "secret.key");
}
bool IsPortable() { return gPortable.load(); }

std::string ConfigDirectory() {
  const std::string dir = ConfigRoot();
  if (!DirectoryExists(dir)) ForceDirectories(dir);
  return dir;
}

std::string ConfigSubdirectory(const std::string& name) {
  // Tested before anything is joined or created, so a refused name leaves no folder behind.
  if (!IsPlainFileName(name))
    throw std::invalid_argument("Not a folder name of the configuration folder: \"" + name + "\"");
  const std::string dir = ConfigDirectory() + name + "/";
  if (!DirectoryExists(dir)) ForceDirectories(dir);
  return dir;
}

void SetConfigDirectoryOverride(const std::string& path) {
  std::lock_guard<std::mutex> lock(gOverrideLock);
  // Stored with a trailing delimiter because file and folder names are appended to it directly.
  gOverride = path.empty() ? std::string() : IncludeTrailingPathDelimiter(path);
  SetSecretKeyPath((gOverride.empty() ? std::string(kCommonDataFolder) + kFolderName : gOverride) + "secret.key");
}

}  // namespace mrl
