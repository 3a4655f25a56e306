// The chart drawing against a plain QPainter, in the same run: 10 lines of
// 1,000,000 points each drawn at 1280 x 1024 (title, axes, legend and all),
// against drawPolyline of the same points, already in pixels, into the same
// picture (goal: chart/plain <= 0.5, and under 1 s).
// Points per line: MRL_BENCH_POINTS (default 1,000,000).
#include <QImage>
#include <QPainter>
#include <QPolygonF>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "bench/BenchMachine.h"
#include "bench/PlainLoopBench.h"
#include "render/ImageFiles.h"
#include "render/RenderSetup.h"
#include "render/chart/ChartRenderer.h"
#include "tests/support/TestKinds.h"
#include "windows/chart/ChartStatistic.h"

namespace {

using namespace mrl;
using namespace mrl::dbtest;

constexpr int kLines = 10;
// Points per line; main sets it before the first call of Chart(), whose one-time construction
// reads it.
int64_t gPoints = 0;

// Input shared by both benchmarks: the chart model and, line for line in the same order, its
// points converted to pixels.
struct TChart {
  TTestDevice Device;
  TChartStatisticModel Chart{true};
  std::vector<QPolygonF> Polylines;
  TChart() {
    TChannel* c = Device.AddChannel();
    for (int l = 0; l < kLines; ++l) {
      TParameter* p = TTestDevice::AddParameter<TTestDoubleParameter>(c);
      p->SetSymbol("P" + std::to_string(l));
      TChartLine& line = Chart.AddParameterSeries(p);
      // X counts in days, so each point is one second after the last: i = 86400 lands on 45001.
      // The 10 * l offset sets the lines apart.
      for (int64_t i = 0; i < gPoints; ++i)
        line.AddPoint(45000 + static_cast<double>(i) / 86400, 10 * l + 5 * std::sin(i / 1000.0) + (i % 7) * 0.3);
    }
    // The same points in the drawing's pixels.
    QImage image = NewRenderImage(1280, 1024);
    // Declared after the image so that it is destroyed first: a QPainter must end before its paint
    // device goes.
    QPainter painter(&image);
    TChartRenderer renderer(painter, image.size());
    // Drawn before the conversions below, so they use the scales of this very chart at the
    // benchmarks' picture size.
    renderer.Draw(Chart);
    for (const auto& line : Chart.Lines()) {
      QPolygonF polyline;
      polyline.reserve(static_cast<int>(line->Count()));
      for (std::size_t i = 0; i < line->Count(); ++i)
        polyline.append(QPointF(renderer.DateTimeToScreenX(line->Series().X(i)),
                                renderer.ValueToScreenY(line->Series().Y(i))));
      Polylines.push_back(std::move(polyline));
    }
  }
};

// Built on the first call, which each benchmark makes ahead of its timed loop, so filling the
// points is not measured.
TChart& Chart() {
  static TChart chart;
  return chart;
}

void BM_Render_Chart(benchmark::State& state) {
  TChart& c = Chart();
  QImage image = NewRenderImage(1280, 1024);
  // The painter is made and ended inside the loop, so its cost counts in both benchmarks; the
  // image is allocated once, outside.
  for (auto _ : state) {
    QPainter painter(&image);
    TChartRenderer(painter, image.size()).Draw(c.Chart);
  }
}

void BM_Render_Plain(benchmark::State& state) {
  TChart& c = Chart();
  QImage image = NewRenderImage(1280, 1024);
  for (auto _ : state) {
    QPainter painter(&image);
    // Covers the previous iteration's lines, and is part of the measured time.
    painter.fillRect(image.rect(), Qt::white);
    for (std::size_t l = 0; l < c.Polylines.size(); ++l) {
      painter.setPen(QPen(QColor::fromRgba(c.Chart.Lines()[l]->Color), 1));
      painter.drawPolyline(c.Polylines[l]);
    }
  }
}

BENCHMARK(BM_Render_Chart)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Render_Plain)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  const char* points = std::getenv("MRL_BENCH_POINTS");
  // Unset, non-numeric, zero or negative values all give 1,000,000: "abc" parses as 0 and falls
  // back, "5000" is used.
  gPoints = points != nullptr && std::atoll(points) > 0 ? std::atoll(points) : 1000000;
  TRenderingScope rendering;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mrl::bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These strings must match the registered function names.
  const double mine = reporter.Time("BM_Render_Chart");
  const double plain = reporter.Time("BM_Render_Plain");
  mrl::bench::PrintMachine();
  // Guards the division; the goals are only printed, so a ratio of 0.8 still exits with 0.
  if (mine > 0 && plain > 0)
    std::printf("render: chart/plain = %.3f wall, %.3f CPU (mean) (goal <= 0.5), chart %.0f ms (goal < 1000)\n",
                mine / plain, reporter.CPUTime("BM_Render_Chart") / reporter.CPUTime("BM_Render_Plain"), mine);
  benchmark::Shutdown();
  return 0;
}
