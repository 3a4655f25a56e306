// Drawing with no display: the offscreen application, the shipped faces and JPEG files from either writer.
#include <QColor>
#include <QFontInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <stdexcept>

#include "render/ImageFiles.h"
#include "render/RenderSetup.h"
#include "windows/pdf/PDFDocument.h"

namespace mrl {
namespace {

// Checks the drawing set-up and the picture files made under it, with no display. The first tests
// call SetUpRendering and TearDownRendering by hand and look at the application, the faces and the
// logo in between; the ImageFiles tests hold a TRenderingScope for the whole test instead. The
// application belongs to the process, so one set-up has to be taken down before a test asks for
// another platform. Encoded pictures are judged by decoding them again.
TEST(RenderSetup, MakesAnOffscreenApplicationWithTheShippedFaces) {
  ::unsetenv("QT_QPA_PLATFORM");
  ::unsetenv("DISPLAY");
  // Both variables are cleared before this call, so the platform found below is the set-up's own
  // choice and not one taken from the shell that runs the tests.
  const TRenderEnvironment& environment = SetUpRendering();
  EXPECT_TRUE(environment.OwnApplication);
  EXPECT_EQ(environment.Platform, "offscreen");
  // Addresses are compared, not contents: an equal environment built anew would fail.
  EXPECT_EQ(&SetUpRendering(), &environment) << "a second call answers the same set-up";
  EXPECT_EQ(environment.DefaultFamily, "DejaVu Sans");
  bool mono = false;
  for (const auto& f : environment.FontFamilies) mono = mono || f == "DejaVu Sans Mono";
  EXPECT_TRUE(mono);
  // The application font resolves to the registered face, not to whatever
  // fontconfig would pick.
  EXPECT_EQ(QFontInfo(QGuiApplication::font()).family().toStdString(), "DejaVu Sans");
  // Both programs' PDF documents get the program's logo from here.
  const std::string logo = PDFLogoPicture();
  // Bytes that are no PNG give a null image of size 0 x 0, so the size check also proves that the
  // logo decoded.
  const QImage picture = QImage::fromData(reinterpret_cast<const uchar*>(logo.data()), static_cast<int>(logo.size()), "PNG");
  EXPECT_EQ(picture.size(), QSize(64, 64));
  TearDownRendering();
  EXPECT_TRUE(PDFLogoPicture().empty());
  EXPECT_EQ(RenderEnvironment(), nullptr);
  EXPECT_EQ(QGuiApplication::instance(), nullptr);
}

TEST(RenderSetup, KeepsAPlatformTheEnvironmentNames) {
  ::setenv("QT_QPA_PLATFORM", "minimal", 1);
  EXPECT_EQ(SetUpRendering().Platform, "minimal");
  TearDownRendering();
}

// A red left half and a blue right half survive either JPEG writer.
TEST(ImageFiles, JpegFromEitherWriterDecodesToThePicture) {
  TRenderingScope rendering;
  QImage image = NewRenderImage(64, 32);
  {
    // The painter lives in its own block because it must have finished with the image before the
    // encoder reads it.
    QPainter p(&image);
    p.fillRect(0, 0, 32, 32, QColor(200, 0, 0));
    p.fillRect(32, 0, 32, 32, QColor(0, 0, 200));
  }
  for (const bool qtWriter : {true, false}) {
    SCOPED_TRACE(qtWriter ? "Qt's writer" : "libjpeg-turbo");
    const std::string file = EncodeJpeg(image, qtWriter);
    ASSERT_GT(file.size(), 4u);
    // FF D8 opens every JPEG file. The casts matter where char is signed: there a plain 0xFF byte
    // would compare as -1.
    EXPECT_EQ(static_cast<unsigned char>(file[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(file[1]), 0xD8);
    // Decoded by libjpeg-turbo, whoever wrote it.
    tjhandle handle = tjInitDecompress();
    int width = 0, height = 0, subsampling = 0, colourspace = 0;
    ASSERT_EQ(tjDecompressHeader3(handle, reinterpret_cast<const unsigned char*>(file.data()),
                                  static_cast<unsigned long>(file.size()), &width, &height, &subsampling,
                                  &colourspace),
              0);
    tjDestroy(handle);
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 32);
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(reinterpret_cast<const uchar*>(file.data()), static_cast<int>(file.size())));
    // JPEG is lossy, so the two points lie well away from the colour edge at x = 32 and the limits
    // are loose: 200 has to come back above 150, and 0 below 60.
    const QColor left = decoded.pixelColor(8, 16), right = decoded.pixelColor(56, 16);
    EXPECT_GT(left.red(), 150);
    EXPECT_LT(left.blue(), 60);
    EXPECT_GT(right.blue(), 150);
    EXPECT_LT(right.red(), 60);
  }
  EXPECT_TRUE(QtOffersJpegWriter()) << "Debian's Qt ships its jpeg plug-in";
  // A PNG file starts with the byte 0x89 and then the letters PNG, hence the offset of 1.
  EXPECT_EQ(EncodeImage(image, TImageFileFormat::PNG).substr(1, 3), "PNG");
}

// Every pixel of a PNG file decodes to the picture's own, its channels in
// their order and its alpha kept, whatever the picture's format in memory.
TEST(ImageFiles, PngDecodesToEveryPixelOfThePictureInEachFormat) {
  TRenderingScope rendering;
  // The odd width makes rows need padding: 97 pixels of RGB888 are 291 bytes, which QImage rounds
  // up to 292, so an encoder that took rows as contiguous would skew the picture.
  QImage source(97, 41, QImage::Format_ARGB32);
  uint32_t state = 7;
  for (int y = 0; y < source.height(); ++y)
    for (int x = 0; x < source.width(); ++x) source.setPixel(x, y, state = state * 1664525u + 1013904223u);
  struct Case {
    const char* Name;
    QImage::Format Format;
  } const cases[] = {{"RGB32", QImage::Format_RGB32},
                     {"ARGB32", QImage::Format_ARGB32},
                     {"ARGB32 premultiplied", QImage::Format_ARGB32_Premultiplied},
                     {"RGB888", QImage::Format_RGB888},
                     {"grey", QImage::Format_Grayscale8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const QImage image = source.convertToFormat(c.Format);
    const std::string file = EncodeImage(image, TImageFileFormat::PNG);
    QImage decoded;
    ASSERT_TRUE(
        decoded.loadFromData(reinterpret_cast<const uchar*>(file.data()), static_cast<int>(file.size()), "PNG"));
    EXPECT_EQ(decoded.hasAlphaChannel(), image.hasAlphaChannel());
    // The converted image is the yardstick, not the source, because grey and the RGB formats have
    // already dropped the alpha, and premultiplying rounds the colours.
    const QImage want = image.convertToFormat(QImage::Format_ARGB32);
    const QImage got = decoded.convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(got.size(), want.size());
    // Differences are counted so that a failure gives one message instead of up to 97 * 41 = 3977.
    int differ = 0;
    for (int y = 0; y < want.height(); ++y)
      for (int x = 0; x < want.width(); ++x) differ += got.pixel(x, y) != want.pixel(x, y) ? 1 : 0;
    EXPECT_EQ(differ, 0);
  }
}

TEST(ImageFiles, PictureSizesOutsideTheRangeAreRefused) {
  TRenderingScope rendering;
  // Covers zero, negative sides, a side of 16385, a product that overflows 32 bits, and the
  // smallest int, written as a subtraction because 2147483648 does not fit an int.
  struct Case {
    int Width, Height;
  } const refused[] = {{0, 100}, {100, 0}, {-5, 100}, {16385, 10}, {10, 16385}, {2147483647, 2147483647},
                       {-2147483647 - 1, 1}};
  for (const auto& c : refused) {
    SCOPED_TRACE(std::to_string(c.Width) + " x " + std::to_string(c.Height));
    EXPECT_THROW(NewRenderImage(c.Width, c.Height), std::invalid_argument);
  }
  const QImage one = NewRenderImage(1, 1);
  EXPECT_EQ(one.size(), QSize(1, 1));
  EXPECT_EQ(one.format(), QImage::Format_ARGB32);
  // A new picture starts opaque white; qRgb sets the alpha to 255.
  EXPECT_EQ(one.pixel(0, 0), qRgb(255, 255, 255));
}

}  // namespace
}  // namespace mrl
