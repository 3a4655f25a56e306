#include "widgets/MainThreadPump.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include "platform/MainThread.h"

namespace mrl {

struct TMainThreadPump::TImpl {
  std::unique_ptr<QSocketNotifier> notifier;
  // Only when the system gives no eventfd: a short poll keeps the queue moving.
  std::unique_ptr<QTimer> timer;
};

TMainThreadPump::TMainThreadPump(std::function<void(std::exception_ptr)> aOnError)
    : impl_(std::make_unique<TImpl>()), onError_(std::move(aOnError)) {
  const int fd = MainThreadWakeFd();
  if (fd >= 0) {
    impl_->notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(impl_->notifier.get(), &QSocketNotifier::activated, [this] { Drain(); });
  } else {
    impl_->timer = std::make_unique<QTimer>();
    impl_->timer->setInterval(10);
    QObject::connect(impl_->timer.get(), &QTimer::timeout, [this] { Drain(); });
    impl_->timer->start();
  }
  // Work queued before the pump existed.
  QTimer::singleShot(0, impl_->notifier ? impl_->notifier.get() : static_cast<QObject*>(impl_->timer.get()),
                     [this] { Drain(); });
}

TMainThreadPump::~TMainThreadPump() = default;

void TMainThreadPump::Drain() {
  // Cleared first: what is queued while the calls run signals again.
  ClearMainThreadWakeFd();
  for (int round = 0; round < 1000; ++round) {
    try {
      CheckSynchronize();
      return;
    } catch (...) {
      // The calls after the failed one stay queued; they run in the next round.
      if (onError_) onError_(std::current_exception());
    }
  }
  // A flood of failing calls: leave the rest to the next wake-up.
  WakeMainThread();
}

}  // namespace mrl
