// The chart widget's repaint on the screen against the chart drawing alone
// into a picture, in the same run: 10 lines of 1,000,000 points each at
// 1280 x 1024 (goal: widget/drawing <= 1.2).
// Points per line: MRL_BENCH_POINTS (default 1,000,000).
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include "bench/BenchMachine.h"
#include "bench/PlainLoopBench.h"
#include "render/ImageFiles.h"
#include "render/RenderSetup.h"
#include "render/chart/ChartRenderer.h"
#include "tests/support/TestKinds.h"
#include "views/chart/ChartWidget.h"
#include "windows/chart/ChartStatistic.h"

namespace {

using namespace mrl;
using namespace mrl::dbtest;

constexpr int kLines = 10;
constexpr int kWidth = 1280, kHeight = 1024;
// main sets this before the benchmarks run, because the TChart constructor takes its number of
// points per line from it.
int64_t gPoints = 0;

// The member order matters: the widget is built on Chart, and the chart's series on parameters of
// Device. Reverse destruction removes the widget first and the device last.
struct TChart {
  TTestDevice Device;
  TChartStatisticModel Chart{true};
  std::unique_ptr<TChartWidget> Widget;
  TChart() {
    TChannel* c = Device.AddChannel();
    for (int l = 0; l < kLines; ++l) {
      TParameter* p = TTestDevice::AddParameter<TTestDoubleParameter>(c);
      p->SetSymbol("P" + std::to_string(l));
      TChartLine& line = Chart.AddParameterSeries(p);
      for (int64_t i = 0; i < gPoints; ++i)
        line.AddPoint(45000 + static_cast<double>(i) / 86400, 10 * l + 5 * std::sin(i / 1000.0) + (i % 7) * 0.3);
    }
    Widget = std::make_unique<TChartWidget>(Chart);
    Widget->resize(kWidth, kHeight);
    Widget->show();
    // Handles the events caused by show() now, so they do not fall into the first timed repaint.
    QApplication::processEvents();
  }
};

// Made on first use, freed before the application object goes.
std::unique_ptr<TChart> gChart;
TChart& Chart() {
  if (!gChart) gChart = std::make_unique<TChart>();
  return *gChart;
}

void BM_ChartWidget_Repaint(benchmark::State& state) {
  TChart& c = Chart();
  // repaint() paints before it returns, whereas update() would only queue a request and leave the
  // loop timing almost nothing.
  for (auto _ : state) c.Widget->repaint();
}

void BM_ChartRenderer_Image(benchmark::State& state) {
  TChart& c = Chart();
  // The image has the widget's size and is reused, so its allocation stays outside the timing.
  QImage image = NewRenderImage(kWidth, kHeight);
  for (auto _ : state) {
    QPainter painter(&image);
    TChartRenderer(painter, image.size()).Draw(c.Chart);
  }
}

BENCHMARK(BM_ChartWidget_Repaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ChartRenderer_Image)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  const char* points = std::getenv("MRL_BENCH_POINTS");
  // An unset, non-numeric, zero or negative value falls back to 1,000,000.
  gPoints = points != nullptr && std::atoll(points) > 0 ? std::atoll(points) : 1000000;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  TRenderingScope rendering;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mrl::bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double widget = reporter.Time("BM_ChartWidget_Repaint");
  const double drawing = reporter.Time("BM_ChartRenderer_Image");
  if (widget > 0 && drawing > 0)
    std::printf("views: chart widget/drawing = %.3f (goal <= 1.2), widget %.0f ms\n", widget / drawing, widget);
  mrl::bench::PrintMachine();
  std::fflush(stdout);
  // A widget must be destroyed while the QApplication exists. Left to itself, this namespace-scope
  // pointer would be freed only after main had destroyed app.
  gChart.reset();
  benchmark::Shutdown();
  return 0;
}
