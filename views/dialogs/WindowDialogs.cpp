#include "views/dialogs/WindowDialogs.h"

// Answers "cancelled" until the dialogs are built.
namespace mrl {

std::unique_ptr<TStatisticView> AddStatisticView(const std::vector<TParameter*>&, TStatisticViewKind, QWidget*) {
  return nullptr;
}
bool EditStatisticView(TStatisticView&, const std::vector<TParameter*>&, QWidget*) { return false; }
bool PickColor(const std::string&, uint32_t&, QWidget*) { return false; }
bool EditChartSize(int&, int&, QWidget*) { return false; }
bool EditYAxisBoundaries(double&, double&, int, QWidget*) { return false; }
bool EditAutoreport(TAutoreport&, QWidget*) { return false; }

}  // namespace mrl
