/*
 * Holds a chart line's points and keeps the extremes of their Y values at hand while points come
 * and go. Once points leave at the front, SplitAll stores the extremes from each index to the end,
 * so dropping a point just advances FFront. Changing a value marks the extremes invalid, and the
 * next request for them runs Rebuild.
 */
#include <algorithm>
#include <limits>

#include "windows/chart/ChartStatistic.h"

namespace mrl {

TChartLine::TChartLine(TChartLineKind aKind, TChartLine* aParent) : FKind(aKind), FParent(aParent) {}

TChartPen TChartLine::Pen() const {
  switch (FKind) {
    case TChartLineKind::Threshold: return TChartPen::Dotted;
    case TChartLineKind::Maximum:
    case TChartLineKind::Minimum: return TChartPen::Dashed;
    default: return TChartPen::Solid;
  }
}

TChartLabelEnd TChartLine::LabelEnd() const {
  return FKind == TChartLineKind::Maximum || FKind == TChartLineKind::Minimum ? TChartLabelEnd::Left
                                                                              : TChartLabelEnd::Right;
}

void TChartLine::SetPointValue(std::size_t i, double aY) {
  FSeries.SetPointValue(i, aY);
  Invalidate();
}

void TChartLine::SetNullPointValue(std::size_t i, double aY) {
  FSeries.SetNullPointValue(i, aY);
  Invalidate();
}

void TChartLine::KeepPoints(const std::vector<std::size_t>& aIndices) {
  TFastLineSeries kept;
  kept.Tag = FSeries.Tag;
  kept.Reserve(aIndices.size());
  for (const std::size_t i : aIndices) {
    if (FSeries.IsNull(i))
      kept.AddNullPoint(FSeries.X(i), FSeries.Y(i));
    else
      kept.AddPoint(FSeries.X(i), FSeries.Y(i));
  }
  // The old rings go first: a Clear of a line sharing its X ring would
  // make it a new one.
  FSeries = TFastLineSeries();
  Clear();
  FSeries = std::move(kept);
  // Works out the extremes for the kept points, which Clear has just reset.
  for (std::size_t i = 0; i < FSeries.Count(); ++i) Push(FSeries.Y(i));
}

void TChartLine::Invalidate() {
  FExtremesValid = false;
  FFront = FFrontEnd = nullptr;
}

// Must run while the leaving point is still in the series: SplitAll counts it in, and the
// increment then steps over it. With invalid extremes the flag is enough, as Rebuild splits later.
void TChartLine::LeaveFront() {
  FSplit = true;
  if (!FExtremesValid) return;
  SplitAll();
  ++FFront;
}

double TChartLine::BackMinY() const {
  if (FSeries.Count() == 0) return 0;
  if (!FExtremesValid) {
    Rebuild();
    // Asks MinY again because Rebuild may have put all points in the front part, where FMin is
    // NaN.
    return MinY();
  }
  return FMin;
}

double TChartLine::BackMaxY() const {
  if (FSeries.Count() == 0) return 0;
  if (!FExtremesValid) {
    Rebuild();
    return MaxY();
  }
  return FMax;
}

void TChartLine::SplitAll() const {
  // Every current point goes to the front part, its suffixes' extremes
  // from the last point back.
  const std::size_t n = FSeries.Count();
  // For Y values 1, 4, 3 the pairs become {1, 4}, {3, 4}, {3, 3}; dropping the 1 leaves {3, 4}
  // without a new scan.
  FSuffix.resize(n);
  if (n > 0) {
    double lo = FSeries.Y(n - 1), hi = lo;
    for (std::size_t i = n; i-- > 0;) {
      const double y = FSeries.Y(i);
      lo = std::min(lo, y);
      hi = std::max(hi, y);
      FSuffix[i] = {lo, hi};
    }
  }
  FFront = FSuffix.data();
  FFrontEnd = FFront + n;
  FBack = false;
  FMin = FMax = std::numeric_limits<double>::quiet_NaN();
}

void TChartLine::Clear() {
  FSeries.Clear();
  FSuffix.clear();
  FFront = FFrontEnd = nullptr;
  FSplit = false;
  FBack = false;
  FExtremesValid = true;
  FMin = FMax = 0;
}

void TChartLine::Rebuild() const {
  FExtremesValid = true;
  if (FSplit) {
    SplitAll();
    return;
  }
  FMin = FMax = 0;
  FBack = FSeries.Count() > 0;
  for (std::size_t i = 0; i < FSeries.Count(); ++i) {
    const double y = FSeries.Y(i);
    if (i == 0) FMin = FMax = y;
    FMin = std::min(FMin, y);
    FMax = std::max(FMax, y);
  }
}

}  // namespace mrl
