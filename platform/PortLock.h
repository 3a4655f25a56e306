#pragma once
// The port lock: makes every exchange with one port, host or instrument
// exclusive, between the threads of one process and between the desktop
// program and the service.
//
// A lock is a recursive in-process lock per resource identifier, owned by the
// locking thread, plus an flock on a file per identifier in a lock folder
// that every user of the program can write, so that the other program waits
// too. The lock file of a process that died is released by the kernel, so a
// waiter takes it over without error. There is no time-out.
//
// A lock is taken and released by the same thread, as often as it was taken.
// Each lock file, once opened, stays open (close-on-exec) for the life of the
// process, so taking a lock costs one flock.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace mrl {

struct TExchangeMutex;
using TExchangeMutexHandle = TExchangeMutex*;

// Waits without limit until the calling thread owns the lock of the resource.
// Recursive: a thread that owns it gets it again at once. When the lock file
// cannot be opened the exchange still holds the in-process lock, only the
// other program is not kept out.
TExchangeMutexHandle LockExchangeMutex(const std::string& aResourceIdentifier);
// Releases one ownership; a null handle, or one the calling thread does not
// own, does nothing.
void UnlockExchangeMutex(TExchangeMutexHandle aHandle);

// Holds the lock of a resource for a scope.
class TExchangeLock {
 public:
  explicit TExchangeLock(const std::string& aResourceIdentifier)
      : handle_(LockExchangeMutex(aResourceIdentifier)) {}
  ~TExchangeLock() { UnlockExchangeMutex(handle_); }
  TExchangeLock(const TExchangeLock&) = delete;
  TExchangeLock& operator=(const TExchangeLock&) = delete;

 private:
  TExchangeMutexHandle handle_;
};

// The lock folder, with a trailing '/': /run/lock/talvomirelon/, else
// /var/lock/talvomirelon/, else /tmp/talvomirelon-locks/ (created with mode
// 1777 when missing); empty when none of them can be used.
std::string ExchangeLockDirectory();
// Tests point the lock folder elsewhere; an empty path restores the choice
// above. Call while no lock is held.
void SetExchangeLockDirectoryOverride(const std::string& aPath);
// The lock file name of a resource: "MRL_" plus the identifier, every byte
// other than a letter, digit, '-', '_' or '.' written as %XX; a name too long
// for the file system ends in the SHA-1 of the identifier instead. Names
// differing only in letter case stay different.
std::string ExchangeLockFileName(std::string_view aResourceIdentifier);

// Called, on the waiting thread, when another process holds the lock file and
// the caller is about to wait for it; empty: nothing is called.
void SetExchangeLockContendedHook(std::function<void(const std::string& aResourceIdentifier)> aHook);

// The resource number of a USB device path: starting at 0, for each UTF-16
// code unit the value is rotated left by 5 bits and XORed with the unit; read
// as a signed 32-bit number ("abc" gives 100387).
int32_t ExchangePathHash(std::string_view aUTF8Path);

}  // namespace mrl
