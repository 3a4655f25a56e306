// Draws the desktop program's own pictures (splash, About pictures, window
// icons, the tab close cross) into PNG files at build time; the shell embeds
// them as Qt resources.
#include <QColor>
#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>

namespace {

bool Save(const QImage& aImage, const QString& aFolder, const QString& aName) {
  const QString path = aFolder + "/" + aName;
  // The format is named explicitly, so the file suffix does not decide it.
  if (!aImage.save(path, "PNG")) {
    std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
    return false;
  }
  return true;
}

// A small gauge: the product's sign.
void DrawGauge(QPainter& p, QRectF r, QColor aColor) {
  // Line width, pointer and hub all scale with r, so one routine serves the 100-pixel gauge of the
  // splash and the 80-pixel one of the product picture.
  p.setPen(QPen(aColor, r.width() / 14));
  // Qt counts arcs in sixteenths of a degree, counter-clockwise from three o'clock: start 480 is
  // 30 degrees and span 1920 + 1920 = 3840 is 240 degrees. The arc ends at 270 degrees, leaving
  // the lower right open.
  p.drawArc(r, 30 * 16, 120 * 16 + 30 * 16 * 4);
  QPointF c = r.center();
  // y grows downwards, so the minus points the needle up: for the splash's rectangle the centre is
  // (320, 120) and the tip (350, 98).
  p.drawLine(c, QPointF(c.x() + r.width() * 0.3, c.y() - r.height() * 0.22));
  p.setBrush(aColor);
  p.drawEllipse(c, r.width() / 14, r.width() / 14);
}

QImage Splash() {
  QImage img(640, 480, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient g(0, 0, 0, 480);
  g.setColorAt(0, QColor(0x1d, 0x3b, 0x5a));
  g.setColorAt(1, QColor(0x0e, 0x1c, 0x2b));
  p.fillRect(img.rect(), g);
  // A measurement curve across the lower half.
  QPainterPath curve;
  curve.moveTo(0, 440);
  // Integer division makes a sawtooth of five steps with a small three-step ripple. At x = 80 the
  // height is 440 - 88 + 12 = 364, at x = 100 it drops back to 440 - 0 + 12 = 452. The curve stays
  // between 352 and 452, inside the 480 rows.
  for (int x = 0; x <= 640; x += 20) curve.lineTo(x, 440 - 22 * ((x / 20) % 5) + 6 * ((x / 40) % 3));
  p.setPen(QPen(QColor(0x5f, 0xd3, 0xa6), 3));
  p.drawPath(curve);
  // Left edge 270 plus half of 100 is 320, the middle of the picture.
  DrawGauge(p, QRectF(270, 70, 100, 100), QColor(0xf2, 0xf2, 0xf2));
  p.setPen(QColor(0xf2, 0xf2, 0xf2));
  QFont f("DejaVu Sans", 34, QFont::Bold);
  p.setFont(f);
  p.drawText(QRectF(0, 190, 640, 60), Qt::AlignCenter, "Talvo Mirelon");
  QFont s("DejaVu Sans", 14);
  p.setFont(s);
  p.drawText(QRectF(0, 250, 640, 30), Qt::AlignCenter, "monitoring and data logging");
  return img;
}

QImage Product() {
  QImage img(128, 128, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels; the corners outside the rounded square would show them
  // without this fill. The splash needs none because its gradient covers the whole picture.
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0x1d, 0x3b, 0x5a));
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(4, 4, 120, 120), 18, 18);
  // The margins of 24 on both sides of 80 add up to 128, which centres the gauge.
  DrawGauge(p, QRectF(24, 24, 80, 80), QColor(0xf2, 0xf2, 0xf2));
  return img;
}

QImage Logo() {
  QImage img(128, 48, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(0x1d, 0x3b, 0x5a));
  p.setFont(QFont("DejaVu Sans", 16, QFont::Bold));
  p.drawText(img.rect(), Qt::AlignCenter, "Talvo");
  return img;
}

// A 16 x 16 window icon: a rounded square of the kind's colour with a mark.
QImage Icon(QColor aColor, int aMark) {
  QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(aColor);
  p.setPen(Qt::NoPen);
  p.drawRoundedRect(QRectF(1, 1, 14, 14), 3, 3);
  p.setPen(QPen(Qt::white, 1.5));
  // The brush still has the icon's colour, so the rectangle and the ellipse below are filled with
  // the background colour and only their white outlines show.
  switch (aMark) {
    case 0:  // tree
      p.drawLine(4, 4, 4, 12);
      p.drawLine(4, 8, 11, 8);
      p.drawLine(4, 12, 11, 12);
      break;
    case 1:  // chart
      p.drawPolyline(QPolygonF({QPointF(3, 12), QPointF(6, 7), QPointF(9, 10), QPointF(13, 4)}));
      break;
    case 2:  // grid
      p.drawRect(QRectF(3.5, 3.5, 9, 9));
      p.drawLine(8, 4, 8, 12);
      p.drawLine(4, 8, 12, 8);
      break;
    case 3:  // journal
      // Draws three lines, at y = 5, 8 and 11.
      for (int y = 5; y <= 11; y += 3) p.drawLine(4, y, 12, y);
      break;
    case 4:  // monitoring
      p.drawEllipse(QRectF(4, 4, 8, 8));
      break;
    // Takes every value outside 0 to 4; the bars stand on y = 12 and are 4, 8 and 6 high.
    default:  // summary
      p.drawLine(4, 12, 4, 8);
      p.drawLine(8, 12, 8, 4);
      p.drawLine(12, 12, 12, 6);
      break;
  }
  return img;
}

QImage Cross() {
  QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0x80, 0x80, 0x80), 2));
  p.drawLine(4, 4, 12, 12);
  p.drawLine(12, 4, 4, 12);
  return img;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder>\n", argv[0]);
    return 2;
  }
  // Drawing text needs Qt's font system, so the application object has to exist before the first
  // picture is made.
  QGuiApplication app(argc, argv);
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  // The chain stops at the first picture that cannot be written; files already written stay, and
  // the exit code becomes 1. A wrong argument count gives 2 instead. The last entry reuses the
  // product picture at half its size.
  bool ok = Save(Splash(), folder, "splash.png") && Save(Product(), folder, "product.png") &&
            Save(Logo(), folder, "logo.png") && Save(Cross(), folder, "cross.png") &&
            Save(Icon(QColor(0x2e, 0x7d, 0x32), 0), folder, "devicestree.png") &&
            Save(Icon(QColor(0x15, 0x65, 0xc0), 1), folder, "chart.png") &&
            Save(Icon(QColor(0x6a, 0x1b, 0x9a), 2), folder, "grid.png") &&
            Save(Icon(QColor(0x5d, 0x40, 0x37), 3), folder, "journal.png") &&
            Save(Icon(QColor(0x00, 0x83, 0x8f), 4), folder, "monitoring.png") &&
            Save(Icon(QColor(0xef, 0x6c, 0x00), 5), folder, "summary.png") &&
            Save(Product().scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation), folder, "program.png");
  return ok ? 0 : 1;
}
