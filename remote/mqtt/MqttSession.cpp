/*
 * Runs the client side of MQTT on byte buffers. Requests from users go into locked queues; on the
 * connection side Begin starts the handshake, Receive cuts incoming bytes into packets and hands
 * them to a handler, Pass turns queued requests into packets, and TakeOutput hands over the
 * collected bytes. Received publications end in a bounded inbox, from which users extract them by
 * topic filter. The pending lists, which track unacknowledged packets by identifier, have no
 * mutex, so the connection-side methods must not run concurrently. Protocol errors are thrown, and
 * the pending lists outlive a closed link until the next CONNACK decides between resuming and
 * starting afresh.
 */
#include "remote/mqtt/MqttSession.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "platform/Guid.h"
#include "remote/mqtt/MqttTexts.h"

namespace mrl {

namespace {

std::string Id(uint16_t aIdentifier) { return std::to_string(aIdentifier); }

// Searches a pending list from the front and returns end() for an unknown identifier. The lists
// are kept in sending order, which is also the order in which ResumeSession repeats their packets.
template <typename TList>
auto FindId(TList& aList, uint16_t aIdentifier) {
  return std::find_if(aList.begin(), aList.end(), [&](const auto& e) { return e.first == aIdentifier; });
}

}  // namespace

TMQTTSession::TMQTTSession(TMQTTLimits aLimits) : limits_(aLimits), reader_(aLimits.MaxPacket) {
  clientId_ = GenerateClientID();
}

std::string TMQTTSession::ClientID() const {
  std::lock_guard lock(clientIdMutex_);
  return clientId_;
}

void TMQTTSession::SetClientID(std::string aClientID) {
  std::lock_guard lock(clientIdMutex_);
  clientId_ = std::move(aClientID);
}

// Three letters and eight bytes in hexadecimal make 3 + 16 = 19 characters, which with the closing
// zero fill the buffer of 20 exactly. The result also stays within the 23 characters that an MQTT
// 3.1.1 broker has to accept.
std::string TMQTTSession::GenerateClientID() {
  const TGUID guid = NewGUID();
  char text[20];
  std::snprintf(text, sizeof text, "MRL%.2x%.2x%.2x%.2x%.2x%.2x%.2x%.2x", guid.D4[0], guid.D4[1], guid.D4[2],
                guid.D4[3], guid.D4[4], guid.D4[5], guid.D4[6], guid.D4[7]);
  return text;
}

void TMQTTSession::Diag(const std::string& aText, TMQTTDiagnosticLevel aLevel) {
  if (Diagnostic) Diagnostic(aText, aLevel);
}

// --- requests ---------------------------------------------------------------

void TMQTTSession::Subscribe(const std::string& aTopicFilter, uint8_t aQoS) {
  // Both checks come before the lock and the counting, so a rejected call leaves no trace in the
  // session.
  MQTTValidateTopicFilter(aTopicFilter);
  if (aQoS > 2) throw EMQTTProtocolViolation("MQTT-3-8.3-4 Violation");
  std::lock_guard lock(subMutex_);
  // Users are counted per filter text, and each successful call needs its own Unsubscribe. The
  // request is queued even if the filter already has users; a broker answers a repeated SUBSCRIBE
  // by sending the retained messages again, which the new user may need.
  ++subscriptionUsers_[aTopicFilter];
  // An UNSUBSCRIBE of the filter still queued would go out behind this
  // SUBSCRIBE (a pass sends subscriptions first) and leave the broker
  // without the subscription: it is dropped instead.
  std::erase_if(unsubscriptions_, [&](const TMQTTSubscription& u) { return u.TopicFilter == aTopicFilter; });
  subscriptions_.push_back({aTopicFilter, aQoS});
}

// True while an answer for the filter may still be on its way: a request is queued, a SUBSCRIBE
// has no SUBACK yet, or a matching QoS 2 publication is held until its PUBREL. The inbox itself is
// not looked at.
bool TMQTTSession::Settling(const std::string& aTopicFilter) const {
  {
    std::lock_guard lock(subMutex_);
    for (const auto& s : subscriptions_)
      if (s.TopicFilter == aTopicFilter) return true;
  }
  std::lock_guard lock(settleMutex_);
  if (ungranted_.count(aTopicFilter) > 0) return true;
  for (const auto& [topic, count] : awaitingRelease_)
    if (MQTTTopicNameMatchesTopicFilter(topic, aTopicFilter)) return true;
  return false;
}

void TMQTTSession::Unsubscribe(const std::string& aTopicFilter) {
  MQTTValidateTopicFilter(aTopicFilter);
  std::vector<std::string> remaining;
  {
    std::lock_guard lock(subMutex_);
    auto user = subscriptionUsers_.find(aTopicFilter);
    // With two users the first call lowers the count to 1 and returns, and the second goes on to
    // the broker. A filter without a counted user also goes on, so its UNSUBSCRIBE is sent as
    // well.
    if (user != subscriptionUsers_.end() && --user->second > 0) return;  // others still read it
    if (user != subscriptionUsers_.end()) subscriptionUsers_.erase(user);
    // A SUBSCRIBE that has not gone out yet is withdrawn. The UNSUBSCRIBE is queued all the same,
    // since an earlier SUBSCRIBE of the filter may already have reached the broker.
    std::erase_if(subscriptions_, [&](const TMQTTSubscription& s) { return s.TopicFilter == aTopicFilter; });
    unsubscriptions_.push_back({aTopicFilter, 255});
    // The remaining filters are copied so that the inbox can be cleaned without holding subMutex_
    // as well. If a/# is given up while a/b still has users, a publication on a/b stays and one on
    // a/c goes.
    for (const auto& [filter, users] : subscriptionUsers_) remaining.push_back(filter);
  }
  // What nobody reads any more leaves the inbox.
  std::lock_guard lock(inboxMutex_);
  for (auto it = inbox_.begin(); it != inbox_.end();) {
    const bool stillRead = std::any_of(remaining.begin(), remaining.end(), [&](const std::string& f) {
      return MQTTTopicNameMatchesTopicFilter(it->TopicName, f);
    });
    if (!stillRead && MQTTTopicNameMatchesTopicFilter(it->TopicName, aTopicFilter)) {
      inboxBytes_ -= InboxCost(*it);
      // Entries that reach zero are removed, so the map holds only topics present in the inbox and
      // does not grow with every topic ever seen.
      if (--inboxPerTopic_[it->TopicName] == 0) inboxPerTopic_.erase(it->TopicName);
      it = inbox_.erase(it);
    } else {
      ++it;
    }
  }
}

int TMQTTSession::SubscriptionUsers(const std::string& aTopicFilter) const {
  std::lock_guard lock(subMutex_);
  auto it = subscriptionUsers_.find(aTopicFilter);
  return it == subscriptionUsers_.end() ? 0 : it->second;
}

// Only queues the publication, connected or not; Pass sends it later. It may be dropped before
// that if the queue exceeds its limit.
void TMQTTSession::Publish(const std::string& aTopicName, TMQTTBytes aPayload, uint8_t aQoS, bool aRetain) {
  if (aQoS > 2) throw EMQTTProtocolViolation("MQTT-3.3.1-4 Violation");
  MQTTValidateTopicName(aTopicName);
  TMQTTPublication publication{aTopicName, std::move(aPayload), aQoS, aRetain, false};
  std::lock_guard lock(queueMutex_);
  EnqueueLocked(std::move(publication), false);
}

// Needs queueMutex_ held and invalidates aAt. The cost is taken off while the element still
// exists, and the retained index is cleared only if it points to this very element, so that
// another entry of the same topic keeps its place in the index.
void TMQTTSession::EraseQueuedLocked(std::list<TQueued>::iterator aAt) {
  queueBytes_ -= Cost(aAt->Publication);
  if (aAt->Publication.Retain) {
    auto r = retainedByTopic_.find(aAt->Publication.TopicName);
    if (r != retainedByTopic_.end() && r->second == aAt) retainedByTopic_.erase(r);
  }
  publications_.erase(aAt);
}

// Needs queueMutex_ held. The queue keeps at most one retained publication per topic: a newer one
// overwrites the older in place and so inherits its position. Either way one publication is lost,
// which is why ReplacedRetained is counted before the two cases part.
void TMQTTSession::EnqueueLocked(TMQTTPublication aPublication, bool aRequeued) {
  if (aPublication.Retain) {
    auto r = retainedByTopic_.find(aPublication.TopicName);
    if (r != retainedByTopic_.end()) {
      std::lock_guard drop(dropMutex_);
      ++drops_.ReplacedRetained;
      // An older one coming back from the link never replaces a newer one.
      if (aRequeued) return;
      // The old cost must be read before the assignment and the new one before the move, as both
      // come from contents that the next line changes. Replacing a publication of cost 40 by one
      // of cost 55 raises the total by 15.
      queueBytes_ -= Cost(r->second->Publication);
      queueBytes_ += Cost(aPublication);
      r->second->Publication = std::move(aPublication);
      r->second->Sequence = ++sequence_;
      TrimQueueLocked();
      return;
    }
  }
  // Added before the move empties aPublication; afterwards its cost could no longer be told.
  queueBytes_ += Cost(aPublication);
  publications_.push_back({std::move(aPublication), ++sequence_});
  // The index stores a list iterator, which stays valid while other elements are added or erased.
  // That is why the queue is a std::list.
  if (publications_.back().Publication.Retain)
    retainedByTopic_[publications_.back().Publication.TopicName] = std::prev(publications_.end());
  TrimQueueLocked();
}

void TMQTTSession::TrimQueueLocked() {
  // Retained publications are bounded by their topics (one each); the cap
  // holds the rest: the oldest QoS 0 publication goes first, then the oldest
  // of the others.
  auto restBytes = [&] {
    std::size_t bytes = 0;
    for (const auto& q : publications_)
      if (!q.Publication.Retain) bytes += Cost(q.Publication);
    return bytes;
  };
  // The total includes the retained publications, so if it is within the limit the rest is too,
  // and the walk through the list is saved.
  if (queueBytes_ <= limits_.QueueBytes) return;
  std::size_t rest = restBytes();
  // With a limit of 100, retained 60 and others 70, nothing is dropped although the total is 130.
  // With others of 30 (QoS 0) and 90 (QoS 1) the rest is 120, the QoS 0 one goes and 90 remain.
  // The publication just queued can itself be the victim, for example when it is the only one of
  // QoS 0.
  while (rest > limits_.QueueBytes) {
    auto victim = std::find_if(publications_.begin(), publications_.end(), [](const TQueued& q) {
      return !q.Publication.Retain && q.Publication.QoS == 0;
    });
    if (victim == publications_.end())
      victim = std::find_if(publications_.begin(), publications_.end(),
                            [](const TQueued& q) { return !q.Publication.Retain; });
    if (victim == publications_.end()) break;
    rest -= Cost(victim->Publication);
    EraseQueuedLocked(victim);
    std::lock_guard drop(dropMutex_);
    ++drops_.QueueOverflow;
  }
}

std::size_t TMQTTSession::QueuedBytes() const {
  std::lock_guard lock(queueMutex_);
  return queueBytes_;
}

std::size_t TMQTTSession::QueuedPublications() const {
  std::lock_guard lock(queueMutex_);
  return publications_.size();
}

TMQTTDrops TMQTTSession::Drops() const {
  std::lock_guard lock(dropMutex_);
  return drops_;
}

// --- inbox ------------------------------------------------------------------

void TMQTTSession::ToInbox(TMQTTPublication aPublication) {
  std::lock_guard lock(inboxMutex_);
  uint64_t dropped = 0;
  auto& count = inboxPerTopic_[aPublication.TopicName];
  if (count >= limits_.InboxPerTopic) {
    // The oldest of the topic goes; the newest are the ones worth reading.
    auto oldest = std::find_if(inbox_.begin(), inbox_.end(),
                               [&](const TMQTTPublication& p) { return p.TopicName == aPublication.TopicName; });
    if (oldest != inbox_.end()) {
      inboxBytes_ -= InboxCost(*oldest);
      inbox_.erase(oldest);
      --count;
      ++dropped;
    }
  }
  const std::size_t cost = InboxCost(aPublication);
  // Makes room from the oldest end, whatever the topic. With a limit of 100 bytes, 90 used and a
  // cost of 30, it removes until at most 70 are left. A publication larger than the limit empties
  // the inbox and is still stored, as the loop ends when nothing is left to remove.
  while (!inbox_.empty() &&
         (inboxBytes_ + cost > limits_.InboxBytes || inbox_.size() + 1 > limits_.InboxPublications)) {
    inboxBytes_ -= InboxCost(inbox_.front());
    if (--inboxPerTopic_[inbox_.front().TopicName] == 0) inboxPerTopic_.erase(inbox_.front().TopicName);
    inbox_.pop_front();
    ++dropped;
  }
  // Looked up afresh, not through count: the loop above may have erased this topic's entry, which
  // would leave the reference dangling.
  ++inboxPerTopic_[aPublication.TopicName];
  inboxBytes_ += cost;
  inbox_.push_back(std::move(aPublication));
  if (dropped > 0) {
    std::lock_guard drop(dropMutex_);
    drops_.InboxOverflow += dropped;
  }
}

int TMQTTSession::PeekPublications(const std::string& aTopicFilter) const {
  std::lock_guard lock(inboxMutex_);
  return static_cast<int>(std::count_if(inbox_.begin(), inbox_.end(), [&](const TMQTTPublication& p) {
    return MQTTTopicNameMatchesTopicFilter(p.TopicName, aTopicFilter);
  }));
}

namespace {

// Walks the inbox from oldest to newest, moves out what aTake accepts and keeps the byte total and
// topic counts in step. The caller holds inboxMutex_, because the three containers must change
// together.
template <typename TPredicate>
std::vector<TMQTTPublication> ExtractFrom(std::deque<TMQTTPublication>& aInbox,
                                          std::unordered_map<std::string, std::size_t>& aPerTopic,
                                          std::size_t& aBytes, TPredicate aTake, std::size_t (*aCost)(const TMQTTPublication&)) {
  std::vector<TMQTTPublication> taken;
  for (auto it = aInbox.begin(); it != aInbox.end();) {
    if (aTake(*it)) {
      // Cost and topic name are read before the move below takes the contents away.
      aBytes -= aCost(*it);
      if (--aPerTopic[it->TopicName] == 0) aPerTopic.erase(it->TopicName);
      taken.push_back(std::move(*it));
      it = aInbox.erase(it);
    } else {
      ++it;
    }
  }
  std::reverse(taken.begin(), taken.end());  // newest first
  return taken;
}

std::size_t PublicationCost(const TMQTTPublication& aPublication) { return TMQTTSession::InboxCost(aPublication); }

}  // namespace

std::vector<TMQTTPublication> TMQTTSession::ExtractPublications(const std::string& aTopicFilter) {
  std::lock_guard lock(inboxMutex_);
  return ExtractFrom(
      inbox_, inboxPerTopic_, inboxBytes_,
      [&](const TMQTTPublication& p) { return MQTTTopicNameMatchesTopicFilter(p.TopicName, aTopicFilter); },
      &PublicationCost);
}

std::vector<TMQTTPublication> TMQTTSession::ExtractRetainedPublications(const std::string& aTopicFilter) {
  std::lock_guard lock(inboxMutex_);
  return ExtractFrom(
      inbox_, inboxPerTopic_, inboxBytes_,
      [&](const TMQTTPublication& p) {
        return p.Retain && MQTTTopicNameMatchesTopicFilter(p.TopicName, aTopicFilter);
      },
      &PublicationCost);
}

// --- connection side --------------------------------------------------------

bool TMQTTSession::NothingPending() const {
  {
    std::lock_guard lock(subMutex_);
    if (!subscriptions_.empty() || !unsubscriptions_.empty()) return false;
  }
  {
    std::lock_guard lock(queueMutex_);
    if (!publications_.empty()) return false;
  }
  // Incoming QoS 2 publications still waiting for their PUBREL count as pending here, unlike in
  // FlowsDone.
  return pendingSubs_.empty() && pendingUnsubs_.empty() && pendingIncoming_.empty() && pendingOutgoing_.empty() &&
         pendingPubrels_.empty();
}

bool TMQTTSession::ReadyToSend() const {
  if (!connected_.load()) return false;
  {
    std::lock_guard lock(subMutex_);
    if (!subscriptions_.empty() || !unsubscriptions_.empty()) return true;
  }
  std::lock_guard lock(queueMutex_);
  if (publications_.empty()) return false;
  // Looks only at the front, as Pass does: with MaxInFlight 10, six unacknowledged publications
  // and four waiting for PUBCOMP make a QoS 1 publication wait, while one of QoS 0 may go. A
  // different condition here would report work that Pass then leaves in the queue.
  return publications_.front().Publication.QoS == 0 ||
         pendingOutgoing_.size() + pendingPubrels_.size() < limits_.MaxInFlight;
}

bool TMQTTSession::QueuesEmpty() const {
  {
    std::lock_guard lock(subMutex_);
    if (!subscriptions_.empty() || !unsubscriptions_.empty()) return false;
  }
  std::lock_guard lock(queueMutex_);
  return publications_.empty();
}

bool TMQTTSession::FlowsDone() const {
  {
    std::lock_guard lock(subMutex_);
    if (!subscriptions_.empty() || !unsubscriptions_.empty()) return false;
  }
  {
    std::lock_guard lock(queueMutex_);
    if (!publications_.empty()) return false;
  }
  // Covers what this side started. pendingIncoming_ is left out, since those flows wait for the
  // broker to send PUBREL.
  return pendingSubs_.empty() && pendingUnsubs_.empty() && pendingOutgoing_.empty() && pendingPubrels_.empty();
}

bool TMQTTSession::IdentifierInUse(uint16_t aIdentifier) const {
  auto has = [&](const auto& aList) {
    return std::any_of(aList.begin(), aList.end(), [&](const auto& e) { return e.first == aIdentifier; });
  };
  // pendingIncoming_ is not searched: its identifiers are chosen by the broker, and MQTT lets both
  // directions use the same number at the same time.
  return has(pendingSubs_) || has(pendingUnsubs_) || has(pendingOutgoing_) || has(pendingPubrels_);
}

uint16_t TMQTTSession::NextIdentifier() {
  // 1 ... 65535, then 1 again; one still in flight is skipped so that no
  // acknowledgement is taken for the wrong packet.
  for (int tries = 0; tries < 65535; ++tries) {
    // A counter of 65534 gives 65535 and 65535 gives 1, so the result is never 0, which MQTT
    // forbids as an identifier.
    const uint16_t id = static_cast<uint16_t>(nextIdentifier_.fetch_add(1) % 65535 + 1);
    if (!IdentifierInUse(id)) return id;
  }
  throw EMQTTProtocolViolation("No Free Packet Identifier");
}

// Drops unfinished input and unsent output of an earlier link, as half a packet would spoil the
// new stream. The queues and pending lists stay untouched, because only the CONNACK tells whether
// the broker still knows the session.
void TMQTTSession::Begin(int64_t aNowMs) {
  reader_.Clear();
  output_.clear();
  connected_.store(false);
  returnCode_.store(255);
  awaitingPingresp_ = false;
  doPing_.store(false);
  if (progressWanted_.load()) Diag(MQTTText(rsMQTTConnecting));
  Send(EncodeConnect(ClientID(), Username, Password, CleanSession, KeepAliveInterval));
  awaitingConnack_ = true;
  connectSentMs_ = aNowMs;
}

void TMQTTSession::Disconnect() {
  if (connected_.load()) {
    if (progressWanted_.load()) Diag(MQTTText(rsMQTTDisconnecting));
    // Cleared first, so a second call sends nothing. The DISCONNECT is only added to the output
    // here; the caller still has to fetch it with TakeOutput and write it before closing the link.
    connected_.store(false);
    returnCode_.store(255);
    Send(EncodeDisconnect());
  }
}

// Resets the state of the link only. Unacknowledged packets stay in the pending lists for the next
// HandleConnack to repeat or requeue.
void TMQTTSession::Closed() {
  connected_.store(false);
  returnCode_.store(255);
  awaitingConnack_ = false;
  awaitingPingresp_ = false;
  reader_.Clear();
}

TMQTTBytes TMQTTSession::TakeOutput() {
  TMQTTBytes out;
  out.swap(output_);
  return out;
}

void TMQTTSession::Receive(const uint8_t* aData, std::size_t aSize, int64_t aNowMs) {
  (void)aNowMs;
  reader_.Feed(aData, aSize);
  TMQTTPacket packet;
  // One call may complete several packets or none; the reader keeps an unfinished one for the next
  // call. The state is checked again for each packet, so those that follow the CONNACK in the same
  // data already go to their handlers.
  while (reader_.Next(packet)) {
    if (awaitingConnack_) {
      if (packet.Type != mqttCONNACK) throw EMQTTProtocolViolation("MQTT-3.2.0-1 Violation");
      HandleConnack(packet);
    } else {
      HandlePacket(packet);
    }
  }
}

void TMQTTSession::HandleConnack(const TMQTTPacket& aPacket) {
  // Stored before decoding, so the broker's code can be read even if DecodeConnack throws.
  if (aPacket.Body.size() >= 2) returnCode_.store(aPacket.Body[1]);
  if (progressWanted_.load()) Diag(MQTTText(rsMQTTConnackReceived, {MQTTConnackReturnString(returnCode_.load())}));
  const TMQTTConnack connack = DecodeConnack(aPacket);
  // Code 2 means that the broker refused the client identifier. A new one is set before the
  // exception leaves, so the next Begin tries with a different name.
  if (connack.ReturnCode == 2) SetClientID(GenerateClientID());
  if (connack.ReturnCode != 0)
    throw EMQTTConnectionRejected("MQTT Connection Rejected: " + MQTTConnackReturnString(connack.ReturnCode));
  if (connack.AcknowledgeFlags > 1) throw EMQTTProtocolViolation("Invalid CONNACK Acknowledge Flags");
  const bool sessionPresent = connack.AcknowledgeFlags == 1;
  if (CleanSession && sessionPresent) throw EMQTTConnectionRejected("MQTT-3.2.2-1 Violation");
  resumed_.store(!CleanSession && sessionPresent);
  if (!CleanSession && sessionPresent)
    ResumeSession();
  else
    FreshSession();
  // Set only once the pending lists and queues are in order: until then ReadyToSend reports false
  // and Pass sends no requests. If one of the steps above throws, the session does not count as
  // connected.
  awaitingConnack_ = false;
  connected_.store(true);
  acceptedConnacks_.fetch_add(1);
}

void TMQTTSession::ResumeSession() {
  for (auto& [id, publication] : pendingOutgoing_) {
    // MQTT wants a repeated PUBLISH to keep its identifier and carry the DUP flag, by which the
    // broker recognises a delivery it may already have. Those past PUBREC are continued below with
    // PUBREL alone.
    publication.Duplicate = true;
    if (progressWanted_.load()) Diag(MQTTText(rsMQTTSendingPublishId, {Id(id)}));
    Send(EncodePublish(publication, id));
  }
  for (auto& [id, publication] : pendingPubrels_) {
    if (progressWanted_.load()) Diag(MQTTText(rsMQTTSendingPubrel, {Id(id)}));
    Send(EncodeAcknowledge(mqttPUBREL, id));
  }
  std::lock_guard lock(subMutex_);
  // Unanswered requests go back in front of newer ones and get a new identifier in the next Pass.
  // The old numbers are forgotten with the pending lists.
  std::vector<TMQTTSubscription> subs, unsubs;
  for (auto& [id, list] : pendingSubs_) subs.insert(subs.end(), list.begin(), list.end());
  for (auto& [id, list] : pendingUnsubs_) unsubs.insert(unsubs.end(), list.begin(), list.end());
  subscriptions_.insert(subscriptions_.begin(), subs.begin(), subs.end());
  unsubscriptions_.insert(unsubscriptions_.begin(), unsubs.begin(), unsubs.end());
  pendingSubs_.clear();
  pendingUnsubs_.clear();
  std::lock_guard settle(settleMutex_);
  ungranted_.clear();  // the requests went back into the queue
}

void TMQTTSession::FreshSession() {
  {
    std::lock_guard lock(subMutex_);
    // Every subscription somebody still uses is made again.
    std::vector<TMQTTSubscription> subs;
    // Skips filters without users and those already collected. A filter that is both acknowledged
    // and pending is therefore requested once, with the QoS of the acknowledged entry, because
    // that list is read first.
    auto add = [&](const TMQTTSubscription& s) {
      if (subscriptionUsers_.count(s.TopicFilter) == 0) return;
      if (std::any_of(subs.begin(), subs.end(), [&](const auto& e) { return e.TopicFilter == s.TopicFilter; }))
        return;
      subs.push_back(s);
    };
    for (const auto& s : acknowledgedSubs_) add(s);
    for (const auto& [id, list] : pendingSubs_)
      for (const auto& s : list) add(s);
    std::erase_if(subscriptions_, [&](const TMQTTSubscription& q) {
      return std::any_of(subs.begin(), subs.end(), [&](const auto& e) { return e.TopicFilter == q.TopicFilter; });
    });
    subscriptions_.insert(subscriptions_.begin(), subs.begin(), subs.end());
    std::vector<TMQTTSubscription> unsubs;
    for (const auto& [id, list] : pendingUnsubs_) unsubs.insert(unsubs.end(), list.begin(), list.end());
    unsubscriptions_.insert(unsubscriptions_.begin(), unsubs.begin(), unsubs.end());
  }
  acknowledgedSubs_.clear();
  pendingSubs_.clear();
  pendingUnsubs_.clear();
  pendingIncoming_.clear();
  pendingIncomingBytes_ = 0;
  {
    std::lock_guard settle(settleMutex_);
    awaitingRelease_.clear();
    ungranted_.clear();  // every request went back into the queue
  }
  {
    std::lock_guard lock(queueMutex_);
    for (auto& [id, publication] : pendingOutgoing_) {
      // The broker has no memory of the earlier attempt, so this is a first delivery and gets a
      // new identifier later. The argument true lets a newer retained publication of the topic,
      // queued meanwhile, win over this one.
      publication.Duplicate = false;
      EnqueueLocked(std::move(publication), true);
    }
  }
  pendingOutgoing_.clear();
  // These had reached PUBREC, so the broker already has the publication; queuing them again would
  // deliver them twice.
  pendingPubrels_.clear();
}

void TMQTTSession::Pass(int64_t aNowMs) {
  if (awaitingConnack_) {
    if (aNowMs - connectSentMs_ >= kConnackTimeoutMs) throw EMQTTProtocolViolation("No CONNACK Received");
    return;
  }
  if (!connected_.load()) return;

  std::vector<std::string> messages;
  {
    std::lock_guard lock(subMutex_);
    // Everything queued travels in one SUBSCRIBE under one identifier. HandleSuback later matches
    // the codes to this list by position, so it is stored in the order in which it was encoded.
    if (!subscriptions_.empty()) {
      const uint16_t id = NextIdentifier();
      messages.push_back(MQTTText(rsMQTTSendingSubscribe, {Id(id)}));
      Send(EncodeSubscribe(id, subscriptions_));
      {
        // Counted while subMutex_ is still held: Settling looks at the queue first and so cannot
        // find the filter gone from it but not yet counted. This also fixes the lock order,
        // subMutex_ before settleMutex_.
        std::lock_guard settle(settleMutex_);
        for (const auto& sub : subscriptions_) ++ungranted_[sub.TopicFilter];
      }
      pendingSubs_.emplace_back(id, std::move(subscriptions_));
      subscriptions_.clear();
    }
    if (!unsubscriptions_.empty()) {
      const uint16_t id = NextIdentifier();
      messages.push_back(MQTTText(rsMQTTSendingUnsubscribe, {Id(id)}));
      Send(EncodeUnsubscribe(id, unsubscriptions_));
      pendingUnsubs_.emplace_back(id, std::move(unsubscriptions_));
      unsubscriptions_.clear();
    }
  }
  // Reported after the lock is released. A diagnostic procedure that calls Subscribe would
  // otherwise wait for a mutex its own thread holds; the publish messages below are held back for
  // the same reason.
  for (const auto& m : messages) Diag(m);
  messages.clear();

  {
    std::lock_guard lock(queueMutex_);
    // Stops at the first QoS 1 or 2 publication that finds the window full. A QoS 0 publication
    // behind it waits too, which keeps the sending order.
    while (!publications_.empty()) {
      const bool acknowledged = publications_.front().Publication.QoS > 0;
      // The broker's acknowledgements bound what is in flight; the rest
      // waits in the (bounded) queue.
      if (acknowledged && pendingOutgoing_.size() + pendingPubrels_.size() >= limits_.MaxInFlight) break;
      TMQTTPublication publication = std::move(publications_.front().Publication);
      // The move took the topic name, but EraseQueuedLocked needs it to find the index entry and
      // subtracts the cost of what is left. If the whole costs 100 and the remainder 20, the total
      // changes by -100 + 20 here and by -20 there, 100 in all.
      publications_.front().Publication.TopicName = publication.TopicName;  // for the retained index
      queueBytes_ -= Cost(publication);
      queueBytes_ += Cost(publications_.front().Publication);
      EraseQueuedLocked(publications_.begin());
      const uint16_t id = NextIdentifier();
      Send(EncodePublish(publication, id));
      if (progressWanted_.load())
        messages.push_back(acknowledged ? MQTTText(rsMQTTSendingPublishId, {Id(id)}) : MQTTText(rsMQTTSendingPublish));
      if (acknowledged && FindId(pendingOutgoing_, id) == pendingOutgoing_.end())
        pendingOutgoing_.emplace_back(id, std::move(publication));
    }
  }
  for (const auto& m : messages) Diag(m);

  {
    const TMQTTDrops drops = Drops();
    const uint64_t total = drops.ReplacedRetained + drops.QueueOverflow + drops.InboxOverflow;
    // The counters only grow, so comparing their sum with the last one reported gives one message
    // per pass with new losses, not one per lost publication.
    if (total != reportedDrops_) {
      reportedDrops_ = total;
      if (progressWanted_.load()) Diag(MQTTText(rsMQTTDropped, {std::to_string(drops.ReplacedRetained + drops.QueueOverflow),
                                    std::to_string(drops.InboxOverflow)}));
    }
  }

  const int64_t keepAliveMs = static_cast<int64_t>(KeepAliveInterval) * 1000;
  if (awaitingPingresp_ && aNowMs - lastPingreqMs_ > keepAliveMs)
    throw EMQTTProtocolViolation("No PINGRESP Received");
  if (doPing_.exchange(false) || (aNowMs - lastSentMs_) / 1000 > KeepAliveInterval) {
    if (progressWanted_.load()) Diag(MQTTText(rsMQTTSendingPingreq));
    Send(EncodePingreq());
    // The time of the first unanswered PINGREQ is kept. Pings requested through doPing_ while
    // waiting would otherwise push the time-out back again and again.
    if (!awaitingPingresp_) lastPingreqMs_ = aNowMs;
    awaitingPingresp_ = true;
    lastSentMs_ = aNowMs;
  }
}

// --- received packets: one handler per type ----------------------------------

void TMQTTSession::Granted(const std::vector<TMQTTSubscription>& aRequest) {
  std::lock_guard settle(settleMutex_);
  for (const auto& sub : aRequest) {
    auto it = ungranted_.find(sub.TopicFilter);
    if (it != ungranted_.end() && --it->second <= 0) ungranted_.erase(it);
  }
}

void TMQTTSession::HandlePacket(const TMQTTPacket& aPacket) {
  using THandler = void (TMQTTSession::*)(const TMQTTPacket&);
  // Built at compile time and indexed by packet type. Types without an entry stay null, such as a
  // second CONNACK or packets only a client may send, and lead to the exception below.
  static constexpr std::array<THandler, 16> kHandlers = [] {
    std::array<THandler, 16> handlers{};
    handlers[mqttPUBLISH] = &TMQTTSession::HandlePublish;
    handlers[mqttPUBACK] = &TMQTTSession::HandlePuback;
    handlers[mqttPUBREC] = &TMQTTSession::HandlePubrec;
    handlers[mqttPUBREL] = &TMQTTSession::HandlePubrel;
    handlers[mqttPUBCOMP] = &TMQTTSession::HandlePubcomp;
    handlers[mqttSUBACK] = &TMQTTSession::HandleSuback;
    handlers[mqttUNSUBACK] = &TMQTTSession::HandleUnsuback;
    handlers[mqttPINGRESP] = &TMQTTSession::HandlePingresp;
    return handlers;
  }();
  const THandler handler = aPacket.Type < kHandlers.size() ? kHandlers[aPacket.Type] : nullptr;
  if (handler == nullptr)
    throw EMQTTProtocolViolation("Invalid MQTT Command Received: " + std::to_string(aPacket.Type));
  (this->*handler)(aPacket);
}

void TMQTTSession::HandlePublish(const TMQTTPacket& aPacket) {
  const uint8_t qos = static_cast<uint8_t>((aPacket.Flags >> 1) & 3);
  TMQTTPublication publication;
  uint16_t id = 0;
  // The message names the identifier, which sits behind the topic.
  if (qos == 0 || aPacket.Body.size() < 2) {
    if (progressWanted_.load()) Diag(MQTTText(rsMQTTPublishReceived));
  } else {
    // Reads the identifier ahead of decoding, for the message only. A topic of 3 bytes puts it at
    // 2 + 3 = 5, so the body needs at least 7 bytes; in a shorter one 0 is shown. The flow itself
    // uses the id from DecodePublish.
    const std::size_t at = 2 + ((aPacket.Body[0] << 8) | aPacket.Body[1]);
    const uint16_t shown =
        aPacket.Body.size() >= at + 2 ? static_cast<uint16_t>((aPacket.Body[at] << 8) | aPacket.Body[at + 1]) : 0;
    if (progressWanted_.load()) Diag(MQTTText(rsMQTTPublishReceivedId, {Id(shown)}));
  }
  DecodePublish(aPacket, publication, id);
  if (publication.QoS == 0) {
    ToInbox(std::move(publication));
  } else if (publication.QoS == 1) {
    if (progressWanted_.load()) Diag(MQTTText(rsMQTTSendingPuback, {Id(id)}));
    Send(EncodeAcknowledge(mqttPUBACK, id));
    ToInbox(std::move(publication));
  } else {
    // A PUBLISH repeated under an identifier still held is not stored again but does get its
    // PUBREC, as the first one may have been lost. This gives the single delivery that QoS 2
    // promises.
    if (FindId(pendingIncoming_, id) == pendingIncoming_.end()) {
      // Held until the broker releases them: bounded like the inbox, as a
      // broker that never releases would otherwise fill memory.
      const std::size_t cost = InboxCost(publication);
      if (pendingIncoming_.size() >= limits_.MaxAwaitingRelease ||
          pendingIncomingBytes_ + cost > limits_.InboxBytes)
        throw EMQTTProtocolViolation("Too Many Publications Awaiting PUBREL");
      pendingIncomingBytes_ += cost;
      {
        std::lock_guard settle(settleMutex_);
        ++awaitingRelease_[publication.TopicName];
      }
      pendingIncoming_.emplace_back(id, std::move(publication));
    }
    if (progressWanted_.load()) Diag(MQTTText(rsMQTTSendingPubrec, {Id(id)}));
    Send(EncodeAcknowledge(mqttPUBREC, id));
  }
}

void TMQTTSession::HandlePuback(const TMQTTPacket& aPacket) {
  const uint16_t id = DecodeAcknowledge(aPacket, mqttPUBACK);
  if (progressWanted_.load()) Diag(MQTTText(rsMQTTPubackReceived, {Id(id)}));
  auto it = FindId(pendingOutgoing_, id);
  if (it == pendingOutgoing_.end()) throw EMQTTProtocolViolation("PUBACK Packet Identifier Unknown");
  pendingOutgoing_.erase(it);
}

void TMQTTSession::HandlePubrec(const TMQTTPacket& aPacket) {
  const uint16_t id = DecodeAcknowledge(aPacket, mqttPUBREC);
  if (progressWanted_.load()) Diag(MQTTText(rsMQTTPubrecReceived, {Id(id)}));
  auto it = FindId(pendingOutgoing_, id);
  if (it == pendingOutgoing_.end()) {
    // A repeated PUBREC of a publication already released: release it again.
    if (FindId(pendingPubrels_, id) == pendingPubrels_.end())
      throw EMQTTProtocolViolation("PUBREC Packet Identifier Unknown");
  } else {
    // From here on the broker owns the publication, and a resumed session repeats the PUBREL
    // instead of the PUBLISH. The entry moves between lists under the same identifier, which so
    // stays reserved and keeps its place in the window until PUBCOMP.
    pendingPubrels_.emplace_back(id, std::move(it->second));
    pendingOutgoing_.erase(it);
  }
  if (progressWanted_.load()) Diag(MQTTText(rsMQTTSendingPubrel, {Id(id)}));
  Send(EncodeAcknowledge(mqttPUBREL, id));
}

void TMQTTSession::HandlePubrel(const TMQTTPacket& aPacket) {
  const uint16_t id = DecodeAcknowledge(aPacket, mqttPUBREL);
  if (progressWanted_.load()) Diag(MQTTText(rsMQTTPubrelReceived, {Id(id)}));
  // An unknown identifier is a release the broker repeats after we had
  // completed it: completing it again ends the flow (closing the link
  // would make a kept session resend it for ever).
  auto it = FindId(pendingIncoming_, id);
  if (progressWanted_.load()) Diag(MQTTText(rsMQTTSendingPubcomp, {Id(id)}));
  Send(EncodeAcknowledge(mqttPUBCOMP, id));
  if (it != pendingIncoming_.end()) {
    TMQTTPublication publication = std::move(it->second);
    pendingIncoming_.erase(it);
    pendingIncomingBytes_ -= InboxCost(publication);
    // Passed as a copy, since the topic name is needed below. The publication enters the inbox
    // before it leaves awaitingRelease_, so a user who sees Settling turn false because of this
    // release can already find it there.
    ToInbox(publication);
    std::lock_guard settle(settleMutex_);
    auto a = awaitingRelease_.find(publication.TopicName);
    if (a != awaitingRelease_.end() && --a->second <= 0) awaitingRelease_.erase(a);
  }
}

void TMQTTSession::HandlePubcomp(const TMQTTPacket& aPacket) {
  const uint16_t id = DecodeAcknowledge(aPacket, mqttPUBCOMP);
  if (progressWanted_.load()) Diag(MQTTText(rsMQTTPubcompReceived, {Id(id)}));
  auto it = FindId(pendingPubrels_, id);
  if (it == pendingPubrels_.end()) throw EMQTTProtocolViolation("PUBCOMP Packet Identifier Unknown");
  // Ends the QoS 2 flow: the identifier may be used again, and Pass may send one more acknowledged
  // publication.
  pendingPubrels_.erase(it);
}

void TMQTTSession::HandleSuback(const TMQTTPacket& aPacket) {
  std::vector<uint8_t> codes;
  const uint16_t id = DecodeSuback(aPacket, codes);
  if (progressWanted_.load()) Diag(MQTTText(rsMQTTSubackReceived, {Id(id)}));
  auto it = FindId(pendingSubs_, id);
  if (it == pendingSubs_.end()) throw EMQTTProtocolViolation("SUBACK Packet Identifier Unknown");
  // The codes stand in the order of the filters in the SUBSCRIBE. Codes 0 to 2 are the granted
  // QoS; 128 is a refusal, which is not recorded, so FreshSession does not ask for that filter
  // again on the strength of this answer.
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i >= it->second.size()) throw EMQTTProtocolViolation("MQTT-3.9.3-1 Violation");
    const uint8_t code = codes[i];
    if (code > 2 && code != 128) throw EMQTTProtocolViolation("MQTT-3.9.3-2 Violation");
    if (code == 128) continue;
    TMQTTSubscription granted = it->second[i];
    granted.QoS = code;
    if (std::none_of(acknowledgedSubs_.begin(), acknowledgedSubs_.end(),
                     [&](const auto& s) { return s.TopicFilter == granted.TopicFilter; }))
      acknowledgedSubs_.push_back(granted);
  }
  Granted(it->second);
  pendingSubs_.erase(it);
}

void TMQTTSession::HandleUnsuback(const TMQTTPacket& aPacket) {
  const uint16_t id = DecodeAcknowledge(aPacket, mqttUNSUBACK);
  if (progressWanted_.load()) Diag(MQTTText(rsMQTTUnsubackReceived, {Id(id)}));
  auto it = FindId(pendingUnsubs_, id);
  if (it == pendingUnsubs_.end()) throw EMQTTProtocolViolation("UNSUBACK Packet Identifier Unknown");
  // Forgets the filters here, so that FreshSession does not restore them from the acknowledged
  // list after a lost session. A filter that was never granted has no entry and is passed over.
  for (const auto& request : it->second) {
    auto s = std::find_if(acknowledgedSubs_.begin(), acknowledgedSubs_.end(),
                          [&](const auto& e) { return e.TopicFilter == request.TopicFilter; });
    if (s != acknowledgedSubs_.end()) acknowledgedSubs_.erase(s);
  }
  pendingUnsubs_.erase(it);
}

void TMQTTSession::HandlePingresp(const TMQTTPacket& aPacket) {
  if (progressWanted_.load()) Diag(MQTTText(rsMQTTPingrespReceived));
  DecodePingresp(aPacket);
  awaitingPingresp_ = false;
}

}  // namespace mrl
