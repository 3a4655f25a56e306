#pragma once
// Rendered pictures as complete files: PNG and JPEG bytes of a QImage, the
// PNG through libpng, the JPEG through Qt's writer when it has one, else
// through libjpeg-turbo. A work cancelled meanwhile (platform/WorkCancel.h)
// ends the encoding with EWorkCancelled.
#include <QImage>

#include <string>

namespace mrl {

enum class TImageFileFormat { PNG, JPEG };

// The quality JPEG files are written with.
constexpr int kJpegQuality = 90;

// Throws std::runtime_error when the picture cannot be encoded.
std::string EncodeImage(const QImage& aImage, TImageFileFormat aFormat);
// The same with the writer chosen: Qt's (true) or libjpeg-turbo's (false).
std::string EncodeJpeg(const QImage& aImage, bool aQtWriter, int aQuality = kJpegQuality);
// True when QImageWriter offers "jpeg".
bool QtOffersJpegWriter();
// A picture of the size, filled white, as every drawing starts from:
// ARGB32; throws std::invalid_argument for a size CheckPictureSize refuses
// (windows/PictureSize.h).
QImage NewRenderImage(int aWidth, int aHeight);

}  // namespace mrl
