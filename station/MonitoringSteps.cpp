#include "station/MonitoringSteps.h"

#include <exception>
#include <memory>
#include <vector>

#include "remote/web/WebFrames.h"
#include "windows/monitoring/MonitoringFrame.h"

namespace mrl {

namespace {

// After the web server, which reads the screens, and before the devices.
constexpr int kStopMonitorings = 12;

// Main thread only, as the screens are used.
std::vector<std::unique_ptr<TMonitoringFrameModel>>& Screens() {
  static std::vector<std::unique_ptr<TMonitoringFrameModel>> screens;
  return screens;
}

void Release() {
  SetWebFramesProviderOf("monitorings", nullptr);
  Screens().clear();
}

}  // namespace

std::vector<TMonitoringFrameModel*> StationMonitoringFrames() {
  std::vector<TMonitoringFrameModel*> frames;
  for (const auto& s : Screens()) frames.push_back(s.get());
  return frames;
}

void AddMonitoringSteps(TProcessSteps& aSteps, std::function<void(const std::string&)> aError) {
  aSteps.Add(
      "monitorings",
      [aError] {
        Release();
        LoadMonitoringFrames(
            [] {
              Screens().push_back(std::make_unique<TMonitoringFrameModel>(true));
              return Screens().back().get();
            },
            [aError](const std::string& aFile, const std::exception& aFailure) {
              if (aError) aError(aFile + ": " + aFailure.what());
            });
        SetWebFramesProviderOf("monitorings", [] {
          std::vector<std::shared_ptr<IWebFrame>> frames;
          for (const auto& s : Screens()) frames.push_back(std::make_shared<TMonitoringWebFrame>(*s));
          return frames;
        });
      },
      [] { Release(); }, kStopMonitorings);
}

}  // namespace mrl
