#pragma once
// The automatic report a window owns: a timetable, the formats to render and
// the two deliveries (mail to recipient lists, files in a folder). Each run
// sets the window to the period that has just ended, renders each chosen
// format once into memory, delivers the same bytes both ways and journals
// the run with the window as the source.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/LanguageManager.h"
#include "core/RawIniSection.h"
#include "core/Schedule.h"
#include "platform/Guid.h"
#include "windows/reports/ReportTarget.h"

namespace mrl {

class TMemIniFile;

MRL_RESOURCESTRING(rsAutoreportSubject, "Автоматический отчёт Talvo Mirelon");
MRL_RESOURCESTRING(rsAutoreportBody, "Автоматический отчёт из программы Talvo Mirelon для окна \"%s\".");
MRL_RESOURCESTRING(rsAutoreportFolderFailed,
                   "Не удалось создать папку для сохранения автоматического отчёта окна \"%s\"!");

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

  // One run for the rule that fired; never throws. Returns whether every
  // step succeeded (each failure has been journalled).
  bool Execute(const TSchedule& aSchedule);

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
  // Renders the chosen formats: (bytes, file name) in format order.
  std::vector<std::pair<std::string, std::string>> Render(const TPeriod& aPeriod);
  void Mail(const std::vector<std::pair<std::string, std::string>>& aFiles);
  void Save(const std::vector<std::pair<std::string, std::string>>& aFiles) const;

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

// "[caption]_ddmmyyyy-hhnn_ddmmyyyy-hhnn" with every character a file name
// may not hold (controls, '"', '*', '/', ':', '<', '>', '?', '\\', '|') made
// "_"; the caption is shortened at a character boundary until the name and
// the longest extension fit kMaxFileNameBytes.
std::string AutoreportBaseName(std::string_view aCaption, TDateTime aStart, TDateTime aEnd);

}  // namespace mrl
