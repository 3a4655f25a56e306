#pragma once
// The document of a chart window: the recorded readings of chosen parameters
// and the values of chosen statistic views over a period, as lines against
// time, with each parameter's threshold levels, each line's maximum and
// minimum, labels at the line ends and a marker that reads every line off at
// one moment. It follows the devices, channels and parameters attached to it
// (IVisualDelegate), keeps its settings in "{GUID}.ini" of the
// "chartstatistics" folder (a persistent window) or per user and root object
// (a non-persistent one), plots a period from the device databases or
// appends live readings into a sliding window, and saves itself as a JPG,
// PNG or PDF file through the drawing a program installs.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/WindowIcons.h"
#include "core/LanguageManager.h"
#include "core/RawIniSection.h"
#include "core/VisualDelegate.h"
#include "windows/DeviceRows.h"
#include "windows/WindowKinds.h"
#include "windows/ObjectWindowModel.h"
#include "windows/reports/Autoreport.h"
#include "windows/reports/ReportTarget.h"
#include "windows/views/FastLineSeries.h"
#include "windows/views/StatisticView.h"

namespace mrl {

class IGUIDAble;
class TMemIniFile;
class TParameter;
class TThreshold;
class TUser;

MRL_RESOURCESTRING(rsChartStatisticCaption, "График");
MRL_RESOURCESTRING(rsChartNoData,
                   "База данных программы не содержит измерений за выбранный период!\r\nЕсли вы только подключили "
                   "прибор к компьютеру, загрузите накопленную им статистику в программу, а также проверьте настройки "
                   "записи в БД результата опроса прибора в реальном времени.");
MRL_RESOURCESTRING(rsChartFilteredOut,
                   "Данные за выбранный период существуют, но не были построены на графике из-за выставленных "
                   "настроек!\r\nПроверьте настройки этого окна просмотра статистики в графическом виде.");
MRL_RESOURCESTRING(rsChartExportSizeItem, "Размер сохраняемого графика: %dx%d");
MRL_RESOURCESTRING(rsChartDataFrameItem, "Период окна просмотра: %s");
MRL_RESOURCESTRING(rsChartSlidingFrameItem, "Период скользящего окна: %s");
MRL_RESOURCESTRING(rsChartExportSizeInvalid, "Размер сохраняемого графика %dx%d недопустим: ширина и высота от 1 до %d");
MRL_RESOURCESTRING(rsChartNoRenderer, "Программа не умеет рисовать графики без экрана");
MRL_RESOURCESTRING(rsChartUnknownFormat, "Неизвестный формат файла графика \"%s\"");
// Journal texts of the commands.
MRL_RESOURCESTRING(rsChartJournalDataType, "тип выводимых данных");
MRL_RESOURCESTRING(rsChartJournalSeriesDeleted, "удалёна линия");
MRL_RESOURCESTRING(rsChartJournalSeriesColor, "цвет линии");
MRL_RESOURCESTRING(rsChartJournalAutoUpdateMode, "режим автообновления");
MRL_RESOURCESTRING(rsChartJournalSlidingFrame, "период скользящего окна");
MRL_RESOURCESTRING(rsChartJournalComment, "комментарий окна");
MRL_RESOURCESTRING(rsChartJournalLabels, "отображение подписей линий графика");
MRL_RESOURCESTRING(rsChartJournalMinMax, "линии максимальных и минимальных значений");
MRL_RESOURCESTRING(rsChartJournalThresholds, "линии пороговых значений");
MRL_RESOURCESTRING(rsChartJournalRelativeTime, "относительное время");
MRL_RESOURCESTRING(rsChartJournalExportSize, "размер сохраняемого графика");
MRL_RESOURCESTRING(rsChartJournalYAutomatic, "автоматические границы по оси Y");
MRL_RESOURCESTRING(rsChartJournalYManual, "фиксированные границы по оси Y");
MRL_RESOURCESTRING(rsChartJournalVisibility, "видимость линии");
MRL_RESOURCESTRING(rsChartJournalDataFrame, "период окна просмотра");
MRL_RESOURCESTRING(rsChartJournalOrder, "порядок линий");
MRL_RESOURCESTRING(rsChartJournalSkipNulls, "отображение ошибок");
MRL_RESOURCESTRING(rsChartJournalMarkerLine, "вертикальная линия");

// The 32 colours new lines take in turn (ARGB).
extern const uint32_t kChartSeriesColors[32];
// A stored "Color": the ARGB value read as a signed 32-bit integer.
inline int32_t ChartColorToInt(uint32_t aARGB) { return static_cast<int32_t>(aARGB); }
inline uint32_t ChartColorFromInt(int32_t aValue) { return static_cast<uint32_t>(aValue); }

enum class TChartLineKind : uint8_t { Parameter, StatisticView, Threshold, Maximum, Minimum };
enum class TChartPen : uint8_t { Solid, Dotted, Dashed };
// Where a line's label goes: the right end (the lines' own and the
// thresholds') or the left end (maximum and minimum lines).
enum class TChartLabelEnd : uint8_t { Left = 2, Right = 3 };

// One line of the chart. Parameter and view lines belong to the chart, in
// its order; threshold, maximum and minimum lines belong to their line.
class TChartLine {
 public:
  TChartLine(TChartLineKind aKind, TChartLine* aParent);

  TChartLineKind Kind() const { return FKind; }
  TChartLine* Parent() const { return FParent; }
  TParameter* Parameter = nullptr;        // a parameter line's
  TStatisticViewChart* View = nullptr;    // a view line's
  TThreshold* Threshold = nullptr;        // a threshold line's
  std::string Title;
  uint32_t Color = 0xFF000000;
  bool Visible = true;
  bool ShowInLegend() const { return FKind == TChartLineKind::Parameter || FKind == TChartLineKind::StatisticView; }
  TChartPen Pen() const;
  TChartLabelEnd LabelEnd() const;
  // The label's text after the last UpdateLabels; the drawing places it.
  std::string LabelText;

  // Points (X ascending: local date-times of whole seconds).
  const TFastLineSeries& Series() const { return FSeries; }
  TFastLineSeries& MutableSeries() { return FSeries; }
  std::size_t Count() const { return FSeries.Count(); }
  // The calls of every plotted row and live reading are inline.
  void AddPoint(double aX, double aY) {
    FSeries.AddPoint(aX, aY);
    Push(aY);
  }
  void AddNullPoint(double aX, double aY) {
    FSeries.AddNullPoint(aX, aY);
    Push(aY);
  }
  // A plotted row's point whose X comes from a lead line (ShareX).
  void AddY(double aY, bool aNull) {
    FSeries.AddY(aY, aNull);
    Push(aY);
  }
  bool ShareX(const TChartLine& aLead) { return FSeries.ShareX(aLead.FSeries); }
  void SetPointValue(std::size_t i, double aY);
  void SetNullPointValue(std::size_t i, double aY);
  // Keeps only the points at those indices (ascending, each once) in rings
  // of their size; the old rings are let go, not kept for later appends.
  void KeepPoints(const std::vector<std::size_t>& aIndices);
  void DeleteFirst() {
    if (FSeries.Count() == 0) return;
    if (FFront != FFrontEnd) [[likely]]
      ++FFront;
    else
      LeaveFront();
    FSeries.DeleteFirst();
  }
  void Clear();
  // Over all points, null ones included; 0 for a line without points. The
  // extremes follow appends at constant cost, and front deletions (a live
  // line's sliding window) at constant amortized cost.
  double MinY() const {
    if (FFront == FFrontEnd) [[unlikely]]
      return BackMinY();
    // An empty back part's NaN never wins.
    return FMin < FFront->Min ? FMin : FFront->Min;
  }
  double MaxY() const {
    if (FFront == FFrontEnd) [[unlikely]]
      return BackMaxY();
    return FFront->Max < FMax ? FMax : FFront->Max;
  }
  double MinX() const { return Count() ? FSeries.X(0) : 0; }
  double MaxX() const { return Count() ? FSeries.X(Count() - 1) : 0; }

  // Derived lines.
  std::vector<std::unique_ptr<TChartLine>> Thresholds;
  std::unique_ptr<TChartLine> Maximum, Minimum;

 private:
  // The extremes of the points after the split (all points before the
  // first front deletion).
  void Push(double aY) {
    if (FBack) {
      FMin = aY < FMin ? aY : FMin;
      FMax = FMax < aY ? aY : FMax;
    } else {
      FMin = FMax = aY;
      FBack = true;
    }
  }
  // The first deletion from an empty front part: the back part becomes the front.
  void LeaveFront();
  // The extremes while the front part is empty, made valid first.
  double BackMinY() const;
  double BackMaxY() const;
  void Invalidate();
  void SplitAll() const;
  void Rebuild() const;
  TChartLineKind FKind;
  TChartLine* FParent;
  TFastLineSeries FSeries;
  // While points only come at the back, the extremes are two numbers. Once
  // one leaves at the front, the points are two parts: the front part keeps
  // the extremes of each of its suffixes, the back part after it the two
  // numbers. When the front part is used up, the back part becomes the
  // front (each point is looked at once per pass), so a sliding window costs
  // a constant time per point and no search. Before the first deletion all
  // points are the back part and the front part is empty; so is it while the
  // extremes wait to be rebuilt, which keeps the checks of the common case to
  // one.
  struct TSuffix {
    double Min, Max;
  };
  mutable double FMin = 0, FMax = 0;  // of the back part; NaN while it is empty after a split
  mutable bool FBack = false;         // the back part has points
  mutable bool FExtremesValid = true;
  bool FSplit = false;                // a point has left at the front
  mutable std::vector<TSuffix> FSuffix;
  // The current first point's suffix and the front part's end, in FSuffix.
  mutable const TSuffix* FFront = nullptr;
  mutable const TSuffix* FFrontEnd = nullptr;
};

// A reading of the marker: a line's value at the marker's moment.
struct TChartMarkerPoint {
  const TChartLine* Line;
  double X, Y;
  std::string Text;
};

enum class TChartImageFormat : uint8_t { JPG, PNG, PDF };

class TChartStatisticModel;
// Draws the window at aWidth x aHeight and answers the PNG (aJpeg false) or
// JPEG file; installed by the program's drawing set-up.
using TChartPictureRenderer =
    std::function<std::string(const TChartStatisticModel& aChart, int aWidth, int aHeight, bool aJpeg)>;
void SetChartPictureRenderer(TChartPictureRenderer aRenderer);
bool ChartPictureRendererInstalled();
TChartPictureRenderer InstalledChartPictureRenderer();
// Thins a copy that is drawn once at aWidth x aHeight to the points that
// picture shows, drawing the same picture; installed with the drawing.
using TChartPictureThinner = std::function<void(TChartStatisticModel& aChart, int aWidth, int aHeight)>;
void SetChartPictureThinner(TChartPictureThinner aThinner);
TChartPictureThinner InstalledChartPictureThinner();

// The period the window's editors show: the object of the commands that
// plot, read into the document once the right allowed them.
struct TChartPeriod {
  int64_t Start = 0, End = 0;
};

class TChartStatisticModel : public TObjectWindowModel {
 public:
  static constexpr double kDesignWidth = 700;
  static constexpr double kDesignHeight = 320;
  static constexpr int kMaxExportSide = 16384;

  struct TSettings {
    bool ShowThresholds = false;
    bool ShowMinMax = false;
    bool ShowLabels = false;
    bool SkipNulls = false;
    bool RealTimeData = true;
    bool AutomaticStatisticData = true;
    bool ManualStatisticData = true;
    bool YBoundariesAutomatic = true;
    bool YBoundariesManual = false;
    bool RelativeDateTime = false;
    bool VerticalLine = false;
    bool AutoUpdateMode = false;
  };
  enum class THint : uint8_t { None, NoData, FilteredOut };
  enum class TBottomAxisFormat : uint8_t { DayMonthHourMinute, DayHourMinute, HourMinuteSecond };

  explicit TChartStatisticModel(bool aPersistent);
  // A non-persistent window for one device, channel or parameter; the caller
  // attaches it, captions it and loads the user's file.
  explicit TChartStatisticModel(IGUIDAble* aRootObject);
  ~TChartStatisticModel() override;

  // The window base.
  int GetFrameIconImageIndex() const override { return kChartWindowIcon; }
  TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteCharts; }
  TUserPermission GetEditPermission() const override { return TUserPermission::upEditCharts; }
  TJournalFrameKind JournalFrameKind() const override { return TJournalFrameKind::ChartStatistic; }
  void SaveAttachableFrameIfPersistent() override {
    if (FPersistent) SaveChartStatistic();
  }
  void SaveSettings() override { SaveChartStatistic(); }
  std::string ConfigDirectory() const override { return ChartConfigDirectory(); }
  static std::string ChartConfigDirectory();

  // Files.
  void SaveChartStatistic();
  void SaveChartStatistic(TMemIniFile& aMemIniFile) const;
  void LoadChartStatistic(const std::string& aFile);
  void LoadChartStatistic(const TMemIniFile& aMemIniFile);

  // Objects.
  void Attach(IGUIDAble* aObject) override;
  void Update(IGUIDAble* aObject) override;
  void Deattach(IGUIDAble* aObject) override;
  void RemoveForever(IGUIDAble* aObject) override;
  TChartLine& AddParameterSeries(TParameter* aParameter);
  TChartLine& AddStatisticViewSeries(TStatisticViewChart* aView);
  void RemoveParameterSeries(TParameter* aParameter);
  void RemoveStatisticViewSeries(TStatisticViewChart* aView);
  TChartLine* FindParameterSeries(const TParameter* aParameter) const;
  TChartLine* FindStatisticViewSeries(const TStatisticViewChart* aView) const;
  std::vector<TParameter*> AttachedParameters() const override;
  std::vector<TFastLineSeries*> ParametersSeries() const;
  // The parameter and view lines, in chart order.
  const std::vector<std::unique_ptr<TChartLine>>& Lines() const { return FLines; }
  TStatisticViewChart* AddStatisticView(std::unique_ptr<TStatisticViewChart> aView);
  const std::vector<std::unique_ptr<TStatisticViewChart>>& StatisticViews() const { return FStatisticViews; }
  TStatisticViewChart* FindStatisticView(const TGUID& aGUID) const;

  // Settings.
  TSettings Settings;
  // The comment the foot shows while the marker is off ("Comment").
  std::string Comment = " ";
  int32_t ExportWidth = 1280;
  int32_t ExportHeight = 1024;
  double YMinBoundary = 0;
  double YMaxBoundary = 0;
  int64_t AutoupdateSlidingFrame = 21600000;
  int64_t DataFrame = 86400000;
  // The period, Unix ms (local dates and times turned into UTC).
  int64_t PeriodStart = 0;
  int64_t PeriodEnd = 0;
  // Each line's last permitted visibility (the legend's veto).
  std::map<const void*, bool> Visibility;

  // Data.
  void PlotChart();
  bool ChartPlotted() const { return FChartPlotted; }
  const std::vector<int64_t>& XValues() const { return FXValues; }
  THint Hint() const { return FHint; }
  std::string HintText() const;
  void CalculateStatisticViewSeries(TStatisticViewChart& aView);
  void DataXRange(double& aFrom, double& aTo) const;
  void UpdateThresholdsSeries(TChartLine& aLine);
  void UpdateMinMaxSeries(TChartLine& aLine);
  void ApplySettings();
  void UpdateLabels();
  void UpdateSubTitle(const TUser* aUser);
  void UpdateBottomAxisFormat();
  void AppendParameterValue(TParameter* aParameter);
  void AppendStatisticViewValue(TParameter* aParameter, TStatisticViewChart& aView, int64_t aTimestamp);

  // What the drawing shows.
  const std::string& Title() const { return FCaption; }
  const std::vector<std::string>& SubTitle() const { return FSubTitle; }
  TBottomAxisFormat BottomAxisFormat() const { return FBottomAxisFormat; }
  // A bottom-axis label of a local X in the current format; in relative
  // time, "hh:mm:ss" since aFirstX.
  std::string BottomAxisText(double aX) const;
  static std::string RelativeAxisText(double aX, double aFirstX);
  // The left axis shows "0." and this many "#": the largest Decimal of the
  // attached floating-point parameters.
  int MaxParameterDecimal() const;
  std::string LeftAxisFormat() const { return "0." + std::string(static_cast<std::size_t>(MaxParameterDecimal()), '#'); }
  std::string LeftAxisText(double aY) const;
  // Where a line's label goes for a bottom axis of [aAxisMin, aAxisMax]:
  // false when it is not shown.
  bool LabelAnchor(const TChartLine& aLine, double aAxisMin, double aAxisMax, double& aX, double& aY) const;
  bool SkipNulls() const { return Settings.SkipNulls; }

  // Raised after a live reading reached the lines (the screen repaints).
  std::function<void()> OnLiveUpdate;

  // The marker: fixed at a moment (NaN while it follows the mouse).
  double VerticalLineFixedXValue = std::numeric_limits<double>::quiet_NaN();
  // The moment under the mouse as the view last saw it (NaN: none).
  double MouseX = std::numeric_limits<double>::quiet_NaN();
  double MarkerMoment() const { return std::isnan(VerticalLineFixedXValue) ? MouseX : VerticalLineFixedXValue; }
  // The marker's readings for a bottom axis of [aAxisMin, aAxisMax].
  std::vector<TChartMarkerPoint> VerticalLinePoints(double aAxisMin, double aAxisMax) const;
  // The foot: the readout while the marker is on, the comment otherwise.
  std::string FootText(double aAxisMin, double aAxisMax) const;
  // Space: fixes a following marker at a moment in range, or lets a fixed
  // one follow again; false when the key is not used.
  bool ToggleMarkerFixed(double aAxisMin, double aAxisMax);

  // Commands (windows/chart/ChartCommands.cpp).
  void ShiftPeriod(int aDirection);
  void SwitchAutoUpdateMode(bool aOn);
  void SetShowThresholds(bool aValue);
  void SetShowMinMax(bool aValue);
  void SetShowLabels(bool aValue);
  void SetSkipNulls(bool aValue);
  // aSource: 0 real-time, 1 automatic, 2 manual statistics.
  void SetDataSourceShown(int aSource, bool aValue);
  void SetYBoundariesAutomatic();
  void SetYBoundariesManual(double aMin, double aMax);
  void SetRelativeDateTime(bool aValue);
  void SetVerticalLine(bool aValue);
  void SetAutoupdateSlidingFrame(int64_t aMs);
  void SetDataFrame(int64_t aMs);
  void SetComment(const std::string& aText);
  // Checks 1..16384 on both sides first.
  void SetExportSize(int32_t aWidth, int32_t aHeight);
  void RemoveSeriesCommand(const void* aObject);
  void SeriesColorCommand(const void* aObject, uint32_t aARGB);
  void ChartClickLegend(TChartLine& aLine, bool aVisible);
  void OrderCommand(const std::vector<const TChartLine*>& aOrder);
  std::string ExportSizeItemText() const;
  std::string DataFrameItemText() const;
  std::string SlidingFrameItemText() const;

  // Files of the picture at ExportWidth x ExportHeight; throws for a size
  // outside 1..16384 and when no drawing is installed.
  std::string SaveChart(TChartImageFormat aFormat) const;
  // What SaveChart refuses, thrown before any work.
  void CheckChartPictureSize(TChartImageFormat aFormat) const;
  // The format by the extension ".jpg", ".png" or ".pdf" (any case).
  std::string SaveChart(const std::string& aExtension) const;
  void SaveChartToFile(const std::string& aFile) const;
  // SaveChart of a worker's copy (ExportCopy), drawn once: its lines first
  // keep only what the picture shows, so that millions of points and the
  // picture are not held at once. Any other window is drawn as it is.
  std::string SaveCopyChart(TChartImageFormat aFormat);
  // The plotted time stamps serve the views' values only: a copy that has
  // them lets them go.
  void ReleaseXValues() { std::vector<int64_t>().swap(FXValues); }

  void UpdateChartFromWebInterface(int64_t aStart, int64_t aEnd, const TUser* aUser);
  // The period a web download asks, kept by the window; its rows are read
  // by the download's copy.
  void SetChartPeriodFromWebInterface(int64_t aStart, int64_t aEnd);
  // A copy a worker draws while the window goes on: settings, objects,
  // period and marker, following no object. With aPoints the lines, texts
  // and hint as they are now: a window that follows the live data has
  // readings no database read gives back.
  std::unique_ptr<TChartStatisticModel> ExportCopy(bool aPoints) const;
  void UpdateChartFromAutoreport(int64_t aStart, int64_t aEnd);

  // The report target.
  TAttachableFrameModel& ReportFrame() override { return *this; }
  bool ReportAutoUpdateMode() const override { return Settings.AutoUpdateMode; }
  void UpdateFromAutoreport(int64_t aStart, int64_t aEnd) override { UpdateChartFromAutoreport(aStart, aEnd); }
  std::vector<TReportFormat> ReportFormats() const override { return WindowKindReportFormats(TWebFrameKind::Chart); }
  std::string ExportReport(TReportFormat aFormat) override;
  std::unique_ptr<IReportTarget> ReportCopy() override;
  TAutoreport* Autoreport() override { return &FAutoreport; }

 protected:
  TWindowCommands MakeCommands() override;
  // The period's rows of the devices, one device at a time.
  virtual void ReadRows(const TDeviceRowsRequest& aRequest, const std::function<void(IDeviceRows&)>& aVisit);

 private:
  void SaveWindow(TMemIniFile& aMemIniFile) const override { SaveChartStatistic(aMemIniFile); }
  void LoadWindow(const std::string& aFile) override { LoadChartStatistic(aFile); }
  void SetUpDerived(TChartLine& aLine);
  void TestMeaningless();
  void PrepareStatisticViews();
  void ClearAll();
  void FillLiveGap(TDevice& aDevice, int64_t aTime, int64_t aOldest);
  TChartLine* FindLine(const void* aObject) const;
  std::unique_ptr<TChartLine> DetachLine(const void* aObject);
  std::size_t PaletteIndex() const;
  void WriteJournal(std::string_view aText);
  void SettingChange(const TResourceString& aJournal, const std::function<void()>& aChange);

  std::vector<std::unique_ptr<TChartLine>> FLines;
  std::vector<std::unique_ptr<TStatisticViewChart>> FStatisticViews;
  std::vector<int64_t> FXValues;
  TLiveGaps FLiveGaps;
  std::vector<std::string> FSubTitle;
  TBottomAxisFormat FBottomAxisFormat = TBottomAxisFormat::HourMinuteSecond;
  bool FChartPlotted = false;
  THint FHint = THint::None;
  bool FMeaninglessRaised = false;
  bool FWorkerCopy = false;  // made by ExportCopy
  TAutoreport FAutoreport{*this};
};

// Creates a persistent chart window for each GUID file of the chart folder,
// in the folder's order, through aCreate, and loads it. A file that fails to
// load is passed to aFailed (the window stays, with what it read).
void LoadChartStatisticFrames(const std::function<TChartStatisticModel*()>& aCreate,
                              const std::function<void(const std::string&, const std::exception&)>& aFailed = {});

}  // namespace mrl
