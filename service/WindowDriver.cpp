#include "service/WindowDriver.h"

#include <exception>
#include <optional>
#include <stdexcept>

#include "core/Config.h"
#include "core/ProcessObjects.h"
#include "core/Schedule.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "render/RenderSetup.h"
#include "station/Station.h"
#include "windows/AttachableFrameModel.h"
#include "windows/reports/Autoreport.h"
#include "windows/reports/Scheduler.h"

namespace mrl {

TWindowExportResult ExportWindows(const TWindowExportRequest& aRequest) {
  TWindowExportResult result;
  if (!IsMainThread()) SetMainThread();
  // The service draws its charts and puts its logo into PDF pages through
  // this set-up; the files here come out as the service's reports would.
  std::optional<TRenderingScope> rendering;
  if (RenderEnvironment() == nullptr) rendering.emplace();
  SetConfigDirectoryOverride(aRequest.ConfigDirectory);
  RegisterStationClasses();
  TStation station(TStationProgram::Service,
                   TStationSinks{[&](const std::string& aText) { result.Errors.push_back(aText); }, nullptr, nullptr});
  // The recorded rows are what is exported: no device polls.
  station.Objects().SetSkipAutostart(true);
  TProcessSteps steps;
  station.AddSteps(steps);
  try {
    steps.StartAll();
    TScheduler* scheduler = station.Scheduler();
    if (scheduler == nullptr) throw std::runtime_error("the station's scheduler did not start");
    // No report of the folder's own fires while its windows are exported.
    scheduler->StopTimer();
    ForceDirectories(aRequest.OutputFolder);
    const std::string folder = IncludeTrailingPathDelimiter(aRequest.OutputFolder);
    const TAutoreport::TPeriod period{UnixMsToDateTime(aRequest.Start), UnixMsToDateTime(aRequest.End),
                                      aRequest.Start, aRequest.End};
    for (IReportTarget* target : scheduler->ReportTargets()) {
      TAttachableFrameModel& frame = target->ReportFrame();
      if (!aRequest.Windows.empty()) {
        bool chosen = false;
        for (const TGUID& g : aRequest.Windows) chosen = chosen || g == frame.GUID();
        if (!chosen) continue;
      }
      try {
        for (const auto& [bytes, name] : RenderReportFiles(*target, period, [](TReportFormat) { return true; }, false)) {
          AtomicWriteFile(folder + name, bytes);
          result.Files.push_back(folder + name);
        }
      } catch (const std::exception& e) {
        result.Errors.push_back(frame.Caption() + ": " + e.what());
      }
    }
  } catch (const std::exception& e) {
    result.Errors.push_back(e.what());
  }
  steps.StopAll();
  SetConfigDirectoryOverride("");
  return result;
}

}  // namespace mrl
