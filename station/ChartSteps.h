#pragma once
// The chart windows' part of the station: the chart windows of the
// configuration folder, loaded once the devices are, served to the web server
// with the short-lived chart of one device object that a device-chart
// download asks for, and handed to the scheduler for their reports.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "station/HeldWindows.h"
#include "station/Station.h"

namespace mrl {

class TChartStatisticModel;

// The program's step hook with the chart windows' step put before the web
// server's (and before the program's own steps there).
TStation::TProgramSteps WithChartSteps(TStation& aStation, TStation::TProgramSteps aProgramSteps,
                                       std::function<void(const std::string&)> aError);

// While the chart step runs (main thread): the loaded charts no view shows
// yet, each borrowed for a view; a new chart taken into the station's list.
// Both answer nothing when the step does not run.
std::vector<TBorrowedWindow<TChartStatisticModel>> BorrowStationCharts();
TBorrowedWindow<TChartStatisticModel> AdoptStationChart(std::unique_ptr<TChartStatisticModel>& aChart);
bool StationChartsRunning();
// Every chart the step holds, borrowed or not (main thread).
std::vector<TChartStatisticModel*> StationChartFrames();

}  // namespace mrl
