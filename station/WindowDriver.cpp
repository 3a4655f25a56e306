/*
 * Exports the report windows of a configuration folder to files without a desktop. It starts a
 * service-type station with autostart skipped, collects its grids, journals and summaries as
 * report targets, and has each chosen one read the requested span and render every format it
 * offers. Written paths and error texts gather in one result, which is returned even when the
 * start fails.
 */
#include "station/WindowDriver.h"

#include <exception>

#include "core/Config.h"
#include "core/ProcessObjects.h"
#include "core/Schedule.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "station/Station.h"
#include "windows/AttachableFrameModel.h"
#include "windows/grid/GridStatistic.h"
#include "windows/journal/JournalFrame.h"
#include "windows/reports/Autoreport.h"
#include "windows/summary/SummaryStatistic.h"

namespace mrl {

TWindowExportResult ExportWindows(const TWindowExportRequest& aRequest) {
  TWindowExportResult result;
  if (!IsMainThread()) SetMainThread();
  // Set before the station is built and its steps run, so that they look in this folder.
  SetConfigDirectoryOverride(aRequest.ConfigDirectory);
  RegisterStationClasses();
  // The sink writes into result by reference, so result is declared first and outlives the
  // station.
  TStation station(TStationProgram::Service,
                   TStationSinks{[&](const std::string& aText) { result.Errors.push_back(aText); }, nullptr, nullptr});
  // The recorded rows are what is exported: no device polls.
  station.Objects().SetSkipAutostart(true);
  TProcessSteps steps;
  station.AddSteps(steps);
  try {
    steps.StartAll();
    ForceDirectories(aRequest.OutputFolder);
    // Plain pointers to windows the station owns: they are collected after StartAll and must not
    // be used after StopAll.
    std::vector<IReportTarget*> targets;
    for (const auto& w : station.Grids()) targets.push_back(w.get());
    for (const auto& w : station.Journals()) targets.push_back(w.get());
    for (const auto& w : station.Summaries()) targets.push_back(w.get());
    const std::string folder = IncludeTrailingPathDelimiter(aRequest.OutputFolder);
    for (IReportTarget* target : targets) {
      TAttachableFrameModel& frame = target->ReportFrame();
      // An empty list selects every window; a GUID that matches none is passed over without an
      // error.
      if (!aRequest.Windows.empty()) {
        bool chosen = false;
        for (const TGUID& g : aRequest.Windows) chosen = chosen || g == frame.GUID();
        if (!chosen) continue;
      }
      // A failure costs only the remaining formats of this window: files already written stay
      // listed and the next window is still tried.
      try {
        target->UpdateFromAutoreport(aRequest.Start, aRequest.End);
        const std::string base = AutoreportBaseName(frame.Caption(), UnixMsToDateTime(aRequest.Start),
                                                    UnixMsToDateTime(aRequest.End));
        for (const TReportFormat format : target->ReportFormats()) {
          const std::string file = folder + base + std::string(ReportFormatExtension(format));
          AtomicWriteFile(file, target->ExportReport(format));
          result.Files.push_back(file);
        }
      } catch (const std::exception& e) {
        result.Errors.push_back(frame.Caption() + ": " + e.what());
      }
    }
  } catch (const std::exception& e) {
    result.Errors.push_back(e.what());
  }
  steps.StopAll();
  return result;
}

}  // namespace mrl
