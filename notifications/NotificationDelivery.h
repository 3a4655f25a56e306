#pragma once
// How a notification kind delivers. The rule fires on the device's polling
// thread; what a delivery needs is copied there into values (texts,
// addresses, the journal subject), and a kind that sends over a network runs
// the send on a short-lived thread of its client, which the thread holds by
// shared_ptr. Nothing on that thread reads the notification or its device, so
// an edit or a shutdown that frees them meanwhile cannot hurt it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "core/LanguageManager.h"
#include "core/Notification.h"

namespace mrl {

MRL_RESOURCESTRING(rsNotificationDeliveriesFull, "Слишком много одновременных отправок оповещений");
MRL_RESOURCESTRING(rsNotificationClientStopped, "Отправка оповещений остановлена");

struct TDelivery {
  TNotificationJournalSubject Subject;
  TNotification::TNotificationType Type = TNotification::TNotificationType::Disturbance;
};

// The delivery threads of one client: a bounded number at once, joined with a
// time-out when the client stops.
class TDeliveryThreads {
 public:
  explicit TDeliveryThreads(std::size_t aLimit = 64) : FLimit(aLimit) {}
  ~TDeliveryThreads();
  TDeliveryThreads(const TDeliveryThreads&) = delete;
  TDeliveryThreads& operator=(const TDeliveryThreads&) = delete;

  // Runs aWork on a new thread; false (and nothing runs) once stopping or
  // while the limit of running deliveries is reached. aWork must keep alive
  // what it uses, this object included (its client's shared_ptr).
  bool Start(std::function<void()> aWork);
  // Refuses new deliveries, then waits for the running ones until the
  // deadline; true when none is left.
  bool Stop(std::chrono::milliseconds aTimeout);
  bool Stopping() const;
  std::size_t Running() const;
  // Waits until no delivery runs or the time-out passed (tests).
  bool WaitIdle(std::chrono::milliseconds aTimeout) const;

 private:
  const std::size_t FLimit;
  mutable std::mutex FLock;
  mutable std::condition_variable FChanged;
  std::size_t FRunning = 0;
  bool FStopping = false;
};

// The process-wide client of a channel: set by the program that runs the
// station, read by notifications on any thread (each reader keeps its own
// reference for as long as it sends).
template <class TClient>
class TProcessWideClient {
 public:
  std::shared_ptr<TClient> Get() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FClient;
  }
  void Set(std::shared_ptr<TClient> aClient) {
    std::lock_guard<std::mutex> lock(FLock);
    FClient = std::move(aClient);
  }

 private:
  mutable std::mutex FLock;
  std::shared_ptr<TClient> FClient;
};

// One delivery: unless it is a Test, journals the queued entry, runs aSend
// and journals its failure (swallowed); a Test runs aSend and lets its
// failure pass.
void RunDelivery(const TDelivery& aDelivery, const std::function<void()>& aSend);

// While one exists on a thread, a Test delivered on that thread is not run
// but handed to it: a test can then build its message under the device's
// monitor and send once the monitor is released.
class TTestSendCapture {
 public:
  TTestSendCapture();
  ~TTestSendCapture();
  TTestSendCapture(const TTestSendCapture&) = delete;
  TTestSendCapture& operator=(const TTestSendCapture&) = delete;
  std::function<void()> Send;

 private:
  TTestSendCapture* FPrevious;
};

// A Test runs here (or goes to the thread's capture); Disturbance and
// Reassurance on a thread of aThreads (a refused start is journalled as the
// delivery's failure).
void Deliver(TDeliveryThreads& aThreads, const TDelivery& aDelivery, std::function<void()> aSend);

}  // namespace mrl
