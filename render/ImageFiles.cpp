#include "render/ImageFiles.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>
#include <QPainter>

#include <png.h>
#include <turbojpeg.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/WorkCancel.h"
#include "windows/PictureSize.h"

namespace mrl {

namespace {

std::string QtEncode(const QImage& aImage, const char* aFormat, int aQuality) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, aFormat);
  writer.setQuality(aQuality);
  if (!writer.write(aImage))
    throw std::runtime_error("the picture could not be encoded as " + std::string(aFormat) + ": " +
                             writer.errorString().toStdString());
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// PNG through libpng row by row, so that the compression of a large
// picture, seconds of it, gives way to a cancel between two bands of rows.
// (Qt's writer takes the picture in one call and leaks its row table when
// its output refuses a piece.) libpng reports errors by longjmp: the frames
// it may jump over hold no C++ objects.
constexpr int kPngRowsPerCancelCheck = 32;

struct TPngState {
  std::string* Out;
  char Error[160];
};

void PngError(png_structp aPng, png_const_charp aMessage) {
  auto* state = static_cast<TPngState*>(png_get_error_ptr(aPng));
  std::snprintf(state->Error, sizeof state->Error, "%s", aMessage);
  png_longjmp(aPng, 1);
}

void PngWarning(png_structp, png_const_charp) {}

void PngWrite(png_structp aPng, png_bytep aData, png_size_t aLength) {
  bool failed = false;
  try {
    static_cast<TPngState*>(png_get_io_ptr(aPng))->Out->append(reinterpret_cast<const char*>(aData), aLength);
  } catch (...) {
    failed = true;
  }
  if (failed) png_error(aPng, "no memory for the PNG file");
}

void PngFlush(png_structp) {}

enum class TPngResult { Written, Cancelled, Failed };

// The rows come from aRows(y), in order, each a row of Format_RGB32 or (with
// aAlpha) Format_ARGB32 pixels.
template <class FRows>
TPngResult WritePng(int aWidth, int aHeight, bool aAlpha, FRows&& aRows, TPngState& aState) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &aState, PngError, PngWarning);
  if (png == nullptr) return TPngResult::Failed;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return TPngResult::Failed;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return TPngResult::Failed;
  }
  png_set_write_fn(png, &aState, PngWrite, PngFlush);
  const bool alpha = aAlpha;
  const int height = aHeight;
  png_set_IHDR(png, info, static_cast<png_uint_32>(aWidth), static_cast<png_uint_32>(height), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // A 32-bit pixel in memory: B, G, R, A on a little-endian machine,
  // A, R, G, B on a big-endian one; the filler byte of RGB32 is dropped.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
  png_set_bgr(png);
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
#else
  if (alpha)
    png_set_swap_alpha(png);
  else
    png_set_filler(png, 0, PNG_FILLER_BEFORE);
#endif
  for (int y = 0; y < height; ++y) {
    if (y % kPngRowsPerCancelCheck == 0 && WorkCancelled()) {
      png_destroy_write_struct(&png, &info);
      return TPngResult::Cancelled;
    }
    // A row source that throws (a drawing cancelled, no memory for a band)
    // must not be jumped over: it answers null and the encoding ends here.
    const uchar* row = aRows(y);
    if (row == nullptr) {
      png_destroy_write_struct(&png, &info);
      return TPngResult::Cancelled;
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return TPngResult::Written;
}

TPngResult WritePng(const QImage& aImage, TPngState& aState) {
  return WritePng(aImage.width(), aImage.height(), aImage.format() == QImage::Format_ARGB32,
                  [&](int y) { return aImage.constScanLine(y); }, aState);
}

std::string PngEncode(const QImage& aImage) {
  const bool direct = aImage.format() == QImage::Format_RGB32 || aImage.format() == QImage::Format_ARGB32;
  const QImage converted =
      direct ? QImage()
             : aImage.convertToFormat(aImage.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  std::string out;
  TPngState state{&out, {}};
  switch (WritePng(direct ? aImage : converted, state)) {
    case TPngResult::Written: return out;
    case TPngResult::Cancelled: throw EWorkCancelled();
    default: throw std::runtime_error(std::string("the picture could not be encoded as png: ") + state.Error);
  }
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
  if (aFormat == TImageFileFormat::PNG) return PngEncode(aImage);
  // The check is cheap next to an encoding, and a program that never ran the
  // set-up still gets its file.
  static const bool qtJpeg = QtOffersJpegWriter();
  return EncodeJpeg(aImage, qtJpeg, kJpegQuality);
}

namespace {

// Pages of the kernel's, untouched until written: a picture's rows only
// take memory once painted, and give it back when dropped.
class TLazyPixels {
 public:
  explicit TLazyPixels(std::size_t aBytes) : FBytes(aBytes) {
    void* p = ::mmap(nullptr, aBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) throw std::runtime_error("no address space for a picture of " + std::to_string(aBytes) + " bytes");
    FData = static_cast<uchar*>(p);
  }
  ~TLazyPixels() { ::munmap(FData, FBytes); }
  TLazyPixels(const TLazyPixels&) = delete;
  TLazyPixels& operator=(const TLazyPixels&) = delete;
  uchar* Data() const { return FData; }
  // The whole pages within [aFrom, aFrom + aBytes) untouched again.
  void Drop(std::size_t aFrom, std::size_t aBytes) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t from = (aFrom + page - 1) / page * page;
    const std::size_t to = (aFrom + aBytes) / page * page;
    if (to > from) ::madvise(FData + from, to - from, MADV_DONTNEED);
  }

 private:
  uchar* FData = nullptr;
  std::size_t FBytes;
};

}  // namespace

std::string EncodePngInBands(int aWidth, int aHeight, int aBandRows, const std::function<void(QPainter&)>& aDraw) {
  CheckPictureSize(aWidth, aHeight);
  ThrowIfWorkCancelled();
  aBandRows = std::clamp(aBandRows, 1, aHeight);
  const std::size_t rowBytes = static_cast<std::size_t>(aWidth) * 4;
  TLazyPixels pixels(rowBytes * static_cast<std::size_t>(aHeight));
  // The picture at its whole size, so that every band is drawn on the same
  // device: Qt's raster engine cuts lines at the device's edges, which
  // places their pixels, and leaves a clip to the pixels it writes.
  QImage picture(pixels.Data(), aWidth, aHeight, static_cast<qsizetype>(rowBytes), QImage::Format_ARGB32);
  int bandTop = 0, bandRows = 0;
  // What a band's drawing threw, raised again once libpng is left.
  std::exception_ptr failure;
  auto rows = [&](int y) -> const uchar* {
    if (y >= bandTop + bandRows) {
      try {
        pixels.Drop(static_cast<std::size_t>(bandTop) * rowBytes, static_cast<std::size_t>(bandRows) * rowBytes);
        bandTop = y;
        bandRows = std::min(aBandRows, aHeight - y);
        // White, as NewRenderImage starts every picture.
        std::memset(picture.scanLine(bandTop), 0xFF, static_cast<std::size_t>(bandRows) * rowBytes);
        QPainter painter(&picture);
        painter.setClipRect(QRect(0, bandTop, aWidth, bandRows));
        aDraw(painter);
        painter.end();
      } catch (...) {
        failure = std::current_exception();
        return nullptr;
      }
    }
    return picture.constScanLine(y);
  };
  std::string out;
  TPngState state{&out, {}};
  // Every pixel painted on white is opaque: the rows are written as RGB, as
  // EncodeImage writes a picture drawn whole and made opaque.
  const TPngResult result = WritePng(aWidth, aHeight, false, rows, state);
  if (failure) std::rethrow_exception(failure);
  switch (result) {
    case TPngResult::Written: return out;
    case TPngResult::Cancelled: throw EWorkCancelled();
    default: throw std::runtime_error(std::string("the picture could not be encoded as png: ") + state.Error);
  }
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
