#pragma once
// The OPC UA endpoint's subscriptions: per session, monitored items on the
// Value of parameter variables (data changes sampled from the same cache the
// DA groups read, after the device's polls) and on the Server object (the
// alarm events), Publish requests that wait until a subscription has
// something to say, keep-alive and lifetime counting, and a bounded
// retransmission queue for Republish.
//
// Threads. Service calls come from the connection threads (or the main
// thread); those that touch the device tree (CreateMonitoredItems,
// ModifyMonitoredItems) do that part on the main thread, waiting for it with
// a deadline. The refresh after a poll feeds the items on the main thread
// (the class is an OPC server object of the poll hooks). A timer thread of
// its own runs the publishing cycles and answers waiting Publish requests.
// Nothing here waits for a device's monitor or, from the timer thread, for
// the main thread. Responders are called without the engine's lock held.
//
// Bounds: subscriptions per session, items per subscription, each item's
// queue, Publish requests waiting per session, notifications per message and
// messages kept for Republish.
#include <condition_variable>
#include <cstring>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/PollHooks.h"
#include "opcserver/ua/UaServices.h"
#include "opcserver/uaserver/UaEvents.h"
#include "platform/Guid.h"

namespace mrl {

class TDevice;
class TParameter;
class IGUIDAble;

namespace ua {

// The status codes this engine answers with: the endpoint's own.
namespace subs_status {
using namespace status;
// Added to a value's status when its item's queue dropped values.
inline constexpr uint32_t InfoOverflow = 0x00000480;
}  // namespace subs_status

// A client's event filter in the engine's terms (operands of kinds the
// station does not evaluate become unsupported ones).
TUaEventFilterSpec UaEventFilterSpec(const TEventFilter& aFilter);

// Who calls: the session and its user's access check.
struct TUaSubsSession {
  uint64_t Session = 0;
  // The session user's ObjectAccessible (main thread). Empty: every object.
  std::function<bool(const IGUIDAble&)> Accessible;
};

struct TUaSubscriptionParameters {
  double PublishingInterval = 0;  // ms
  uint32_t LifetimeCount = 0;
  uint32_t MaxKeepAliveCount = 0;
  uint32_t MaxNotificationsPerPublish = 0;  // 0: the server's bound
  bool PublishingEnabled = true;
  uint8_t Priority = 0;
};
struct TUaSubscriptionRevised {
  uint32_t Status = subs_status::Good;
  uint32_t SubscriptionId = 0;
  double PublishingInterval = 0;
  uint32_t LifetimeCount = 0;
  uint32_t MaxKeepAliveCount = 0;
};

enum class TUaTimestamps : uint32_t { Source = 0, Server = 1, Both = 2, Neither = 3 };
enum class TUaMonitoringMode : uint32_t { Disabled = 0, Sampling = 1, Reporting = 2 };

struct TUaDataChangeFilterSpec {
  uint32_t Trigger = 1;       // 0 status, 1 status and value, 2 and the source time too
  uint32_t DeadbandType = 0;  // 0 none, 1 absolute (2 percent is not offered)
  double Deadband = 0;
};

struct TUaMonitoringParameters {
  uint32_t ClientHandle = 0;
  double SamplingInterval = -1;  // ms; negative: the publishing interval
  std::optional<TUaDataChangeFilterSpec> DataFilter;
  std::optional<TUaEventFilterSpec> EventFilter;
  bool UnsupportedFilter = false;  // a filter of a kind the station does not offer
  uint32_t QueueSize = 1;
  bool DiscardOldest = true;
};
struct TUaMonitoredItemCreate {
  TUaNodeRef Node;
  uint32_t AttributeId = attr::Value;
  std::string IndexRange;
  TUaMonitoringMode Mode = TUaMonitoringMode::Reporting;
  TUaMonitoringParameters Parameters;
};
struct TUaMonitoredItemModify {
  uint32_t MonitoredItemId = 0;
  TUaMonitoringParameters Parameters;
};
struct TUaMonitoredItemResult {
  uint32_t Status = subs_status::Good;
  uint32_t MonitoredItemId = 0;
  double RevisedSamplingInterval = 0;
  uint32_t RevisedQueueSize = 0;
  std::optional<TUaEventFilterResult> FilterResult;
};

struct TUaSampledValue {
  TUaFieldValue Value;  // double or int64_t; null when the parameter has none
  uint32_t Status = subs_status::Good;
  int64_t SourceMs = 0;  // 0: not sent
  int64_t ServerMs = 0;  // 0: not sent
  friend bool operator==(const TUaSampledValue&, const TUaSampledValue&) = default;
};
struct TUaItemNotification {
  uint32_t ClientHandle = 0;
  TUaSampledValue Value;
};
struct TUaEventNotification {
  uint32_t ClientHandle = 0;
  std::vector<TUaFieldValue> Fields;
};
struct TUaNotificationMessage {
  uint32_t SequenceNumber = 0;
  int64_t PublishTimeMs = 0;
  std::vector<TUaItemNotification> DataChanges;
  std::vector<TUaEventNotification> Events;
  // A StatusChangeNotification (a subscription ended by its lifetime).
  std::optional<uint32_t> StatusChange;
  bool KeepAlive() const { return DataChanges.empty() && Events.empty() && !StatusChange; }
};
struct TUaAcknowledgement {
  uint32_t SubscriptionId = 0;
  uint32_t SequenceNumber = 0;
};
struct TUaPublishAnswer {
  uint32_t ServiceResult = subs_status::Good;
  uint32_t SubscriptionId = 0;
  std::vector<uint32_t> AvailableSequenceNumbers;
  bool MoreNotifications = false;
  TUaNotificationMessage Message;
  std::vector<uint32_t> AcknowledgementResults;
};
// Answers one Publish request; called exactly once, from any thread.
using TUaPublishResponder = std::function<void(TUaPublishAnswer&&)>;

struct TUaSubscriptionLimits {
  std::size_t SubscriptionsPerSession = 32;
  std::size_t ItemsPerSubscription = 20000;
  uint32_t MaxQueueSize = 100;
  uint32_t MaxEventQueueSize = 1000;
  std::size_t PublishRequestsPerSession = 32;
  std::size_t NotificationsPerMessage = 5000;
  std::size_t RetransmissionQueue = 16;
  // Bounds over every session together: values and events waiting in the
  // items' queues (past it, a queue that holds one keeps only its newest or
  // oldest, as if full), monitored items, and notifications kept for
  // Republish (past it, a subscription's oldest kept messages go first).
  std::size_t QueuedInAll = 1000000;
  std::size_t ItemsInAll = 200000;
  std::size_t RetainedInAll = 1000000;
  double MinPublishingInterval = 100;
  double MaxPublishingInterval = 3600000;
  uint32_t MaxKeepAliveCount = 10000;
  uint32_t MaxLifetimeCount = 100000;
  // Requests waiting for the main thread, of all sessions.
  std::size_t QueuedForMainThread = 64;
  // Operations in one Create/Modify/DeleteMonitoredItems or DeleteSubscriptions.
  std::size_t OperationsPerCall = 20000;
  // How long a service call waits for the main thread.
  int64_t MainThreadWaitMs = 5000;
};

class TUaSubscriptions final : public IOPCServerObject {
 public:
  // aOwnTimer: a thread of its own runs the publishing cycles; tests pass
  // false and call RunCycles themselves.
  explicit TUaSubscriptions(TUaSubscriptionLimits aLimits = {}, bool aOwnTimer = true);
  ~TUaSubscriptions() override;
  TUaSubscriptions(const TUaSubscriptions&) = delete;
  TUaSubscriptions& operator=(const TUaSubscriptions&) = delete;

  // Main thread: the polls' refreshes reach the engine from Attach on, until
  // Detach (the destructor detaches too, on the main thread).
  void Attach();
  void Detach();
  // Answers every waiting Publish request with BadShutdown, ends every
  // subscription and stops the timer. Any thread; bounded.
  void Stop();

  // --- The services as the endpoint hands them over
  // Answers CreateSubscription, ModifySubscription, DeleteSubscriptions,
  // SetPublishingMode, Create/Modify/DeleteMonitoredItems, Publish and
  // Republish of a session (the caller checked the session); false for any
  // other request. Returns at once on the connection's thread: what needs
  // the device tree is queued to the main thread and answered from there,
  // or with BadTimeout when the main thread did not take it in time; a
  // Publish is answered when a subscription has something to say.
  bool Call(const TUaSubsSession& aSession, const TUaRequest& aRequest, std::shared_ptr<TUaResponder> aResponder);

  // --- The services in the engine's own terms
  TUaSubscriptionRevised CreateSubscription(const TUaSubsSession& aSession, const TUaSubscriptionParameters& aParams);
  TUaSubscriptionRevised ModifySubscription(const TUaSubsSession& aSession, uint32_t aSubscriptionId,
                                            const TUaSubscriptionParameters& aParams);
  std::vector<uint32_t> DeleteSubscriptions(const TUaSubsSession& aSession, const std::vector<uint32_t>& aIds);
  std::vector<uint32_t> SetPublishingMode(const TUaSubsSession& aSession, bool aEnabled,
                                          const std::vector<uint32_t>& aIds);
  // aServiceResult: the call's own result (Good, or BadSubscriptionIdInvalid,
  // BadTimestampsToReturnInvalid, BadNothingToDo, BadTooManyOperations, BadTimeout).
  std::vector<TUaMonitoredItemResult> CreateMonitoredItems(const TUaSubsSession& aSession, uint32_t aSubscriptionId,
                                                           TUaTimestamps aTimestamps,
                                                           const std::vector<TUaMonitoredItemCreate>& aItems,
                                                           uint32_t& aServiceResult);
  std::vector<TUaMonitoredItemResult> ModifyMonitoredItems(const TUaSubsSession& aSession, uint32_t aSubscriptionId,
                                                           TUaTimestamps aTimestamps,
                                                           const std::vector<TUaMonitoredItemModify>& aItems,
                                                           uint32_t& aServiceResult);
  std::vector<uint32_t> DeleteMonitoredItems(const TUaSubsSession& aSession, uint32_t aSubscriptionId,
                                             const std::vector<uint32_t>& aIds, uint32_t& aServiceResult);
  // Answers at once (a subscription with something to send, a refusal) or
  // keeps the request until a publishing cycle answers it or aTimeoutMs
  // (0: none beyond the session's end) passes.
  void Publish(const TUaSubsSession& aSession, const std::vector<TUaAcknowledgement>& aAcknowledgements,
               int64_t aTimeoutMs, TUaPublishResponder aResponder);
  // Status, and the message when it is still kept.
  uint32_t Republish(const TUaSubsSession& aSession, uint32_t aSubscriptionId, uint32_t aSequenceNumber,
                     TUaNotificationMessage& aMessage);
  // The session ended: its subscriptions go, its waiting requests are
  // answered with BadSessionClosed.
  void OnSessionClosed(uint64_t aSession);

  // --- Feed (main thread): the refresh after a device's poll.
  void UpdateDataAccess2(TDevice& aDevice) override;
  void UpdateAlarmsEvents(TDevice& aDevice) override;

  // One round of publishing cycles as the timer thread runs them: every
  // subscription whose interval has passed at aNowMs (the monotonic clock).
  // Returns when the next is due.
  int64_t RunCycles(int64_t aNowMs);

  // For tests and the bench.
  // The DA quality a sample takes (set before Attach; empty: the parameter's own).
  void SetQualityForTests(std::function<uint8_t(const TParameter&)> aQuality) { FQuality = std::move(aQuality); }
  std::size_t WaitingPublishRequests(uint64_t aSession) const;
  std::size_t SubscriptionCount() const;

 private:
  struct TItem;
  struct TSubscription;
  struct TSession;
  struct TReply {
    TUaPublishResponder Responder;
    TUaPublishAnswer Answer;
  };
  using TReplies = std::vector<TReply>;

  TSession& SessionOf(const TUaSubsSession& aSession);  // under FLock
  TSubscription* Find(uint64_t aSession, uint32_t aId);  // under FLock
  uint32_t ItemRequestResult(TUaTimestamps aTimestamps, std::size_t aCount) const;
  void Revise(const TUaSubscriptionParameters& aParams, TSubscription& aSub) const;
  // Main thread: resolves a Value item to its parameter and samples it.
  void ResolveItem(const TUaSubsSession& aSession, const TUaMonitoredItemCreate& aCreate, TItem& aItem,
                   TUaMonitoredItemResult& aResult) const;
  void SetupItem(const TUaMonitoringParameters& aParams, double aPublishingInterval, TItem& aItem,
                 TUaMonitoredItemResult& aResult) const;
  void Sample(TItem& aItem, const TParameter* aParameter, const TSession& aSession, int64_t aNowMono,
              int64_t aNowUnix);
  // The item's parameter in its device as the device is now; null when gone.
  static const TParameter* Locate(TItem& aItem, const TDevice& aDevice);
  void Offer(TItem& aItem, TUaSampledValue aValue);
  // Under FLock: the cycle of one subscription; may use a waiting request.
  void Cycle(TSubscription& aSub, TSession& aSession, TReplies& aReplies);
  bool HasNotifications(const TSubscription& aSub) const;
  TUaPublishAnswer Message(TSubscription& aSub, bool aKeepAlive);
  void EndSubscription(TSession& aSession, uint32_t aId);
  // Takes an item out of the feed's lists and the counts (under FLock).
  void Forget(TItem& aItem);
  void Retain(TSubscription& aSub, const TUaNotificationMessage& aMessage);
  void DropRetained(TSubscription& aSub, std::size_t aIndex);
  void AnswerExpired(int64_t aNowMono, TReplies& aReplies);
  static void Send(TReplies& aReplies);
  void TimerLoop();
  bool RunOnMainThread(const std::function<void()>& aFn) const;
  // Queues aWork to the main thread for a request; the timer answers
  // BadTimeout when the main thread has not taken it by the deadline.
  struct TMainThreadJob;
  void OnMainThread(std::shared_ptr<TUaResponder> aResponder, std::function<void()> aWork);
  void AnswerLateJobs(int64_t aNowMono);

  const TUaSubscriptionLimits FLimits;
  mutable std::mutex FLock;
  std::condition_variable FWake;
  bool FStopping = false;
  bool FAttached = false;
  uint32_t FNextSubscriptionId = 0;
  uint32_t FNextItemId = 0;
  std::map<uint64_t, std::unique_ptr<TSession>> FSessions;
  struct TGUIDHash {
    std::size_t operator()(const TGUID& aGUID) const {
      uint64_t a = 0, b = 0;
      std::memcpy(&a, &aGUID, 8);
      std::memcpy(&b, reinterpret_cast<const char*>(&aGUID) + 8, 8);
      return std::hash<uint64_t>()(a ^ (b * 0x9E3779B97F4A7C15ull));
    }
  };
  // Data items by their parameter's device, for the feed.
  std::unordered_map<TGUID, std::vector<TItem*>, TGUIDHash> FByDevice;
  std::vector<TItem*> FEventItems;
  // Under FLock: what the bounds over every session count.
  std::size_t FQueued = 0;
  std::size_t FItems = 0;
  std::size_t FRetained = 0;
  // Requests queued to the main thread and not yet taken there.
  std::vector<std::shared_ptr<TMainThreadJob>> FJobs;
  std::thread FTimer;
  std::function<uint8_t(const TParameter&)> FQuality;
};

}  // namespace ua
}  // namespace mrl
