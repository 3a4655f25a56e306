#include "notifications/NotificationDelivery.h"

#include <exception>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <utility>

#include "core/Journal.h"
#include "platform/Clock.h"

namespace mrl {

namespace {

MRL_RESOURCESTRING(rsNotificationFailuresSince, "%s (неудачных отправок с прошлой записи: %s)");

const TEnglishTwins kTwins{
    {&rsNotificationDeliveriesFull, "Too many notification deliveries at once"},
    {&rsNotificationClientStopped, "Notification deliveries are stopped"},
    {&rsNotificationFailuresSince, "%s (failed deliveries since the last entry: %s)"},
};

// A notification whose deliveries keep failing (a short cooldown towards a
// dead server) journals its failures once a minute, counted, rather than a
// pair of entries per delivery.
constexpr int64_t kFailureEntryIntervalMs = 60000;
// Failing notifications remembered at most; beyond it the quiet ones go.
constexpr std::size_t kTrackedLimit = 4096;

// One notification's deliveries of one kind (its disturbance and its
// reassurance fail and are counted apart).
using TNotificationKey = std::tuple<TGUID, TGUID, const void*, std::string, int>;

struct TFailureState {
  int64_t LastEntryMs = 0;
  uint64_t Unreported = 0;
  std::string LastMessage;
};

class TFailureJournal {
 public:
  static TFailureJournal& Instance() {
    static TFailureJournal* journal = new TFailureJournal;  // delivery threads may outlive statics
    return *journal;
  }

  // Whether the notification's last delivery failed: the next one is not
  // journalled as queued, only its failure (once a minute) or its success.
  bool Quiet(const TDelivery& aDelivery) {
    std::lock_guard<std::mutex> lock(FLock);
    return FStates.count(KeyOf(aDelivery)) != 0;
  }

  void Failed(const TDelivery& aDelivery, const std::string& aMessage) {
    std::string text;
    {
      std::lock_guard<std::mutex> lock(FLock);
      const int64_t now = Clock().MonotonicMs();
      if (FStates.size() >= kTrackedLimit) Forget(now);
      auto [it, fresh] = FStates.try_emplace(KeyOf(aDelivery));
      TFailureState& state = it->second;
      if (!fresh && now - state.LastEntryMs < kFailureEntryIntervalMs) {
        ++state.Unreported;
        state.LastMessage = aMessage;
        return;
      }
      text = Counted(aMessage, state.Unreported);
      state.Unreported = 0;
      state.LastEntryMs = now;
    }
    if (Journal != nullptr) Journal->JournalNotificationException(aDelivery.Subject, text);
  }

  // A delivery went through: what was not journalled of the failures before
  // it is, and the notification starts afresh.
  void Succeeded(const TDelivery& aDelivery) {
    std::string text;
    {
      std::lock_guard<std::mutex> lock(FLock);
      const auto it = FStates.find(KeyOf(aDelivery));
      if (it == FStates.end()) return;
      if (it->second.Unreported > 0) text = Counted(it->second.LastMessage, it->second.Unreported);
      FStates.erase(it);
    }
    if (!text.empty() && Journal != nullptr) Journal->JournalNotificationException(aDelivery.Subject, text);
  }

 private:
  static TNotificationKey KeyOf(const TDelivery& aDelivery) {
    const TNotificationJournalSubject& s = aDelivery.Subject;
    return {s.NotificationGUID, s.DeviceGUID, static_cast<const void*>(s.Class), s.Description,
            static_cast<int>(aDelivery.Type)};
  }
  static std::string Counted(const std::string& aMessage, uint64_t aUnreported) {
    if (aUnreported == 0) return aMessage;
    return LoadResString(rsNotificationFailuresSince, {aMessage, std::to_string(aUnreported)});
  }
  // Under FLock: those with nothing unreported and no entry within the
  // interval carry nothing worth keeping.
  void Forget(int64_t aNow) {
    for (auto it = FStates.begin(); it != FStates.end();)
      it = aNow - it->second.LastEntryMs >= kFailureEntryIntervalMs && it->second.Unreported == 0 ? FStates.erase(it)
                                                                                                  : std::next(it);
    if (FStates.size() >= kTrackedLimit) FStates.clear();
  }

  std::mutex FLock;
  std::map<TNotificationKey, TFailureState> FStates;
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
  TFailureJournal& failures = TFailureJournal::Instance();
  const bool quiet = failures.Quiet(aDelivery);
  try {
    if (!quiet && Journal != nullptr) Journal->JournalNotificationQueued(aDelivery.Subject);
    aSend();
  } catch (const std::exception& e) {
    failures.Failed(aDelivery, e.what());
    return;
  } catch (...) {
    failures.Failed(aDelivery, "unknown error");
    return;
  }
  failures.Succeeded(aDelivery);
  if (quiet && Journal != nullptr) Journal->JournalNotificationQueued(aDelivery.Subject);
}

namespace {
thread_local TTestSendCapture* tTestSendCapture = nullptr;
}  // namespace

TTestSendCapture::TTestSendCapture() : FPrevious(tTestSendCapture) { tTestSendCapture = this; }
TTestSendCapture::~TTestSendCapture() { tTestSendCapture = FPrevious; }

void Deliver(TDeliveryThreads& aThreads, const TDelivery& aDelivery, std::function<void()> aSend) {
  if (aDelivery.Type == TNotification::TNotificationType::Test) {
    if (tTestSendCapture != nullptr) {
      tTestSendCapture->Send = std::move(aSend);
      return;
    }
    aSend();
    return;
  }
  const bool started = aThreads.Start([aDelivery, send = std::move(aSend)]() { RunDelivery(aDelivery, send); });
  if (started) return;
  if (aThreads.Stopping()) {
    // Said once, at the stop: no flood to hold back.
    if (Journal != nullptr)
      Journal->JournalNotificationException(aDelivery.Subject, LoadResString(rsNotificationClientStopped));
  } else {
    TFailureJournal::Instance().Failed(aDelivery, LoadResString(rsNotificationDeliveriesFull));
  }
}

}  // namespace mrl
