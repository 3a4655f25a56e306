#include "windows/views/FastLineSeries.h"

#include <cmath>
#include <limits>

namespace mrl {

void TFastLineSeries::Clear() { FPoints.clear(); }

bool TFastLineSeries::FindXBracket(double aX, std::size_t& aLo, std::size_t& aHi) const {
  if (FPoints.empty() || !(aX >= FPoints.front().X) || !(aX <= FPoints.back().X)) return false;
  std::size_t lo = 0, hi = FPoints.size() - 1;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (aX <= FPoints[mid].X)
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
  if (FPoints[lo].X == aX) return static_cast<int64_t>(lo);
  if (FPoints[hi].X == aX) return static_cast<int64_t>(hi);
  return static_cast<int64_t>(FPoints[hi].X - aX >= aX - FPoints[lo].X ? lo : hi);
}

double TFastLineSeries::YValueAt(double aX) const {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::size_t lo, hi;
  if (!FindXBracket(aX, lo, hi) || FPoints[lo].Null || FPoints[hi].Null) return kNaN;
  // Two readings on one date-time: the earlier one's value, not 0/0.
  if (lo == hi || FPoints[hi].X == FPoints[lo].X) return FPoints[lo].Y;
  return FPoints[lo].Y + (FPoints[hi].Y - FPoints[lo].Y) / (FPoints[hi].X - FPoints[lo].X) * (aX - FPoints[lo].X);
}

void TFastLineSeries::SetPointValue(std::size_t i, double aY) {
  FPoints[i].Y = aY;
  FPoints[i].Null = false;
}

void TFastLineSeries::SetNullPointValue(std::size_t i, double aY) {
  FPoints[i].Y = aY;
  FPoints[i].Null = true;
}

}  // namespace mrl
