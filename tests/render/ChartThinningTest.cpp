// Does a chart thinned to the points its picture reads draw that picture pixel for pixel, drawn whole or a band of rows at a time, and does only a worker's copy thin itself, the window keeping its points?
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "core/Threshold.h"
#include "platform/Files.h"
#include "render/ImageFiles.h"
#include "render/RenderingFixture.h"
#include "render/chart/ChartRenderer.h"
#include "windows/WindowsFixture.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/chart/ChartTimes.h"
#include "windows/chart/ChartWebFrame.h"

namespace mrl::windowstest {
namespace {

constexpr int kThinnedRows = 12000;  // a second apart: dozens of points per pixel column
constexpr int kThinnedWidth = 360, kThinnedHeight = 240;

std::string ThinningArtifactDir() {
  const std::string dir = std::string(MRL_BINARY_DIR) + "/test-artifacts/render/";
  ForceDirectories(dir);
  return dir;
}

int DifferingPixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return -1;
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) n += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
  return n;
}

class ChartThinning : public TRenderingFixture<WindowsFixture> {
 protected:
  void SetUp() override {
    TRenderingFixture<WindowsFixture>::SetUp();
    FDevice = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("Котельная", 1, true);
    std::unique_ptr<TThreshold> t = FDevice->Parameters()[0]->CreateThreshold();
    dynamic_cast<TDoubleThreshold*>(t.get())->SetValue(62);
    FDevice->Parameters()[0]->Thresholds().push_back(std::move(t));
    // Noise over a wave, a run of nulls and single ones, a hole without
    // rows, and a spike: columns whose entry, extremes and exit all differ.
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, 2);
    for (int i = 0; i < kThinnedRows; ++i) {
      if (i >= 7000 && i < 7900) continue;
      double a = 60 + 10 * std::sin(i / 700.0) + noise(random);
      const double b = 40 + 4 * std::cos(i / 1500.0) + noise(random);
      if (i == 3333) a = 95;
      TMeasuredData data{{FDevice->Parameters()[0]->MeasureFieldName(), a},
                         {FDevice->Parameters()[1]->MeasureFieldName(), b}};
      if ((i >= 2000 && i < 2400) || i % 997 == 0) data[0].Value = TDatabaseValue();
      if (i % 1301 == 5) data[1].Value = TDatabaseValue();
      FDevice->WriteToDatabaseDownload(Start() + i * 1000LL, data, TDevice::TDataSource::dsAutomaticStatistic);
    }
  }
  static int64_t Start() { return kT - kThinnedRows * 1000LL; }
  // The window over the rows: both parameters, a view of their difference
  // (unless not asked), thresholds, extremes, labels and the marker line.
  std::unique_ptr<TChartStatisticModel> NewChart(bool aView = true) {
    auto chart = std::make_unique<TChartStatisticModel>(true);
    chart->SetCaption("Котельная: подача и обратка");
    chart->Attach(FDevice);
    if (aView) {
      auto view = std::make_unique<TStatisticDoubleViewChart>();
      view->SetFormula("X0-X1");
      view->Variables() = {{"X0", FDevice->Parameters()[0]->GUID()}, {"X1", FDevice->Parameters()[1]->GUID()}};
      chart->AddStatisticViewSeries(chart->AddStatisticView(std::move(view)));
    }
    chart->Settings.ShowThresholds = chart->Settings.ShowMinMax = chart->Settings.ShowLabels = true;
    chart->Settings.VerticalLine = true;
    chart->ExportWidth = kThinnedWidth;
    chart->ExportHeight = kThinnedHeight;
    chart->PeriodStart = Start();
    chart->PeriodEnd = kT;
    return chart;
  }
  static std::size_t Points(const TChartStatisticModel& aChart) {
    std::size_t n = 0;
    for (const auto& line : aChart.Lines()) n += line->Count();
    return n;
  }
  TTestDevice* FDevice = nullptr;
};

TEST_F(ChartThinning, AThinnedChartDrawsThePictureOfAllItsPoints) {
  struct Case {
    const char* Name;
    std::function<void(TChartStatisticModel&)> Set;
  };
  const Case cases[] = {
      {"lines-gaps-view-thresholds-extremes-labels-marker",
       [](TChartStatisticModel& c) { c.VerticalLineFixedXValue = LocalX(Start() + 5000 * 1000LL + 500); }},
      {"nulls-skipped", [](TChartStatisticModel& c) { c.Settings.SkipNulls = true; }},
      {"relative-time-axis", [](TChartStatisticModel& c) { c.Settings.RelativeDateTime = true; }},
      {"marker-in-a-gap-and-no-labels",
       [](TChartStatisticModel& c) {
         c.Settings.ShowLabels = false;
         c.VerticalLineFixedXValue = LocalX(Start() + 2100 * 1000LL);
       }},
      {"hidden-line-and-manual-y-bounds",
       [](TChartStatisticModel& c) {
         c.Lines()[1]->Visible = false;
         c.Settings.YBoundariesAutomatic = false;
         c.Settings.YBoundariesManual = true;
         c.YMinBoundary = 45;
         c.YMaxBoundary = 75;
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.Name);
    std::unique_ptr<TChartStatisticModel> chart = NewChart();
    test.Set(*chart);
    chart->PlotChart();
    ASSERT_GT(chart->Lines()[2]->Count(), 10000u) << "the view has its values";
    const QImage full = RenderChartImage(*chart, kThinnedWidth, kThinnedHeight);
    full.save(QString::fromStdString(ThinningArtifactDir() + "thinning-" + test.Name + ".png"));
    const std::size_t before = Points(*chart);
    ThinChartForPicture(*chart, kThinnedWidth, kThinnedHeight);
    EXPECT_LT(Points(*chart) * 5, before);
    EXPECT_TRUE(chart->XValues().empty());
    const QImage thinned = RenderChartImage(*chart, kThinnedWidth, kThinnedHeight);
    const bool same = thinned == full;
    EXPECT_TRUE(same) << DifferingPixels(thinned, full) << " pixels differ";
    if (!same) thinned.save(QString::fromStdString(ThinningArtifactDir() + "thinning-" + test.Name + "-thinned.png"));
  }
}

// Each band is the whole drawing on the whole picture's device, clipped to
// the band's rows: cuts through text, lines, the marker and the legend land
// on the pixels of the picture drawn at once.
TEST_F(ChartThinning, APictureDrawnInBandsIsTheFileOfThePictureDrawnWhole) {
  std::unique_ptr<TChartStatisticModel> chart = NewChart();
  chart->PlotChart();
  chart->VerticalLineFixedXValue = LocalX(Start() + 5000 * 1000LL + 500);
  for (const bool thinned : {false, true}) {
    SCOPED_TRACE(thinned ? "thinned" : "every point");
    if (thinned) ThinChartForPicture(*chart, kThinnedWidth, kThinnedHeight);
    const std::string whole = EncodeImage(
        RenderChartImage(*chart, kThinnedWidth, kThinnedHeight).convertToFormat(QImage::Format_RGB32),
        TImageFileFormat::PNG);
    for (const int rows : {1, 7, 64, kThinnedHeight - 1, kThinnedHeight, 10000}) {
      SCOPED_TRACE(rows);
      const std::string banded = SaveChartPNG(*chart, kThinnedWidth, kThinnedHeight, rows);
      if (banded == whole) continue;
      ADD_FAILURE() << DifferingPixels(QImage::fromData(QByteArray::fromStdString(banded)),
                                       QImage::fromData(QByteArray::fromStdString(whole)))
                    << " pixels differ";
      AtomicWriteFile(ThinningArtifactDir() + "bands-" + std::to_string(rows) + ".png", banded);
    }
  }
  // The installed drawing writes a thinned chart's PNG in bands: the same file.
  EXPECT_EQ(chart->SaveChart(TChartImageFormat::PNG),
            EncodeImage(RenderChartImage(*chart, kThinnedWidth, kThinnedHeight).convertToFormat(QImage::Format_RGB32),
                        TImageFileFormat::PNG));
}

TEST_F(ChartThinning, AWorkersCopyThinsItselfAndTheWindowKeepsItsPoints) {
  std::unique_ptr<TChartStatisticModel> window = NewChart();
  window->PlotChart();
  const std::size_t points = Points(*window);
  // The window's own picture leaves its points whole: the screen shows them.
  const std::string own = window->SaveCopyChart(TChartImageFormat::PNG);
  EXPECT_EQ(Points(*window), points);
  EXPECT_FALSE(window->XValues().empty());
  EXPECT_EQ(own, window->SaveChart(TChartImageFormat::PNG));

  // The web picture of the window: a copy that reads the period and thins.
  TChartWebFrame frame(*window);
  const std::string web = frame.Save(1, nullptr);
  std::unique_ptr<TChartStatisticModel> copy = window->ExportCopy(false);
  copy->UpdateChartFromWebInterface(copy->PeriodStart, copy->PeriodEnd, nullptr);
  ASSERT_EQ(Points(*copy), points);
  const std::string whole = copy->SaveChart(TChartImageFormat::PNG);
  EXPECT_EQ(copy->SaveCopyChart(TChartImageFormat::PNG), whole);
  EXPECT_LT(Points(*copy) * 5, points);
  EXPECT_EQ(web, whole);
  EXPECT_EQ(copy->SaveCopyChart(TChartImageFormat::PNG), whole) << "a second picture of a thinned copy";

  // Without views a copy keeps no time stamps of its rows at all.
  std::unique_ptr<TChartStatisticModel> plain = NewChart(false);
  plain->PlotChart();
  EXPECT_FALSE(plain->XValues().empty());
  std::unique_ptr<TChartStatisticModel> plainCopy = plain->ExportCopy(false);
  plainCopy->UpdateChartFromWebInterface(plainCopy->PeriodStart, plainCopy->PeriodEnd, nullptr);
  EXPECT_TRUE(plainCopy->XValues().empty());
  EXPECT_EQ(Points(*plainCopy), Points(*plain));
  EXPECT_EQ(plainCopy->SaveCopyChart(TChartImageFormat::PNG), plain->SaveChart(TChartImageFormat::PNG));
}

}  // namespace
}  // namespace mrl::windowstest
