#pragma once
// Time as the station counts it: Unix milliseconds taken from whole seconds.
// Code that waits or schedules takes a clock so tests can pin it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <ctime>
#include <string>

namespace mrl {

class IClock {
 public:
  virtual ~IClock() = default;
  // Current Unix time in whole seconds, times 1000.
  virtual int64_t NowUnixMs() const = 0;
  // Monotonic milliseconds for time-outs (not wall time).
  virtual int64_t MonotonicMs() const = 0;
  // Current Unix time in milliseconds, not cut to the second: a wait for a
  // whole-second moment ends on that moment, not up to a second after it.
  virtual int64_t PreciseUnixMs() const { return NowUnixMs(); }
};

class TSystemClock final : public IClock {
 public:
  int64_t NowUnixMs() const override;
  int64_t MonotonicMs() const override;
  int64_t PreciseUnixMs() const override;
};

// The one clock that tests move by hand; read from any thread. Its
// monotonic time follows the fake time, or with realMonotonic the steady
// clock (for code that waits with time-outs while the test's time stands
// still). onMove runs after every Set and Advance (the polling tests wake
// their threads there).
class TFakeClock final : public IClock {
 public:
  explicit TFakeClock(int64_t unixMs = 0, bool realMonotonic = false)
      : now_(unixMs), realMonotonic_(realMonotonic) {}
  TFakeClock(const TFakeClock&) = delete;
  TFakeClock& operator=(const TFakeClock&) = delete;
  int64_t NowUnixMs() const override { return now_.load() / 1000 * 1000; }
  int64_t MonotonicMs() const override;
  int64_t PreciseUnixMs() const override { return now_.load(); }
  void Set(int64_t unixMs) {
    now_ = unixMs;
    if (onMove) onMove();
  }
  void Advance(int64_t ms) {
    now_ += ms;
    if (onMove) onMove();
  }
  std::function<void()> onMove;

 private:
  std::atomic<int64_t> now_;
  bool realMonotonic_;
};

// The process's clock (the system clock unless a test replaced it).
IClock& Clock();
void SetClock(IClock* clock);  // nullptr restores the system clock.
// The clock a test put in place; nullptr while the system clock runs.
IClock* ClockOverride();

// Unix ms now (from whole seconds) through Clock().
inline int64_t NowUnixMs() { return Clock().NowUnixMs(); }

// Local broken-down time of Unix ms, and back (localtime_r / mktime).
std::tm UnixMsToLocalTm(int64_t unixMs);
// "dd.mm.yyyy HH:MM:SS" in local time of the second that holds unixMs.
std::string UnixMsToLocalText(int64_t unixMs);
// Unix ms to whole seconds, halves to even (1500 -> 2, 2500 -> 2).
int64_t RoundMsToSeconds(int64_t unixMs);
int64_t LocalTmToUnixMs(std::tm tm);  // tm_isdst is taken as -1 (let mktime decide).

}  // namespace mrl
