#pragma once
// The start-up splash: at least one second on screen, then a one-second fade,
// then the hand-over to the main form, queued so that it runs after the
// animation's own event has returned.
#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;
class QPropertyAnimation;
class QTimer;

namespace mrl {

class TLoaderSplashForm : public QWidget {
 public:
  // Milliseconds of a monotonic clock (tests inject their own).
  using TClock = std::function<int64_t()>;
  static constexpr int kMinimumShowMs = 1000;
  static constexpr int kFadeMs = 1000;
  static constexpr int kTimerMs = 100;

  explicit TLoaderSplashForm(std::function<void()> aHandOver, TClock aClock = {});

  void FormShow();
  void TimerTimer();
  void FadeOutFloatAnimationFinish();

  QTimer* Timer() const { return timer_; }
  QPropertyAnimation* FadeOutFloatAnimation() const { return fade_; }

 protected:
  void showEvent(QShowEvent* aEvent) override;

 private:
  std::function<void()> handOver_;
  TClock clock_;
  QLabel* image_ = nullptr;
  QTimer* timer_ = nullptr;
  QPropertyAnimation* fade_ = nullptr;
  int64_t showTime_ = 0;
  bool handOverQueued_ = false;
};

}  // namespace mrl
