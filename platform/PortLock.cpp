#include "platform/PortLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace mrl {

struct TExchangeMutex {
  std::string Name;
  std::mutex Mutex;
  std::condition_variable Released;
  std::thread::id Owner;
  unsigned Count = 0;
  // The lock file, opened once and kept: taking the lock is then one flock.
  // A child process made by fork shares the parent's open file, and with it
  // the parent's flock, so it opens the file afresh.
  int Fd = -1;
  pid_t FdOwner = -1;
  std::string FdFolder;
  bool Flocked = false;
};

namespace {

// Entries live as long as the process: a handle stays valid after release.
struct TRegistry {
  std::mutex Mutex;
  std::map<std::string, std::unique_ptr<TExchangeMutex>> Entries;
  std::string Override;
  std::string Chosen;  // the lock folder found, once found
  std::function<void(const std::string&)> ContendedHook;
};

TRegistry& Registry() {
  static TRegistry* r = new TRegistry;  // threads may still unlock after main() returns
  return *r;
}

// A folder usable by every user of the program: created world-writable and
// sticky when missing, so the service and desktop users share it.
bool UsableFolder(const std::string& aPath) {
  if (::mkdir(aPath.c_str(), 0777) == 0) {
    ::chmod(aPath.c_str(), 01777);
  } else if (errno != EEXIST) {
    return false;
  }
  struct stat st{};
  if (::lstat(aPath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  return ::access(aPath.c_str(), W_OK | X_OK) == 0;
}

std::string ChooseFolder(TRegistry& r) {
  if (!r.Override.empty()) return IncludeTrailingPathDelimiter(r.Override);
  if (!r.Chosen.empty()) return r.Chosen;
  for (const char* candidate : {"/run/lock/talvomirelon", "/var/lock/talvomirelon", "/tmp/talvomirelon-locks"})
    if (UsableFolder(candidate)) {
      r.Chosen = std::string(candidate) + "/";
      return r.Chosen;
    }
  return {};
}

// Opens the lock file without following links. A file that another user
// created is opened as it is: O_CREAT on it would be refused in a sticky
// world-writable folder.
int OpenLockFile(const std::string& aPath) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = ::open(aPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = ::open(aPath.c_str(), O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) {
      ::fchmod(fd, 0644);
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

bool IsNameByte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.';
}

}  // namespace

std::string ExchangeLockDirectory() {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Mutex);
  return ChooseFolder(r);
}

void SetExchangeLockDirectoryOverride(const std::string& aPath) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Mutex);
  r.Override = aPath;
}

void SetExchangeLockContendedHook(std::function<void(const std::string&)> aHook) {
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> guard(r.Mutex);
  r.ContendedHook = std::move(aHook);
}

std::string ExchangeLockFileName(std::string_view aResourceIdentifier) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string name = "MRL_";
  for (unsigned char c : aResourceIdentifier) {
    if (IsNameByte(c)) {
      name += static_cast<char>(c);
    } else {
      name += '%';
      name += kHex[c >> 4];
      name += kHex[c & 15];
    }
  }
  // File names end at 255 bytes; keep the readable start and make the rest
  // unique by the digest of the whole identifier.
  constexpr std::size_t kMaxName = 200;
  if (name.size() > kMaxName) name = name.substr(0, kMaxName - 41) + "~" + SHA1HexUpper(aResourceIdentifier);
  return name;
}

TExchangeMutexHandle LockExchangeMutex(const std::string& aResourceIdentifier) {
  TRegistry& r = Registry();
  TExchangeMutex* entry;
  std::string folder;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> guard(r.Mutex);
    auto& slot = r.Entries[aResourceIdentifier];
    if (!slot) {
      slot = std::make_unique<TExchangeMutex>();
      slot->Name = aResourceIdentifier;
    }
    entry = slot.get();
    folder = ChooseFolder(r);
    hook = r.ContendedHook;
  }

  const std::thread::id self = std::this_thread::get_id();
  std::unique_lock<std::mutex> lock(entry->Mutex);
  if (entry->Count > 0 && entry->Owner == self) {
    ++entry->Count;
    return entry;
  }
  entry->Released.wait(lock, [entry] { return entry->Count == 0; });
  entry->Owner = self;
  entry->Count = 1;
  lock.unlock();

  // Only the owner touches the file from here on, so no in-process lock is
  // held while waiting for the other program.
  const pid_t self_process = ::getpid();
  if (entry->Fd >= 0 && (entry->FdOwner != self_process || entry->FdFolder != folder)) {
    // Closing our copy never releases the other process's flock; only an
    // unlock through the shared file would.
    ::close(entry->Fd);
    entry->Fd = -1;
  }
  if (entry->Fd < 0 && !folder.empty()) {
    entry->Fd = OpenLockFile(folder + ExchangeLockFileName(aResourceIdentifier));
    entry->FdOwner = self_process;
    entry->FdFolder = folder;
  }
  bool flocked = false;
  if (entry->Fd >= 0) {
    int rc;
    do rc = ::flock(entry->Fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0 && errno == EWOULDBLOCK) {
      if (hook) hook(aResourceIdentifier);
      do rc = ::flock(entry->Fd, LOCK_EX);
      while (rc != 0 && errno == EINTR);
    }
    flocked = rc == 0;
  }
  lock.lock();
  entry->Flocked = flocked;
  return entry;
}

void UnlockExchangeMutex(TExchangeMutexHandle aHandle) {
  if (aHandle == nullptr) return;
  std::unique_lock<std::mutex> lock(aHandle->Mutex);
  if (aHandle->Count == 0 || aHandle->Owner != std::this_thread::get_id()) return;
  if (--aHandle->Count > 0) return;
  if (aHandle->Flocked) {
    ::flock(aHandle->Fd, LOCK_UN);
    aHandle->Flocked = false;
  }
  aHandle->Owner = std::thread::id();
  lock.unlock();
  aHandle->Released.notify_all();
}

int32_t ExchangePathHash(std::string_view aUTF8Path) {
  uint32_t hash = 0;
  for (char16_t unit : UTF8ToUTF16(aUTF8Path)) {
    hash = (hash << 5) | (hash >> 27);
    hash ^= static_cast<uint32_t>(unit);
  }
  return static_cast<int32_t>(hash);
}

}  // namespace mrl
