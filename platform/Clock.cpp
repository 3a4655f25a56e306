/*
 * Supplies wall time and steady time through one replaceable process-wide clock, and converts Unix
 * milliseconds to local time, text and rounded seconds. Clock() hands out the clock given to
 * SetClock, or the system clock while none is set; the conversions use no clock at all.
 */
#include "platform/Clock.h"

#include <atomic>
#include <chrono>
#include <cstdio>

namespace mrl {

int64_t TSystemClock::NowUnixMs() const {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return static_cast<int64_t>(s.count()) * 1000;
}

int64_t TSystemClock::MonotonicMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t TSystemClock::PreciseUnixMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {
TSystemClock g_systemClock;
std::atomic<IClock*> g_clock{nullptr};
}  // namespace

IClock& Clock() {
  IClock* c = g_clock.load(std::memory_order_acquire);
  return c ? *c : g_systemClock;
}

// The pointer is borrowed, so the clock must outlive its use. The release store pairs with the
// acquire loads, so other threads see the clock fully built.
void SetClock(IClock* clock) { g_clock.store(clock, std::memory_order_release); }

IClock* ClockOverride() { return g_clock.load(std::memory_order_acquire); }

int64_t TFakeClock::MonotonicMs() const {
  return realMonotonic_ ? g_systemClock.MonotonicMs() : now_.load();
}

std::tm UnixMsToLocalTm(int64_t unixMs) {
  // Floor to whole seconds, also before 1970.
  int64_t secs = unixMs / 1000;
  // Division cuts towards zero: -1 ms gives 0 with rest -1, yet belongs to second -1.
  if (unixMs % 1000 < 0) --secs;
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm;
}

std::string UnixMsToLocalText(int64_t unixMs) {
  const std::tm tm = UnixMsToLocalTm(unixMs);
  char text[40];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

int64_t RoundMsToSeconds(int64_t unixMs) {
  int64_t seconds = unixMs / 1000;
  int64_t rest = unixMs % 1000;
  // Brings the rest into 0 to 999: -1500 becomes second -2 with rest 500, and stays -2 because
  // that is even.
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  if (rest > 500 || (rest == 500 && seconds % 2 != 0)) ++seconds;
  return seconds;
}

int64_t LocalTmToUnixMs(std::tm tm) {
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  return static_cast<int64_t>(t) * 1000;
}

}  // namespace mrl
