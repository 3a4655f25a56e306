#pragma once
// When the chart's small number dialogs may be confirmed. An image size of
// 0, a negative one or one of 2^31 pixels only fails later (or takes the
// memory of the machine), and a Y axis whose minimum is not below its
// maximum shows nothing, so neither is offered to the caller.
#include <cmath>

namespace mrl {

// The sides of a saved chart image, in pixels.
inline constexpr int kChartSizeMinimum = 1;
inline constexpr int kChartSizeMaximum = 16384;

constexpr bool ChartSizeValid(long long aWidth, long long aHeight) {
  return aWidth >= kChartSizeMinimum && aWidth <= kChartSizeMaximum && aHeight >= kChartSizeMinimum &&
         aHeight <= kChartSizeMaximum;
}

inline bool YAxisBoundariesValid(double aMinimum, double aMaximum) {
  return std::isfinite(aMinimum) && std::isfinite(aMaximum) && aMinimum < aMaximum;
}

}  // namespace mrl
