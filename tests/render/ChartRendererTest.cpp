// Does the chart drawing put each line, gap, threshold, dash and legend box where the document says, and do the saved JPG, PNG and PDF files hold the picture at the export size?
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "core/Threshold.h"
#include "platform/Files.h"
#include "render/ImageFiles.h"
#include "render/ControlImage.h"
#include "render/RenderSetup.h"
#include "render/RenderingFixture.h"
#include "render/chart/ChartRenderer.h"
#include "windows/PdfTools.h"
#include "windows/WindowsFixture.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/chart/ChartTimes.h"

namespace mrl::windowstest {
namespace {

constexpr double kSecond = 1.0 / 86400;

std::string ArtifactDir() {
  const std::string dir = std::string(MRL_BINARY_DIR) + "/test-artifacts/windows/";
  ForceDirectories(dir);
  return dir;
}

class ChartRendering : public TRenderingFixture<WindowsFixture> {
 protected:
  static void AddThreshold(TParameter* aParameter, double aValue) {
    std::unique_ptr<TThreshold> t = aParameter->CreateThreshold();
    dynamic_cast<TDoubleThreshold*>(t.get())->SetValue(aValue);
    aParameter->Thresholds().push_back(std::move(t));
  }
  static bool Near(QColor a, uint32_t aARGB, int aTolerance = 40) {
    const QColor b = QColor::fromRgba(aARGB);
    return std::abs(a.red() - b.red()) <= aTolerance && std::abs(a.green() - b.green()) <= aTolerance &&
           std::abs(a.blue() - b.blue()) <= aTolerance;
  }
  // Whether a pixel of the colour lies within one pixel up or down.
  static bool ColourAround(const QImage& aImage, int aX, int aY, uint32_t aARGB) {
    for (int dy = -1; dy <= 1; ++dy)
      if (Near(aImage.pixelColor(aX, aY + dy), aARGB)) return true;
    return false;
  }
  // The lengths of the runs of the colour and of anything else along a row.
  static std::vector<int> Runs(const QImage& aImage, int aY, int aFrom, int aTo, uint32_t aARGB, bool& aFirstOn) {
    std::vector<int> runs;
    bool on = false;
    for (int x = aFrom; x < aTo; ++x) {
      const bool c = Near(aImage.pixelColor(x, aY), aARGB, 10);
      if (runs.empty()) {
        aFirstOn = c;
        on = c;
        runs.push_back(0);
      }
      if (c != on) {
        runs.push_back(0);
        on = c;
      }
      ++runs.back();
    }
    return runs;
  }
};

TEST_F(ChartRendering, LinesGapsThresholdsDashesAndLegendBoxesAtTheirPixels) {
  TTestDevice* d = NewDevice<TTestDoubleParameter, TTestDoubleParameter, TTestDoubleParameter>("Котельная", 1, false);
  AddThreshold(d->Parameters()[1], 15);
  TChartStatisticModel chart(true);
  chart.SetCaption("Котельная: температуры");
  chart.Attach(d);
  chart.Settings.ShowThresholds = true;
  chart.Settings.ShowMinMax = true;
  const double x0 = LocalX(kT);
  TChartLine& flat = *chart.Lines()[0];     // red at 11 (off the grid), a gap at 60 s
  TChartLine& rising = *chart.Lines()[1];   // blue, 0 to 20, a threshold at 15
  TChartLine& hidden = *chart.Lines()[2];   // green, hidden
  for (int s : {0, 20, 40}) flat.AddPoint(x0 + s * kSecond, 11);
  flat.AddNullPoint(x0 + 60 * kSecond, 11);
  for (int s : {80, 100}) flat.AddPoint(x0 + s * kSecond, 11);
  rising.AddPoint(x0, 0);
  rising.AddPoint(x0 + 100 * kSecond, 20);
  hidden.AddPoint(x0, 5);
  hidden.AddPoint(x0 + 100 * kSecond, 6);
  hidden.Visible = false;
  for (const auto& line : chart.Lines()) {
    chart.UpdateThresholdsSeries(*line);
    chart.UpdateMinMaxSeries(*line);
  }
  chart.ApplySettings();

  QImage image = NewRenderImage(1280, 1024);
  QPainter painter(&image);
  TChartViewport viewport;
  viewport.XMin = x0 - 5 * kSecond;
  viewport.XMax = x0 + 105 * kSecond;
  viewport.YMin = -2;
  viewport.YMax = 25;
  TChartRenderer renderer(painter, image.size(), viewport);
  renderer.Draw(chart);
  painter.end();
  ASSERT_TRUE(image.save(QString::fromStdString(ArtifactDir() + "chart-pixels.png")));

  auto px = [&](double s) { return static_cast<int>(std::lround(renderer.DateTimeToScreenX(x0 + s * kSecond))); };
  auto py = [&](double y) { return static_cast<int>(std::lround(renderer.ValueToScreenY(y))); };
  // The line's colour on it, the background in its gap.
  EXPECT_TRUE(ColourAround(image, px(10), py(11), 0xFFFF0000));
  EXPECT_TRUE(ColourAround(image, px(90), py(11), 0xFFFF0000));
  for (int dy = -2; dy <= 2; ++dy) EXPECT_EQ(image.pixel(px(61), py(11) + dy), qRgb(255, 255, 255)) << dy;

  // The threshold at 15 in its line's blue, dotted: single pixels apart.
  // The row of a horizontal line: the one of the three around it with the
  // most of its colour.
  auto row = [&](double aY) {
    int best = py(aY), most = -1;
    for (int r = py(aY) - 1; r <= py(aY) + 1; ++r) {
      int n = 0;
      for (int x = px(5); x < px(45); ++x) n += Near(image.pixelColor(x, r), 0xFF0000FF, 10) ? 1 : 0;
      if (n > most) {
        most = n;
        best = r;
      }
    }
    return best;
  };
  bool firstOn = false;
  std::vector<int> dots = Runs(image, row(15), px(5), px(45), 0xFF0000FF, firstOn);
  ASSERT_GT(dots.size(), 10u);
  for (std::size_t i = firstOn ? 0 : 1; i + 1 < dots.size(); i += 2) EXPECT_EQ(dots[i], 1) << i;
  // The maximum line at 20, dashed: runs of several pixels with gaps between.
  std::vector<int> dashes = Runs(image, row(20), px(5), px(45), 0xFF0000FF, firstOn);
  ASSERT_GT(dashes.size(), 6u);
  for (std::size_t i = 1; i + 1 < dashes.size(); ++i) {
    const bool on = (i % 2 == 0) == firstOn;
    if (on) EXPECT_GE(dashes[i], 3) << i;
    else EXPECT_GE(dashes[i], 1) << i;
  }
  // The hidden line is not drawn, and its legend box has no check mark.
  ASSERT_EQ(renderer.Legend().size(), 3u);
  auto dark = [&](const QRectF& aBox) {
    int n = 0;
    for (int y = static_cast<int>(aBox.top()) + 2; y < static_cast<int>(aBox.bottom()) - 2; ++y)
      for (int x = static_cast<int>(aBox.left()) + 2; x < static_cast<int>(aBox.right()) - 2; ++x)
        if (qGray(image.pixel(x, y)) < 100) ++n;
    return n;
  };
  EXPECT_GT(dark(renderer.Legend()[0].CheckBox), 4);
  EXPECT_EQ(renderer.Legend()[2].Line, &hidden);
  EXPECT_EQ(dark(renderer.Legend()[2].CheckBox), 0);
  EXPECT_FALSE(ColourAround(image, px(50), py(5.5), 0xFF008000));
}

TEST_F(ChartRendering, ManualYBoundsMeetThePlotsEdgesWhileAutomaticOnesKeepTwentyPixelsFree) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("A", 1, false);
  const double x0 = LocalX(kT);
  struct Case {
    const char* Name;
    bool Manual;
    double Bottom, Top;  // the values at the plot's bottom and top edges, or NaN
    double Offset;       // pixels between the data's extremes and the edges
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Case& c : {Case{"automatic", false, nan, nan, 20}, Case{"manual", true, 10, 30, 0}}) {
    SCOPED_TRACE(c.Name);
    TChartStatisticModel chart(true);
    TChartLine& line = chart.AddParameterSeries(d->Parameters()[0]);
    // The data spans 12..28 for the automatic case and exactly the bounds
    // for the manual one.
    const double low = c.Manual ? c.Bottom : 12, high = c.Manual ? c.Top : 28;
    line.AddPoint(x0, low);
    line.AddPoint(x0 + 50 * kSecond, low);
    line.AddPoint(x0 + 51 * kSecond, high);
    line.AddPoint(x0 + 100 * kSecond, high);
    chart.Settings.YBoundariesAutomatic = !c.Manual;
    chart.Settings.YBoundariesManual = c.Manual;
    chart.YMinBoundary = 10;
    chart.YMaxBoundary = 30;
    chart.ApplySettings();
    QImage image = NewRenderImage(800, 600);
    QPainter painter(&image);
    TChartRenderer renderer(painter, image.size());
    renderer.Draw(chart);
    painter.end();
    image.save(QString::fromStdString(ArtifactDir() + "chart-y-" + c.Name + ".png"));
    rendertest::ExpectMatchesControl(std::string("chart-y-") + c.Name, image, 0.005);

    const QRectF plot = renderer.PlotRect();
    if (c.Manual) {
      EXPECT_DOUBLE_EQ(renderer.AxisYMin(), 10);
      EXPECT_DOUBLE_EQ(renderer.AxisYMax(), 30);
    }
    EXPECT_NEAR(renderer.ValueToScreenY(low), plot.bottom() - c.Offset, 0.5);
    EXPECT_NEAR(renderer.ValueToScreenY(high), plot.top() + c.Offset, 0.5);
    // The drawn line lies where the edges and the offset say.
    const int px = static_cast<int>(std::lround(renderer.DateTimeToScreenX(x0 + 25 * kSecond)));
    const int qx = static_cast<int>(std::lround(renderer.DateTimeToScreenX(x0 + 75 * kSecond)));
    EXPECT_TRUE(ColourAround(image, px, static_cast<int>(std::lround(plot.bottom() - c.Offset)), line.Color));
    EXPECT_TRUE(ColourAround(image, qx, static_cast<int>(std::lround(plot.top() + c.Offset)), line.Color));
  }
}

TEST_F(ChartRendering, ColumnReductionDrawsWhatEveryPointWouldDraw) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("A", 1, false);
  TChartStatisticModel chart(true);
  TChartLine& line = chart.AddParameterSeries(d->Parameters()[0]);
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0, 3);
  const double x0 = LocalX(kT);
  double y = 50;
  for (int i = 0; i < 200000; ++i) {
    y += noise(random);
    line.AddPoint(x0 + i * kSecond, y);
  }
  QImage image = NewRenderImage(800, 600);
  QPainter painter(&image);
  TChartRenderer renderer(painter, image.size());
  renderer.Draw(chart);
  painter.end();
  image.save(QString::fromStdString(ArtifactDir() + "chart-dense.png"));

  // Every point drawn as one polyline with the same mapping and pen.
  QImage full = NewRenderImage(800, 600);
  {
    QPainter p(&full);
    p.setClipRect(renderer.PlotRect().adjusted(0, 0, 1, 1));
    p.setPen(QPen(QColor::fromRgba(line.Color), 1));
    QPolygonF points;
    for (std::size_t i = 0; i < line.Count(); ++i)
      points.append(QPointF(renderer.DateTimeToScreenX(line.Series().X(i)), renderer.ValueToScreenY(line.Series().Y(i))));
    p.drawPolyline(points);
  }
  int drawn = 0, differ = 0;
  const QRect plot = renderer.PlotRect().toRect().adjusted(1, 1, -1, -1);
  for (int py = plot.top(); py <= plot.bottom(); ++py)
    for (int px = plot.left(); px <= plot.right(); ++px) {
      const bool a = image.pixel(px, py) == QColor::fromRgba(line.Color).rgb();
      const bool b = full.pixel(px, py) == QColor::fromRgba(line.Color).rgb();
      drawn += b ? 1 : 0;
      differ += a != b ? 1 : 0;
    }
  ASSERT_GT(drawn, 10000);
  EXPECT_LT(differ, drawn / 50) << drawn;
}

// Labels of whole numbers over a tall picture, and beside them a first time
// mark nearer the edge than half a time: each label stays readable.
TEST_F(ChartRendering, AxisLabelsNeitherRepeatNorLeaveThePicture) {
  TChartStatisticModel chart(true);  // no lines: whole numbers 0 to 1, a day from midnight
  chart.PeriodStart = kT - 12 * 3600000;
  chart.PeriodEnd = chart.PeriodStart + 86400000;
  QImage image = NewRenderImage(1280, 1024);
  QPainter painter(&image);
  TChartRenderer renderer(painter, image.size());
  renderer.Draw(chart);
  painter.end();
  image.save(QString::fromStdString(ArtifactDir() + "chart-axis-labels.png"));
  // One label per value: "0" and "1", not twenty that read the same.
  EXPECT_EQ(renderer.YTickPixels().size(), 2u);
  // The time labels' runs of inked columns under the plot: the first is as
  // wide as the next, not cut by the picture's left edge.
  const QRectF plot = renderer.PlotRect();
  std::vector<std::pair<int, int>> runs;
  for (int x = 0, start = -1; x < image.width(); ++x) {
    bool ink = false;
    for (int y = static_cast<int>(plot.bottom()) + 5; y < image.height() && !ink; ++y)
      ink = qGray(image.pixel(x, y)) < 128;
    if (ink && start < 0) start = x;
    // Letters of one label are at most a few pixels apart.
    if (!ink && start >= 0) {
      bool gap = true;
      for (int k = x; k < std::min(image.width(), x + 4) && gap; ++k)
        for (int y = static_cast<int>(plot.bottom()) + 5; y < image.height() && gap; ++y)
          gap = qGray(image.pixel(k, y)) >= 128;
      if (gap) {
        runs.emplace_back(start, x);
        start = -1;
      }
    }
  }
  ASSERT_GE(runs.size(), 2u);
  EXPECT_LE(runs[0].first, 2) << "the first time sits against the left edge";
  EXPECT_NEAR(runs[0].second - runs[0].first, runs[1].second - runs[1].first, 2);
}

TEST_F(ChartRendering, SavedFilesHoldTheExportSizeWhateverTheWindowSize) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("A", 1, false);
  TChartStatisticModel chart(true);
  chart.SetSize(300, 200);
  TChartLine& line = chart.AddParameterSeries(d->Parameters()[0]);
  const double x0 = LocalX(kT);
  for (int i = 0; i < 100; ++i) line.AddPoint(x0 + i * 60 * kSecond, std::sin(i / 10.0));
  ASSERT_TRUE(ChartPictureRendererInstalled());

  QImage png;
  const std::string pngFile = chart.SaveChart(TChartImageFormat::PNG);
  ASSERT_TRUE(png.loadFromData(reinterpret_cast<const uchar*>(pngFile.data()), static_cast<int>(pngFile.size()), "PNG"));
  EXPECT_EQ(png.size(), QSize(1280, 1024));
  QImage jpg;
  const std::string jpgFile = chart.SaveChart(TChartImageFormat::JPG);
  ASSERT_TRUE(jpg.loadFromData(reinterpret_cast<const uchar*>(jpgFile.data()), static_cast<int>(jpgFile.size()), "JPG"));
  EXPECT_EQ(jpg.size(), QSize(1280, 1024));

  const std::string pdf = chart.SaveChart(TChartImageFormat::PDF);
  const std::string file = FDir + "/chart.pdf";
  const std::vector<std::string> images = Lines(PdfTool({"pdfimages", "-list"}, file, pdf));
  ASSERT_EQ(images.size(), 3u) << PdfTool({"pdfimages", "-list"}, file, pdf);  // two header lines, one image
  std::istringstream row(images[2]);
  std::string page, num, type;
  int width = 0, height = 0;
  row >> page >> num >> type >> width >> height;
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 1024);
  const std::string info = PdfTool({"pdfinfo"}, file, pdf);
  EXPECT_EQ(InfoValue(info, "Pages"), "1");
  EXPECT_EQ(InfoValue(info, "Page size").rfind("1280 x 1024 pts", 0), 0u) << InfoValue(info, "Page size");

  // A size the file may hold but no picture can have.
  for (const int32_t bad : {0, 20000}) {
    chart.ExportWidth = bad;
    EXPECT_THROW(chart.SaveChart(TChartImageFormat::PNG), std::invalid_argument) << bad;
  }
}

TEST_F(ChartRendering, APictureBeyondThePixelBudgetOrAPDFPageIsRefusedWithTheSizeText) {
  TTestDevice* d = NewDevice<TTestDoubleParameter>("A", 1, false);
  TChartStatisticModel chart(true);
  TChartLine& line = chart.AddParameterSeries(d->Parameters()[0]);
  line.AddPoint(LocalX(kT), 1);
  struct Case {
    int32_t Width, Height;
    TChartImageFormat Format;
    const char* Refusal;  // null: the picture is made
  } const cases[] = {
      {16384, 16384, TChartImageFormat::PNG,
       "Размер изображения 16384x16384 недопустим: ширина и высота от 1 до 16384, не более 33554432 пикселей"},
      {16384, 16384, TChartImageFormat::PDF,
       "Размер изображения 16384x16384 недопустим: ширина и высота от 3 до 14400, не более 33554432 пикселей"},
      {8193, 4096, TChartImageFormat::JPG,
       "Размер изображения 8193x4096 недопустим: ширина и высота от 1 до 16384, не более 33554432 пикселей"},
      {14401, 100, TChartImageFormat::PDF,
       "Размер изображения 14401x100 недопустим: ширина и высота от 3 до 14400, не более 33554432 пикселей"},
      {2, 2, TChartImageFormat::PDF,
       "Размер изображения 2x2 недопустим: ширина и высота от 3 до 14400, не более 33554432 пикселей"},
      {14401, 100, TChartImageFormat::PNG, nullptr},
      {14400, 3, TChartImageFormat::PDF, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " " +
                 std::to_string(static_cast<int>(c.Format)));
    chart.ExportWidth = c.Width;
    chart.ExportHeight = c.Height;
    if (c.Refusal == nullptr) {
      EXPECT_FALSE(chart.SaveChart(c.Format).empty());
      continue;
    }
    try {
      chart.SaveChart(c.Format);
      ADD_FAILURE() << "made";
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), c.Refusal);
    }
  }
  // The English text.
  TLanguageManager& languages = TLanguageManager::GetInstance();
  const TLanguage saved = languages.Language();
  languages.SetLanguage(TLanguage::English);
  chart.ExportWidth = 14401;
  chart.ExportHeight = 100;
  try {
    chart.SaveChart(TChartImageFormat::PDF);
    ADD_FAILURE() << "made";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "The picture size 14401x100 is not possible: width and height from 3 to 14400, at most 33554432 pixels");
  }
  languages.SetLanguage(saved);
  // The drawing itself refuses the same sizes.
  EXPECT_THROW(NewRenderImage(16384, 16384), std::invalid_argument);
  EXPECT_THROW(NewRenderImage(5793, 5793), std::invalid_argument);
}

TEST_F(ChartRendering, APlottedDayWithLabelsMarkerAndHint) {
  TTestDevice* d = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("Котельная", 1, true);
  AddThreshold(d->Parameters()[0], 70);
  d->Parameters()[0]->SetSymbol("T1");
  d->Parameters()[0]->SetDescription("подача");
  d->Parameters()[1]->SetSymbol("T2");
  d->Parameters()[1]->SetDescription("обратка");
  for (int m = 0; m < 24 * 60; m += 5) {
    TMeasuredData data{{d->Parameters()[0]->MeasureFieldName(), 60 + 15 * std::sin(m / 90.0)},
                       {d->Parameters()[1]->MeasureFieldName(), 40 + 5 * std::cos(m / 200.0)}};
    if (m >= 840 && m < 900) data[1].Value = TDatabaseValue();
    d->WriteToDatabaseDownload(kT - 12 * 3600000 + m * 60000, data, TDevice::TDataSource::dsAutomaticStatistic);
  }
  TChartStatisticModel chart(true);
  chart.SetCaption("Котельная: подача и обратка");
  chart.Attach(d);
  chart.Settings.ShowThresholds = chart.Settings.ShowMinMax = chart.Settings.ShowLabels = true;
  chart.Settings.VerticalLine = true;
  chart.PeriodStart = kT - 12 * 3600000;
  chart.PeriodEnd = kT + 12 * 3600000 - 1000;
  chart.PlotChart();
  chart.VerticalLineFixedXValue = LocalX(kT);
  const QImage day = RenderChartImage(chart, 1280, 1024);
  ASSERT_TRUE(day.save(QString::fromStdString(ArtifactDir() + "chart-day.png")));
  // A label at each line's right end and the foot's fixed moment drawn.
  EXPECT_EQ(chart.FootText(chart.Lines()[0]->MinX(), chart.Lines()[0]->MaxX()), "[[" + UnixMsToLocalText(kT) + "]]");

  // An empty period of a window whose rows were all filtered out.
  chart.Settings.AutomaticStatisticData = false;
  chart.PlotChart();
  EXPECT_EQ(chart.Hint(), TChartStatisticModel::THint::FilteredOut);
  const QImage empty = RenderChartImage(chart, 700, 320);
  ASSERT_TRUE(empty.save(QString::fromStdString(ArtifactDir() + "chart-hint.png")));
}

}  // namespace
}  // namespace mrl::windowstest
