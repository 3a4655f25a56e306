#include <algorithm>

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
  FExtremesValid = false;
}

void TChartLine::SetNullPointValue(std::size_t i, double aY) {
  FSeries.SetNullPointValue(i, aY);
  FExtremesValid = false;
}

void TChartLine::StartSplit() {
  FSplit = true;
  if (FExtremesValid) SplitAll();
}

void TChartLine::SplitAll() const {
  // Every current point goes to the front part, its suffixes' extremes
  // from the last point back.
  const std::size_t n = FSeries.Count();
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
  FSuffixStart = FFirst;
  FSplitAt = FFirst + n;
  FBack = false;
  FMin = FMax = 0;
}

void TChartLine::Clear() {
  FSeries.Clear();
  FSuffix.clear();
  FSplit = false;
  FBack = false;
  FSplitAt = FSuffixStart = 0;
  FExtremesValid = true;
  FMin = FMax = 0;
  FFirst = 0;
}

void TChartLine::Rebuild() const {
  FExtremesValid = true;
  if (FSplit) {
    SplitAll();
    return;
  }
  FMin = FMax = 0;
  for (std::size_t i = 0; i < FSeries.Count(); ++i) {
    const double y = FSeries.Y(i);
    if (i == 0) FMin = FMax = y;
    FMin = std::min(FMin, y);
    FMax = std::max(FMax, y);
  }
}

}  // namespace mrl
