#include "windows/chart/ChartTimes.h"

#include <cinttypes>
#include <cstdio>
#include <ctime>

#include "core/Schedule.h"
#include "platform/Clock.h"

namespace mrl {

namespace {

constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kUnixEpochDay = 25569;
constexpr int64_t kBlockSeconds = 900;

int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

int64_t OffsetAt(int64_t aSeconds) {
  const std::time_t t = static_cast<std::time_t>(aSeconds);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}

// The day number with the fraction of the day, as the date-time type keeps it.
double FromWallMs(int64_t aWallMs) {
  const int64_t day = FloorDiv(aWallMs, kMsPerDay);
  const double time = static_cast<double>(aWallMs - day * kMsPerDay) / static_cast<double>(kMsPerDay);
  return day >= 0 ? static_cast<double>(day) + time : static_cast<double>(day) - time;
}

double WallX(int64_t aSeconds, int64_t aOffset) {
  return FromWallMs((aSeconds + aOffset) * 1000 + kUnixEpochDay * kMsPerDay);
}

}  // namespace

double TLocalXConverter::operator()(int64_t aUnixMs) {
  const int64_t s = RoundMsToSeconds(aUnixMs);
  const int64_t block = FloorDiv(s, kBlockSeconds);
  if (block != FBlock) {
    FBlock = block;
    FOffset = OffsetAt(block * kBlockSeconds);
    // Zones change their offset at most once in a quarter hour: equal ends
    // mean one offset for the whole block.
    FUniform = OffsetAt(block * kBlockSeconds + kBlockSeconds - 1) == FOffset;
  }
  return WallX(s, FUniform ? FOffset : OffsetAt(s));
}

double LocalX(int64_t aUnixMs) {
  const int64_t s = RoundMsToSeconds(aUnixMs);
  return WallX(s, OffsetAt(s));
}

int64_t XToUnixMs(double aX) {
  try {
    return DateTimeToUnixMs(aX);
  } catch (const std::exception&) {
    return 0;
  }
}

std::string MomentText(int64_t aSpanMs) {
  const int64_t s = RoundMsToSeconds(aSpanMs);
  char text[64];
  std::snprintf(text, sizeof text, "%.02" PRId64 ":%.02" PRId64 ":%.02" PRId64, s / 3600, (s % 3600) / 60, s % 60);
  return text;
}

}  // namespace mrl
