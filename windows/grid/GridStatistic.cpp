/*
 * Holds the data side of a grid that shows device measurements, with one table row per timestamp
 * and one column per attached parameter or statistic view. Rows reach FTable either from
 * UpdateTable, which reads the chosen period, or from AppendParameterValue, which adds the value
 * of a live poll. Both end in ShowTable, which filters the rows by source, calculates the views
 * and puts the row order into FRows. The text methods take a grid row, translate it through FRows
 * into a table row and return nothing unless FOpen is set. Columns keep raw pointers to
 * parameters, views and table fields, so adding or removing one has to keep FColumns, FTable and
 * FRows in step.
 */
#include "windows/grid/GridStatistic.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>

#include "communication/TalvoDevice.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "core/Users.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Numbers.h"
#include "windows/DeviceRows.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsGridStatisticCaption, "Grid"},
    {&rsGridDataDateTimeHeader, "Datetime"},
    {&rsGridInsertDateTimeHeader, "Datetime (SQL insert)"},
    {&rsGridNoData,
     "The database does not contain measurements for the selected period!\r\nIf you have just connected the device to "
     "your computer, download its accumulated measurements to the program and check the settings for writting the "
     "device real-time polling results to the database."},
    {&rsGridFilteredOut,
     "The database does contanin measurements for the selected period, but they are not displayed in the grid due to "
     "its settings!\r\nCheck the settings of the grid and ensure they are correct."},
};

// Saving and loading share this name. Changing it would make existing files fall back to the
// current settings, because each read takes the present value as its default.
constexpr const char* kSection = "GridStatisticFrame";

// Runs the action on the parameters of a device or a channel, or on the object itself if it is a
// parameter. Null and other kinds of object do nothing, since every cast fails.
template <class F>
void ForEachParameter(IGUIDAble* aObject, F&& aAction) {
  if (auto* device = dynamic_cast<TDevice*>(aObject)) {
    for (TParameter* p : device->Parameters()) aAction(p);
  } else if (auto* channel = dynamic_cast<TChannel*>(aObject)) {
    // The pointers are gathered first, so the action does not run while the channel's own list is
    // being walked.
    std::vector<TParameter*> parameters;
    for (const auto& p : channel->Parameters()) parameters.push_back(p.get());
    for (TParameter* p : parameters) aAction(p);
  } else if (auto* parameter = dynamic_cast<TParameter*>(aObject)) {
    aAction(parameter);
  }
}

}  // namespace

// This GUID identifies a column in the saved file. A column has either a parameter or a view, and
// loading resolves the GUID in the same order, parameter first.
TGUID TGridStatisticModel::TObjectColumn::GUID() const {
  if (Parameter != nullptr) return Parameter->GUID();
  if (View != nullptr) return View->GUID();
  return GUID_NULL;
}

TGridStatisticModel::TGridStatisticModel(bool aPersistent)
    : TObjectWindowModel(aPersistent, kDesignWidth, kDesignHeight, rsGridStatisticCaption) {
  Today(PeriodStart, PeriodEnd);
}

// The root object is only remembered here. Its parameters get no columns until Attach is called.
TGridStatisticModel::TGridStatisticModel(IGUIDAble* aRootObject) : TGridStatisticModel(false) {
  FRootObject = aRootObject;
}

TGridStatisticModel::~TGridStatisticModel() {
  BeginDestroy();
  LeaveAttachedParameters();
}

std::string TGridStatisticModel::GridConfigDirectory() { return KindConfigDirectory("gridstatistics"); }

// ---------------------------------------------------------------------------
// Files

void TGridStatisticModel::SaveGridStatistic() {
  SaveOwnFile();
}

// Views and columns go into sections numbered from 0 without gaps, because the loader stops at the
// first number it cannot find. The column numbers also preserve the order of the columns.
void TGridStatisticModel::SaveGridStatistic(TMemIniFile& aMemIniFile) const {
  SaveAttachableFrame(aMemIniFile);
  const TSettings& s = Settings;
  aMemIniFile.WriteBool(kSection, "AutoUpdateMode", s.AutoUpdateMode);
  aMemIniFile.WriteBool(kSection, "ShowDataSource", s.ShowDataSource);
  aMemIniFile.WriteBool(kSection, "HighlightThresholds", s.HighlightThresholds);
  aMemIniFile.WriteBool(kSection, "ShowErrorWarningString", s.ShowErrorWarningString);
  aMemIniFile.WriteBool(kSection, "RelativeDateTime", s.RelativeDateTime);
  aMemIniFile.WriteBool(kSection, "RealTimeData", s.RealTimeData);
  aMemIniFile.WriteBool(kSection, "AutomaticStatisticData", s.AutomaticStatisticData);
  aMemIniFile.WriteBool(kSection, "ManualStatisticData", s.ManualStatisticData);
  aMemIniFile.WriteBool(kSection, "Ascending", s.Ascending);
  aMemIniFile.WriteBool(kSection, "Descending", s.Descending);
  aMemIniFile.WriteString(kSection, "Comment", Comment);
  aMemIniFile.WriteBool(kSection, "AutoResizeColumns", s.AutoResizeColumns);
  aMemIniFile.WriteInt64(kSection, "AutoupdateSlidingFrame", AutoupdateSlidingFrame);
  for (std::size_t i = 0; i < FStatisticViews.size(); ++i)
    FStatisticViews[i]->SaveStatisticView(aMemIniFile, "StatisticView" + IntToStr(static_cast<int64_t>(i)));
  aMemIniFile.WriteFloat("DataDateTimeColumn", "Width", DataDateTimeColumnWidth);
  for (std::size_t n = 0; n < FColumns.size(); ++n) {
    const std::string section = "Column" + IntToStr(static_cast<int64_t>(n));
    aMemIniFile.WriteGUID(section, "GUID", FColumns[n]->GUID());
    aMemIniFile.WriteFloat(section, "Width", FColumns[n]->Width);
    aMemIniFile.WriteBool(section, "Visible", FColumns[n]->Visible);
  }
  FAutoreport.SaveAutoreport(aMemIniFile);
}

void TGridStatisticModel::LoadGridStatistic(const std::string& aFile) {
  TMemIniFile ini(aFile, TIniEncoding::UTF8);
  LoadGridStatistic(ini);
}

// A missing key keeps the value the model already has. Views must be loaded before columns,
// because a column section holds just a GUID, and FindStatisticView can resolve it only once the
// view is in FStatisticViews.
void TGridStatisticModel::LoadGridStatistic(const TMemIniFile& aMemIniFile) {
  LoadAttachableFrame(aMemIniFile);
  TSettings& s = Settings;
  s.AutoUpdateMode = aMemIniFile.ReadBool(kSection, "AutoUpdateMode", s.AutoUpdateMode);
  AutoupdateSlidingFrame = aMemIniFile.ReadInt64(kSection, "AutoupdateSlidingFrame", AutoupdateSlidingFrame);
  s.ShowDataSource = aMemIniFile.ReadBool(kSection, "ShowDataSource", s.ShowDataSource);
  s.HighlightThresholds = aMemIniFile.ReadBool(kSection, "HighlightThresholds", s.HighlightThresholds);
  s.ShowErrorWarningString = aMemIniFile.ReadBool(kSection, "ShowErrorWarningString", s.ShowErrorWarningString);
  s.RelativeDateTime = aMemIniFile.ReadBool(kSection, "RelativeDateTime", s.RelativeDateTime);
  s.RealTimeData = aMemIniFile.ReadBool(kSection, "RealTimeData", s.RealTimeData);
  s.AutomaticStatisticData = aMemIniFile.ReadBool(kSection, "AutomaticStatisticData", s.AutomaticStatisticData);
  s.ManualStatisticData = aMemIniFile.ReadBool(kSection, "ManualStatisticData", s.ManualStatisticData);
  s.Ascending = aMemIniFile.ReadBool(kSection, "Ascending", s.Ascending);
  s.Descending = aMemIniFile.ReadBool(kSection, "Descending", s.Descending);
  Comment = aMemIniFile.ReadString(kSection, "Comment", Comment);
  s.AutoResizeColumns = aMemIniFile.ReadBool(kSection, "AutoResizeColumns", s.AutoResizeColumns);

  for (int64_t i = 0;; ++i) {
    const std::string section = "StatisticView" + IntToStr(i);
    if (!aMemIniFile.SectionExists(section)) break;
    const TStatisticViewClass c = FindStatisticViewClass(aMemIniFile.ReadGUID(section, "Identifier", GUID_NULL));
    // An unknown view class or one not meant for a grid is passed over, while the views numbered
    // after it are still read.
    if (c == nullptr || c->Kind != TStatisticViewKind::Grid) continue;
    std::unique_ptr<TStatisticView> created = c->Create();
    auto* view = dynamic_cast<TStatisticViewGrid*>(created.get());
    if (view == nullptr) continue;
    // Ownership is released only after the cast has succeeded. Until then the created object is
    // still freed on the early continue.
    created.release();
    TStatisticViewGrid* added = AddStatisticView(std::unique_ptr<TStatisticViewGrid>(view));
    added->LoadStatisticView(aMemIniFile, section);
  }

  DataDateTimeColumnWidth = aMemIniFile.ReadFloat("DataDateTimeColumn", "Width", DataDateTimeColumnWidth);

  for (int64_t n = 0;; ++n) {
    const std::string section = "Column" + IntToStr(n);
    if (!aMemIniFile.SectionExists(section)) break;
    const TGUID guid = aMemIniFile.ReadGUID(section, "GUID", GUID_NULL);
    TObjectColumn* column = nullptr;
    TStatisticViewGrid* view = nullptr;
    if (TParameter* parameter = FindParameter(guid)) {
      column = &AddParameterColumn(parameter);
    } else if ((view = FindStatisticView(guid)) != nullptr) {
      column = &AddStatisticViewColumn(view);
    }
    // The GUID matched neither a known parameter nor a loaded view. The section is skipped and the
    // following columns still load.
    if (column == nullptr) continue;
    // The width is read after the column is added, because adding calls GridResize, which may
    // overwrite it. With AutoResizeColumns on, the final GridResize replaces the stored widths
    // anyway.
    column->Width = aMemIniFile.ReadFloat(section, "Width", column->Width);
    column->Visible = aMemIniFile.ReadBool(section, "Visible", column->Visible);
    if (view != nullptr) {
      // A stored formula this build cannot compile keeps its column empty,
      // not the window from loading.
      try {
        view->Prepare(FTable);
      } catch (const EExpressionError&) {
      }
    }
  }
  FAutoreport.LoadAutoreport(aMemIniFile);
  GridResize();
}

// Creates one window per file found in the grid directory. A null from aCreate skips that file,
// and an exception is passed to aFailed, if set, before the loop goes on. The window whose load
// failed is not removed here and keeps what it had read up to then.
void LoadGridStatisticFrames(const std::function<TGridStatisticModel*()>& aCreate,
                             const std::function<void(const std::string&, const std::exception&)>& aFailed) {
  for (const std::string& file : GUIDIniFiles(TGridStatisticModel::GridConfigDirectory())) {
    TGridStatisticModel* window = aCreate();
    if (window == nullptr) continue;
    try {
      window->LoadGridStatistic(file);
    } catch (const std::exception& e) {
      if (aFailed) aFailed(file, e);
    }
  }
}

// ---------------------------------------------------------------------------
// Objects

std::string TGridStatisticModel::ParameterHeader(const TParameter& aParameter) const {
  return FPersistent ? aParameter.ShortPath() + aParameter.ShortName() : aParameter.Label();
}

// Drops the rows but keeps the columns. FRows holds row indices into FTable, so it has to be
// emptied together with the rows. The cell methods return empty results until UpdateTable or
// AppendParameterValue opens the table again.
void TGridStatisticModel::CloseTable() {
  FOpen = false;
  FTable.ClearRows();
  FLiveGaps.Clear();
  FRows = TRowView();
  FRowCount = 0;
}

// Can be called again for a parameter that already has a column: the column is reused and its
// header and fields are refreshed. Columns live on the heap, so the returned reference stays valid
// when FColumns grows or is reordered, until that column is removed.
TGridStatisticModel::TObjectColumn& TGridStatisticModel::AddParameterColumn(TParameter* aParameter) {
  TObjectColumn* column = FindColumn(aParameter);
  const bool added = column == nullptr;
  if (added) {
    FColumns.push_back(std::make_unique<TObjectColumn>());
    column = FColumns.back().get();
    column->Parameter = aParameter;
  }
  column->Header = ParameterHeader(*aParameter);

  auto field = [&](const std::string& aName, TRowTable::TColumnKind aKind) {
    const TRowTable::TColumn* existing = FTable.FindColumn(aName);
    // Rows already held have no values for a new field or a field of another kind, so the table is
    // closed before the field is added. Attaching a parameter again with unchanged fields keeps
    // the rows.
    if (existing == nullptr || existing->Kind != aKind) CloseTable();
    return FTable.AddColumn(aName, aKind, aParameter);
  };
  // A parameter that is neither a double nor an integer gets no measure field, just the comment
  // field below.
  if (dynamic_cast<IDoubleParameter*>(aParameter) != nullptr)
    column->Measure = field(aParameter->MeasureFieldName(), TRowTable::TColumnKind::Float);
  else if (dynamic_cast<IIntegerParameter*>(aParameter) != nullptr)
    column->Measure = field(aParameter->MeasureFieldName(), TRowTable::TColumnKind::Integer);
  column->Comment = field(aParameter->CommentFieldName(), TRowTable::TColumnKind::Text);

  GridResize();
  // A report's copy is read on a worker: no poll may reach it.
  if (FFollowsObjects) {
    auto& delegates = aParameter->VisualDelegates();
    // The search prevents a second registration. Removal erases a single entry, so a duplicate
    // would leave a pointer to this model in the list.
    if (std::find(delegates.begin(), delegates.end(), static_cast<IVisualDelegate*>(this)) == delegates.end())
      delegates.push_back(this);
  }
  // A new column makes the window useful again, so TestMeaningless may raise its notice another
  // time.
  if (added) FMeaninglessRaised = false;
  return *column;
}

// The column stores a raw pointer, so the view must outlive it. As with parameters, a missing
// field or one of another kind closes the table, and a repeated call refreshes the existing
// column.
TGridStatisticModel::TObjectColumn& TGridStatisticModel::AddStatisticViewColumn(TStatisticViewGrid* aView) {
  TObjectColumn* column = FindColumn(aView);
  if (column == nullptr) {
    FColumns.push_back(std::make_unique<TObjectColumn>());
    column = FColumns.back().get();
    column->View = aView;
  }
  column->Header = aView->Caption();
  const TRowTable::TColumn* existing = FTable.FindColumn(aView->ViewFieldName());
  if (existing == nullptr || existing->Kind != TRowTable::TColumnKind::View) CloseTable();
  column->Measure = FTable.AddColumn(aView->ViewFieldName(), TRowTable::TColumnKind::View, aView);
  GridResize();
  return *column;
}

// Undoes AddParameterColumn: the delegate entry goes first, so no further poll reaches this model
// through the parameter, then the fields and the column.
void TGridStatisticModel::RemoveParameterColumn(TParameter* aParameter) {
  auto& delegates = aParameter->VisualDelegates();
  const auto it = std::find(delegates.begin(), delegates.end(), static_cast<IVisualDelegate*>(this));
  if (it != delegates.end()) delegates.erase(it);
  const auto column = std::find_if(FColumns.begin(), FColumns.end(),
                                   [&](const auto& c) { return c->Parameter == aParameter; });
  if (column != FColumns.end()) {
    FTable.RemoveColumn(aParameter->MeasureFieldName());
    FTable.RemoveColumn(aParameter->CommentFieldName());
    FColumns.erase(column);
  }
  // The table keeps its remaining rows. Only the shown selection is emptied, and the next
  // ShowTable builds it again.
  FRows = TRowView();
  FRowCount = 0;
  // The views' variables may have read the removed column.
  PrepareStatisticViews();
  TestMeaningless();
}

// Removes the column and its field but does not touch FStatisticViews, so the view object itself
// lives on.
void TGridStatisticModel::RemoveStatisticViewColumn(TStatisticViewGrid* aView) {
  const auto column =
      std::find_if(FColumns.begin(), FColumns.end(), [&](const auto& c) { return c->View == aView; });
  if (column != FColumns.end()) {
    FTable.RemoveColumn(aView->ViewFieldName());
    FColumns.erase(column);
  }
  FRows = TRowView();
  FRowCount = 0;
  TestMeaningless();
}

// Raises BecameMeaningless when a window that is not persistent has neither views nor parameter
// columns left. It does so once, until AddParameterColumn adds a new column.
void TGridStatisticModel::TestMeaningless() {
  if (FPersistent || FMeaninglessRaised || !FStatisticViews.empty()) return;
  if (std::any_of(FColumns.begin(), FColumns.end(), [](const auto& c) { return c->Parameter != nullptr; })) return;
  if (FDestroying) return;
  // Set before the call, so that a column removed while BecameMeaningless runs does not raise it
  // again.
  FMeaninglessRaised = true;
  BecameMeaningless();
}

void TGridStatisticModel::PrepareStatisticViews() {
  for (const auto& view : FStatisticViews) {
    try {
      view->Prepare(FTable);
    } catch (const EExpressionError&) {
      // The view stays uncompiled and shows nothing until its formula is fixed.
    }
  }
}

// Columns come first, because AppendParameterValue writes into their fields. The Update that
// follows shows the current value at once instead of waiting for the next poll.
void TGridStatisticModel::Attach(IGUIDAble* aObject) {
  ForEachParameter(aObject, [&](TParameter* p) { AddParameterColumn(p); });
  GridResize();
  Update(aObject);
  if (OnChanged) OnChanged();
}

void TGridStatisticModel::Update(IGUIDAble* aObject) {
  // A poll's update must not fail the device's round of delegates; a view
  // whose formula does not compile shows nothing.
  ForEachParameter(aObject, [&](TParameter* p) {
    // The guard is inside the loop, so a failure for one parameter still lets the others add their
    // values.
    try {
      AppendParameterValue(p);
    } catch (const std::exception&) {
    }
  });
}

void TGridStatisticModel::Deattach(IGUIDAble* aObject) {
  ForEachParameter(aObject, [&](TParameter* p) {
    if (FindColumn(p) != nullptr) RemoveParameterColumn(p);
    else {
      // Without a column there may still be a delegate entry, and it has to go as well.
      auto& delegates = p->VisualDelegates();
      const auto it = std::find(delegates.begin(), delegates.end(), static_cast<IVisualDelegate*>(this));
      if (it != delegates.end()) delegates.erase(it);
    }
  });
  if (OnChanged) OnChanged();
}

// Saves after detaching, so the removed columns do not come back at the next load.
void TGridStatisticModel::RemoveForever(IGUIDAble* aObject) {
  Deattach(aObject);
  SaveGridStatistic();
}

std::vector<TParameter*> TGridStatisticModel::AttachedParameters() const {
  std::vector<TParameter*> result;
  for (const auto& c : FColumns)
    if (c->Parameter != nullptr) result.push_back(c->Parameter);
  return result;
}

// Compares addresses, so the caller must pass a pointer of the same static type as the column
// holds, TParameter or TStatisticViewGrid, and not one to another base. Null is refused first
// because each column has one of its two pointers empty and would match.
TGridStatisticModel::TObjectColumn* TGridStatisticModel::FindColumn(const void* aObject) const {
  if (aObject == nullptr) return nullptr;
  for (const auto& c : FColumns)
    if (static_cast<const void*>(c->Parameter) == aObject || static_cast<const void*>(c->View) == aObject)
      return c.get();
  return nullptr;
}

// Takes ownership. The returned pointer stays valid while the view remains in FStatisticViews,
// even if the vector grows.
TStatisticViewGrid* TGridStatisticModel::AddStatisticView(std::unique_ptr<TStatisticViewGrid> aView) {
  FStatisticViews.push_back(std::move(aView));
  return FStatisticViews.back().get();
}

TStatisticViewGrid* TGridStatisticModel::FindStatisticView(const TGUID& aGUID) const {
  for (const auto& v : FStatisticViews)
    if (v->GUID() == aGUID) return v.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Data

void TGridStatisticModel::UpdateTable() {
  // Reloads the table from the devices of the attached parameters for the current period. The
  // request is filled before the table is closed and reopened, and the rows of each device are
  // merged in turn.
  TDeviceRowsRequest request;
  request.Parameters = AttachedParameters();
  request.Start = PeriodStart;
  request.End = PeriodEnd;
  request.InsertDateTime = InsertDateTimeColumnVisible;
  CloseTable();
  FOpen = true;
  bool first = true;
  bool stopped = false;
  ReadDeviceRows(request, [&](IDeviceRows& aRows) {
    // After a failed first merge the remaining devices are ignored. A merge that fails for a later
    // device does not stop the reading.
    if (stopped) return;
    const bool merged = FTable.Merge(aRows, request.InsertDateTime);
    // Without the first device's rows the grid stays empty.
    if (first && !merged) stopped = true;
    first = false;
  });
  // CloseTable has already set the row count to 0, so the grid is open but empty, and no hint is
  // chosen.
  if (first || stopped) return;
  // Relative times count from the first row, unless the start has been pinned.
  if (FTable.RowCount() > 0 && !FStartPinned) FStartDateTime = FTable.Time(0);
  ShowTable();
}

// Rebuilds what the grid shows from the rows already in FTable, without reading any device. Does
// nothing while the table is closed.
void TGridStatisticModel::ShowTable() {
  if (!FOpen) return;
  FHint = THint::None;
  // The index is the row source: a live row gets source 0 in AppendParameterValue and is dropped
  // here when RealTimeData is off.
  const bool excluded[3] = {!Settings.RealTimeData, !Settings.AutomaticStatisticData, !Settings.ManualStatisticData};
  const std::size_t total = FTable.RowCount();
  // The selection is built twice. UpdateStatisticViews needs the filtered rows first, and the
  // second assignment adds the display order. Descending applies only if it is set and Ascending
  // is not, so both set or both clear give ascending order.
  FRows = TRowView(FTable.Filter(excluded), false);
  UpdateStatisticViews();
  FRows = TRowView(std::vector<uint32_t>(FRows.Ascending()), Settings.Descending && !Settings.Ascending);
  FRowCount = FRows.Count();
  GridResize();
  // The count before filtering tells the two empty cases apart: 500 rows in the table and none
  // shown means the settings hid them. With no rows at all, the hint appears only if a parameter
  // belongs to a TTalvoDevice.
  if (total == 0) {
    for (TParameter* p : AttachedParameters())
      if (dynamic_cast<TTalvoDevice*>(p->OwnerDevice()) != nullptr) {
        FHint = THint::NoData;
        break;
      }
  } else if (FRowCount == 0) {
    FHint = THint::FilteredOut;
  }
  if (OnChanged) OnChanged();
}

// Empties the table and prepares the views against the present columns. It does not call
// OnChanged, so the caller has to refresh the display.
void TGridStatisticModel::ResetTable() {
  CloseTable();
  PrepareStatisticViews();
  FHint = THint::None;
}

// Moves the named columns to the front in the given order and keeps the others behind them in
// their old order. Columns A, B, C with the request C, A become C, A, B.
void TGridStatisticModel::OrderColumns(const std::vector<const void*>& aObjects) {
  std::vector<std::unique_ptr<TObjectColumn>> ordered;
  for (const void* object : aObjects)
    for (auto& c : FColumns)
      if (c && (c->Parameter == object || c->View == object)) ordered.push_back(std::move(c));
  for (auto& c : FColumns)
    if (c) ordered.push_back(std::move(c));
  FColumns = std::move(ordered);
}

// Fills the view cells of the rows that passed the filter. Rows are taken in ascending order
// whatever the grid displays, and all views are prepared before the first row is calculated.
void TGridStatisticModel::UpdateStatisticViews() {
  if (FStatisticViews.empty()) return;
  std::vector<TRowTable::TColumn*> fields;
  for (const auto& view : FStatisticViews) {
    view->Prepare(FTable);
    // Stays parallel to FStatisticViews, so index v below means the same view in both. A view
    // without a column adds a null, which the calculation skips.
    fields.push_back(ViewField(*view));
  }
  for (const uint32_t r : FRows.Ascending())
    for (std::size_t v = 0; v < FStatisticViews.size(); ++v)
      CalculateStatisticViewValue(*FStatisticViews[v], fields[v], r, FTable.Time(r));
}

TRowTable::TColumn* TGridStatisticModel::ViewField(const TStatisticViewGrid& aView) const {
  const TObjectColumn* column = FindColumn(&aView);
  return column != nullptr ? column->Measure : nullptr;
}

void TGridStatisticModel::CalculateStatisticViewValue(TStatisticViewGrid& aView, TRowTable::TColumn* aField,
                                                      std::size_t aRow, int64_t aTimestamp) {
  TRowTable::TColumn* column = aField;
  if (column == nullptr) return;
  // Cleared first, so a calculation that gives no value leaves an empty cell and not the previous
  // result.
  TRowTable::SetNull(*column, aRow);
  auto* view = dynamic_cast<TStatisticDoubleViewGrid*>(&aView);
  if (view == nullptr) return;
  // The row must be set before CalculateValue, which is given only the timestamp.
  view->SetRow(aRow);
  double value;
  if (view->CalculateValue(aTimestamp, value)) TRowTable::SetFloat(*column, aRow, value);
}

// Adds the current value of one parameter at the device's data timestamp. The parameters of one
// poll share that timestamp, so the first creates the row and the others fill it in. Nothing
// happens when automatic update is off, the parameter is inactive, or the device is still polling
// or has not polled yet.
void TGridStatisticModel::AppendParameterValue(TParameter* aParameter) {
  if (!Settings.AutoUpdateMode || aParameter == nullptr || !aParameter->IsActive()) return;
  TDevice* device = aParameter->OwnerDevice();
  if (device == nullptr || device->PollInProcess() || device->LastPoll() == 0) return;
  const int64_t t = device->CurrentDataTimestamp();

  int64_t oldest;
  // Rows before t minus the sliding frame are dropped: with t at 1,000,000 and a frame of 60,000,
  // the limit is 940,000. If the subtraction overflows, the limit stops at the end of the range it
  // ran past.
  if (__builtin_sub_overflow(t, AutoupdateSlidingFrame, &oldest)) oldest = AutoupdateSlidingFrame > 0 ? INT64_MIN : INT64_MAX;
  FTable.EraseRowsBefore(oldest);
  FOpen = true;
  // Tested after the old rows are erased and before new ones arrive, so the relative start moves
  // only when no earlier row has survived.
  const bool empty = FTable.RowCount() == 0;
  // Runs before the row index is taken, because merged rows could shift it. They may also be older
  // than t, which is why the start below is the smaller of the two times.
  FLiveGaps.Fill(*device, AttachedParameters(), t, oldest, {}, [&](IDeviceRows& aRows) { FTable.Merge(aRows, false); });
  if (empty) FStartDateTime = FTable.RowCount() > 0 ? std::min(t, FTable.Time(0)) : t;
  bool created = false;
  const std::size_t r = FTable.FindOrInsertRow(t, created);
  FTable.SetSource(r, 0);
  const TObjectColumn* own = FindColumn(aParameter);
  if (TRowTable::TColumn* measure = own != nullptr ? own->Measure : nullptr) {
    // With a parameter in error the measure stays null, while the comment below is still written,
    // so the cell can show the error text alone.
    TRowTable::SetNull(*measure, r);
    if (!aParameter->IsError()) {
      if (const auto* d = dynamic_cast<const IDoubleParameter*>(aParameter))
        TRowTable::SetFloat(*measure, r, d->Value());
      else if (const auto* i = dynamic_cast<const IIntegerParameter*>(aParameter))
        TRowTable::SetInteger(*measure, r, i->Value());
    }
  }
  if (TRowTable::TColumn* comment = own != nullptr ? own->Comment : nullptr) {
    TRowTable::SetNull(*comment, r);
    TRowTable::SetText(*comment, r, aParameter->ErrorAndWarningAndInfoString());
  }
  // A new row has no view values yet, so every view is calculated. For an existing row only views
  // whose formula uses this parameter can have changed.
  for (const auto& view : FStatisticViews)
    if (created || view->FormulaVariable(aParameter->GUID())) CalculateStatisticViewValue(*view, ViewField(*view), r, t);
  ShowTable();
}

// ---------------------------------------------------------------------------
// Cells

int TGridStatisticModel::DataSourceImageIndex(std::size_t aRow) const {
  if (!FOpen || aRow >= FRowCount) return -1;
  switch (FTable.Source(FRows[aRow])) {
    case 0:
      return 7;
    case 1:
      return 6;
    case 2:
      return 17;
    default:
      return -1;
  }
}

std::string TGridStatisticModel::TimeText(int64_t aTime) const {
  char text[64];
  if (Settings.RelativeDateTime) {
    // Times come from files others may have written: no overflow.
    int64_t span;
    if (__builtin_sub_overflow(aTime, FStartDateTime, &span)) span = aTime < FStartDateTime ? INT64_MIN : INT64_MAX;
    const int64_t n = RoundMsToSeconds(span);
    // Hours do not wrap into days: a span of 3,725,000 ms gives 3725 seconds and "01:02:05", and
    // 90,000 seconds give "25:00:00".
    std::snprintf(text, sizeof text, "%.02" PRId64 ":%.02" PRId64 ":%.02" PRId64, n / 3600, (n % 3600) / 60, n % 60);
    return text;
  }
  // Years 1 to 9999 are what a date text can show.
  const int64_t seconds = std::clamp<int64_t>(RoundMsToSeconds(aTime), -62135596800, 253402300799);
  return UnixMsToLocalText(seconds * 1000);
}

std::string TGridStatisticModel::DataDateTimeText(std::size_t aRow) const {
  if (!FOpen || aRow >= FRowCount) return {};
  return TimeText(FTable.Time(FRows[aRow]));
}

std::string TGridStatisticModel::InsertDateTimeText(std::size_t aRow) const {
  if (!FOpen || aRow >= FRowCount) return {};
  const int64_t t = FTable.InsertTime(FRows[aRow]);
  // A row without an insert time shows an empty cell, not a date made from the marker value.
  return t == TRowTable::kNoTime ? std::string() : TimeText(t);
}

// Builds the text from up to three parts: the value, the threshold mark in parentheses and the
// note in braces. The mark needs a value, but a note can stand alone as "{note}". A view cell is
// just its formatted number.
std::string TGridStatisticModel::CellText(std::size_t aRow, std::size_t aColumn) const {
  if (!FOpen || aRow >= FRowCount || aColumn >= FColumns.size()) return {};
  const std::size_t r = FRows[aRow];
  const TObjectColumn& column = *FColumns[aColumn];
  if (column.View != nullptr) {
    const TRowTable::TColumn* field = column.Measure;
    const auto* view = dynamic_cast<const TStatisticDoubleViewGrid*>(column.View);
    if (field == nullptr || view == nullptr || TRowTable::IsNull(*field, r)) return {};
    return FormatFixed(field->Floats[r], view->Decimal());
  }
  const TParameter* parameter = column.Parameter;
  if (parameter == nullptr) return {};
  std::string value, mark, note;
  if (const TRowTable::TColumn* measure = column.Measure;
      measure != nullptr && !TRowTable::IsNull(*measure, r)) {
    const TThreshold* violated = nullptr;
    // The field kind is checked as well as the parameter type, so Floats is read only from a float
    // field. The integer branch does the same for Integers.
    if (const auto* d = dynamic_cast<const IDoubleParameter*>(parameter);
        d != nullptr && measure->Kind == TRowTable::TColumnKind::Float) {
      const double v = measure->Floats[r];
      value = FormatFixed(v, d->Decimal());
      // The first violated threshold in the parameter's own order supplies the mark, even if a
      // later one is violated too.
      if (Settings.HighlightThresholds)
        for (const auto& threshold : parameter->Thresholds())
          if (const auto* t = dynamic_cast<const TDoubleThreshold*>(threshold.get()); t != nullptr && t->IsViolates(v)) {
            violated = t;
            break;
          }
    } else if (dynamic_cast<const IIntegerParameter*>(parameter) != nullptr &&
               measure->Kind == TRowTable::TColumnKind::Integer) {
      const int64_t v = measure->Integers[r];
      value = IntToStr(v);
      if (Settings.HighlightThresholds)
        for (const auto& threshold : parameter->Thresholds())
          if (const auto* t = dynamic_cast<const TIntegerThreshold*>(threshold.get()); t != nullptr && t->IsViolates(v)) {
            violated = t;
            break;
          }
    }
    if (violated != nullptr) mark = ThresholdSignificanceMark(violated->Significance());
  }
  if (Settings.ShowErrorWarningString)
    if (const TRowTable::TColumn* comment = column.Comment) note = TRowTable::Text(*comment, r);
  std::string text = value;
  if (!value.empty() && !mark.empty()) text = value + " (" + mark + ")";
  if (!note.empty()) text = text.empty() ? "{" + note + "}" : text + " {" + note + "}";
  return text;
}

// Shares the width equally between the time column, the insert time column if visible, and the
// visible object columns. The width is remembered even when automatic sizing is off, but the
// columns then keep their own widths.
void TGridStatisticModel::GridResize(double aWidth) {
  GridWidth = aWidth;
  if (!Settings.AutoResizeColumns) return;
  int n = 1 + (InsertDateTimeColumnVisible ? 1 : 0);
  for (const auto& c : FColumns)
    if (c->Visible) ++n;
  const double g = Settings.ShowDataSource ? kDataSourceColumnWidth : 0;
  // Example: a width of 1000, no source column and two visible object columns give n = 3 and (1000
  // - 18 - 7) / 3 = 325. The time column is always counted, so n is at least 1.
  const double w = (aWidth - g - 18 - (2 * n + 1)) / n;
  DataDateTimeColumnWidth = w;
  InsertDateTimeColumnWidth = w;
  // Hidden columns get the width too, so they already fit when shown again.
  for (const auto& c : FColumns) c->Width = w;
}

}  // namespace mrl
