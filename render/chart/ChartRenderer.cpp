#include "render/chart/ChartRenderer.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QPen>
#include <QPolygonF>

#include <algorithm>
#include <cfloat>

#include "platform/WorkCancel.h"
#include "render/ImageFiles.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/chart/ChartTimes.h"

namespace mrl {

namespace {

constexpr double kMargin = 8;
constexpr double kAxisOffset = 20;  // the left axis's minimum and maximum offsets
constexpr double kDay = 1.0;
constexpr double kSecond = 1.0 / 86400.0;

QFont Font(int aPixels, bool aBold = false) {
  QFont font(QStringLiteral("DejaVu Sans"));
  font.setPixelSize(aPixels);
  font.setBold(aBold);
  return font;
}

QColor LineColor(uint32_t aARGB) { return QColor::fromRgba(aARGB); }

QString Q(const std::string& aText) { return QString::fromStdString(aText); }

// Every drawn line of the chart: each parameter or view line, then what
// belongs to it.
template <class F>
void ForEachDrawnLine(const TChartStatisticModel& aChart, F&& aAction) {
  for (const auto& line : aChart.Lines()) {
    aAction(*line);
    for (const auto& t : line->Thresholds) aAction(*t);
    if (line->Maximum) aAction(*line->Maximum);
    if (line->Minimum) aAction(*line->Minimum);
  }
}

// The first index whose X is not below aX.
std::size_t LowerIndex(const TFastLineSeries& s, double aX) {
  std::size_t lo = 0, hi = s.Count();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (s.X(mid) < aX) lo = mid + 1; else hi = mid;
  }
  return lo;
}

// How many points a loop over a line's points takes between two asks of the
// work's cancel flag: a stop cuts a drawing of millions of points at once,
// and the ask costs nothing next to the points.
constexpr std::size_t kPointsPerCancelCheck = std::size_t{1} << 16;

inline void CheckCancelAt(std::size_t aCounted) {
  if (aCounted % kPointsPerCancelCheck == 0) ThrowIfWorkCancelled();
}

// A step of 1, 2 or 5 times a power of ten, near aRange / aCount.
double NiceStep(double aRange, double aCount) {
  if (!(aRange > 0) || !(aCount > 0)) return 1;
  const double raw = aRange / aCount;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) return m * power;
  return 10 * power;
}

// The left axis step: about one label per 40 pixels, but never finer than
// the labels' last decimal, where neighbours would read the same.
double LeftAxisStep(const TChartStatisticModel& aChart, double aRange, double aHeight) {
  const double step = NiceStep(aRange, std::max(2.0, aHeight / 40));
  return std::max(step, std::pow(10.0, -aChart.MaxParameterDecimal()));
}

// Time steps in seconds the bottom axis labels may take.
constexpr double kTimeSteps[] = {1,     2,     5,     10,     15,     30,     60,      120,     300,
                                 600,   900,   1800,  3600,   7200,   10800,  21600,   43200,   86400,
                                 172800, 604800, 1209600, 2592000, 7776000, 15552000, 31536000};

}  // namespace

TChartRenderer::TChartRenderer(QPainter& aPainter, QSize aSize, TChartViewport aViewport)
    : FPainter(aPainter), FSize(aSize), FViewport(aViewport) {}

double TChartRenderer::ScreenXToDateTime(double aPx) const {
  if (FPlot.width() <= 0) return 0;
  return FXMin + (aPx - FPlot.left()) * (FXMax - FXMin) / FPlot.width();
}

double TChartRenderer::DateTimeToScreenX(double aX) const {
  if (FXMax == FXMin) return (FPlot.left() + FPlot.right()) / 2;
  return FPlot.left() + (aX - FXMin) * FPlot.width() / (FXMax - FXMin);
}

double TChartRenderer::ValueToScreenY(double aY) const {
  if (FYMax == FYMin) return (FPlot.top() + FPlot.bottom()) / 2;
  return FPlot.bottom() - (aY - FYMin) * FPlot.height() / (FYMax - FYMin);
}

void TChartRenderer::ComputeRanges(const TChartStatisticModel& aChart) {
  double xMin = DBL_MAX, xMax = -DBL_MAX, yMin = DBL_MAX, yMax = -DBL_MAX;
  ForEachDrawnLine(aChart, [&](const TChartLine& aLine) {
    if (!aLine.Visible || aLine.Count() == 0) return;
    xMin = std::min(xMin, aLine.MinX());
    xMax = std::max(xMax, aLine.MaxX());
  });
  if (FViewport.XZoomed()) {
    FXMin = FViewport.XMin;
    FXMax = FViewport.XMax;
  } else if (xMin <= xMax) {
    FXMin = xMin;
    FXMax = xMax;
  } else {
    // Nothing to show: the period itself.
    FXMin = LocalX(aChart.PeriodStart);
    FXMax = LocalX(aChart.PeriodEnd);
  }
  if (!(FXMin < FXMax)) {
    FXMin -= kSecond;
    FXMax += kSecond;
  }
  // The values over the shown time range.
  ForEachDrawnLine(aChart, [&](const TChartLine& aLine) {
    if (!aLine.Visible || aLine.Count() == 0) return;
    const TFastLineSeries& s = aLine.Series();
    if (s.X(0) >= FXMin && s.X(s.Count() - 1) <= FXMax && !aChart.SkipNulls()) {
      yMin = std::min(yMin, aLine.MinY());
      yMax = std::max(yMax, aLine.MaxY());
      return;
    }
    for (std::size_t i = LowerIndex(s, FXMin); i < s.Count() && s.X(i) <= FXMax; ++i) {
      CheckCancelAt(i);
      if (s.IsNull(i) && aChart.SkipNulls()) continue;
      yMin = std::min(yMin, s.Y(i));
      yMax = std::max(yMax, s.Y(i));
    }
  });
  double offset = kAxisOffset;
  if (FViewport.YZoomed()) {
    FYMin = FViewport.YMin;
    FYMax = FViewport.YMax;
    offset = 0;
  } else if (!aChart.Settings.YBoundariesAutomatic) {
    FYMin = aChart.YMinBoundary;
    FYMax = aChart.YMaxBoundary;
    offset = 0;
  } else if (yMin <= yMax) {
    FYMin = yMin;
    FYMax = yMax;
  } else {
    FYMin = 0;
    FYMax = 1;
  }
  if (!(FYMin < FYMax)) {
    const double v = FYMin;
    const double pad = v == 0 ? 1 : std::fabs(v) * 0.1;
    FYMin = v - pad;
    FYMax = v + pad;
  }
  // The offsets keep the extremes off the plot's edges.
  if (offset > 0 && FPlot.height() > 2 * offset + 1) {
    const double perPixel = (FYMax - FYMin) / (FPlot.height() - 2 * offset);
    FYMin -= offset * perPixel;
    FYMax += offset * perPixel;
  }
}

TChartRenderer::TFrame TChartRenderer::LayOut(const TChartStatisticModel& aChart) {
  const QRectF all(0, 0, FSize.width(), FSize.height());
  const QFont titleFont = Font(15, true), subFont = Font(12), footFont = Font(12, true), axisFont = Font(11),
              legendFont = Font(12);
  TFrame frame;
  double top = kMargin;
  const QFontMetricsF titleMetrics(titleFont);
  top += titleMetrics.height() + 2;
  const QFontMetricsF subMetrics(subFont);
  for (std::size_t i = 0; i < aChart.SubTitle().size(); ++i) top += subMetrics.height();
  top += 6;

  // The axis range needs the plot's height for its offsets: a first guess,
  // then the real rectangle once the label widths are known.
  const QFontMetricsF axisMetrics(axisFont);
  const QFontMetricsF footMetrics(footFont);
  double bottom = all.height() - kMargin;
  {
    FPlot = QRectF(0, top, 1, std::max(1.0, bottom - top - axisMetrics.height() - 6));
    ComputeRanges(aChart);
    frame.Foot = aChart.FootText(FXMin, FXMax);
  }
  frame.FootShown = !frame.Foot.empty() && frame.Foot != " ";
  if (frame.FootShown) bottom -= footMetrics.height() + 2;
  frame.Bottom = bottom;

  // The legend on the right.
  const QFontMetricsF legendMetrics(legendFont);
  double legendWidth = 0;
  for (const auto& line : aChart.Lines())
    legendWidth = std::max(legendWidth, legendMetrics.horizontalAdvance(Q(line->Title)));
  if (!aChart.Lines().empty()) legendWidth = std::min(legendWidth + 11 + 4 + 18 + 6, all.width() * 0.4);

  const double plotBottom = bottom - axisMetrics.height() - 6;
  FPlot = QRectF(0, top, 1, std::max(1.0, plotBottom - top));
  ComputeRanges(aChart);
  // The left axis labels' width.
  const double yStep = LeftAxisStep(aChart, FYMax - FYMin, FPlot.height());
  double leftWidth = 0;
  for (double v = std::ceil(FYMin / yStep) * yStep; v <= FYMax + yStep * 1e-9; v += yStep)
    leftWidth = std::max(leftWidth, axisMetrics.horizontalAdvance(Q(aChart.LeftAxisText(v))));
  const double plotLeft = kMargin + leftWidth + 6;
  const double plotRight = all.width() - kMargin - (legendWidth > 0 ? legendWidth + 8 : 0);
  FPlot = QRectF(plotLeft, top, std::max(1.0, plotRight - plotLeft), std::max(1.0, plotBottom - top));
  return frame;
}

void TChartRenderer::Draw(const TChartStatisticModel& aChart) {
  ThrowIfWorkCancelled();
  FLegend.clear();
  FLabels.clear();
  FXTicks.clear();
  FYTicks.clear();
  const TFrame frame = LayOut(aChart);
  QPainter& p = FPainter;
  p.save();
  const QRectF all(0, 0, FSize.width(), FSize.height());
  p.fillRect(all, Qt::white);

  // Texts above and below, where LayOut left room for them.
  const QFont titleFont = Font(15, true), subFont = Font(12), footFont = Font(12, true);
  double top = kMargin;
  p.setPen(Qt::black);
  p.setFont(titleFont);
  const QFontMetricsF titleMetrics(titleFont);
  p.drawText(QRectF(kMargin, top, all.width() - 2 * kMargin, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
             titleMetrics.elidedText(Q(aChart.Title()), Qt::ElideRight, all.width() - 2 * kMargin));
  top += titleMetrics.height() + 2;
  p.setFont(subFont);
  const QFontMetricsF subMetrics(subFont);
  for (const std::string& line : aChart.SubTitle()) {
    p.drawText(QRectF(kMargin, top, all.width() - 2 * kMargin, subMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
               subMetrics.elidedText(Q(line), Qt::ElideRight, all.width() - 2 * kMargin));
    top += subMetrics.height();
  }
  const QFontMetricsF footMetrics(footFont);
  const double bottom = frame.Bottom;
  const std::string& foot = frame.Foot;
  const bool footShown = frame.FootShown;

  DrawAxes(aChart);

  // The lines, clipped to the plot.
  p.save();
  // Within the clip the painter came with: a picture drawn in bands.
  p.setClipRect(FPlot.adjusted(0, 0, 1, 1), Qt::IntersectClip);
  ForEachDrawnLine(aChart, [&](const TChartLine& aLine) {
    if (aLine.Visible && aLine.Count() > 0) DrawLine(aChart, aLine);
  });
  p.restore();

  // The hint over an empty chart.
  if (aChart.Hint() != TChartStatisticModel::THint::None) {
    p.setFont(subFont);
    p.setPen(Qt::black);
    p.drawText(FPlot.adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
               Q(aChart.HintText()).replace(QStringLiteral("\r\n"), QStringLiteral("\n")));
  }

  PlaceLabels(aChart);
  DrawMarker(aChart);
  DrawLegend(aChart);

  if (footShown) {
    p.setFont(footFont);
    p.setPen(Qt::black);
    p.drawText(QRectF(kMargin, bottom + 2, all.width() - 2 * kMargin, footMetrics.height()),
               Qt::AlignLeft | Qt::AlignVCenter, footMetrics.elidedText(Q(foot), Qt::ElideRight, all.width() - 2 * kMargin));
  }
  p.restore();
}

void TChartRenderer::DrawAxes(const TChartStatisticModel& aChart) {
  QPainter& p = FPainter;
  const QFont axisFont = Font(11);
  const QFontMetricsF metrics(axisFont);
  p.setFont(axisFont);
  p.setRenderHint(QPainter::Antialiasing, false);
  const QColor grid(0xE0, 0xE0, 0xE0);

  // Left axis.
  const double yStep = LeftAxisStep(aChart, FYMax - FYMin, FPlot.height());
  for (double v = std::ceil(FYMin / yStep) * yStep; v <= FYMax + yStep * 1e-9; v += yStep) {
    const double py = std::round(ValueToScreenY(v));
    if (py < FPlot.top() - 0.5 || py > FPlot.bottom() + 0.5) continue;
    FYTicks.push_back(py);
    p.setPen(grid);
    p.drawLine(QPointF(FPlot.left() + 1, py), QPointF(FPlot.right(), py));
    p.setPen(Qt::black);
    p.drawLine(QPointF(FPlot.left() - 4, py), QPointF(FPlot.left(), py));
    const QString text = Q(aChart.LeftAxisText(std::fabs(v) < yStep * 1e-9 ? 0 : v));
    p.drawText(QRectF(kMargin, py - metrics.height() / 2, FPlot.left() - 6 - kMargin, metrics.height()),
               Qt::AlignRight | Qt::AlignVCenter, text);
  }

  // Bottom axis.
  p.setPen(Qt::black);
  const double labelY = FPlot.bottom() + 4;
  if (aChart.Settings.RelativeDateTime) {
    ForEachRelativeLabel(aChart, metrics, [&](std::size_t, double px, const QString& text, double w) {
      FXTicks.push_back(std::round(px));
      p.drawLine(QPointF(std::round(px), FPlot.bottom()), QPointF(std::round(px), FPlot.bottom() + 3));
      p.drawText(QRectF(px - w / 2, labelY, w, metrics.height()), Qt::AlignCenter, text);
    });
  } else {
    const double sample = metrics.horizontalAdvance(Q(aChart.BottomAxisText(FXMax))) + 16;
    const double rangeSeconds = (FXMax - FXMin) * 86400;
    double step = kTimeSteps[std::size(kTimeSteps) - 1];
    for (const double s : kTimeSteps)
      if (rangeSeconds / s * sample <= FPlot.width()) {
        step = s;
        break;
      }
    // Local X counts local days: whole steps fall on the wall clock's marks.
    const double stepDays = step * kSecond;
    for (double x = std::ceil(FXMin / stepDays - 1e-9) * stepDays; x <= FXMax + stepDays * 1e-9; x += stepDays) {
      const double px = std::round(DateTimeToScreenX(x));
      if (px < FPlot.left() - 0.5 || px > FPlot.right() + 0.5) continue;
      FXTicks.push_back(px);
      p.setPen(grid);
      p.drawLine(QPointF(px, FPlot.top()), QPointF(px, FPlot.bottom() - 1));
      p.setPen(Qt::black);
      p.drawLine(QPointF(px, FPlot.bottom()), QPointF(px, FPlot.bottom() + 3));
      const QString text = Q(aChart.BottomAxisText(x));
      const double w = metrics.horizontalAdvance(text);
      // Centred on its mark, but never cut by the picture's edges: beside
      // narrow left labels ("0", "1") the first mark is nearer the edge than
      // half a time.
      const double left = std::clamp(px - w / 2, 0.0, std::max(0.0, FSize.width() - w));
      p.drawText(QRectF(left, labelY, w, metrics.height()), Qt::AlignCenter, text);
    }
    (void)kDay;
  }
  // The axes themselves (no walls: the left and bottom lines only).
  p.setPen(QPen(Qt::black, 1));
  p.drawLine(QPointF(FPlot.left(), FPlot.top()), QPointF(FPlot.left(), FPlot.bottom()));
  p.drawLine(QPointF(FPlot.left(), FPlot.bottom()), QPointF(FPlot.right(), FPlot.bottom()));
}

void TChartRenderer::DrawLine(const TChartStatisticModel& aChart, const TChartLine& aLine) {
  QPainter& p = FPainter;
  QPen pen(LineColor(aLine.Color));
  pen.setWidth(1);
  switch (aLine.Pen()) {
    case TChartPen::Dotted: pen.setStyle(Qt::DotLine); break;
    case TChartPen::Dashed: pen.setStyle(Qt::DashLine); break;
    default: pen.setStyle(Qt::SolidLine); break;
  }
  // The fast pen: no smoothing.
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(pen);

  std::size_t begin, end;
  DrawnRange(aLine.Series(), begin, end);
  QPolygonF run;
  auto flush = [&] {
    if (run.size() == 1)
      p.drawPoint(run.front());
    else if (run.size() > 1)
      p.drawPolyline(run);
    run.clear();
  };
  // The points of one pixel column: entry, the extremes in their order, exit.
  WalkColumns(aChart, aLine.Series(), begin, end, [&](const TColumn& c) {
    run.append(QPointF(c.X, c.FirstY));
    if (c.MinY != c.MaxY) {
      if (c.MinAt <= c.MaxAt) {
        run.append(QPointF(c.X, c.MinY));
        run.append(QPointF(c.X, c.MaxY));
      } else {
        run.append(QPointF(c.X, c.MaxY));
        run.append(QPointF(c.X, c.MinY));
      }
    }
    if (c.LastY != run.back().y()) run.append(QPointF(c.X, c.LastY));
  }, flush);
  flush();
}

void TChartRenderer::DrawnRange(const TFastLineSeries& s, std::size_t& aBegin, std::size_t& aEnd) const {
  // One point either side of the shown range keeps the edges' segments.
  aBegin = LowerIndex(s, FXMin);
  if (aBegin > 0) --aBegin;
  aEnd = std::min(s.Count(), LowerIndex(s, FXMax) + 1);
}

template <class FColumn, class FBreak>
void TChartRenderer::WalkColumns(const TChartStatisticModel& aChart, const TFastLineSeries& s, std::size_t aBegin,
                                 std::size_t aEnd, FColumn&& aColumn, FBreak&& aBreak) const {
  const bool skipNulls = aChart.SkipNulls();
  const double sx = FPlot.width() / (FXMax - FXMin);
  const double sy = FYMax == FYMin ? 0 : FPlot.height() / (FYMax - FYMin);
  const double left = FPlot.left(), bottomPx = FPlot.bottom();
  bool haveColumn = false;
  int64_t column = 0;
  TColumn c;
  auto emitColumn = [&] {
    if (!haveColumn) return;
    aColumn(std::as_const(c));
    haveColumn = false;
  };
  for (std::size_t i = aBegin; i < aEnd; ++i) {
    CheckCancelAt(i - aBegin);
    if (s.IsNull(i)) {
      if (skipNulls) continue;
      emitColumn();
      aBreak();
      continue;
    }
    const double px = left + (s.X(i) - FXMin) * sx;
    const double py = bottomPx - (s.Y(i) - FYMin) * sy;
    const int64_t col = static_cast<int64_t>(std::floor(px));
    if (!haveColumn || col != column) {
      emitColumn();
      haveColumn = true;
      column = col;
      c.X = px;
      c.FirstY = c.MinY = c.MaxY = c.LastY = py;
      c.First = c.MinAt = c.MaxAt = c.Last = i;
    } else {
      // Screen Y grows downwards: the lowest value has the largest Y.
      if (py < c.MinY) {
        c.MinY = py;
        c.MinAt = i;
      }
      if (py > c.MaxY) {
        c.MaxY = py;
        c.MaxAt = i;
      }
      c.LastY = py;
      c.Last = i;
    }
  }
  emitColumn();
}

template <class F>
void TChartRenderer::ForEachRelativeLabel(const TChartStatisticModel& aChart, const QFontMetricsF& aMetrics,
                                          F&& aLabel, const TChartLine* aOnlyFrom) const {
  // A label at each point of the first line with points, from the
  // smallest X of all lines, where it does not overlap the one before.
  double first = DBL_MAX;
  const TChartLine* source = nullptr;
  for (const auto& line : aChart.Lines()) {
    if (line->Count() == 0) continue;
    first = std::min(first, line->MinX());
    if (source == nullptr && line->Visible) source = line.get();
  }
  if (source == nullptr || (aOnlyFrom != nullptr && source != aOnlyFrom)) return;
  double lastRight = -DBL_MAX;
  const TFastLineSeries& s = source->Series();
  for (std::size_t i = LowerIndex(s, FXMin); i < s.Count() && s.X(i) <= FXMax; ++i) {
    CheckCancelAt(i);
    const double px = DateTimeToScreenX(s.X(i));
    const QString text = Q(TChartStatisticModel::RelativeAxisText(s.X(i), first));
    const double w = aMetrics.horizontalAdvance(text);
    if (px - w / 2 <= lastRight + 4) continue;
    lastRight = px + w / 2;
    aLabel(i, px, text, w);
  }
}

void TChartRenderer::DrawLegend(const TChartStatisticModel& aChart) {
  if (aChart.Lines().empty()) return;
  QPainter& p = FPainter;
  const QFont font = Font(12);
  const QFontMetricsF metrics(font);
  p.setFont(font);
  const double x = FPlot.right() + 8;
  const double width = FSize.width() - kMargin - x;
  double y = FPlot.top();
  const double rowHeight = std::max(15.0, metrics.height() + 3);
  for (const auto& line : aChart.Lines()) {
    if (y + rowHeight > FPlot.bottom() + rowHeight) break;
    const QRectF row(x, y, width, rowHeight);
    const QRectF box(x, y + (rowHeight - 11) / 2, 11, 11);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QColor(0x40, 0x40, 0x40));
    p.setBrush(Qt::white);
    p.drawRect(box.adjusted(0, 0, -1, -1));
    if (line->Visible) {
      p.setPen(QPen(Qt::black, 2));
      p.drawLine(QPointF(box.left() + 2, box.center().y()), QPointF(box.left() + 4.5, box.bottom() - 3));
      p.drawLine(QPointF(box.left() + 4.5, box.bottom() - 3), QPointF(box.right() - 2, box.top() + 2));
    }
    p.setBrush(Qt::NoBrush);
    const double swatchX = box.right() + 4;
    p.setPen(QPen(LineColor(line->Color), 2));
    p.drawLine(QPointF(swatchX, row.center().y()), QPointF(swatchX + 16, row.center().y()));
    p.setPen(Qt::black);
    const double textX = swatchX + 20;
    p.drawText(QRectF(textX, y, x + width - textX, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
               metrics.elidedText(Q(line->Title), Qt::ElideRight, x + width - textX));
    FLegend.push_back({line.get(), box, row});
    y += rowHeight;
  }
}

void TChartRenderer::PlaceLabels(const TChartStatisticModel& aChart) {
  QPainter& p = FPainter;
  const QFont font = Font(11);
  const QFontMetricsF metrics(font);
  p.setFont(font);
  const double aWidth = metrics.horizontalAdvance(QStringLiteral("A"));
  const double aHeight = metrics.height();
  ForEachDrawnLine(aChart, [&](const TChartLine& aLine) {
    double x, y;
    if (aLine.LabelText.empty() || !aChart.LabelAnchor(aLine, FXMin, FXMax, x, y)) return;
    const double px = std::round(DateTimeToScreenX(x));
    const double py = std::round(ValueToScreenY(y));
    if (py < FPlot.top() || py > FPlot.bottom()) return;
    const QString text = Q(aLine.LabelText);
    const QRectF rect(px, py, metrics.horizontalAdvance(text) + aWidth, aHeight + aHeight / 4);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 178));
    p.drawRect(rect);
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::black);
    p.drawText(rect, Qt::AlignCenter, text);
    FLabels.push_back({&aLine, rect, text});
  });
}

void TChartRenderer::DrawMarker(const TChartStatisticModel& aChart) {
  if (!aChart.Settings.VerticalLine) return;
  const double moment = aChart.MarkerMoment();
  if (std::isnan(moment) || !(FXMin <= moment && moment <= FXMax) || FXMin == FXMax) return;
  QPainter& p = FPainter;
  const double px = std::round(DateTimeToScreenX(moment));
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(QPen(Qt::black, 1));
  p.drawLine(QPointF(px, FPlot.top()), QPointF(px, FPlot.bottom()));
  const QFont font = Font(11, true);
  const QFontMetricsF metrics(font);
  p.setFont(font);
  p.save();
  p.setClipRect(FPlot, Qt::IntersectClip);
  for (const TChartMarkerPoint& point : aChart.VerticalLinePoints(FXMin, FXMax)) {
    const double py = ValueToScreenY(point.Y);
    p.setPen(LineColor(point.Line->Color));
    p.setBrush(LineColor(point.Line->Color));
    p.drawEllipse(QPointF(px, py), 2, 2);
    p.setBrush(Qt::NoBrush);
    p.setPen(Qt::black);
    // The mark after an arrow of 5 pixels, left-aligned.
    p.drawText(QPointF(px + 5 + 2, py - 5), Q(point.Text));
  }
  p.restore();
}

std::vector<std::size_t> TChartRenderer::PointsRead(const TChartStatisticModel& aChart, const TChartLine& aLine) const {
  const TFastLineSeries& s = aLine.Series();
  const std::size_t n = s.Count();
  std::vector<std::size_t> kept;
  if (n == 0) return kept;
  auto keep = [&](std::size_t i) {
    if (i < n) kept.push_back(i);
  };
  // The ends: the ranges, the labels and the axis read them.
  keep(0);
  keep(1);
  keep(n - 2);
  keep(n - 1);
  // What the line's own drawing reads, and whatever lies outside it.
  std::size_t begin, end;
  DrawnRange(s, begin, end);
  for (std::size_t i = 0; i < begin; ++i) keep(i);
  for (std::size_t i = end; i < n; ++i) keep(i);
  WalkColumns(aChart, s, begin, end, [&](const TColumn& c) {
    keep(c.First);
    keep(c.MinAt);
    keep(c.MaxAt);
    keep(c.Last);
  }, [] {});
  // The extremes of the values, with and without the null points (the
  // ranges take one or the other), the first and last value, and each end
  // of a run of null points (a gap).
  std::size_t lo = 0, hi = 0, valueLo = n, valueHi = n, firstValue = n, lastValue = n;
  for (std::size_t i = 0; i < n; ++i) {
    CheckCancelAt(i + 1);
    const double y = s.Y(i);
    if (y < s.Y(lo)) lo = i;
    if (y > s.Y(hi)) hi = i;
    if (s.IsNull(i)) {
      if (i == 0 || !s.IsNull(i - 1) || i + 1 == n || !s.IsNull(i + 1)) keep(i);
      continue;
    }
    if (firstValue == n) firstValue = i;
    lastValue = i;
    if (valueLo == n || y < s.Y(valueLo)) valueLo = i;
    if (valueHi == n || y > s.Y(valueHi)) valueHi = i;
  }
  for (const std::size_t i : {lo, hi, valueLo, valueHi, firstValue, lastValue}) keep(i);
  // The two points around each moment a value is read at: the marker's and
  // the label's.
  auto keepBracket = [&](double aX) {
    std::size_t a, b;
    if (!std::isnan(aX) && s.FindXBracket(aX, a, b)) {
      keep(a);
      keep(b);
    }
  };
  keepBracket(aChart.MarkerMoment());
  double labelX, labelY;
  if (aChart.LabelAnchor(aLine, FXMin, FXMax, labelX, labelY)) keepBracket(labelX);
  // The points a relative time axis labels, if this line gives them.
  if (aChart.Settings.RelativeDateTime)
    ForEachRelativeLabel(aChart, QFontMetricsF(Font(11)), [&](std::size_t i, double, const QString&, double) { keep(i); },
                         &aLine);
  std::sort(kept.begin(), kept.end());
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

void ThinChartForPicture(TChartStatisticModel& aChart, int aWidth, int aHeight) {
  aChart.ReleaseXValues();
  QPainter unused;
  TChartRenderer renderer(unused, QSize(aWidth, aHeight));
  // Laid out once, on all the points: no line's thinning changes what the
  // layout reads of it.
  renderer.LayOutOnly(aChart);
  ForEachDrawnLine(aChart, [&](TChartLine& aLine) {
    std::vector<std::size_t> kept = renderer.PointsRead(aChart, aLine);
    if (kept.size() < aLine.Count()) aLine.KeepPoints(kept);
  });
}

QImage RenderChartImage(const TChartStatisticModel& aChart, int aWidth, int aHeight, const TChartViewport& aViewport) {
  QImage image = NewRenderImage(aWidth, aHeight);
  QPainter painter(&image);
  TChartRenderer(painter, QSize(aWidth, aHeight), aViewport).Draw(aChart);
  painter.end();
  return image;
}

std::string SaveChartPNG(const TChartStatisticModel& aChart, int aWidth, int aHeight, int aBandRows) {
  return EncodePngInBands(aWidth, aHeight, aBandRows, [&](QPainter& aPainter) {
    TChartRenderer(aPainter, QSize(aWidth, aHeight)).Draw(aChart);
  });
}

namespace {

// Rows of a PNG band: 4 MiB of pixels.
int PngBandRows(int aWidth) { return std::max(1, (4 << 20) / (4 * std::max(1, aWidth))); }

// Whether a picture of the chart is drawn in bands: each band draws every
// line again, which costs nothing next to the picture for a line of a few
// points per pixel column (a thinned one) and a lot for millions of points.
bool DrawnInBands(const TChartStatisticModel& aChart, int aWidth) {
  std::size_t points = 0, lines = 0;
  ForEachDrawnLine(aChart, [&](const TChartLine& aLine) {
    points += aLine.Count();
    ++lines;
  });
  return points <= std::size_t{8} * static_cast<std::size_t>(std::max(1, aWidth)) * std::max<std::size_t>(1, lines);
}

}  // namespace

void InstallChartRendering() {
  SetChartPictureRenderer([](const TChartStatisticModel& aChart, int aWidth, int aHeight, bool aJpeg) {
    if (!aJpeg && DrawnInBands(aChart, aWidth)) return SaveChartPNG(aChart, aWidth, aHeight, PngBandRows(aWidth));
    // Drawn with an alpha channel, saved opaque: a PDF page then holds the
    // picture alone, with no mask beside it. EncodeImage asks the cancel
    // flag before it encodes.
    return EncodeImage(RenderChartImage(aChart, aWidth, aHeight).convertToFormat(QImage::Format_RGB32),
                       aJpeg ? TImageFileFormat::JPEG : TImageFileFormat::PNG);
  });
  SetChartPictureThinner(ThinChartForPicture);
}

void RemoveChartRendering() {
  SetChartPictureRenderer(nullptr);
  SetChartPictureThinner(nullptr);
}

}  // namespace mrl
