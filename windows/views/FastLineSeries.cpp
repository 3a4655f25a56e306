#include "windows/views/FastLineSeries.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace mrl {

namespace {

// The aCount places of a ring from aHead on, moved to the start of aTo.
template <class T>
void Unwrap(const T* aFrom, std::size_t aSize, std::size_t aHead, std::size_t aCount, T* aTo) {
  if (aCount == 0) return;
  const std::size_t first = std::min(aCount, aSize - aHead);
  // Bytes: a place that was reserved but never written is copied as it is.
  std::memcpy(aTo, aFrom + aHead, first * sizeof(T));
  std::memcpy(aTo + first, aFrom, (aCount - first) * sizeof(T));
}

}  // namespace

void TFastLineSeries::Grow(std::size_t aCount) {
  std::size_t size = FSize == 0 ? 16 : FSize;
  while (size < aCount) size *= 2;
  // Left unset: a plot writes every place it reserves, once.
  std::shared_ptr<double[]> xs(new double[size]);
  std::unique_ptr<double[]> ys(new double[size]);
  std::unique_ptr<uint8_t[]> nulls(FNulls ? new uint8_t[size]() : nullptr);
  const std::size_t count = Count();
  if (FSize > 0) {
    const std::size_t head = FHead & FMask;
    Unwrap(FX.get(), FSize, head, count, xs.get());
    Unwrap(FY.get(), FSize, head, count, ys.get());
    if (nulls) Unwrap(FNulls.get(), FSize, head, count, nulls.get());
  }
  FX = std::move(xs);
  FY = std::move(ys);
  FNulls = std::move(nulls);
  FSize = size;
  FHead = 0;
  FEnd = count;
  FMask = size - 1;
  FRoom = size;
}

void TFastLineSeries::MakeRoom() {
  if (FRoom < FSize && FX.use_count() <= 1) FRoom = FSize;
  if (Count() >= FRoom) Grow(Count() + 1);
}

void TFastLineSeries::MarkNulls() { FNulls.reset(new uint8_t[FSize]()); }

bool TFastLineSeries::ShareX(const TFastLineSeries& aLead) {
  if (&aLead == this || aLead.Count() != Count()) return false;
  if (aLead.FSize == FSize && (aLead.FHead & aLead.FMask) == (FHead & FMask)) {
    FX = aLead.FX;
    // The lead's appends must look too: the place one writes may still
    // hold a point of this line.
    FRoom = aLead.FRoom = 0;
  } else {
    // Rings of other sizes: the lead's X copied place by place.
    if (FX.use_count() > 1) FX = std::shared_ptr<double[]>(new double[FSize]);
    FRoom = FSize;
    for (std::size_t i = 0; i < Count(); ++i) FX[(FHead + i) & FMask] = aLead.X(i);
  }
  return true;
}

TFastLineSeries& TFastLineSeries::operator=(const TFastLineSeries& aOther) {
  if (this == &aOther) return *this;
  Tag = aOther.Tag;
  Clear();
  Reserve(aOther.Count());
  for (std::size_t i = 0; i < aOther.Count(); ++i) {
    if (aOther.IsNull(i))
      AddNullPoint(aOther.X(i), aOther.Y(i));
    else
      AddPoint(aOther.X(i), aOther.Y(i));
  }
  return *this;
}

bool TFastLineSeries::FindXBracket(double aX, std::size_t& aLo, std::size_t& aHi) const {
  if (Count() == 0 || !(aX >= X(0)) || !(aX <= X(Count() - 1))) return false;
  std::size_t lo = 0, hi = Count() - 1;
  while (hi - lo > 1) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (aX <= X(mid))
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
  if (X(lo) == aX) return static_cast<int64_t>(lo);
  if (X(hi) == aX) return static_cast<int64_t>(hi);
  return static_cast<int64_t>(X(hi) - aX >= aX - X(lo) ? lo : hi);
}

double TFastLineSeries::YValueAt(double aX) const {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  std::size_t lo, hi;
  if (!FindXBracket(aX, lo, hi) || IsNull(lo) || IsNull(hi)) return kNaN;
  // Two readings on one date-time: the earlier one's value, not 0/0.
  if (lo == hi || X(hi) == X(lo)) return Y(lo);
  return Y(lo) + (Y(hi) - Y(lo)) / (X(hi) - X(lo)) * (aX - X(lo));
}

void TFastLineSeries::SetPointValue(std::size_t i, double aY) {
  FY[(FHead + i) & FMask] = aY;
  if (FNulls) FNulls[(FHead + i) & FMask] = 0;
}

void TFastLineSeries::SetNullPointValue(std::size_t i, double aY) {
  FY[(FHead + i) & FMask] = aY;
  if (!FNulls) MarkNulls();
  FNulls[(FHead + i) & FMask] = 1;
}

}  // namespace mrl
