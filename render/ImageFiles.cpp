#include "render/ImageFiles.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

#include <turbojpeg.h>

#include <stdexcept>

#include "platform/WorkCancel.h"
#include "windows/PictureSize.h"

namespace mrl {

namespace {

// The encoder's output, which refuses the next piece once the work is
// cancelled: Qt's writers hand over their file piece by piece as they
// compress, so a stop cuts the encoding of a large picture too.
class TCancellableBuffer final : public QBuffer {
 public:
  using QBuffer::QBuffer;

 protected:
  qint64 writeData(const char* aData, qint64 aLength) override {
    if (WorkCancelled()) return -1;
    return QBuffer::writeData(aData, aLength);
  }
};

std::string QtEncode(const QImage& aImage, const char* aFormat, int aQuality) {
  QByteArray bytes;
  TCancellableBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, aFormat);
  writer.setQuality(aQuality);
  if (!writer.write(aImage)) {
    ThrowIfWorkCancelled();
    throw std::runtime_error("the picture could not be encoded as " + std::string(aFormat) + ": " +
                             writer.errorString().toStdString());
  }
  // A writer that ignores a refused piece still gives no half file.
  ThrowIfWorkCancelled();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string TurboEncode(const QImage& aImage, int aQuality) {
  // JPEG has no alpha: the picture is flattened to 8-bit RGB first.
  const QImage rgb = aImage.convertToFormat(QImage::Format_RGB888);
  tjhandle handle = tjInitCompress();
  if (handle == nullptr) throw std::runtime_error("libjpeg-turbo could not start a compressor");
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int rc = tjCompress2(handle, rgb.constBits(), rgb.width(), static_cast<int>(rgb.bytesPerLine()), rgb.height(),
                             TJPF_RGB, &out, &size, TJSAMP_420, aQuality, TJFLAG_ACCURATEDCT);
  std::string result;
  std::string error;
  if (rc == 0)
    result.assign(reinterpret_cast<const char*>(out), size);
  else
    error = tjGetErrorStr2(handle);
  tjFree(out);
  tjDestroy(handle);
  if (rc != 0) throw std::runtime_error("libjpeg-turbo could not encode the picture: " + error);
  return result;
}

}  // namespace

bool QtOffersJpegWriter() {
  for (const QByteArray& format : QImageWriter::supportedImageFormats())
    if (format == "jpeg" || format == "jpg") return true;
  return false;
}

std::string EncodeJpeg(const QImage& aImage, bool aQtWriter, int aQuality) {
  if (aImage.isNull()) throw std::runtime_error("an empty picture has no JPEG file");
  return aQtWriter ? QtEncode(aImage, "jpeg", aQuality) : TurboEncode(aImage, aQuality);
}

std::string EncodeImage(const QImage& aImage, TImageFileFormat aFormat) {
  if (aImage.isNull()) throw std::runtime_error("an empty picture has no file");
  // A drawing cancelled just before its encoding is not encoded.
  ThrowIfWorkCancelled();
  if (aFormat == TImageFileFormat::PNG) return QtEncode(aImage, "png", -1);
  // The check is cheap next to an encoding, and a program that never ran the
  // set-up still gets its file.
  static const bool qtJpeg = QtOffersJpegWriter();
  return EncodeJpeg(aImage, qtJpeg, kJpegQuality);
}

QImage NewRenderImage(int aWidth, int aHeight) {
  CheckPictureSize(aWidth, aHeight);
  QImage image(aWidth, aHeight, QImage::Format_ARGB32);
  if (image.isNull())
    throw std::runtime_error("no memory for a picture of " + std::to_string(aWidth) + " x " +
                             std::to_string(aHeight) + " pixels");
  image.fill(Qt::white);
  return image;
}

}  // namespace mrl
