#pragma once
// The data windows' own dialogs: statistic views, colours, the chart's export
// size and Y bounds, and automatic reports. Each is modal and returns when
// the user has answered; nothing is changed on Cancel.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "windows/views/StatisticView.h"

class QWidget;

namespace mrl {

class TAutoreport;
class TParameter;

// A new view over some of the window's parameters; null on Cancel.
std::unique_ptr<TStatisticView> AddStatisticView(const std::vector<TParameter*>& aParameters,
                                                 TStatisticViewKind aViewKind, QWidget* aParent = nullptr);
// The same for one window kind each.
std::unique_ptr<TStatisticView> AddStatisticViewGrid(const std::vector<TParameter*>& aParameters,
                                                     QWidget* aParent = nullptr);
std::unique_ptr<TStatisticView> AddStatisticViewChart(const std::vector<TParameter*>& aParameters,
                                                      QWidget* aParent = nullptr);
std::unique_ptr<TStatisticView> AddStatisticViewSummary(const std::vector<TParameter*>& aParameters,
                                                        QWidget* aParent = nullptr);
// True when the user confirmed and the view was changed.
bool EditStatisticView(TStatisticView& aStatisticView, const std::vector<TParameter*>& aParameters,
                       QWidget* aParent = nullptr);

// aColor: 32-bit ARGB, in and out.
bool PickColor(const std::string& aText, uint32_t& aColor, QWidget* aParent = nullptr);
// Width and height in pixels, each 1..16384.
bool EditChartSize(int& aWidth, int& aHeight, QWidget* aParent = nullptr);
// OK only with aMinimum < aMaximum.
bool EditYAxisBoundaries(double& aMinimum, double& aMaximum, int aDecimalDigits, QWidget* aParent = nullptr);

// True only on OK, the report then holding the dialog's values.
bool EditAutoreport(TAutoreport& aAutoreport, QWidget* aParent = nullptr);

}  // namespace mrl
