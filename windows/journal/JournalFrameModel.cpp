/*
 * Reads the events of a period from the journal's SQLite file, filters and orders them by the
 * window's settings, and writes them as text, CSV, PDF or HTML. UpdateTable does the reading and
 * ShowTable picks the rows. A window that follows objects keeps the records in memory; a worker's
 * copy keeps only a summary and the source names, and reads the file again on each pass. The
 * exports get their rows from ForEachShownRecord and their cells from ExportRow, so they agree on
 * filter, order and columns. UpdateTable must have succeeded before an export, or no rows are
 * written.
 */
#include "windows/journal/JournalFrameModel.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/Journal.h"
#include "core/Parameter.h"
#include "core/Users.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "platform/Sqlite.h"
#include "platform/Text.h"
#include "platform/WorkCancel.h"
#include "remote/web/WebPages.h"
#include "windows/TextReport.h"
#include "windows/journal/JournalWebFrame.h"

namespace mrl {

namespace {

constexpr const char* kSection = "JournalFrame";
constexpr const char* kWidths = "ColumnsWidth";

const TEnglishTwins kTwins{
    {&rsJournalFrameCaption, "Event journal"},
    {&rsJournalFrameDeletedSource, "<deleted source>"},
    {&rsJournalFrameDeletedUser, "<deleted user>"},
    {&rsJournalFrameDateTimeHeader, "Datetime"},
    {&rsJournalFrameSourceHeader, "Source"},
    {&rsJournalFrameUserHeader, "User"},
    {&rsJournalFrameTextHeader, "Text"},
    {&rsJournalFrameNoData, "no data for the selected period %s - %s"},
    {&rsJournalFrameExcluded, "Excluded events: %s"},
    {&rsJournalFrameExcludedInfo, "informational"},
    {&rsJournalFrameExcludedWarning, "warnings"},
    {&rsJournalFrameExcludedError, "errors"},
    {&rsJournalFrameFilters, "Filters: %s"},
    {&rsJournalFrameFilterSource, "source (%s)"},
    {&rsJournalFrameFilterUser, "user (%s)"},
    {&rsJournalFrameFilterText, "text (%s)"},
    {&rsJournalFrameReportCreatedByUser, "report created by user %s %s"},
    {&rsJournalFrameEventsType, "events type"},
    {&rsJournalFrameEventsSort, "events sort"},
    {&rsJournalFrameAutoWidth, "automatic columns width"},
    {&rsJournalFrameEventsFilter, "events filter"},
};

// Guards gFinder, which SetJournalWindowFinder replaces and JournalSourceName copies.
std::mutex gFinderLock;
TJournalWindowFinder gFinder;

// Whole seconds of a bound, the fraction dropped.
int64_t WholeSecondMs(int64_t aUnixMs) {
  // Rounds down for negative times too: 1999 gives 1000, and -1 gives -((1 + 999) / 1000) = -1
  // second, that is -1000, where plain division would give 0. Both bounds of a period pass through
  // here.
  const int64_t seconds = aUnixMs >= 0 ? aUnixMs / 1000 : -((-aUnixMs + 999) / 1000);
  return seconds * 1000;
}

TGUID ReadGUIDText(const std::string& aText) {
  TGUID guid = GUID_NULL;
  // The value is set again on failure, so nothing the parser may have left in guid is returned:
  // unreadable text counts as no source or no user.
  if (!TryStringToGUID(aText, guid)) guid = GUID_NULL;
  return guid;
}

// A journal names few sources and users: each text is parsed once per read.
class TGUIDTexts {
 public:
  // The reference stays valid while this object lives, because map nodes do not move when others
  // are added. Equal texts give the same address, which UpdateTable uses to notice a change of
  // source.
  const TGUID& Read(std::string_view aText) {
    // A run of equal texts costs one comparison and no search.
    if (FLast != FParsed.end() && FLast->first == aText) return FLast->second;
    FLast = FParsed.find(aText);
    if (FLast == FParsed.end()) {
      std::string text(aText);
      const TGUID guid = ReadGUIDText(text);
      FLast = FParsed.emplace(std::move(text), guid).first;
    }
    return FLast->second;
  }

 private:
  // The transparent comparison lets find take a string_view without building a string for each
  // row.
  std::map<std::string, TGUID, std::less<>> FParsed;
  // Must be declared after FParsed, whose end() initialises it.
  std::map<std::string, TGUID, std::less<>>::const_iterator FLast = FParsed.end();
};

std::string UserName(const TGUID& aGUID) {
  // An event without a user gets an empty name; a user that is no longer found gets the "deleted
  // user" text. The user filter matches against that text as well.
  if (aGUID == GUID_NULL) return {};
  if (const auto user = FindUser(aGUID)) return user->Name();
  return LoadResString(rsJournalFrameDeletedUser);
}

const char* SeverityMark(int aImageIndex) {
  switch (aImageIndex) {
    case TJournalFrameModel::kWarningImage: return "!";
    case TJournalFrameModel::kErrorImage: return "!!!";
    default: return "";
  }
}

}  // namespace

void SetJournalWindowFinder(TJournalWindowFinder aFinder) {
  const std::lock_guard<std::mutex> lock(gFinderLock);
  gFinder = std::move(aFinder);
}

// Tries a persistent window first, then a device, a channel and a parameter, and falls back to the
// "deleted source" text. A device "A" with number 12 reads "A {12}", and its channel "B" reads "A
// {12}/B"; a channel without an owner is just "B".
std::string JournalSourceName(const TGUID& aGUID) {
  TJournalWindowFinder finder;
  {
    // The finder is copied under the lock and called after it is released, so a slow finder holds
    // up nobody, and one that itself reaches this lock does not deadlock.
    const std::lock_guard<std::mutex> lock(gFinderLock);
    finder = gFinder;
  }
  if (finder)
    if (const TAttachableFrameModel* window = finder(aGUID); window != nullptr && window->Persistent())
      return window->Caption();
  if (const TDevice* device = FindDevice(aGUID)) return device->Name() + " {" + device->TechNumber() + "}";
  if (const TChannel* channel = FindChannel(aGUID)) {
    const TDevice* device = channel->Owner();
    return (device != nullptr ? device->Name() + " {" + device->TechNumber() + "}/" : std::string()) + channel->Name();
  }
  if (const TParameter* parameter = FindParameter(aGUID)) return parameter->ShortPath() + parameter->Name();
  return LoadResString(rsJournalFrameDeletedSource);
}

TJournalFrameModel::TJournalFrameModel(bool aPersistent)
    : TAttachableFrameModel(aPersistent, kDesignWidth, kDesignHeight) {
  FCaption = LoadResString(rsJournalFrameCaption);
  Today(PeriodStart, PeriodEnd);
  // GridResize does nothing while automatic widths are off, so they are switched on just long
  // enough to work out the starting widths. A new window then begins with them off.
  Settings.AutoResizeColumns = true;
  GridResize();
  Settings.AutoResizeColumns = false;
}

// Called here and not left to the base destructor, because by then the members of this class would
// already be gone.
TJournalFrameModel::~TJournalFrameModel() { BeginDestroy(); }

std::string TJournalFrameModel::JournalConfigDirectory() { return KindConfigDirectory("journals"); }

// Without a user list, or with an empty one, the column is dropped from the width calculation and
// from the exports.
bool TJournalFrameModel::UserColumnVisible() const { return Users != nullptr && !Users->Empty(); }

void TJournalFrameModel::GridResize(double aWidth) {
  // The width is remembered even when automatic widths are off, so that switching them on later
  // can use it.
  GridWidth = aWidth;
  if (!Settings.AutoResizeColumns) return;
  const int n = UserColumnVisible() ? 4 : 3;
  // Takes off the severity column, a fixed 18 and 2n + 1, then shares the rest equally. With the
  // user column n is 4 and 18 + 9 = 27 goes besides the severity column; without it n is 3 and 18
  // + 7 = 25 goes.
  const double free = aWidth - kSeverityColumnWidth - 18 - (2 * n + 1);
  const double each = free / n;
  DateTimeColumnWidth = SourceColumnWidth = UserColumnWidth = TextColumnWidth = each;
}

// ---------------------------------------------------------------------------
// Files

void TJournalFrameModel::SaveJournal() {
  if (!FPersistent) return;
  TMemIniFile ini(ConfigFile(), TIniEncoding::UTF8);
  // Clearing first keeps keys that are no longer written from surviving in the file.
  ini.Clear();
  SaveJournal(ini);
  ini.UpdateFile();
}

// ExportCopy also carries the settings to a worker through this method and LoadJournal. A new
// setting that affects the rows must be added to both, or copied there by hand, otherwise exports
// would ignore it.
void TJournalFrameModel::SaveJournal(TMemIniFile& aMemIniFile) const {
  SaveAttachableFrame(aMemIniFile);
  aMemIniFile.WriteBool(kSection, "InfoSeverity", Settings.InfoSeverity);
  aMemIniFile.WriteBool(kSection, "WarningSeverity", Settings.WarningSeverity);
  aMemIniFile.WriteBool(kSection, "ErrorSeverity", Settings.ErrorSeverity);
  aMemIniFile.WriteBool(kSection, "Ascending", Settings.Ascending);
  aMemIniFile.WriteBool(kSection, "Descending", Settings.Descending);
  aMemIniFile.WriteString(kSection, "SourceFilter", SourceFilter);
  aMemIniFile.WriteString(kSection, "UserFilter", UserFilter);
  aMemIniFile.WriteString(kSection, "TextFilter", TextFilter);
  aMemIniFile.WriteBool(kSection, "AutoResizeColumns", Settings.AutoResizeColumns);
  aMemIniFile.WriteFloat(kWidths, "DateTime", DateTimeColumnWidth);
  aMemIniFile.WriteFloat(kWidths, "Source", SourceColumnWidth);
  aMemIniFile.WriteFloat(kWidths, "User", UserColumnWidth);
  aMemIniFile.WriteFloat(kWidths, "Text", TextColumnWidth);
  FAutoreport.SaveAutoreport(aMemIniFile);
}

void TJournalFrameModel::LoadJournal(const std::string& aFile) {
  TMemIniFile ini(aFile, TIniEncoding::UTF8);
  LoadJournal(ini);
}

void TJournalFrameModel::LoadJournal(const TMemIniFile& aMemIniFile) {
  LoadAttachableFrame(aMemIniFile);
  TSettings& s = Settings;
  // Each read passes the present value as the default, so a key absent from the file leaves the
  // setting unchanged.
  s.InfoSeverity = aMemIniFile.ReadBool(kSection, "InfoSeverity", s.InfoSeverity);
  s.WarningSeverity = aMemIniFile.ReadBool(kSection, "WarningSeverity", s.WarningSeverity);
  s.ErrorSeverity = aMemIniFile.ReadBool(kSection, "ErrorSeverity", s.ErrorSeverity);
  s.Ascending = aMemIniFile.ReadBool(kSection, "Ascending", s.Ascending);
  s.Descending = aMemIniFile.ReadBool(kSection, "Descending", s.Descending);
  SourceFilter = aMemIniFile.ReadString(kSection, "SourceFilter", SourceFilter);
  UserFilter = aMemIniFile.ReadString(kSection, "UserFilter", UserFilter);
  TextFilter = aMemIniFile.ReadString(kSection, "TextFilter", TextFilter);
  s.AutoResizeColumns = aMemIniFile.ReadBool(kSection, "AutoResizeColumns", s.AutoResizeColumns);
  DateTimeColumnWidth = aMemIniFile.ReadFloat(kWidths, "DateTime", DateTimeColumnWidth);
  SourceColumnWidth = aMemIniFile.ReadFloat(kWidths, "Source", SourceColumnWidth);
  UserColumnWidth = aMemIniFile.ReadFloat(kWidths, "User", UserColumnWidth);
  TextColumnWidth = aMemIniFile.ReadFloat(kWidths, "Text", TextColumnWidth);
  FAutoreport.LoadAutoreport(aMemIniFile);
  // Comes last because it needs the loaded AutoResizeColumns: when that is on, equal widths for
  // the present GridWidth replace the ones just read.
  GridResize();
}

void LoadJournalFrames(const std::function<TJournalFrameModel*()>& aCreate,
                       const std::function<void(const std::string&, const std::exception&)>& aFailed) {
  for (const std::string& file : GUIDIniFiles(TJournalFrameModel::JournalConfigDirectory())) {
    TJournalFrameModel* window = aCreate();
    // A null from aCreate skips that file, and a file that fails to load does not stop the ones
    // after it. The failed window is kept with whatever it had read by then.
    if (window == nullptr) continue;
    try {
      window->LoadJournal(file);
    } catch (const std::exception& e) {
      if (aFailed) aFailed(file, e);
    }
  }
}

// ---------------------------------------------------------------------------
// Data

namespace {

// ReadRecord takes the columns by position, so their order here and there must change together.
// Both bounds are inclusive, and the callers append further conditions and the ORDER BY to this
// text.
constexpr const char* kRecordsSelect =
    "SELECT [DateTime], [Severity], [Source], [User], [Text], [rowid] FROM [Events] "
    "WHERE ([DateTime]>=?) AND ([DateTime]<=?)";

// A connection of our own: the journal's writer goes on while we read (WAL
// readers never block it), and the rows are the same.
TSQLiteConnection OpenJournalToRead(const std::string& aFile) {
  TSQLiteOpenOptions options;
  options.readOnly = true;
  // Reading must not leave an empty database behind, so a file that is not there is not created.
  options.create = false;
  options.busyTimeoutMs = 5000;
  options.oneThread = true;
  return TSQLiteConnection(aFile, options);
}

// One row of kRecordsSelect.
void ReadRecord(const TSQLiteStatement& aStatement, TGUIDTexts& aSources, TGUIDTexts& aUsers,
                TJournalFrameModel::TRecord& aRecord) {
  aRecord.DateTime = aStatement.ColumnInt64(0);
  aRecord.Severity = static_cast<int32_t>(aStatement.ColumnInt64(1));
  aRecord.Source = aSources.Read(aStatement.ColumnTextView(2));
  aRecord.User = aUsers.Read(aStatement.ColumnTextView(3));
  // The view points into the statement's current row and does not outlive the next step, so the
  // text is copied into the record. The two GUID texts are parsed before that for the same reason.
  aRecord.Text = aStatement.ColumnTextView(4);
  aRecord.RowId = aStatement.ColumnInt64(5);
}

}  // namespace

// A file set on the window comes before the running journal's own. Having neither is an error,
// unlike a named file that does not exist yet, which UpdateTable treats as a journal without rows.
std::string TJournalFrameModel::JournalFileToRead() const {
  std::string file = DatabaseFile;
  if (file.empty() && Journal != nullptr) file = Journal->DatabaseFile();
  if (file.empty()) throw std::runtime_error("the event journal has no database");
  return file;
}

void TJournalFrameModel::UpdateTable() {
  // The table is closed and emptied before anything can throw, and the new rows are gathered in
  // locals. A failed read therefore leaves a closed table and not a mixture of old and new rows.
  FOpen = false;
  FRecords.clear();
  FRows.clear();
  FRead = {};
  const std::string file = JournalFileToRead();
  std::vector<TRecord> records;
  TReadSummary read;
  std::set<TGUID> sources;
  std::error_code ec;
  // A journal that has written nothing yet has no rows.
  if (std::filesystem::exists(file, ec)) {
    TSQLiteConnection connection = OpenJournalToRead(file);
    if (FFollowsObjects) {
      auto statement = connection.Prepare(std::string(kRecordsSelect) + " ORDER BY [DateTime], [rowid]");
      statement.Bind(1, WholeSecondMs(PeriodStart)).Bind(2, WholeSecondMs(PeriodEnd));
      TGUIDTexts sourceTexts, userTexts;
      while (statement.Step()) ReadRecord(statement, sourceTexts, userTexts, records.emplace_back());
      // The rows are in time order, so the first and last give the range for the report's
      // description. The last row id stays 0: this branch's exports use the held records and do
      // not query again.
      if (!records.empty()) read = {true, records.front().DateTime, records.back().DateTime, 0};
    } else {
      // A worker's copy holds no rows: a journal of a few years holds
      // millions, and each export reads them again as it writes. The rows
      // there now are the ones every pass reads, whatever is added meanwhile.
      auto last = connection.Prepare("SELECT MAX([rowid]) FROM [Events]");
      read.LastRowId = last.Step() ? last.ColumnInt64(0) : 0;
      // One scan in time order, not a GROUP BY, which would sort the period
      // in memory first.
      auto statement = connection.Prepare(
          "SELECT [Source], [DateTime] FROM [Events] "
          "WHERE ([DateTime]>=?) AND ([DateTime]<=?) AND ([rowid]<=?) ORDER BY [DateTime]");
      statement.Bind(1, WholeSecondMs(PeriodStart)).Bind(2, WholeSecondMs(PeriodEnd)).Bind(3, read.LastRowId);
      TGUIDTexts sourceTexts;
      const TGUID* previous = nullptr;
      while (statement.Step()) {
        ThrowIfWorkCancelled();
        const TGUID& source = sourceTexts.Read(statement.ColumnTextView(0));
        // Comparing addresses is enough, as TGUIDTexts returns the same object for equal texts. A
        // thousand events in a row from one source cost a single insertion.
        if (&source != previous) sources.insert(source);
        previous = &source;
        // In time order each row may overwrite Last, while First is taken from the first row only:
        // times 10, 20 and 30 give 10 and 30.
        read.Last = statement.ColumnInt64(1);
        if (!read.Any) read.First = read.Last;
        read.Any = true;
      }
    }
  }
  FRecords = std::move(records);
  FRead = read;
  // The lower-cased texts belong to the old records. ShowTable compares only the counts, so
  // without this a new read with as many rows as before would be searched by the old messages.
  FLowerTexts.clear();
  // The names come before FOpen is set, so if the main thread does not answer in time the
  // exception leaves the table closed.
  if (!FFollowsObjects) NameSourcesOnMainThread(sources);
  FOpen = true;
  ShowTable();
}

// Names are looked up among windows, devices and other objects, so a worker asks the main thread
// for them in one go. The keys are laid out here and the main thread fills in the values; later
// calls of CachedSourceName then find them without touching those objects from the worker.
void TJournalFrameModel::NameSourcesOnMainThread(const std::set<TGUID>& aSources) {
  FSources.clear();
  std::map<TGUID, std::string> names;
  for (const TGUID& guid : aSources) names.emplace(guid, std::string());
  if (!SynchronizeWithin(
          [&names] {
            for (auto& [guid, name] : names) name = JournalSourceName(guid);
          },
          TDeadline::InMs(FNamesTimeoutMs), FNamesCancel))
    throw std::runtime_error("the main thread did not name the journal's sources in time");
  FSources = std::move(names);
}

std::unique_ptr<TJournalFrameModel> TJournalFrameModel::ExportCopy(int aNamesTimeoutMs) const {
  auto copy = CopyForWorker(*this, &TJournalFrameModel::SaveJournal, &TJournalFrameModel::LoadJournal);
  copy->FNamesTimeoutMs = aNamesTimeoutMs;
  // The settings travel through an ini file in memory, which does not hold the period, so the
  // period is copied by hand.
  copy->PeriodStart = PeriodStart;
  copy->PeriodEnd = PeriodEnd;
  // The journal's file is settled here, on the caller's thread, so that the worker need not
  // consult Journal when there is one. The copy has read nothing yet: UpdateTable must run on it
  // before its rows are written.
  copy->DatabaseFile = DatabaseFile.empty() && Journal != nullptr ? Journal->DatabaseFile() : DatabaseFile;
  return copy;
}

// Although const, this adds to FSources, so one model must not be used by two threads at once. The
// reference holds until FSources is cleared or replaced by a new read or by ShowTable.
const std::string& TJournalFrameModel::CachedSourceName(const TGUID& aGUID) const {
  auto it = FSources.find(aGUID);
  if (it == FSources.end()) it = FSources.emplace(aGUID, JournalSourceName(aGUID)).first;
  return it->second;
}

// The filters of one pass, each lower-cased once, and each source and user
// name once per pass.
class TJournalFrameModel::TRowFilter {
 public:
  explicit TRowFilter(const TJournalFrameModel& aModel)
      : FModel(aModel),
        FSource(LowerCase(aModel.SourceFilter)),
        FUser(LowerCase(aModel.UserFilter)),
        FText(LowerCase(aModel.TextFilter)),
        FSeverities(!(aModel.Settings.InfoSeverity && aModel.Settings.WarningSeverity &&
                      aModel.Settings.ErrorSeverity)) {}
  bool FiltersText() const { return !FText.empty(); }
  // aLowerText is the message lower-cased, read only when the text filter
  // is on; it comes first, as it is the test that reads the least.
  bool Passes(const TRecord& aRecord, const std::string& aLowerText) {
    if (!FText.empty() && aLowerText.find(FText) == std::string::npos) return false;
    const TSettings& s = FModel.Settings;
    // Only severities 0, 1 and 2 can be hidden; a record with another value passes whatever the
    // settings are.
    if (FSeverities && ((aRecord.Severity == 0 && !s.InfoSeverity) || (aRecord.Severity == 1 && !s.WarningSeverity) ||
                        (aRecord.Severity == 2 && !s.ErrorSeverity)))
      return false;
    // The filter looks for its text inside the displayed name, ignoring case, and not in the GUID.
    // An event without a source never passes while the filter is on, and is turned away before a
    // name is looked up for it.
    if (!FSource.empty() &&
        (aRecord.Source == GUID_NULL ||
         LowerName(FSources, aRecord.Source, [this](const TGUID& g) { return FModel.CachedSourceName(g); })
                 .find(FSource) == std::string::npos))
      return false;
    if (!FUser.empty() &&
        (aRecord.User == GUID_NULL || LowerName(FUsers, aRecord.User, UserName).find(FUser) == std::string::npos))
      return false;
    return true;
  }

 private:
  // aName runs only for a GUID not seen in this pass, so its cost follows the number of distinct
  // sources or users and not the number of rows.
  template <class TName>
  static const std::string& LowerName(std::map<TGUID, std::string>& aCache, const TGUID& aGUID, TName&& aName) {
    auto it = aCache.find(aGUID);
    if (it == aCache.end()) it = aCache.emplace(aGUID, LowerCase(aName(aGUID))).first;
    return it->second;
  }

  const TJournalFrameModel& FModel;
  const std::string FSource, FUser, FText;
  const bool FSeverities;
  std::map<TGUID, std::string> FSources, FUsers;
};

// Rebuilds FRows, the indexes into FRecords in display order, without reading the file. On a
// worker's copy FRecords is empty, so FRows is too, and the filtering happens in
// ForEachShownRecord instead.
void TJournalFrameModel::ShowTable() {
  if (!FOpen) return;
  // The result comes in (DateTime, rowid) order: descending is its reverse,
  // so no pass sorts again.
  const bool descending = Settings.Descending;
  // A window drops its cached names so that renamed or deleted objects show correctly. A worker's
  // copy must keep them, since they came from the main thread.
  if (FFollowsObjects) FSources.clear();
  FRows.clear();
  TRowFilter filter(*this);
  // Each message is lower-cased once per read: a new filter over a long
  // period only searches.
  if (filter.FiltersText() && FLowerTexts.size() != FRecords.size()) {
    FLowerTexts.clear();
    FLowerTexts.reserve(FRecords.size());
    for (const TRecord& r : FRecords) FLowerTexts.push_back(LowerCase(r.Text));
  }
  static const std::string kNoText;
  const std::size_t n = FRecords.size();
  std::vector<uint32_t> rows;
  rows.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    // With three records and descending order, k = 0, 1, 2 gives i = 2, 1, 0.
    const std::size_t i = descending ? n - 1 - k : k;
    if (filter.Passes(FRecords[i], filter.FiltersText() ? FLowerTexts[i] : kNoText))
      rows.push_back(static_cast<uint32_t>(i));
  }
  FRows = std::move(rows);
  // Room was reserved for all records; a narrow filter may keep only a few, and the rest is given
  // back.
  FRows.shrink_to_fit();
  GridResize();
  if (OnChanged) OnChanged();
}

// A window goes through the rows ShowTable chose; a worker's copy queries the file again and
// filters as it goes. The record passed to aRecord may be reused for the next row, so a callback
// must copy what it wants to keep.
void TJournalFrameModel::ForEachShownRecord(const std::function<void(const TRecord&)>& aRecord) const {
  if (!FOpen) return;
  if (FFollowsObjects) {
    for (std::size_t r = 0; r < RowCount(); ++r) {
      ThrowIfWorkCancelled();
      aRecord(Row(r));
    }
    return;
  }
  if (!FRead.Any) return;
  TSQLiteConnection connection = OpenJournalToRead(JournalFileToRead());
  // The row id limit found by UpdateTable keeps out events added since, so the pass that measures
  // widths and the pass that writes see the same added rows. Descending reverses both keys, which
  // matches the reversed walk in ShowTable even for events with equal times.
  auto statement = connection.Prepare(std::string(kRecordsSelect) + " AND ([rowid]<=?) ORDER BY " +
                                      (Settings.Descending ? "[DateTime] DESC, [rowid] DESC" : "[DateTime], [rowid]"));
  statement.Bind(1, WholeSecondMs(PeriodStart)).Bind(2, WholeSecondMs(PeriodEnd)).Bind(3, FRead.LastRowId);
  TRowFilter filter(*this);
  TGUIDTexts sourceTexts, userTexts;
  TRecord r;
  std::string lower;
  while (statement.Step()) {
    ThrowIfWorkCancelled();
    ReadRecord(statement, sourceTexts, userTexts, r);
    // Lower-casing is skipped when there is no text filter, and Passes then does not look at the
    // argument.
    if (filter.FiltersText()) lower = LowerCase(r.Text);
    if (filter.Passes(r, lower)) aRecord(r);
  }
}

int TJournalFrameModel::SeverityImageIndex(const TRecord& aRecord) {
  switch (aRecord.Severity) {
    case 1: return kWarningImage;
    case 2: return kErrorImage;
    default: return -1;
  }
}

std::string TJournalFrameModel::DateTimeText(const TRecord& aRecord) {
  return UnixMsToLocalText(RoundMsToSeconds(aRecord.DateTime) * 1000);
}

std::string TJournalFrameModel::SourceText(const TRecord& aRecord) const {
  // No source gives an empty cell; the "deleted source" text is kept for a GUID that no longer
  // leads to an object.
  return aRecord.Source == GUID_NULL ? std::string() : CachedSourceName(aRecord.Source);
}

std::string TJournalFrameModel::UserText(const TRecord& aRecord) { return UserName(aRecord.User); }

void TJournalFrameModel::UpdateJournalFromAutoreport(int64_t aStart, int64_t aEnd) {
  PeriodStart = aStart;
  PeriodEnd = aEnd;
  UpdateTable();
}

// ---------------------------------------------------------------------------
// Exports

std::vector<std::string> TJournalFrameModel::ExportHeaders() const {
  // The mark's column has an empty heading and always comes first. The list has five entries with
  // the user column and four without, and the exports test for five to decide whether rows get a
  // user cell, so adding a column means changing those tests too.
  std::vector<std::string> headers{"", LoadResString(rsJournalFrameDateTimeHeader),
                                   LoadResString(rsJournalFrameSourceHeader)};
  if (UserColumnVisible()) headers.push_back(LoadResString(rsJournalFrameUserHeader));
  headers.push_back(LoadResString(rsJournalFrameTextHeader));
  return headers;
}

// aUser comes from the headers already made and not from UserColumnVisible, so rows and headers
// keep the same number of cells even if the user list changes during the export. aImage hands the
// icon index back for the HTML table.
std::vector<std::string> TJournalFrameModel::ExportRow(const TRecord& aRecord, bool aUser, int& aImage) const {
  aImage = SeverityImageIndex(aRecord);
  std::vector<std::string> row{SeverityMark(aImage), DateTimeText(aRecord), SourceText(aRecord)};
  if (aUser) row.push_back(UserText(aRecord));
  row.push_back(aRecord.Text);
  return row;
}

// Each column as wide as its widest text and five blanks; the mark's is five.
std::vector<std::size_t> TJournalFrameModel::ExportWidths(const std::vector<std::string>& aHeaders,
                                                          std::size_t* aRows) const {
  std::vector<std::size_t> widths;
  for (const std::string& h : aHeaders) widths.push_back(UTF16Length(h));
  const bool user = aHeaders.size() == 5;
  int image = 0;
  std::size_t rows = 0;
  ForEachShownRecord([&](const TRecord& aRecord) {
    const std::vector<std::string> row = ExportRow(aRecord, user, image);
    // Column 0 is left out because its width is fixed below; the longest mark, "!!!", fits in
    // five. Lengths are in UTF-16 units: a header of 6 over a longest cell of 12 gives 12 + 5 =
    // 17.
    for (std::size_t i = 1; i < row.size(); ++i) widths[i] = std::max(widths[i], UTF16Length(row[i]));
    ++rows;
  });
  if (aRows != nullptr) *aRows = rows;
  widths[0] = 5;
  for (std::size_t i = 1; i < widths.size(); ++i) widths[i] += 5;
  return widths;
}

std::string TJournalFrameModel::ReportDescription(const TUser* aUser) const {
  std::string text;
  // The range runs from the first to the last event read in the period, before severities and
  // filters are applied, so it can be wider than the rows shown. Without such events the text
  // names the requested period instead.
  if (FOpen && FRead.Any) {
    text = UnixMsToLocalText(RoundMsToSeconds(FRead.First) * 1000) + " - " +
           UnixMsToLocalText(RoundMsToSeconds(FRead.Last) * 1000);
  } else {
    text = FormatTexts(LoadResString(rsJournalFrameNoData),
                       {UnixMsToLocalText(PeriodStart), UnixMsToLocalText(PeriodEnd)});
  }
  std::vector<std::string> excluded;
  if (!Settings.InfoSeverity) excluded.push_back(LoadResString(rsJournalFrameExcludedInfo));
  if (!Settings.WarningSeverity) excluded.push_back(LoadResString(rsJournalFrameExcludedWarning));
  if (!Settings.ErrorSeverity) excluded.push_back(LoadResString(rsJournalFrameExcludedError));
  const auto joined = [](const std::vector<std::string>& aParts) {
    std::string all;
    // Hiding informational events and errors gives "informational, errors" in English, with no
    // comma at the front.
    for (const std::string& p : aParts) all += (all.empty() ? "" : ", ") + p;
    return all;
  };
  if (!excluded.empty()) text += "\r\n" + FormatTexts(LoadResString(rsJournalFrameExcluded), {joined(excluded)});
  std::vector<std::string> filters;
  if (!SourceFilter.empty()) filters.push_back(FormatTexts(LoadResString(rsJournalFrameFilterSource), {SourceFilter}));
  if (!UserFilter.empty()) filters.push_back(FormatTexts(LoadResString(rsJournalFrameFilterUser), {UserFilter}));
  if (!TextFilter.empty()) filters.push_back(FormatTexts(LoadResString(rsJournalFrameFilterText), {TextFilter}));
  if (!filters.empty()) text += "\r\n" + FormatTexts(LoadResString(rsJournalFrameFilters), {joined(filters)});
  if (aUser != nullptr)
    text += "\r\n" +
            FormatTexts(LoadResString(rsJournalFrameReportCreatedByUser), {aUser->Name(), UnixMsToLocalText(NowUnixMs())});
  return text;
}

// The text files are written row by row as the rows are read: the cells are
// made twice (once for the widths) rather than held, since a journal of a
// few years holds millions of entries.
void TJournalFrameModel::WriteJournalTXT(const TTextSink& aSink, const TUser* aUser) const {
  const std::vector<std::string> headers = ExportHeaders();
  // A full pass over the rows, needed before the header can be padded; the second pass below
  // writes them.
  const std::vector<std::size_t> widths = ExportWidths(headers);
  const bool user = headers.size() == 5;  // the user column is among them
  TTextPieces out(aSink);
  out.Add("\xEF\xBB\xBF" + FCaption + "\r\n" + ReportDescription(aUser) + "\r\n\r\n\r\n");
  for (std::size_t i = 0; i < headers.size(); ++i) out.Add(PadRightUnits(headers[i], widths[i]));
  out.Add("\r\n");
  int image = 0;
  ForEachShownRecord([&](const TRecord& aRecord) {
    const std::vector<std::string> row = ExportRow(aRecord, user, image);
    for (std::size_t i = 0; i < row.size(); ++i) out.Add(PadRightUnits(row[i], widths[i]));
    out.Add("\r\n");
  });
  out.Flush();
}

void TJournalFrameModel::WriteJournalCSV(const TTextSink& aSink, const TUser* aUser) const {
  const std::vector<std::string> headers = ExportHeaders();
  const bool user = headers.size() == 5;
  std::string head = FCaption + "\r\n" + ReportDescription(aUser) + "\r\n\r\n\r\n";
  for (const std::string& h : headers) head += h + "\t";
  // The head is sent straight to the sink before out adds anything, which puts the byte-order mark
  // at the very start. No widths are needed here, so the rows are read only once.
  aSink(UTF16LEWithBOM(head + "\r\n"));
  TTextPieces out(aSink, TTextPieces::TEncoding::UTF16LE);
  int image = 0;
  ForEachShownRecord([&](const TRecord& aRecord) {
    for (const std::string& cell : ExportRow(aRecord, user, image)) {
      out.Add(cell);
      out.Add("\t");
    }
    out.Add("\r\n");
  });
  out.Flush();
}

std::string TJournalFrameModel::SaveJournalTXT(const TUser* aUser) const {
  return WriteWhole([&](const TTextSink& aSink) { WriteJournalTXT(aSink, aUser); });
}

std::string TJournalFrameModel::SaveJournalCSV(const TUser* aUser) const {
  return WriteWhole([&](const TTextSink& aSink) { WriteJournalCSV(aSink, aUser); });
}

std::string TJournalFrameModel::SaveJournalPDF(const TUser* aUser) const {
  const std::vector<std::string> headers = ExportHeaders();
  const bool user = headers.size() == 5;
  std::size_t rows = 0;
  // The same pass gives the widths and the row count, as TextTablePDF is told the count before it
  // asks for the rows.
  const std::vector<std::size_t> widths = ExportWidths(headers, &rows);
  return TextTablePDF(FCaption, ReportDescription(aUser), headers, widths, rows,
                      [&](const std::function<void(const std::vector<std::string>&)>& aRow) {
                        int image = 0;
                        ForEachShownRecord([&](const TRecord& aRecord) { aRow(ExportRow(aRecord, user, image)); });
                      });
}

void TJournalFrameModel::SaveJournalTXT(const std::string& aFile, const TUser* aUser) const {
  // The text goes to the file as the rows are read, whereas the PDF below is built whole in memory
  // before its file is touched.
  AtomicWriteFileFrom(aFile, [&](const TByteSink& aSink) { WriteJournalTXT(aSink, aUser); });
}
void TJournalFrameModel::SaveJournalCSV(const std::string& aFile, const TUser* aUser) const {
  AtomicWriteFileFrom(aFile, [&](const TByteSink& aSink) { WriteJournalCSV(aSink, aUser); });
}
void TJournalFrameModel::SaveJournalPDF(const std::string& aFile, const TUser* aUser) const {
  AtomicWriteFile(aFile, SaveJournalPDF(aUser));
}

// Both the list of lines and the streamed page are made from this one method, so their markup
// cannot drift apart.
void TJournalFrameModel::WriteJournalHTMLines(const std::function<void(std::string)>& aLine) const {
  const std::vector<std::string> headers = ExportHeaders();
  const bool user = headers.size() == 5;
  for (const char* line : {"<table id=\"journal\">", "<thead>", "<tr>"}) aLine(line);
  std::string header;
  for (std::size_t i = 0; i < headers.size(); ++i)
    header += std::string("<th") + (i == 0 ? " class=\"severity\"" : "") + ">" + EscapeHTML(headers[i]) + "</th>";
  aLine(std::move(header));
  for (const char* line : {"</tr>", "</thead>", "<tbody>"}) aLine(line);
  const std::string guid = UpperCase(GUIDString());
  int image = 0;
  ForEachShownRecord([&](const TRecord& aRecord) {
    const std::vector<std::string> row = ExportRow(aRecord, user, image);
    std::string line = "<tr>";
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += "<td>";
      if (i == 0) {
        // The image request finds persistent windows only: the others write
        // the mark.
        if (image >= 0 && FPersistent)
          line += "<img src=\"?request=image&guid=" + guid + "&list=ImageList&index=" + std::to_string(image) + "\"/>";
        else
          line += row[0];
      } else {
        line += EscapeHTML(row[i]);
      }
      line += "</td>";
    }
    line += "</tr>";
    aLine(std::move(line));
  });
  for (const char* line : {"</tbody>", "</table>"}) aLine(line);
}

void TJournalFrameModel::ExportJournalHTMForWebInterface(std::vector<std::string>& aLines) const {
  WriteJournalHTMLines([&aLines](std::string aLine) { aLines.push_back(std::move(aLine)); });
}

void TJournalFrameModel::WriteJournalHTM(const TTextSink& aSink) const {
  TTextPieces out(aSink);
  WriteJournalHTMLines([&out](std::string aLine) {
    out.Add(aLine);
    out.Add("\r\n");
  });
  out.Flush();
}

std::unique_ptr<IReportTarget> TJournalFrameModel::ReportCopy() { return ExportCopy(); }

void TJournalFrameModel::WriteReport(TReportFormat aFormat, const std::function<void(std::string_view)>& aSink) {
  // Text and CSV are streamed row by row; the PDF is built whole and passed on in one piece. A
  // format the journal lacks also goes to ExportReport, which throws. The null user leaves the
  // "created by" line out of the description.
  if (aFormat == TReportFormat::TXT)
    WriteJournalTXT(aSink, nullptr);
  else if (aFormat == TReportFormat::CSV)
    WriteJournalCSV(aSink, nullptr);
  else
    aSink(ExportReport(aFormat));
}

std::string TJournalFrameModel::ExportReport(TReportFormat aFormat) {
  switch (aFormat) {
    case TReportFormat::TXT: return SaveJournalTXT(nullptr);
    case TReportFormat::CSV: return SaveJournalCSV(nullptr);
    case TReportFormat::PDF: return SaveJournalPDF(nullptr);
    default: throw std::invalid_argument("the journal window has no such format");
  }
}

bool TJournalWebFrame::PageHTM(const TWebPageContext& aContext, const TWebPageRequest& aRequest, TWebPage& aPage) {
  aPage = JournalPage(aContext, this, aRequest.Start, aRequest.End);
  return true;
}

}  // namespace mrl
