// Temporary stand-in so the tests link until the real main-thread queue lands.
#include "platform/MainThread.h"

#include <thread>

namespace mrl {

namespace {
std::thread::id g_main;
}

void SetMainThread() { g_main = std::this_thread::get_id(); }
bool IsMainThread() { return std::this_thread::get_id() == g_main; }
void Synchronize(const std::function<void()>& fn) { fn(); }
void Queue(std::function<void()> fn) { fn(); }
int CheckSynchronize() { return 0; }
int WaitAndCheckSynchronize(std::chrono::milliseconds) { return 0; }
void WakeMainThread() {}
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return pred();
    std::this_thread::yield();
  }
  return true;
}

}  // namespace mrl
