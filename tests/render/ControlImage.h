#pragma once
// A drawing compared with its control picture, tests/render/control/<name>.png:
// a pixel whose channels differ by more than a few levels is a mismatch, and
// the share of mismatched pixels must stay within the allowed one (text
// drawn by another FreeType moves a few edge pixels). A failure leaves the
// drawing and a diff picture (mismatches red over the control, faded) in
// the test artifacts. MRL_UPDATE_CONTROL=1 writes the control picture from
// the drawing instead, to be looked at before it is committed.
#include <QColor>
#include <QImage>
#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace mrl::rendertest {

inline std::string ControlFolder() { return std::string(MRL_SOURCE_DIR) + "/tests/render/control/"; }

inline std::string ControlArtifactsFolder() {
  const std::string folder = std::string(MRL_BINARY_DIR) + "/test-artifacts/render/";
  std::filesystem::create_directories(folder);
  return folder;
}

inline void ExpectMatchesControl(const std::string& aName, const QImage& aImage, double aAllowedMismatch) {
  constexpr int kTolerance = 8;
  const QImage image = aImage.convertToFormat(QImage::Format_ARGB32);
  const QString control = QString::fromStdString(ControlFolder() + aName + ".png");
  const char* update = std::getenv("MRL_UPDATE_CONTROL");
  if (update != nullptr && std::string(update) == "1") {
    ASSERT_TRUE(image.save(control, "PNG")) << control.toStdString();
    return;
  }
  const QImage expected = QImage(control).convertToFormat(QImage::Format_ARGB32);
  ASSERT_FALSE(expected.isNull()) << "no control picture " << control.toStdString();
  image.save(QString::fromStdString(ControlArtifactsFolder() + aName + ".png"), "PNG");
  // A diff of an earlier run would stand for this one.
  std::error_code gone;
  std::filesystem::remove(ControlArtifactsFolder() + aName + "-diff.png", gone);
  ASSERT_EQ(image.size(), expected.size()) << aName;
  QImage diff(image.size(), QImage::Format_ARGB32);
  long long mismatched = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QRgb a = image.pixel(x, y), b = expected.pixel(x, y);
      const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                              std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
      if (d > kTolerance) {
        ++mismatched;
        diff.setPixel(x, y, qRgb(255, 0, 0));
      } else {
        const int grey = 192 + qGray(b) / 4;
        diff.setPixel(x, y, qRgb(grey, grey, grey));
      }
    }
  const double share = static_cast<double>(mismatched) / (static_cast<double>(image.width()) * image.height());
  if (share > aAllowedMismatch) {
    const std::string file = ControlArtifactsFolder() + aName + "-diff.png";
    diff.save(QString::fromStdString(file), "PNG");
    ADD_FAILURE() << aName << ": " << mismatched << " pixels (" << share * 100 << " %) differ from the control, "
                  << aAllowedMismatch * 100 << " % allowed; the differences are in " << file;
  }
}

}  // namespace mrl::rendertest
