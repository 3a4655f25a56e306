/*
 * Paints a monitoring screen's frame with a QPainter, for a window or for an image file. Paint
 * clips to the region asked for, lays the background and hands the elements that touch the region
 * to PaintElement, which fills the rectangle, picks the contents painter by class and finishes
 * with border and copy glow. The moment FT given at construction goes into the time-dependent
 * colours, glow and dial, so one drawing shows one instant. The steps that change the painter save
 * and restore it, so no clip, pen or opacity leaks into the next element. The installed picture
 * list and the background cache are shared between threads, each under its own mutex.
 */
#include "render/monitoring/MonitoringRenderer.h"

#include <QFileInfo>
#include <QBrush>
#include <QFont>
#include <QFontMetricsF>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QTransform>

#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <stdexcept>

#include "platform/WorkCancel.h"
#include "render/ImageFiles.h"
#include "render/RenderSetup.h"

namespace mrl {

namespace {

// fromRgba keeps the alpha byte; the QColor constructor that takes a QRgb would drop it and paint
// transparent fills opaque.
QColor ToQColor(TAlphaColor aColor) { return QColor::fromRgba(static_cast<QRgb>(aColor)); }

float Radians(float aDegrees) { return aDegrees * std::numbers::pi_v<float> / 180.0f; }

// Screen y grows downward, so angles grow clockwise from the right: 180 is the left end, 270 the
// top. With centre (50, 50) and radii 40 and 20, 270 degrees gives (50, 30).
QPointF OnEllipse(float aCx, float aCy, float aA, float aB, float aDegrees) {
  const float t = Radians(aDegrees);
  return {aA * std::cos(t) + aCx, aB * std::sin(t) + aCy};
}

// Sizes are rounded to whole pixels and kept at 1 or more, since Qt refuses a pixel size of zero:
// 10.6 becomes 11 and 0.3 becomes 1. Without a render environment or a default family, Qt's own
// default font stays.
QFont FontOfSize(double aSize) {
  QFont font;
  if (const TRenderEnvironment* env = RenderEnvironment(); env != nullptr && !env->DefaultFamily.empty())
    font.setFamily(QString::fromStdString(env->DefaultFamily));
  // Sizes are screen pixels, as the screens were designed.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(aSize))));
  return font;
}

// The image list the build draws into the program, read once; a size it
// does not hold is scaled from the larger picture.
class TEmbeddedPictures final : public IMonitoringPictures {
 public:
  // A resource that is not there leaves a null image in its slot, not an error. The program that
  // draws the pictures makes none numbered 2 or 6, so callers must test for null.
  TEmbeddedPictures() {
    for (int index = 0; index < kCount; ++index)
      for (int s = 0; s < 2; ++s)
        // Premultiplied, as every target blends them: the screen's backing
        // store and a snapshot then get the very same pixels.
        FPictures[index][s] = QImage(QString(":/schematic/%1-%2.png").arg(index).arg(kSizes[s]))
                                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  QImage Picture(int aIndex, int aSize) const override {
    if (aIndex < 0 || aIndex >= kCount || aSize < 1) return {};
    for (int s = 0; s < 2; ++s)
      if (aSize == kSizes[s]) return FPictures[aIndex][s];
    // Other sizes come from the 32-pixel picture: 24 is reduced from it, 48 enlarged. A null
    // picture is returned before scaling, which needs pixels to work on.
    const QImage& large = FPictures[aIndex][1];
    return large.isNull() ? large : large.scaled(aSize, aSize, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }

 private:
  static constexpr int kCount = 15;
  static constexpr int kSizes[2] = {16, 32};
  QImage FPictures[kCount][2];
};

// Installed on the main thread, read by every drawing on any thread.
std::mutex& PicturesLock() {
  // A local static is built on first use, so the lock is ready however early another part of the
  // program installs a list.
  static std::mutex lock;
  return lock;
}

// Hands out a reference to the shared pointer itself, so callers hold PicturesLock for as long as
// they use it.
std::shared_ptr<const IMonitoringPictures>& InstalledPictures() {
  static std::shared_ptr<const IMonitoringPictures> pictures;
  return pictures;
}

Qt::Alignment HorizontalFlag(TMonitoringTextAlign aAlign) {
  switch (aAlign) {
    case TMonitoringTextAlign::Leading: return Qt::AlignLeft;
    case TMonitoringTextAlign::Trailing: return Qt::AlignRight;
    default: return Qt::AlignHCenter;
  }
}

Qt::Alignment VerticalFlag(TMonitoringTextAlign aAlign) {
  switch (aAlign) {
    case TMonitoringTextAlign::Leading: return Qt::AlignTop;
    case TMonitoringTextAlign::Trailing: return Qt::AlignBottom;
    default: return Qt::AlignVCenter;
  }
}

struct TCachedPicture {
  qint64 Modified = 0;
  // No file has size -1, so a new entry never matches and its first request reads the file. With 0
  // here, a missing file, which QFileInfo reports as size 0, could pass for one already read.
  qint64 Size = -1;
  QImage Picture;
};

std::mutex& BackgroundCacheLock() {
  static std::mutex lock;
  return lock;
}

std::map<std::string, TCachedPicture>& BackgroundCache() {
  static std::map<std::string, TCachedPicture> cache;
  return cache;
}

}  // namespace

void SetMonitoringPictures(std::shared_ptr<const IMonitoringPictures> aPictures) {
  // A null list brings the embedded pictures back. A drawing that already holds the former list
  // keeps it alive through its own shared pointer.
  std::lock_guard lock(PicturesLock());
  InstalledPictures() = std::move(aPictures);
}

std::shared_ptr<const IMonitoringPictures> MonitoringPictures() {
  // Built at the first call, before the lock is taken, so decoding the resources holds up no
  // thread that is installing a list.
  static const auto embedded = std::make_shared<const TEmbeddedPictures>();
  std::lock_guard lock(PicturesLock());
  return InstalledPictures() ? InstalledPictures() : embedded;
}

QImage MonitoringBackgroundPicture(const TMonitoringFrameModel& aFrame) {
  const std::string& file = aFrame.BackgroundImageFile();
  if (file.empty()) return {};
  // The pictures of the screens' files, kept while the file is unchanged.
  // The screen, downloads and reports draw on several threads: the cache is
  // read and filled under its lock, and a picture is read outside it (a
  // QImage copy shares its pixels, which nobody writes).
  const QFileInfo info(QString::fromStdString(file));
  // Time and size are taken before the pixels are read. If the file is replaced in between, the
  // entry carries the older stamp, and the next call sees a difference and reads again.
  const qint64 modified = info.lastModified().toMSecsSinceEpoch();
  const qint64 size = info.size();
  {
    std::lock_guard lock(BackgroundCacheLock());
    // The index operator adds an entry for a path not seen before; its size of -1 then sends the
    // call on to the file.
    const TCachedPicture& entry = BackgroundCache()[file];
    if (entry.Size == size && entry.Modified == modified) return entry.Picture;
  }
  QImage picture(QString::fromStdString(file));
  // Two threads that miss together both decode the file; the later one to get this lock updates
  // the entry the earlier one filled.
  std::lock_guard lock(BackgroundCacheLock());
  TCachedPicture& entry = BackgroundCache()[file];
  // A file that no longer reads keeps the picture loaded before.
  if (!picture.isNull() || entry.Picture.isNull()) entry.Picture = std::move(picture);
  // The stamp is stored even when the read failed, so a broken file is not decoded again at every
  // drawing, only once its size or time changes.
  entry.Size = size;
  entry.Modified = modified;
  return entry.Picture;
}

TMonitoringRenderer::TMonitoringRenderer(QPainter& aPainter, int64_t aT) : FPainter(aPainter), FT(aT) {}

QRectF TMonitoringRenderer::PictureRect(QSizeF aPicture, TMonitoringWrapMode aMode, const QRectF& aViewport) {
  const double w = aPicture.width(), h = aPicture.height();
  // An empty picture gets an empty rectangle, which also keeps the scales below from dividing by
  // zero.
  if (w <= 0 || h <= 0) return {};
  const QPointF centre = aViewport.center();
  switch (aMode) {
    case TMonitoringWrapMode::Original:
    case TMonitoringWrapMode::Tile: return {aViewport.topLeft(), aPicture};
    // A picture larger than the viewport gets a negative offset: 1000 wide in 800 starts at -100,
    // and the clip in PaintBackground cuts 100 from either side.
    case TMonitoringWrapMode::Center: return {centre.x() - w / 2, centre.y() - h / 2, w, h};
    case TMonitoringWrapMode::Fit:
    case TMonitoringWrapMode::Place: {
      // The smaller ratio keeps the whole picture visible. A 200 by 100 picture in an 800 by 600
      // viewport has ratios 4 and 6: Fit makes it 800 by 400 at (0, 100), while Place stops at 1
      // and leaves it 200 by 100 at (300, 250).
      double scale = std::min(aViewport.width() / w, aViewport.height() / h);
      // Place never enlarges a picture that fits already.
      if (aMode == TMonitoringWrapMode::Place) scale = std::min(scale, 1.0);
      return {centre.x() - w * scale / 2, centre.y() - h * scale / 2, w * scale, h * scale};
    }
    case TMonitoringWrapMode::Stretch:
    default: return aViewport;
  }
}

void TMonitoringRenderer::PaintBackground(const QImage& aPicture, TMonitoringWrapMode aMode, const QRectF& aViewport) {
  if (aPicture.isNull()) return;
  FPainter.save();
  FPainter.setClipRect(aViewport, Qt::IntersectClip);
  const QRectF first = PictureRect(aPicture.size(), aMode, aViewport);
  if (aMode == TMonitoringWrapMode::Tile) {
    // One pattern fill from the first tile's corner: a small picture on a
    // large screen is one call, not one per tile.
    QBrush tiles(aPicture);
    // A brush pattern starts at the painter's origin, not at the filled rectangle; the shift puts
    // a tile's corner on the viewport's corner wherever that lies.
    tiles.setTransform(QTransform::fromTranslate(first.left(), first.top()));
    FPainter.fillRect(aViewport, tiles);
  } else {
    FPainter.setRenderHint(QPainter::SmoothPixmapTransform);
    FPainter.drawImage(first, aPicture);
  }
  FPainter.restore();
}

void TMonitoringRenderer::Paint(const TMonitoringFrameModel& aFrame, const QRegion& aRegion) {
  const QRectF viewport(0, 0, aFrame.ViewportWidth(), aFrame.ViewportHeight());
  // An empty region means the whole viewport, so a caller with nothing to paint must not call with
  // an empty one.
  const QRegion region = aRegion.isEmpty() ? QRegion(viewport.toAlignedRect()) : aRegion;
  FPainter.save();
  FPainter.setClipRegion(region, Qt::IntersectClip);
  if (aFrame.BackgroundImageVisible)
    PaintBackground(MonitoringBackgroundPicture(aFrame), aFrame.BackgroundImageWrapMode, viewport);
  for (TMonitoringElement* e : aFrame.ZOrder()) {
    // A large screen of many elements gives way to a stop between two.
    ThrowIfWorkCancelled();
    // toAlignedRect rounds outward: an element at x 10.6 and 5 wide counts as pixels 10 to 15.
    // Rounding inward could skip an element whose edge shows in the region, and that edge would be
    // missing after a partial repaint.
    const QRectF rect(e->X(), e->Y(), e->Width(), e->Height());
    if (region.intersects(rect.toAlignedRect())) PaintElement(*e);
  }
  FPainter.restore();
}

void TMonitoringRenderer::PaintElement(TMonitoringElement& aElement) {
  const QRectF rect(aElement.X(), aElement.Y(), aElement.Width(), aElement.Height());
  if (rect.width() <= 0 || rect.height() <= 0) return;
  FPainter.save();
  // Intersecting keeps the region set by Paint in force; replacing the clip would let an element
  // paint outside the area being refreshed.
  FPainter.setClipRect(rect, Qt::IntersectClip);
  FPainter.fillRect(rect, ToQColor(aElement.FillColor()));
  // By class, not by the kind's answer: another module's kind draws as a
  // plain rectangle.
  if (auto* text = dynamic_cast<TTextMonitoringElement*>(&aElement))
    PaintText(*text, rect);
  else if (auto* bar = dynamic_cast<TBarMonitoringElement*>(&aElement))
    PaintBar(*bar, rect.adjusted(1, 1, -1, -1));
  else if (auto* arrow = dynamic_cast<TArrowMonitoringElement*>(&aElement))
    PaintArrow(*arrow, rect.adjusted(1, 1, -1, -1));
  else if (auto* schematic = dynamic_cast<TSchematicMonitoringElement*>(&aElement))
    PaintSchematic(*schematic, rect);
  // The border over the contents, one pixel inside the rectangle.
  if (qAlpha(aElement.BorderColor()) != 0) {
    FPainter.setPen(QPen(ToQColor(aElement.BorderColor()), 1));
    FPainter.setBrush(Qt::NoBrush);
    // The half pixel puts the centre of the 1-wide pen in the middle of the outermost pixels: a
    // side of 100 is drawn from 0.5 to 99.5, so the clip cuts nothing off.
    FPainter.drawRect(rect.adjusted(0.5, 0.5, -0.5, -0.5));
  }
  // The copied flash: a green glow inside the edge, as wide and as strong
  // as its softness.
  if (const double softness = aElement.CopyGlowSoftnessAt(FT); softness > 0) {
    QColor glow = ToQColor(kMonitoringCopyGlowColor);
    // Softness 1 gives 8 nested rings with alpha falling from 1 to 0.125; softness 0.5 gives 4,
    // from 0.5 to 0.125.
    const int steps = std::max(1, static_cast<int>(std::lround(8 * softness)));
    for (int i = 0; i < steps; ++i) {
      glow.setAlphaF(static_cast<float>(softness * (1.0 - static_cast<double>(i) / steps)));
      FPainter.setPen(QPen(glow, 1));
      FPainter.drawRect(rect.adjusted(i + 0.5, i + 0.5, -i - 0.5, -i - 0.5));
    }
  }
  FPainter.restore();
}

void TMonitoringRenderer::PaintText(TTextMonitoringElement& aElement, const QRectF& aRect) {
  FPainter.save();
  QFont font = FontOfSize(aElement.FontSize);
  font.setBold(aElement.FontStyle.Bold);
  font.setItalic(aElement.FontStyle.Italic);
  font.setUnderline(aElement.FontStyle.Underline);
  FPainter.setFont(font);
  FPainter.setPen(ToQColor(aElement.DrawColorAt(FT)));
  // The fill is already painted and the opacity is restored before the border, so it fades the
  // text alone.
  FPainter.setOpacity(aElement.FontOpacity);
  const Qt::Alignment flags = HorizontalFlag(aElement.FontHorzTextAlign) | VerticalFlag(aElement.FontVertTextAlign);
  FPainter.drawText(aRect, static_cast<int>(flags) | (aElement.FontWordWrap ? Qt::TextWordWrap : 0),
                    QString::fromStdString(aElement.FontText()));
  FPainter.restore();
}

void TMonitoringRenderer::PaintBar(TBarMonitoringElement& aElement, const QRectF& aBox) {
  FPainter.save();
  FPainter.translate(aBox.topLeft());
  // Later steps rely on this clip: the value bar and the small ticks may reach outside the box.
  FPainter.setClipRect(QRectF(0, 0, aBox.width(), aBox.height()), Qt::IntersectClip);
  const float W = static_cast<float>(aBox.width()), H = static_cast<float>(aBox.height());
  FPainter.fillRect(QRectF(0, 0, W, H), ToQColor(kGaugeScaleColor));
  const float minimum = static_cast<float>(aElement.Minimum), maximum = static_cast<float>(aElement.Maximum);
  const float span = maximum - minimum;
  // Equal ends would divide by zero in the conversion below, so only the scale's background is
  // left. This early return needs its own restore.
  if (std::fabs(span) <= 0.0001f) {
    FPainter.restore();
    return;
  }
  const bool horizontal = aElement.Orientation == TBarMonitoringElement::TOrientation::Horizontal;
  // Maps a value to a pixel along the scale. From 0 to 200, the value 50 lies at x 100 in a width
  // of 400; vertically, in a height of 100, it lies at y 75, as values rise upward while y grows
  // downward.
  const auto at = [&](float aV) { return horizontal ? W * (aV - minimum) / span : H - H * (aV - minimum) / span; };
  // The ends may come in either order: on a vertical bar the larger value has the smaller y, so
  // the corners are sorted first.
  const auto band = [&](float aFrom, float aTo, const QColor& aColor) {
    const float a = at(aFrom), b = at(aTo);
    if (horizontal)
      FPainter.fillRect(QRectF(QPointF(std::min(a, b), 0), QPointF(std::max(a, b), H)), aColor);
    else
      FPainter.fillRect(QRectF(QPointF(0, std::min(a, b)), QPointF(W, std::max(a, b))), aColor);
  };
  // Strictly inside: a NaN limit, or one on or beyond an end, paints no band. A high limit equal
  // to the minimum would otherwise colour the whole scale.
  const auto inside = [&](double aLimit) {
    return !std::isnan(aLimit) && aLimit > aElement.Minimum && aLimit < aElement.Maximum;
  };
  // Each band starts at the minimum and covers the one before it. Low limits of 30, 20 and 10
  // leave three visible steps, the last index nearest the minimum; the high limits below mirror
  // this towards the maximum.
  for (int s = 0; s < 3; ++s)
    if (inside(aElement.LowLimits[s]))
      band(minimum, static_cast<float>(aElement.LowLimits[s]), ToQColor(kThresholdSignificanceLightColors[s]));
  for (int s = 0; s < 3; ++s)
    if (inside(aElement.HighLimits[s]))
      band(static_cast<float>(aElement.HighLimits[s]), maximum, ToQColor(kThresholdSignificanceLightColors[s]));
  const bool hasValue = !std::isnan(aElement.Value);
  const float value = static_cast<float>(aElement.Value);
  // The bar grows from zero, not from the minimum: -20 fills from -20 to 0. On a scale from 50 to
  // 100, zero lies outside the box and the clip makes the bar start at the edge.
  if (hasValue) band(std::min(value, 0.0f), std::max(value, 0.0f), ToQColor(aElement.ColorAt(FT)));

  FPainter.setPen(QPen(Qt::black, 1));
  for (int i = 0; i <= 10; ++i) {
    if (horizontal) {
      const float x = W * i / 10;
      FPainter.drawLine(QPointF(x, H - 8), QPointF(x, H));
      // Four small ticks divide each tenth into fifths. Those after the last large tick fall
      // beyond the box and are clipped away.
      for (int j = 1; j <= 4; ++j) {
        const float xm = x + (W / 10) * j / 5;
        FPainter.drawLine(QPointF(xm, H - 4), QPointF(xm, H));
      }
    } else {
      const float y = H * i / 10;
      FPainter.drawLine(QPointF(0, y), QPointF(8, y));
      for (int j = 1; j <= 4; ++j) {
        const float ym = y + (H / 10) * j / 5;
        FPainter.drawLine(QPointF(0, ym), QPointF(4, ym));
      }
    }
  }
  FPainter.setFont(FontOfSize(10));
  const QFontMetricsF metrics(FPainter.font());
  for (int i = 0; i <= 10; ++i) {
    const QString text = QString::asprintf("%.0f", static_cast<double>(minimum + i * span / 10));
    const float w = static_cast<float>(metrics.horizontalAdvance(text)), h = static_cast<float>(metrics.height());
    float x, y;
    if (horizontal) {
      // The end labels are pushed inward so the clip does not halve them: for a width of 200 and a
      // text of 20, the first starts at 0, the middle one at 90 and the last at 180.
      x = i == 0 ? 0 : i == 10 ? W - w : W * i / 10 - w / 2;
      // Ten pixels clear the 8-pixel ticks with a gap of two.
      y = H - h - 10;
    } else {
      x = 10;
      y = i == 0 ? H - h : i == 10 ? 0 : H - H * i / 10 - h / 2;
    }
    FPainter.drawText(QRectF(x, y, w, h), Qt::AlignCenter | Qt::TextSingleLine, text);
  }
  if (hasValue) {
    QPen dash(Qt::black, 1, Qt::DashLine);
    FPainter.setPen(dash);
    // Marks the upper end of the value bar; for a negative value that is the zero line, not the
    // value.
    const float p = at(std::max(value, 0.0f));
    if (horizontal)
      FPainter.drawLine(QPointF(p, 0), QPointF(p, H));
    else
      FPainter.drawLine(QPointF(0, p), QPointF(W, p));
  }
  FPainter.restore();
}

void TMonitoringRenderer::PaintArrow(TArrowMonitoringElement& aElement, const QRectF& aBox) {
  FPainter.save();
  FPainter.translate(aBox.topLeft());
  const float W = static_cast<float>(aBox.width()), H = static_cast<float>(aBox.height());
  FPainter.setClipRect(QRectF(0, 0, W, H), Qt::IntersectClip);
  // On any other fill (a transparent one) the screen shows around the ring.
  if (aElement.FillColor() == kMonitoringDefaultFillColor)
    FPainter.fillRect(QRectF(0, 0, W, H), ToQColor(kMonitoringDefaultFillColor));
  // Dial works out the geometry, sectors, labels and needle angle for this size and moment; the
  // rest of the method only draws them.
  const TArrowDial dial = aElement.Dial(W, H, FT);
  FPainter.setRenderHint(QPainter::Antialiasing);
  const QRectF outer(dial.Cx - dial.Rx, dial.Cy - dial.Ry, 2 * dial.Rx, 2 * dial.Ry);
  const QRectF inner(dial.Cx - dial.Rxi, dial.Cy - dial.Ryi, 2 * dial.Rxi, 2 * dial.Ryi);
  for (const TArrowDial::TSector& s : dial.Sectors) {
    // Sector angles count from the dial's left end: 0 is left, 90 the top, 180 right.
    const float start = 180.0f + s.Start;
    // Qt's angles run counter-clockwise with y up: the screen's negated.
    QPainterPath path;
    path.moveTo(OnEllipse(dial.Cx, dial.Cy, dial.Rxi, dial.Ryi, start));
    path.lineTo(OnEllipse(dial.Cx, dial.Cy, dial.Rx, dial.Ry, start));
    path.arcTo(outer, -start, -s.Extent);
    path.lineTo(OnEllipse(dial.Cx, dial.Cy, dial.Rxi, dial.Ryi, start + s.Extent));
    // The inner arc runs back the opposite way to close the ring piece. For start 0 and extent 90,
    // the outer edge goes from left to top and this one from top to left.
    path.arcTo(inner, -(start + s.Extent), s.Extent);
    path.closeSubpath();
    FPainter.fillPath(path, ToQColor(s.Color));
  }
  FPainter.setPen(QPen(Qt::black, 1));
  for (int i = 0; i <= 10; ++i) {
    const float a = 180.0f + i * 18.0f;
    FPainter.drawLine(OnEllipse(dial.Cx, dial.Cy, dial.Rxi, dial.Ryi, a),
                      OnEllipse(dial.Cx, dial.Cy, dial.Rxi - 0.06f * dial.Rxi, dial.Ryi - 0.06f * dial.Ryi, a));
    // The scale ends here; small marks after the eleventh large one would run on below its right
    // end.
    if (i == 10) break;
    for (int j = 1; j <= 4; ++j) {
      const float m = a + j * 18.0f / 5;
      FPainter.drawLine(OnEllipse(dial.Cx, dial.Cy, dial.Rxi, dial.Ryi, m),
                        OnEllipse(dial.Cx, dial.Cy, dial.Rxi - 0.02f * dial.Rxi, dial.Ryi - 0.02f * dial.Ryi, m));
    }
  }
  FPainter.setFont(FontOfSize(10));
  const QFontMetricsF metrics(FPainter.font());
  for (int i = 0; i <= 10; ++i) {
    // The dial must supply at least eleven labels, one per large mark; the index is not checked.
    const QString text = QString::fromStdString(dial.Labels[static_cast<std::size_t>(i)]);
    const float w = static_cast<float>(metrics.horizontalAdvance(text)), h = static_cast<float>(metrics.height());
    const float theta = 180.0f + i * 18.0f;
    const QPointF anchor =
        OnEllipse(dial.Cx, dial.Cy, dial.Rxi - 0.1f * dial.Rxi, dial.Ryi - 0.1f * dial.Ryi, theta);
    // Slides the label so that it grows from its anchor towards the middle: at the left end it
    // starts at the anchor, at the top it is centred and hangs below, at the right it ends there.
    // Long texts so stay off the marks.
    const float left = static_cast<float>(anchor.x()) - w / 2 - (w / 2) * std::cos(Radians(theta));
    const float top = static_cast<float>(anchor.y()) - h / 2 - (h / 2) * std::sin(Radians(theta));
    FPainter.drawText(QRectF(left, top, w, h), Qt::AlignCenter | Qt::TextSingleLine, text);
  }
  if (dial.HasArrow) {
    const float theta = dial.ArrowAngle;
    // The two side points lie 5 pixels from the centre at 110 degrees to the needle, so slightly
    // behind it; the centre itself makes a notch in the tail, and the tip touches the outer ring.
    const QPolygonF arrow{QPointF(dial.Cx, dial.Cy), OnEllipse(dial.Cx, dial.Cy, 5, 5, theta - 110),
                          OnEllipse(dial.Cx, dial.Cy, dial.Rx, dial.Ry, theta),
                          OnEllipse(dial.Cx, dial.Cy, 5, 5, theta + 110)};
    FPainter.setPen(Qt::NoPen);
    FPainter.setBrush(QColor(0xFF808080u));
    FPainter.drawPolygon(arrow);
  }
  FPainter.restore();
}

void TMonitoringRenderer::PaintSchematic(TSchematicMonitoringElement& aElement, const QRectF& aRect) {
  // Holding the shared pointer keeps this list alive to the end of the method, even if another
  // thread installs a new one meanwhile.
  const std::shared_ptr<const IMonitoringPictures> list = MonitoringPictures();
  const IMonitoringPictures& pictures = *list;
  if (aElement.Picture() >= 0) {
    // Drawn at its own 32 pixels and centred, never scaled to the element; a smaller element shows
    // only the part inside its clip.
    const QImage kind = pictures.Picture(aElement.Picture(), 32);
    if (!kind.isNull())
      FPainter.drawImage(QPointF(aRect.center().x() - kind.width() / 2.0, aRect.center().y() - kind.height() / 2.0),
                         kind);
  }
  const TSchematicBadges badges = aElement.Badges();
  FPainter.save();
  FPainter.setOpacity(1.0);
  const auto badge = [&](int aIndex, double aX, double aY) {
    if (aIndex < 0) return;
    const QImage picture = pictures.Picture(aIndex, 16);
    if (!picture.isNull()) FPainter.drawImage(QRectF(aX, aY, 16, 16), picture);
  };
  // 18 is the 16-pixel badge plus a margin of 2. An element of 100 by 60 at the origin gets the
  // poll badge at (82, 42), the alert at (2, 2) and the threshold at (2, 42).
  badge(badges.Poll, aRect.right() - 18, aRect.bottom() - 18);
  badge(badges.Alert, aRect.left() + 2, aRect.top() + 2);
  badge(badges.Threshold, aRect.left() + 2, aRect.bottom() - 18);
  FPainter.restore();
}

QImage RenderMonitoringFrame(const TMonitoringFrameModel& aFrame, int64_t aT) {
  // A side beyond an int is refused as the largest one.
  const auto side = [](double aSide) { return static_cast<int>(std::min(aSide, 2147483647.0)); };
  QImage image = NewRenderImage(side(aFrame.ViewportWidth()), side(aFrame.ViewportHeight()));
  {
    // The inner block ends the painter before the image is moved and converted; a painter must not
    // still be active on it then.
    QPainter painter(&image);
    TMonitoringRenderer(painter, aT).Paint(aFrame);
  }
  // The picture is opaque: no alpha channel in its files. Converted in
  // place: a second copy of a large picture is memory nobody needs.
  return std::move(image).convertToFormat(QImage::Format_RGB32);
}

// The extension must match exactly, with its dot and in lower case: ".PNG" or ".jpeg" throws, and
// does so before anything is drawn.
std::string EncodeMonitoringFrame(const TMonitoringFrameModel& aFrame, std::string_view aExtension, int64_t aT) {
  TImageFileFormat format;
  if (aExtension == ".png")
    format = TImageFileFormat::PNG;
  else if (aExtension == ".jpg")
    format = TImageFileFormat::JPEG;
  else
    throw std::runtime_error("No image encoder for the extension \"" + std::string(aExtension) + "\"");
  return EncodeImage(RenderMonitoringFrame(aFrame, aT), format);
}

void InstallMonitoringRendering() {
  // The clock is read at each call, not at installation, so each picture shows colours and glow as
  // they are when it is asked for.
  SetMonitoringImageRenderer([](TMonitoringFrameModel& aFrame, std::string_view aExtension) {
    return EncodeMonitoringFrame(aFrame, aExtension, MonitoringNowMs());
  });
}

void RemoveMonitoringRendering() { SetMonitoringImageRenderer(nullptr); }

}  // namespace mrl
