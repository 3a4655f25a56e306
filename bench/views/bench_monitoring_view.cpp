// Dragging an element across a monitoring screen of 200 elements on the
// canvas, against painting the same screen whole with no drag, in the same
// run: frames per second of the drag over those of the plain paint (goal
// >= 0.8). A drag frame is one Ctrl+move of the pointer and the repaint it
// asks for.
#include <QApplication>
#include <QMouseEvent>

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <memory>

#include "bench/BenchMachine.h"
#include "bench/PlainLoopBench.h"
#include "render/RenderSetup.h"
#include "views/monitoring/MonitoringCanvas.h"
#include "windows/monitoring/MonitoringElements.h"
#include "windows/monitoring/MonitoringFrameModel.h"

namespace {

using namespace mrl;

constexpr int kWidth = 1920, kHeight = 1080;

struct TScreen {
  TMonitoringFrameModel Screen{false};
  std::unique_ptr<TMonitoringCanvas> Canvas;
  TScreen() {
    Screen.SetSize(kWidth, kHeight + TMonitoringFrameModel::kToolbarHeight);
    for (int i = 0; i < 200; ++i) {
      auto text = std::make_unique<TTextMonitoringElement>();
      text->SetPosition(10 + (i % 10) * 190, 10 + (i / 10) * 52);
      text->Text = "Элемент " + std::to_string(i);
      text->Adjust();
      Screen.AddMonitoringElement(std::move(text));
    }
    Canvas = std::make_unique<TMonitoringCanvas>(Screen);
    Canvas->resize(kWidth, kHeight);
    Canvas->UpdateExtent(QSize(kWidth, kHeight));
    Canvas->show();
    QApplication::processEvents();
  }
  void Send(QEvent::Type aType, QPointF aAt, Qt::MouseButton aButton, Qt::MouseButtons aButtons) {
    QMouseEvent event(aType, aAt, Canvas->mapToGlobal(aAt), aButton, aButtons, Qt::ControlModifier);
    QApplication::sendEvent(Canvas.get(), &event);
  }
};

// Made on first use, freed before the application object goes.
std::unique_ptr<TScreen> gScreen;
TScreen& Screen() {
  if (!gScreen) gScreen = std::make_unique<TScreen>();
  return *gScreen;
}

void BM_Monitoring_DragFrame(benchmark::State& state) {
  TScreen& s = Screen();
  QApplication::processEvents();
  // The first element, grabbed in its middle, goes back and forth along the screen.
  s.Send(QEvent::MouseButtonPress, {100, 30}, Qt::LeftButton, Qt::LeftButton);
  double x = 100;
  double step = 10;
  for (auto _ : state) {
    x += step;
    if (x > kWidth - 100 || x < 100) step = -step;
    s.Send(QEvent::MouseMove, {x, 30 + (x / 4)}, Qt::NoButton, Qt::LeftButton);
    QApplication::processEvents();
  }
  s.Send(QEvent::MouseButtonRelease, {x, 30}, Qt::LeftButton, Qt::NoButton);
}

// The same drag, each frame painting the whole screen: what the drag itself
// adds to a full paint.
void BM_Monitoring_DragFullFrame(benchmark::State& state) {
  TScreen& s = Screen();
  QApplication::processEvents();
  s.Send(QEvent::MouseButtonPress, {100, 30}, Qt::LeftButton, Qt::LeftButton);
  double x = 100;
  double step = 10;
  for (auto _ : state) {
    x += step;
    if (x > kWidth - 100 || x < 100) step = -step;
    s.Send(QEvent::MouseMove, {x, 30 + (x / 4)}, Qt::NoButton, Qt::LeftButton);
    s.Canvas->repaint();
  }
  s.Send(QEvent::MouseButtonRelease, {x, 30}, Qt::LeftButton, Qt::NoButton);
}

void BM_Monitoring_FullPaint(benchmark::State& state) {
  TScreen& s = Screen();
  for (auto _ : state) s.Canvas->repaint();
}

BENCHMARK(BM_Monitoring_DragFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Monitoring_DragFullFrame)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Monitoring_FullPaint)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  TRenderingScope rendering;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mrl::bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double drag = reporter.Time("BM_Monitoring_DragFrame");
  const double dragFull = reporter.Time("BM_Monitoring_DragFullFrame");
  const double full = reporter.Time("BM_Monitoring_FullPaint");
  if (drag > 0 && full > 0)
    std::printf("views: drag fps / full-paint fps = %.3f (goal >= 0.8), drag frame %.3f ms, full paint %.2f ms\n",
                full / drag, drag, full);
  if (dragFull > 0 && full > 0)
    std::printf("views: drag with whole-screen frames fps / full-paint fps = %.3f\n", full / dragFull);
  mrl::bench::PrintMachine();
  std::fflush(stdout);
  gScreen.reset();
  benchmark::Shutdown();
  return 0;
}
