#pragma once
// A chart line as the windows compute with it: points in ascending X (local
// date-times as day numbers with a fraction), each with a Y and a null mark
// (a gap in the line), and the value lookups the chart and its views use.
// The lookups search binarily and allocate nothing. Points leave at the
// front as cheaply as they come at the back (a live chart's sliding window).
#include <cstddef>
#include <cstdint>
#include <deque>

namespace mrl {

class TParameter;

class TFastLineSeries {
 public:
  // The parameter the line shows; null for a view's own line.
  TParameter* Tag = nullptr;

  void AddPoint(double aX, double aY) { FPoints.push_back({aX, aY, false}); }
  void AddNullPoint(double aX, double aY = 0) { FPoints.push_back({aX, aY, true}); }
  void Clear();
  // Drops the first point (none on an empty line).
  void DeleteFirst() {
    if (!FPoints.empty()) FPoints.pop_front();
  }
  std::size_t Count() const { return FPoints.size(); }
  double X(std::size_t i) const { return FPoints[i].X; }
  double Y(std::size_t i) const { return FPoints[i].Y; }
  bool IsNull(std::size_t i) const { return FPoints[i].Null; }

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
    bool Null;
  };
  std::deque<TPoint> FPoints;
};

}  // namespace mrl
