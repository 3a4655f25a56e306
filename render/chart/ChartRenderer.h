#pragma once
// The chart's drawing: title, subtitle and foot, the legend with a check box
// per line, the axes with their labels, the lines (gaps at null points unless
// the chart skips them; dotted threshold and dashed maximum/minimum lines),
// the labels at the line ends and the marker line with its readings. The
// same drawing serves the screen, image and PDF files, reports and the web
// server. Dense lines are reduced to the first, lowest, highest and last
// point of each pixel column, which draws the same picture as every point.
// A chart drawn once (a worker's picture) can keep only those points before
// its picture is made: ThinChartForPicture.
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace mrl {

class TChartLine;
class TChartStatisticModel;
class TFastLineSeries;

// What part of the data the drawing shows: a zoomed range of either axis
// (NaN ends: the range follows the data and the chart's settings).
struct TChartViewport {
  double XMin = std::numeric_limits<double>::quiet_NaN();
  double XMax = std::numeric_limits<double>::quiet_NaN();
  double YMin = std::numeric_limits<double>::quiet_NaN();
  double YMax = std::numeric_limits<double>::quiet_NaN();
  bool XZoomed() const { return !std::isnan(XMin) && !std::isnan(XMax) && XMin < XMax; }
  bool YZoomed() const { return !std::isnan(YMin) && !std::isnan(YMax) && YMin < YMax; }
};

class TChartRenderer {
 public:
  TChartRenderer(QPainter& aPainter, QSize aSize, TChartViewport aViewport = {});

  void Draw(const TChartStatisticModel& aChart);

  // The layout of the last Draw, for the widget's mouse and the tests.
  struct TLegendItem {
    const TChartLine* Line;
    QRectF CheckBox;
    QRectF Row;
  };
  struct TPlacedLabel {
    const TChartLine* Line;
    QRectF Rect;
    QString Text;
  };
  QRectF PlotRect() const { return FPlot; }
  double AxisXMin() const { return FXMin; }
  double AxisXMax() const { return FXMax; }
  double AxisYMin() const { return FYMin; }
  double AxisYMax() const { return FYMax; }
  const std::vector<TLegendItem>& Legend() const { return FLegend; }
  const std::vector<TPlacedLabel>& Labels() const { return FLabels; }
  const std::vector<double>& XTickPixels() const { return FXTicks; }
  const std::vector<double>& YTickPixels() const { return FYTicks; }
  // Pixel and axis conversions of the bottom and left axes.
  double ScreenXToDateTime(double aPx) const;
  double DateTimeToScreenX(double aX) const;
  double ValueToScreenY(double aY) const;

  // Lays the chart out as Draw does (plot rectangle, axis ranges), painting
  // nothing.
  void LayOutOnly(const TChartStatisticModel& aChart) { LayOut(aChart); }
  // The indices of the line's points, ascending, that a Draw at the last
  // layout reads: each pixel column's first, lowest, highest and last point,
  // the ends of gaps, the extremes, the points around the marker and the
  // label, the points a relative axis labels. A line of only those draws as
  // the line itself does and leaves the ranges, labels, readings and axis
  // labels as they are.
  std::vector<std::size_t> PointsRead(const TChartStatisticModel& aChart, const TChartLine& aLine) const;

 private:
  // Where LayOut puts what depends on the data.
  struct TFrame {
    double Bottom = 0;
    std::string Foot;
    bool FootShown = false;
  };
  // The plot's rectangle and the axis ranges, before anything is painted.
  TFrame LayOut(const TChartStatisticModel& aChart);
  // A pixel column of a line: the screen X of its first point, the screen
  // Y of its first, lowest, highest and last point and their indices.
  struct TColumn {
    double X = 0, FirstY = 0, MinY = 0, MaxY = 0, LastY = 0;
    std::size_t First = 0, MinAt = 0, MaxAt = 0, Last = 0;
  };
  // The points [aBegin, aEnd) of the line by pixel column: aColumn for each,
  // aBreak at each null point that cuts the line.
  template <class FColumn, class FBreak>
  void WalkColumns(const TChartStatisticModel& aChart, const TFastLineSeries& aSeries, std::size_t aBegin,
                   std::size_t aEnd, FColumn&& aColumn, FBreak&& aBreak) const;
  // The points a line draws from: those shown and one either side.
  void DrawnRange(const TFastLineSeries& aSeries, std::size_t& aBegin, std::size_t& aEnd) const;
  // The labels of a relative time axis: aLabel(index, screen X, text, width)
  // (none unless aOnlyFrom, when given, is the line they are read from).
  template <class F>
  void ForEachRelativeLabel(const TChartStatisticModel& aChart, const QFontMetricsF& aMetrics, F&& aLabel,
                            const TChartLine* aOnlyFrom = nullptr) const;
  void ComputeRanges(const TChartStatisticModel& aChart);
  void DrawLine(const TChartStatisticModel& aChart, const TChartLine& aLine);
  void DrawAxes(const TChartStatisticModel& aChart);
  void DrawLegend(const TChartStatisticModel& aChart);
  void PlaceLabels(const TChartStatisticModel& aChart);
  void DrawMarker(const TChartStatisticModel& aChart);

  QPainter& FPainter;
  QSize FSize;
  TChartViewport FViewport;
  QRectF FPlot;
  double FXMin = 0, FXMax = 1, FYMin = 0, FYMax = 1;
  std::vector<TLegendItem> FLegend;
  std::vector<TPlacedLabel> FLabels;
  std::vector<double> FXTicks, FYTicks;
};

// The chart drawn into a new ARGB32 picture of that size; throws
// std::invalid_argument for a side outside 1..16384.
QImage RenderChartImage(const TChartStatisticModel& aChart, int aWidth, int aHeight,
                        const TChartViewport& aViewport = {});

// The PNG file of the chart drawn aBandRows rows at a time (EncodePngInBands):
// the file of RenderChartImage's picture, opaque, without the whole picture
// in memory.
std::string SaveChartPNG(const TChartStatisticModel& aChart, int aWidth, int aHeight, int aBandRows);

// Keeps in each line of aChart only the points TChartRenderer::PointsRead
// names for a picture of that size, and lets the chart's time stamps go: a
// picture of it at that size is the one of all its points. For a chart that
// is drawn once, not for a window on screen.
void ThinChartForPicture(TChartStatisticModel& aChart, int aWidth, int aHeight);

// Installs the chart documents' picture hook (files, reports, web images);
// run by SetUpRendering.
void InstallChartRendering();
void RemoveChartRendering();

}  // namespace mrl
