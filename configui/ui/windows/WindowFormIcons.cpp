/*
 * Paints the small window icons in code, so no image files are needed, and keeps each finished
 * icon so that it is drawn only on its first request.
 */
#include "configui/ui/windows/WindowFormIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <map>

namespace mrl::configui {

namespace {

// All coordinates below are for this 32 by 32 canvas. A value without a case gives a fully
// transparent picture, so a new icon kind needs a case here.
QPixmap Draw(TWindowFormIcon aIcon) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (aIcon) {
    case TWindowFormIcon::Add:
      p.setPen(QPen(QColor(0x2E, 0x8B, 0x3C), 6, Qt::SolidLine, Qt::RoundCap));
      // The round caps add half the pen width at each end: the stroke from 6 to 26 with a pen of 6
      // covers 3 to 29 and so stays inside the canvas.
      p.drawLine(16, 6, 16, 26);
      p.drawLine(6, 16, 26, 16);
      break;
    case TWindowFormIcon::Remove:
      p.setPen(QPen(QColor(0xC6, 0x28, 0x28), 6, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(6, 16, 26, 16);
      break;
    case TWindowFormIcon::Edit: {
      p.setPen(QPen(QColor(0x4A, 0x4A, 0x4A), 2));
      p.setBrush(QColor(0xF2, 0xB1, 0x34));
      QPainterPath pencil;
      pencil.moveTo(22, 4);
      pencil.lineTo(28, 10);
      pencil.lineTo(12, 26);
      pencil.lineTo(5, 27);
      pencil.lineTo(6, 20);
      pencil.closeSubpath();
      p.drawPath(pencil);
      break;
    }
    case TWindowFormIcon::Help: {
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x1F, 0x6F, 0xC5));
      p.drawEllipse(2, 2, 28, 28);
      // Text is drawn with the pen, which was switched off to give the disc no outline.
      p.setPen(Qt::white);
      QFont font = p.font();
      font.setBold(true);
      font.setPixelSize(22);
      p.setFont(font);
      p.drawText(QRect(2, 2, 28, 28), Qt::AlignCenter, "?");
      break;
    }
    case TWindowFormIcon::Folder:
      p.setPen(QPen(QColor(0x9C, 0x6B, 0x10), 1.5));
      p.setBrush(QColor(0xF5, 0xC5, 0x4C));
      p.drawRoundedRect(QRectF(3, 9, 26, 18), 2, 2);
      // Drawn after the body and overlapping it from y 9 to 11, so the tab looks joined to the
      // folder.
      p.drawRect(QRectF(3, 6, 11, 5));
      break;
  }
  return pixmap;
}

}  // namespace

QIcon WindowFormIcon(TWindowFormIcon aIcon) {
  // Kept for the whole process: pictures must not outlive the application
  // object in a destructor that runs after it.
  static auto* icons = new std::map<TWindowFormIcon, QIcon>;
  // A QPixmap needs the application object, so the first request must come after that exists. The
  // map has no lock; call this from the GUI thread only.
  auto it = icons->find(aIcon);
  if (it == icons->end()) it = icons->emplace(aIcon, QIcon(Draw(aIcon))).first;
  return it->second;
}

}  // namespace mrl::configui
