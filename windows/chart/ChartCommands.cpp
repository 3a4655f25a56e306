// What the chart window's buttons, menu items and legend do to the document,
// once the dialogs (colour, size, bounds, spans, comment) have answered, and
// the picture files the window saves.
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "core/Parameter.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "platform/Numbers.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/PictureSize.h"
#include "platform/Clock.h"
#include "windows/chart/ChartTimes.h"
#include "windows/pdf/PDFDocument.h"
#include "windows/reports/Autoreport.h"
#include "windows/views/StatisticView.h"

namespace mrl {

namespace {

// Puts the values in place of %s and %d in order; the two are treated alike, since numbers arrive
// as text. "%d x %d" with "800" and "600" gives "800 x 600". A placeholder left without a value
// stays in the text, and inserted text is not scanned for placeholders again.
std::string Fill(std::string aText, std::initializer_list<std::string> aValues) {
  std::string out;
  auto value = aValues.begin();
  for (std::size_t i = 0; i < aText.size(); ++i) {
    if (aText[i] == '%' && i + 1 < aText.size() && (aText[i + 1] == 's' || aText[i + 1] == 'd') &&
        value != aValues.end()) {
      out += *value++;
      ++i;
    } else {
      out += aText[i];
    }
  }
  return out;
}

}  // namespace

// A settings item: its change, the file, the journal, then (when the chart
// was plotted) the follow-up that shows it. No permission of its own: the
// menu that holds the items checked it when it opened.
void TChartStatisticModel::SettingChange(const TResourceString& aJournal, const std::function<void()>& aChange) {
  // The change must come before the save, which would otherwise write the previous value. An
  // exception from either leaves the journal without an entry.
  aChange();
  SaveChartStatistic();
  WriteJournal(LoadResString(aJournal));
}

// Does nothing for a temporary window or while no journal exists, so callers need not test for
// either.
void TChartStatisticModel::WriteJournal(std::string_view aText) {
  if (FPersistent && ::mrl::Journal != nullptr) {
    const std::shared_ptr<TUser> user = TUser::GetCurrent();
    ::mrl::Journal->JournalAttachableFrameSettingsChanged(*this, aText, user.get());
  }
}

// Only the sign of aDirection counts: a negative value steps back by DataFrame, zero and positive
// values step forward. The chart is plotted afterwards even if it was not plotted before.
void TChartStatisticModel::ShiftPeriod(int aDirection) {
  AssertPermissionAndObjectIfPersistent(TUserPermission::upViewChartStatistic);
  // Both ends move by the same elapsed time, across a clock change too.
  auto shift = [&](int64_t aTime) {
    // Rounds down to a whole second for times before 1970 too, where plain division would round
    // up: -1500 gives -1, less 1 for the negative remainder, so -2000.
    const int64_t whole = (aTime / 1000 - (aTime % 1000 < 0 ? 1 : 0)) * 1000;
    int64_t moved;
    const int64_t step = aDirection < 0 ? -DataFrame : DataFrame;
    // An end that would leave the 64-bit range stays where it was; the other end is still moved on
    // its own.
    if (__builtin_add_overflow(whole, step, &moved)) return aTime;
    // The start is already a whole second, so this rounding matters only when DataFrame holds a
    // fraction of a second, such as 1500 ms.
    return RoundMsToSeconds(moved) * 1000;
  };
  PeriodStart = shift(PeriodStart);
  PeriodEnd = shift(PeriodEnd);
  PlotChart();
}

void TChartStatisticModel::SwitchAutoUpdateMode(bool aOn) {
  AssertPermissionAndObjectIfPersistent(TUserPermission::upViewChartStatistic);
  Settings.AutoUpdateMode = aOn;
  SaveChartStatistic();
  WriteJournal(LoadResString(rsChartJournalAutoUpdateMode));
  // Cleared in both directions: until the next PlotChart the setting items store their value
  // without replotting or reapplying anything.
  FChartPlotted = false;
  // Live readings are appended to whatever the lines hold, so the plotted period is removed first.
  // Switching off keeps the points gathered so far.
  if (aOn) {
    ClearAll();
    FSubTitle.clear();
  }
  PrepareStatisticViews();
  // The hint told of the last plot's outcome, which no longer describes the chart.
  FHint = THint::None;
}

// PlotChart fills the threshold lines whatever this setting says, and ApplySettings decides
// whether they show, so no database read is needed here.
void TChartStatisticModel::SetShowThresholds(bool aValue) {
  SettingChange(rsChartJournalThresholds, [&] { Settings.ShowThresholds = aValue; });
  if (FChartPlotted) ApplySettings();
}

// As with thresholds, the lines of the extremes already hold their points and only their
// visibility changes.
void TChartStatisticModel::SetShowMinMax(bool aValue) {
  SettingChange(rsChartJournalMinMax, [&] { Settings.ShowMinMax = aValue; });
  if (FChartPlotted) ApplySettings();
}

void TChartStatisticModel::SetShowLabels(bool aValue) {
  SettingChange(rsChartJournalLabels, [&] { Settings.ShowLabels = aValue; });
  if (FChartPlotted) ApplySettings();
}

// Needs a full plot: null cells are kept or dropped while the rows are read, so the lines alone
// cannot bring back those left out.
void TChartStatisticModel::SetSkipNulls(bool aValue) {
  SettingChange(rsChartJournalSkipNulls, [&] { Settings.SkipNulls = aValue; });
  if (FChartPlotted) PlotChart();
}

// aSource uses the numbers of the DataSource column that the plot filters by: 0, 1 and 2. Another
// number changes no flag, yet the save and the journal entry still follow. Rows are filtered as
// they are read, hence the replot.
void TChartStatisticModel::SetDataSourceShown(int aSource, bool aValue) {
  SettingChange(rsChartJournalDataType, [&] {
    if (aSource == 0) Settings.RealTimeData = aValue;
    else if (aSource == 1) Settings.AutomaticStatisticData = aValue;
    else if (aSource == 2) Settings.ManualStatisticData = aValue;
  });
  if (FChartPlotted) PlotChart();
}

// The two flags are kept opposite here and in SetYBoundariesManual; a change to one method needs
// its counterpart in the other.
void TChartStatisticModel::SetYBoundariesAutomatic() {
  SettingChange(rsChartJournalYAutomatic, [&] {
    Settings.YBoundariesAutomatic = true;
    Settings.YBoundariesManual = false;
  });
  if (FChartPlotted) ApplySettings();
}

// Bounds and mode change together before the single save, so the file does not get the manual mode
// with the previous bounds.
void TChartStatisticModel::SetYBoundariesManual(double aMin, double aMax) {
  SettingChange(rsChartJournalYManual, [&] {
    YMinBoundary = aMin;
    YMaxBoundary = aMax;
    Settings.YBoundariesAutomatic = false;
    Settings.YBoundariesManual = true;
  });
  if (FChartPlotted) ApplySettings();
}

void TChartStatisticModel::SetRelativeDateTime(bool aValue) {
  SettingChange(rsChartJournalRelativeTime, [&] { Settings.RelativeDateTime = aValue; });
  if (FChartPlotted) ApplySettings();
}

// Switching the marker either way forgets its pinned position. NaN stands for "not pinned":
// FootText then goes by the mouse position until ToggleMarkerFixed pins the marker again.
void TChartStatisticModel::SetVerticalLine(bool aValue) {
  SettingChange(rsChartJournalMarkerLine, [&] {
    Settings.VerticalLine = aValue;
    VerticalLineFixedXValue = std::numeric_limits<double>::quiet_NaN();
  });
}

// Nothing is trimmed here. The next live reading of a parameter uses the new length, deleting the
// points of its line older than the device's last poll less this time.
void TChartStatisticModel::SetAutoupdateSlidingFrame(int64_t aMs) {
  SettingChange(rsChartJournalSlidingFrame, [&] { AutoupdateSlidingFrame = aMs; });
}

// Sets the step of ShiftPeriod; the current period and the plotted points stay as they are.
void TChartStatisticModel::SetDataFrame(int64_t aMs) {
  SettingChange(rsChartJournalDataFrame, [&] { DataFrame = aMs; });
}

void TChartStatisticModel::SetComment(const std::string& aText) {
  SettingChange(rsChartJournalComment, [&] { Comment = aText; });
}

namespace {

// Both sides must lie between 1 and kMaxExportSide, limits included. The message names the two
// sides and the limit.
void CheckExportSize(int64_t aWidth, int64_t aHeight) {
  const int64_t limit = TChartStatisticModel::kMaxExportSide;
  if (aWidth < 1 || aWidth > limit || aHeight < 1 || aHeight > limit)
    throw std::invalid_argument(Fill(LoadResString(rsChartExportSizeInvalid),
                                     {IntToStr(aWidth), IntToStr(aHeight), IntToStr(limit)}));
}

}  // namespace

// The size is checked before the right, so a wrong size is reported first, and both checks pass
// before a field changes. This item asks for its right itself, and viewing is enough.
void TChartStatisticModel::SetExportSize(int32_t aWidth, int32_t aHeight) {
  CheckExportSize(aWidth, aHeight);
  AssertPermissionAndObjectIfPersistent(TUserPermission::upViewChartStatistic);
  SettingChange(rsChartJournalExportSize, [&] {
    ExportWidth = aWidth;
    ExportHeight = aHeight;
  });
}

// aObject is the parameter or the calculated view that the line shows, not the line. An object
// without a line ends the command with nothing saved or journalled.
void TChartStatisticModel::RemoveSeriesCommand(const void* aObject) {
  AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
  TChartLine* line = FindLine(aObject);
  if (line == nullptr) return;
  // Read out now because the steps after the removal still need it, when the line may be gone.
  TParameter* parameter = line->Parameter;
  if (parameter != nullptr)
    RemoveParameterSeries(parameter);
  else
    RemoveStatisticViewSeries(line->View);
  SaveChartStatistic();
  WriteJournal(LoadResString(rsChartJournalSeriesDeleted));
  // Views whose formula uses the removed parameter were calculated from its points, so their lines
  // are calculated anew. Removing a view's own line needs no such pass.
  if (FChartPlotted && parameter != nullptr) {
    bool any = false;
    for (const auto& view : FStatisticViews)
      if (view->FormulaVariable(parameter->GUID()) && FindStatisticViewSeries(view.get()) != nullptr) {
        // Empties the view's line and prepares the view with the series that remain.
        CalculateStatisticViewSeries(*view);
        any = true;
      }
    if (any) {
      UpdateLabels();
      ApplySettings();
    }
  }
}

// Thresholds and extremes are drawn in the colour of their line; ApplySettings hands it on to
// them. On an unplotted chart that waits for the next plot, which calls ApplySettings too.
void TChartStatisticModel::SeriesColorCommand(const void* aObject, uint32_t aARGB) {
  AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
  TChartLine* line = FindLine(aObject);
  if (line == nullptr) return;
  line->Color = aARGB;
  SaveChartStatistic();
  WriteJournal(LoadResString(rsChartJournalSeriesColor));
  if (FChartPlotted) ApplySettings();
}

// Takes the legend's click into the line first, then either remembers the visibility of the lines
// or, for a user who may not edit, puts the remembered values back before the command is refused.
void TChartStatisticModel::ChartClickLegend(TChartLine& aLine, bool aVisible) {
  aLine.Visible = aVisible;
  // Asks for the same right as the assertion below but without throwing, so that the lines can be
  // restored first. A temporary window lets its user do this without the right.
  const bool allowed = !FPersistent || (CurrentUserPermissionPresent(TUserPermission::upEditCharts) &&
                                        CurrentUserObjectAccessible(FGUID));
  for (const auto& line : FLines) {
    // The remembered visibility is keyed by the parameter or, for a calculated view's line, by the
    // view. A line with no remembered value keeps its current one.
    const void* object = line->Parameter != nullptr ? static_cast<const void*>(line->Parameter) : line->View;
    if (allowed)
      Visibility[object] = line->Visible;
    else if (const auto it = Visibility.find(object); it != Visibility.end())
      line->Visible = it->second;
  }
  // Must follow the loop: thrown earlier, it would leave the refused click in force on the chart.
  AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
  SaveChartStatistic();
  WriteJournal(LoadResString(rsChartJournalVisibility));
  if (FChartPlotted) ApplySettings();
}

void TChartStatisticModel::OrderCommand(const std::vector<const TChartLine*>& aOrder) {
  AssertPermissionAndObjectIfPersistent(TUserPermission::upEditCharts);
  // Lines are moved out of FLines, leaving null slots behind, so a line named twice is taken once
  // and an unknown pointer is ignored. Lines A, B, C with the order C, A become C, A, B. The line
  // objects stay at their addresses, so pointers to them remain valid.
  std::vector<std::unique_ptr<TChartLine>> ordered;
  for (const TChartLine* wanted : aOrder)
    for (auto& line : FLines)
      if (line && line.get() == wanted) ordered.push_back(std::move(line));
  // Lines the list did not name keep their relative order after it.
  for (auto& line : FLines)
    if (line) ordered.push_back(std::move(line));
  FLines = std::move(ordered);
  SaveChartStatistic();
  WriteJournal(LoadResString(rsChartJournalOrder));
}

std::string TChartStatisticModel::ExportSizeItemText() const {
  return Fill(LoadResString(rsChartExportSizeItem), {IntToStr(ExportWidth), IntToStr(ExportHeight)});
}

std::string TChartStatisticModel::DataFrameItemText() const {
  return Fill(LoadResString(rsChartDataFrameItem), {MomentText(DataFrame)});
}

std::string TChartStatisticModel::SlidingFrameItemText() const {
  return Fill(LoadResString(rsChartSlidingFrameItem), {MomentText(AutoupdateSlidingFrame)});
}

// ---------------------------------------------------------------------------
// Files

void TChartStatisticModel::CheckChartPictureSize(TChartImageFormat aFormat) const {
  // The general limits of a side come first, then the check for the use, since a PDF page and an
  // image are checked as different uses.
  CheckExportSize(ExportWidth, ExportHeight);
  CheckPictureSize(ExportWidth, ExportHeight,
                   aFormat == TChartImageFormat::PDF ? TPictureUse::PDFPage : TPictureUse::Image);
}

// Returns the file's bytes. The renderer makes JPG and PNG directly, its last argument choosing
// JPG; a PDF is built around the PNG picture.
std::string TChartStatisticModel::SaveChart(TChartImageFormat aFormat) const {
  // A size read from a file may be anything: a picture of 0 or 2^31 pixels a
  // side is refused before any memory is asked for.
  CheckChartPictureSize(aFormat);
  const TChartPictureRenderer renderer = InstalledChartPictureRenderer();
  // Drawing depends on an installed renderer; a process without one gets an exception rather than
  // an empty file.
  if (!renderer) throw std::runtime_error(LoadResString(rsChartNoRenderer));
  if (aFormat == TChartImageFormat::JPG) return renderer(*this, ExportWidth, ExportHeight, true);
  const std::string png = renderer(*this, ExportWidth, ExportHeight, false);
  if (aFormat == TChartImageFormat::PNG) return png;
  return PDFStream(png);
}

// The extension includes its dot and its case does not matter: ".PNG" gives a PNG. Others, ".jpeg"
// and the empty one among them, throw with the text as the caller wrote it.
std::string TChartStatisticModel::SaveChart(const std::string& aExtension) const {
  std::string e = aExtension;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes outside ASCII can have.
  for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (e == ".jpg") return SaveChart(TChartImageFormat::JPG);
  if (e == ".png") return SaveChart(TChartImageFormat::PNG);
  if (e == ".pdf") return SaveChart(TChartImageFormat::PDF);
  throw std::invalid_argument(Fill(LoadResString(rsChartUnknownFormat), {aExtension}));
}

// Thinning changes the lines of the document, so it is kept to worker copies; an ordinary window
// is drawn with its points untouched. The size is checked first, so a refused picture does not
// cost the copy its points.
std::string TChartStatisticModel::SaveCopyChart(TChartImageFormat aFormat) {
  CheckChartPictureSize(aFormat);
  if (FWorkerCopy)
    if (const TChartPictureThinner thinner = InstalledChartPictureThinner()) {
      // The time stamps serve the calculation of views, which is over once the picture is drawn,
      // so they need not take up memory during the drawing.
      ReleaseXValues();
      thinner(*this, ExportWidth, ExportHeight);
    }
  return SaveChart(aFormat);
}

void TChartStatisticModel::SaveChartToFile(const std::string& aFile) const {
  const std::size_t dot = aFile.find_last_of('.');
  const std::size_t slash = aFile.find_last_of('/');
  // A dot counts only after the last slash: "out/chart.png" gives ".png", while "/a.b/chart" has
  // its dot at 2 and its slash at 4 and gives an empty extension.
  const std::string extension =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : aFile.substr(dot);
  // The picture is complete before the write begins, so a failed export or an unknown extension
  // leaves an existing file as it was.
  AtomicWriteFile(aFile, SaveChart(extension));
}

// Shows the line of the window's own parameter even if it was hidden, and saves nothing. The
// subtitle is set after the plot because PlotChart writes one for the current user, which the
// request's user must replace.
void TChartStatisticModel::UpdateChartFromWebInterface(int64_t aStart, int64_t aEnd, const TUser* aUser) {
  if (auto* parameter = dynamic_cast<TParameter*>(FRootObject))
    if (TChartLine* line = FindParameterSeries(parameter)) line->Visible = true;
  PeriodStart = aStart;
  PeriodEnd = aEnd;
  PlotChart();
  UpdateSubTitle(aUser);
}

// Sets only what a later plot needs; points and subtitle keep showing the previous period until
// then.
void TChartStatisticModel::SetChartPeriodFromWebInterface(int64_t aStart, int64_t aEnd) {
  if (auto* parameter = dynamic_cast<TParameter*>(FRootObject))
    if (TChartLine* line = FindParameterSeries(parameter)) line->Visible = true;
  PeriodStart = aStart;
  PeriodEnd = aEnd;
}

namespace {

// Makes aTo show the same as aFrom, derived lines included, while aTo keeps its own kind,
// parameter and view. The threshold object is shared by pointer, so it must outlive both lines.
void CopyLine(const TChartLine& aFrom, TChartLine& aTo) {
  aTo.Title = aFrom.Title;
  aTo.Color = aFrom.Color;
  aTo.Visible = aFrom.Visible;
  aTo.LabelText = aFrom.LabelText;
  aTo.Threshold = aFrom.Threshold;
  aTo.Clear();
  const TFastLineSeries& series = aFrom.Series();
  // Null points are added as null with their Y, since a plain point would turn a gap into a value.
  for (std::size_t i = 0; i < series.Count(); ++i) {
    if (series.IsNull(i))
      aTo.AddNullPoint(series.X(i), series.Y(i));
    else
      aTo.AddPoint(series.X(i), series.Y(i));
  }
  // The target's own threshold lines are dropped and rebuilt, so their number and order match the
  // source even if the target had others.
  aTo.Thresholds.clear();
  for (const auto& threshold : aFrom.Thresholds) {
    aTo.Thresholds.push_back(std::make_unique<TChartLine>(threshold->Kind(), &aTo));
    CopyLine(*threshold, *aTo.Thresholds.back());
  }
  // Resetting first means that a source without this line leaves the target without it as well.
  const auto derived = [&](const std::unique_ptr<TChartLine>& aSource, std::unique_ptr<TChartLine>& aTarget) {
    aTarget.reset();
    if (!aSource) return;
    aTarget = std::make_unique<TChartLine>(aSource->Kind(), &aTo);
    CopyLine(*aSource, *aTarget);
  };
  derived(aFrom.Maximum, aTo.Maximum);
  derived(aFrom.Minimum, aTo.Minimum);
}

}  // namespace

// The settings pass through the save and load methods given to CopyForWorker; the state of the
// open window is set by hand afterwards. Without aPoints the copy comes back unplotted, for a
// caller that will plot it.
std::unique_ptr<TChartStatisticModel> TChartStatisticModel::ExportCopy(bool aPoints) const {
  auto copy = CopyForWorker(*this, &TChartStatisticModel::SaveChartStatistic, &TChartStatisticModel::LoadChartStatistic);
  copy->FRootObject = FRootObject;
  copy->PeriodStart = PeriodStart;
  copy->PeriodEnd = PeriodEnd;
  copy->VerticalLineFixedXValue = VerticalLineFixedXValue;
  // Lets PlotChart leave out the time stamps when there are no views, and SaveCopyChart thin the
  // lines.
  copy->FWorkerCopy = true;
  if (!aPoints) return copy;
  copy->FXValues = FXValues;
  copy->FSubTitle = FSubTitle;
  copy->FBottomAxisFormat = FBottomAxisFormat;
  copy->FChartPlotted = FChartPlotted;
  copy->FHint = FHint;
  // The lines by what they show; a line the copy did not make is not drawn.
  for (const auto& line : FLines) {
    // A parameter is the same object in both documents, so its address finds the line. The copy
    // has view objects of its own, so a view is found by its GUID.
    const void* object = line->Parameter != nullptr ? static_cast<const void*>(line->Parameter) : nullptr;
    TChartLine* target = object != nullptr ? copy->FindLine(object) : nullptr;
    if (target == nullptr && line->View != nullptr)
      if (const TStatisticViewChart* view = copy->FindStatisticView(line->View->GUID()))
        target = copy->FindLine(view);
    if (target != nullptr) CopyLine(*line, *target);
  }
  return copy;
}

// Called without a user, the last step replaces the subtitle that PlotChart made for the current
// one, so the report carries no "created by" line.
void TChartStatisticModel::UpdateChartFromAutoreport(int64_t aStart, int64_t aEnd) {
  PeriodStart = aStart;
  PeriodEnd = aEnd;
  PlotChart();
  UpdateSubTitle(nullptr);
}

// The copy has no points: UpdateChartFromAutoreport must plot it for the report's period before
// ExportReport draws it.
std::unique_ptr<IReportTarget> TChartStatisticModel::ReportCopy() { return ExportCopy(false); }

// Goes through SaveCopyChart so that a worker copy is thinned before drawing. A report format that
// is not a picture or PDF throws.
std::string TChartStatisticModel::ExportReport(TReportFormat aFormat) {
  switch (aFormat) {
    case TReportFormat::JPG: return SaveCopyChart(TChartImageFormat::JPG);
    case TReportFormat::PNG: return SaveCopyChart(TChartImageFormat::PNG);
    case TReportFormat::PDF: return SaveCopyChart(TChartImageFormat::PDF);
    default: throw std::invalid_argument(Fill(LoadResString(rsChartUnknownFormat), {std::string(ReportFormatKey(aFormat))}));
  }
}

MRL_RESOURCESTRING(rsChartOrderCaption, "Порядок линий");
MRL_RESOURCESTRING(rsChartJournalViewSettings, "настройки вычисляемых представлений");
MRL_RESOURCESTRING(rsChartJournalAutoreport, "изменены настройки автоматического отчёта");
MRL_RESOURCESTRING(rsChartJournalParameterAdded, "добавлен параметр");
MRL_RESOURCESTRING(rsChartJournalViewAdded, "добавлено вычисляемое представление");

namespace {

const TEnglishTwins kCommandTwins{
    {&rsChartOrderCaption, "Series order"},
    {&rsChartJournalViewSettings, "calculated view settings"},
    {&rsChartJournalAutoreport, "automatic report settings"},
    {&rsChartJournalParameterAdded, "Parameter added"},
    {&rsChartJournalViewAdded, "calculated view added"},
};

}  // namespace

// Builds the window's commands by name, with the right they ask for and, where the command does
// not write its own entry, their journal text. A run answers false when its dialog is absent or
// cancelled. The functions hold this document's address, so they must not run after it is gone.
TWindowCommands TChartStatisticModel::MakeCommands() {
  constexpr TUserPermission view = TUserPermission::upViewChartStatistic;
  constexpr TUserPermission edit = TUserPermission::upEditCharts;
  // The period of the editors (the run's object, when given) becomes the
  // document's before a plot.
  auto plot = [this](const void* aPeriod) {
    // The run's object is an untyped pointer whose meaning depends on the command: a period here,
    // a view for the view settings. Null keeps the document's own period.
    if (const auto* period = static_cast<const TChartPeriod*>(aPeriod)) {
      PeriodStart = period->Start;
      PeriodEnd = period->End;
    }
    PlotChart();
  };
  TWindowCommands c;
  c.push_back(Command("UpdateSpeedButton", view, nullptr, [plot](TWindowCommandRun& aRun) {
    plot(aRun.Object);
    return true;
  }));
  // The buttons that open a menu ask the right of its items first.
  for (const char* menu : {"SettingsSpeedButton", "AddSeriesSpeedButton", "RemoveSeriesSpeedButton",
                           "ColorsSpeedButton", "StatisticViewsSettingsSpeedButton"})
    c.push_back(Command(menu, edit, nullptr, {}));
  c.push_back(Command("SaveChartSpeedButton", view, nullptr, {}));
  c.push_back(Command("ParameterMenuItem", edit, &rsChartJournalParameterAdded, [this, plot](TWindowCommandRun& aRun) {
    std::vector<TParameter*> chosen;
    // Leaving before Change keeps a cancelled choice from altering the document.
    if (!aRun.Dialogs.SelectParameters || !aRun.Dialogs.SelectParameters(chosen)) return false;
    aRun.Change([&] {
      for (TParameter* p : chosen) Attach(p);
    });
    // A new parameter's line has no points until the rows are read again; a chart not yet plotted
    // stays so.
    if (ChartPlotted()) plot(aRun.Object);
    return true;
  }));
  c.push_back(Command("StatisticViewMenuItem", edit, &rsChartJournalViewAdded, [this, plot](TWindowCommandRun& aRun) {
    if (!aRun.Dialogs.AddStatisticView) return false;
    std::unique_ptr<TStatisticView> added = aRun.Dialogs.AddStatisticView(AttachedParameters(), TStatisticViewKind::Chart);
    // Covers both a cancelled dialog, whose null pointer fails the cast, and a view of another
    // kind, which is destroyed here with its owner.
    if (dynamic_cast<TStatisticViewChart*>(added.get()) == nullptr) return false;
    // Ownership passes to the document; the plain pointer is used from here on.
    TStatisticViewChart* chartView =
        AddStatisticView(std::unique_ptr<TStatisticViewChart>(static_cast<TStatisticViewChart*>(added.release())));
    aRun.Change([&] {
      AddStatisticViewSeries(chartView);
      // Prepared here because an unplotted chart skips the plot below, which would otherwise do
      // it.
      chartView->Prepare(ParametersSeries());
    });
    if (ChartPlotted()) plot(aRun.Object);
    return true;
  }));
  c.push_back(Command("StatisticViewSettingsMenuItem", edit, &rsChartJournalViewSettings, [this](TWindowCommandRun& aRun) {
    // The object is compared with the views on the chart before use, so a null pointer or a view
    // no longer there ends the command.
    TStatisticViewChart* chartView = nullptr;
    for (const auto& line : Lines())
      if (line->View != nullptr && line->View == aRun.Object) chartView = line->View;
    if (chartView == nullptr || !aRun.Dialogs.EditStatisticView ||
        !aRun.Dialogs.EditStatisticView(*chartView, AttachedParameters()))
      return false;
    aRun.Change([&] { AddStatisticViewSeries(chartView); });
    // Only this view depends on the edit, so it is recalculated over the time stamps already held,
    // without reading the database.
    if (ChartPlotted()) {
      CalculateStatisticViewSeries(*chartView);
      UpdateLabels();
      ApplySettings();
    }
    return true;
  }));
  // Carries no journal text because OrderCommand saves and writes the entry itself.
  c.push_back(Command("OrderSpeedButton", edit, nullptr, [this](TWindowCommandRun& aRun) {
    std::vector<std::pair<const void*, std::string>> items;
    for (const auto& line : Lines()) items.emplace_back(line.get(), line->Title);
    if (!aRun.Dialogs.Order || !aRun.Dialogs.Order(LoadResString(rsChartOrderCaption), items)) return false;
    // The dialog rearranges the items in place; the pointer identifies the line, as titles may
    // repeat.
    std::vector<const TChartLine*> order;
    for (const auto& item : items) order.push_back(static_cast<const TChartLine*>(item.first));
    OrderCommand(order);
    return true;
  }));
  c.push_back(Command("AutoreportSpeedButton", edit, &rsChartJournalAutoreport, [this](TWindowCommandRun& aRun) {
    if (!aRun.Dialogs.EditAutoreport || !aRun.Dialogs.EditAutoreport(FAutoreport)) return false;
    // The dialog has already written to FAutoreport, so the change itself is empty.
    aRun.Change([] {});
    return true;
  }));
  return c;
}

}  // namespace mrl
