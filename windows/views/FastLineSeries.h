#pragma once
// A chart line as the windows compute with it: points in ascending X (local
// date-times as day numbers with a fraction), each with a Y and a null mark
// (a gap in the line), and the value lookups the chart and its views use.
// The lookups search binarily and allocate nothing. Points leave at the
// front as cheaply as they come at the back (a live chart's sliding window):
// they live in a ring of a power-of-two size, which grows by doubling and
// never moves the points that stay. A point is its X and Y; the null marks
// are kept beside them only once the line has had a null point, so a plot of
// a million rows writes two numbers per point.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace mrl {

class TParameter;

class TFastLineSeries {
 public:
  // The parameter the line shows; null for a view's own line.
  TParameter* Tag = nullptr;

  void AddPoint(double aX, double aY) {
    if (FCount == FSize) Grow(FCount + 1);
    const std::size_t at = (FHead + FCount++) & FMask;
    FPoints[at] = {aX, aY};
    if (!FNulls.empty()) FNulls[at] = 0;
  }
  void AddNullPoint(double aX, double aY = 0) {
    if (FCount == FSize) Grow(FCount + 1);
    if (FNulls.empty()) FNulls.assign(FSize, 0);
    const std::size_t at = (FHead + FCount++) & FMask;
    FPoints[at] = {aX, aY};
    FNulls[at] = 1;
  }
  void Clear() {
    FHead = FCount = 0;
    FNulls.clear();
  }
  // Room for that many points in all (a plot knows its row count).
  void Reserve(std::size_t aCount) {
    if (aCount > FSize) Grow(aCount);
  }
  // Drops the first point (none on an empty line).
  void DeleteFirst() {
    if (FCount == 0) return;
    FHead = (FHead + 1) & FMask;
    --FCount;
  }
  std::size_t Count() const { return FCount; }
  double X(std::size_t i) const { return At(i).X; }
  double Y(std::size_t i) const { return At(i).Y; }
  bool IsNull(std::size_t i) const { return !FNulls.empty() && FNulls[(FHead + i) & FMask] != 0; }

  // The two neighbouring points around aX: X[lo] <= aX <= X[hi], hi = lo + 1
  // (lo = hi = 0 for a single point), aX > X[lo] whenever lo > 0. False for
  // an empty line and outside [first X, last X].
  bool FindXBracket(double aX, std::size_t& aLo, std::size_t& aHi) const;
  // The nearest point; a tie goes to the lower index; -1 outside the X range.
  int64_t NearestIndex(double aX) const;
  // The linear interpolation between the bracket's points; NaN outside the X
  // range or when either point of the bracket is null.
  double YValueAt(double aX) const;
  void SetPointValue(std::size_t i, double aY);
  void SetNullPointValue(std::size_t i, double aY);

 private:
  struct TPoint {
    double X, Y;
  };
  // A ring of at least aCount points, the current ones first.
  void Grow(std::size_t aCount);
  TPoint& At(std::size_t i) { return FPoints[(FHead + i) & FMask]; }
  const TPoint& At(std::size_t i) const { return FPoints[(FHead + i) & FMask]; }
  // The ring, FSize places (0 or a power of two); the places past the
  // points are left unset.
  std::unique_ptr<TPoint[]> FPoints;
  std::size_t FSize = 0;
  // One mark per place of the ring (1: null); empty while no point is null.
  std::vector<uint8_t> FNulls;
  std::size_t FHead = 0, FCount = 0, FMask = 0;

 public:
  TFastLineSeries() = default;
  TFastLineSeries(const TFastLineSeries& aOther) { *this = aOther; }
  TFastLineSeries& operator=(const TFastLineSeries& aOther);
  TFastLineSeries(TFastLineSeries&&) noexcept = default;
  TFastLineSeries& operator=(TFastLineSeries&&) noexcept = default;
};

}  // namespace mrl
