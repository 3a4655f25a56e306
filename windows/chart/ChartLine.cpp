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
  const uint64_t n = FFirst + FSeries.Count() - 1;
  while (!FMinQueue.empty() && FSeries.Y(static_cast<std::size_t>(FMinQueue.back() - FFirst)) >= aY) FMinQueue.pop_back();
  FMinQueue.push_back(n);
  while (!FMaxQueue.empty() && FSeries.Y(static_cast<std::size_t>(FMaxQueue.back() - FFirst)) <= aY) FMaxQueue.pop_back();
  FMaxQueue.push_back(n);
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
  FSeries.DeleteFirst();
  if (!FMinQueue.empty() && FMinQueue.front() == FFirst) FMinQueue.pop_front();
  if (!FMaxQueue.empty() && FMaxQueue.front() == FFirst) FMaxQueue.pop_front();
  ++FFirst;
}

void TChartLine::Clear() {
  FSeries.Clear();
  FMinQueue.clear();
  FMaxQueue.clear();
  FExtremesValid = true;
  FFirst = 0;
}

void TChartLine::Rebuild() const {
  FMinQueue.clear();
  FMaxQueue.clear();
  for (std::size_t i = 0; i < FSeries.Count(); ++i) {
    const double y = FSeries.Y(i);
    while (!FMinQueue.empty() && FSeries.Y(static_cast<std::size_t>(FMinQueue.back() - FFirst)) >= y) FMinQueue.pop_back();
    FMinQueue.push_back(FFirst + i);
    while (!FMaxQueue.empty() && FSeries.Y(static_cast<std::size_t>(FMaxQueue.back() - FFirst)) <= y) FMaxQueue.pop_back();
    FMaxQueue.push_back(FFirst + i);
  }
  FExtremesValid = true;
}

double TChartLine::MinY() const {
  if (FSeries.Count() == 0) return 0;
  if (!FExtremesValid) Rebuild();
  return FSeries.Y(static_cast<std::size_t>(FMinQueue.front() - FFirst));
}

double TChartLine::MaxY() const {
  if (FSeries.Count() == 0) return 0;
  if (!FExtremesValid) Rebuild();
  return FSeries.Y(static_cast<std::size_t>(FMaxQueue.front() - FFirst));
}

}  // namespace mrl
