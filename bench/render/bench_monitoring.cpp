// The monitoring screen's drawing against plain loops, in the same run:
// - a 1920 × 1080 screen of 200 text elements over a stretched background
//   picture, against a plain QPainter loop drawing the same picture,
//   rectangles, borders and texts (goal: monitoring/plain <= 1.5);
// - one animation frame of a screen whose 20 elements blink among 200: the
//   area the frame paints against the sum of the blinking rectangles (goal
//   <= 1.2), and its time against a full repaint;
// - a 4096 × 4096 screen tiled with a 1 × 1 picture against a plain fill of
//   its colour (goal <= 4): the tiles are one pattern fill, not a call each.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QRegion>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "bench/PlainLoopBench.h"
#include "render/ImageFiles.h"
#include "render/RenderSetup.h"
#include "render/monitoring/MonitoringRenderer.h"
#include "windows/monitoring/MonitoringFrameModel.h"

namespace {

using namespace mrl;

// The first kBlinking of the kElements texts blink. At ten to a row, they fill the top two rows of
// the grid that Scene() lays out.
constexpr int kWidth = 1920, kHeight = 1080, kElements = 200, kBlinking = 20;
// A fixed time instead of the clock: the animations start at kT and frames are painted at kT +
// 1000, so repeated runs draw the same phase of the blinking.
constexpr int64_t kT = 1710493200000;

// Background is kept beside the model so that the plain loop can draw the picture without going
// through the renderer.
struct TScene {
  std::unique_ptr<bench::TBenchConfigFolder> Folder;
  std::unique_ptr<TMonitoringFrameModel> Screen;
  QImage Background;
};

// Built on the first call and shared from then on. The benchmarks call it before their timing
// loop, so making the picture and the elements is not measured. Once main has emptied the scene,
// Screen is null and a further call would not rebuild it.
TScene& Scene() {
  static TScene scene = [] {
    TScene s;
    s.Folder = std::make_unique<bench::TBenchConfigFolder>("mrl-bench-monitoring");
    // 800 × 450 has the proportions of 1920 × 1080, so stretching it over the screen scales both
    // axes by 2.4.
    QImage picture(800, 450, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x) picture.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
    const std::string file = s.Folder->Path + "/plan.png";
    picture.save(QString::fromStdString(file));
    s.Screen = std::make_unique<TMonitoringFrameModel>(false);
    // The toolbar's height is added to the model's, while the image painted into is only kHeight
    // tall.
    s.Screen->SetSize(kWidth, kHeight + TMonitoringFrameModel::kToolbarHeight);
    s.Screen->BackgroundImageVisible = true;
    s.Screen->SetBackgroundImagePath(file);
    for (int i = 0; i < kElements; ++i) {
      auto text = std::make_unique<TTextMonitoringElement>();
      // Ten columns 190 apart and twenty rows 53 apart: element 0 lands at (5, 5), element 10 at
      // (5, 58) and element 199 at (1715, 1012).
      text->SetPosition((i % 10) * 190 + 5, (i / 10) * 53 + 5);
      text->Text = "Элемент " + std::to_string(i) + ": 21.5 °C";
      text->Adjust();
      if (i < kBlinking) {
        text->AlarmColorAnimation.StartValue = 0xFFFF0000;
        text->AlarmColorAnimation.Start(kT);
      }
      // The model takes ownership here and leaves text null, so an element has to be set up before
      // this line.
      s.Screen->AddMonitoringElement(std::move(text));
    }
    s.Background = MonitoringBackgroundPicture(*s.Screen);
    return s;
  }();
  return scene;
}

void BM_Monitoring_Screen(benchmark::State& state) {
  TScene& s = Scene();
  QImage image = NewRenderImage(kWidth, kHeight);
  for (auto _ : state) {
    QPainter painter(&image);
    TMonitoringRenderer(painter, kT + 1000).Paint(*s.Screen);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_Monitoring_Screen)->Unit(benchmark::kMillisecond);

// The floor for BM_Monitoring_Screen: the same elements at the same places, drawn with direct
// QPainter calls. Font and strings are prepared before the loop, so only drawing is timed.
void BM_Plain_Screen(benchmark::State& state) {
  TScene& s = Scene();
  QImage image = NewRenderImage(kWidth, kHeight);
  QFont font;
  font.setFamily(QString::fromStdString(RenderEnvironment()->DefaultFamily));
  font.setPixelSize(12);
  std::vector<QString> texts;
  // The cast is unchecked and holds only because Scene() adds nothing but TTextMonitoringElement.
  // Adding another kind there means changing this loop too.
  for (const auto& e : s.Screen->Elements())
    texts.push_back(QString::fromStdString(static_cast<TTextMonitoringElement&>(*e).FontText()));
  for (auto _ : state) {
    QPainter painter(&image);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRectF(0, 0, kWidth, kHeight), s.Background);
    painter.setFont(font);
    // Walks in step with Elements(), as texts was filled in that same order.
    std::size_t i = 0;
    for (const auto& e : s.Screen->Elements()) {
      const QRectF r(e->X(), e->Y(), e->Width(), e->Height());
      painter.fillRect(r, QColor(0xF0, 0xF0, 0xF0));
      painter.setPen(QColor(0xCC, 0xCC, 0xCC));
      // The one-pixel pen is centred on the outline, so the half-pixel inset keeps the border
      // within the filled rectangle.
      painter.drawRect(r.adjusted(0.5, 0.5, -0.5, -0.5));
      painter.setPen(Qt::black);
      painter.drawText(r, Qt::AlignCenter | Qt::TextWordWrap, texts[i++]);
    }
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_Plain_Screen)->Unit(benchmark::kMillisecond);

// Rectangles are widened to whole pixels and merged, while the sum keeps their exact areas. One of
// 40.2 × 16.5 at (5, 5) adds 663.3 to the sum but 41 × 17 = 697 pixels to the region, a ratio of
// 1.05. Overlaps count once in the region and twice in the sum, which lowers the ratio.
QRegion FrameRegion(int64_t aT, double& aSumOfRects) {
  QRegion region;
  aSumOfRects = 0;
  for (const TMonitoringRect& r : Scene().Screen->AnimatedRects(aT)) {
    region += QRectF(r.X, r.Y, r.Width, r.Height).toAlignedRect();
    aSumOfRects += r.Area();
  }
  return region;
}

void BM_Monitoring_AnimationFrame(benchmark::State& state) {
  TScene& s = Scene();
  QImage image = NewRenderImage(kWidth, kHeight);
  double sum = 0;
  // Computed ahead of the loop, so the frame's time covers painting but not collecting the
  // rectangles.
  const QRegion region = FrameRegion(kT + 1000, sum);
  for (auto _ : state) {
    QPainter painter(&image);
    TMonitoringRenderer(painter, kT + 1000).Paint(*s.Screen, region);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_Monitoring_AnimationFrame)->Unit(benchmark::kMillisecond);

// With a 1 × 1 picture this side makes 16,777,216 tiles, enough for a draw call per tile to show
// clearly in the ratio.
constexpr int kTiledSide = 4096;

struct TTiledScene {
  std::unique_ptr<bench::TBenchConfigFolder> Folder;
  std::unique_ptr<TMonitoringFrameModel> Screen;
};

// Holds no elements, so the benchmark times the background alone. It is built once and shared like
// Scene().
TTiledScene& TiledScene() {
  static TTiledScene scene = [] {
    TTiledScene s;
    s.Folder = std::make_unique<bench::TBenchConfigFolder>("mrl-bench-monitoring-tiles");
    QImage dot(1, 1, QImage::Format_RGB32);
    // BM_Plain_Fill uses this same colour; change both together.
    dot.fill(qRgb(0x33, 0x66, 0x99));
    const std::string file = s.Folder->Path + "/dot.png";
    dot.save(QString::fromStdString(file));
    s.Screen = std::make_unique<TMonitoringFrameModel>(false);
    s.Screen->SetSize(kTiledSide, kTiledSide + TMonitoringFrameModel::kToolbarHeight);
    s.Screen->BackgroundImageVisible = true;
    s.Screen->SetBackgroundImagePath(file);
    s.Screen->BackgroundImageWrapMode = TMonitoringWrapMode::Tile;
    return s;
  }();
  return scene;
}

void BM_Monitoring_TiledBackground(benchmark::State& state) {
  TTiledScene& s = TiledScene();
  QImage image = NewRenderImage(kTiledSide, kTiledSide);
  for (auto _ : state) {
    QPainter painter(&image);
    TMonitoringRenderer(painter, kT).Paint(*s.Screen);
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_Monitoring_TiledBackground)->Unit(benchmark::kMillisecond);

void BM_Plain_Fill(benchmark::State& state) {
  QImage image = NewRenderImage(kTiledSide, kTiledSide);
  for (auto _ : state) {
    QPainter painter(&image);
    painter.fillRect(QRect(0, 0, kTiledSide, kTiledSide), QColor(0x33, 0x66, 0x99));
    benchmark::DoNotOptimize(image.constBits());
  }
}
BENCHMARK(BM_Plain_Fill)->Unit(benchmark::kMillisecond);

}  // namespace

// The rendering scope is declared first and so outlives the scenes, which are emptied before main
// returns.
int main(int argc, char** argv) {
  TRenderingScope rendering;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  mrl::bench::TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double mine = reporter.Time("BM_Monitoring_Screen");
  const double plain = reporter.Time("BM_Plain_Screen");
  mrl::bench::PrintMachine();
  // The ratio needs a positive time on both sides, which a run filtered to some of the benchmarks
  // may not give.
  if (mine > 0 && plain > 0)
    std::printf("screen: monitoring/plain = %.3f wall, %.3f CPU (mean) (goal <= 1.5)\n", mine / plain,
                reporter.CPUTime("BM_Monitoring_Screen") / reporter.CPUTime("BM_Plain_Screen"));
  double sum = 0;
  // Calls Scene(), which builds the scene now if no benchmark that ran has done so.
  const QRegion region = FrameRegion(kT + 1000, sum);
  double painted = 0;
  // The rectangles of a QRegion do not overlap, so their areas add up to the painted area with no
  // pixel counted twice.
  for (const QRect& r : region) painted += static_cast<double>(r.width()) * r.height();
  std::printf("animation frame: %zu blinking elements, painted %.0f px against their rectangles' %.0f px: %.3f "
              "(goal <= 1.2)\n",
              Scene().Screen->AnimatedRects(kT + 1000).size(), painted, sum, sum > 0 ? painted / sum : 0.0);
  const double frame = reporter.Time("BM_Monitoring_AnimationFrame");
  if (frame > 0 && mine > 0) std::printf("animation frame: frame/full repaint = %.3f\n", frame / mine);
  const double tiled = reporter.Time("BM_Monitoring_TiledBackground");
  const double fill = reporter.Time("BM_Plain_Fill");
  if (tiled > 0 && fill > 0)
    std::printf("tiled background: monitoring/plain fill = %.3f (goal <= 4)\n", tiled / fill);
  // Function statics would otherwise be destroyed after main returns, when the rendering scope is
  // already gone. Assigning empty scenes releases the models and pictures while it still exists,
  // so nothing below may use them.
  Scene() = TScene();
  TiledScene() = TTiledScene();
  benchmark::Shutdown();
  return 0;
}
