#include "windows/views/FastLineSeries.h"

#include <cmath>
#include <limits>

namespace mrl {

void TFastLineSeries::Grow(std::size_t aCount) {
  std::size_t size = FSize == 0 ? 16 : FSize;
  while (size < aCount) size *= 2;
  // Left unset: a plot writes every place it reserves, once.
  std::unique_ptr<TPoint[]> points(new TPoint[size]);
  std::vector<uint8_t> nulls(FNulls.empty() ? 0 : size);
  for (std::size_t i = 0; i < FCount; ++i) {
    points[i] = At(i);
    if (!nulls.empty()) nulls[i] = FNulls[(FHead + i) & FMask];
  }
  FPoints = std::move(points);
  FNulls = std::move(nulls);
  FSize = size;
  FHead = 0;
  FMask = size - 1;
}

TFastLineSeries& TFastLineSeries::operator=(const TFastLineSeries& aOther) {
  if (this == &aOther) return *this;
  Tag = aOther.Tag;
  Clear();
  Reserve(aOther.FCount);
  for (std::size_t i = 0; i < aOther.FCount; ++i) {
    if (aOther.IsNull(i))
      AddNullPoint(aOther.X(i), aOther.Y(i));
    else
      AddPoint(aOther.X(i), aOther.Y(i));
  }
  return *this;
}

bool TFastLineSeries::FindXBracket(double aX, std::size_t& aLo, std::size_t& aHi) const {
  if (Count() == 0 || !(aX >= At(0).X) || !(aX <= At(Count() - 1).X)) return false;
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
  if (!FindXBracket(aX, lo, hi) || IsNull(lo) || IsNull(hi)) return kNaN;
  // Two readings on one date-time: the earlier one's value, not 0/0.
  if (lo == hi || At(hi).X == At(lo).X) return At(lo).Y;
  return At(lo).Y + (At(hi).Y - At(lo).Y) / (At(hi).X - At(lo).X) * (aX - At(lo).X);
}

void TFastLineSeries::SetPointValue(std::size_t i, double aY) {
  At(i).Y = aY;
  if (!FNulls.empty()) FNulls[(FHead + i) & FMask] = 0;
}

void TFastLineSeries::SetNullPointValue(std::size_t i, double aY) {
  At(i).Y = aY;
  if (FNulls.empty()) FNulls.assign(FSize, 0);
  FNulls[(FHead + i) & FMask] = 1;
}

}  // namespace mrl
