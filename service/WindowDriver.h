#pragma once
// The data windows without any screen or schedule: the station of a
// configuration folder is started as the service starts it (drawing set up,
// devices loaded, never polled), and the windows its scheduler would report
// (grids, journals, summaries, charts) are set to a period and exported in
// every format of their kind, into files named as their automatic reports
// name them.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Guid.h"

namespace mrl {

struct TWindowExportRequest {
  // The station's configuration folder.
  std::string ConfigDirectory;
  // Where the files go (created when missing).
  std::string OutputFolder;
  // The period, Unix ms, both ends included.
  int64_t Start = 0;
  int64_t End = 0;
  // The windows to export; empty exports every one.
  std::vector<TGUID> Windows;
};

struct TWindowExportResult {
  // The paths written, in window and format order.
  std::vector<std::string> Files;
  // What went wrong: start-up problems and windows that failed to export.
  std::vector<std::string> Errors;
};

// Main thread (it becomes the main thread when there is none). Sets drawing
// up for the call when the program has not.
TWindowExportResult ExportWindows(const TWindowExportRequest& aRequest);

}  // namespace mrl
