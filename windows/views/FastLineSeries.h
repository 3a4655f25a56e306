#pragma once
// A chart line as the windows compute with it: points in ascending X (local
// date-times as day numbers with a fraction), each with a Y and a null mark
// (a gap in the line), and the value lookups the chart and its views use.
// The lookups search binarily and allocate nothing. Points leave at the
// front as cheaply as they come at the back (a live chart's sliding window):
// they live in rings of a power-of-two size, which grow by doubling and
// never move the points that stay. X and Y are rings of their own, and the
// lines of one plot that take a point from every row share one X ring (a
// line copies it before it changes it); the null marks are kept only once
// the line has had a null point. So a plot of N lines over a million rows
// writes N + 1 numbers per row.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace mrl {

class TParameter;

class TFastLineSeries {
 public:
  // The parameter the line shows; null for a view's own line.
  TParameter* Tag = nullptr;

  void AddPoint(double aX, double aY) {
    const std::size_t at = Slot();
    FX.get()[at] = aX;
    FY[at] = aY;
    if (FNulls) FNulls[at] = 0;
  }
  void AddNullPoint(double aX, double aY = 0) {
    const std::size_t at = Slot();
    if (!FNulls) MarkNulls();
    FX.get()[at] = aX;
    FY[at] = aY;
    FNulls[at] = 1;
  }
  // A plot's shared X: a point of which only the Y is written now; its X is
  // the lead line's of the same index, once ShareX(lead) has run. A line
  // filled so reads no X before that.
  void AddY(double aY, bool aNull) {
    if (Count() == FSize) Grow(Count() + 1);
    const std::size_t at = FEnd++ & FMask;
    FY[at] = aY;
    if (aNull && !FNulls) MarkNulls();
    if (FNulls) FNulls[at] = aNull ? 1 : 0;
  }
  // Gives its points aLead's X values, sharing aLead's X ring where both
  // rings match; false (nothing changed) unless both hold as many points.
  bool ShareX(const TFastLineSeries& aLead);
  void Clear() {
    FHead = FEnd = 0;
    FNulls.reset();
    // A ring shared with other lines is left to them.
    if (FX.use_count() > 1) FX = std::shared_ptr<double[]>(new double[FSize]);
    FRoom = FSize;
  }
  // Room for that many points in all (a plot knows its row count).
  void Reserve(std::size_t aCount) {
    if (aCount > FSize) Grow(aCount);
  }
  // Drops the first point (none on an empty line).
  void DeleteFirst() {
    if (FEnd != FHead) ++FHead;
  }
  std::size_t Count() const { return FEnd - FHead; }
  double X(std::size_t i) const { return FX.get()[(FHead + i) & FMask]; }
  double Y(std::size_t i) const { return FY[(FHead + i) & FMask]; }
  bool IsNull(std::size_t i) const { return FNulls && FNulls[(FHead + i) & FMask] != 0; }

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
  // The place of a new last point, the X ring made the line's own first.
  std::size_t Slot() {
    if (Count() >= FRoom) [[unlikely]]
      MakeRoom();
    return FEnd++ & FMask;
  }
  // Rings of at least aCount places, the line's own, the current points first.
  void Grow(std::size_t aCount);
  void MakeRoom();
  // The null marks made, none null.
  void MarkNulls();
  // The rings, FSize places each (0 or a power of two); the places past the
  // points are left unset.
  std::shared_ptr<double[]> FX;
  std::unique_ptr<double[]> FY;
  std::size_t FSize = 0;
  // One mark per place of the ring (1: null); none while no point is null.
  std::unique_ptr<uint8_t[]> FNulls;
  // The first point's position and the one past the last, not wrapped (the
  // place is the position & FMask): a deletion and an append each move one.
  std::size_t FHead = 0, FEnd = 0, FMask = 0;
  // The points an append takes before it must look at the rings: FSize, or 0
  // while the X ring may be shared.
  mutable std::size_t FRoom = 0;

 public:
  TFastLineSeries() = default;
  TFastLineSeries(const TFastLineSeries& aOther) { *this = aOther; }
  TFastLineSeries& operator=(const TFastLineSeries& aOther);
  TFastLineSeries(TFastLineSeries&&) noexcept = default;
  TFastLineSeries& operator=(TFastLineSeries&&) noexcept = default;
};

}  // namespace mrl
