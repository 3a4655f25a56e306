#pragma once
// The automatic report a window owns: a timetable, the formats to render and
// the two deliveries (mail to recipient lists, files in a folder). Each run
// sets the window to the period that has just ended, renders each chosen
// format once into a file of its own (a report of millions of rows is never
// held in memory), delivers the same bytes both ways and journals
// the run with the window as the source. A format that fails is journalled
// and the others are still delivered.
//
// A run is made in two steps: Prepare, on the window's thread, copies what
// the run needs (the window itself through its ReportCopy, or the rendered
// files of a window that follows the live data); Run, on a worker, reads,
// renders, mails and saves from that copy alone.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/Journal.h"
#include "core/LanguageManager.h"
#include "core/RawIniSection.h"
#include "core/Schedule.h"
#include "platform/Files.h"
#include "platform/Guid.h"
#include "windows/reports/ReportTarget.h"

namespace mrl {

class TMemIniFile;

MRL_RESOURCESTRING(rsAutoreportSubject, "Автоматический отчёт Talvo Mirelon");
MRL_RESOURCESTRING(rsAutoreportBody, "Автоматический отчёт из программы Talvo Mirelon для окна \"%s\".");
MRL_RESOURCESTRING(rsAutoreportFolderFailed,
                   "Не удалось создать папку для сохранения автоматического отчёта окна \"%s\"!");

MRL_RESOURCESTRING(rsAutoreportQueueFull, "Автоматический отчёт пропущен: предыдущие отчёты ещё формируются");
MRL_RESOURCESTRING(rsAutoreportInterrupted, "Автоматический отчёт прерван: программа завершает работу");

// What a worker's run journals as its source: the window's identity as it
// stood when the run was prepared.
struct TReportJournalSource final : IJournalSource {
  TGUID Identity;
  std::string Name;
  TJournalFrameKind Kind = TJournalFrameKind::Other;
  TGUID GUID() const override { return Identity; }
  std::string Caption() const override { return Name; }
  TJournalFrameKind JournalFrameKind() const override { return Kind; }
};

// One rendered format: its bytes, in a file that goes with the run.
struct TReportFile {
  TAnonymousFile File;
  std::string Name;  // the name it is saved and mailed under
};

// One prepared run: nothing in it points into the window.
struct TAutoreportRun {
  TReportJournalSource Source;
  // The window's copy to read and render; null when Files were rendered
  // while preparing.
  std::unique_ptr<IReportTarget> Copy;
  int64_t Start = 0, End = 0;
  std::string BaseName;
  std::vector<TReportFormat> Formats;
  // Each format that rendered; Failures the texts of those that did not,
  // journalled by the run.
  std::vector<TReportFile> Files;
  std::vector<std::string> Failures;
  bool Rendered = false;
  bool SendViaEmail = false;
  std::vector<TGUID> EmailRecipients;
  bool SaveToFolder = false;
  std::string SaveFolder;
};

class TAutoreport {
 public:
  // The section of the window's INI file that holds the report.
  static constexpr const char* kSection = "Autoreport0";
  // The longest file name a folder takes, in bytes.
  static constexpr std::size_t kMaxFileNameBytes = 255;

  explicit TAutoreport(IReportTarget& aTarget);
  TAutoreport(const TAutoreport&) = delete;
  TAutoreport& operator=(const TAutoreport&) = delete;

  IReportTarget& Target() const { return FTarget; }

  bool Active = false;
  TScheduleList Schedules;
  bool SendViaEmail = false;
  std::vector<TGUID> EmailRecipients;
  bool SaveToFolder = false;
  std::string SaveFolder;
  // The format flags; only the target's formats are read, written and run.
  bool Format(TReportFormat aFormat) const { return FFormats[static_cast<std::size_t>(aFormat)]; }
  void SetFormat(TReportFormat aFormat, bool aValue) { FFormats[static_cast<std::size_t>(aFormat)] = aValue; }

  // Whether this report may run at all: active, and its window persistent (a
  // window of one user's session never reports, whatever its file says).
  bool Runnable() const;

  // One run for the rule that fired, on the calling thread; never throws.
  // Returns whether every step succeeded (each failure has been journalled).
  bool Execute(const TSchedule& aSchedule);
  // The first step of a run, on the window's thread: journals the start and
  // copies the window (or renders a window that follows the live data).
  TAutoreportRun Prepare(const TSchedule& aSchedule);
  // The rest of a prepared run, on any thread; never throws. A run whose
  // work is cancelled (platform/WorkCancel.h) stops at the next row, page or
  // mail reply and is journalled as interrupted.
  static bool Run(TAutoreportRun& aRun);

  // A section read by LoadAutoreport and left unchanged is written back
  // byte for byte (keys of other builds included); a changed one gets every
  // key of the report over what was read.
  void SaveAutoreport(TMemIniFile& aMemIniFile, const std::string& aSection = kSection) const;
  // Absent keys keep the current values; rules and recipient lists are
  // appended (called once, on a new report).
  void LoadAutoreport(const TMemIniFile& aMemIniFile, const std::string& aSection = kSection);

  // The addresses of every chosen list, in order, duplicates kept; journals
  // a missing list (once) and an empty choice.
  std::vector<std::string> GetEmailAddresses() const;
  std::vector<std::string> GetEmailBody() const;

  // The period that ends at the rule's firing, Unix ms, and its local wall
  // times (Start is the firing time minus the rule's length in wall-clock
  // time, so a daily rule covers 08:00 to 08:00 on a daylight-saving day too).
  struct TPeriod {
    TDateTime StartLocal = 0, EndLocal = 0;
    int64_t Start = 0, End = 0;
  };
  static TPeriod Period(const TSchedule& aSchedule);

 private:
  void WriteKeys(TMemIniFile& aMemIniFile, const std::string& aSection) const;
  std::string KeysText() const;

  IReportTarget& FTarget;
  std::array<bool, 5> FFormats{};
  TRawIniSection FRead;
  std::string FReadKeys;
};

// One file per format of aTarget that aChosen takes, in the kind's order:
// (bytes, "[caption]_start_end" + extension). The window is first set to the
// period, unless aKeepLive and it follows the live data (it is then exported
// as it is, the names still carrying the period).
std::vector<std::pair<std::string, std::string>> RenderReportFiles(IReportTarget& aTarget,
                                                                   const TAutoreport::TPeriod& aPeriod,
                                                                   const std::function<bool(TReportFormat)>& aChosen,
                                                                   bool aKeepLive);
// The same one format at a time: a format that throws goes to aFailed (its
// message) and the next one is still made. Cancellation is never a format's
// failure: it ends the whole render.
void RenderReportFormats(IReportTarget& aTarget, const std::string& aBaseName,
                         const std::vector<TReportFormat>& aFormats,
                         const std::function<void(TReportFile aFile)>& aRendered,
                         const std::function<void(const std::string& aMessage)>& aFailed);

// aCaption with every character a file name may not hold (controls, '"',
// '*', '/', ':', '<', '>', '?', '\\', '|') made "_".
std::string FileNameOfCaption(std::string_view aCaption);

// "[caption]_ddmmyyyy-hhnn_ddmmyyyy-hhnn" with every character a file name
// may not hold (controls, '"', '*', '/', ':', '<', '>', '?', '\\', '|') made
// "_"; the caption is shortened at a character boundary until the name and
// the longest extension fit kMaxFileNameBytes.
std::string AutoreportBaseName(std::string_view aCaption, TDateTime aStart, TDateTime aEnd);

}  // namespace mrl
