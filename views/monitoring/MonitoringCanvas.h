#pragma once
// A monitoring screen's surface: one widget that paints the background and
// every element through the monitoring drawing (no widget per element) and
// turns the pointer into the screen's editing — Ctrl+drag moves an element,
// Alt+drag resizes it, both do both — with the screen document doing the
// snapping, the limits, the save and the journal. It sits in a scroll area
// and grows to hold every element.
#include <QPoint>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace mrl {

class TMonitoringElement;
class TMonitoringFrameModel;

class TMonitoringCanvas : public QWidget {
 public:
  explicit TMonitoringCanvas(TMonitoringFrameModel& aScreen, QWidget* aParent = nullptr);
  ~TMonitoringCanvas() override;

  TMonitoringFrameModel& Screen() const { return FScreen; }
  // The element drawn on top at a point (the one a click reaches).
  TMonitoringElement* ElementAt(QPointF aPoint) const;
  // The last pointer position over the canvas (the keyboard's Ctrl+C and
  // Ctrl+V act there).
  QPointF PointerPosition() const { return FPointer; }
  // Grows or shrinks to the visible area or the elements' extent.
  void UpdateExtent(QSize aVisible);
  // Repaints what an animation changes at this moment.
  void AnimationFrame();

  // The right button: on an element, or on the free area (null).
  std::function<void(TMonitoringElement* aElement, QPoint aGlobal)> OnContextMenu;

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;
  void mouseReleaseEvent(QMouseEvent* aEvent) override;
  bool event(QEvent* aEvent) override;

 private:
  void UpdateElement(const TMonitoringElement* aElement, const QRect& aBefore);

  TMonitoringFrameModel& FScreen;
  QPointF FPointer;
  QSize FVisible;
  QTimer FAnimation;
};

}  // namespace mrl
