#include "windows/views/FastLineSeries.h"

#include <cmath>
#include <limits>

namespace mrl {

void TFastLineSeries::Clear() {
  FPoints.clear();
  FFirst = 0;
}

void TFastLineSeries::Compact() {
  FPoints.erase(FPoints.begin(), FPoints.begin() + static_cast<std::ptrdiff_t>(FFirst));
  FFirst = 0;
}

bool TFastLineSeries::FindXBracket(double aX, std::size_t& aLo, std::size_t& aHi) const {
  if (Count() == 0 || !(aX >= At(0).X) || !(aX <= FPoints.back().X)) return false;
  std::size_t lo = 0, hi = Count() - 1;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (aX <= At(mid).X)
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
  if (At(lo).X == aX) return static_cast<int64_t>(lo);
  if (At(hi).X == aX) return static_cast<int64_t>(hi);
  return static_cast<int64_t>(At(hi).X - aX >= aX - At(lo).X ? lo : hi);
}

double TFastLineSeries::YValueAt(double aX) const {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::size_t lo, hi;
  if (!FindXBracket(aX, lo, hi) || At(lo).Null || At(hi).Null) return kNaN;
  // Two readings on one date-time: the earlier one's value, not 0/0.
  if (lo == hi || At(hi).X == At(lo).X) return At(lo).Y;
  return At(lo).Y + (At(hi).Y - At(lo).Y) / (At(hi).X - At(lo).X) * (aX - At(lo).X);
}

void TFastLineSeries::SetPointValue(std::size_t i, double aY) {
  At(i).Y = aY;
  At(i).Null = false;
}

void TFastLineSeries::SetNullPointValue(std::size_t i, double aY) {
  At(i).Y = aY;
  At(i).Null = true;
}

}  // namespace mrl
