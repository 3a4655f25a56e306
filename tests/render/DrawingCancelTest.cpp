// Does a chart drawing of millions of points, and the PNG encoding of a large picture, end at once with
// EWorkCancelled when the work's cancel flag is set while it runs, rather than running to its end?
#include <QImage>

#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/WorkCancel.h"
#include "render/ImageFiles.h"
#include "render/RenderSetup.h"
#include "render/chart/ChartRenderer.h"
#include "windows/WindowsFixture.h"
#include "render/RenderingFixture.h"
#include "windows/chart/ChartStatistic.h"
#include "windows/chart/ChartTimes.h"

namespace mrl::windowstest {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The CPU time a thread has used.
std::chrono::nanoseconds ThreadCPU(pthread_t aThread) {
  clockid_t id;
  timespec ts{};
  if (pthread_getcpuclockid(aThread, &id) != 0 || clock_gettime(id, &ts) != 0) return {};
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

using DrawingCancel = TRenderingFixture<WindowsFixture>;

struct TCancelCase {
  const char* Name;
  // Makes the work's input (not timed) and returns the work.
  std::function<std::function<void()>()> Make;
};

TEST_F(DrawingCancel, AFlagSetWhileTheWorkRunsEndsItWithinAFractionOfItsTime) {
  std::unique_ptr<TChartStatisticModel> chart;
  QImage noise;
  const TCancelCase cases[] = {
      {"chart of millions of points",
       [&]() -> std::function<void()> {
         TTestDevice* d = NewDevice<TTestDoubleParameter>("A", 1, false);
         chart = std::make_unique<TChartStatisticModel>(true);
         TChartLine& line = chart->AddParameterSeries(d->Parameters()[0]);
         const double x0 = LocalX(kT);
         // A saw tooth: every pixel column has its own extremes to find.
         for (int i = 0; i < 8'000'000; ++i) line.AddPoint(x0 + i / 86400.0, i % 997);
         return [&] { RenderChartImage(*chart, 2048, 1024); };
       }},
      {"PNG encoding of a large picture",
       [&]() -> std::function<void()> {
         // Pixels zlib cannot shrink much: the encoding takes seconds.
         noise = QImage(4096, 4096, QImage::Format_RGB32);
         uint32_t state = 12345;
         for (int y = 0; y < noise.height(); ++y) {
           auto* row = reinterpret_cast<uint32_t*>(noise.scanLine(y));
           for (int x = 0; x < noise.width(); ++x) row[x] = state = state * 1664525u + 1013904223u;
         }
         return [&] { EncodeImage(noise, TImageFileFormat::PNG); };
       }},
  };
  for (const TCancelCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::function<void()> work = c.Make();

    // Uncancelled, the work runs to its end: how long it takes.
    const auto fullStart = Clock::now();
    work();
    const auto full = Clock::now() - fullStart;
    ASSERT_GT(full, 400ms) << "the work is too short to be cut in its middle";

    std::atomic<bool> cancel{false}, done{false}, cancelled{false};
    std::thread worker([&] {
      const TWorkCancelScope scope(cancel);
      try {
        work();
      } catch (const EWorkCancelled&) {
        cancelled = true;
      }
      done = true;
    });
    // The flag is set once the work has run a quarter of its time: well
    // past its first ask, far from its end.
    const auto quarter = std::chrono::duration_cast<std::chrono::nanoseconds>(full / 4);
    for (const auto until = Clock::now() + 60s; !done && ThreadCPU(worker.native_handle()) < quarter &&
                                                Clock::now() < until;)
      std::this_thread::yield();
    const bool ranToTheCancel = !done;
    const auto setAt = Clock::now();
    cancel = true;
    worker.join();
    const auto after = Clock::now() - setAt;
    ASSERT_TRUE(ranToTheCancel) << "the work ended before the flag was set: the case proved nothing";
    EXPECT_TRUE(cancelled) << "the work ended without EWorkCancelled";
    EXPECT_LT(after, full / 4) << "the work went on "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(after).count()
                               << " ms after the flag, of "
                               << std::chrono::duration_cast<std::chrono::milliseconds>(full).count() << " ms in all";
  }
}

}  // namespace
}  // namespace mrl::windowstest
