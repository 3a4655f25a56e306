/*
 * Turns mouse input over a drawn chart into a moment under the pointer, legend toggles and
 * zooming. Each drawing leaves its plot rectangle, axis ranges and legend in FLayout, and the
 * pixel conversions and hit tests work from that, so they hold only for the last drawing. A zoom
 * replaces FViewport and lays out again at once through a scratch image, so input arriving before
 * the next paint already meets the new axes. The mouse handlers write the pointer's moment into
 * the chart's MouseX and then announce it through OnMarkerChanged.
 */
#include "views/chart/ChartWidget.h"

#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "windows/chart/ChartStatistic.h"

namespace mrl {

namespace {

// A press and release closer than this is a click, not a zoom rectangle.
constexpr int kMinimumZoomDrag = 4;

}  // namespace

TChartWidget::TChartWidget(TChartStatisticModel& aChart, QWidget* aParent) : QWidget(aParent), FChart(aChart) {
  setObjectName("Chart");
  // Without tracking, Qt sends move events only while a button is held, and the marker could not
  // follow a free pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer erases the background before a paint, so the drawing has to cover the whole
  // widget.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(200, 120);
}

void TChartWidget::Draw(QPainter& aPainter) {
  TChartRenderer renderer(aPainter, size(), FViewport);
  renderer.Draw(FChart);
  // Read only after the renderer has drawn.
  FLayout.Plot = renderer.PlotRect();
  FLayout.XMin = renderer.AxisXMin();
  FLayout.XMax = renderer.AxisXMax();
  FLayout.YMin = renderer.AxisYMin();
  FLayout.YMax = renderer.AxisYMax();
  FLayout.Legend = renderer.Legend();
}

void TChartWidget::UpdateLayout() {
  // A small picture is enough: the drawing lays out by the size it is given.
  QImage scratch(std::max(1, width()), std::max(1, height()), QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&scratch);
  Draw(painter);
}

void TChartWidget::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  Draw(painter);
  if (FZoomStart) {
    // The zoom rectangle: one black pixel, no fill.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(*FZoomStart, FZoomEnd).normalized().toRect());
  }
}

void TChartWidget::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  // A shown widget lays out in the paint that follows.
  if (!isVisible()) UpdateLayout();
  MarkerChanged();
}

double TChartWidget::ScreenXToDateTime(double aPx) const {
  if (FLayout.Plot.width() <= 0) return 0;
  // Linear from the plot's left edge: with left 50, width 400 and an axis from 10 to 18, pixel 150
  // gives 10 + 100 * 8 / 400 = 12.
  return FLayout.XMin + (aPx - FLayout.Plot.left()) * (FLayout.XMax - FLayout.XMin) / FLayout.Plot.width();
}

double TChartWidget::ScreenYToValue(double aPy) const {
  if (FLayout.Plot.height() <= 0) return FLayout.YMin;
  // Pixels grow downwards and values upwards, so the distance is taken from the bottom edge.
  return FLayout.YMin + (FLayout.Plot.bottom() - aPy) * (FLayout.YMax - FLayout.YMin) / FLayout.Plot.height();
}

void TChartWidget::ZoomToPixels(const QRectF& aRect) {
  // A drag may end outside the plot; only the part inside it counts.
  const QRectF r = aRect.normalized().intersected(FLayout.Plot);
  if (r.width() < 1 || r.height() < 1) return;
  TChartViewport v;
  v.XMin = ScreenXToDateTime(r.left());
  v.XMax = ScreenXToDateTime(r.right());
  v.YMin = ScreenYToValue(r.bottom());
  v.YMax = ScreenYToValue(r.top());
  // Written as negations so that a NaN bound is refused as well as an empty range; the old
  // viewport then stays.
  if (!(v.XMin < v.XMax) || !(v.YMin < v.YMax)) return;
  FViewport = v;
  UpdateLayout();
  MarkerChanged();
  update();
}

void TChartWidget::ZoomAround(QPointF aPixel, double aFactor) {
  if (!(aFactor > 0) || FLayout.Plot.width() <= 0 || FLayout.Plot.height() <= 0) return;
  const double x = ScreenXToDateTime(aPixel.x()), y = ScreenYToValue(aPixel.y());
  TChartViewport v;
  // The point under the pointer keeps its relative place. With an axis from 0 to 100, x = 25 and
  // factor 2, the range becomes 12.5 to 62.5, and 25 is still a quarter of the way along. A factor
  // below 1 widens the range.
  v.XMin = x - (x - FLayout.XMin) / aFactor;
  v.XMax = x + (FLayout.XMax - x) / aFactor;
  v.YMin = y - (y - FLayout.YMin) / aFactor;
  v.YMax = y + (FLayout.YMax - y) / aFactor;
  if (!(v.XMin < v.XMax) || !(v.YMin < v.YMax)) return;
  FViewport = v;
  UpdateLayout();
  MarkerChanged();
  update();
}

void TChartWidget::UndoZoom() {
  // Only one viewport is kept, not a history, so this drops all zoom steps at once.
  FViewport = TChartViewport{};
  UpdateLayout();
  MarkerChanged();
  update();
}

void TChartWidget::SetMouseX(double aPx) {
  // Left of the plot area the moment lies before the axis minimum, so the
  // marker is out of range there, as on the axis itself.
  FChart.MouseX = ScreenXToDateTime(aPx);
}

void TChartWidget::MarkerChanged() {
  if (OnMarkerChanged) OnMarkerChanged();
}

void TChartWidget::mousePressEvent(QMouseEvent* aEvent) {
  const QPointF p = aEvent->position();
  if (aEvent->button() == Qt::LeftButton) {
    // The legend goes before the plot: a click on it neither starts a zoom nor moves the marker.
    // Its entries hold plain pointers from the last drawing, so a removed line needs a new layout
    // before the next press.
    for (const TChartRenderer::TLegendItem& item : FLayout.Legend)
      if (item.CheckBox.contains(p) || item.Row.contains(p)) {
        auto* line = const_cast<TChartLine*>(item.Line);
        // The widget does not change the line itself; it passes the wanted visibility to the
        // callback.
        if (OnLegendClick) OnLegendClick(*line, !line->Visible);
        update();
        return;
      }
    if (FLayout.Plot.contains(p)) {
      // A set FZoomStart also marks a drag in progress for the move, release and paint handlers.
      FZoomStart = p;
      FZoomEnd = p;
    }
  }
  SetMouseX(p.x());
  MarkerChanged();
  update();
}

void TChartWidget::mouseMoveEvent(QMouseEvent* aEvent) {
  const QPointF p = aEvent->position();
  if (FZoomStart) FZoomEnd = p;
  SetMouseX(p.x());
  MarkerChanged();
  // A dense chart costs a full drawing: only what moves asks for one.
  if (FZoomStart || FChart.Settings.VerticalLine) update();
}

void TChartWidget::mouseReleaseEvent(QMouseEvent* aEvent) {
  const QPointF p = aEvent->position();
  if (FZoomStart && aEvent->button() == Qt::LeftButton) {
    const QPointF start = *FZoomStart;
    // Cleared even when the drag turns out too short, so the next paint leaves the rectangle out.
    FZoomStart.reset();
    const QPointF d = p - start;
    // Both directions must reach the minimum: a drag of 50 by 3 pixels does nothing.
    if (std::abs(d.x()) >= kMinimumZoomDrag && std::abs(d.y()) >= kMinimumZoomDrag) {
      // Towards the bottom right zooms in; towards the top left undoes.
      if (d.x() > 0 && d.y() > 0)
        ZoomToPixels(QRectF(start, p));
      else if (d.x() < 0 && d.y() < 0)
        UndoZoom();
    }
  }
  SetMouseX(p.x());
  MarkerChanged();
  update();
}

void TChartWidget::wheelEvent(QWheelEvent* aEvent) {
  const int steps = aEvent->angleDelta().y() / 120;
  if (steps != 0 && FLayout.Plot.contains(aEvent->position())) {
    // Steps multiply: two forward give 1.5625, one back gives 0.8 and so zooms out.
    ZoomAround(aEvent->position(), std::pow(1.25, steps));
    aEvent->accept();
  }
  // Converted after the zoom, so the moment comes from the new axes.
  SetMouseX(aEvent->position().x());
  MarkerChanged();
  update();
}

void TChartWidget::leaveEvent(QEvent* aEvent) {
  QWidget::leaveEvent(aEvent);
  // NaN stands for no moment under the pointer; 0 would be an ordinary axis value.
  FChart.MouseX = std::numeric_limits<double>::quiet_NaN();
  MarkerChanged();
  update();
}

}  // namespace mrl
