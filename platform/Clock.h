#pragma once
// Time as the station counts it: Unix milliseconds taken from whole seconds.
// Code that waits or schedules takes a clock so tests can pin it.
#include <cstdint>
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

// A clock that tests move by hand.
class TFakeClock final : public IClock {
 public:
  explicit TFakeClock(int64_t unixMs = 0) : now_(unixMs) {}
  int64_t NowUnixMs() const override { return now_ / 1000 * 1000; }
  int64_t MonotonicMs() const override { return now_; }
  int64_t PreciseUnixMs() const override { return now_; }
  void Set(int64_t unixMs) { now_ = unixMs; }
  void Advance(int64_t ms) { now_ += ms; }

 private:
  int64_t now_;
};

// The process's clock (the system clock unless a test replaced it).
IClock& Clock();
void SetClock(IClock* clock);  // nullptr restores the system clock.

// Unix ms now (from whole seconds) through Clock().
inline int64_t NowUnixMs() { return Clock().NowUnixMs(); }

// Local broken-down time of Unix ms, and back (localtime_r / mktime).
std::tm UnixMsToLocalTm(int64_t unixMs);
int64_t LocalTmToUnixMs(std::tm tm);  // tm_isdst is taken as -1 (let mktime decide).

}  // namespace mrl
