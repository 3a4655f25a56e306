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

void TChartLine::Push(double aY) {
  if (!FExtremesValid) return;
  if (!FQueued) {
    if (FSeries.Count() == 1) {
      FMin = FMax = aY;
    } else {
      FMin = std::min(FMin, aY);
      FMax = std::max(FMax, aY);
    }
    return;
  }
  const uint64_t n = FFirst + FSeries.Count() - 1;
  while (!FMinQueue.empty() && FMinQueue.back().Y >= aY) FMinQueue.pop_back();
  FMinQueue.push_back({n, aY});
  while (!FMaxQueue.empty() && FMaxQueue.back().Y <= aY) FMaxQueue.pop_back();
  FMaxQueue.push_back({n, aY});
}

void TChartLine::AddPoint(double aX, double aY) {
  FSeries.AddPoint(aX, aY);
  Push(aY);
}

void TChartLine::AddNullPoint(double aX, double aY) {
  FSeries.AddNullPoint(aX, aY);
  Push(aY);
}

void TChartLine::SetPointValue(std::size_t i, double aY) {
  FSeries.SetPointValue(i, aY);
  FExtremesValid = false;
}

void TChartLine::SetNullPointValue(std::size_t i, double aY) {
  FSeries.SetNullPointValue(i, aY);
  FExtremesValid = false;
}

void TChartLine::DeleteFirst() {
  if (FSeries.Count() == 0) return;
  if (!FQueued) {
    FQueued = true;
    if (FExtremesValid) Rebuild();
  }
  if (FExtremesValid) {
    if (!FMinQueue.empty() && FMinQueue.front().N == FFirst) FMinQueue.pop_front();
    if (!FMaxQueue.empty() && FMaxQueue.front().N == FFirst) FMaxQueue.pop_front();
  }
  FSeries.DeleteFirst();
  ++FFirst;
}

void TChartLine::Clear() {
  FSeries.Clear();
  FMinQueue.clear();
  FMaxQueue.clear();
  FQueued = false;
  FExtremesValid = true;
  FMin = FMax = 0;
  FFirst = 0;
}

void TChartLine::Rebuild() const {
  FMinQueue.clear();
  FMaxQueue.clear();
  FMin = FMax = 0;
  for (std::size_t i = 0; i < FSeries.Count(); ++i) {
    const double y = FSeries.Y(i);
    if (i == 0) FMin = FMax = y;
    FMin = std::min(FMin, y);
    FMax = std::max(FMax, y);
    if (!FQueued) continue;
    while (!FMinQueue.empty() && FMinQueue.back().Y >= y) FMinQueue.pop_back();
    FMinQueue.push_back({FFirst + i, y});
    while (!FMaxQueue.empty() && FMaxQueue.back().Y <= y) FMaxQueue.pop_back();
    FMaxQueue.push_back({FFirst + i, y});
  }
  FExtremesValid = true;
}

double TChartLine::MinY() const {
  if (FSeries.Count() == 0) return 0;
  if (!FExtremesValid) Rebuild();
  return FQueued ? FMinQueue.front().Y : FMin;
}

double TChartLine::MaxY() const {
  if (FSeries.Count() == 0) return 0;
  if (!FExtremesValid) Rebuild();
  return FQueued ? FMaxQueue.front().Y : FMax;
}

}  // namespace mrl
