// Filling the chart's lines: a period from the device databases, the views
// on the plotted time stamps, the derived lines, labels, subtitle and axis
// formats, and the live readings of the auto-update mode.
#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "communication/TalvoDevice.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Schedule.h"
#include "core/Threshold.h"
#include "core/Users.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"
#include "platform/WorkCancel.h"
#include "windows/DeviceRows.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/chart/ChartTimes.h"
#include "windows/grid/GridStatistic.h"

namespace mrl {

namespace {

bool Accepted(int64_t aSource, const TChartStatisticModel::TSettings& s) {
  switch (aSource) {
    case 0: return s.RealTimeData;
    case 1: return s.AutomaticStatisticData;
    case 2: return s.ManualStatisticData;
    default: return true;
  }
}

// The text of a value as the line's object shows it: a parameter's or a
// view's decimals, whole numbers for an integer parameter.
std::string ValueText(const TChartLine& aLine, double aValue) {
  if (aLine.Parameter != nullptr) {
    if (const auto* d = dynamic_cast<const IDoubleParameter*>(aLine.Parameter)) return FormatFixed(aValue, d->Decimal());
    if (dynamic_cast<const IIntegerParameter*>(aLine.Parameter) != nullptr) return FormatFixed(aValue, 0);
    return {};
  }
  if (const auto* v = dynamic_cast<const TStatisticDoubleViewChart*>(aLine.View)) return FormatFixed(aValue, v->Decimal());
  return {};
}

// A value rounded to aDecimal decimals as RoundHalfAway does, without its
// text round trip for the values the databases hold: those were stored with
// the parameter's decimals already, and a double that is the nearest one to
// a number of at most aDecimal decimals rounds to itself.
double RoundToDecimals(double aValue, int aDecimal) {
  static constexpr double kPowers[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
  if (aDecimal >= 0 && aDecimal <= 15 && std::isfinite(aValue)) {
    const double p = kPowers[aDecimal];
    const double scaled = std::round(aValue * p);
    if (std::fabs(scaled) < 9007199254740992.0 && scaled / p == aValue) return aValue;
  }
  return RoundHalfAway(aValue, aDecimal);
}

int64_t SaturatedSub(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) r = b > 0 ? INT64_MIN : INT64_MAX;
  return r;
}

// One line's column in a device's stored rows.
struct TRowReader {
  TChartLine* Line;
  int Field;
  bool Integer;
  int Decimal;
  // The row's value as the line plots it; false for a null cell, whose Y
  // is then the line's floor.
  bool Read(IDeviceRows& aRows, double& aY) const {
    int64_t integer = 0;
    double y = 0;
    const bool null = Integer ? !aRows.Integer(Field, integer) : !aRows.Float(Field, y);
    aY = null ? Line->MinY() : Integer ? static_cast<double>(integer) : RoundToDecimals(y, Decimal);
    return !null;
  }
};

// Every line of the rows' device reads the one walk over its rows; a line
// whose column the read lacks stays empty, the others are plotted.
std::vector<TRowReader> RowReaders(const std::vector<std::unique_ptr<TChartLine>>& aLines, IDeviceRows& aRows) {
  std::vector<TRowReader> readers;
  for (const auto& line : aLines) {
    TParameter* p = line->Parameter;
    if (p == nullptr || p->OwnerDevice() != aRows.Device()) continue;
    if (dynamic_cast<INumericParameter*>(p) == nullptr) continue;
    const int field = aRows.FieldIndex(p->MeasureFieldName());
    if (field < 0) continue;
    const auto* d = dynamic_cast<const IDoubleParameter*>(p);
    const bool integer = dynamic_cast<const IIntegerParameter*>(p) != nullptr;
    if (!integer && d == nullptr) continue;
    readers.push_back({line.get(), field, integer, d != nullptr ? d->Decimal() : 0});
  }
  return readers;
}

}  // namespace

void TChartStatisticModel::ClearAll() {
  for (const auto& line : FLines) {
    line->Clear();
    for (const auto& t : line->Thresholds) t->Clear();
    if (line->Maximum) line->Maximum->Clear();
    if (line->Minimum) line->Minimum->Clear();
  }
  FXValues.clear();
  FLiveGaps.Clear();
}

void TChartStatisticModel::FillLiveGap(TDevice& aDevice, int64_t aTime, int64_t aOldest) {
  TDeviceRowsRequest fields;
  fields.Comments = false;
  FLiveGaps.Fill(aDevice, AttachedParameters(), aTime, aOldest, fields, [&](IDeviceRows& aRows) {
    const int timeField = aRows.FieldIndex("DataDateTime");
    const int sourceField = aRows.FieldIndex("DataSource");
    if (timeField < 0 || sourceField < 0) return;
    const std::vector<TRowReader> readers = RowReaders(FLines, aRows);
    if (readers.empty()) return;
    TLocalXConverter localX;
    while (aRows.Next()) {
      if (!Accepted(aRows.AsInteger(sourceField), Settings)) continue;
      const int64_t time = aRows.AsInteger(timeField);
      const double x = localX(time);
      for (const TRowReader& r : readers) {
        // The lookups need ascending X, as for a live reading.
        if (r.Line->Count() > 0 && x <= r.Line->MaxX()) continue;
        double y = 0;
        if (r.Read(aRows, y))
          r.Line->AddPoint(x, y);
        else if (!Settings.SkipNulls)
          r.Line->AddNullPoint(x, y);
        else
          continue;
        // The views read the lines at the row's time, as at a live reading.
        for (const auto& view : FStatisticViews) AppendStatisticViewValue(r.Line->Parameter, *view, time);
      }
    }
  });
}

void TChartStatisticModel::ReadRows(const TDeviceRowsRequest& aRequest,
                                    const std::function<void(IDeviceRows&)>& aVisit) {
  ReadDeviceRows(aRequest, aVisit);
}

void TChartStatisticModel::PlotChart() {
  TDeviceRowsRequest request;
  request.Parameters = AttachedParameters();
  request.Start = PeriodStart;
  request.End = PeriodEnd;
  request.InsertDateTime = false;
  request.DataSource = true;
  request.Measures = true;
  request.Comments = false;
  FHint = THint::None;
  bool dataExists = false;
  bool anyPoint = false;
  ClearAll();

  std::vector<int64_t> times;
  // The time stamps serve the views' values only: a worker's copy without
  // views, drawn once, keeps none of its millions.
  const bool keepTimes = !FWorkerCopy || !FStatisticViews.empty();
  ReadRows(request, [&](IDeviceRows& aRows) {
    const int timeField = aRows.FieldIndex("DataDateTime");
    const int sourceField = aRows.FieldIndex("DataSource");
    if (timeField < 0 || sourceField < 0) return;
    const std::vector<TRowReader> readers = RowReaders(FLines, aRows);
    if (readers.empty()) return;
    const std::size_t hint = aRows.SizeHint();
    if (keepTimes) times.reserve(times.size() + hint);
    for (const TRowReader& r : readers) r.Line->MutableSeries().Reserve(r.Line->Count() + hint);
    TLocalXConverter localX;
    std::size_t rows = 0;
    // Unless null cells are skipped, every line of the device takes a point
    // from every row, so they all have the first line's X: the others write
    // only their Y and share its X ring afterwards.
    bool shareX = !Settings.SkipNulls && readers.size() > 1;
    for (const TRowReader& r : readers)
      if (r.Line->Count() != 0) shareX = false;
    while (aRows.Next()) {
      ++rows;
      if (!Accepted(aRows.AsInteger(sourceField), Settings)) continue;
      const int64_t t = aRows.AsInteger(timeField);
      const double x = localX(t);
      for (std::size_t k = 0; k < readers.size(); ++k) {
        const TRowReader& r = readers[k];
        double y = 0;
        const bool null = !r.Read(aRows, y);
        if (null && Settings.SkipNulls) continue;
        if (shareX && k > 0)
          r.Line->AddY(y, null);
        else if (null)
          r.Line->AddNullPoint(x, y);
        else
          r.Line->AddPoint(x, y);
      }
      if (keepTimes) times.push_back(t);
    }
    if (shareX)
      for (std::size_t k = 1; k < readers.size(); ++k) readers[k].Line->ShareX(*readers[0].Line);
    if (rows > 0) dataExists = true;
    for (const TRowReader& r : readers)
      if (r.Line->Count() > 0) anyPoint = true;
  });
  // A work cancelled as its last row came in sorts and calculates nothing.
  ThrowIfWorkCancelled();
  // Each time stamp once, ascending: one sort instead of a search per row
  // (none for one device, whose rows come in time order).
  if (!std::is_sorted(times.begin(), times.end())) std::sort(times.begin(), times.end());
  times.erase(std::unique(times.begin(), times.end()), times.end());
  FXValues = std::move(times);

  // The derived lines span every line's range, so they follow the last read.
  for (const auto& line : FLines)
    if (line->Parameter != nullptr) {
      UpdateThresholdsSeries(*line);
      UpdateMinMaxSeries(*line);
    }
  for (const auto& view : FStatisticViews) {
    try {
      CalculateStatisticViewSeries(*view);
    } catch (const EExpressionError&) {
      // A formula that does not compile leaves its line empty.
    }
  }
  UpdateLabels();
  {
    const std::shared_ptr<TUser> user = TUser::GetCurrent();
    UpdateSubTitle(user.get());
  }
  ApplySettings();
  FChartPlotted = true;

  if (!dataExists) {
    for (TParameter* p : AttachedParameters())
      if (dynamic_cast<TTalvoDevice*>(p->OwnerDevice()) != nullptr) {
        FHint = THint::NoData;
        break;
      }
  } else if (!anyPoint) {
    FHint = THint::FilteredOut;
  }
}

std::string TChartStatisticModel::HintText() const {
  switch (FHint) {
    case THint::NoData: return LoadResString(rsChartNoData);
    case THint::FilteredOut: return LoadResString(rsChartFilteredOut);
    default: return {};
  }
}

void TChartStatisticModel::CalculateStatisticViewSeries(TStatisticViewChart& aView) {
  TChartLine* line = FindStatisticViewSeries(&aView);
  if (line == nullptr) return;
  line->Clear();
  aView.Prepare(ParametersSeries());
  if (auto* view = dynamic_cast<TStatisticDoubleViewChart*>(&aView)) {
    TLocalXConverter localX;
    std::size_t counted = 0;
    for (const int64_t t : FXValues) {
      // A formula over millions of moments gives way to a cancel now and then.
      if (++counted % (std::size_t{1} << 14) == 0) ThrowIfWorkCancelled();
      const double x = localX(t);
      double value;
      if (view->CalculateValue(t, value))
        line->AddPoint(x, RoundHalfAway(value, view->Decimal()));
      else if (!Settings.SkipNulls)
        line->AddNullPoint(x, line->MinY());
    }
  }
  // A view's extremes follow its values as a parameter's do.
  UpdateMinMaxSeries(*line);
}

void TChartStatisticModel::DataXRange(double& aFrom, double& aTo) const {
  aFrom = DBL_MAX;
  aTo = -DBL_MAX;
  for (const auto& line : FLines) {
    if (line->Count() == 0) continue;
    aFrom = std::min(aFrom, line->MinX());
    aTo = std::max(aTo, line->MaxX());
  }
}

void TChartStatisticModel::UpdateThresholdsSeries(TChartLine& aLine) {
  double from, to;
  DataXRange(from, to);
  for (const auto& t : aLine.Thresholds) {
    t->Clear();
    if (aLine.MaxY() == aLine.MinY()) continue;
    double value;
    if (const auto* d = dynamic_cast<const TDoubleThreshold*>(t->Threshold))
      value = d->Value();
    else if (const auto* i = dynamic_cast<const TIntegerThreshold*>(t->Threshold))
      value = static_cast<double>(i->Value());
    else
      continue;
    t->AddPoint(from, value);
    t->AddPoint(to, value);
  }
}

void TChartStatisticModel::UpdateMinMaxSeries(TChartLine& aLine) {
  double from, to;
  DataXRange(from, to);
  if (aLine.Maximum) aLine.Maximum->Clear();
  if (aLine.Minimum) aLine.Minimum->Clear();
  if (aLine.MaxY() == aLine.MinY()) return;
  if (aLine.Maximum) {
    aLine.Maximum->AddPoint(from, aLine.MaxY());
    aLine.Maximum->AddPoint(to, aLine.MaxY());
  }
  if (aLine.Minimum) {
    aLine.Minimum->AddPoint(from, aLine.MinY());
    aLine.Minimum->AddPoint(to, aLine.MinY());
  }
}

void TChartStatisticModel::ApplySettings() {
  for (const auto& line : FLines) {
    for (const auto& t : line->Thresholds) {
      t->Visible = Settings.ShowThresholds && t->Threshold != nullptr && t->Threshold->Active() && line->Visible;
      t->Color = line->Color;
    }
    for (TChartLine* m : {line->Maximum.get(), line->Minimum.get()}) {
      if (m == nullptr) continue;
      m->Visible = Settings.ShowMinMax && line->Visible;
      m->Color = line->Color;
    }
  }
  UpdateBottomAxisFormat();
  UpdateLabels();
}

void TChartStatisticModel::UpdateLabels() {
  for (const auto& line : FLines) {
    for (const auto& t : line->Thresholds)
      t->LabelText = t->Threshold != nullptr ? t->Threshold->ChartLabel() : std::string();
    if (line->Maximum) line->Maximum->LabelText = ValueText(*line, line->Maximum->MaxY());
    if (line->Minimum) line->Minimum->LabelText = ValueText(*line, line->Minimum->MinY());
    line->LabelText = line->Title;
  }
}

void TChartStatisticModel::UpdateSubTitle(const TUser* aUser) {
  const std::string start = UnixMsToLocalText(PeriodStart);
  const std::string end = UnixMsToLocalText(PeriodEnd);
  double from, to;
  DataXRange(from, to);
  FSubTitle.clear();
  if (from != DBL_MAX && to != -DBL_MAX)
    FSubTitle.push_back(start + " - " + end);
  else
    FSubTitle.push_back(LoadResString(rsGridNoDataForPeriod, {start, end}));
  if (aUser != nullptr)
    FSubTitle.push_back(
        LoadResString(rsGridReportCreatedByUser, {aUser->Name(), UnixMsToLocalText(NowUnixMs())}));
}

void TChartStatisticModel::UpdateBottomAxisFormat() {
  double from, to;
  DataXRange(from, to);
  const double span = to - from;
  if (span > 14)
    FBottomAxisFormat = TBottomAxisFormat::DayMonthHourMinute;
  else if (span > 1)
    FBottomAxisFormat = TBottomAxisFormat::DayHourMinute;
  else
    FBottomAxisFormat = TBottomAxisFormat::HourMinuteSecond;
}

std::string TChartStatisticModel::BottomAxisText(double aX) const {
  TDateTimeParts p;
  try {
    // The axis shows whole seconds: the nearest one.
    p = DecodeDateTime(aX + (aX >= 0 ? 0.5 : -0.5) / 86400000.0);
  } catch (const std::exception&) {
    return {};
  }
  char text[32];
  switch (FBottomAxisFormat) {
    case TBottomAxisFormat::DayMonthHourMinute:
      std::snprintf(text, sizeof text, "(%02d.%02d) %02d:%02d", p.Day, p.Month, p.Hour, p.Minute);
      break;
    case TBottomAxisFormat::DayHourMinute:
      std::snprintf(text, sizeof text, "(%02d) %02d:%02d", p.Day, p.Hour, p.Minute);
      break;
    default:
      std::snprintf(text, sizeof text, "%02d:%02d:%02d", p.Hour, p.Minute, p.Second);
      break;
  }
  return text;
}

std::string TChartStatisticModel::RelativeAxisText(double aX, double aFirstX) {
  const double ms = (aX - aFirstX) * 86400000.0;
  return MomentText(static_cast<int64_t>(ms < 0 ? ms - 0.5 : ms + 0.5));
}

int TChartStatisticModel::MaxParameterDecimal() const {
  int d = 0;
  for (const auto& line : FLines)
    if (const auto* p = dynamic_cast<const IDoubleParameter*>(line->Parameter)) d = std::max<int>(d, p->Decimal());
  return std::clamp(d, 0, 15);
}

std::string TChartStatisticModel::LeftAxisText(double aY) const {
  // "0.###": up to that many decimals, trailing zeros and point dropped.
  std::string text = FormatFixed(aY, MaxParameterDecimal());
  if (text.find('.') != std::string::npos) {
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
  }
  if (text == "-0") text = "0";
  return text;
}

bool TChartStatisticModel::LabelAnchor(const TChartLine& aLine, double aAxisMin, double aAxisMax, double& aX,
                                       double& aY) const {
  if (!Settings.ShowLabels || !aLine.Visible) return false;
  const TFastLineSeries& s = aLine.Series();
  const std::size_t n = s.Count();
  if (n == 0) return false;
  // The points shown: [first, last) by binary search on X.
  std::size_t lo = 0, hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (s.X(mid) < aAxisMin) lo = mid + 1; else hi = mid;
  }
  const std::size_t first = lo;
  hi = n;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (s.X(mid) <= aAxisMax) lo = mid + 1; else hi = mid;
  }
  const std::size_t last = lo;
  if (first >= last) return false;
  if (aLine.LabelEnd() == TChartLabelEnd::Right) {
    std::size_t i = last;
    while (i > first && s.IsNull(i - 1)) --i;
    if (i == first) return false;
    --i;
    aX = i == n - 1 ? std::min(s.X(i), aAxisMax) : aAxisMax;
  } else {
    std::size_t i = first;
    while (i < last && s.IsNull(i)) ++i;
    if (i == last) return false;
    aX = i == 0 ? std::max(s.X(i), aAxisMin) : aAxisMin;
  }
  aY = s.YValueAt(aX);
  return !std::isnan(aY);
}

void TChartStatisticModel::AppendParameterValue(TParameter* aParameter) {
  if (!Settings.AutoUpdateMode || aParameter == nullptr || !aParameter->IsActive()) return;
  if (dynamic_cast<INumericParameter*>(aParameter) == nullptr) return;
  TDevice* device = aParameter->OwnerDevice();
  if (device == nullptr || device->PollInProcess() || device->LastPoll() == 0) return;
  TChartLine* line = FindParameterSeries(aParameter);
  if (line == nullptr) return;
  const int64_t t = device->CurrentDataTimestamp();
  const double x = LocalX(t);
  const int64_t oldest = SaturatedSub(device->LastPoll(), AutoupdateSlidingFrame);
  const double windowStart = LocalX(oldest);
  while (line->Count() > 0 && line->Series().X(0) < windowStart) line->DeleteFirst();
  // A main thread busy through several polls hands them on as this one
  // update; the database holds the rest.
  FillLiveGap(*device, t, oldest);
  // The lookups need ascending X: a reading from before the line's last
  // point (a device clock set back) is not added.
  if (line->Count() == 0 || x >= line->MaxX()) {
    if (!aParameter->IsError()) {
      if (const auto* d = dynamic_cast<const IDoubleParameter*>(aParameter))
        line->AddPoint(x, RoundHalfAway(d->Value(), d->Decimal()));
      else if (const auto* i = dynamic_cast<const IIntegerParameter*>(aParameter))
        line->AddPoint(x, static_cast<double>(i->Value()));
    } else if (!Settings.SkipNulls) {
      // At the reading's own time, so that the line stays in time order.
      line->AddNullPoint(x, line->MinY());
    }
  }
  for (const auto& view : FStatisticViews) AppendStatisticViewValue(aParameter, *view, t);
  UpdateThresholdsSeries(*line);
  UpdateMinMaxSeries(*line);
  UpdateLabels();
  UpdateBottomAxisFormat();
  const std::shared_ptr<TUser> user = TUser::GetCurrent();
  UpdateSubTitle(user.get());
}

void TChartStatisticModel::AppendStatisticViewValue(TParameter* aParameter, TStatisticViewChart& aView,
                                                    int64_t aTimestamp) {
  TChartLine* line = FindStatisticViewSeries(&aView);
  if (line == nullptr) return;
  const double x = LocalX(aTimestamp);
  const int64_t i = line->Series().NearestIndex(x);
  auto* view = dynamic_cast<TStatisticDoubleViewChart*>(&aView);
  const bool ascending = line->Count() == 0 || x >= line->MaxX();
  if (aView.FormulaVariable(aParameter->GUID())) {
    double value = 0;
    const bool ok = view != nullptr && view->CalculateValue(aTimestamp, value);
    if (view != nullptr && ok) {
      const double v = RoundHalfAway(value, view->Decimal());
      if (i < 0) {
        if (ascending) line->AddPoint(x, v);
      } else {
        line->SetPointValue(static_cast<std::size_t>(i), v);
      }
    } else if (!Settings.SkipNulls) {
      const double y = line->MinY();
      if (i < 0) {
        if (ascending) line->AddNullPoint(x, y);
      } else {
        line->SetNullPointValue(static_cast<std::size_t>(i), y);
      }
    }
  } else if (aView.VariablelessFormula() && i < 0 && view != nullptr && ascending) {
    double value = 0;
    if (view->CalculateValue(aTimestamp, value))
      line->AddPoint(x, RoundHalfAway(value, view->Decimal()));
    else
      line->AddNullPoint(x, line->MinY());
  }
}

// ---------------------------------------------------------------------------
// The marker

std::vector<TChartMarkerPoint> TChartStatisticModel::VerticalLinePoints(double aAxisMin, double aAxisMax) const {
  std::vector<TChartMarkerPoint> points;
  const double moment = MarkerMoment();
  if (!Settings.VerticalLine || std::isnan(moment) || !(aAxisMin <= moment && moment <= aAxisMax) ||
      aAxisMin == aAxisMax)
    return points;
  for (const auto& line : FLines) {
    if (!line->Visible) continue;
    const double y = line->Series().YValueAt(moment);
    if (std::isnan(y)) continue;
    points.push_back({line.get(), moment, y, ValueText(*line, y)});
  }
  return points;
}

std::string TChartStatisticModel::FootText(double aAxisMin, double aAxisMax) const {
  if (!Settings.VerticalLine) return Comment;
  if (!std::isnan(VerticalLineFixedXValue))
    return "[[" + UnixMsToLocalText(XToUnixMs(VerticalLineFixedXValue)) + "]]";
  const double moment = MouseX;
  if (std::isnan(moment) || !(aAxisMin <= moment && moment <= aAxisMax) || aAxisMin == aAxisMax) return " ";
  return UnixMsToLocalText(XToUnixMs(moment));
}

bool TChartStatisticModel::ToggleMarkerFixed(double aAxisMin, double aAxisMax) {
  if (!std::isnan(VerticalLineFixedXValue)) {
    VerticalLineFixedXValue = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  const double moment = MouseX;
  if (std::isnan(moment) || !(aAxisMin <= moment && moment <= aAxisMax) || aAxisMin == aAxisMax) return false;
  VerticalLineFixedXValue = moment;
  return true;
}

}  // namespace mrl
