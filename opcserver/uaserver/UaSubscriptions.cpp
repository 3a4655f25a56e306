/*
 * Runs the subscriptions of the OPC UA endpoint: device polls fill a queue in each monitored item,
 * and publishing cycles pack the queued entries into messages that answer the client's waiting
 * Publish requests. Call() decodes a wire request, converts it to the engine's own structures and
 * runs the matching method; creating monitored items goes through the main thread, as it reads the
 * device tree. The timer thread repeats RunCycles(), which answers what ran out of time and serves
 * the subscriptions that are due. One mutex guards sessions, subscriptions, items, indexes and
 * totals, and answers to Publish requests are collected under it but sent after its release.
 */
#include "opcserver/uaserver/UaSubscriptions.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "opcserver/OPCServer.h"
#include "opcserver/OPCUtility.h"
#include "opcserver/ua/UaStructures.h"
#include "opcserver/uaserver/UaQuality.h"
#include "platform/Clock.h"
#include "platform/MainThread.h"

namespace mrl::ua {

using namespace subs_status;

// A monitored item is owned by the Items map of its subscription, while FByDevice or FEventItems
// holds a plain pointer to it. Forget() has to take that pointer out before the item is destroyed.
// IsEvent tells which of the two groups of fields is in use.
struct TUaSubscriptions::TItem {
  uint32_t Id = 0;
  uint32_t SubscriptionId = 0;
  uint64_t Session = 0;
  uint32_t ClientHandle = 0;
  TUaMonitoringMode Mode = TUaMonitoringMode::Reporting;
  bool IsEvent = false;
  TUaTimestamps Timestamps = TUaTimestamps::Source;
  // A Value item.
  TGUID Parameter;
  TGUID Device;
  int64_t PollPeriod = 0;
  // Where the parameter was found last, and what was learnt of its kind
  // while the same object is found there.
  std::size_t HintChannel = 0, HintIndex = 0;
  // Used for its address alone: while the same object turns up, Double and Integer still fit it
  // and the casts in Sample() are skipped.
  const TParameter* Object = nullptr;
  const IDoubleParameter* Double = nullptr;
  const IIntegerParameter* Integer = nullptr;
  // Milliseconds between samples, as revised by SetupItem().
  double Sampling = 0;
  // 0 means not sampled yet, which lets the next poll through whatever the interval.
  int64_t LastSampleMono = 0;
  // Until this is set there is nothing to compare with, so the first value passes the change test.
  bool HasLast = false;
  TUaSampledValue Last;  // the last value queued, for the change test
  TUaDataChangeFilterSpec Filter;
  std::deque<TUaSampledValue> Values;
  // An event item.
  TUaEventFilter EventFilter;
  std::deque<std::vector<TUaFieldValue>> Events;
  // Bounds Values or Events, whichever the item uses. SetupItem() keeps it at 1 or more, and the
  // overflow steps rely on that when they take an entry out of a full queue.
  uint32_t QueueSize = 1;
  bool DiscardOldest = true;
  bool Pending() const { return !Values.empty() || !Events.empty(); }
  // The item's share of FQueued. Whoever drops entries or the whole item has to lower the total by
  // the same amount.
  std::size_t Queued() const { return Values.size() + Events.size(); }
};

// Shared by FJobs and the closure queued for the main thread, so it lives until the later of the
// two lets go.
struct TUaSubscriptions::TMainThreadJob {
  std::shared_ptr<TUaResponder> Responder;
  int64_t ExpiresMono = 0;
  // Set once: by the main thread starting the work, or by the time-out or
  // the stop answering instead.
  std::atomic<bool> Taken{false};
};

// Items and unacknowledged messages belong to the subscription and end with it, but their shares
// in the engine's totals must be given back first, as EndSubscription() does.
struct TUaSubscriptions::TSubscription {
  uint32_t Id = 0;
  uint64_t Session = 0;
  double Interval = 0;
  // Lifetime and KeepAlive count publishing cycles, not time. With an interval of 1000 ms, a
  // KeepAlive of 10 means about ten seconds of silence between messages.
  uint32_t Lifetime = 0;
  uint32_t KeepAlive = 0;
  uint32_t MaxPerPublish = 0;
  bool Enabled = true;
  uint8_t Priority = 0;
  std::map<uint32_t, std::unique_ptr<TItem>> Items;
  // The number for the next message with content. It starts at 1 and skips 0 when it wraps.
  uint32_t NextSequence = 1;
  // Cycles without anything to report since the last message was sent.
  uint32_t KeepAliveCounter = 0;
  // Cycles that found no waiting Publish request. Both a new request and a sent message put it
  // back to 0.
  uint32_t LifetimeCounter = 0;
  int64_t NextCycleMono = 0;
  // A cycle found something to send (or a keep-alive due) and no request.
  bool Late = false;
  // Makes the first cycle send something, a keep-alive if nothing is queued, instead of waiting
  // for KeepAlive cycles.
  bool FirstCycle = true;
  // Messages sent but not yet acknowledged, oldest first; Republish() serves copies from here.
  std::deque<TUaNotificationMessage> Retransmission;
};

// Made on first use by SessionOf() and dropped by OnSessionClosed() or Stop().
struct TUaSubscriptions::TSession {
  uint64_t Id = 0;
  // The access test for the session's user. An empty function restricts nothing.
  std::function<bool(const IGUIDAble&)> Accessible;
  struct TRequest {
    TUaPublishResponder Responder;
    // Acknowledgements are carried out when the request arrives, but their results travel with its
    // answer, so they wait here.
    std::vector<uint32_t> AckResults;
    int64_t ExpiresMono = 0;  // 0: never
  };
  // Served from the front, so the oldest request is answered first.
  std::deque<TRequest> Requests;
  // Subscriptions ended by their lifetime, told to the next Publish.
  std::deque<uint32_t> Ended;
  std::map<uint32_t, std::unique_ptr<TSubscription>> Subscriptions;
};

namespace {

int64_t MonoNow() { return Clock().MonotonicMs(); }

// A station node is a string id in namespace 1 whose text reads as a GUID. aGUID is of use only
// when this returns true.
bool IsStationNode(const TUaNodeRef& aNode, TGUID& aGUID) {
  return aNode.Namespace == 1 && aNode.IsString && TryStringToGUID(aNode.String, aGUID);
}

}  // namespace

TUaSubscriptions::TUaSubscriptions(TUaSubscriptionLimits aLimits, bool aOwnTimer) : FLimits(aLimits) {
  // Started in the body, when the members are already constructed, because the loop uses the lock
  // and the condition at once. Without its own timer the engine relies on the caller to run
  // RunCycles().
  if (aOwnTimer) FTimer = std::thread([this] { TimerLoop(); });
}

TUaSubscriptions::~TUaSubscriptions() {
  Stop();
  // The engine is taken off the list on the main thread only, so an owner that ends it elsewhere
  // has to call Detach() there beforehand.
  if (FAttached && IsMainThread()) Detach();
}

void TUaSubscriptions::Attach() {
  // Keeps the engine from being entered twice; Detach() uses the same flag to avoid removing what
  // was not entered.
  if (FAttached) return;
  AddOPCServerObject(this);
  FAttached = true;
}

void TUaSubscriptions::Detach() {
  if (!FAttached) return;
  RemoveOPCServerObject(this);
  FAttached = false;
}

void TUaSubscriptions::Stop() {
  TReplies replies;
  std::vector<std::shared_ptr<TMainThreadJob>> jobs;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Set under the lock, so the timer loop and later calls that test it under the same lock see
    // it and do no new work.
    FStopping = true;
    for (auto& [id, session] : FSessions)
      for (auto& request : session->Requests) {
        TUaPublishAnswer answer;
        answer.ServiceResult = BadShutdown;
        replies.push_back({std::move(request.Responder), std::move(answer)});
      }
    // This destroys the items, so the plain pointers in the two indexes and the totals have to be
    // cleared before the lock is released.
    FSessions.clear();
    FByDevice.clear();
    FEventItems.clear();
    FQueued = FItems = FRetained = 0;
    jobs.swap(FJobs);
  }
  FWake.notify_all();
  Send(replies);
  // A job that the main thread has already started is left to it; the others are answered here,
  // and their closures then return without doing anything.
  for (const auto& job : jobs)
    if (!job->Taken.exchange(true)) job->Responder->Fault(status::BadShutdown);
  // A thread cannot join itself, so the join is left out when a responder run by the timer thread
  // led here.
  if (FTimer.joinable() && FTimer.get_id() != std::this_thread::get_id()) FTimer.join();
}

// Call it without FLock: a responder may come back into the engine, and a std::mutex must not be
// locked again by the thread that holds it.
void TUaSubscriptions::Send(TReplies& aReplies) {
  for (TReply& reply : aReplies)
    if (reply.Responder) reply.Responder(std::move(reply.Answer));
  aReplies.clear();
}

// Returns false when the main thread did not run aFn within MainThreadWaitMs.
bool TUaSubscriptions::RunOnMainThread(const std::function<void()>& aFn) const {
  return SynchronizeWithin(aFn, TDeadline::InMs(FLimits.MainThreadWaitMs), nullptr);
}

// Needs FLock held. The access test is replaced on each call, so later samples and events follow
// the rights given with the newest one.
TUaSubscriptions::TSession& TUaSubscriptions::SessionOf(const TUaSubsSession& aSession) {
  auto& slot = FSessions[aSession.Session];
  if (!slot) {
    slot = std::make_unique<TSession>();
    slot->Id = aSession.Session;
  }
  slot->Accessible = aSession.Accessible;
  return *slot;
}

// Needs FLock held, and the pointer is good only as long as it is. The search stays within the
// caller's session, so the id of another session's subscription is simply not found.
TUaSubscriptions::TSubscription* TUaSubscriptions::Find(uint64_t aSession, uint32_t aId) {
  const auto s = FSessions.find(aSession);
  if (s == FSessions.end()) return nullptr;
  const auto sub = s->second->Subscriptions.find(aId);
  return sub == s->second->Subscriptions.end() ? nullptr : sub->second.get();
}

void TUaSubscriptions::Revise(const TUaSubscriptionParameters& aParams, TSubscription& aSub) const {
  double interval = aParams.PublishingInterval;
  // NaN would pass a plain "less than" test, hence isfinite. NaN and both infinities get the
  // shortest interval.
  if (!std::isfinite(interval) || interval < FLimits.MinPublishingInterval) interval = FLimits.MinPublishingInterval;
  aSub.Interval = std::min(interval, FLimits.MaxPublishingInterval);
  aSub.KeepAlive = std::clamp<uint32_t>(aParams.MaxKeepAliveCount, 1, FLimits.MaxKeepAliveCount);
  // The lifetime covers three keep-alives at least, as clients expect.
  const uint64_t least = 3ull * aSub.KeepAlive;
  // With a KeepAlive of 10, a requested lifetime of 5 becomes 30. The upper limit is applied last,
  // so it wins even over three keep-alives. The sum is done in 64 bits so that tripling a large
  // count cannot wrap.
  aSub.Lifetime = static_cast<uint32_t>(
      std::clamp<uint64_t>(std::max<uint64_t>(aParams.LifetimeCount, least), 1, FLimits.MaxLifetimeCount));
  // 0 from the client means no wish of its own and gives the engine's limit; a larger number is
  // cut to that limit.
  aSub.MaxPerPublish = aParams.MaxNotificationsPerPublish == 0
                           ? static_cast<uint32_t>(FLimits.NotificationsPerMessage)
                           : std::min<uint32_t>(aParams.MaxNotificationsPerPublish,
                                                static_cast<uint32_t>(FLimits.NotificationsPerMessage));
  aSub.Priority = aParams.Priority;
}

TUaSubscriptionRevised TUaSubscriptions::CreateSubscription(const TUaSubsSession& aSession,
                                                            const TUaSubscriptionParameters& aParams) {
  TUaSubscriptionRevised out;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FStopping) return {BadShutdown};
    TSession& session = SessionOf(aSession);
    if (session.Subscriptions.size() >= FLimits.SubscriptionsPerSession) return {BadTooManySubscriptions};
    auto sub = std::make_unique<TSubscription>();
    sub->Id = ++FNextSubscriptionId;
    sub->Session = session.Id;
    sub->Enabled = aParams.PublishingEnabled;
    Revise(aParams, *sub);
    // The first cycle comes one full interval after creation.
    sub->NextCycleMono = MonoNow() + static_cast<int64_t>(sub->Interval);
    out = {Good, sub->Id, sub->Interval, sub->Lifetime, sub->KeepAlive};
    // std::move is just a cast here: sub is emptied by the assignment itself, after sub->Id was
    // read for the key.
    session.Subscriptions[sub->Id] = std::move(sub);
  }
  // The timer may be asleep until a later moment than this subscription's first cycle.
  FWake.notify_all();
  return out;
}

TUaSubscriptionRevised TUaSubscriptions::ModifySubscription(const TUaSubsSession& aSession, uint32_t aId,
                                                            const TUaSubscriptionParameters& aParams) {
  std::lock_guard<std::mutex> lock(FLock);
  TSubscription* sub = Find(aSession.Session, aId);
  if (sub == nullptr) return {BadSubscriptionIdInvalid};
  Revise(aParams, *sub);
  // A shorter interval takes effect at once, a longer one after the cycle already planned. With
  // 5000 ms still to go and a new interval of 1000, the next cycle comes in 1000.
  sub->NextCycleMono = std::min(sub->NextCycleMono, MonoNow() + static_cast<int64_t>(sub->Interval));
  FWake.notify_all();
  return {Good, sub->Id, sub->Interval, sub->Lifetime, sub->KeepAlive};
}

// Needs FLock held. Takes the item out of its index and the totals but does not destroy it; the
// caller erases it afterwards, as its fields are still read here.
void TUaSubscriptions::Forget(TItem& aItem) {
  if (aItem.IsEvent) {
    std::erase(FEventItems, &aItem);
  } else if (auto d = FByDevice.find(aItem.Device); d != FByDevice.end()) {
    std::erase(d->second, &aItem);
    // Empty lists are removed, so a poll of a device nobody watches ends at the lookup.
    if (d->second.empty()) FByDevice.erase(d);
  }
  FQueued -= aItem.Queued();
  --FItems;
}

// Adds the message and then drops this subscription's oldest ones until both bounds hold. The
// bound over all sessions never takes the last message left, so FRetained may stay above it; other
// subscriptions are not touched.
void TUaSubscriptions::Retain(TSubscription& aSub, const TUaNotificationMessage& aMessage) {
  aSub.Retransmission.push_back(aMessage);
  FRetained += aMessage.DataChanges.size() + aMessage.Events.size();
  while (aSub.Retransmission.size() > FLimits.RetransmissionQueue ||
         (FRetained > FLimits.RetainedInAll && aSub.Retransmission.size() > 1))
    DropRetained(aSub, 0);
}

// The message's share is subtracted before the erase, because m refers into the queue.
void TUaSubscriptions::DropRetained(TSubscription& aSub, std::size_t aIndex) {
  const TUaNotificationMessage& m = aSub.Retransmission[aIndex];
  FRetained -= m.DataChanges.size() + m.Events.size();
  aSub.Retransmission.erase(aSub.Retransmission.begin() + static_cast<std::ptrdiff_t>(aIndex));
}

// Needs FLock held. It erases from the session's map, so callers that walk that map collect the
// ids first and end the subscriptions afterwards.
void TUaSubscriptions::EndSubscription(TSession& aSession, uint32_t aId) {
  const auto it = aSession.Subscriptions.find(aId);
  if (it == aSession.Subscriptions.end()) return;
  for (auto& [itemId, item] : it->second->Items) Forget(*item);
  for (const TUaNotificationMessage& kept : it->second->Retransmission)
    FRetained -= kept.DataChanges.size() + kept.Events.size();
  aSession.Subscriptions.erase(it);
}

std::vector<uint32_t> TUaSubscriptions::DeleteSubscriptions(const TUaSubsSession& aSession,
                                                            const std::vector<uint32_t>& aIds) {
  std::vector<uint32_t> results;
  TReplies replies;
  {
    std::lock_guard<std::mutex> lock(FLock);
    const auto s = FSessions.find(aSession.Session);
    for (uint32_t id : aIds) {
      // An id given twice in one request succeeds the first time and is unknown the second.
      if (s == FSessions.end() || s->second->Subscriptions.count(id) == 0) {
        results.push_back(BadSubscriptionIdInvalid);
        continue;
      }
      EndSubscription(*s->second, id);
      results.push_back(Good);
    }
    // Requests that no subscription will ever answer now.
    if (s != FSessions.end() && s->second->Subscriptions.empty() && s->second->Ended.empty())
      for (auto& request : std::exchange(s->second->Requests, {})) {
        TUaPublishAnswer answer;
        answer.ServiceResult = BadNoSubscription;
        replies.push_back({std::move(request.Responder), std::move(answer)});
      }
  }
  Send(replies);
  return results;
}

std::vector<uint32_t> TUaSubscriptions::SetPublishingMode(const TUaSubsSession& aSession, bool aEnabled,
                                                          const std::vector<uint32_t>& aIds) {
  std::vector<uint32_t> results;
  std::lock_guard<std::mutex> lock(FLock);
  for (uint32_t id : aIds) {
    TSubscription* sub = Find(aSession.Session, id);
    // Items of a disabled subscription go on filling their queues. Cycle() merely treats it as
    // having nothing to report, so it still sends keep-alives.
    if (sub != nullptr) sub->Enabled = aEnabled;
    results.push_back(sub == nullptr ? BadSubscriptionIdInvalid : Good);
  }
  return results;
}

// Serves both create and modify. IsEvent and PollPeriod must be set before, since they choose the
// queue limit and the shortest sampling interval.
void TUaSubscriptions::SetupItem(const TUaMonitoringParameters& aParams, double aPublishingInterval, TItem& aItem,
                                 TUaMonitoredItemResult& aResult) const {
  aItem.ClientHandle = aParams.ClientHandle;
  aItem.DiscardOldest = aParams.DiscardOldest;
  const uint32_t most = aItem.IsEvent ? FLimits.MaxEventQueueSize : FLimits.MaxQueueSize;
  // A requested size of 0 becomes 1.
  aItem.QueueSize = std::clamp<uint32_t>(aParams.QueueSize, 1, most);
  aResult.RevisedQueueSize = aItem.QueueSize;
  if (aItem.IsEvent) {
    // Events come with the polls; they are not sampled.
    aResult.RevisedSamplingInterval = 0;
    return;
  }
  double sampling = aParams.SamplingInterval;
  // A negative or non-finite interval stands for the subscription's publishing interval. With a
  // poll period of 2000 ms, a request for 500 is raised to 2000 below.
  if (!std::isfinite(sampling) || sampling < 0) sampling = aPublishingInterval;
  // Never faster than the device's polls: nothing new comes in between.
  sampling = std::max(sampling, static_cast<double>(aItem.PollPeriod));
  aItem.Sampling = std::min(sampling, FLimits.MaxPublishingInterval);
  aResult.RevisedSamplingInterval = aItem.Sampling;
  // A modify request without a data filter leaves the former one in force.
  if (aParams.DataFilter) aItem.Filter = *aParams.DataFilter;
}

// Fills in what the item watches, or sets aResult.Status and returns at the first check that
// fails. Status is left alone on success, and the caller takes that as Good.
void TUaSubscriptions::ResolveItem(const TUaSubsSession& aSession, const TUaMonitoredItemCreate& aCreate, TItem& aItem,
                                   TUaMonitoredItemResult& aResult) const {
  // Main thread: the device tree is read here.
  if (aCreate.Node == TUaNodeRef::Num(0, kUaServerObject)) {
    if (aCreate.AttributeId != attr::EventNotifier) {
      aResult.Status = BadAttributeIdInvalid;
      return;
    }
    if (!opc::OPCServerSettings().AEActive) {
      aResult.Status = BadServiceUnsupported;
      return;
    }
    aItem.IsEvent = true;
    return;
  }
  TGUID guid;
  if (!IsStationNode(aCreate.Node, guid)) {
    aResult.Status = BadNodeIdUnknown;
    return;
  }
  TParameter* parameter = FindParameter(guid);
  if (parameter == nullptr) {
    aResult.Status = BadNodeIdUnknown;
    return;
  }
  if (aCreate.AttributeId != attr::Value) {
    aResult.Status = BadAttributeIdInvalid;
    return;
  }
  if (!aCreate.IndexRange.empty()) {
    aResult.Status = BadIndexRangeInvalid;
    return;
  }
  if (!opc::OPCServerSettings().DA2Active) {
    aResult.Status = BadNotReadable;
    return;
  }
  // Asked last, after the node, attribute and range have proved valid, so those errors are
  // reported in preference to a denied access.
  if (aSession.Accessible && !aSession.Accessible(*parameter)) {
    aResult.Status = BadUserAccessDenied;
    return;
  }
  TDevice* device = parameter->OwnerDevice();
  aItem.Parameter = guid;
  // A parameter without a device keeps a poll period of 0, so its sampling interval is not raised.
  if (device != nullptr) {
    aItem.Device = device->GUID();
    aItem.PollPeriod = device->PollPeriod();
  }
}

// Needs FLock held. Compares the value with the last one that passed, then queues it within the
// item's bound and the bound over all sessions.
void TUaSubscriptions::Offer(TItem& aItem, TUaSampledValue aValue) {
  if (aItem.HasLast) {
    const TUaSampledValue& last = aItem.Last;
    // A new status counts as a change under any trigger. Trigger 1 adds the value to the test and
    // trigger 2 the source time as well.
    bool changed = last.Status != aValue.Status;
    if (aItem.Filter.Trigger >= 1 && !changed) {
      double a = 0, b = 0;
      // A deadband needs numbers on both sides; booleans, texts and empty values are compared for
      // equality.
      const bool numeric = (std::holds_alternative<double>(last.Value) || std::holds_alternative<int64_t>(last.Value)) &&
                           (std::holds_alternative<double>(aValue.Value) || std::holds_alternative<int64_t>(aValue.Value));
      if (numeric && aItem.Filter.DeadbandType == 1) {
        a = std::holds_alternative<double>(last.Value) ? std::get<double>(last.Value)
                                                       : static_cast<double>(std::get<int64_t>(last.Value));
        b = std::holds_alternative<double>(aValue.Value) ? std::get<double>(aValue.Value)
                                                         : static_cast<double>(std::get<int64_t>(aValue.Value));
        // The comparison is with the last value passed on, so slow drift adds up. With a deadband
        // of 5 and 100 as the last value, 104 and 105 are held back and 106 passes.
        changed = std::fabs(a - b) > aItem.Filter.Deadband;
      } else {
        changed = last.Value != aValue.Value;
      }
    }
    if (aItem.Filter.Trigger >= 2 && !changed) changed = last.SourceMs != aValue.SourceMs;
    if (!changed) return;
  }
  aItem.HasLast = true;
  // Copied before the unwanted times are cleared below, because the test for trigger 2 needs the
  // source time.
  aItem.Last = aValue;
  if (aItem.Mode != TUaMonitoringMode::Reporting && aItem.Mode != TUaMonitoringMode::Sampling) return;
  // Only the times the client asked for travel.
  if (aItem.Timestamps == TUaTimestamps::Server || aItem.Timestamps == TUaTimestamps::Neither) aValue.SourceMs = 0;
  if (aItem.Timestamps == TUaTimestamps::Source || aItem.Timestamps == TUaTimestamps::Neither) aValue.ServerMs = 0;
  // Full: its own bound, or every session's together once it holds one.
  const bool full = aItem.Values.size() >= aItem.QueueSize || (FQueued >= FLimits.QueuedInAll && !aItem.Values.empty());
  if (full) {
    // A queue of one simply holds the latest value, so replacing it is not marked as a loss.
    const bool overflow = aItem.QueueSize > 1;
    if (aItem.DiscardOldest) {
      aItem.Values.pop_front();
      // With a size of 3, the values 1, 2, 3 and then 4 leave 2, 3, 4, with the mark on 2, next to
      // the gap. If the shared bound forced out the single value held, the new one takes the mark.
      if (overflow) (aItem.Values.empty() ? aValue : aItem.Values.front()).Status |= InfoOverflow;
    } else {
      // Here the newest entry gives way: 1, 2, 3 and then 4 leave 1, 2, 4, with the mark on 4.
      aItem.Values.pop_back();
      aValue.Status |= overflow ? InfoOverflow : 0;
    }
  } else {
    // Replacing an entry leaves the total as it was, so it grows only when nothing was dropped.
    ++FQueued;
  }
  aItem.Values.push_back(std::move(aValue));
}

// Needs FLock held. aParameter may be null. A deleted parameter, switched-off data access or
// missing rights are offered as a status without a value, so the client hears of them like any
// other change.
void TUaSubscriptions::Sample(TItem& aItem, const TParameter* aParameter, const TSession& aSession, int64_t aNowMono,
                              int64_t aNowUnix) {
  // Set even if the change test then drops the value: the interval runs between samples, not
  // between reported changes.
  aItem.LastSampleMono = aNowMono;
  TUaSampledValue value;
  value.ServerMs = aNowUnix;
  if (aParameter == nullptr) {
    value.Status = BadNodeIdUnknown;
  } else if (!opc::OPCServerSettings().DA2Active) {
    value.Status = BadNotReadable;
  } else if (aSession.Accessible && !aSession.Accessible(*aParameter)) {
    value.Status = BadUserAccessDenied;
  } else {
    const TDevice* device = aParameter->OwnerDevice();
    // A time of 0 leaves SourceMs at 0, which is not sent. Others are rounded to the nearest
    // second: 1499 becomes 1000 and 1500 becomes 2000.
    if (device != nullptr && device->CurrentDataTimestamp() != 0)
      value.SourceMs = (device->CurrentDataTimestamp() + 500) / 1000 * 1000;
    // The casts are repeated only when another object stands for the parameter, which saves two
    // dynamic_casts per sample.
    if (aItem.Object != aParameter) {
      aItem.Object = aParameter;
      aItem.Double = dynamic_cast<const IDoubleParameter*>(aParameter);
      aItem.Integer = dynamic_cast<const IIntegerParameter*>(aParameter);
    }
    value.Status = UaStatusFromQuality(FQuality ? FQuality(*aParameter) : opc::ParameterOPCQuality(*aParameter));
    // The value stays empty if the quality allows none, or if the parameter is neither a double
    // nor an integer one.
    if (UaStatusCarriesValue(value.Status)) {
      if (aItem.Double != nullptr)
        value.Value = aItem.Double->Value();
      else if (aItem.Integer != nullptr)
        value.Value = aItem.Integer->Value();
    }
  }
  Offer(aItem, std::move(value));
}

// What a create or modify request of monitored items is refused for as a
// whole, before any item is looked at.
uint32_t TUaSubscriptions::ItemRequestResult(TUaTimestamps aTimestamps, std::size_t aCount) const {
  // The number comes from the wire by a plain cast and may lie outside the enumeration. As
  // uint32_t a negative one becomes large and is refused too.
  if (static_cast<uint32_t>(aTimestamps) > static_cast<uint32_t>(TUaTimestamps::Neither))
    return BadTimestampsToReturnInvalid;
  if (aCount == 0) return BadNothingToDo;
  if (aCount > FLimits.OperationsPerCall) return BadTooManyOperations;
  return Good;
}

// Works in three steps: the subscription is looked up under the lock, the nodes and filters are
// checked on the main thread without it, and the accepted items are entered under it again. The
// call waits for the main thread, so the caller must not hold FLock.
std::vector<TUaMonitoredItemResult> TUaSubscriptions::CreateMonitoredItems(
    const TUaSubsSession& aSession, uint32_t aSubscriptionId, TUaTimestamps aTimestamps,
    const std::vector<TUaMonitoredItemCreate>& aItems, uint32_t& aServiceResult) {
  aServiceResult = ItemRequestResult(aTimestamps, aItems.size());
  if (aServiceResult != Good) return {};
  double interval = 0;
  {
    std::lock_guard<std::mutex> lock(FLock);
    const TSubscription* sub = Find(aSession.Session, aSubscriptionId);
    if (sub == nullptr) {
      aServiceResult = BadSubscriptionIdInvalid;
      return {};
    }
    interval = sub->Interval;
  }
  // The tree part on the main thread; the engine's lock is not held there,
  // so a feed running meanwhile does not wait for this call.
  std::vector<TUaMonitoredItemResult> results(aItems.size());
  std::vector<std::unique_ptr<TItem>> items(aItems.size());
  std::vector<const TParameter*> parameters(aItems.size(), nullptr);
  // A refused item leaves its place in items null and the reason in results, so both vectors keep
  // the order of the request.
  const auto resolve = [&] {
    for (std::size_t i = 0; i < aItems.size(); ++i) {
      auto item = std::make_unique<TItem>();
      item->Timestamps = aTimestamps;
      item->Mode = aItems[i].Mode;
      if (static_cast<uint32_t>(aItems[i].Mode) > static_cast<uint32_t>(TUaMonitoringMode::Reporting)) {
        results[i].Status = BadMonitoringModeInvalid;
        continue;
      }
      // Has to come before SetupItem(), which needs the kind and the poll period found here.
      ResolveItem(aSession, aItems[i], *item, results[i]);
      if (results[i].Status != Good) continue;
      const TUaMonitoringParameters& params = aItems[i].Parameters;
      if (params.UnsupportedFilter) {
        results[i].Status = BadMonitoredItemFilterUnsupported;
        continue;
      }
      if (item->IsEvent) {
        // An event item cannot do without an event filter, because the filter names the fields to
        // send.
        if (params.DataFilter || !params.EventFilter) {
          results[i].Status = params.DataFilter ? BadFilterNotAllowed : BadMonitoredItemFilterInvalid;
          continue;
        }
        TUaEventFilterResult filterResult;
        const uint32_t status = item->EventFilter.Compile(*params.EventFilter, filterResult);
        // Passed back even when the compile failed, so the client can see which clause was at
        // fault.
        results[i].FilterResult = std::move(filterResult);
        if (status != Good) {
          results[i].Status = status;
          continue;
        }
      } else {
        if (params.EventFilter) {
          results[i].Status = BadFilterNotAllowed;
          continue;
        }
        // Written as a negated comparison so that NaN is refused as well; "less than 0" would let
        // it through.
        if (params.DataFilter && (params.DataFilter->Trigger > 2 || params.DataFilter->DeadbandType > 1 ||
                                  !(params.DataFilter->Deadband >= 0))) {
          results[i].Status = params.DataFilter->DeadbandType == 2 ? BadMonitoredItemFilterUnsupported
                                                                    : BadMonitoredItemFilterInvalid;
          continue;
        }
        // Kept for the first sample, which is taken later in this same run on the main thread.
        parameters[i] = FindParameter(item->Parameter);
      }
      SetupItem(params, interval, *item, results[i]);
      items[i] = std::move(item);
    }
  };
  // The closure works on this call's locals by reference, so it must never start once the wait has
  // been given up.
  if (!RunOnMainThread([&] {
        resolve();
        // The first value is sampled here too, from the cache as it stands;
        // the device's monitor is tried, never waited for.
        std::lock_guard<std::mutex> lock(FLock);
        // Looked up afresh, because the lock was free in between and the subscription may have
        // been deleted.
        TSubscription* sub = Find(aSession.Session, aSubscriptionId);
        if (sub == nullptr) {
          aServiceResult = BadSubscriptionIdInvalid;
          return;
        }
        TSession& session = *FSessions[aSession.Session];
        const int64_t mono = MonoNow(), unix = Clock().PreciseUnixMs();
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (!items[i]) continue;
          // Tested per item: with room for two more, a request for three gets two items and one
          // refusal. The result is reset first, to drop the revised values SetupItem() had
          // entered.
          if (sub->Items.size() >= FLimits.ItemsPerSubscription || FItems >= FLimits.ItemsInAll) {
            results[i] = TUaMonitoredItemResult{};
            results[i].Status = BadTooManyMonitoredItems;
            continue;
          }
          TItem* item = items[i].get();
          ++FItems;
          item->Id = ++FNextItemId;
          item->SubscriptionId = sub->Id;
          item->Session = session.Id;
          results[i].MonitoredItemId = item->Id;
          if (item->IsEvent) {
            FEventItems.push_back(item);
          } else {
            // The plain pointer stays valid when the unique_ptr moves into Items below, since the
            // item itself does not move.
            FByDevice[item->Device].push_back(item);
            if (item->Mode != TUaMonitoringMode::Disabled) {
              const TParameter* p = parameters[i];
              TDevice* device = p != nullptr ? p->OwnerDevice() : nullptr;
              // Waiting here with FLock held could deadlock with a thread that owns the monitor
              // and wants FLock. The sample is taken either way, and the monitor is left only if
              // it was entered.
              const bool locked = device != nullptr && device->Monitor().TryEnter();
              Sample(*item, p, session, mono, unix);
              if (locked) device->Monitor().Leave();
            }
          }
          sub->Items[item->Id] = std::move(items[i]);
        }
      })) {
    aServiceResult = BadTimeout;
    return {};
  }
  if (aServiceResult != Good) return {};
  return results;
}

// Runs on the calling thread, because the poll period is stored in the item and the device tree is
// not needed. An item that is refused does not stop the others.
std::vector<TUaMonitoredItemResult> TUaSubscriptions::ModifyMonitoredItems(
    const TUaSubsSession& aSession, uint32_t aSubscriptionId, TUaTimestamps aTimestamps,
    const std::vector<TUaMonitoredItemModify>& aItems, uint32_t& aServiceResult) {
  aServiceResult = ItemRequestResult(aTimestamps, aItems.size());
  if (aServiceResult != Good) return {};
  std::vector<TUaMonitoredItemResult> results(aItems.size());
  std::lock_guard<std::mutex> lock(FLock);
  TSubscription* sub = Find(aSession.Session, aSubscriptionId);
  if (sub == nullptr) {
    aServiceResult = BadSubscriptionIdInvalid;
    return {};
  }
  for (std::size_t i = 0; i < aItems.size(); ++i) {
    const auto it = sub->Items.find(aItems[i].MonitoredItemId);
    if (it == sub->Items.end()) {
      results[i].Status = BadMonitoredItemIdInvalid;
      continue;
    }
    TItem& item = *it->second;
    const TUaMonitoringParameters& params = aItems[i].Parameters;
    results[i].MonitoredItemId = item.Id;
    if (params.UnsupportedFilter) {
      results[i].Status = BadMonitoredItemFilterUnsupported;
      continue;
    }
    if (item.IsEvent) {
      if (params.DataFilter) {
        results[i].Status = BadFilterNotAllowed;
        continue;
      }
      if (params.EventFilter) {
        // Compiled into a local first, so a faulty filter leaves the item's present one in force.
        TUaEventFilter filter;
        TUaEventFilterResult filterResult;
        const uint32_t status = filter.Compile(*params.EventFilter, filterResult);
        results[i].FilterResult = std::move(filterResult);
        if (status != Good) {
          results[i].Status = status;
          continue;
        }
        item.EventFilter = std::move(filter);
      }
    } else if (params.EventFilter) {
      results[i].Status = BadFilterNotAllowed;
      continue;
    }
    // The item's settings are changed from here on, after the checks, so a refused change leaves
    // them as they were.
    item.Timestamps = aTimestamps;
    SetupItem(params, sub->Interval, item, results[i]);
    // A shorter queue keeps the newest.
    const std::size_t before = item.Queued();
    while (item.Values.size() > item.QueueSize) item.Values.pop_front();
    while (item.Events.size() > item.QueueSize) item.Events.pop_front();
    // Gives back what the shorter queue dropped: 5 entries and a new size of 2 lower the total by
    // 3.
    FQueued -= before - item.Queued();
  }
  return results;
}

std::vector<uint32_t> TUaSubscriptions::DeleteMonitoredItems(const TUaSubsSession& aSession, uint32_t aSubscriptionId,
                                                             const std::vector<uint32_t>& aIds,
                                                             uint32_t& aServiceResult) {
  aServiceResult = Good;
  if (aIds.empty()) {
    aServiceResult = BadNothingToDo;
    return {};
  }
  if (aIds.size() > FLimits.OperationsPerCall) {
    aServiceResult = BadTooManyOperations;
    return {};
  }
  std::lock_guard<std::mutex> lock(FLock);
  TSubscription* sub = Find(aSession.Session, aSubscriptionId);
  if (sub == nullptr) {
    aServiceResult = BadSubscriptionIdInvalid;
    return {};
  }
  std::vector<uint32_t> results;
  for (uint32_t id : aIds) {
    const auto it = sub->Items.find(id);
    if (it == sub->Items.end()) {
      results.push_back(BadMonitoredItemIdInvalid);
      continue;
    }
    // Forget() comes before the erase, as it reads the item and takes out the pointer the index
    // still holds.
    Forget(*it->second);
    sub->Items.erase(it);
    results.push_back(Good);
  }
  return results;
}

// Tries the place where the parameter was last found and searches the whole device only if that
// fails. The bounds and the GUID are both checked, since channels and parameters may have been
// removed or moved. Null means the device no longer has it, which Sample() reports to the client.
const TParameter* TUaSubscriptions::Locate(TItem& aItem, const TDevice& aDevice) {
  const auto& channels = aDevice.Channels();
  if (aItem.HintChannel < channels.size()) {
    const auto& parameters = channels[aItem.HintChannel]->Parameters();
    if (aItem.HintIndex < parameters.size() && parameters[aItem.HintIndex]->GUID() == aItem.Parameter)
      return parameters[aItem.HintIndex].get();
  }
  for (std::size_t c = 0; c < channels.size(); ++c) {
    const auto& parameters = channels[c]->Parameters();
    for (std::size_t i = 0; i < parameters.size(); ++i)
      if (parameters[i]->GUID() == aItem.Parameter) {
        aItem.HintChannel = c;
        aItem.HintIndex = i;
        return parameters[i].get();
      }
  }
  return nullptr;
}

// Called with a polled device; samples those of its items whose interval has passed.
void TUaSubscriptions::UpdateDataAccess2(TDevice& aDevice) {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FByDevice.find(aDevice.GUID());
  if (it == FByDevice.end() || it->second.empty()) return;
  const int64_t mono = MonoNow(), unix = Clock().PreciseUnixMs();
  for (TItem* item : it->second) {
    if (item->Mode == TUaMonitoringMode::Disabled) continue;
    // A poll a little early still counts: polls jitter around their period.
    const double tolerance = std::min(item->Sampling, static_cast<double>(std::max<int64_t>(item->PollPeriod, 0))) / 2;
    // With a sampling interval of 3000 and a poll period of 1000 the tolerance is 500, so a poll
    // 2500 ms after the last sample counts. Without it, one at 2990 would be skipped and the value
    // would wait for the next poll.
    if (item->LastSampleMono != 0 && static_cast<double>(mono - item->LastSampleMono) < item->Sampling - tolerance)
      continue;
    const auto s = FSessions.find(item->Session);
    if (s == FSessions.end()) continue;
    Sample(*item, Locate(*item, aDevice), *s->second, mono, unix);
  }
}

void TUaSubscriptions::UpdateAlarmsEvents(TDevice& aDevice) {
  if (!opc::OPCServerSettings().AEActive) return;
  std::lock_guard<std::mutex> lock(FLock);
  // Spares the gathering of events when nobody monitors them.
  if (FEventItems.empty()) return;
  // Gathered once per call; each item then applies its own filter and its session's rights.
  const std::vector<TUaEventRecord> events = GatherUaEvents(aDevice, Clock().PreciseUnixMs());
  if (events.empty()) return;
  for (TItem* item : FEventItems) {
    if (item->Mode == TUaMonitoringMode::Disabled) continue;
    const auto s = FSessions.find(item->Session);
    if (s == FSessions.end()) continue;
    const auto& accessible = s->second->Accessible;
    for (const TUaEventRecord& event : events) {
      // An event without a source object has nothing to test the rights on and passes.
      if (accessible && event.Source != nullptr && !accessible(*event.Source)) continue;
      if (!item->EventFilter.Passes(event)) continue;
      // The same two bounds as in Offer(), but a lost event leaves no mark. Without DiscardOldest
      // the new event is the one dropped.
      if (item->Events.size() >= item->QueueSize || (FQueued >= FLimits.QueuedInAll && !item->Events.empty())) {
        if (!item->DiscardOldest) continue;
        item->Events.pop_front();
      } else {
        ++FQueued;
      }
      // Stores the fields the client selected, not the whole record.
      item->Events.push_back(item->EventFilter.Select(event));
    }
  }
}

// Looks at reporting items alone. What a sampling item has queued does not cause a message.
bool TUaSubscriptions::HasNotifications(const TSubscription& aSub) const {
  for (const auto& [id, item] : aSub.Items)
    if (item->Mode == TUaMonitoringMode::Reporting && item->Pending()) return true;
  return false;
}

// Needs FLock held. Builds the next message, moving entries out of the queues unless a keep-alive
// is wanted.
TUaPublishAnswer TUaSubscriptions::Message(TSubscription& aSub, bool aKeepAlive) {
  TUaPublishAnswer answer;
  answer.SubscriptionId = aSub.Id;
  TUaNotificationMessage& message = answer.Message;
  message.PublishTimeMs = Clock().PreciseUnixMs();
  if (!aKeepAlive) {
    // One budget for values and events of all items, spent in order of item id. With 10 allowed
    // and items holding 7 and 8, the message takes 7 and 3, and the remaining 5 set
    // MoreNotifications.
    std::size_t left = aSub.MaxPerPublish;
    for (auto& [id, item] : aSub.Items) {
      if (item->Mode != TUaMonitoringMode::Reporting) continue;
      while (left > 0 && !item->Values.empty()) {
        message.DataChanges.push_back({item->ClientHandle, std::move(item->Values.front())});
        item->Values.pop_front();
        --FQueued;
        --left;
      }
      while (left > 0 && !item->Events.empty()) {
        message.Events.push_back({item->ClientHandle, std::move(item->Events.front())});
        item->Events.pop_front();
        --FQueued;
        --left;
      }
      if (left == 0) break;
    }
    answer.MoreNotifications = HasNotifications(aSub);
  }
  // Decided by what the message holds, not by aKeepAlive, so an empty message uses up no sequence
  // number.
  if (message.KeepAlive()) {
    // A keep-alive tells the number the next message will carry.
    message.SequenceNumber = aSub.NextSequence;
  } else {
    message.SequenceNumber = aSub.NextSequence++;
    if (aSub.NextSequence == 0) aSub.NextSequence = 1;
    // Kept before the list below is made, so the list of available numbers includes this message.
    Retain(aSub, message);
  }
  for (const TUaNotificationMessage& kept : aSub.Retransmission)
    answer.AvailableSequenceNumbers.push_back(kept.SequenceNumber);
  return answer;
}

// Needs FLock held. One publishing cycle: it either stays silent, sends a message through the
// oldest waiting request, or notes that it is late when no request waits.
void TUaSubscriptions::Cycle(TSubscription& aSub, TSession& aSession, TReplies& aReplies) {
  const bool notifications = aSub.Enabled && HasNotifications(aSub);
  // Counted while the client sends no request; a request resets it.
  if (aSession.Requests.empty()) ++aSub.LifetimeCounter;
  if (!notifications) {
    ++aSub.KeepAliveCounter;
    // With a KeepAlive of 10, quiet cycles 1 to 9 end here and the tenth goes on to send. A first
    // or late cycle goes on at once.
    if (!aSub.FirstCycle && aSub.KeepAliveCounter < aSub.KeepAlive && !aSub.Late) return;
  }
  aSub.FirstCycle = false;
  if (aSession.Requests.empty()) {
    // Lets Publish() answer the next request at once instead of leaving it until the next cycle.
    aSub.Late = true;
    return;
  }
  TSession::TRequest request = std::move(aSession.Requests.front());
  aSession.Requests.pop_front();
  TUaPublishAnswer answer = Message(aSub, !notifications);
  answer.AcknowledgementResults = std::move(request.AckResults);
  // Stays late when the message could not hold everything, so the next Publish fetches the rest
  // without waiting for another interval.
  aSub.Late = notifications && answer.MoreNotifications;
  aSub.KeepAliveCounter = 0;
  aSub.LifetimeCounter = 0;
  aReplies.push_back({std::move(request.Responder), std::move(answer)});
}

// Needs FLock held. Fails requests whose time has passed. It runs before the cycles, so none of
// them spends a message on a request that has already expired.
void TUaSubscriptions::AnswerExpired(int64_t aNowMono, TReplies& aReplies) {
  for (auto& [id, session] : FSessions) {
    auto& requests = session->Requests;
    for (auto it = requests.begin(); it != requests.end();) {
      if (it->ExpiresMono != 0 && it->ExpiresMono <= aNowMono) {
        TUaPublishAnswer answer;
        answer.ServiceResult = BadTimeout;
        aReplies.push_back({std::move(it->Responder), std::move(answer)});
        it = requests.erase(it);
      } else {
        ++it;
      }
    }
  }
}

// Must be called without FLock. Returns when it wants to run again: the nearest cycle, request or
// job deadline, and never more than a second after aNowMono.
int64_t TUaSubscriptions::RunCycles(int64_t aNowMono) {
  AnswerLateJobs(aNowMono);
  TReplies replies;
  int64_t next = aNowMono + 1000;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (const auto& job : FJobs) next = std::min(next, job->ExpiresMono);
    AnswerExpired(aNowMono, replies);
    for (auto& [sessionId, session] : FSessions) {
      // Ended after the loop, because EndSubscription() erases from the map being walked.
      std::vector<uint32_t> expired;
      for (auto& [id, sub] : session->Subscriptions) {
        if (sub->NextCycleMono <= aNowMono) {
          const int64_t interval = static_cast<int64_t>(sub->Interval);
          // Adds to the planned time, not to the present one, so delays do not pile up: a cycle
          // planned for 1000 and run at 1010 is followed by one at 2000.
          sub->NextCycleMono += interval;
          // Far behind (a stalled machine): the cycles missed are not made up.
          if (sub->NextCycleMono <= aNowMono) sub->NextCycleMono = aNowMono + interval;
          Cycle(*sub, *session, replies);
          // With a lifetime of 30 and an interval of 1000 ms, about thirty seconds without a
          // Publish request end the subscription.
          if (sub->LifetimeCounter >= sub->Lifetime) expired.push_back(id);
        }
        next = std::min(next, sub->NextCycleMono);
      }
      for (uint32_t id : expired) {
        EndSubscription(*session, id);
        // The id is kept for the next Publish to report. The bound keeps the list short for a
        // client that never asks again.
        if (session->Ended.size() < FLimits.SubscriptionsPerSession) session->Ended.push_back(id);
      }
      for (const auto& request : session->Requests)
        if (request.ExpiresMono != 0) next = std::min(next, request.ExpiresMono);
    }
  }
  Send(replies);
  return next;
}

void TUaSubscriptions::TimerLoop() {
  std::unique_lock<std::mutex> lock(FLock);
  // Starts at the present moment, so the first pass runs the cycles at once and learns the real
  // next time.
  int64_t next = MonoNow();
  while (!FStopping) {
    const int64_t now = MonoNow();
    if (now >= next) {
      // RunCycles() takes the lock itself and calls responders, so it must not be held here.
      // FStopping is tested again once it is back.
      lock.unlock();
      next = RunCycles(now);
      lock.lock();
      continue;
    }
    // Sleeps between 1 ms and 1 s. After a wake-up, the cycles are run within about 50 ms, and
    // that run works out the next time afresh.
    FWake.wait_for(lock, std::chrono::milliseconds(std::clamp<int64_t>(next - now, 1, 1000)));
    // A new subscription may be due sooner than what was planned.
    next = std::min(next, MonoNow() + 50);
  }
}

// Handles the acknowledgements, then either answers the request at once or leaves it waiting for a
// cycle. The responder may run inside this call or later on another thread.
void TUaSubscriptions::Publish(const TUaSubsSession& aSession, const std::vector<TUaAcknowledgement>& aAcks,
                               int64_t aTimeoutMs, TUaPublishResponder aResponder) {
  TReplies replies;
  {
    std::lock_guard<std::mutex> lock(FLock);
    if (FStopping) {
      TUaPublishAnswer answer;
      answer.ServiceResult = BadShutdown;
      replies.push_back({std::move(aResponder), std::move(answer)});
    } else {
      TSession& session = SessionOf(aSession);
      TSession::TRequest request;
      request.Responder = std::move(aResponder);
      // A time-out of 0 or less leaves the request waiting without a limit.
      request.ExpiresMono = aTimeoutMs > 0 ? MonoNow() + aTimeoutMs : 0;
      for (const TUaAcknowledgement& ack : aAcks) {
        // One result is added per acknowledgement, in the order given, so the client can match
        // them by position.
        const auto sub = session.Subscriptions.find(ack.SubscriptionId);
        if (sub == session.Subscriptions.end()) {
          request.AckResults.push_back(BadSubscriptionIdInvalid);
          continue;
        }
        auto& kept = sub->second->Retransmission;
        const auto it = std::find_if(kept.begin(), kept.end(), [&](const TUaNotificationMessage& m) {
          return m.SequenceNumber == ack.SequenceNumber;
        });
        if (it == kept.end()) {
          request.AckResults.push_back(BadSequenceNumberUnknown);
        } else {
          // Frees the message: Republish() can no longer deliver it, and its share leaves
          // FRetained.
          DropRetained(*sub->second, static_cast<std::size_t>(it - kept.begin()));
          request.AckResults.push_back(Good);
        }
      }
      // Any Publish shows that the client is alive, so all its subscriptions start their lifetime
      // count again, even if this request is refused below.
      for (auto& [id, sub] : session.Subscriptions) sub->LifetimeCounter = 0;
      // An ended subscription is reported before anything else, one per request. This comes ahead
      // of the test for no subscriptions, or a client whose last one ended would never learn why.
      if (!session.Ended.empty()) {
        TUaPublishAnswer answer;
        answer.SubscriptionId = session.Ended.front();
        session.Ended.pop_front();
        answer.Message.StatusChange = BadTimeout;
        answer.Message.SequenceNumber = 1;
        answer.Message.PublishTimeMs = Clock().PreciseUnixMs();
        answer.AcknowledgementResults = std::move(request.AckResults);
        replies.push_back({std::move(request.Responder), std::move(answer)});
      } else if (session.Subscriptions.empty()) {
        TUaPublishAnswer answer;
        answer.ServiceResult = BadNoSubscription;
        replies.push_back({std::move(request.Responder), std::move(answer)});
      } else if (session.Requests.size() >= FLimits.PublishRequestsPerSession) {
        TUaPublishAnswer answer;
        answer.ServiceResult = BadTooManyPublishRequests;
        replies.push_back({std::move(request.Responder), std::move(answer)});
      } else {
        session.Requests.push_back(std::move(request));
        // A subscription that waited for a request is answered now, the
        // most important first.
        TSubscription* late = nullptr;
        // The comparison is strict and the map is ordered by id, so among equal priorities the
        // lowest id wins. One request carries one message, so the other late ones wait for further
        // requests.
        for (auto& [id, sub] : session.Subscriptions)
          if (sub->Late && (late == nullptr || sub->Priority > late->Priority)) late = sub.get();
        if (late != nullptr) Cycle(*late, session, replies);
      }
    }
  }
  Send(replies);
}

uint32_t TUaSubscriptions::Republish(const TUaSubsSession& aSession, uint32_t aSubscriptionId, uint32_t aSequenceNumber,
                                     TUaNotificationMessage& aMessage) {
  std::lock_guard<std::mutex> lock(FLock);
  TSubscription* sub = Find(aSession.Session, aSubscriptionId);
  if (sub == nullptr) return BadSubscriptionIdInvalid;
  for (const TUaNotificationMessage& kept : sub->Retransmission)
    if (kept.SequenceNumber == aSequenceNumber) {
      // A copy is handed out and the message stays kept until it is acknowledged or pushed out, so
      // it can be asked for again.
      aMessage = kept;
      return Good;
    }
  return BadMessageNotAvailable;
}

// Ends the session's subscriptions and fails its waiting requests. A session the engine has never
// seen is ignored.
void TUaSubscriptions::OnSessionClosed(uint64_t aSession) {
  TReplies replies;
  {
    std::lock_guard<std::mutex> lock(FLock);
    const auto it = FSessions.find(aSession);
    if (it == FSessions.end()) return;
    TSession& session = *it->second;
    // The ids are copied first, since ending a subscription removes it from this map.
    std::vector<uint32_t> ids;
    for (const auto& [id, sub] : session.Subscriptions) ids.push_back(id);
    for (uint32_t id : ids) EndSubscription(session, id);
    for (auto& request : session.Requests) {
      TUaPublishAnswer answer;
      answer.ServiceResult = BadSessionClosed;
      replies.push_back({std::move(request.Responder), std::move(answer)});
    }
    // Erased last: session refers into this entry, and the responders had to be moved out of it
    // before.
    FSessions.erase(it);
  }
  Send(replies);
}

std::size_t TUaSubscriptions::WaitingPublishRequests(uint64_t aSession) const {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FSessions.find(aSession);
  return it == FSessions.end() ? 0 : it->second->Requests.size();
}

std::size_t TUaSubscriptions::SubscriptionCount() const {
  std::lock_guard<std::mutex> lock(FLock);
  std::size_t n = 0;
  for (const auto& [id, session] : FSessions) n += session->Subscriptions.size();
  return n;
}

// --- The wire's structures

void TUaSubscriptions::OnMainThread(std::shared_ptr<TUaResponder> aResponder, std::function<void()> aWork) {
  // Work for the main thread gets a deadline here, and the job decides who answers the request if
  // that passes first.
  auto job = std::make_shared<TMainThreadJob>();
  job->Responder = std::move(aResponder);
  job->ExpiresMono = MonoNow() + FLimits.MainThreadWaitMs;
  TStatusCode refused = status::Good;
  {
    std::lock_guard<std::mutex> lock(FLock);
    // Jobs already started or answered are cleared away, so they do not count against the limit
    // tested next.
    std::erase_if(FJobs, [](const auto& j) { return j->Taken.load(); });
    if (FStopping)
      refused = status::BadShutdown;
    else if (FJobs.size() >= FLimits.QueuedForMainThread)
      refused = status::BadTooManyOperations;
    else
      FJobs.push_back(job);
  }
  if (refused != status::Good) {
    // Answered after the lock is released, like the answers that go through Send().
    job->Responder->Fault(refused);
    return;
  }
  // Lets the timer take the new job's deadline into account.
  FWake.notify_all();
  // The job is looked at before anything of the engine: a stop answered it
  // and the engine may be gone.
  Queue([job, work = std::move(aWork)] {
    // exchange returns the former value, so just one of this closure, AnswerLateJobs() and Stop()
    // sees false and goes on to answer.
    if (job->Taken.exchange(true)) return;
    work();
  });
}

// Takes FLock itself, so the caller must not hold it. Jobs past their deadline are moved out under
// the lock and answered after it.
void TUaSubscriptions::AnswerLateJobs(int64_t aNowMono) {
  std::vector<std::shared_ptr<TMainThreadJob>> late;
  {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FJobs.begin(); it != FJobs.end();) {
      if ((*it)->Taken.load()) {
        it = FJobs.erase(it);
      } else if ((*it)->ExpiresMono <= aNowMono) {
        late.push_back(*it);
        it = FJobs.erase(it);
      } else {
        ++it;
      }
    }
  }
  // The main thread may have started a job since the loop above looked at it, so the exchange has
  // the final word and a started job gets no time-out.
  for (const auto& job : late)
    if (!job->Taken.exchange(true)) job->Responder->Fault(status::BadTimeout);
}

namespace {

// Types with a wire form of their own are converted one by one; the remaining ones go into a
// TScalar as they are. An empty value gives an empty variant.
TVariant ToVariant(const TUaFieldValue& aValue) {
  return std::visit(
      [](const auto& v) -> TVariant {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::monostate>) return TVariant();
        else if constexpr (std::is_same_v<T, TUaNodeRef>)
          return TVariant(v.IsString ? TNodeId::Text(v.Namespace, v.String) : TNodeId(v.Namespace, v.Numeric));
        else if constexpr (std::is_same_v<T, TUaText>) return TVariant(TLocalizedText{"", v.Text});
        else if constexpr (std::is_same_v<T, TUaBytes>) return TVariant(TByteString(v));
        else if constexpr (std::is_same_v<T, TUaDateTime>) return TVariant(TDateTime::FromUnixMs(v.UnixMs));
        else return TVariant(TScalar(v));
      },
      aValue);
}

TUaNodeRef FromNodeId(const TNodeId& aId) {
  switch (aId.Kind) {
    case TNodeId::TKind::Numeric: return TUaNodeRef::Num(aId.Namespace, aId.Numeric);
    case TNodeId::TKind::String: return TUaNodeRef::Str(aId.Namespace, aId.String);
    default: break;
  }
  // The station names no node by a GUID or bytes: such a node is none of
  // its nodes, and stays unequal to all of them.
  return TUaNodeRef::Str(0xFFFF, aId.ToString());
}

// Narrows the wire's many types to the few the engine compares. Arrays and empty variants become
// an empty value.
TUaFieldValue FromVariant(const TVariant& aValue) {
  if (aValue.IsArray || aValue.Values.empty()) return {};
  return std::visit(
      [](const auto& v) -> TUaFieldValue {
        using T = std::decay_t<decltype(v)>;
        // bool and uint16_t are integral too, so they must be caught before the general integer
        // branch turns them into int64_t. A uint64_t above INT64_MAX becomes a double, which keeps
        // its size but not each digit.
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, uint16_t> || std::is_same_v<T, double> ||
                      std::is_same_v<T, std::string>)
          return v;
        else if constexpr (std::is_same_v<T, float>) return static_cast<double>(v);
        else if constexpr (std::is_same_v<T, uint64_t>)
          return v > static_cast<uint64_t>(INT64_MAX) ? TUaFieldValue(static_cast<double>(v))
                                                      : TUaFieldValue(static_cast<int64_t>(v));
        else if constexpr (std::is_integral_v<T>) return static_cast<int64_t>(v);
        else if constexpr (std::is_same_v<T, TNodeId>) return FromNodeId(v);
        else if constexpr (std::is_same_v<T, TExpandedNodeId>) return FromNodeId(v.NodeId);
        else if constexpr (std::is_same_v<T, TLocalizedText>) return TUaText{v.Text};
        else if constexpr (std::is_same_v<T, TByteString>) return TUaBytes(v);
        else if constexpr (std::is_same_v<T, TDateTime>) return TUaDateTime{v.ToUnixMs()};
        else return std::monostate{};
      },
      aValue.Values.front());
}

TUaSimpleOperand FromOperand(const TSimpleAttributeOperand& aOperand) {
  TUaSimpleOperand out;
  out.TypeDefinition = FromNodeId(aOperand.TypeDefinitionId);
  for (const TQualifiedName& name : aOperand.BrowsePath) out.BrowsePath.push_back({name.Namespace, name.Name});
  out.AttributeId = aOperand.AttributeId;
  return out;
}

// An unknown or undecodable operand is marked Unsupported instead of throwing, so it keeps its
// place among the operands and the conversion of the filter goes on.
TUaFilterOperand FromOperand(const TExtensionObject& aObject) {
  TUaFilterOperand out;
  out.Kind = TUaFilterOperand::TKind::Unsupported;
  try {
    if (IsExtensionObjectOf<TElementOperand>(aObject))
      out = TUaFilterOperand::Element(ExtensionObjectOf<TElementOperand>(aObject).Index);
    else if (IsExtensionObjectOf<TLiteralOperand>(aObject))
      out = TUaFilterOperand::Value(FromVariant(ExtensionObjectOf<TLiteralOperand>(aObject).Value));
    else if (IsExtensionObjectOf<TSimpleAttributeOperand>(aObject)) {
      out.Kind = TUaFilterOperand::TKind::SimpleAttribute;
      out.Attribute = FromOperand(ExtensionObjectOf<TSimpleAttributeOperand>(aObject));
    }
  } catch (const EUaError&) {
    // Clears what was set before the decoding failed, such as the kind SimpleAttribute.
    out = {};
    out.Kind = TUaFilterOperand::TKind::Unsupported;
  }
  return out;
}

}  // namespace

// Clauses, elements and operands keep their order, because an element operand names another
// element by its index.
TUaEventFilterSpec UaEventFilterSpec(const TEventFilter& aFilter) {
  TUaEventFilterSpec spec;
  for (const auto& clause : aFilter.SelectClauses) spec.Select.push_back(FromOperand(clause));
  for (const auto& element : aFilter.WhereClause.Elements) {
    TUaFilterElement e;
    e.Operator = static_cast<TUaFilterOperator>(element.FilterOperator);
    for (const auto& operand : element.FilterOperands) e.Operands.push_back(FromOperand(operand));
    spec.Where.push_back(std::move(e));
  }
  return spec;
}

namespace {

// A filter that cannot be used is flagged instead of throwing, so only its own item is refused and
// the rest of the request goes on.
TUaMonitoringParameters FromParameters(const TMonitoringParameters& aParams) {
  TUaMonitoringParameters out;
  out.ClientHandle = aParams.ClientHandle;
  out.SamplingInterval = aParams.SamplingInterval;
  out.QueueSize = aParams.QueueSize;
  out.DiscardOldest = aParams.DiscardOldest;
  const TExtensionObject& filter = aParams.Filter;
  // No filter at all is valid and must not end up as an unsupported one.
  if (filter.Encoding == TExtensionObject::TEncoding::None && filter.TypeId.IsNull()) return out;
  try {
    if (IsExtensionObjectOf<TDataChangeFilter>(filter)) {
      const auto f = ExtensionObjectOf<TDataChangeFilter>(filter);
      out.DataFilter = TUaDataChangeFilterSpec{static_cast<uint32_t>(f.Trigger), f.DeadbandType, f.DeadbandValue};
    } else if (IsExtensionObjectOf<TEventFilter>(filter)) {
      out.EventFilter = UaEventFilterSpec(ExtensionObjectOf<TEventFilter>(filter));
    } else {
      out.UnsupportedFilter = true;
    }
  } catch (const EUaError&) {
    out.UnsupportedFilter = true;
  }
  return out;
}

// No result gives an empty extension object, as for items without an event filter.
TExtensionObject ToFilterResult(const std::optional<TUaEventFilterResult>& aResult) {
  if (!aResult) return {};
  TEventFilterResult out;
  out.SelectClauseResults = aResult->SelectResults;
  for (const TUaElementResult& e : aResult->WhereResults) {
    TContentFilterElementResult r;
    r.StatusCode = e.Status;
    r.OperandStatusCodes = e.OperandStatus;
    out.WhereClauseResult.ElementResults.push_back(std::move(r));
  }
  return MakeExtensionObject(out);
}

// Sets just the fields that say something. A Good status is left out, which OPC UA reads as Good,
// and a time of 0 means the client did not ask for it or there is none.
TDataValue ToDataValue(const TUaSampledValue& aValue) {
  TDataValue out;
  if (!std::holds_alternative<std::monostate>(aValue.Value)) out.Value = ToVariant(aValue.Value);
  if (aValue.Status != subs_status::Good) out.Status = aValue.Status;
  if (aValue.SourceMs != 0) out.SourceTimestamp = TDateTime::FromUnixMs(aValue.SourceMs);
  if (aValue.ServerMs != 0) out.ServerTimestamp = TDateTime::FromUnixMs(aValue.ServerMs);
  return out;
}

// Adds one block each for values, events and a status change, as far as present. A keep-alive ends
// up without any block, which is how the client recognises it.
TNotificationMessage ToMessage(const TUaNotificationMessage& aMessage) {
  TNotificationMessage out;
  out.SequenceNumber = aMessage.SequenceNumber;
  out.PublishTime = TDateTime::FromUnixMs(aMessage.PublishTimeMs);
  if (!aMessage.DataChanges.empty()) {
    TDataChangeNotification data;
    data.MonitoredItems.reserve(aMessage.DataChanges.size());
    for (const auto& n : aMessage.DataChanges) data.MonitoredItems.push_back({n.ClientHandle, ToDataValue(n.Value)});
    out.NotificationData.push_back(MakeExtensionObject(data));
  }
  if (!aMessage.Events.empty()) {
    TEventNotificationList events;
    for (const auto& e : aMessage.Events) {
      TEventFieldList fields;
      fields.ClientHandle = e.ClientHandle;
      for (const auto& f : e.Fields) fields.EventFields.push_back(ToVariant(f));
      events.Events.push_back(std::move(fields));
    }
    out.NotificationData.push_back(MakeExtensionObject(events));
  }
  if (aMessage.StatusChange) {
    TStatusChangeNotification change;
    change.Status = *aMessage.StatusChange;
    out.NotificationData.push_back(MakeExtensionObject(change));
  }
  return out;
}

// The braces fill the structure by position, so this order has to follow its members.
TUaSubscriptionParameters FromRequest(double aInterval, uint32_t aLifetime, uint32_t aKeepAlive, uint32_t aMax,
                                      bool aEnabled, uint8_t aPriority) {
  return {aInterval, aLifetime, aKeepAlive, aMax, aEnabled, aPriority};
}

// A bad service result goes out as a fault alone, and the prepared response is dropped.
template <class Response>
void Answer(const std::shared_ptr<TUaResponder>& aResponder, Response aResponse, TStatusCode aServiceResult) {
  if (aServiceResult != status::Good) {
    aResponder->Fault(aServiceResult);
    return;
  }
  aResponder->Send(std::move(aResponse));
}

}  // namespace

// Returns true once the request is taken on, even if it is answered later or with a fault. False
// means a type not handled here, and the responder has not been used.
bool TUaSubscriptions::Call(const TUaSubsSession& aSession, const TUaRequest& aRequest,
                            std::shared_ptr<TUaResponder> aResponder) {
  switch (aRequest.TypeId) {
    case TCreateSubscriptionRequest::kTypeId: {
      const auto r = aRequest.Decode<TCreateSubscriptionRequest>();
      const TUaSubscriptionRevised revised = CreateSubscription(
          aSession, FromRequest(r.RequestedPublishingInterval, r.RequestedLifetimeCount, r.RequestedMaxKeepAliveCount,
                                r.MaxNotificationsPerPublish, r.PublishingEnabled, r.Priority));
      TCreateSubscriptionResponse response;
      response.SubscriptionId = revised.SubscriptionId;
      response.RevisedPublishingInterval = revised.PublishingInterval;
      response.RevisedLifetimeCount = revised.LifetimeCount;
      response.RevisedMaxKeepAliveCount = revised.MaxKeepAliveCount;
      Answer(aResponder, std::move(response), revised.Status);
      return true;
    }
    case TModifySubscriptionRequest::kTypeId: {
      const auto r = aRequest.Decode<TModifySubscriptionRequest>();
      // The true passed for publishing has no effect, because Revise() does not read it; a
      // subscription that was disabled stays so.
      const TUaSubscriptionRevised revised = ModifySubscription(
          aSession, r.SubscriptionId,
          FromRequest(r.RequestedPublishingInterval, r.RequestedLifetimeCount, r.RequestedMaxKeepAliveCount,
                      r.MaxNotificationsPerPublish, true, r.Priority));
      TModifySubscriptionResponse response;
      response.RevisedPublishingInterval = revised.PublishingInterval;
      response.RevisedLifetimeCount = revised.LifetimeCount;
      response.RevisedMaxKeepAliveCount = revised.MaxKeepAliveCount;
      Answer(aResponder, std::move(response), revised.Status);
      return true;
    }
    case TDeleteSubscriptionsRequest::kTypeId: {
      const auto r = aRequest.Decode<TDeleteSubscriptionsRequest>();
      // The list is checked here, as DeleteSubscriptions() does not test its size. The comma sends
      // the fault and still returns true, since the request has been answered.
      if (r.SubscriptionIds.empty()) return aResponder->Fault(status::BadNothingToDo), true;
      if (r.SubscriptionIds.size() > FLimits.OperationsPerCall)
        return aResponder->Fault(status::BadTooManyOperations), true;
      TDeleteSubscriptionsResponse response;
      response.Results = DeleteSubscriptions(aSession, r.SubscriptionIds);
      aResponder->Send(std::move(response));
      return true;
    }
    case TSetPublishingModeRequest::kTypeId: {
      const auto r = aRequest.Decode<TSetPublishingModeRequest>();
      if (r.SubscriptionIds.empty()) return aResponder->Fault(status::BadNothingToDo), true;
      if (r.SubscriptionIds.size() > FLimits.OperationsPerCall)
        return aResponder->Fault(status::BadTooManyOperations), true;
      TSetPublishingModeResponse response;
      response.Results = SetPublishingMode(aSession, r.PublishingEnabled, r.SubscriptionIds);
      aResponder->Send(std::move(response));
      return true;
    }
    case TCreateMonitoredItemsRequest::kTypeId: {
      auto r = std::make_shared<TCreateMonitoredItemsRequest>(aRequest.Decode<TCreateMonitoredItemsRequest>());
      // Refused before the items are converted and the main thread is involved. An empty list is
      // left to ItemRequestResult().
      if (r->ItemsToCreate.size() > FLimits.OperationsPerCall)
        return aResponder->Fault(status::BadTooManyOperations), true;
      std::vector<TUaMonitoredItemCreate> items;
      items.reserve(r->ItemsToCreate.size());
      for (const TMonitoredItemCreateRequest& c : r->ItemsToCreate) {
        TUaMonitoredItemCreate item;
        item.Node = FromNodeId(c.ItemToMonitor.NodeId);
        item.AttributeId = c.ItemToMonitor.AttributeId;
        item.IndexRange = c.ItemToMonitor.IndexRange.Value;
        // Cast without a check; CreateMonitoredItems() refuses modes out of range, item by item.
        item.Mode = static_cast<TUaMonitoringMode>(c.MonitoringMode);
        item.Parameters = FromParameters(c.RequestedParameters);
        items.push_back(std::move(item));
      }
      // Taken out as values, like the session and the items, because the work may run after this
      // call has returned.
      const uint32_t subscription = r->SubscriptionId;
      const auto timestamps = static_cast<TUaTimestamps>(r->TimestampsToReturn);
      // The tree is read on the main thread.
      OnMainThread(aResponder, [this, aSession, subscription, timestamps, items = std::move(items), aResponder] {
        uint32_t result = status::Good;
        const auto results = CreateMonitoredItems(aSession, subscription, timestamps, items, result);
        TCreateMonitoredItemsResponse response;
        // results is empty when the service result is bad, and Answer() then sends the fault
        // instead.
        for (const TUaMonitoredItemResult& res : results)
          response.Results.push_back({res.Status, res.MonitoredItemId, res.RevisedSamplingInterval,
                                      res.RevisedQueueSize, ToFilterResult(res.FilterResult)});
        Answer(aResponder, std::move(response), result);
      });
      return true;
    }
    case TModifyMonitoredItemsRequest::kTypeId: {
      const auto r = aRequest.Decode<TModifyMonitoredItemsRequest>();
      std::vector<TUaMonitoredItemModify> items;
      for (const TMonitoredItemModifyRequest& m : r.ItemsToModify)
        items.push_back({m.MonitoredItemId, FromParameters(m.RequestedParameters)});
      uint32_t result = status::Good;
      const auto results =
          ModifyMonitoredItems(aSession, r.SubscriptionId, static_cast<TUaTimestamps>(r.TimestampsToReturn), items, result);
      TModifyMonitoredItemsResponse response;
      for (const TUaMonitoredItemResult& res : results)
        response.Results.push_back(
            {res.Status, res.RevisedSamplingInterval, res.RevisedQueueSize, ToFilterResult(res.FilterResult)});
      Answer(aResponder, std::move(response), result);
      return true;
    }
    case TDeleteMonitoredItemsRequest::kTypeId: {
      const auto r = aRequest.Decode<TDeleteMonitoredItemsRequest>();
      uint32_t result = status::Good;
      TDeleteMonitoredItemsResponse response;
      response.Results = DeleteMonitoredItems(aSession, r.SubscriptionId, r.MonitoredItemIds, result);
      Answer(aResponder, std::move(response), result);
      return true;
    }
    case TPublishRequest::kTypeId: {
      const auto r = aRequest.Decode<TPublishRequest>();
      std::vector<TUaAcknowledgement> acks;
      for (const auto& a : r.SubscriptionAcknowledgements) acks.push_back({a.SubscriptionId, a.SequenceNumber});
      // The closure shares ownership of the responder, so the request can wait long after Call()
      // has returned. A TimeoutHint of 0 lets it wait without limit.
      Publish(aSession, acks, r.RequestHeader.TimeoutHint, [aResponder](TUaPublishAnswer&& aAnswer) {
        if (aAnswer.ServiceResult != status::Good) {
          aResponder->Fault(aAnswer.ServiceResult);
          return;
        }
        TPublishResponse response;
        response.SubscriptionId = aAnswer.SubscriptionId;
        response.AvailableSequenceNumbers = std::move(aAnswer.AvailableSequenceNumbers);
        response.MoreNotifications = aAnswer.MoreNotifications;
        response.NotificationMessage = ToMessage(aAnswer.Message);
        response.Results = std::move(aAnswer.AcknowledgementResults);
        aResponder->Send(std::move(response));
      });
      return true;
    }
    case TRepublishRequest::kTypeId: {
      const auto r = aRequest.Decode<TRepublishRequest>();
      TUaNotificationMessage message;
      const uint32_t result = Republish(aSession, r.SubscriptionId, r.RetransmitSequenceNumber, message);
      TRepublishResponse response;
      // Converted even when nothing was found; Answer() drops the response in that case.
      response.NotificationMessage = ToMessage(message);
      Answer(aResponder, std::move(response), result);
      return true;
    }
    default: return false;
  }
}

}  // namespace mrl::ua
