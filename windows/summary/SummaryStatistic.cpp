/*
 * Summarises measured parameters and calculated views over a period cut into blocks, and writes
 * the result as text, PDF or HTML. UpdateMemoryTable reads device rows into FTable,
 * SummarizeMemoryTable turns them into blocks in FSummary, and ShowSummary lays the blocks out as
 * FLines, which the exports print. In auto-update mode AppendParameterValue feeds FTable from
 * polls instead and runs the last two steps itself. FEntries lists what can be summarised and
 * points at columns of FTable, so adding or removing an entry also adjusts the table. Settings,
 * views and entries are kept in an ini file.
 */
#include "windows/summary/SummaryStatistic.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <stdexcept>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "core/Users.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Numbers.h"
#include "platform/Text.h"
#include "windows/DeviceRows.h"
#include "windows/TextReport.h"
#include "windows/pdf/PDFDocument.h"

namespace mrl {

namespace {

// This section and the key names below are the file format: after a rename, saved values are no
// longer found and the defaults stay.
constexpr const char* kSection = "SummaryStatisticFrame";

const TEnglishTwins kTwins{
    {&rsSummaryCaption, "Summary"},
    {&rsSummarySuccessful, "Successful measurements"},
    {&rsSummaryMaximum, "Maximum"},
    {&rsSummaryMinimum, "Minimum"},
    {&rsSummaryAverage, "Average"},
    {&rsSummaryNoViolations, "no violations"},
    {&rsSummaryNoData, "Data for this period is missing or invalid!"},
    {&rsSummaryDataChunk, "data chunk: %s"},
    {&rsSummaryEntirePeriod, "entire period"},
    {&rsSummaryReportCreatedByUser, "report created by user %s %s"},
    {&rsSummaryTooManyChunks, "Too many summary blocks (%s): make the data chunk longer"},
    {&rsSummaryNegativeChunk, "The data chunk cannot be negative"},
};

// Runs aAction on the parameters of a device, on those of a channel, or on a single parameter.
// Null or an object of another kind matches no cast, and nothing happens.
template <class F>
void ForEachParameter(IGUIDAble* aObject, F&& aAction) {
  if (auto* device = dynamic_cast<TDevice*>(aObject)) {
    for (TParameter* p : device->Parameters()) aAction(p);
  } else if (auto* channel = dynamic_cast<TChannel*>(aObject)) {
    std::vector<TParameter*> parameters;
    for (const auto& p : channel->Parameters()) parameters.push_back(p.get());
    for (TParameter* p : parameters) aAction(p);
  } else if (auto* parameter = dynamic_cast<TParameter*>(aObject)) {
    aAction(parameter);
  }
}

// Rounds down to a whole second, also before 1970, where plain division would round up: 1999 gives
// 1000, and -1 gives -((1 + 999) / 1000) = -1 second, so -1000.
int64_t WholeSecondMs(int64_t aUnixMs) {
  const int64_t seconds = aUnixMs >= 0 ? aUnixMs / 1000 : -((-aUnixMs + 999) / 1000);
  return seconds * 1000;
}

// Hours are not cut at a day: 3725 gives 01:02:05 and 360000 gives 100:00:00.
std::string Duration(int64_t aSeconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%.02" PRId64 ":%.02" PRId64 ":%.02" PRId64, aSeconds / 3600,
                (aSeconds % 3600) / 60, aSeconds % 60);
  return text;
}

// A time the date text can show (years 1 to 9999).
int64_t ShowableMs(int64_t aMs) { return std::clamp<int64_t>(aMs, -62135596800000, 253402300799000); }

// Maps a threshold's significance to the check mark that lets it be printed; a value outside the
// three is not printed.
bool SignificanceChecked(const TSummaryStatisticModel::TSettings& s, TThreshold::TSignificance aSignificance) {
  switch (aSignificance) {
    case TThreshold::TSignificance::Low: return s.LowSignificanceThresholds;
    case TThreshold::TSignificance::Medium: return s.MediumSignificanceThresholds;
    case TThreshold::TSignificance::High: return s.HighSignificanceThresholds;
  }
  return false;
}

// The tally of one threshold in one block.
struct TThresholdSummary {
  const TThreshold* Threshold = nullptr;
  // True while the last tested row broke the threshold, which makes a run of violating rows count
  // once.
  bool Violation = false;
  int32_t TotalCount = 0;
  // Milliseconds; 64 bits, so a month-long violation does not wrap.
  int64_t TotalTime = 0;
};

}  // namespace

std::string SummaryDurationText(int64_t aMs) { return Duration(RoundMsToSeconds(aMs)); }

// The block texts, looked up once per summary rather than once per line.
struct TSummaryStatisticModel::TBlockTexts {
  std::string Successful = LoadResString(rsSummarySuccessful) + ": ";
  std::string Maximum = LoadResString(rsSummaryMaximum) + ": ";
  std::string Minimum = LoadResString(rsSummaryMinimum) + ": ";
  std::string Average = LoadResString(rsSummaryAverage) + ": ";
  std::string NoViolations = LoadResString(rsSummaryNoViolations);
  std::string NoData = LoadResString(rsSummaryNoData);
};



// The words become class names in the exported HTML, so page styles that rely on them have to
// change together with them.
const char* TSummaryStatisticModel::LineKindWord(TLineKind aKind) {
  switch (aKind) {
    case TLineKind::None: return "";
    case TLineKind::Header: return "header";
    case TLineKind::Range: return "range";
    case TLineKind::Chunk: return "chunk";
    case TLineKind::User: return "user";
    case TLineKind::Comment: return "comment";
    case TLineKind::ChunkHeader: return "chunk-header";
    case TLineKind::ChunkRange: return "chunk-range";
    case TLineKind::ChunkSeparator: return "chunk-separator";
    case TLineKind::ChunkData: return "chunk-data";
  }
  return "";
}

// The address that identifies the entry, taken from a TParameter or a TStatisticViewSummary
// pointer. An address taken through another base class of the same object can differ, so cast to
// one of these two types before comparing.
const void* TSummaryStatisticModel::TEntry::Object() const {
  return Parameter != nullptr ? static_cast<const void*>(Parameter) : static_cast<const void*>(View);
}

TSummaryStatisticModel::TSummaryStatisticModel(bool aPersistent)
    : TObjectWindowModel(aPersistent, kDesignWidth, kDesignHeight, rsSummaryCaption) {
  Today(PeriodStart, PeriodEnd);
  AutoupdateSlidingFrame = FTimeChunk;
}

// A window made for one object is not persistent, so TestMeaningless applies to it. The object is
// remembered here but not attached.
TSummaryStatisticModel::TSummaryStatisticModel(IGUIDAble* aRootObject) : TSummaryStatisticModel(false) {
  FRootObject = aRootObject;
}

TSummaryStatisticModel::~TSummaryStatisticModel() {
  BeginDestroy();
  LeaveAttachedParameters();
}

std::string TSummaryStatisticModel::SummaryConfigDirectory() { return KindConfigDirectory("summarystatistics"); }

// Zero means the whole period in one block. A negative length throws here, while one read from a
// file is raised to zero instead.
void TSummaryStatisticModel::SetTimeChunk(int64_t aTimeChunk) {
  if (aTimeChunk < 0) throw std::invalid_argument(LoadResString(rsSummaryNegativeChunk));
  FTimeChunk = aTimeChunk;
}

// ---------------------------------------------------------------------------
// Files

void TSummaryStatisticModel::SaveSummaryStatistic() {
  SaveOwnFile();
}

// Views and entries go to sections numbered from 0 without gaps, because loading stops at the
// first missing number.
void TSummaryStatisticModel::SaveSummaryStatistic(TMemIniFile& aMemIniFile) const {
  SaveAttachableFrame(aMemIniFile);
  const TSettings& s = Settings;
  aMemIniFile.WriteBool(kSection, "AutoUpdateMode", s.AutoUpdateMode);
  aMemIniFile.WriteInt64(kSection, "TimeChunk", FTimeChunk);
  aMemIniFile.WriteBool(kSection, "SummaryFactorMinimum", s.Minimum);
  aMemIniFile.WriteBool(kSection, "SummaryFactorMaximum", s.Maximum);
  aMemIniFile.WriteBool(kSection, "SummaryFactorAverage", s.Average);
  aMemIniFile.WriteBool(kSection, "SummaryFactorLowSignificanceThresholds", s.LowSignificanceThresholds);
  aMemIniFile.WriteBool(kSection, "SummaryFactorMediumSignificanceThresholds", s.MediumSignificanceThresholds);
  aMemIniFile.WriteBool(kSection, "SummaryFactorHighSignificanceThresholds", s.HighSignificanceThresholds);
  aMemIniFile.WriteBool(kSection, "RelativeDateTime", s.RelativeDateTime);
  aMemIniFile.WriteBool(kSection, "RealTimeData", s.RealTimeData);
  aMemIniFile.WriteBool(kSection, "AutomaticStatisticData", s.AutomaticStatisticData);
  aMemIniFile.WriteBool(kSection, "ManualStatisticData", s.ManualStatisticData);
  aMemIniFile.WriteBool(kSection, "Ascending", s.Ascending);
  aMemIniFile.WriteBool(kSection, "Descending", s.Descending);
  aMemIniFile.WriteString(kSection, "Comment", Comment);
  aMemIniFile.WriteInt64(kSection, "AutoupdateSlidingFrame", AutoupdateSlidingFrame);
  for (std::size_t i = 0; i < FStatisticViews.size(); ++i)
    FStatisticViews[i]->SaveStatisticView(aMemIniFile, "StatisticView" + IntToStr(static_cast<int64_t>(i)));
  for (std::size_t n = 0; n < FEntries.size(); ++n) {
    const std::string section = "ListBoxItem" + IntToStr(static_cast<int64_t>(n));
    const TEntry& e = *FEntries[n];
    aMemIniFile.WriteGUID(section, "GUID", e.Parameter != nullptr ? e.Parameter->GUID() : e.View->GUID());
    aMemIniFile.WriteBool(section, "Checked", e.Checked);
  }
  FAutoreport.SaveAutoreport(aMemIniFile);
}

void TSummaryStatisticModel::LoadSummaryStatistic(const std::string& aFile) {
  TMemIniFile ini(aFile, TIniEncoding::UTF8);
  LoadSummaryStatistic(ini);
}

// Each setting is read with its current value as the default, so a missing key changes nothing.
// Views and entries are appended to those the window already has. Views come first, since an
// entry's GUID can name one of them.
void TSummaryStatisticModel::LoadSummaryStatistic(const TMemIniFile& aMemIniFile) {
  LoadAttachableFrame(aMemIniFile);
  TSettings& s = Settings;
  s.AutoUpdateMode = aMemIniFile.ReadBool(kSection, "AutoUpdateMode", s.AutoUpdateMode);
  // A hand-edited negative chunk would never end a summary: the whole period.
  FTimeChunk = std::max<int64_t>(0, aMemIniFile.ReadInt64(kSection, "TimeChunk", FTimeChunk));
  s.Minimum = aMemIniFile.ReadBool(kSection, "SummaryFactorMinimum", s.Minimum);
  s.Maximum = aMemIniFile.ReadBool(kSection, "SummaryFactorMaximum", s.Maximum);
  s.Average = aMemIniFile.ReadBool(kSection, "SummaryFactorAverage", s.Average);
  s.LowSignificanceThresholds =
      aMemIniFile.ReadBool(kSection, "SummaryFactorLowSignificanceThresholds", s.LowSignificanceThresholds);
  s.MediumSignificanceThresholds =
      aMemIniFile.ReadBool(kSection, "SummaryFactorMediumSignificanceThresholds", s.MediumSignificanceThresholds);
  s.HighSignificanceThresholds =
      aMemIniFile.ReadBool(kSection, "SummaryFactorHighSignificanceThresholds", s.HighSignificanceThresholds);
  s.RelativeDateTime = aMemIniFile.ReadBool(kSection, "RelativeDateTime", s.RelativeDateTime);
  s.RealTimeData = aMemIniFile.ReadBool(kSection, "RealTimeData", s.RealTimeData);
  s.AutomaticStatisticData = aMemIniFile.ReadBool(kSection, "AutomaticStatisticData", s.AutomaticStatisticData);
  s.ManualStatisticData = aMemIniFile.ReadBool(kSection, "ManualStatisticData", s.ManualStatisticData);
  // A radio group: setting one clears the other.
  if (aMemIniFile.ValueExists(kSection, "Ascending") && aMemIniFile.ReadBool(kSection, "Ascending", s.Ascending)) {
    s.Ascending = true;
    s.Descending = false;
  }
  // Read last, so Descending wins when both keys are true; when neither is, the current choice
  // stays.
  if (aMemIniFile.ValueExists(kSection, "Descending") && aMemIniFile.ReadBool(kSection, "Descending", s.Descending)) {
    s.Descending = true;
    s.Ascending = false;
  }
  Comment = aMemIniFile.ReadString(kSection, "Comment", Comment);
  AutoupdateSlidingFrame = aMemIniFile.ReadInt64(kSection, "AutoupdateSlidingFrame", AutoupdateSlidingFrame);

  for (int64_t i = 0;; ++i) {
    const std::string section = "StatisticView" + IntToStr(i);
    if (!aMemIniFile.SectionExists(section)) break;
    const TStatisticViewClass c = FindStatisticViewClass(aMemIniFile.ReadGUID(section, "Identifier", GUID_NULL));
    // An unknown identifier or a view of another kind is passed over, and the loop goes on to the
    // next section.
    if (c == nullptr || c->Kind != TStatisticViewKind::Summary) continue;
    std::unique_ptr<TStatisticView> created = c->Create();
    auto* view = dynamic_cast<TStatisticViewSummary*>(created.get());
    if (view == nullptr) continue;
    // Ownership moves from created to a pointer of the exact type. release() waits until the cast
    // has succeeded, so after a failed cast created still destroys the view.
    created.release();
    AddStatisticView(std::unique_ptr<TStatisticViewSummary>(view))->LoadStatisticView(aMemIniFile, section);
  }
  for (int64_t n = 0;; ++n) {
    const std::string section = "ListBoxItem" + IntToStr(n);
    if (!aMemIniFile.SectionExists(section)) break;
    const TGUID guid = aMemIniFile.ReadGUID(section, "GUID", GUID_NULL);
    TEntry* entry = nullptr;
    TStatisticViewSummary* view = nullptr;
    if (TParameter* parameter = FindParameter(guid))
      entry = &AddParameterEntry(parameter);
    else if ((view = FindStatisticView(guid)) != nullptr)
      entry = &AddStatisticViewEntry(view);
    // A GUID that names neither a known parameter nor a loaded view, for instance one since
    // deleted, gives no entry.
    if (entry == nullptr) continue;
    // Adding an entry sets its mark, so the saved mark has to be read afterwards.
    entry->Checked = aMemIniFile.ReadBool(section, "Checked", true);
    if (view != nullptr) {
      try {
        view->Prepare(FTable);
      } catch (const EExpressionError&) {
        // A formula this build cannot compile leaves its blocks empty.
      }
    }
  }
  FAutoreport.LoadAutoreport(aMemIniFile);
}

// Asks for one window per saved file. A file that fails is reported and the rest still load; the
// window made for it is not destroyed here. When aCreate returns null, the file is skipped.
void LoadSummaryStatisticFrames(const std::function<TSummaryStatisticModel*()>& aCreate,
                                const std::function<void(const std::string&, const std::exception&)>& aFailed) {
  for (const std::string& file : GUIDIniFiles(TSummaryStatisticModel::SummaryConfigDirectory())) {
    TSummaryStatisticModel* window = aCreate();
    if (window == nullptr) continue;
    try {
      window->LoadSummaryStatistic(file);
    } catch (const std::exception& e) {
      if (aFailed) aFailed(file, e);
    }
  }
}

// ---------------------------------------------------------------------------
// Objects

std::string TSummaryStatisticModel::ParameterText(const TParameter& aParameter) const {
  return FPersistent ? aParameter.ShortPath() + aParameter.ShortName() : aParameter.Label();
}

TSummaryStatisticModel::TEntry* TSummaryStatisticModel::FindEntry(const void* aObject) const {
  if (aObject == nullptr) return nullptr;
  for (const auto& e : FEntries)
    if (e->Object() == aObject) return e.get();
  return nullptr;
}

// Adds a parameter, or refreshes it when it is already listed, so calling this twice leaves one
// entry. In both cases the text is renewed and the mark set.
TSummaryStatisticModel::TEntry& TSummaryStatisticModel::AddParameterEntry(TParameter* aParameter) {
  TEntry* entry = FindEntry(aParameter);
  const bool added = entry == nullptr;
  if (added) {
    FEntries.push_back(std::make_unique<TEntry>());
    entry = FEntries.back().get();
    entry->Parameter = aParameter;
  }
  entry->Text = ParameterText(*aParameter);
  entry->Checked = true;
  auto field = [&](TRowTable::TColumnKind aKind) {
    const TRowTable::TColumn* existing = FTable.FindColumn(aParameter->MeasureFieldName());
    // When the column is missing or of another kind, the rows in the table hold no values for it.
    // They are dropped and a new read is marked as needed, rather than summarised with holes.
    if (existing == nullptr || existing->Kind != aKind) {
      FTable.ClearRows();
      FLiveGaps.Clear();
      FMemoryTableUpdateRequired = true;
    }
    return FTable.AddColumn(aParameter->MeasureFieldName(), aKind, aParameter);
  };
  // A parameter that is neither double nor integer gets no column here, and without a column
  // SummarizeMemoryTable gives it no blocks.
  if (dynamic_cast<IDoubleParameter*>(aParameter) != nullptr)
    entry->Column = field(TRowTable::TColumnKind::Float);
  else if (dynamic_cast<IIntegerParameter*>(aParameter) != nullptr)
    entry->Column = field(TRowTable::TColumnKind::Integer);
  // A report's copy is read on a worker: no poll may reach it.
  if (FFollowsObjects) {
    auto& delegates = aParameter->VisualDelegates();
    // The search keeps the parameter from listing this window twice, which would repeat the work
    // of each poll.
    if (std::find(delegates.begin(), delegates.end(), static_cast<IVisualDelegate*>(this)) == delegates.end())
      delegates.push_back(this);
  }
  // A new parameter gives the window a purpose again, so losing the last one may raise
  // BecameMeaningless once more.
  if (added) FMeaninglessRaised = false;
  return *entry;
}

// Works as AddParameterEntry does but registers no delegate: a view's value is recalculated when a
// parameter's poll arrives. The entry keeps a bare pointer, so the view has to outlive it.
TSummaryStatisticModel::TEntry& TSummaryStatisticModel::AddStatisticViewEntry(TStatisticViewSummary* aView) {
  TEntry* entry = FindEntry(aView);
  if (entry == nullptr) {
    FEntries.push_back(std::make_unique<TEntry>());
    entry = FEntries.back().get();
    entry->View = aView;
  }
  entry->Text = aView->Caption();
  entry->Checked = true;
  const TRowTable::TColumn* existing = FTable.FindColumn(aView->ViewFieldName());
  if (existing == nullptr || existing->Kind != TRowTable::TColumnKind::View) {
    FTable.ClearRows();
    FLiveGaps.Clear();
    FMemoryTableUpdateRequired = true;
  }
  entry->Column = FTable.AddColumn(aView->ViewFieldName(), TRowTable::TColumnKind::View, aView);
  return *entry;
}

// The window leaves the parameter's delegates before the entry goes, so no poll reaches a window
// that no longer lists the parameter. Views are prepared again because a formula may have used the
// removed column.
void TSummaryStatisticModel::RemoveParameterEntry(TParameter* aParameter) {
  auto& delegates = aParameter->VisualDelegates();
  const auto it = std::find(delegates.begin(), delegates.end(), static_cast<IVisualDelegate*>(this));
  if (it != delegates.end()) delegates.erase(it);
  const auto entry =
      std::find_if(FEntries.begin(), FEntries.end(), [&](const auto& e) { return e->Parameter == aParameter; });
  if (entry != FEntries.end()) {
    FTable.RemoveColumn(aParameter->MeasureFieldName());
    FEntries.erase(entry);
  }
  // The reports may point at the parameter.
  FSummary.clear();
  PrepareStatisticViews();
  TestMeaningless();
}

void TSummaryStatisticModel::RemoveStatisticViewEntry(TStatisticViewSummary* aView) {
  const auto entry = std::find_if(FEntries.begin(), FEntries.end(), [&](const auto& e) { return e->View == aView; });
  if (entry != FEntries.end()) {
    FTable.RemoveColumn(aView->ViewFieldName());
    FEntries.erase(entry);
  }
  FSummary.clear();
  TestMeaningless();
}

// Raises BecameMeaningless once when a non-persistent window has neither parameters nor views
// left. The flag is set before the call, so a removal nested inside it does not raise it again.
void TSummaryStatisticModel::TestMeaningless() {
  if (FPersistent || FMeaninglessRaised || !FStatisticViews.empty() || FDestroying) return;
  if (!AttachedParameters().empty()) return;
  FMeaninglessRaised = true;
  BecameMeaningless();
}

// A device or channel adds all its parameters. Update follows so that auto-update mode takes in
// their current values without waiting for the next poll; outside that mode it changes nothing.
void TSummaryStatisticModel::Attach(IGUIDAble* aObject) {
  if (auto* view = dynamic_cast<TStatisticViewSummary*>(aObject)) {
    AddStatisticViewEntry(view);
    return;
  }
  ForEachParameter(aObject, [&](TParameter* p) { AddParameterEntry(p); });
  Update(aObject);
  if (OnChanged) OnChanged();
}

void TSummaryStatisticModel::Update(IGUIDAble* aObject) {
  // A poll's update must not fail the device's round of delegates.
  ForEachParameter(aObject, [&](TParameter* p) {
    try {
      AppendParameterValue(p);
    } catch (const std::exception&) {
    }
  });
}

void TSummaryStatisticModel::Deattach(IGUIDAble* aObject) {
  if (auto* view = dynamic_cast<TStatisticViewSummary*>(aObject)) {
    RemoveStatisticViewEntry(view);
    return;
  }
  ForEachParameter(aObject, [&](TParameter* p) {
    if (FindEntry(p) != nullptr) {
      RemoveParameterEntry(p);
    } else {
      // A parameter without an entry can still have this window among its delegates, and polls
      // would go on calling it if the pointer stayed.
      auto& delegates = p->VisualDelegates();
      const auto it = std::find(delegates.begin(), delegates.end(), static_cast<IVisualDelegate*>(this));
      if (it != delegates.end()) delegates.erase(it);
    }
  });
  if (OnChanged) OnChanged();
}

void TSummaryStatisticModel::RemoveForever(IGUIDAble* aObject) {
  Deattach(aObject);
  SaveSummaryStatistic();
}

std::vector<TParameter*> TSummaryStatisticModel::AttachedParameters() const {
  std::vector<TParameter*> result;
  for (const auto& e : FEntries)
    if (e->Parameter != nullptr) result.push_back(e->Parameter);
  return result;
}

std::vector<TParameter*> TSummaryStatisticModel::AttachedActiveParameters() const {
  std::vector<TParameter*> result;
  for (const auto& e : FEntries)
    if (e->Parameter != nullptr && e->Checked) result.push_back(e->Parameter);
  return result;
}

TStatisticViewSummary* TSummaryStatisticModel::AddStatisticView(std::unique_ptr<TStatisticViewSummary> aView) {
  FStatisticViews.push_back(std::move(aView));
  return FStatisticViews.back().get();
}

TStatisticViewSummary* TSummaryStatisticModel::FindStatisticView(const TGUID& aGUID) const {
  for (const auto& v : FStatisticViews)
    if (v->GUID() == aGUID) return v.get();
  return nullptr;
}

void TSummaryStatisticModel::PrepareStatisticViews() {
  for (const auto& view : FStatisticViews) {
    try {
      view->Prepare(FTable);
    } catch (const EExpressionError&) {
      // The view stays uncompiled and counts nothing until its formula is fixed.
    }
  }
}

// ---------------------------------------------------------------------------
// Data

void TSummaryStatisticModel::UpdateMemoryTable() {
  // Both bounds are cut to whole seconds, just as SetSummaryPeriodFromWebInterface cuts them when
  // it counts the blocks in advance.
  FStartDataTimestamp = WholeSecondMs(PeriodStart);
  FEndDataTimestamp = WholeSecondMs(PeriodEnd);
  TDeviceRowsRequest request;
  request.Parameters = AttachedActiveParameters();
  request.Start = FStartDataTimestamp;
  request.End = FEndDataTimestamp;
  request.InsertDateTime = false;
  request.Comments = false;
  FTable.ClearRows();
  FLiveGaps.Clear();
  if (!request.Parameters.empty())
    ReadDeviceRows(request, [&](IDeviceRows& aRows) { FTable.Merge(aRows, false); });
  PrepareStatisticViews();
  FMemoryTableUpdateRequired = false;
}

// Takes one polled value into the live table, then summarises and shows the result. Nothing
// happens unless auto-update is on, the parameter is active, and its device is between polls with
// at least one behind it.
void TSummaryStatisticModel::AppendParameterValue(TParameter* aParameter) {
  if (!Settings.AutoUpdateMode || aParameter == nullptr || !aParameter->IsActive()) return;
  TDevice* device = aParameter->OwnerDevice();
  if (device == nullptr || device->PollInProcess() || device->LastPoll() == 0) return;
  const int64_t t = device->CurrentDataTimestamp();
  int64_t oldest;
  // Saturates on overflow: a positive frame reaching back past the smallest int64_t gives
  // INT64_MIN, so no row is too old.
  if (__builtin_sub_overflow(t, AutoupdateSlidingFrame, &oldest)) oldest = AutoupdateSlidingFrame > 0 ? INT64_MIN : INT64_MAX;
  // Rows are erased and gaps filled before FindOrInsertRow, because both can shift the index r
  // that the rest of the method uses.
  FTable.EraseRowsBefore(oldest);
  TDeviceRowsRequest fields;
  fields.Comments = false;
  FLiveGaps.Fill(*device, AttachedActiveParameters(), t, oldest, fields,
                 [&](IDeviceRows& aRows) { FTable.Merge(aRows, false); });
  bool created = false;
  // Parameters of one device polled together share the time t and so the row: the first one
  // creates it, the others fill in their own columns.
  const std::size_t r = FTable.FindOrInsertRow(t, created);
  // Source 0 is what Allowed treats as real-time data.
  FTable.SetSource(r, 0);
  const TEntry* own = FindEntry(aParameter);
  if (TRowTable::TColumn* measure = own != nullptr ? own->Column : nullptr) {
    // Null goes in first, so a parameter in error leaves a gap that ParameterBlock does not count,
    // instead of an older value.
    TRowTable::SetNull(*measure, r);
    if (!aParameter->IsError()) {
      if (const auto* d = dynamic_cast<const IDoubleParameter*>(aParameter))
        TRowTable::SetFloat(*measure, r, d->Value());
      else if (const auto* i = dynamic_cast<const IIntegerParameter*>(aParameter))
        TRowTable::SetInteger(*measure, r, i->Value());
    }
  }
  for (const auto& view : FStatisticViews) {
    // A new row needs a value for each view. In an existing row a view is recalculated only when
    // its formula uses this parameter.
    if (!created && !view->FormulaVariable(aParameter->GUID())) continue;
    const TEntry* entry = FindEntry(view.get());
    if (entry == nullptr || entry->Column == nullptr) continue;
    TRowTable::SetNull(*entry->Column, r);
    if (auto* d = dynamic_cast<TStatisticDoubleViewSummary*>(view.get())) {
      d->SetRow(r);
      double value;
      if (d->CalculateValue(t, value)) TRowTable::SetFloat(*entry->Column, r, value);
    }
  }
  FEndDataTimestamp = NowUnixMs();
  // The period grows from the moment of ResetSummary until it reaches the frame, then slides. With
  // a frame of 60000 and a start of 0, an end of 50000 keeps the start, and an end of 70000 moves
  // it to 10000.
  if (FEndDataTimestamp - FStartDataTimestamp > AutoupdateSlidingFrame)
    FStartDataTimestamp = FEndDataTimestamp - AutoupdateSlidingFrame;
  SummarizeMemoryTable();
  ShowSummary();
}

// Applies the data type settings when rows are counted, not when they are read, so changing them
// needs no new read. A source other than 0, 1 or 2 is let through.
bool TSummaryStatisticModel::Allowed(std::size_t aRow) const {
  switch (FTable.Source(aRow)) {
    case 0: return Settings.RealTimeData;
    case 1: return Settings.AutomaticStatisticData;
    case 2: return Settings.ManualStatisticData;
    default: return true;
  }
}

// Shows a block's own last second rather than the next block's first. A start of 0 with a length
// of 60000 gives next = 60000 and, in relative form, 00:00:00 - 00:00:59. The minimum cuts a last
// block that reaches past the period's end.
std::string TSummaryStatisticModel::RangeText(int64_t aStart, int64_t aLength) const {
  int64_t next;
  if (__builtin_add_overflow(aStart, aLength, &next)) next = INT64_MAX;
  if (Settings.RelativeDateTime) {
    const int64_t end = std::min(next - 1000, FEndDataTimestamp);
    return Duration(RoundMsToSeconds(aStart - FStartDataTimestamp)) + " - " +
           Duration(RoundMsToSeconds(end - FStartDataTimestamp));
  }
  const int64_t endSeconds = std::min(RoundMsToSeconds(next) - 1, RoundMsToSeconds(FEndDataTimestamp));
  return UnixMsToLocalText(ShowableMs(aStart)) + " - " + UnixMsToLocalText(ShowableMs(endSeconds * 1000));
}

// Counts rows aFrom to aTo - 1 as one block. Tallies and prev start afresh, so a violation that
// runs across a block boundary is counted in both blocks, and the time before a block's first row
// is left out.
TSummaryStatisticModel::TBlock TSummaryStatisticModel::ParameterBlock(const TEntry& aEntry, std::size_t aFrom,
                                                                      std::size_t aTo, const std::string& aRange,
                                                                      const TBlockTexts& aTexts) const {
  const TParameter& parameter = *aEntry.Parameter;
  const TRowTable::TColumn& column = *aEntry.Column;
  const bool integer = column.Kind == TRowTable::TColumnKind::Integer;
  TBlock block{{parameter.ShortPath() + parameter.ShortName(), TLineKind::ChunkHeader},
               {aRange, TLineKind::ChunkRange},
               {"---", TLineKind::ChunkSeparator}};
  std::vector<TThresholdSummary> tallies;
  for (const auto& t : parameter.Thresholds()) tallies.push_back({t.get()});
  int64_t count = 0;
  // lowest() is the most negative double; min() would be the smallest positive one and would beat
  // negative readings.
  double sum = 0, maximum = std::numeric_limits<double>::lowest(), minimum = std::numeric_limits<double>::max();
  // 128 bits wide, because a sum of 64-bit readings can overflow 64 bits.
  __int128 integerSum = 0;
  int64_t integerMaximum = INT64_MIN, integerMinimum = INT64_MAX;
  int64_t prev = 0;
  for (std::size_t r = aFrom; r < aTo; ++r) {
    if (!Allowed(r)) continue;
    const int64_t t = FTable.Time(r);
    if (TRowTable::IsNull(column, r)) {
      // A null row is not counted, but it moves prev on, so the time before it is not charged to a
      // violation. The violation itself stays open across the gap.
      prev = t;
      continue;
    }
    const double v = TRowTable::AsDouble(column, r);
    if (integer) {
      // Integers are compared as int64_t, since a double holds whole numbers exactly only up to
      // 2^53.
      const int64_t i = column.Integers[r];
      integerMaximum = std::max(integerMaximum, i);
      integerMinimum = std::min(integerMinimum, i);
      integerSum += i;
    } else {
      maximum = std::max(maximum, v);
      minimum = std::min(minimum, v);
      sum += v;
    }
    for (TThresholdSummary& tally : tallies) {
      if (!tally.Threshold->Active()) continue;
      bool violates;
      if (integer) {
        const auto* threshold = dynamic_cast<const TIntegerThreshold*>(tally.Threshold);
        if (threshold == nullptr) continue;
        violates = threshold->IsViolates(column.Integers[r]);
      } else {
        const auto* threshold = dynamic_cast<const TDoubleThreshold*>(tally.Threshold);
        if (threshold == nullptr) continue;
        violates = threshold->IsViolates(v);
      }
      if (violates) {
        // A violation is charged from the row before it up to the first row back within the
        // threshold. Rows at 10 s normal, 20 s and 30 s violating and 40 s normal add 10000 three
        // times: one violation of 30000 ms, printed as 1 (00:00:30).
        if (!tally.Violation) ++tally.TotalCount;
        if (prev != 0) tally.TotalTime += t - prev;
        tally.Violation = true;
      } else if (tally.Violation) {
        tally.TotalTime += t - prev;
        tally.Violation = false;
      }
    }
    ++count;
    prev = t;
  }
  if (count == 0) {
    block.push_back({aTexts.NoData, TLineKind::ChunkData});
    return block;
  }
  const auto data = [&](std::string aText) { block.push_back({std::move(aText), TLineKind::ChunkData}); };
  data(aTexts.Successful + IntToStr(count));
  const std::string units = dynamic_cast<const INumericParameter*>(&parameter) != nullptr
                                ? dynamic_cast<const INumericParameter*>(&parameter)->Units()
                                : std::string();
  if (integer) {
    char average[64];
    // Prints the average as a whole number: 1, 2 and 2 give 5 / 3, which prints as 2.
    std::snprintf(average, sizeof average, "%.0f",
                  static_cast<double>(static_cast<long double>(integerSum) / static_cast<long double>(count)));
    if (Settings.Maximum) data(aTexts.Maximum + IntToStr(integerMaximum) + " " + units);
    if (Settings.Minimum) data(aTexts.Minimum + IntToStr(integerMinimum) + " " + units);
    if (Settings.Average) data(aTexts.Average + average + " " + units);
  } else {
    const auto* d = dynamic_cast<const IDoubleParameter*>(&parameter);
    const int decimals = d != nullptr ? d->Decimal() : 0;
    if (Settings.Maximum) data(aTexts.Maximum + FormatFixed(maximum, decimals) + " " + units);
    if (Settings.Minimum) data(aTexts.Minimum + FormatFixed(minimum, decimals) + " " + units);
    if (Settings.Average)
      data(aTexts.Average + FormatFixed(sum / static_cast<double>(count), decimals) + " " +
           units);
  }
  for (const TThresholdSummary& tally : tallies) {
    if (!SignificanceChecked(Settings, tally.Threshold->Significance())) continue;
    const std::string description = tally.Threshold->SummaryDescription();
    // When a block holds a single row and it violates, no time has been measured, and the count is
    // printed without a duration.
    if (tally.TotalCount > 0 && tally.TotalTime != 0)
      data(description + ": " + IntToStr(tally.TotalCount) + " (" + SummaryDurationText(tally.TotalTime) + ")");
    else if (tally.TotalCount > 0)
      data(description + ": " + IntToStr(tally.TotalCount));
    else
      data(description + ": " + aTexts.NoViolations);
  }
  return block;
}

TSummaryStatisticModel::TBlock TSummaryStatisticModel::ViewBlock(const TEntry& aEntry, std::size_t aFrom,
                                                                 std::size_t aTo, const std::string& aRange,
                                                                 const TBlockTexts& aTexts) {
  auto& view = dynamic_cast<TStatisticDoubleViewSummary&>(*aEntry.View);
  TBlock block{{view.Caption(), TLineKind::ChunkHeader},
               {aRange, TLineKind::ChunkRange},
               {"---", TLineKind::ChunkSeparator}};
  int64_t count = 0;
  double sum = 0, maximum = std::numeric_limits<double>::lowest(), minimum = std::numeric_limits<double>::max();
  // A view whose formula did not compile counts no row and ends up with the no-data line.
  if (view.IsCompiled()) {
    for (std::size_t r = aFrom; r < aTo; ++r) {
      if (!Allowed(r)) continue;
      // SetRow comes before CalculateValue, which works on the chosen row. Values are calculated
      // anew here, not taken from the view's own column.
      view.SetRow(r);
      double v;
      if (!view.CalculateValue(FTable.Time(r), v)) continue;
      maximum = std::max(maximum, v);
      minimum = std::min(minimum, v);
      sum += v;
      ++count;
    }
  }
  if (count == 0) {
    block.push_back({aTexts.NoData, TLineKind::ChunkData});
    return block;
  }
  const auto data = [&](std::string aText) { block.push_back({std::move(aText), TLineKind::ChunkData}); };
  data(aTexts.Successful + IntToStr(count));
  if (Settings.Maximum) data(aTexts.Maximum + FormatFixed(maximum, view.Decimal()));
  if (Settings.Minimum) data(aTexts.Minimum + FormatFixed(minimum, view.Decimal()));
  if (Settings.Average)
    data(aTexts.Average + FormatFixed(sum / static_cast<double>(count), view.Decimal()));
  return block;
}

// The blocks of aLength (> 0) over [aStart, aEnd] (aEnd > aStart); throws
// std::length_error past kMaxChunks.
uint64_t TSummaryStatisticModel::BlockCount(int64_t aStart, int64_t aEnd, int64_t aLength) {
  // The subtraction is unsigned, so a span wider than int64_t still comes out right.
  const uint64_t span = static_cast<uint64_t>(aEnd) - static_cast<uint64_t>(aStart);
  // Divides rounding up: a span of 2500 and a length of 1000 give 2499 / 1000 + 1 = 3, and a span
  // of 2000 gives 2. A span of 0 would wrap around, hence the demand that aEnd > aStart.
  const uint64_t blocks = (span - 1) / static_cast<uint64_t>(aLength) + 1;
  if (blocks > static_cast<uint64_t>(kMaxChunks))
    throw std::length_error(FormatTexts(LoadResString(rsSummaryTooManyChunks), {UIntToStr(blocks)}));
  return blocks;
}

void TSummaryStatisticModel::SummarizeMemoryTable() {
  FSummary.clear();
  // The whole period in one block takes its last second too, as the read
  // did (both bounds are included).
  int64_t length = FTimeChunk;
  // For a period from 0 to 10000 the length becomes 11000, so a row at 10500 is still inside the
  // single block.
  if (length == 0 && (__builtin_sub_overflow(FEndDataTimestamp, FStartDataTimestamp, &length) ||
                      __builtin_add_overflow(length, 1000, &length)))
    length = INT64_MAX;
  // The block starts, each with its first table row: one binary search per
  // block over the ascending times, shared by every object.
  std::vector<int64_t> starts;
  std::vector<std::size_t> firstRows;
  // An empty or reversed period has no blocks; the checked entries still get their reports,
  // without any blocks in them.
  if (length > 0 && FEndDataTimestamp > FStartDataTimestamp) {
    // Counted before anything is reserved, so that too many blocks throw instead of using up
    // memory.
    const uint64_t blocks = BlockCount(FStartDataTimestamp, FEndDataTimestamp, length);
    starts.reserve(blocks + 1);
    for (int64_t s = FStartDataTimestamp; s < FEndDataTimestamp;) {
      starts.push_back(s);
      if (__builtin_add_overflow(s, length, &s)) break;
    }
    const std::size_t rows = FTable.RowCount();
    const auto lowerBound = [&](int64_t aTime) {
      std::size_t lo = 0, hi = rows;
      while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (FTable.Time(mid) < aTime)
          lo = mid + 1;
        else
          hi = mid;
      }
      return lo;
    };
    firstRows.reserve(starts.size() + 1);
    for (const int64_t s : starts) firstRows.push_back(lowerBound(s));
    int64_t last;
    if (__builtin_add_overflow(starts.back(), length, &last)) last = INT64_MAX;
    // There is one bound more than there are blocks: block b covers the rows from firstRows[b] up
    // to, but not including, firstRows[b + 1]. From 0 to 10000 by 4000 the starts are 0, 4000 and
    // 8000, and the closing bound is 12000.
    firstRows.push_back(lowerBound(last));
  }
  // The ranges are the same for every object.
  std::vector<std::string> ranges;
  ranges.reserve(starts.size());
  for (const int64_t s : starts) ranges.push_back(RangeText(s, length));
  const TBlockTexts texts;
  for (const auto& entry : FEntries) {
    if (!entry->Checked) continue;
    TSummaryReport& report = FSummary.emplace_back();
    report.Source = entry->Object();
    const bool parameter = entry->Parameter != nullptr && entry->Column != nullptr &&
                           entry->Column->Kind != TRowTable::TColumnKind::View;
    const bool view = entry->View != nullptr && entry->Column != nullptr &&
                      dynamic_cast<TStatisticDoubleViewSummary*>(entry->View) != nullptr;
    if (!parameter && !view) continue;
    if (view) {
      try {
        // Prepared again, as the columns may have changed since the last time. A formula error is
        // swallowed here so that the other entries are still summarised.
        entry->View->Prepare(FTable);
      } catch (const EExpressionError&) {
      }
    }
    for (std::size_t b = 0; b < starts.size(); ++b)
      report.Summaries.push_back(parameter ? ParameterBlock(*entry, firstRows[b], firstRows[b + 1], ranges[b], texts)
                                           : ViewBlock(*entry, firstRows[b], firstRows[b + 1], ranges[b], texts));
  }
}

// Rebuilds FLines from FSummary without counting again. Entries unchecked or removed since the
// summary are left out. One empty line follows each block, and another follows each object.
void TSummaryStatisticModel::ShowSummary() {
  FLines.clear();
  if (!Comment.empty()) {
    FLines.push_back({Comment, TLineKind::Comment});
    FLines.push_back({});
  }
  for (const TSummaryReport& report : FSummary) {
    const TEntry* entry = FindEntry(report.Source);
    if (entry == nullptr || !entry->Checked) continue;
    const auto add = [&](const TBlock& aBlock) {
      FLines.insert(FLines.end(), aBlock.begin(), aBlock.end());
      FLines.push_back({});
    };
    if (Settings.Ascending)
      for (const TBlock& block : report.Summaries) add(block);
    if (Settings.Descending)
      for (auto it = report.Summaries.rbegin(); it != report.Summaries.rend(); ++it) add(*it);
    FLines.push_back({});
  }
  if (OnChanged) OnChanged();
}

// Start and end become the same second, so there are no blocks until AppendParameterValue moves
// the end.
void TSummaryStatisticModel::ResetSummary() {
  FTable.ClearRows();
  FLiveGaps.Clear();
  FSummary.clear();
  FLines.clear();
  PrepareStatisticViews();
  FStartDataTimestamp = NowUnixMs() / 1000 * 1000;
  FEndDataTimestamp = FStartDataTimestamp;
}

// Puts the listed objects first, in that order, and the rest after them in their old order: A, B,
// C with the list C, A become C, A, B. Moved entries leave null behind, which the tests skip, so
// an object listed twice is taken once.
void TSummaryStatisticModel::OrderEntries(const std::vector<const void*>& aObjects) {
  std::vector<std::unique_ptr<TEntry>> ordered;
  for (const void* object : aObjects)
    for (auto& e : FEntries)
      if (e && e->Object() == object) ordered.push_back(std::move(e));
  for (auto& e : FEntries)
    if (e) ordered.push_back(std::move(e));
  FEntries = std::move(ordered);
}

// ---------------------------------------------------------------------------
// Exports

std::vector<TSummaryStatisticModel::TLine> TSummaryStatisticModel::ReportHeader(const TUser* aUser) const {
  std::vector<TLine> lines{
      {FCaption, TLineKind::Header},
      {UnixMsToLocalText(ShowableMs(FStartDataTimestamp)) + " - " + UnixMsToLocalText(ShowableMs(FEndDataTimestamp)),
       TLineKind::Range}};
  // A chunk of 0 is printed as the entire period, and 60000 as 00:01:00.
  const int64_t seconds = RoundMsToSeconds(FTimeChunk);
  lines.push_back({FormatTexts(LoadResString(rsSummaryDataChunk),
                               {seconds == 0 ? LoadResString(rsSummaryEntirePeriod) : Duration(seconds)}),
                   TLineKind::Chunk});
  if (aUser != nullptr)
    lines.push_back(
        {FormatTexts(LoadResString(rsSummaryReportCreatedByUser), {aUser->Name(), UnixMsToLocalText(NowUnixMs())}),
         TLineKind::User});
  lines.push_back({});
  lines.push_back({});
  return lines;
}

std::string TSummaryStatisticModel::SaveSummaryTXT(const TUser* aUser) const {
  // The UTF-8 byte order mark, by which Windows editors recognise the encoding.
  std::string text = "\xEF\xBB\xBF";
  for (const TLine& line : ReportHeader(aUser)) text += line.Text + "\r\n";
  for (const TLine& line : FLines) text += line.Text + "\r\n";
  return text;
}

// PDF coordinates rise from the bottom of the page, so text starts at height - kMargin, and a page
// is full once the text position falls below kMargin.
std::string TSummaryStatisticModel::SaveSummaryPDF(const TUser* aUser) const {
  constexpr double kMargin = 24;
  constexpr double kSize = 12;
  TPDFTextDocument pdf;
  HPDF_Page page = pdf.AddPage();
  pdf.Check(HPDF_Page_SetSize(page, HPDF_PAGE_SIZE_A4, HPDF_PAGE_PORTRAIT));
  const double width = HPDF_Page_GetWidth(page);
  const double height = HPDF_Page_GetHeight(page);
  pdf.Check();
  const std::vector<TLine> header = ReportHeader(aUser);
  pdf.BeginText(page, kMargin, height - kMargin, kSize);
  for (std::size_t i = 0; i < header.size(); ++i) {
    pdf.SetFont(page, i == 0 ? pdf.Bold : pdf.Regular, kSize);
    pdf.ShowTextNextLine(page, header[i].Text);
  }
  for (int i = 0; i < 3; ++i) pdf.ShowTextNextLine(page, "");
  double top = pdf.CurrentTextY(page);
  // The text object is closed first, because an image cannot be drawn inside it.
  pdf.EndText(page);
  if (const std::string logo = PDFLogoPicture(); !logo.empty()) {
    HPDF_Image image = pdf.LoadPNG(logo);
    const double w = HPDF_Image_GetWidth(image);
    const double h = HPDF_Image_GetHeight(image);
    pdf.Check();
    pdf.DrawImage(page, image, width - w - kMargin, height - h - kMargin, w, h);
    top = height - h - kMargin;
  }
  pdf.BeginText(page, kMargin, top, kSize);
  for (const TLine& line : FLines) {
    // Tested before each line, so a page is added only when there is another line to put on it.
    // The new page takes the first one's size.
    if (pdf.CurrentTextY(page) < kMargin) {
      pdf.EndText(page);
      page = pdf.AddPage();
      pdf.SetPageSize(page, width, height);
      pdf.BeginText(page, kMargin, height - kMargin, kSize);
    }
    pdf.SetFont(page, line.Kind == TLineKind::ChunkHeader ? pdf.Bold : pdf.Regular, kSize);
    pdf.ShowTextNextLine(page, line.Text);
  }
  pdf.EndText(page);
  return PDFDocumentToStream(pdf);
}

void TSummaryStatisticModel::SaveSummaryTXT(const std::string& aFile, const TUser* aUser) const {
  // The text is complete before the write begins, so a failure while building it leaves an
  // existing file as it was.
  AtomicWriteFile(aFile, SaveSummaryTXT(aUser));
}

void TSummaryStatisticModel::SaveSummaryPDF(const std::string& aFile, const TUser* aUser) const {
  AtomicWriteFile(aFile, SaveSummaryPDF(aUser));
}

void TSummaryStatisticModel::ExportSummaryHTMForWebInterface(std::vector<std::string>& aLines) const {
  aLines.push_back("<div id=\"summary\">");
  for (const TLine& line : FLines) {
    // Escaped before the tags go round it, as names and comments can contain markup characters.
    const std::string text = EscapeHTML(line.Text, true);
    aLines.push_back(line.Kind == TLineKind::None
                         ? text
                         : std::string("<span class=\"") + LineKindWord(line.Kind) + "\">" + text + "</span>");
    aLines.push_back("<br>");
  }
  aLines.push_back("</div>");
}

// SetTimeChunk comes first, because it throws on a negative chunk before the marks or the period
// are changed.
void TSummaryStatisticModel::UpdateSummaryFromWebInterface(int64_t aStart, int64_t aEnd, int64_t aTimeChunk) {
  SetTimeChunk(aTimeChunk);
  // A window made for one parameter summarises it even if its mark had been cleared.
  if (auto* parameter = dynamic_cast<TParameter*>(FRootObject))
    if (TEntry* entry = FindEntry(parameter)) entry->Checked = true;
  PeriodStart = aStart;
  PeriodEnd = aEnd;
  Summarize();
}

void TSummaryStatisticModel::Summarize() {
  UpdateMemoryTable();
  SummarizeMemoryTable();
  ShowSummary();
}

void TSummaryStatisticModel::SetSummaryPeriodFromWebInterface(int64_t aStart, int64_t aEnd, int64_t aTimeChunk) {
  SetTimeChunk(aTimeChunk);
  // Too many blocks are refused now, before any row is read.
  const int64_t start = WholeSecondMs(aStart), end = WholeSecondMs(aEnd);
  // Called for its exception; the count itself is not used. The test before it keeps a zero chunk
  // from being divided by and an empty span from wrapping around.
  if (aTimeChunk > 0 && end > start) BlockCount(start, end, aTimeChunk);
  if (auto* parameter = dynamic_cast<TParameter*>(FRootObject))
    if (TEntry* entry = FindEntry(parameter)) entry->Checked = true;
  PeriodStart = aStart;
  PeriodEnd = aEnd;
}

// CopyForWorker is given the save and load methods, so a new setting should be added to both, or
// assigned below as the period and the root object are.
std::unique_ptr<TSummaryStatisticModel> TSummaryStatisticModel::ExportCopy() const {
  auto copy =
      CopyForWorker(*this, &TSummaryStatisticModel::SaveSummaryStatistic, &TSummaryStatisticModel::LoadSummaryStatistic);
  copy->FRootObject = FRootObject;
  copy->PeriodStart = PeriodStart;
  copy->PeriodEnd = PeriodEnd;
  copy->FTimeChunk = FTimeChunk;
  for (std::size_t e = 0; e < FEntries.size() && e < copy->FEntries.size(); ++e) {
    copy->FEntries[e]->Text = FEntries[e]->Text;
    copy->FEntries[e]->Checked = FEntries[e]->Checked;
  }
  return copy;
}

// Changes the period alone: the chunk and the check marks stay as they are.
void TSummaryStatisticModel::UpdateSummaryFromAutoreport(int64_t aStart, int64_t aEnd) {
  PeriodStart = aStart;
  PeriodEnd = aEnd;
  Summarize();
}

std::unique_ptr<IReportTarget> TSummaryStatisticModel::ReportCopy() { return ExportCopy(); }

std::string TSummaryStatisticModel::ExportReport(TReportFormat aFormat) {
  switch (aFormat) {
    case TReportFormat::TXT: return SaveSummaryTXT(nullptr);
    case TReportFormat::PDF: return SaveSummaryPDF(nullptr);
    default: throw std::invalid_argument("the summary has no such format");
  }
}

}  // namespace mrl
