#include "windows/views/FastLineSeries.h"

#include <cmath>
#include <limits>

namespace mrl {

void TFastLineSeries::Clear() {
  FX.clear();
  FY.clear();
  FNull.clear();
}

bool TFastLineSeries::FindXBracket(double aX, std::size_t& aLo, std::size_t& aHi) const {
  if (FX.empty() || !(aX >= FX.front()) || !(aX <= FX.back())) return false;
  std::size_t lo = 0, hi = FX.size() - 1;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (aX <= FX[mid])
      hi = mid;
    else
      lo = mid;
  }
  aLo = lo;
  aHi = hi;
  return true;
}

int64_t TFastLineSeries::NearestIndex(double aX) const {
  std::size_t lo, hi;
  if (!FindXBracket(aX, lo, hi)) return -1;
  if (FX[lo] == aX) return static_cast<int64_t>(lo);
  if (FX[hi] == aX) return static_cast<int64_t>(hi);
  return static_cast<int64_t>(FX[hi] - aX >= aX - FX[lo] ? lo : hi);
}

double TFastLineSeries::YValueAt(double aX) const {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::size_t lo, hi;
  if (!FindXBracket(aX, lo, hi) || FNull[lo] != 0 || FNull[hi] != 0) return kNaN;
  // Two readings on one date-time: the earlier one's value, not 0/0.
  if (lo == hi || FX[hi] == FX[lo]) return FY[lo];
  return FY[lo] + (FY[hi] - FY[lo]) / (FX[hi] - FX[lo]) * (aX - FX[lo]);
}

void TFastLineSeries::SetPointValue(std::size_t i, double aY) {
  FY[i] = aY;
  FNull[i] = 0;
}

void TFastLineSeries::SetNullPointValue(std::size_t i, double aY) {
  FY[i] = aY;
  FNull[i] = 1;
}

}  // namespace mrl
