#include "render/ProgramLogo.h"

#include <QImage>
#include <QPainter>
#include <QPen>

#include "render/ImageFiles.h"
#include "windows/pdf/PDFDocument.h"

namespace mrl {

QImage ProgramLogo() {
  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x1d, 0x3b, 0x5a));
  p.drawRoundedRect(QRectF(2, 2, 60, 60), 10, 10);
  const QColor light(0xf2, 0xf2, 0xf2);
  p.setPen(QPen(light, 4, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // Qt's angles are in sixteenths of a degree, counter-clockwise from 3 o'clock.
  p.drawArc(QRectF(12, 14, 40, 40), 200 * 16, -220 * 16);
  p.setPen(QPen(QColor(0xe0, 0x8a, 0x1e), 4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(32, 34), QPointF(44, 22));
  p.setPen(Qt::NoPen);
  p.setBrush(light);
  p.drawEllipse(QPointF(32, 34), 4, 4);
  return image;
}

void InstallProgramLogo() {
  // Encoded once here, on the thread that sets drawing up: the exports that
  // ask for it may run anywhere.
  const std::string png = EncodeImage(ProgramLogo(), TImageFileFormat::PNG);
  SetPDFLogoPicture([png] { return png; });
}

void RemoveProgramLogo() { SetPDFLogoPicture(nullptr); }

}  // namespace mrl
