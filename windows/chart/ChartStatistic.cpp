/*
 * Keeps the state of a statistics chart window: its settings, its lines and the formula views that
 * some of those lines show. Attach turns a device, channel, parameter or view into lines, Update
 * appends polled values to the parameter lines, and Deattach takes the lines away again. FLines
 * owns the lines and FStatisticViews owns the views, while parameters are only pointed to and hold
 * this window in their delegate lists in return. Saving writes views and lines as numbered ini
 * sections, and loading rebuilds the views first because lines refer to them by GUID. The picture
 * renderer and thinner are process-wide hooks behind one mutex.
 */
#include "windows/chart/ChartStatistic.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <stdexcept>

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
#include "windows/chart/ChartTimes.h"
#include "windows/grid/GridStatistic.h"

namespace mrl {

// Default line colours, picked by PaletteIndex() % 32 in both Add...Series methods. The literal 32
// there has to change together with the size of this table.
const uint32_t kChartSeriesColors[32] = {
    0xFFFF0000, 0xFF0000FF, 0xFF008000, 0xFF800080, 0xFF483D8B, 0xFF808000, 0xFFCD853F, 0xFF4682B4,
    0xFF00008B, 0xFF32CD32, 0xFF7F0000, 0xFF8FBC8F, 0xFFB03060, 0xFFFFA500, 0xFF00FF00, 0xFF8A2BE2,
    0xFFDC143C, 0xFF00FFFF, 0xFFADFF2F, 0xFFDA70D6, 0xFF696969, 0xFFFF00FF, 0xFF1E90FF, 0xFFFA8072,
    0xFFFFFF54, 0xFF87CEEB, 0xFFFF1493, 0xFF7B68EE, 0xFF98FB98, 0xFFFFE4B5, 0xFF008B8B, 0xFFFFB6C1,
};

namespace {

// Pairs each string resource with its English text. Entries with %d or %s are format strings, so a
// changed text must keep the same placeholders in the same order.
const TEnglishTwins kTwins{
    {&rsChartStatisticCaption, "Chart"},
    {&rsChartNoData,
     "The database does not contain measurements for the selected period!\r\nIf you have just connected the device to "
     "your computer, download its accumulated measurements to the program and check the settings for writting the "
     "device real-time polling results to the database."},
    {&rsChartFilteredOut,
     "The database does contanin measurements for the selected period, but they are not plotted on the chart due to "
     "its settings!\r\nCheck the settings of the chart and ensure they are correct."},
    {&rsChartExportSizeItem, "Chart export size: %dx%d"},
    {&rsChartDataFrameItem, "Data frame period: %s"},
    {&rsChartSlidingFrameItem, "Sliding frame period: %s"},
    {&rsChartExportSizeInvalid, "The chart export size %dx%d is not possible: width and height from 1 to %d"},
    {&rsChartNoRenderer, "The program cannot draw charts without a display"},
    {&rsChartUnknownFormat, "Unknown chart file format \"%s\""},
    {&rsChartJournalDataType, "chart data types"},
    {&rsChartJournalSeriesDeleted, "series deleted"},
    {&rsChartJournalSeriesColor, "series color"},
    {&rsChartJournalAutoUpdateMode, "autoupdate mode"},
    {&rsChartJournalSlidingFrame, "sliding frame period"},
    {&rsChartJournalComment, "chart comment"},
    {&rsChartJournalLabels, "series labels"},
    {&rsChartJournalMinMax, "minimum and maximum lines"},
    {&rsChartJournalThresholds, "threshold lines"},
    {&rsChartJournalRelativeTime, "relative time"},
    {&rsChartJournalExportSize, "chart export size"},
    {&rsChartJournalYAutomatic, "automatic Y-axis boundaries"},
    {&rsChartJournalYManual, "manual Y-axis boundaries"},
    {&rsChartJournalVisibility, "series visibility"},
    {&rsChartJournalDataFrame, "data frame period"},
    {&rsChartJournalOrder, "series order"},
    {&rsChartJournalSkipNulls, "null-values display"},
    {&rsChartJournalMarkerLine, "marker line"},
};

// Shared by saving and loading. With another name here, files already written would be read as if
// the settings were absent, and the defaults would stay.
constexpr const char* kSection = "ChartStatisticFrame";

// Guards both gRenderer and gThinner. The accessors below return copies, so a caller runs the hook
// after the lock is released and a long drawing does not block the setters.
std::mutex gRendererLock;
TChartPictureRenderer gRenderer;
TChartPictureThinner gThinner;

// Reduces a device, a channel or a single parameter to calls of aAction for each parameter in it.
// An object of another kind, or a null pointer, matches no cast and nothing is called.
template <class F>
void ForEachParameter(IGUIDAble* aObject, F&& aAction) {
  if (auto* device = dynamic_cast<TDevice*>(aObject)) {
    for (TParameter* p : device->Parameters()) aAction(p);
  } else if (auto* channel = dynamic_cast<TChannel*>(aObject)) {
    // The pointers are gathered first, so the loop that runs aAction does not walk the channel's
    // own container.
    std::vector<TParameter*> parameters;
    for (const auto& p : channel->Parameters()) parameters.push_back(p.get());
    for (TParameter* p : parameters) aAction(p);
  } else if (auto* parameter = dynamic_cast<TParameter*>(aObject)) {
    aAction(parameter);
  }
}

// Erases at most one entry, which is enough because AddParameterSeries checks for an existing
// entry before adding this window. A delegate that is not in the list is no error.
void RemoveDelegate(TParameter* aParameter, IVisualDelegate* aDelegate) {
  auto& delegates = aParameter->VisualDelegates();
  const auto it = std::find(delegates.begin(), delegates.end(), aDelegate);
  if (it != delegates.end()) delegates.erase(it);
}

// The identity of a line: its parameter if it has one, otherwise its view. Lookups and the
// Visibility map compare this bare address, so keys have to be made from a TParameter or
// TStatisticViewChart pointer. A pointer to one of their base classes may hold a different address
// once it becomes void.
const void* LineObject(const TChartLine& aLine) {
  if (aLine.Parameter != nullptr) return aLine.Parameter;
  return aLine.View;
}

}  // namespace

void SetChartPictureRenderer(TChartPictureRenderer aRenderer) {
  std::lock_guard lock(gRendererLock);
  gRenderer = std::move(aRenderer);
}

void SetChartPictureThinner(TChartPictureThinner aThinner) {
  std::lock_guard lock(gRendererLock);
  gThinner = std::move(aThinner);
}

TChartPictureThinner InstalledChartPictureThinner() {
  std::lock_guard lock(gRendererLock);
  return gThinner;
}

TChartPictureRenderer InstalledChartPictureRenderer() {
  std::lock_guard lock(gRendererLock);
  return gRenderer;
}

// The answer can be out of date as soon as the lock is released. Code about to draw should take a
// copy with InstalledChartPictureRenderer and test that copy.
bool ChartPictureRendererInstalled() {
  std::lock_guard lock(gRendererLock);
  return static_cast<bool>(gRenderer);
}

TChartStatisticModel::TChartStatisticModel(bool aPersistent)
    : TObjectWindowModel(aPersistent, kDesignWidth, kDesignHeight, rsChartStatisticCaption) {
  Today(PeriodStart, PeriodEnd);
}

// Only stores the root object. Lines for it appear when Attach is called.
TChartStatisticModel::TChartStatisticModel(IGUIDAble* aRootObject) : TChartStatisticModel(false) {
  FRootObject = aRootObject;
}

// AddParameterSeries leaves raw pointers to this window in the parameters' delegate lists. They
// must be gone before the object is, or the next poll would call a destroyed window.
TChartStatisticModel::~TChartStatisticModel() {
  BeginDestroy();
  LeaveAttachedParameters();
}

std::string TChartStatisticModel::ChartConfigDirectory() { return KindConfigDirectory("chartstatistics"); }

// ---------------------------------------------------------------------------
// Files

void TChartStatisticModel::SaveChartStatistic() {
  SaveOwnFile();
}

void TChartStatisticModel::SaveChartStatistic(TMemIniFile& aMemIniFile) const {
  SaveAttachableFrame(aMemIniFile);
  const TSettings& s = Settings;
  aMemIniFile.WriteBool(kSection, "ShowThresholds", s.ShowThresholds);
  aMemIniFile.WriteBool(kSection, "ShowMinMax", s.ShowMinMax);
  aMemIniFile.WriteBool(kSection, "ShowLabels", s.ShowLabels);
  aMemIniFile.WriteBool(kSection, "SkipNulls", s.SkipNulls);
  aMemIniFile.WriteBool(kSection, "RealTimeData", s.RealTimeData);
  aMemIniFile.WriteBool(kSection, "AutomaticStatisticData", s.AutomaticStatisticData);
  aMemIniFile.WriteBool(kSection, "ManualStatisticData", s.ManualStatisticData);
  aMemIniFile.WriteBool(kSection, "YBoundariesAutomatic", s.YBoundariesAutomatic);
  aMemIniFile.WriteBool(kSection, "YBoundariesManual", s.YBoundariesManual);
  aMemIniFile.WriteBool(kSection, "RelativeDateTime", s.RelativeDateTime);
  aMemIniFile.WriteBool(kSection, "VerticalLine", s.VerticalLine);
  aMemIniFile.WriteString(kSection, "Comment", Comment);
  aMemIniFile.WriteInteger(kSection, "ExportWidth", ExportWidth);
  aMemIniFile.WriteInteger(kSection, "ExportHeight", ExportHeight);
  aMemIniFile.WriteFloat(kSection, "YMinBoundary", YMinBoundary);
  aMemIniFile.WriteFloat(kSection, "YMaxBoundary", YMaxBoundary);
  aMemIniFile.WriteInt64(kSection, "AutoupdateSlidingFrame", AutoupdateSlidingFrame);
  aMemIniFile.WriteInt64(kSection, "DataFrame", DataFrame);
  aMemIniFile.WriteBool(kSection, "AutoUpdateMode", s.AutoUpdateMode);
  // Sections are numbered from 0 without gaps, since loading stops at the first missing number.
  for (std::size_t i = 0; i < FStatisticViews.size(); ++i)
    FStatisticViews[i]->SaveStatisticView(aMemIniFile, "StatisticView" + IntToStr(static_cast<int64_t>(i)));
  // The section number is the position in FLines, so the order of the lines survives a reload.
  // Minimum, maximum and threshold lines are not written, because adding the parent line builds
  // them again.
  for (std::size_t n = 0; n < FLines.size(); ++n) {
    const std::string section = "Series" + IntToStr(static_cast<int64_t>(n));
    const TChartLine& line = *FLines[n];
    // A line without a parameter must have a view, as View is used here unchecked. Both
    // Add...Series methods set one of the two right after creating the line.
    aMemIniFile.WriteGUID(section, "GUID", line.Parameter != nullptr ? line.Parameter->GUID() : line.View->GUID());
    aMemIniFile.WriteBool(section, "Active", line.Visible);
    aMemIniFile.WriteInteger(section, "Color", ChartColorToInt(line.Color));
  }
  FAutoreport.SaveAutoreport(aMemIniFile);
}

void TChartStatisticModel::LoadChartStatistic(const std::string& aFile) {
  TMemIniFile ini(aFile, TIniEncoding::UTF8);
  LoadChartStatistic(ini);
}

// Each read passes the current value as its default, so a missing key leaves that setting as it
// was. Views are appended without a check for duplicates, so this expects a window that has not
// been loaded before.
void TChartStatisticModel::LoadChartStatistic(const TMemIniFile& aMemIniFile) {
  LoadAttachableFrame(aMemIniFile);
  TSettings& s = Settings;
  s.AutoUpdateMode = aMemIniFile.ReadBool(kSection, "AutoUpdateMode", s.AutoUpdateMode);
  ExportWidth = aMemIniFile.ReadInteger(kSection, "ExportWidth", ExportWidth);
  ExportHeight = aMemIniFile.ReadInteger(kSection, "ExportHeight", ExportHeight);
  YMinBoundary = aMemIniFile.ReadFloat(kSection, "YMinBoundary", YMinBoundary);
  YMaxBoundary = aMemIniFile.ReadFloat(kSection, "YMaxBoundary", YMaxBoundary);
  AutoupdateSlidingFrame = aMemIniFile.ReadInt64(kSection, "AutoupdateSlidingFrame", AutoupdateSlidingFrame);
  DataFrame = aMemIniFile.ReadInt64(kSection, "DataFrame", DataFrame);
  s.ShowThresholds = aMemIniFile.ReadBool(kSection, "ShowThresholds", s.ShowThresholds);
  s.ShowMinMax = aMemIniFile.ReadBool(kSection, "ShowMinMax", s.ShowMinMax);
  s.ShowLabels = aMemIniFile.ReadBool(kSection, "ShowLabels", s.ShowLabels);
  s.SkipNulls = aMemIniFile.ReadBool(kSection, "SkipNulls", s.SkipNulls);
  s.RealTimeData = aMemIniFile.ReadBool(kSection, "RealTimeData", s.RealTimeData);
  s.AutomaticStatisticData = aMemIniFile.ReadBool(kSection, "AutomaticStatisticData", s.AutomaticStatisticData);
  s.ManualStatisticData = aMemIniFile.ReadBool(kSection, "ManualStatisticData", s.ManualStatisticData);
  s.YBoundariesAutomatic = aMemIniFile.ReadBool(kSection, "YBoundariesAutomatic", s.YBoundariesAutomatic);
  s.YBoundariesManual = aMemIniFile.ReadBool(kSection, "YBoundariesManual", s.YBoundariesManual);
  s.RelativeDateTime = aMemIniFile.ReadBool(kSection, "RelativeDateTime", s.RelativeDateTime);
  s.VerticalLine = aMemIniFile.ReadBool(kSection, "VerticalLine", s.VerticalLine);
  Comment = aMemIniFile.ReadString(kSection, "Comment", Comment);

  // This loop has to come before the series loop, which finds views by GUID in FStatisticViews. A
  // missing section ends it, but an unknown class or one of another kind is only skipped. With
  // StatisticView0 and StatisticView2 usable and StatisticView1 unknown, two views are loaded, and
  // the next save numbers them 0 and 1.
  for (int64_t i = 0;; ++i) {
    const std::string section = "StatisticView" + IntToStr(i);
    if (!aMemIniFile.SectionExists(section)) break;
    const TStatisticViewClass c = FindStatisticViewClass(aMemIniFile.ReadGUID(section, "Identifier", GUID_NULL));
    if (c == nullptr || c->Kind != TStatisticViewKind::Chart) continue;
    std::unique_ptr<TStatisticView> created = c->Create();
    auto* view = dynamic_cast<TStatisticViewChart*>(created.get());
    if (view == nullptr) continue;
    // Ownership moves from the base pointer to the chart pointer. The release waits until the cast
    // has succeeded, so an object of the wrong type is still freed by created.
    created.release();
    TStatisticViewChart* added = AddStatisticView(std::unique_ptr<TStatisticViewChart>(view));
    added->LoadStatisticView(aMemIniFile, section);
  }

  for (int64_t n = 0;; ++n) {
    const std::string section = "Series" + IntToStr(n);
    if (!aMemIniFile.SectionExists(section)) break;
    const TGUID guid = aMemIniFile.ReadGUID(section, "GUID", GUID_NULL);
    TChartLine* line = nullptr;
    TStatisticViewChart* view = nullptr;
    // The GUID is tried as a parameter first and as a view second. If neither is found, for
    // example because the parameter no longer exists, the section is skipped and later ones still
    // load.
    if (TParameter* parameter = FindParameter(guid)) {
      line = &AddParameterSeries(parameter);
    } else if ((view = FindStatisticView(guid)) != nullptr) {
      line = &AddStatisticViewSeries(view);
    }
    if (line == nullptr) continue;
    line->Visible = aMemIniFile.ReadBool(section, "Active", line->Visible);
    // Adding the line has already stored its initial visibility in the map, so the entry is
    // written again with the value from the file.
    Visibility[LineObject(*line)] = line->Visible;
    line->Color = ChartColorFromInt(aMemIniFile.ReadInteger(section, "Color", ChartColorToInt(line->Color)));
    if (view != nullptr) {
      // A stored formula this build cannot compile keeps its line empty,
      // not the window from loading.
      try {
        view->Prepare(ParametersSeries());
      } catch (const EExpressionError&) {
      }
    }
  }
  FAutoreport.LoadAutoreport(aMemIniFile);
  // Runs once at the end, when the settings and all restored lines are in place.
  ApplySettings();
}

// Opens one window per stored file. The window comes from aCreate and is not freed here, even when
// loading fails, so it stays with whatever had been read by then. A failed file is reported if
// aFailed is set and the next file goes on, but an exception from aCreate itself ends the whole
// loop.
void LoadChartStatisticFrames(const std::function<TChartStatisticModel*()>& aCreate,
                              const std::function<void(const std::string&, const std::exception&)>& aFailed) {
  for (const std::string& file : GUIDIniFiles(TChartStatisticModel::ChartConfigDirectory())) {
    TChartStatisticModel* window = aCreate();
    if (window == nullptr) continue;
    try {
      window->LoadChartStatistic(file);
    } catch (const std::exception& e) {
      if (aFailed) aFailed(file, e);
    }
  }
}

// ---------------------------------------------------------------------------
// Objects

std::size_t TChartStatisticModel::PaletteIndex() const {
  std::size_t n = FStatisticViews.size();
  for (const auto& line : FLines)
    if (line->Kind() == TChartLineKind::Parameter) ++n;
  return n;
}

// Creates the maximum and minimum lines once and recolours them on each call, so the parent's
// colour must be set before. Both keep the parent's address.
void TChartStatisticModel::SetUpDerived(TChartLine& aLine) {
  if (!aLine.Maximum) aLine.Maximum = std::make_unique<TChartLine>(TChartLineKind::Maximum, &aLine);
  if (!aLine.Minimum) aLine.Minimum = std::make_unique<TChartLine>(TChartLineKind::Minimum, &aLine);
  aLine.Maximum->Color = aLine.Color;
  aLine.Minimum->Color = aLine.Color;
}

// Safe to repeat for the same parameter: an existing line is kept with its colour and visibility,
// while its title and thresholds are refreshed. The returned reference stays valid as FLines
// grows, because the vector holds pointers and the lines themselves do not move.
TChartLine& TChartStatisticModel::AddParameterSeries(TParameter* aParameter) {
  TChartLine* line = FindParameterSeries(aParameter);
  if (line == nullptr) {
    // The palette entry counts the lines before this one.
    const std::size_t n = PaletteIndex();
    FLines.push_back(std::make_unique<TChartLine>(TChartLineKind::Parameter, nullptr));
    line = FLines.back().get();
    line->Parameter = aParameter;
    // Beyond the palette the colours start again.
    line->Color = kChartSeriesColors[n % 32];
    line->MutableSeries().Tag = aParameter;
    // A new parameter line lets TestMeaningless raise its notice again once the window is empty.
    FMeaninglessRaised = false;
  }
  line->Title = FPersistent ? aParameter->ShortPath() + aParameter->ShortName() : aParameter->Label();
  Visibility[aParameter] = line->Visible;
  // Threshold lines follow the parameter's list: new ones are made, those of
  // deleted thresholds go.
  std::vector<std::unique_ptr<TChartLine>> thresholds;
  for (const auto& threshold : aParameter->Thresholds()) {
    std::unique_ptr<TChartLine> t;
    // Thresholds are matched by address. A reused line is moved out and leaves a null entry, which
    // is why existing is tested first. If the line had B and C and the parameter now has A and B,
    // A is created, B is moved over, and C is destroyed when the new list is assigned.
    for (auto& existing : line->Thresholds)
      if (existing && existing->Threshold == threshold.get()) t = std::move(existing);
    if (!t) {
      t = std::make_unique<TChartLine>(TChartLineKind::Threshold, line);
      t->Threshold = threshold.get();
    }
    t->Color = line->Color;
    thresholds.push_back(std::move(t));
  }
  line->Thresholds = std::move(thresholds);
  SetUpDerived(*line);
  // A report's copy is read on a worker: no poll may reach it.
  if (FFollowsObjects) {
    auto& delegates = aParameter->VisualDelegates();
    // This method runs repeatedly for one parameter, and a second entry would survive
    // RemoveDelegate, which erases only one.
    if (std::find(delegates.begin(), delegates.end(), static_cast<IVisualDelegate*>(this)) == delegates.end())
      delegates.push_back(this);
  }
  return *line;
}

// Gives a view its line, or refreshes the title of the line it has. The view itself is not
// registered here; AddStatisticView does that and takes ownership.
TChartLine& TChartStatisticModel::AddStatisticViewSeries(TStatisticViewChart* aView) {
  TChartLine* line = FindStatisticViewSeries(aView);
  if (line == nullptr) {
    const std::size_t n = PaletteIndex();
    FLines.push_back(std::make_unique<TChartLine>(TChartLineKind::StatisticView, nullptr));
    line = FLines.back().get();
    line->View = aView;
    line->Color = kChartSeriesColors[n % 32];
  }
  line->Title = aView->Caption();
  Visibility[aView] = line->Visible;
  SetUpDerived(*line);
  return *line;
}

// Takes the line out of FLines and hands it to the caller, or returns null if the object has no
// line. A caller that ignores the result destroys the line together with its minimum, maximum and
// threshold lines.
std::unique_ptr<TChartLine> TChartStatisticModel::DetachLine(const void* aObject) {
  const auto it = std::find_if(FLines.begin(), FLines.end(), [&](const auto& l) { return LineObject(*l) == aObject; });
  if (it == FLines.end()) return nullptr;
  std::unique_ptr<TChartLine> line = std::move(*it);
  FLines.erase(it);
  return line;
}

// The order matters. The delegate goes first so that no poll looks for the line, then the line is
// destroyed, and only then are the views prepared again, because the series pointers they were
// given before include the one just destroyed.
void TChartStatisticModel::RemoveParameterSeries(TParameter* aParameter) {
  RemoveDelegate(aParameter, this);
  DetachLine(aParameter);
  PrepareStatisticViews();
  TestMeaningless();
}

// Removes only the line. The view stays in FStatisticViews, so it is still saved and still counts
// in PaletteIndex.
void TChartStatisticModel::RemoveStatisticViewSeries(TStatisticViewChart* aView) {
  DetachLine(aView);
  TestMeaningless();
}

// Calls BecameMeaningless when a window that is not persistent has lost its last line. The flag is
// set before the call, so a nested removal cannot raise it twice.
void TChartStatisticModel::TestMeaningless() {
  if (FPersistent || FMeaninglessRaised || FDestroying || !FLines.empty()) return;
  FMeaninglessRaised = true;
  BecameMeaningless();
}

// A formula error in one view does not keep the others from being prepared. Exceptions of other
// types pass through to the caller.
void TChartStatisticModel::PrepareStatisticViews() {
  const std::vector<TFastLineSeries*> series = ParametersSeries();
  for (const auto& view : FStatisticViews) {
    try {
      view->Prepare(series);
    } catch (const EExpressionError&) {
      // The view stays uncompiled and shows nothing until its formula is fixed.
    }
  }
}

TChartLine* TChartStatisticModel::FindLine(const void* aObject) const {
  // Without this test, null would match a line that has neither parameter nor view.
  if (aObject == nullptr) return nullptr;
  for (const auto& line : FLines)
    if (LineObject(*line) == aObject) return line.get();
  return nullptr;
}

TChartLine* TChartStatisticModel::FindParameterSeries(const TParameter* aParameter) const { return FindLine(aParameter); }

TChartLine* TChartStatisticModel::FindStatisticViewSeries(const TStatisticViewChart* aView) const {
  return FindLine(aView);
}

std::vector<TParameter*> TChartStatisticModel::AttachedParameters() const {
  std::vector<TParameter*> result;
  for (const auto& line : FLines)
    if (line->Parameter != nullptr) result.push_back(line->Parameter);
  return result;
}

// The pointers lead into the lines themselves and are valid only while those lines exist, so the
// list should be fetched again after a removal.
std::vector<TFastLineSeries*> TChartStatisticModel::ParametersSeries() const {
  std::vector<TFastLineSeries*> result;
  for (const auto& line : FLines)
    if (line->Parameter != nullptr) result.push_back(&line->MutableSeries());
  return result;
}

// Takes ownership and returns a plain pointer for further use. No line is made; that needs
// AddStatisticViewSeries or Attach.
TStatisticViewChart* TChartStatisticModel::AddStatisticView(std::unique_ptr<TStatisticViewChart> aView) {
  FStatisticViews.push_back(std::move(aView));
  return FStatisticViews.back().get();
}

TStatisticViewChart* TChartStatisticModel::FindStatisticView(const TGUID& aGUID) const {
  for (const auto& v : FStatisticViews)
    if (v->GUID() == aGUID) return v.get();
  return nullptr;
}

// A view should already have been passed to AddStatisticView. Otherwise its line is saved with a
// GUID for which no view section is written.
void TChartStatisticModel::Attach(IGUIDAble* aObject) {
  if (auto* view = dynamic_cast<TStatisticViewChart*>(aObject)) {
    AddStatisticViewSeries(view);
  } else {
    ForEachParameter(aObject, [&](TParameter* p) { AddParameterSeries(p); });
  }
  ApplySettings();
  Update(aObject);
}

// Each parameter has its own try block, so one failing value does not stop the rest. OnLiveUpdate
// fires once per call, after all values: a device with 8 parameters gives 8 appends and one
// notification.
void TChartStatisticModel::Update(IGUIDAble* aObject) {
  // A poll's update must not fail the device's round of delegates.
  ForEachParameter(aObject, [&](TParameter* p) {
    try {
      AppendParameterValue(p);
    } catch (const std::exception&) {
    }
  });
  if (OnLiveUpdate) OnLiveUpdate();
}

void TChartStatisticModel::Deattach(IGUIDAble* aObject) {
  if (auto* view = dynamic_cast<TStatisticViewChart*>(aObject)) {
    RemoveStatisticViewSeries(view);
    return;
  }
  ForEachParameter(aObject, [&](TParameter* p) {
    if (FindParameterSeries(p) != nullptr)
      RemoveParameterSeries(p);
    else
      RemoveDelegate(p, this);
  });
}

// The line must be gone before saving, or the file would bring it back on the next load.
void TChartStatisticModel::RemoveForever(IGUIDAble* aObject) {
  Deattach(aObject);
  SaveChartStatistic();
}

}  // namespace mrl
