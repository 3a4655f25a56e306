/*
 * Paints a monitoring screen on one widget and feeds its mouse input to the screen model. A press,
 * move or release goes to FScreen, which does the editing; the canvas compares element rectangles
 * and highlight borders before and after a move and repaints what differs. Repaints also come from
 * the model's OnInvalidateRect callback and from a timer that asks for the animated rectangles.
 * The model is held by reference and must outlive the canvas, whose destructor still writes to it.
 */
#include "views/monitoring/MonitoringCanvas.h"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>

#include <algorithm>
#include <cmath>

#include "render/monitoring/MonitoringRenderer.h"
#include "widgets/Messages.h"
#include "windows/monitoring/MonitoringFrameModel.h"

namespace mrl {

namespace {

QRect RectOf(const TMonitoringElement& aElement) {
  return QRectF(aElement.X(), aElement.Y(), aElement.Width(), aElement.Height()).toAlignedRect();
}

TMonitoringFrameModel::TShift ShiftOf(Qt::KeyboardModifiers aModifiers) {
  return {.Ctrl = (aModifiers & Qt::ControlModifier) != 0, .Alt = (aModifiers & Qt::AltModifier) != 0};
}

// An animation frame every 40 ms: the flashes last 0.2 s to 0.75 s.
constexpr int kAnimationIntervalMs = 40;

}  // namespace

TMonitoringCanvas::TMonitoringCanvas(TMonitoringFrameModel& aScreen, QWidget* aParent)
    : QWidget(aParent), FScreen(aScreen) {
  setObjectName("MonitoringCanvas");
  // Without tracking, Qt sends moves only while a button is held, and the highlight could not
  // follow a free pointer.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
  // Qt no longer clears the background, so paintEvent has to fill the exposed area itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  FScreen.OnInvalidateRect = [this](const TMonitoringRect& aRect) {
    update(QRectF(aRect.X, aRect.Y, aRect.Width, aRect.Height).toAlignedRect().adjusted(-1, -1, 1, 1));
  };
  FAnimation.setInterval(kAnimationIntervalMs);
  connect(&FAnimation, &QTimer::timeout, this, [this] { AnimationFrame(); });
  FAnimation.start();
}

// The callback captures this canvas, so it must be gone before the canvas is.
TMonitoringCanvas::~TMonitoringCanvas() { FScreen.OnInvalidateRect = nullptr; }

void TMonitoringCanvas::AnimationFrame() {
  for (const TMonitoringRect& r : FScreen.AnimatedRects(MonitoringNowMs()))
    update(QRectF(r.X, r.Y, r.Width, r.Height).toAlignedRect().adjusted(-1, -1, 1, 1));
}

// Walks the Z order from its end, because the last element is the topmost; null means free area.
TMonitoringElement* TMonitoringCanvas::ElementAt(QPointF aPoint) const {
  const auto& z = FScreen.ZOrder();
  for (auto it = z.rbegin(); it != z.rend(); ++it)
    if ((*it)->Contains(aPoint.x(), aPoint.y())) return *it;
  return nullptr;
}

// The visible size is kept in FVisible so drags can recompute the extent later. With 800 visible
// pixels, an element at 750.5 and 100 wide ends at 850.5, so the canvas becomes 851 wide.
void TMonitoringCanvas::UpdateExtent(QSize aVisible) {
  FVisible = aVisible;
  FScreen.SetLayoutSize(aVisible.width(), aVisible.height());
  int w = aVisible.width(), h = aVisible.height();
  for (const auto& e : FScreen.Elements()) {
    w = std::max(w, static_cast<int>(std::ceil(e->X() + e->Width())));
    h = std::max(h, static_cast<int>(std::ceil(e->Y() + e->Height())));
  }
  if (size() != QSize(w, h)) resize(w, h);
}

void TMonitoringCanvas::paintEvent(QPaintEvent* aEvent) {
  QPainter painter(this);
  painter.fillRect(aEvent->rect(), Qt::white);
  TMonitoringRenderer(painter, MonitoringNowMs()).Paint(FScreen, aEvent->region());
}

void TMonitoringCanvas::UpdateElement(const TMonitoringElement* aElement, const QRect& aBefore) {
  if (aElement == nullptr) return;
  const QRect after = RectOf(*aElement);
  // QRect::right() is the last pixel inside, so on an 800 wide canvas 799 still fits and 800 makes
  // it grow.
  if (after != aBefore) {
    update(aBefore.united(after).adjusted(-1, -1, 1, 1));
    // An element dragged past the far edges makes room for itself.
    if (after.right() >= width() || after.bottom() >= height()) UpdateExtent(FVisible);
  }
}

void TMonitoringCanvas::mousePressEvent(QMouseEvent* aEvent) {
  const QPointF p = aEvent->position();
  FPointer = p;
  TMonitoringElement* element = ElementAt(p);
  if (aEvent->button() == Qt::LeftButton) {
    const TMonitoringFrameModel::TShift shift = ShiftOf(aEvent->modifiers());
    Guarded([&] {
      // Over an element the point is passed relative to its corner: a press at 120 on an element
      // at X 100 gives 20.
      FScreen.MouseDown(element, element != nullptr ? p.x() - element->X() : p.x(),
                        element != nullptr ? p.y() - element->Y() : p.y(), shift);
      if (FScreen.DraggedElement() != nullptr) setCursor(shift.Alt ? Qt::SizeFDiagCursor : Qt::SizeAllCursor);
    });
    update();
  } else if (aEvent->button() == Qt::RightButton) {
    if (element != nullptr) {
      FScreen.Highlight(element);
      update();
    }
    if (OnContextMenu) OnContextMenu(element, aEvent->globalPosition().toPoint());
  }
}

void TMonitoringCanvas::mouseMoveEvent(QMouseEvent* aEvent) {
  const QPointF p = aEvent->position();
  FPointer = p;
  TMonitoringElement* dragged = FScreen.DraggedElement();
  // Taken before MouseMove changes the element, or the old place would not be repainted.
  const QRect before = dragged != nullptr ? RectOf(*dragged) : QRect();
  TMonitoringElement* highlightedBefore = nullptr;
  for (const auto& e : FScreen.Elements())
    if (e->BorderColor() == kMonitoringHighlightBorderColor) highlightedBefore = e.get();
  Guarded([&] {
    FScreen.MouseMove(ElementAt(p), p.x(), p.y(), (aEvent->buttons() & Qt::LeftButton) != 0,
                      ShiftOf(aEvent->modifiers()));
  });
  UpdateElement(dragged, before);
  // The highlight moves with the pointer: both borders repaint.
  TMonitoringElement* highlighted = nullptr;
  for (const auto& e : FScreen.Elements())
    if (e->BorderColor() == kMonitoringHighlightBorderColor) highlighted = e.get();
  if (highlighted != highlightedBefore) {
    if (highlightedBefore != nullptr) update(RectOf(*highlightedBefore).adjusted(-1, -1, 1, 1));
    if (highlighted != nullptr) update(RectOf(*highlighted).adjusted(-1, -1, 1, 1));
  }
}

void TMonitoringCanvas::mouseReleaseEvent(QMouseEvent* aEvent) {
  FPointer = aEvent->position();
  unsetCursor();
  Guarded([&] { FScreen.MouseUp(); });
  // Dragging only recomputes the extent past the far edges, so space freed by moving inwards is
  // given back here.
  UpdateExtent(FVisible);
}

bool TMonitoringCanvas::event(QEvent* aEvent) {
  if (aEvent->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(aEvent);
    if (TMonitoringElement* e = ElementAt(help->pos()))
      QToolTip::showText(help->globalPos(), QString::fromStdString(e->GetHintString()), this, RectOf(*e));
    else
      QToolTip::hideText();
    // True marks the tooltip event as handled, also over the free area.
    return true;
  }
  return QWidget::event(aEvent);
}

}  // namespace mrl
