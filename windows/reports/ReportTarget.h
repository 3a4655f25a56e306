#pragma once
// What an automatic report needs of the window it runs for: the window
// itself (caption, persistence, journal source), whether it follows the live
// data, a reload for a period, and one complete file per format it offers.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

class TAttachableFrameModel;
class TAutoreport;

// The formats a report can render. A kind offers some of them, in its own
// order; the INI flag of a format is "SaveAs" + Key, its file ends with
// Extension.
enum class TReportFormat : uint8_t { JPG, PNG, TXT, CSV, PDF };

constexpr std::string_view ReportFormatKey(TReportFormat aFormat) {
  switch (aFormat) {
    case TReportFormat::JPG: return "JPG";
    case TReportFormat::PNG: return "PNG";
    case TReportFormat::TXT: return "TXT";
    case TReportFormat::CSV: return "CSV";
    case TReportFormat::PDF: return "PDF";
  }
  return "";
}

constexpr std::string_view ReportFormatExtension(TReportFormat aFormat) {
  switch (aFormat) {
    case TReportFormat::JPG: return ".jpg";
    case TReportFormat::PNG: return ".png";
    case TReportFormat::TXT: return ".txt";
    case TReportFormat::CSV: return ".csv";
    case TReportFormat::PDF: return ".pdf";
  }
  return "";
}

class IReportTarget {
 public:
  virtual ~IReportTarget() = default;

  // The window: its caption names the files and the journal entries, it is
  // the entries' source, and only a persistent one ever runs a report.
  virtual TAttachableFrameModel& ReportFrame() = 0;
  // True while the window follows the live data: a run then exports what it
  // shows without reloading. A window without such a mode answers false.
  virtual bool ReportAutoUpdateMode() const = 0;
  // Sets the period [aStart, aEnd] (Unix ms) and reloads the data before
  // returning.
  virtual void UpdateFromAutoreport(int64_t aStart, int64_t aEnd) = 0;
  // The formats of the kind, in the order a run renders them.
  virtual std::vector<TReportFormat> ReportFormats() const = 0;
  // One complete file of the current content in aFormat (no user named in
  // it); throws on failure.
  virtual std::string ExportReport(TReportFormat aFormat) = 0;
  // The same file handed to aSink piece by piece; a kind whose files can be
  // millions of rows writes them without holding them whole.
  virtual void WriteReport(TReportFormat aFormat, const std::function<void(std::string_view)>& aSink) {
    aSink(ExportReport(aFormat));
  }
  // The report the window owns (windows/reports/Autoreport.h), or null while
  // it has none; the scheduler runs the reports it finds here.
  virtual TAutoreport* Autoreport() { return nullptr; }
  // A copy of the window for a run on a worker, made on the window's own
  // thread in one short step: its settings and objects as they stand,
  // attached to nothing, so the worker reads and renders while the window
  // goes on. Null for a kind without one (its run renders the window itself
  // on the calling thread).
  virtual std::unique_ptr<IReportTarget> ReportCopy() { return nullptr; }
};

}  // namespace mrl
