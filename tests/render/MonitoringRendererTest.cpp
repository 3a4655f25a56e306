// The monitoring screen's drawing, by pixel samples: gauges, dial, badges, wrap modes, flashes, regions, snapshots, areas.
#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/Threshold.h"
#include "platform/Files.h"
#include "render/ImageFiles.h"
#include "render/RenderSetup.h"
#include "render/ControlImage.h"
#include "render/monitoring/MonitoringRenderer.h"
#include "windows/MonitoringFixture.h"
#include "render/RenderingFixture.h"
#include "windows/PdfTools.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"
#include "windows/monitoring/MonitoringFrameModel.h"

namespace mrl::windowstest {
namespace {

using test::AddThreshold;

// The fill laid under the partial repaint in the animation frame test. A pixel still holding it
// afterwards was not painted, and no colour expected there comes near it.
constexpr QRgb kMagenta = 0xFFFF00FF;

std::string ArtifactsFolder() {
  const std::string folder = std::string(MRL_BINARY_DIR) + "/test-artifacts/windows";
  std::filesystem::create_directories(folder);
  return folder;
}

// Pictures are kept for a person to look at; the checks read the image in memory. A later save
// under the same name replaces the earlier picture.
void SaveArtifact(const QImage& aImage, const std::string& aName) {
  aImage.save(QString::fromStdString(ArtifactsFolder() + "/" + aName + ".png"));
}

// Channels within aTolerance of the expected colour.
testing::AssertionResult Near(const QImage& aImage, int aX, int aY, QRgb aExpected, int aTolerance = 6) {
  const QRgb got = aImage.pixel(aX, aY);
  // The distance is the largest difference of the three colour channels, and alpha does not count.
  // The default 6 still tells the zones apart: 0xFFF7F784 and 0xFFF7CE84 differ in green alone, by
  // 247 - 206 = 41.
  const int d = std::max({std::abs(qRed(got) - qRed(aExpected)), std::abs(qGreen(got) - qGreen(aExpected)),
                          std::abs(qBlue(got) - qBlue(aExpected))});
  if (d <= aTolerance) return testing::AssertionSuccess();
  // The hex format is switched on after the coordinates are written, so they stay decimal while
  // both colours print in hex, as the tests spell them.
  return testing::AssertionFailure() << "pixel (" << aX << ", " << aY << ") is " << std::hex << got << ", expected "
                                     << aExpected;
}

class MonitoringRendering : public TRenderingFixture<MonitoringFixture> {
 protected:
  void TearDown() override {
    // The installed list outlives a test. Clearing it brings back the built-in pictures, which the
    // test of those pictures relies on whatever ran before it.
    SetMonitoringPictures(nullptr);
    TRenderingFixture::TearDown();
  }
  // A screen whose picture is aWidth × aHeight.
  static std::unique_ptr<TMonitoringFrameModel> Screen(int aWidth, int aHeight) {
    auto screen = std::make_unique<TMonitoringFrameModel>(false);
    // SetSize takes the whole frame, toolbar included, while the picture holds just the part
    // without it. The toolbar's height is therefore added here, and the sizes and sample points in
    // the tests are those of the picture.
    screen->SetSize(aWidth, aHeight + TMonitoringFrameModel::kToolbarHeight);
    return screen;
  }
};

TEST_F(MonitoringRendering, TheBarShowsItsZonesItsColourAndADashedLineAtTheValue) {
  auto screen = Screen(200, 160);
  auto owned = std::make_unique<TBarMonitoringElement>();  // 180 x 140: a paint box of 178 x 138 at (1, 1)
  // The screen takes ownership of the element below. The raw pointer stays valid as long as the
  // screen lives, and lets the test change the element between two drawings.
  TBarMonitoringElement* bar = owned.get();
  bar->SetSize(182, 142);
  bar->Minimum = -50;
  bar->Maximum = 50;
  bar->LowLimits[2] = -40;  // High Below
  bar->LowLimits[0] = -30;  // Low Below
  bar->HighLimits[1] = 40;  // Medium Above
  bar->HighLimits[0] = 60;  // outside the range: no zone
  bar->Value = 20;
  screen->AddMonitoringElement(std::move(owned));
  // x of a value in the picture: 1 + 180 · (v + 50) / 100
  const auto x = [](double v) { return static_cast<int>(1 + 180 * (v + 50) / 100); };
  QImage image = RenderMonitoringFrame(*screen, kT);
  SaveArtifact(image, "monitoring-bar");
  // Each sample is taken well inside its zone, so that rounding at a border cannot matter: -45
  // falls at 1 + 180 * 5 / 100 = 10, -35 at 28, -20 at 55, 10 at 109, 30 at 145 and 45 at 172.
  EXPECT_TRUE(Near(image, x(-45), 30, 0xFFF78484));
  EXPECT_TRUE(Near(image, x(-35), 30, 0xFFF7F784));
  EXPECT_TRUE(Near(image, x(-20), 30, 0xFF84BE84));
  EXPECT_TRUE(Near(image, x(10), 30, kMonitoringGreen)) << "the bar from 0 to the value";
  EXPECT_TRUE(Near(image, x(30), 30, 0xFF84BE84));
  EXPECT_TRUE(Near(image, x(45), 30, 0xFFF7CE84));
  // The dashed line at the value: black dashes with gaps between them.
  int black = 0, other = 0;
  // The value 20 lies at x = 127. A row counts as a dash when one of the columns 126 to 128 is
  // nearly black, which allows for a line smoothed over two columns. Asking for both many black
  // rows and many others rejects a missing line as well as a solid one.
  for (int y = 2; y < 100; ++y) {
    bool dash = false;
    for (int dx = -1; dx <= 1; ++dx) dash = dash || Near(image, x(20) + dx, y, 0xFF000000, 40);
    (dash ? black : other)++;
  }
  EXPECT_GT(black, 20);
  EXPECT_GT(other, 10);
  // Blinking: the bar's colour at a fixed t.
  bar->AlarmColorAnimation.StartValue = 0xFFFF0000;
  bar->AlarmColorAnimation.StopValue = 0xFFF78484;
  bar->AlarmColorAnimation.Start(kT);
  EXPECT_TRUE(Near(RenderMonitoringFrame(*screen, kT), x(10), 30, 0xFFFF0000));
  image = RenderMonitoringFrame(*screen, kT + 250);
  SaveArtifact(image, "monitoring-bar-blink");
  // 250 ms is half way between the two colours, about 0xFFFB4242. With the fifth of the way
  // expected after 100 ms in the animation frame test, this fixes a steady run of 500 ms.
  EXPECT_TRUE(Near(image, x(10), 30, InterpolateColor(0xFFFF0000, 0xFFF78484, 0.5), 2));
}

TEST_F(MonitoringRendering, AVerticalBarGrowsUpFromItsMinimumAtTheBottom) {
  auto screen = Screen(160, 200);
  auto owned = std::make_unique<TBarMonitoringElement>();  // a paint box of 140 x 180 at (1, 1)
  TBarMonitoringElement* bar = owned.get();
  bar->SetSize(142, 182);
  bar->Orientation = TBarMonitoringElement::TOrientation::Vertical;
  bar->Minimum = -50;
  bar->Maximum = 50;
  bar->LowLimits[2] = -40;
  bar->LowLimits[0] = -30;
  bar->HighLimits[1] = 40;
  bar->Value = 20;
  screen->AddMonitoringElement(std::move(owned));
  // y of a value in the picture: the minimum at the box's bottom edge.
  const auto y = [](double v) { return static_cast<int>(1 + 180 - 180 * (v + 50) / 100); };
  constexpr int kColumn = 100;  // right of the ticks and their numbers
  const QImage image = RenderMonitoringFrame(*screen, kT);
  SaveArtifact(image, "monitoring-bar-vertical");
  // The picture holds tick numbers, whose edges depend on the font drawing, so a small share may
  // differ: 0.005 of 160 x 200 is 160 pixels. The samples below still check the zones when the
  // control picture is being rewritten.
  rendertest::ExpectMatchesControl("monitoring-bar-vertical", image, 0.005);
  // The vertical axis is turned over, so low values have large y: -45 falls at 181 - 9 = 172 and
  // 45 at 181 - 171 = 10. Zones drawn from the top down would swap the colours of these two
  // samples.
  EXPECT_TRUE(Near(image, kColumn, y(-45), 0xFFF78484)) << "the lowest zone at the bottom";
  EXPECT_TRUE(Near(image, kColumn, y(-35), 0xFFF7F784));
  EXPECT_TRUE(Near(image, kColumn, y(-20), 0xFF84BE84));
  EXPECT_TRUE(Near(image, kColumn, y(10), kMonitoringGreen)) << "the bar from 0 up to the value";
  EXPECT_TRUE(Near(image, kColumn, y(30), 0xFF84BE84)) << "above the value";
  EXPECT_TRUE(Near(image, kColumn, y(45), 0xFFF7CE84)) << "the high zone at the top";
  // The dashed line across the bar at the value.
  int black = 0, other = 0;
  // The same count as for the horizontal bar, turned by a quarter: along the row of the value 20,
  // y = 55, give or take one row.
  for (int x = 40; x < 140; ++x) {
    bool dash = false;
    for (int dy = -1; dy <= 1; ++dy) dash = dash || Near(image, x, y(20) + dy, 0xFF000000, 40);
    (dash ? black : other)++;
  }
  EXPECT_GT(black, 20);
  EXPECT_GT(other, 10);
}

// The topmost row in which two pictures differ near the column.
int FirstDifferentRow(const QImage& aA, const QImage& aB, int aX) {
  // Rows are searched from the top over 13 columns, so a thin tip that is a little off the column
  // is still found. Both pictures must have one size, and aX must be at least 6 pixels from either
  // side, as the bounds are not checked here.
  for (int y = 0; y < aA.height(); ++y)
    for (int x = aX - 6; x <= aX + 6; ++x)
      if (aA.pixel(x, y) != aB.pixel(x, y)) return y;
  // No difference at all gives -1, which lies outside the caller's range of 21 give or take 2, so
  // an arrow that was not drawn fails the test.
  return -1;
}

TEST_F(MonitoringRendering, TheArrowPointsAtTheValueAndATinySpanStillDraws) {
  auto screen = Screen(420, 420);
  auto owned = std::make_unique<TArrowMonitoringElement>();
  TArrowMonitoringElement* arrow = owned.get();
  arrow->SetSize(402, 402);  // a paint box of 400 x 400 at (1, 1)
  arrow->Maximum = 100;
  arrow->Value = 50;
  screen->AddMonitoringElement(std::move(owned));
  QImage image = RenderMonitoringFrame(*screen, kT);
  SaveArtifact(image, "monitoring-arrow");
  // With NaN as its value the element is drawn without the arrow. Comparing this picture with the
  // first one finds the arrow by itself, whatever the ring and the scale look like behind it.
  arrow->Value = std::nan("");
  const QImage without = RenderMonitoringFrame(*screen, kT);
  arrow->Value = 50;
  // The tip at (W / 2, 0.05 H) of the paint box: where the arrow starts to
  // change the picture.
  EXPECT_NEAR(FirstDifferentRow(image, without, 1 + 200), 1 + 20, 2);
  EXPECT_TRUE(Near(image, 1 + 200, 1 + 200, 0xFF808080, 12)) << "the arrow's body";
  EXPECT_TRUE(Near(image, 1 + 60, 1 + 300, kMonitoringGreen, 12)) << "the ring, holding no zone";

  // Ranges narrower than 0.0001: the ring, no zone, the arrow at the left end.
  for (const double maximum : {0.00005, 0.0}) {
    SCOPED_TRACE(maximum);
    arrow->Maximum = maximum;
    arrow->Value = 0.00003;
    // For the maximum 0.00005 this limit lies inside the range and would make a zone on a wider
    // span. The green samples below show that a tiny span draws none.
    arrow->HighLimits[0] = 0.00001;
    image = RenderMonitoringFrame(*screen, kT);
    // Both maximums write to one name, so after a full run the picture left there is that of the
    // maximum 0.
    SaveArtifact(image, "monitoring-arrow-tiny-span");
    EXPECT_TRUE(Near(image, 1 + 100, 1 + 380, 0xFF808080, 12)) << "pointing left";
    EXPECT_TRUE(Near(image, 1 + 200, 1 + 40, kMonitoringGreen, 12)) << "no zone: the ring shows the colour";
    EXPECT_TRUE(Near(image, 1 + 380, 1 + 370, kMonitoringGreen, 12)) << "no zone sector at the right end";
  }
}

// Solid squares: the kind pictures grey, each badge a colour of its index.
struct TSolidPictures final : IMonitoringPictures {
  // Green falls by 13 with each index and stays in range up to index 19, so badges can be told
  // apart with a tolerance of 0. Index 4, for example, gives (68, 203, 116) and index 13 gives
  // (221, 86, 121).
  static QRgb ColorOf(int aIndex) { return qRgb(aIndex * 17 % 256, 255 - aIndex * 13, aIndex * 29 % 256); }
  QImage Picture(int aIndex, int aSize) const override {
    QImage image(aSize, aSize, QImage::Format_ARGB32);
    image.fill(ColorOf(aIndex));
    return image;
  }
};

TEST_F(MonitoringRendering, SchematicBadgesSitInTheirCorners) {
  SetMonitoringPictures(std::make_shared<TSolidPictures>());
  // Two parameters: one in error leaves its channel correct.
  TTestDevice* device = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("Печь", 1, false);
  auto* p = device->Channels()[0]->Parameters()[0].get();
  SetPolled(device, true);
  device->SetLastPoll(1);
  p->SetError("x");  // poll badge 4, error badge 13
  // The limit lies so low that an ordinary value is above it. The error is dropped while the
  // threshold is processed and set again afterwards, because the element has to show the error
  // badge and the threshold badge together.
  AddThreshold<TDoubleThreshold>(*p, TNumericThreshold::TDirection::Up, TThreshold::TSignificance::Medium, -1e9);
  p->DropErrors();
  p->Thresholds()[0]->Proceed();
  p->SetError("x");
  auto screen = Screen(100, 100);
  auto owned = std::make_unique<TSchematicMonitoringElement>();
  owned->SetPosition(10, 10);
  owned->SetSize(60, 60);
  owned->SetObject(p);
  TSchematicMonitoringElement* e = owned.get();
  screen->AddMonitoringElement(std::move(owned));
  // The state is checked before the drawing, so that a wrong badge number is not reported as a
  // wrongly placed picture. The order is poll, alert, threshold.
  ASSERT_EQ(e->Badges(), (TSchematicBadges{4, 13, 8}));
  const QImage image = RenderMonitoringFrame(*screen, kT);
  SaveArtifact(image, "monitoring-schematic");
  // R = (10, 10)-(70, 70): poll at right-bottom less 18, alert at +2, threshold at left-bottom.
  EXPECT_TRUE(Near(image, 70 - 18 + 1, 70 - 18 + 1, TSolidPictures::ColorOf(4), 0));
  // The far end of the 16 pixel badge: it starts at 70 - 18 = 52 and its last pixel is 67, which
  // leaves two pixels to the element's edge. Near and far samples together fix both place and
  // size.
  EXPECT_TRUE(Near(image, 70 - 3, 70 - 3, TSolidPictures::ColorOf(4), 0));
  EXPECT_TRUE(Near(image, 12 + 1, 12 + 1, TSolidPictures::ColorOf(13), 0));
  EXPECT_TRUE(Near(image, 12 + 14, 12 + 14, TSolidPictures::ColorOf(13), 0));
  EXPECT_TRUE(Near(image, 12 + 1, 70 - 3, TSolidPictures::ColorOf(8), 0));
  // The kind picture is 32 pixels wide and centred in the 60 of the element, so it covers 24 to 55
  // and keeps clear of the badges in the corners.
  EXPECT_TRUE(Near(image, 40, 40, TSolidPictures::ColorOf(11), 0)) << "the kind picture in the middle";
  EXPECT_TRUE(Near(image, 40, 12 + 1, 0xFFF0F0F0, 0)) << "nothing at the top right";
  EXPECT_TRUE(Near(image, 68, 14, 0xFFF0F0F0, 0));
  // Not polled: the kind picture alone.
  SetPolled(device, false);
  // The error and the threshold are still set on the parameter here. Ending the polling alone has
  // to take the badges away.
  const QImage quiet = RenderMonitoringFrame(*screen, kT);
  EXPECT_TRUE(Near(quiet, 70 - 3, 70 - 3, 0xFFF0F0F0, 0));
  EXPECT_TRUE(Near(quiet, 40, 40, TSolidPictures::ColorOf(11), 0));
}

TEST_F(MonitoringRendering, SchematicElementsShowTheBuiltInPicturesOfTheirKindAndState) {
  // No list installed: the pictures the build drew into the program.
  TTestDevice* device = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("Печь", 1, false);
  TChannel* channel = device->Channels()[0].get();
  auto* p = channel->Parameters()[0].get();
  SetPolled(device, true);
  device->SetLastPoll(1);
  p->SetError("x");
  AddThreshold<TDoubleThreshold>(*p, TNumericThreshold::TDirection::Up, TThreshold::TSignificance::Medium, -1e9);
  p->DropErrors();
  p->Thresholds()[0]->Proceed();
  p->SetError("x");
  auto screen = Screen(250, 80);
  struct Placed {
    TSchematicMonitoringElement* Element;
    int Kind;
    TSchematicBadges Badges;
  };
  std::vector<Placed> placed;
  // Each object is paired with the index of its kind picture. The device and the channel hold the
  // parameter that is in error, so all three have something to show.
  const std::vector<std::pair<IGUIDAble*, int>> objects = {{device, 0}, {channel, 10}, {p, 11}};
  for (std::size_t i = 0; i < objects.size(); ++i) {
    auto owned = std::make_unique<TSchematicMonitoringElement>();
    // The elements stand at x = 10, 90 and 170 with a gap of 20 between them, and the last one
    // ends at 230, inside the picture's 250.
    owned->SetPosition(10 + 80.0 * static_cast<double>(i), 10);
    owned->SetSize(60, 60);
    owned->SetObject(objects[i].first);
    placed.push_back({owned.get(), objects[i].second, {}});
    screen->AddMonitoringElement(std::move(owned));
  }
  // The alert 13 and the threshold 8 of the one parameter show on its channel and device too. The
  // poll badge does not follow: it stays 1 there, since the second parameter has no error, and is
  // 4 on the parameter itself.
  placed[0].Badges = {1, 13, 8};
  placed[1].Badges = {1, 13, 8};
  placed[2].Badges = {4, 13, 8};
  const QImage image = RenderMonitoringFrame(*screen, kT);
  SaveArtifact(image, "monitoring-schematic-pictures");
  // No text is drawn here, so no pixel may leave the control's tolerance of a few levels. The
  // comparison with the source pictures below is exact.
  rendertest::ExpectMatchesControl("monitoring-schematic-pictures", image, 0.0);

  // Every opaque pixel of each picture lands where the element puts it.
  const auto expectAt = [&](int aIndex, int aSize, int aLeft, int aTop) {
    const QImage picture = QImage(QString(":/schematic/%1-%2.png").arg(aIndex).arg(aSize))
                               .convertToFormat(QImage::Format_ARGB32);
    // A missing resource loads as a null image of size 0 x 0 and is caught here. The assertion
    // leaves just this lambda, so the other pictures are still checked.
    ASSERT_EQ(picture.size(), QSize(aSize, aSize)) << aIndex;
    int opaque = 0, wrong = 0;
    for (int y = 0; y < aSize; ++y)
      for (int x = 0; x < aSize; ++x)
        if (qAlpha(picture.pixel(x, y)) == 255) {
          ++opaque;
          // Pixels that are partly transparent are passed over, as they are mixed with the
          // background. An opaque one must arrive unchanged, which also shows that the picture was
          // not scaled.
          wrong += !Near(image, aLeft + x, aTop + y, picture.pixel(x, y), 0) ? 1 : 0;
        }
    // A picture with hardly an opaque pixel would pass the next check without proving anything. At
    // least an eighth must be opaque: more than 128 pixels at size 32 and more than 32 at size 16.
    EXPECT_GT(opaque, aSize * aSize / 8) << aIndex;
    EXPECT_EQ(wrong, 0) << "picture " << aIndex << " at " << aLeft << ", " << aTop;
  };
  for (const Placed& e : placed) {
    ASSERT_EQ(e.Element->Picture(), e.Kind);
    ASSERT_EQ(e.Element->Badges(), e.Badges);
    const int left = static_cast<int>(e.Element->X()), top = static_cast<int>(e.Element->Y());
    // 14 is (60 - 32) / 2, which centres the kind picture. In the lines below, 18 is the badge's
    // 16 pixels and a margin of 2.
    expectAt(e.Kind, 32, left + 14, top + 14);
    expectAt(e.Badges.Poll, 16, left + 60 - 18, top + 60 - 18);
    expectAt(e.Badges.Alert, 16, left + 2, top + 2);
    expectAt(e.Badges.Threshold, 16, left + 2, top + 60 - 18);
  }
  // Every index of the list has both sizes.
  for (int index : {0, 1, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13, 14})
    for (int size : {16, 32}) EXPECT_EQ(MonitoringPictures()->Picture(index, size).size(), QSize(size, size)) << index;
  // Index 2 is a gap in the list: asking for it gives a null picture rather than a failure.
  EXPECT_TRUE(MonitoringPictures()->Picture(2, 16).isNull());
}

TEST_F(MonitoringRendering, EachWrapModePlacesTheBackgroundItsWay) {
  // 40 x 20: red left half, blue right half.
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::red);
  {
    // The block ends the painter before the picture is saved, so that the file holds the finished
    // drawing.
    QPainter p(&picture);
    p.fillRect(20, 0, 20, 20, Qt::blue);
  }
  const std::string file = FDir + "/plan.png";
  ASSERT_TRUE(picture.save(QString::fromStdString(file)));
  auto screen = Screen(100, 60);
  screen->BackgroundImageVisible = true;
  screen->SetBackgroundImagePath(file);
  // W is the white of the screen where the picture does not reach. The two halves differ in
  // colour, so a sample shows which part of the picture landed there, not merely that something
  // did.
  constexpr QRgb R = 0xFFFF0000, B = 0xFF0000FF, W = 0xFFFFFFFF;
  // Fit scales by the smaller of 100 / 40 and 60 / 20, giving 100 x 50 with 5 white rows above and
  // below. Stretch fills the screen, and its halves meet at x = 50. Tile repeats every 40 x 20, so
  // x = 70 shows column 30, which is blue. Center and Place put the unscaled picture at (30, 20).
  struct {
    TMonitoringWrapMode Mode;
    const char* Name;
    std::vector<std::tuple<int, int, QRgb>> Samples;
  } const cases[] = {
      {TMonitoringWrapMode::Original, "original", {{10, 10, R}, {30, 10, B}, {50, 10, W}, {10, 30, W}}},
      {TMonitoringWrapMode::Fit, "fit", {{10, 2, W}, {10, 30, R}, {90, 30, B}, {50, 58, W}}},
      {TMonitoringWrapMode::Stretch, "stretch", {{10, 57, R}, {90, 2, B}, {48, 30, R}, {52, 30, B}}},
      {TMonitoringWrapMode::Tile, "tile", {{10, 10, R}, {50, 10, R}, {70, 10, B}, {10, 30, R}, {90, 50, R}}},
      {TMonitoringWrapMode::Center, "center", {{35, 30, R}, {65, 30, B}, {10, 30, W}, {50, 10, W}}},
      {TMonitoringWrapMode::Place, "place", {{35, 30, R}, {65, 30, B}, {10, 30, W}, {50, 10, W}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    screen->BackgroundImageWrapMode = c.Mode;
    const QImage image = RenderMonitoringFrame(*screen, kT);
    SaveArtifact(image, std::string("monitoring-wrap-") + c.Name);
    for (const auto& [x, y, color] : c.Samples) EXPECT_TRUE(Near(image, x, y, color, 8));
  }
  // A picture larger than the screen: Place shrinks it as Fit does.
  QImage wide(400, 60, QImage::Format_RGB32);
  wide.fill(Qt::blue);
  const std::string wideFile = FDir + "/wide.png";
  ASSERT_TRUE(wide.save(QString::fromStdString(wideFile)));
  screen->SetBackgroundImagePath(wideFile);
  // The scale is 100 / 400, which makes the picture 100 x 15, at about y = 22 to 37. Row 30 is
  // inside it and row 10 above it.
  screen->BackgroundImageWrapMode = TMonitoringWrapMode::Place;
  const QImage placed = RenderMonitoringFrame(*screen, kT);
  EXPECT_TRUE(Near(placed, 50, 30, B, 8));
  EXPECT_TRUE(Near(placed, 50, 10, W, 8)) << "100 x 15 in the middle";
}

TEST_F(MonitoringRendering, TheTextsFlashColourIsFixedByTheTime) {
  auto screen = Screen(120, 80);
  auto owned = std::make_unique<TTextMonitoringElement>();
  TTextMonitoringElement* text = owned.get();
  text->SetSize(120, 80);
  text->FontSize = 60;
  // A full block character: the middle of the element is covered by the glyph, so a sample there
  // is the text's own colour, free of smoothed edges.
  text->Text = "\u2588";
  text->Update(nullptr);
  text->UpdateColorAnimation.Start(kT);
  screen->AddMonitoringElement(std::move(owned));
  const QImage start = RenderMonitoringFrame(*screen, kT);
  SaveArtifact(start, "monitoring-text-flash");
  // The green falls evenly from 0x80 to 0x40 at 375 ms and to 0 at 750 ms. The time is passed in
  // with each drawing, so the test needs no waiting.
  EXPECT_TRUE(Near(start, 60, 40, 0xFF008000, 2));
  EXPECT_TRUE(Near(RenderMonitoringFrame(*screen, kT + 375), 60, 40, 0xFF004000, 2));
  EXPECT_TRUE(Near(RenderMonitoringFrame(*screen, kT + 750), 60, 40, 0xFF000000, 2));
  // Half opacity over the light grey fill.
  text->FontOpacity = 0.5f;
  // Black at half opacity over 0xF0 gives 0xF0 / 2 = 0x78 in each channel.
  EXPECT_TRUE(Near(RenderMonitoringFrame(*screen, kT + 750), 60, 40, qRgb(0x78, 0x78, 0x78), 3));
  // The copied flash: a green glow inside the edge, gone after 0.2 s.
  text->StartCopyFlash(kT + 1000);
  const QImage copied = RenderMonitoringFrame(*screen, kT + 1000);
  SaveArtifact(copied, "monitoring-copy-flash");
  EXPECT_TRUE(Near(copied, 0, 40, 0xFF008000, 4)) << "full green at the edge";
  EXPECT_FALSE(Near(copied, 5, 40, 0xFFF0F0F0, 4)) << "fading inwards";
  EXPECT_TRUE(Near(copied, 12, 40, 0xFFF0F0F0, 0)) << "eight pixels wide";
  // The second drawing is made exactly 200 ms after the start, so the end of the flash itself must
  // already be free of the glow.
  EXPECT_TRUE(Near(RenderMonitoringFrame(*screen, kT + 1200), 2, 40, 0xFFF0F0F0, 0));
}

TEST_F(MonitoringRendering, AnAnimationFramePaintsOnlyTheMovingElements) {
  auto screen = Screen(300, 100);
  auto blinking = std::make_unique<TBarMonitoringElement>();
  blinking->SetPosition(10, 10);
  blinking->Maximum = 10;
  blinking->Value = 5;
  blinking->AlarmColorAnimation.StartValue = 0xFFFF0000;
  blinking->AlarmColorAnimation.StopValue = 0xFFF78484;
  blinking->AlarmColorAnimation.Start(kT);
  screen->AddMonitoringElement(std::move(blinking));
  auto still = std::make_unique<TTextMonitoringElement>();
  still->SetPosition(200, 10);
  still->SetSize(80, 40);
  screen->AddMonitoringElement(std::move(still));
  const std::vector<TMonitoringRect> rects = screen->AnimatedRects(kT + 100);
  // The text has no running animation and must not ask for a repaint, so the one rectangle is that
  // of the blinking bar.
  ASSERT_EQ(rects.size(), 1u);
  QRegion region;
  // Element rectangles have fractional edges. Rounding them outwards to whole pixels keeps a
  // partly covered edge pixel inside the region.
  for (const auto& r : rects) region += QRect(QRectF(r.X, r.Y, r.Width, r.Height).toAlignedRect());
  QImage image(300, 100, QImage::Format_ARGB32);
  image.fill(kMagenta);
  {
    QPainter painter(&image);
    // The renderer is given the time the rectangles were asked for, so the region and the drawn
    // colour belong to the same moment.
    TMonitoringRenderer(painter, kT + 100).Paint(*screen, region);
  }
  SaveArtifact(image, "monitoring-region");
  EXPECT_TRUE(Near(image, 250, 80, kMagenta, 0));
  EXPECT_TRUE(Near(image, 5, 5, kMagenta, 0));
  EXPECT_TRUE(Near(image, 240, 30, kMagenta, 0)) << "the still text is not painted again";
  // 100 ms of the 500 is a fifth of the way between the two colours.
  EXPECT_TRUE(Near(image, 50, 50, InterpolateColor(0xFFFF0000, 0xFFF78484, 0.2), 2)) << "the bar at its colour of t";
}

TEST_F(MonitoringRendering, SnapshotsAreJpgPngOrOnePagePdfAndOtherExtensionsFail) {
  auto screen = std::make_unique<TMonitoringFrameModel>(false);
  screen->SetSize(320, 262);  // never laid out: 320 x 240
  auto text = std::make_unique<TTextMonitoringElement>();
  text->SetPosition(20, 20);
  text->FontStyle.Bold = true;
  text->Adjust();  // as the settings dialog leaves a new element
  screen->AddMonitoringElement(std::move(text));
  const std::string png = screen->SaveMonitoringImage(".png");
  QImage decoded;
  ASSERT_TRUE(decoded.loadFromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG"));
  EXPECT_EQ(decoded.size(), QSize(320, 240));
  SaveArtifact(decoded, "monitoring-snapshot");
  EXPECT_TRUE(Near(decoded, 22, 22, 0xFFF0F0F0, 0)) << "the element painted without any window";
  // Glyph shapes depend on the font, so the text is not compared pixel by pixel. Counting the dark
  // pixels in its area is enough to show that it was drawn.
  int dark = 0;
  for (int y = 20; y < 60; ++y)
    for (int x = 20; x < 200; ++x) dark += qGray(decoded.pixel(x, y)) < 80;
  EXPECT_GT(dark, 50) << "with its text";
  const std::string jpg = screen->SaveMonitoringImage(".jpg");
  ASSERT_GT(jpg.size(), 2u);
  // The two bytes open every JPEG stream. PNG has its letters after one leading byte, and PDF
  // starts with its own mark, so the checks below read the format from the data itself.
  EXPECT_EQ(jpg.substr(0, 2), "\xFF\xD8");
  const std::string pdf = screen->SaveMonitoringImage(".pdf");
  const std::string file = FDir + "/snapshot.pdf";
  EXPECT_EQ(InfoValue(PdfTool({"pdfinfo"}, file, pdf), "Pages"), "1");
  const std::vector<std::string> images = Lines(PdfTool({"pdfimages", "-list"}, file, pdf));
  ASSERT_EQ(images.size(), 3u) << "two header lines and one picture";
  // Of the columns pdfimages prints, just the first five are read. They show that the page holds
  // the screen as one picture at its full size, not scaled down.
  std::istringstream columns(images[2]);
  std::string page, number, type, width, height;
  columns >> page >> number >> type >> width >> height;
  EXPECT_EQ(type, "image");
  EXPECT_EQ(width + "x" + height, "320x240");
  // The extension is compared exactly.
  EXPECT_THROW(screen->SaveMonitoringImage(".PDF"), std::runtime_error);
  EXPECT_THROW(screen->SaveMonitoringImageToFile(FDir + "/shot.PDF"), std::runtime_error);
  // The extension must be refused before the file is opened, so that no empty file is left behind.
  EXPECT_FALSE(std::filesystem::exists(FDir + "/shot.PDF"));
  screen->SaveMonitoringImageToFile(FDir + "/shot.png");
  EXPECT_EQ(ReadFileBytes(FDir + "/shot.png").substr(1, 3), "PNG");
  // Formats 0, 1, 2 of the web page.
  TMonitoringWebFrame web(*screen);
  EXPECT_EQ(web.Save(0, nullptr).substr(0, 2), "\xFF\xD8");
  EXPECT_EQ(web.Save(1, nullptr).substr(1, 3), "PNG");
  EXPECT_EQ(web.Save(2, nullptr).substr(0, 5), "%PDF-");
  EXPECT_ANY_THROW(web.Save(3, nullptr));
  // A report of the screen: its snapshots, the window following live values.
  IReportTarget& report = *screen;
  EXPECT_TRUE(report.ReportAutoUpdateMode());
  EXPECT_EQ(report.ReportFormats(), (std::vector<TReportFormat>{TReportFormat::JPG, TReportFormat::PNG, TReportFormat::PDF}));
  EXPECT_EQ(report.ExportReport(TReportFormat::PDF).substr(0, 5), "%PDF-");
  EXPECT_EQ(report.ExportReport(TReportFormat::PNG).substr(1, 3), "PNG");
  // TXT is not among the formats listed above, and asking for it has to throw rather than fall
  // back to another one.
  EXPECT_THROW(report.ExportReport(TReportFormat::TXT), std::runtime_error);
}

TEST_F(MonitoringRendering, AScreenBeyondThePixelBudgetOrAPDFPageIsRefusedWithTheSizeText) {
  // 16384 x 16384 keeps to the side limit of a PNG but has 268435456 pixels, eight times the
  // budget. 14401 x 60 is far below the budget and one pixel too wide for a PDF page, so the same
  // screen is refused as PDF and made as PNG.
  struct Case {
    int Width, Height;
    const char* Extension;
    const char* Refusal;  // null: the snapshot is made
  } const cases[] = {
      {16384, 16384, ".png",
       "Размер изображения 16384x16384 недопустим: ширина и высота от 1 до 16384, не более 33554432 пикселей"},
      {16384, 16384, ".pdf",
       "Размер изображения 16384x16384 недопустим: ширина и высота от 3 до 14400, не более 33554432 пикселей"},
      {16384, 16406, ".jpg",
       "Размер изображения 16384x16406 недопустим: ширина и высота от 1 до 16384, не более 33554432 пикселей"},
      {14401, 60, ".pdf",
       "Размер изображения 14401x60 недопустим: ширина и высота от 3 до 14400, не более 33554432 пикселей"},
      {14401, 60, ".png", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + c.Extension);
    auto screen = Screen(c.Width, c.Height);
    if (c.Refusal == nullptr) {
      EXPECT_FALSE(screen->SaveMonitoringImage(c.Extension).empty());
      continue;
    }
    try {
      screen->SaveMonitoringImage(c.Extension);
      // Reached when nothing was thrown. An exception of another type is not caught here and fails
      // the test as well.
      ADD_FAILURE() << "made";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.Refusal);
    }
  }
}

TEST_F(MonitoringRendering, ATiledBackgroundRepeatsItsPictureFromTheCorner) {
  // 3 x 2: a red column, a green one, a blue one; the second row darker.
  QImage tile(3, 2, QImage::Format_ARGB32);
  // The six pixels all differ, so a tile that is shifted, mirrored or smoothed shows up in the
  // exact comparison below.
  const QRgb colours[2][3] = {{0xFFFF0000, 0xFF00FF00, 0xFF0000FF}, {0xFF800000, 0xFF008000, 0xFF000080}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) tile.setPixel(x, y, colours[y][x]);
  const std::string file = FDir + "/tile.png";
  ASSERT_TRUE(tile.save(QString::fromStdString(file)));
  // Neither side is a multiple of the tile: 301 = 100 * 3 + 1 and 203 = 101 * 2 + 1. The last
  // column and row therefore hold tiles that are cut off.
  auto screen = Screen(301, 203);
  screen->BackgroundImageVisible = true;
  screen->SetBackgroundImagePath(file);
  screen->BackgroundImageWrapMode = TMonitoringWrapMode::Tile;
  const QImage image = RenderMonitoringFrame(*screen, kT);
  SaveArtifact(image, "monitoring-tiles");
  rendertest::ExpectMatchesControl("monitoring-tiles", image, 0.0);
  int wrong = 0;
  // The control comparison allows a few levels of difference, while this one allows none. The
  // remainders of x and y give the tile's pixel, as the first tile starts at (0, 0).
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) wrong += image.pixel(x, y) != colours[y % 2][x % 3] ? 1 : 0;
  EXPECT_EQ(wrong, 0) << "of " << image.width() * image.height();
}

TEST_F(MonitoringRendering, AreasListTheElementsWithEscapedHints) {
  // A device without channels: its hint is its tree node's text alone.
  TTestDevice* device = NewDevice<>("Печь \"№1\" & <A>", 0, false);
  TDevicesTreeFrameModel tree;
  tree.Attach(device);
  TMonitoringFrameModel screen(false);
  std::vector<std::string> lines;
  // A screen without elements adds no line, so the same list can be filled by the second call.
  screen.GetAreasHTMForWebInterface(lines);
  EXPECT_TRUE(lines.empty());
  auto text = std::make_unique<TTextMonitoringElement>();
  // The fractions check the rounding of the edges: 10.4 becomes 10 and 20.6 becomes 21. With the
  // default size of 180 x 40 the far corner is 190.4 and 60.6, written as 190 and 61.
  text->SetPosition(10.4, 20.6);
  screen.AddMonitoringElement(std::move(text));
  auto schematic = std::make_unique<TSchematicMonitoringElement>();
  schematic->SetPosition(100, 0);
  schematic->SetObject(device);
  screen.AddMonitoringElement(std::move(schematic));
  TMonitoringWebFrame web(screen);
  web.ExportHTMForWebInterface(lines);
  // The areas come in the order in which the elements were added. The quotes, the ampersand and
  // the angle brackets of a hint are escaped, since they would otherwise end the title attribute
  // or be read as markup.
  const std::vector<std::string> expected = {
      "<area shape=\"rect\" coords=\"10,21,190,61\" href=\"javascript:void(0)\" "
      "title=\"&lt;постоянный текст&gt;\">",
      "<area shape=\"rect\" coords=\"100,0,140,40\" href=\"javascript:void(0)\" "
      "title=\"Печь &quot;№1&quot; &amp; &lt;A&gt;\">",
  };
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace mrl::windowstest
