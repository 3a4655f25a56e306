// Draws the schematic monitoring element's image list into PNG files at
// build time, each picture at 16 × 16 and 32 × 32; the drawings embed them
// as Qt resources, so both programs show the same pictures. Shapes only, no
// text: the pictures never depend on the fonts of the machine that builds.
#include <QColor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QString>

#include <cstdio>

namespace {

// Everything is drawn on a 32-unit square and scaled to the picture.
void Disc(QPainter& p, QColor aColor) {
  p.setPen(QPen(aColor.darker(130), 1.5));
  p.setBrush(aColor);
  p.drawEllipse(QRectF(2, 2, 28, 28));
}

void Mark(QPainter& p, QColor aColor) {
  p.setPen(QPen(aColor, 4.5, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(16, 8), QPointF(16, 18));
  p.setPen(Qt::NoPen);
  p.setBrush(aColor);
  p.drawEllipse(QPointF(16, 24.5), 2.6, 2.6);
}

void Triangle(QPainter& p, QColor aColor) {
  p.setPen(QPen(aColor.darker(140), 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(aColor);
  p.drawPolygon(QPolygonF({QPointF(16, 2.5), QPointF(30, 28.5), QPointF(2, 28.5)}));
}

void Draw(QPainter& p, int aIndex) {
  const QPen white(Qt::white, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  switch (aIndex) {
    case 0: {  // a device: a case with a display and two keys
      p.setPen(QPen(QColor(0x26, 0x32, 0x38), 1.5));
      p.setBrush(QColor(0x45, 0x5A, 0x64));
      p.drawRoundedRect(QRectF(3, 5, 26, 22), 3, 3);
      p.setBrush(QColor(0xA5, 0xD6, 0xA7));
      p.drawRect(QRectF(7, 9, 18, 8));
      p.setPen(QPen(QColor(0x1B, 0x5E, 0x20), 1.5));
      p.drawLine(QPointF(9, 14), QPointF(13, 12));
      p.drawLine(QPointF(13, 12), QPointF(17, 14.5));
      p.drawLine(QPointF(17, 14.5), QPointF(23, 11));
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawEllipse(QPointF(11, 22), 2, 2);
      p.drawEllipse(QPointF(17, 22), 2, 2);
      break;
    }
    case 10: {  // a channel: one line branching into three
      const QColor teal(0x00, 0x79, 0x6B);
      p.setPen(QPen(teal, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawLine(QPointF(8, 16), QPointF(15, 16));
      QPainterPath branches;
      branches.moveTo(15, 16);
      branches.cubicTo(19, 16, 19, 7, 24, 7);
      branches.moveTo(15, 16);
      branches.lineTo(24, 16);
      branches.moveTo(15, 16);
      branches.cubicTo(19, 16, 19, 25, 24, 25);
      p.drawPath(branches);
      p.setPen(Qt::NoPen);
      p.setBrush(teal);
      p.drawEllipse(QPointF(7, 16), 4.5, 4.5);
      for (double y : {7.0, 16.0, 25.0}) p.drawEllipse(QPointF(26, y), 3, 3);
      break;
    }
    case 11: {  // a measured parameter: a dial with its needle
      const QColor green(0x2E, 0x7D, 0x32);
      p.setPen(QPen(green, 1.5));
      p.setBrush(QColor(0xF1, 0xF8, 0xE9));
      p.drawEllipse(QRectF(3, 3, 26, 26));
      p.setPen(QPen(green, 2, Qt::SolidLine, Qt::RoundCap));
      for (int i = 0; i <= 4; ++i) {
        p.save();
        p.translate(16, 16);
        p.rotate(-135 + i * 67.5);
        p.drawLine(QPointF(0, -11), QPointF(0, -8));
        p.restore();
      }
      p.setPen(QPen(QColor(0xC6, 0x28, 0x28), 2.5, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(16, 16), QPointF(22.5, 9.5));
      p.setPen(Qt::NoPen);
      p.setBrush(green);
      p.drawEllipse(QPointF(16, 16), 2.5, 2.5);
      break;
    }
    case 12: {  // a calculated parameter: a calculator
      p.setPen(QPen(QColor(0x4A, 0x14, 0x8C), 1.5));
      p.setBrush(QColor(0x6A, 0x1B, 0x9A));
      p.drawRoundedRect(QRectF(6, 2, 20, 28), 3, 3);
      p.setBrush(QColor(0xE1, 0xBE, 0xE7));
      p.setPen(Qt::NoPen);
      p.drawRect(QRectF(9, 5, 14, 6));
      p.setBrush(Qt::white);
      for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column) p.drawRect(QRectF(9 + column * 5, 14 + row * 5, 3.5, 3.5));
      break;
    }
    case 1:  // polled, no error: a tick
      Disc(p, QColor(0x2E, 0x7D, 0x32));
      p.setPen(white);
      p.drawPolyline(QPolygonF({QPointF(9, 16.5), QPointF(14, 21.5), QPointF(23, 11)}));
      break;
    case 3: {  // a poll in progress: a turning arrow
      Disc(p, QColor(0x15, 0x65, 0xC0));
      p.setPen(QPen(Qt::white, 3.5, Qt::SolidLine, Qt::FlatCap));
      p.setBrush(Qt::NoBrush);
      p.drawArc(QRectF(8.5, 8.5, 15, 15), 90 * 16, 270 * 16);
      p.setPen(Qt::NoPen);
      p.setBrush(Qt::white);
      p.drawPolygon(QPolygonF({QPointF(16, 4.5), QPointF(22, 8.5), QPointF(16, 12.5)}));
      break;
    }
    case 4:  // in error: a cross
      Disc(p, QColor(0xC6, 0x28, 0x28));
      p.setPen(white);
      p.drawLine(QPointF(10.5, 10.5), QPointF(21.5, 21.5));
      p.drawLine(QPointF(21.5, 10.5), QPointF(10.5, 21.5));
      break;
    case 5:  // no data: a dash
      Disc(p, QColor(0x9E, 0x9E, 0x9E));
      p.setPen(white);
      p.drawLine(QPointF(9.5, 16), QPointF(22.5, 16));
      break;
    case 7:
    case 8:
    case 9: {  // a violated threshold: one, two or three rising bars
      const QColor colours[] = {QColor(0xF9, 0xA8, 0x25), QColor(0xEF, 0x6C, 0x00), QColor(0xC6, 0x28, 0x28)};
      const int level = aIndex - 6;
      p.setPen(QPen(colours[level - 1].darker(130), 1.5));
      p.setBrush(colours[level - 1]);
      p.drawRoundedRect(QRectF(2, 2, 28, 28), 5, 5);
      p.setPen(Qt::NoPen);
      for (int bar = 0; bar < 3; ++bar) {
        p.setBrush(bar < level ? QColor(Qt::white) : QColor(255, 255, 255, 90));
        const double height = 6 + bar * 6;
        p.drawRect(QRectF(7 + bar * 6.5, 25 - height, 4.5, height));
      }
      break;
    }
    case 13:  // an error: an exclamation mark on red
      Disc(p, QColor(0xC6, 0x28, 0x28));
      Mark(p, Qt::white);
      break;
    case 14:  // a warning: an exclamation mark on amber
      Triangle(p, QColor(0xFF, 0xB3, 0x00));
      p.save();
      p.translate(16, 17);
      p.scale(0.8, 0.8);
      p.translate(-16, -16);
      Mark(p, QColor(0x3E, 0x27, 0x23));
      p.restore();
      break;
    default:
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  QGuiApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  for (int index : {0, 1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14})
    for (int size : {16, 32}) {
      QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(size / 32.0, size / 32.0);
        Draw(p, index);
      }
      const QString path = QString("%1/%2-%3.png").arg(folder).arg(index).arg(size);
      if (!image.save(path, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
        return 1;
      }
    }
  return 0;
}
