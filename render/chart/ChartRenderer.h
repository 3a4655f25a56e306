#pragma once
// The chart's drawing: title, subtitle and foot, the legend with a check box
// per line, the axes with their labels, the lines (gaps at null points unless
// the chart skips them; dotted threshold and dashed maximum/minimum lines),
// the labels at the line ends and the marker line with its readings. The
// same drawing serves the screen, image and PDF files, reports and the web
// server. Dense lines are reduced to the first, lowest, highest and last
// point of each pixel column, which draws the same picture as every point.
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSize>
#include <QString>

#include <cmath>
#include <limits>
#include <vector>

namespace mrl {

class TChartLine;
class TChartStatisticModel;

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

 private:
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

// Installs the chart documents' picture hook (files, reports, web images);
// run by SetUpRendering.
void InstallChartRendering();
void RemoveChartRendering();

}  // namespace mrl
