#include "notifications/NotificationDelivery.h"

#include <exception>
#include <thread>
#include <utility>

#include "core/Journal.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsNotificationDeliveriesFull, "Too many notification deliveries at once"},
    {&rsNotificationClientStopped, "Notification deliveries are stopped"},
};

}  // namespace

TDeliveryThreads::~TDeliveryThreads() { Stop(std::chrono::milliseconds(0)); }

bool TDeliveryThreads::Start(std::function<void()> aWork) {
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FStopping || FRunning >= FLimit) return false;
    ++FRunning;
  }
  try {
    std::thread([this, work = std::move(aWork)]() {
      try {
        work();
      } catch (...) {
        // A delivery journals its own failures; nothing may end the process.
      }
      std::lock_guard<std::mutex> lock(FLock);
      --FRunning;
      FChanged.notify_all();
    }).detach();
  } catch (...) {
    std::lock_guard<std::mutex> lock(FLock);
    --FRunning;
    FChanged.notify_all();
    return false;
  }
  return true;
}

bool TDeliveryThreads::Stop(std::chrono::milliseconds aTimeout) {
  std::unique_lock<std::mutex> lock(FLock);
  FStopping = true;
  return FChanged.wait_for(lock, aTimeout, [this] { return FRunning == 0; });
}

bool TDeliveryThreads::Stopping() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FStopping;
}

std::size_t TDeliveryThreads::Running() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRunning;
}

bool TDeliveryThreads::WaitIdle(std::chrono::milliseconds aTimeout) const {
  std::unique_lock<std::mutex> lock(FLock);
  return FChanged.wait_for(lock, aTimeout, [this] { return FRunning == 0; });
}

void RunDelivery(const TDelivery& aDelivery, const std::function<void()>& aSend) {
  if (aDelivery.Type == TNotification::TNotificationType::Test) {
    aSend();
    return;
  }
  try {
    if (Journal != nullptr) Journal->JournalNotificationQueued(aDelivery.Subject);
    aSend();
  } catch (const std::exception& e) {
    if (Journal != nullptr) Journal->JournalNotificationException(aDelivery.Subject, e.what());
  } catch (...) {
    if (Journal != nullptr) Journal->JournalNotificationException(aDelivery.Subject, "unknown error");
  }
}

void Deliver(TDeliveryThreads& aThreads, const TDelivery& aDelivery, std::function<void()> aSend) {
  if (aDelivery.Type == TNotification::TNotificationType::Test) {
    aSend();
    return;
  }
  const bool started = aThreads.Start([aDelivery, send = std::move(aSend)]() { RunDelivery(aDelivery, send); });
  if (!started && Journal != nullptr)
    Journal->JournalNotificationException(
        aDelivery.Subject,
        LoadResString(aThreads.Stopping() ? rsNotificationClientStopped : rsNotificationDeliveriesFull));
}

}  // namespace mrl
