#pragma once
// The chart on the screen: the chart document painted through the chart
// drawing at the widget's size, plus what only a screen has — the zoom
// rectangle dragged with the left button (dragging towards the top left
// undoes the zoom), zooming with the wheel around the pointer, the legend's
// check boxes and the marker following the pointer. The widget decides
// nothing: legend clicks and marker changes go to its owner, which runs the
// document's commands.
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#include "render/chart/ChartRenderer.h"

namespace mrl {

class TChartLine;
class TChartStatisticModel;

class TChartWidget : public QWidget {
 public:
  explicit TChartWidget(TChartStatisticModel& aChart, QWidget* aParent = nullptr);

  TChartStatisticModel& Chart() const { return FChart; }

  // The zoomed part of the data (NaN ends: the whole range).
  const TChartViewport& Viewport() const { return FViewport; }
  bool Zoomed() const { return FViewport.XZoomed() || FViewport.YZoomed(); }
  // Zooms to a rectangle of widget pixels inside the plot area.
  void ZoomToPixels(const QRectF& aRect);
  // Zooms in (aFactor > 1) or out around a pixel of the plot area.
  void ZoomAround(QPointF aPixel, double aFactor);
  void UndoZoom();

  // The layout of the last paint: the plot area, the bottom axis' range and
  // the legend's boxes.
  struct TLayout {
    QRectF Plot;
    double XMin = 0, XMax = 1, YMin = 0, YMax = 1;
    std::vector<TChartRenderer::TLegendItem> Legend;
  };
  const TLayout& Layout() const { return FLayout; }
  // The bottom axis' moment at a pixel column, 0 for an empty axis.
  double ScreenXToDateTime(double aPx) const;
  double ScreenYToValue(double aPy) const;
  // Lays the chart out at the current size without painting (the layout
  // of a widget never shown).
  void UpdateLayout();

  // A legend box was clicked: the line and the visibility the click asks for.
  std::function<void(TChartLine& aLine, bool aVisible)> OnLegendClick;
  // The pointer moved, or a zoom changed the axis: the marker's readings
  // and the foot follow.
  std::function<void()> OnMarkerChanged;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  void wheelEvent(QWheelEvent* aEvent) override;
  void leaveEvent(QEvent* aEvent) override;

 private:
  void Draw(QPainter& aPainter);
  void SetMouseX(double aPx);
  void MarkerChanged();

  TChartStatisticModel& FChart;
  TChartViewport FViewport;
  TLayout FLayout;
  std::optional<QPointF> FZoomStart;
  QPointF FZoomEnd;
};

}  // namespace mrl
