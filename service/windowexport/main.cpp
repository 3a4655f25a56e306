// MRLWindowExport CONFIG OUTPUT START END [GUID...]: exports the grid,
// journal, summary and chart windows of a configuration folder over the period
// [START, END] (Unix ms) into OUTPUT, one file per format of each window,
// and prints each file written. Exit 1 when anything failed.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/Guid.h"
#include "service/WindowDriver.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: MRLWindowExport CONFIG OUTPUT START END [GUID...]\n");
    return 2;
  }
  mrl::TWindowExportRequest request;
  request.ConfigDirectory = argv[1];
  request.OutputFolder = argv[2];
  char* end = nullptr;
  request.Start = std::strtoll(argv[3], &end, 10);
  if (end == argv[3] || *end != '\0') return 2;
  request.End = std::strtoll(argv[4], &end, 10);
  if (end == argv[4] || *end != '\0') return 2;
  for (int i = 5; i < argc; ++i) {
    mrl::TGUID guid;
    if (!mrl::TryStringToGUID(argv[i], guid)) {
      std::fprintf(stderr, "not a GUID: %s\n", argv[i]);
      return 2;
    }
    request.Windows.push_back(guid);
  }
  const mrl::TWindowExportResult result = mrl::ExportWindows(request);
  for (const std::string& file : result.Files) std::printf("%s\n", file.c_str());
  for (const std::string& error : result.Errors) std::fprintf(stderr, "%s\n", error.c_str());
  return result.Errors.empty() ? 0 : 1;
}
