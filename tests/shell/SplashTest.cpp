// Does the splash stay at least a second, fade out over a second, and hand over only through the main-thread queue?
#include <gtest/gtest.h>

#include <QPointer>
#include <QPropertyAnimation>
#include <QTimer>

#include <memory>

#include "widgets/QtTestEnvironment.h"
#include "platform/MainThread.h"
#include "shell/LoaderSplashForm.h"

namespace mrl {
namespace {

TEST(LoaderSplash, FadesOnlyAfterASecondAndHandsOverThroughTheQueue) {
  int64_t now = 5000;
  int handOvers = 0;
  auto* splash = new TLoaderSplashForm([&] { ++handOvers; }, [&] { return now; });
  QPointer<TLoaderSplashForm> guard(splash);
  splash->show();
  EXPECT_TRUE(splash->Timer()->isActive());
  EXPECT_EQ(splash->Timer()->interval(), 100);
  // Ticks before the second is over keep waiting, however many there are.
  for (int64_t t : {5100, 5500, 5999}) {
    now = t;
    splash->TimerTimer();
    EXPECT_TRUE(splash->Timer()->isActive());
    EXPECT_NE(splash->FadeOutFloatAnimation()->state(), QAbstractAnimation::Running);
  }
  // A tick that comes late (2.5 s) still fades, once.
  now = 7500;
  splash->TimerTimer();
  EXPECT_FALSE(splash->Timer()->isActive());
  EXPECT_EQ(splash->FadeOutFloatAnimation()->state(), QAbstractAnimation::Running);
  EXPECT_EQ(splash->FadeOutFloatAnimation()->duration(), 1000);
  EXPECT_DOUBLE_EQ(splash->FadeOutFloatAnimation()->endValue().toDouble(), 0.0);
  // The end of the fade queues the hand-over; it runs after the event.
  splash->FadeOutFloatAnimation()->setCurrentTime(1000);
  EXPECT_EQ(handOvers, 0);
  CheckSynchronize();
  EXPECT_EQ(handOvers, 1);
  splash->FadeOutFloatAnimationFinish();
  CheckSynchronize();
  EXPECT_EQ(handOvers, 1);
  // Closing frees it.
  splash->close();
  EXPECT_TRUE(test::ProcessEventsUntil([&] { return guard.isNull(); }, std::chrono::seconds(5)));
}

TEST(LoaderSplash, RealClockFadeEndsInTheHandOver) {
  bool handedOver = false;
  const auto start = std::chrono::steady_clock::now();
  auto* splash = new TLoaderSplashForm([&] { handedOver = true; });
  splash->show();
  EXPECT_TRUE(test::ProcessEventsUntil(
      [&] {
        CheckSynchronize();
        return handedOver;
      },
      std::chrono::seconds(20)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  splash->close();
}

}  // namespace
}  // namespace mrl
