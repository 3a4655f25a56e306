#include "communication/PortLock.h"

#include <map>
#include <memory>
#include <mutex>

namespace mrl {

struct TExchangeMutex {
  std::recursive_mutex Mutex;
};

namespace {

// Locks live as long as the process: a handle stays valid after its release.
std::mutex& RegistryMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, std::unique_ptr<TExchangeMutex>>& Registry() {
  static std::map<std::string, std::unique_ptr<TExchangeMutex>> r;
  return r;
}

}  // namespace

TExchangeMutexHandle LockExchangeMutex(const std::string& aResourceIdentifier) {
  TExchangeMutex* mutex;
  {
    std::lock_guard<std::mutex> guard(RegistryMutex());
    auto& slot = Registry()[aResourceIdentifier];
    if (!slot) slot = std::make_unique<TExchangeMutex>();
    mutex = slot.get();
  }
  mutex->Mutex.lock();
  return mutex;
}

void UnlockExchangeMutex(TExchangeMutexHandle aHandle) {
  if (aHandle) aHandle->Mutex.unlock();
}

}  // namespace mrl
