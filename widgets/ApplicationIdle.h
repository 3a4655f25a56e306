#pragma once
// The application's idle handler: run each time the Qt event loop is about to
// wait for events. Dialogs install their own in its place, calling the one
// they replaced first, and put it back when they close.
#include <functional>

namespace mrl {

using TIdleHandler = std::function<void()>;

// Main thread. Returns the handler that was installed.
TIdleHandler SetApplicationIdle(TIdleHandler aHandler);
// Runs the installed handler (the loop's hook and tests call it).
void RunApplicationIdle();
// Connects the loop's about-to-wait moment to RunApplicationIdle (once; needs
// the application object).
void InstallApplicationIdleHook();

// Installs aOwn chained after the handler in place, and restores that one on
// every way out.
class TIdleScope {
 public:
  explicit TIdleScope(TIdleHandler aOwn, bool aCallPrevious = true);
  ~TIdleScope();
  TIdleScope(const TIdleScope&) = delete;
  TIdleScope& operator=(const TIdleScope&) = delete;

 private:
  TIdleHandler previous_;
};

}  // namespace mrl
