#pragma once
// The drawing of a monitoring screen: the background picture in its wrap
// mode, then the elements in their z-order, each as its kind looks at the
// moment t (Unix ms), so a flash or a blink is fixed for a given t. The same
// drawing serves the canvas widget, the snapshots, the reports and the web
// server's image. Only the region asked is painted: an animation frame
// repaints the rectangles of the elements that move, not the screen.
#include <QImage>
#include <QPainter>
#include <QRegion>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "windows/monitoring/MonitoringFrameModel.h"

namespace mrl {

// The schematic element's pictures by image-list index: the kind pictures
// at 32 × 32, the badges at 16 × 16. The list the build draws is in use
// unless another is installed (a test's).
class IMonitoringPictures {
 public:
  virtual ~IMonitoringPictures() = default;
  // A null image when the list has no picture of that index.
  virtual QImage Picture(int aIndex, int aSize) const = 0;
};
void SetMonitoringPictures(std::shared_ptr<const IMonitoringPictures> aPictures);
// The pictures in use (the built-in ones when none was installed); any thread.
std::shared_ptr<const IMonitoringPictures> MonitoringPictures();

class TMonitoringRenderer {
 public:
  TMonitoringRenderer(QPainter& aPainter, int64_t aT);

  // The background and every element that meets aRegion, clipped to it;
  // an empty region is the whole viewport.
  void Paint(const TMonitoringFrameModel& aFrame, const QRegion& aRegion = QRegion());
  void PaintBackground(const QImage& aPicture, TMonitoringWrapMode aMode, const QRectF& aViewport);
  // One element at its place on the screen.
  void PaintElement(TMonitoringElement& aElement);

  // Where each wrap mode puts a picture of aPicture's size in aViewport
  // (Tile: the first tile).
  static QRectF PictureRect(QSizeF aPicture, TMonitoringWrapMode aMode, const QRectF& aViewport);

 private:
  void PaintText(TTextMonitoringElement& aElement, const QRectF& aRect);
  void PaintBar(TBarMonitoringElement& aElement, const QRectF& aBox);
  void PaintArrow(TArrowMonitoringElement& aElement, const QRectF& aBox);
  void PaintSchematic(TSchematicMonitoringElement& aElement, const QRectF& aRect);

  QPainter& FPainter;
  int64_t FT;
};

// The background picture of the screen (read once per file and change).
QImage MonitoringBackgroundPicture(const TMonitoringFrameModel& aFrame);
// The screen's viewport drawn at aT into a new picture of ViewportWidth
// by ViewportHeight.
QImage RenderMonitoringFrame(const TMonitoringFrameModel& aFrame, int64_t aT);
// That picture encoded by the extension, compared exactly: ".png" or
// ".jpg"; any other throws std::runtime_error.
std::string EncodeMonitoringFrame(const TMonitoringFrameModel& aFrame, std::string_view aExtension, int64_t aT);

// Installs the snapshot drawing into the screen documents; run by SetUpRendering.
void InstallMonitoringRendering();
void RemoveMonitoringRendering();

}  // namespace mrl
