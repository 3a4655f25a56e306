#pragma once
// A moment on the monotonic clock that a wait may not pass. Every wait of the
// links and protocols takes one, so a budget set at the send (a reply within
// 300 ms, say) holds however the bytes arrive.
#include <chrono>
#include <climits>
#include <cstdint>

namespace mrl {

class TDeadline {
 public:
  using TClock = std::chrono::steady_clock;

  // Already passed: a wait with it only takes what is there.
  TDeadline() : at_(TClock::now()) {}
  explicit TDeadline(TClock::time_point aAt) : at_(aAt) {}
  static TDeadline In(std::chrono::milliseconds aDelay) { return TDeadline(TClock::now() + aDelay); }
  static TDeadline InMs(int64_t aMs) { return In(std::chrono::milliseconds(aMs > 0 ? aMs : 0)); }

  TClock::time_point At() const { return at_; }
  bool Expired() const { return TClock::now() >= at_; }
  // What is left, never negative.
  std::chrono::milliseconds Remaining() const {
    const auto left = at_ - TClock::now();
    if (left <= TClock::duration::zero()) return std::chrono::milliseconds(0);
    // Rounded up, so a wait of the remainder never ends just short of it.
    return std::chrono::ceil<std::chrono::milliseconds>(left);
  }
  // For poll(): milliseconds left, 0 when passed, capped to int.
  int RemainingMs() const {
    const auto ms = Remaining().count();
    return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
  }
  // The earlier of the two.
  TDeadline Min(const TDeadline& aOther) const { return at_ <= aOther.at_ ? *this : aOther; }

 private:
  TClock::time_point at_;
};

// Pauses until the deadline (a pacing pause of a protocol, never a wait for
// a peer).
void PauseUntil(const TDeadline& aDeadline);
inline void PauseMs(int64_t aMs) { PauseUntil(TDeadline::InMs(aMs)); }

}  // namespace mrl
