/*
 * Shifts instants between the Unix epoch and those of FILETIME and automation dates by fixed
 * offsets; no time zone enters.
 */
#include "opcserver/com/Variant.h"

#include <cmath>

namespace mrl::com {

namespace {
// 1601-01-01 to 1970-01-01 in milliseconds, and 1899-12-30 to 1970-01-01 in days.
constexpr int64_t kFileTimeEpochMs = 11644473600000LL;
constexpr double kOleEpochDays = 25569.0;
constexpr double kMsPerDay = 86400000.0;
}  // namespace

TFileTime FileTimeFromUnixMs(int64_t aUnixMs) {
  // Below this bound the sum is negative, and the unsigned cast would wrap it to a huge tick
  // count.
  if (aUnixMs < -kFileTimeEpochMs) return {};
  return TFileTime::FromTicks(static_cast<uint64_t>(aUnixMs + kFileTimeEpochMs) * 10000u);
}

int64_t UnixMsFromFileTime(const TFileTime& aFileTime) {
  return static_cast<int64_t>(aFileTime.Ticks() / 10000u) - kFileTimeEpochMs;
}

double OleDateFromUnixMs(int64_t aUnixMs) { return kOleEpochDays + static_cast<double>(aUnixMs) / kMsPerDay; }

int64_t UnixMsFromOleDate(double aDate) {
  // Rounds because a day fraction is seldom exact in binary; truncation could lose a millisecond.
  return static_cast<int64_t>(std::llround((aDate - kOleEpochDays) * kMsPerDay));
}

}  // namespace mrl::com
