// Do the chart and screen drawings give on several worker threads at once the very pictures the main thread draws?
#include <QImage>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "render/RenderSetup.h"
#include "render/chart/ChartRenderer.h"
#include "render/monitoring/MonitoringRenderer.h"
#include "windows/MonitoringFixture.h"
#include "render/RenderingFixture.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/chart/ChartTimes.h"
#include "windows/monitoring/MonitoringFrameModel.h"

namespace mrl::windowstest {
namespace {

using RenderThreads = TRenderingFixture<MonitoringFixture>;

// Draws one chart and one monitoring screen on the main thread, then again and again on four
// workers, and demands identical pictures. Both models are filled completely before the first
// drawing, and the workers then read them by reference with no lock, so a drawing that altered a
// model or used unguarded shared state could show up as a differing picture.
TEST_F(RenderThreads, WorkersDrawWhatTheMainThreadDraws) {
  TTestDevice* d = NewDevice<TTestDoubleParameter, TTestDoubleParameter>("Котельная", 1, false);
  SetPolled(d, true);
  d->SetLastPoll(1);
  TChartStatisticModel chart(true);
  chart.SetCaption("Котельная");
  chart.Attach(d);
  // The horizontal axis counts in days, so i / 86400.0 is i seconds and the 500 points span 499
  // seconds.
  const double x0 = LocalX(kT);
  for (int i = 0; i < 500; ++i) {
    chart.Lines()[0]->AddPoint(x0 + i / 86400.0, std::sin(i / 20.0) * 10);
    chart.Lines()[1]->AddPoint(x0 + i / 86400.0, i % 37);
  }
  chart.ApplySettings();

  // A screen with a tiled background and an element of each kind.
  QImage tile(7, 5, QImage::Format_ARGB32);
  tile.fill(0xFF336699);
  // One white pixel in the middle of the tile makes a shifted or wrongly repeated background
  // visible; a plain tile would hide it.
  tile.setPixel(3, 2, 0xFFFFFFFF);
  const std::string file = FDir + "/tile.png";
  ASSERT_TRUE(tile.save(QString::fromStdString(file)));
  TMonitoringFrameModel screen(false);
  screen.SetSize(640, 480 + TMonitoringFrameModel::kToolbarHeight);
  screen.BackgroundImageVisible = true;
  screen.SetBackgroundImagePath(file);
  screen.BackgroundImageWrapMode = TMonitoringWrapMode::Tile;
  auto text = std::make_unique<TTextMonitoringElement>();
  text->SetPosition(10, 10);
  text->SetSize(200, 40);
  text->Adjust();
  // The screen takes ownership here and leaves the local pointer null, so an element is set up
  // fully before it is handed over.
  screen.AddMonitoringElement(std::move(text));
  auto bar = std::make_unique<TBarMonitoringElement>();
  bar->SetPosition(220, 10);
  bar->SetSize(60, 200);
  bar->Orientation = TBarMonitoringElement::TOrientation::Vertical;
  bar->Value = 30;
  screen.AddMonitoringElement(std::move(bar));
  auto arrow = std::make_unique<TArrowMonitoringElement>();
  arrow->SetPosition(300, 10);
  arrow->SetSize(200, 200);
  screen.AddMonitoringElement(std::move(arrow));
  auto schematic = std::make_unique<TSchematicMonitoringElement>();
  schematic->SetPosition(520, 10);
  schematic->SetSize(60, 60);
  schematic->SetObject(d);
  screen.AddMonitoringElement(std::move(schematic));

  // The reference pictures are finished before any worker starts, so they show what a single
  // thread draws.
  const QImage chartPicture = RenderChartImage(chart, 800, 600);
  const QImage screenPicture = RenderMonitoringFrame(screen, kT);
  constexpr int kThreads = 4, kRounds = 3;
  // The counters are atomic because the workers raise them at the same time; each comparison picks
  // one of the two and increments it.
  std::atomic<int> same{0}, differ{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t)
    workers.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        (RenderChartImage(chart, 800, 600) == chartPicture ? same : differ)++;
        (RenderMonitoringFrame(screen, kT) == screenPicture ? same : differ)++;
      }
    });
  // Joining comes before the counts are read and before the models go out of scope; destroying a
  // thread still joinable would end the program.
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(differ.load(), 0);
  // Two pictures, four threads and three rounds make 24 matches, so a drawing that was skipped
  // fails the test too.
  EXPECT_EQ(same.load(), 2 * kThreads * kRounds);
}

}  // namespace
}  // namespace mrl::windowstest
