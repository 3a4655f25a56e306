/*
 * Shows a borderless image window, fades it out and then queues the callback given by its creator.
 * Control runs from showEvent to FormShow, which notes the time and starts the timer, then to
 * TimerTimer, which starts the animation, and from its end to FadeOutFloatAnimationFinish. The
 * form does not close itself: the callback has to do that.
 */
#include "shell/LoaderSplashForm.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>

#include "platform/MainThread.h"
#include "widgets/ShellTexts.h"

namespace mrl {

namespace {

int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TLoaderSplashForm::TLoaderSplashForm(std::function<void()> aHandOver, TClock aClock)
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      handOver_(std::move(aHandOver)),
      clock_(aClock ? std::move(aClock) : TClock(SteadyMs)) {
  setObjectName("LoaderSplashForm");
  setWindowTitle("Talvo Mirelon");
  // Closing frees the object, so it must be created with new, and its creator should hold it
  // through a guarded pointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(640, 480);
  auto* layout = new QVBoxLayout(this);
  layout->setObjectName("SplashLayout");
  layout->setContentsMargins(0, 0, 0, 0);
  image_ = new QLabel(this);
  image_->setObjectName("SplashImage");
  image_->setPixmap(QPixmap(":/images/splash.png"));
  image_->setScaledContents(true);
  layout->addWidget(image_);
  timer_ = new QTimer(this);
  timer_->setObjectName("Timer");
  timer_->setInterval(kTimerMs);
  QObject::connect(timer_, &QTimer::timeout, this, [this] { TimerTimer(); });
  fade_ = new QPropertyAnimation(this, "windowOpacity", this);
  fade_->setObjectName("FadeOutFloatAnimation");
  fade_->setDuration(kFadeMs);
  fade_->setEndValue(0.0);
  QObject::connect(fade_, &QPropertyAnimation::finished, this, [this] { FadeOutFloatAnimationFinish(); });
  // On a 1920 by 1080 screen at the origin the centre is (959, 539), which puts the corner at
  // (639, 299). Without a screen the position is left to the system.
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->geometry().center() - QPoint(width() / 2, height() / 2));
  TranslateForm(this, "TLoaderSplashForm");
}

void TLoaderSplashForm::showEvent(QShowEvent* aEvent) {
  QWidget::showEvent(aEvent);
  FormShow();
}

void TLoaderSplashForm::FormShow() {
  showTime_ = clock_();
  timer_->start();
}

// With ticks every 100 ms, one at 900 ms returns here and one at 1000 ms starts the fade.
void TLoaderSplashForm::TimerTimer() {
  // However late the tick comes, the fade starts only after a full second.
  if (clock_() - showTime_ < kMinimumShowMs) return;
  timer_->stop();
  if (fade_->state() == QAbstractAnimation::Running) return;
  fade_->setStartValue(windowOpacity());
  fade_->start();
}

void TLoaderSplashForm::FadeOutFloatAnimationFinish() {
  // A second finish of the animation must not hand over twice.
  if (handOverQueued_) return;
  handOverQueued_ = true;
  // Never inside the animation's callback: the hand-over closes (frees) us.
  Queue(handOver_);
}

}  // namespace mrl
