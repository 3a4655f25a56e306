#pragma once
// The port lock: makes every exchange with one port, host or instrument
// exclusive. This is the in-process form (a recursive lock per resource
// identifier, owned by the locking thread); the cross-process form replaces
// the implementation behind the same two calls.
#include <string>

namespace mrl {

struct TExchangeMutex;
using TExchangeMutexHandle = TExchangeMutex*;

// Waits without limit until the calling thread owns the lock of the resource.
// Recursive: a thread that owns it gets it again at once.
TExchangeMutexHandle LockExchangeMutex(const std::string& aResourceIdentifier);
// Releases one ownership; a null handle does nothing.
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

}  // namespace mrl
