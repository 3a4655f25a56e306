/*
 * Lets a test drive code that runs on other threads and watch the outcome from its own. Time moves
 * when the test calls Advance, and diagnostics land in two mutex-guarded lists that the queries
 * search by substring. WaitUntil joins the two: it polls such a query against the real steady
 * clock, so moving the fake clock does not shorten its deadline.
 */
#pragma once
// Helpers of the MQTT tests: a clock the test moves from its own thread, a
// diagnostic recorder, waiting on a condition with a deadline, and the rule
// that a missing mosquitto fails under CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "remote/mqtt/MqttSession.h"

namespace mrl::test {

// Wall time is cut to whole seconds while monotonic time keeps its milliseconds: after
// Advance(1500) from the start value, MonotonicMs gives 1001500 and NowUnixMs 1001000.
class TSharedFakeClock final : public IClock {
 public:
  int64_t NowUnixMs() const override { return now_.load() / 1000 * 1000; }
  int64_t MonotonicMs() const override { return now_.load(); }
  void Advance(int64_t aMs) { now_ += aMs; }

 private:
  std::atomic<int64_t> now_{1000000};
};

class TDiagnostics {
 public:
  // The returned procedure captures this, so the recorder must outlive whatever holds the
  // procedure. Levels other than Failure count as progress.
  TMQTTDiagnosticProcedure Procedure() {
    return [this](const std::string& aText, TMQTTDiagnosticLevel aLevel) {
      std::lock_guard lock(mutex_);
      (aLevel == TMQTTDiagnosticLevel::Failure ? failures_ : progress_).push_back(aText);
    };
  }
  std::vector<std::string> Failures() const {
    std::lock_guard lock(mutex_);
    return failures_;
  }
  bool HasFailure(const std::string& aPart) const {
    std::lock_guard lock(mutex_);
    for (const auto& f : failures_)
      if (f.find(aPart) != std::string::npos) return true;
    return false;
  }
  bool HasProgress(const std::string& aPart) const {
    std::lock_guard lock(mutex_);
    for (const auto& f : progress_)
      if (f.find(aPart) != std::string::npos) return true;
    return false;
  }
  int CountProgress(const std::string& aPart) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& f : progress_) n += f.find(aPart) != std::string::npos;
    return n;
  }
  // Meant for assertion messages: it lists the failures and leaves progress out.
  std::string All() const {
    std::lock_guard lock(mutex_);
    std::string s;
    for (const auto& f : failures_) s += "F: " + f + "\n";
    return s;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> failures_, progress_;
};

// Polls the condition (every 5 ms) until it holds or the time is up.
inline bool WaitUntil(const std::function<bool()>& aCondition,
                      std::chrono::milliseconds aTimeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  // The condition is tested before the deadline, so it runs at least once and is tested again
  // after each sleep.
  while (!aCondition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

inline bool ProgramInstalled(const char* aName) {
  // aName goes into a shell command as it stands, so pass a plain program name.
  const std::string command = std::string("command -v ") + aName + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

inline bool InCI() {
  const char* ci = std::getenv("CI");
  // The exact text "true" counts; an unset variable, "1" or "TRUE" does not.
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace mrl::test

// Skips without mosquitto on a developer's machine; fails under CI.
#define MRL_REQUIRE_MOSQUITTO()                                                        \
  do {                                                                                 \
    if (!::mrl::test::ProgramInstalled("mosquitto")) {                                 \
      if (::mrl::test::InCI()) FAIL() << "mosquitto is not installed (tools/deps.sh)"; \
      GTEST_SKIP() << "mosquitto is not installed";                                    \
    }                                                                                  \
  } while (0)
