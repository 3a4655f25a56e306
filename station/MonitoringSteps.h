#pragma once
// The monitoring screens' part of the station: the screens of the
// configuration folder, loaded once the devices are, served to the web
// server (their pictures, downloads and image-map areas). A screen owns no
// automatic report; it is a report target for whoever renders one.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "station/HeldWindows.h"
#include "station/Station.h"

namespace mrl {

class TMonitoringFrameModel;

// The program's step hook with the monitoring screens' step put before the
// web server's (and before the program's own steps there).
TStation::TProgramSteps WithMonitoringSteps(TStation::TProgramSteps aProgramSteps,
                                            std::function<void(const std::string&)> aError);

// The screens the station holds (main thread).
std::vector<TMonitoringFrameModel*> StationMonitoringFrames();
// While the step runs: the loaded screens no view shows yet, each borrowed
// for a view; a new screen taken into the station's list. Both answer
// nothing when the step does not run.
std::vector<TBorrowedWindow<TMonitoringFrameModel>> BorrowStationMonitorings();
TBorrowedWindow<TMonitoringFrameModel> AdoptStationMonitoring(std::unique_ptr<TMonitoringFrameModel>& aScreen);
bool StationMonitoringsRunning();

}  // namespace mrl
