#pragma once
// Rendered pictures as complete files: PNG and JPEG bytes of a QImage, the
// PNG through libpng, the JPEG through Qt's writer when it has one, else
// through libjpeg-turbo. A work cancelled meanwhile (platform/WorkCancel.h)
// ends the encoding with EWorkCancelled.
#include <QImage>
#include <QPainter>

#include <functional>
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
// The PNG file of the picture aDraw paints on white, made a band of
// aBandRows rows at a time: aDraw paints the whole picture once per band, on
// the picture's whole device with the band as the painter's clip, and only
// the band's rows take memory. So the file is the one EncodeImage writes of
// the picture drawn whole and made opaque, as long as aDraw narrows the clip
// it is given (Qt::IntersectClip) and never replaces it. What aDraw throws
// ends the encoding and is thrown again.
std::string EncodePngInBands(int aWidth, int aHeight, int aBandRows, const std::function<void(QPainter&)>& aDraw);
// A picture of the size, filled white, as every drawing starts from:
// ARGB32; throws std::invalid_argument for a size CheckPictureSize refuses
// (windows/PictureSize.h).
QImage NewRenderImage(int aWidth, int aHeight);

}  // namespace mrl
