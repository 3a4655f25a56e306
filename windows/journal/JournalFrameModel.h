#pragma once
// The document of a journal window: the event journal's entries of a period,
// sorted oldest- or newest-first, filtered by severity, source, user and
// text, with each cell as the grid shows it and the TXT, CSV, PDF and HTML
// exports. It reads only when asked (its update, the web server, its
// automatic report), through a read-only connection of its own, so the
// journal's writer is never held up by a long read. Persistent windows keep
// their settings in "{GUID}.ini" of the "journals" folder.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/WindowIcons.h"
#include "core/LanguageManager.h"
#include "platform/Guid.h"
#include "windows/TextReport.h"
#include "windows/WindowKinds.h"
#include "windows/AttachableFrameModel.h"
#include "windows/reports/Autoreport.h"
#include "windows/reports/ReportTarget.h"

namespace mrl {

class TMemIniFile;
class TSynchronizeCancel;
class TUser;

MRL_RESOURCESTRING(rsJournalFrameCaption, "Журнал событий");
MRL_RESOURCESTRING(rsJournalFrameDeletedSource, "<объект удалён>");
MRL_RESOURCESTRING(rsJournalFrameDeletedUser, "<пользователь удалён>");
MRL_RESOURCESTRING(rsJournalFrameDateTimeHeader, "Дата/время");
MRL_RESOURCESTRING(rsJournalFrameSourceHeader, "Объект");
MRL_RESOURCESTRING(rsJournalFrameUserHeader, "Пользователь");
MRL_RESOURCESTRING(rsJournalFrameTextHeader, "Сообщение");
MRL_RESOURCESTRING(rsJournalFrameNoData, "нет данных за выбранный период %s - %s");
MRL_RESOURCESTRING(rsJournalFrameExcluded, "Исключённые события: %s");
MRL_RESOURCESTRING(rsJournalFrameExcludedInfo, "информационные");
MRL_RESOURCESTRING(rsJournalFrameExcludedWarning, "предупреждения");
MRL_RESOURCESTRING(rsJournalFrameExcludedError, "ошибки");
MRL_RESOURCESTRING(rsJournalFrameFilters, "Фильтры: %s");
MRL_RESOURCESTRING(rsJournalFrameFilterSource, "объект (%s)");
MRL_RESOURCESTRING(rsJournalFrameFilterUser, "пользователь (%s)");
MRL_RESOURCESTRING(rsJournalFrameFilterText, "сообщение (%s)");
MRL_RESOURCESTRING(rsJournalFrameReportCreatedByUser, "отчёт сформирован пользователем %s %s");
MRL_RESOURCESTRING(rsJournalFrameEventsType, "тип выводимых событий");
MRL_RESOURCESTRING(rsJournalFrameEventsSort, "сортировка записей");
MRL_RESOURCESTRING(rsJournalFrameAutoWidth, "автоматическое выравнивание столбцов");
MRL_RESOURCESTRING(rsJournalFrameEventsFilter, "фильтр записей");

class TJournalFrameModel : public TAttachableFrameModel, public IReportTarget {
 public:
  static constexpr double kDesignWidth = 700;
  static constexpr double kDesignHeight = 320;
  static constexpr double kSeverityColumnWidth = 22;
  // Image indexes of the severity glyphs (the web page asks for them).
  static constexpr int kWarningImage = 10;
  static constexpr int kErrorImage = 11;

  // One entry as read.
  struct TRecord {
    int64_t DateTime = 0;
    int32_t Severity = 0;
    TGUID Source;
    TGUID User;
    std::string Text;
    int64_t RowId = 0;
  };

  struct TSettings {
    bool InfoSeverity = true;
    bool WarningSeverity = true;
    bool ErrorSeverity = true;
    bool Ascending = false;
    bool Descending = true;
    bool AutoResizeColumns = false;
  };

  explicit TJournalFrameModel(bool aPersistent);
  ~TJournalFrameModel() override;

  // The window base.
  int GetFrameIconImageIndex() const override { return kJournalWindowIcon; }
  TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteJournals; }
  TUserPermission GetEditPermission() const override { return TUserPermission::upEditJournals; }
  void SaveAttachableFrameIfPersistent() override {
    if (FPersistent) SaveJournal();
  }
  std::string ConfigDirectory() const override { return JournalConfigDirectory(); }
  static std::string JournalConfigDirectory();

  // Files: the whole file is rewritten.
  void SaveJournal();
  void SaveJournal(TMemIniFile& aMemIniFile) const;
  void LoadJournal(const std::string& aFile);
  void LoadJournal(const TMemIniFile& aMemIniFile);

  // Settings.
  TSettings Settings;
  std::string SourceFilter;
  std::string UserFilter;
  std::string TextFilter;
  // The period, Unix ms; the read takes whole seconds of both bounds, both
  // included.
  int64_t PeriodStart = 0;
  int64_t PeriodEnd = 0;
  double DateTimeColumnWidth = 0, SourceColumnWidth = 0, UserColumnWidth = 0, TextColumnWidth = 0;
  double GridWidth = kDesignWidth;

  // The database read; empty means the process journal's.
  std::string DatabaseFile;

  // Data.
  // Reads the period (replacing the last result), then ShowTable. A failed
  // read leaves the table closed and throws.
  void UpdateTable();
  // Order and filters over the last result; nothing while it is closed.
  void ShowTable();
  bool TableOpen() const { return FOpen; }
  // Called after ShowTable, whoever asked for it (the window's commands, the
  // automatic report, the web server).
  std::function<void()> OnChanged;
  const std::vector<TRecord>& Records() const { return FRecords; }
  // The messages of the last read lower-cased, by record (made by the first
  // text filter after the read; empty before).
  const std::vector<std::string>& LowerTexts() const { return FLowerTexts; }
  std::size_t RowCount() const { return FRows.size(); }
  const TRecord& Row(std::size_t aRow) const { return FRecords[FRows[aRow]]; }
  // The user column shows while the users list holds someone.
  bool UserColumnVisible() const;
  // Cells of records and of display rows.
  static int SeverityImageIndex(const TRecord& aRecord);
  static std::string DateTimeText(const TRecord& aRecord);
  std::string SourceText(const TRecord& aRecord) const;
  static std::string UserText(const TRecord& aRecord);
  int SeverityImageIndex(std::size_t aRow) const { return SeverityImageIndex(Row(aRow)); }
  std::string DateTimeText(std::size_t aRow) const { return DateTimeText(Row(aRow)); }
  std::string SourceText(std::size_t aRow) const { return SourceText(Row(aRow)); }
  std::string UserText(std::size_t aRow) const { return UserText(Row(aRow)); }
  const std::string& Text(std::size_t aRow) const { return Row(aRow).Text; }
  // Equal widths for the four text columns over a grid aWidth wide, when
  // the automatic widths are on.
  void GridResize(double aWidth);
  void GridResize() { GridResize(GridWidth); }

  // Exports of the shown rows; aUser is named in the description, or none.
  std::string ReportDescription(const TUser* aUser) const;
  // The text files handed to aSink a piece at a time, as they are written.
  void WriteJournalTXT(const TTextSink& aSink, const TUser* aUser) const;
  void WriteJournalCSV(const TTextSink& aSink, const TUser* aUser) const;
  std::string SaveJournalTXT(const TUser* aUser) const;
  std::string SaveJournalCSV(const TUser* aUser) const;
  std::string SaveJournalPDF(const TUser* aUser) const;
  void SaveJournalTXT(const std::string& aFile, const TUser* aUser) const;
  void SaveJournalCSV(const std::string& aFile, const TUser* aUser) const;
  void SaveJournalPDF(const std::string& aFile, const TUser* aUser) const;
  void ExportJournalHTMForWebInterface(std::vector<std::string>& aLines) const;
  // The same table handed to aSink a piece at a time, its lines ended by CR LF.
  void WriteJournalHTM(const TTextSink& aSink) const;
  void UpdateJournalFromWebInterface(int64_t aStart, int64_t aEnd) { UpdateJournalFromAutoreport(aStart, aEnd); }
  // Only the period the web page asked: the window's rows stay as they are.
  void SetJournalPeriodFromWebInterface(int64_t aStart, int64_t aEnd) {
    PeriodStart = aStart;
    PeriodEnd = aEnd;
  }
  // A window with this one's settings, filters and period but no rows: made
  // on the main thread, read (UpdateTable) and exported on a worker. It
  // never holds the rows: its read notes which rows there are, and each
  // export reads them again as it writes. Its sources are named in one
  // short main-thread step per read, where the objects and windows are; a
  // main thread that does not take it within aNamesTimeoutMs, or whose step
  // aCancel gives up, fails the read.
  std::unique_ptr<TJournalFrameModel> ExportCopy(int aNamesTimeoutMs = 10000) const;
  void SetNamesCancel(TSynchronizeCancel* aCancel) { FNamesCancel = aCancel; }
  void UpdateJournalFromAutoreport(int64_t aStart, int64_t aEnd);

  // The automatic report: TXT, CSV, PDF; the window always reloads.
  TAttachableFrameModel& ReportFrame() override { return *this; }
  bool ReportAutoUpdateMode() const override { return false; }
  void UpdateFromAutoreport(int64_t aStart, int64_t aEnd) override { UpdateJournalFromAutoreport(aStart, aEnd); }
  std::vector<TReportFormat> ReportFormats() const override { return WindowKindReportFormats(TWebFrameKind::Journal); }
  std::string ExportReport(TReportFormat aFormat) override;
  void WriteReport(TReportFormat aFormat, const std::function<void(std::string_view)>& aSink) override;
  std::unique_ptr<IReportTarget> ReportCopy() override;
  TAutoreport* Autoreport() override { return &FAutoreport; }

 protected:
  TWindowCommands MakeCommands() override;

 private:
  class TRowFilter;
  std::vector<std::string> ExportHeaders() const;
  // The cells of aRecord, its severity glyph in aImage.
  std::vector<std::string> ExportRow(const TRecord& aRecord, bool aUser, int& aImage) const;
  // The records the table shows, in its order: a window's rows, or a copy's
  // read again from the database through the same filters.
  void ForEachShownRecord(const std::function<void(const TRecord&)>& aRecord) const;
  void WriteJournalHTMLines(const std::function<void(std::string)>& aLine) const;
  std::string JournalFileToRead() const;
  // The columns' widths over the shown rows, and how many there are.
  std::vector<std::size_t> ExportWidths(const std::vector<std::string>& aHeaders, std::size_t* aRows = nullptr) const;
  const std::string& CachedSourceName(const TGUID& aGUID) const;

  std::vector<TRecord> FRecords;
  // What the last read found: the period's first and last times and, for a
  // copy, the last row every pass reads.
  struct TReadSummary {
    bool Any = false;
    int64_t First = 0, Last = 0, LastRowId = 0;
  } FRead;
  // The messages lower-cased, by record, made by the first text filter after
  // a read.
  std::vector<std::string> FLowerTexts;
  bool FOpen = false;
  std::vector<uint32_t> FRows;
  // Source names of this ShowTable (of the read, for an export copy).
  mutable std::map<TGUID, std::string> FSources;
  void NameSourcesOnMainThread(const std::set<TGUID>& aSources);
  int FNamesTimeoutMs = 10000;
  TSynchronizeCancel* FNamesCancel = nullptr;
  TAutoreport FAutoreport{*this};
};

// The display name of a journal source: a persistent window's caption, a
// device "name {tech number}", a channel's full path and name, a
// parameter's short path and name, else "<объект удалён>".
std::string JournalSourceName(const TGUID& aGUID);
// How the windows are found by GUID (the station installs it; without one
// no window is found). Called on the main thread.
using TJournalWindowFinder = std::function<const TAttachableFrameModel*(const TGUID&)>;
void SetJournalWindowFinder(TJournalWindowFinder aFinder);

// Creates a persistent journal window for each GUID file of the journals
// folder, in the folder's order, through aCreate, and loads it; a file that
// fails goes to aFailed and the window stays with what it read.
void LoadJournalFrames(const std::function<TJournalFrameModel*()>& aCreate,
                       const std::function<void(const std::string&, const std::exception&)>& aFailed = {});

}  // namespace mrl
