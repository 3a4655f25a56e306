#pragma once
// The MQTT 3.1.1 session of one client, apart from any socket: the request
// queues and the inbox (thread-safe, bounded), and the connection-side state
// machine that the client thread feeds with received byte chunks and whose
// output bytes it writes. Time comes in as monotonic milliseconds.
//
// Threads: the request and inbox operations may be called from any thread;
// Begin, Receive, Pass, Disconnect and TakeOutput belong to one thread at a
// time (the client thread). Lock order: a queue lock, then the inbox lock;
// the diagnostic procedure is called with no session lock held.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "remote/mqtt/MqttPacket.h"

namespace mrl {

enum class TMQTTDiagnosticLevel : uint8_t { Progress = 0, Failure = 2 };
using TMQTTDiagnosticProcedure = std::function<void(const std::string&, TMQTTDiagnosticLevel)>;

// A connection that stayed up this long ends an outage: the reconnect
// back-off starts again from its first step, and the journal closes the
// outage. A broker that accepts and then fails at once keeps its outage.
inline constexpr int64_t kMQTTLastingConnectionMs = 30000;

// The bounds of one session.
struct TMQTTLimits {
  std::size_t MaxPacket = kMQTTDefaultMaxPacket;  // Remaining Length of a received packet
  std::size_t QueueBytes = 16u << 20;             // unsent non-retained publications (topic and payload bytes)
  std::size_t InboxPerTopic = 16;                 // received publications kept per topic
  std::size_t InboxBytes = 32u << 20;             // received publications kept in all, records included
  std::size_t InboxPublications = 16384;          // received publications kept in all
  // Received QoS 2 publications awaiting their PUBREL (bytes bounded by
  // InboxBytes as well); a broker that sends more breaks its own window.
  std::size_t MaxAwaitingRelease = 256;
  // QoS 1 and 2 publications awaiting their acknowledgement; brokers hold
  // back more than about 20 from one client without saying so.
  std::size_t MaxInFlight = 20;
};

// Publications lost at the bounds, counted since the session was made.
struct TMQTTDrops {
  uint64_t ReplacedRetained = 0;  // an unsent retained one replaced by a newer one on its topic
  uint64_t QueueOverflow = 0;     // dropped at the queue's byte cap
  uint64_t InboxOverflow = 0;     // received ones dropped at the inbox bounds
};

class TMQTTSession {
 public:
  explicit TMQTTSession(TMQTTLimits aLimits = {});

  // Settings of the CONNECT packet; set before the first Begin.
  std::string ClientID() const;
  void SetClientID(std::string aClientID);
  std::string Username;
  std::string Password;
  bool CleanSession = true;
  uint16_t KeepAliveInterval = 60;  // seconds
  // Receives the session's messages; called on the connection thread.
  TMQTTDiagnosticProcedure Diagnostic;
  // Progress messages are built only while someone listens.
  void SetProgressWanted(bool aValue) { progressWanted_.store(aValue); }

  // --- requests (any thread) ---
  // Each Subscribe counts one user of the filter and queues a SUBSCRIBE (so
  // the broker sends the retained publications again); Unsubscribe counts
  // one user less and queues the UNSUBSCRIBE when the last one is gone.
  void Subscribe(const std::string& aTopicFilter, uint8_t aQoS);
  void Unsubscribe(const std::string& aTopicFilter);
  void Publish(const std::string& aTopicName, TMQTTBytes aPayload, uint8_t aQoS, bool aRetain);
  void Ping() { doPing_.store(true); }
  int SubscriptionUsers(const std::string& aTopicFilter) const;
  // A publication on the filter may still be on its way: its subscription
  // is queued or not yet granted, or a QoS 2 publication on it awaits its
  // PUBREL (any thread).
  bool Settling(const std::string& aTopicFilter) const;

  // --- inbox (any thread) ---
  int PeekPublications(const std::string& aTopicFilter) const;
  // Removes the matching publications and returns them newest first.
  std::vector<TMQTTPublication> ExtractPublications(const std::string& aTopicFilter);
  std::vector<TMQTTPublication> ExtractRetainedPublications(const std::string& aTopicFilter);

  TMQTTDrops Drops() const;
  // What a received publication costs the inbox: its bytes and its record,
  // so that a flood of tiny publications on many topics is bounded too.
  static std::size_t InboxCost(const TMQTTPublication& aPublication) {
    return aPublication.TopicName.size() + aPublication.Payload.size() + kInboxRecordBytes;
  }
  static constexpr std::size_t kInboxRecordBytes = 160;
  std::size_t QueuedBytes() const;
  std::size_t QueuedPublications() const;

  // --- connection side (the client thread) ---
  // A new transport connection: resets the decoder and writes CONNECT.
  void Begin(int64_t aNowMs);
  // Decodes and handles the packets in the bytes; replies go to the output.
  // Raises EMQTTProtocolViolation or EMQTTConnectionRejected.
  void Receive(const uint8_t* aData, std::size_t aSize, int64_t aNowMs);
  // One pass while connected: queued subscriptions, unsubscriptions and
  // publications, a PINGREQ when due. Raises when no CONNACK came within
  // the connect time-out, or no PINGRESP within the keep-alive.
  void Pass(int64_t aNowMs);
  // The link is going down: the DISCONNECT packet when MQTT-connected.
  void Disconnect();
  // The link is gone.
  void Closed();
  TMQTTBytes TakeOutput();
  // How many bytes the next Receive may take (see TMQTTPacketReader::Room).
  std::size_t ReceiveRoom() const { return reader_.Room(); }
  bool HasOutput() const { return !output_.empty(); }
  // Stamps the time of the last write (the client calls it after a write).
  void Written(int64_t aNowMs) { lastSentMs_ = aNowMs; }

  bool Connected() const { return connected_.load(); }
  bool AwaitingConnack() const { return awaitingConnack_; }
  uint8_t ConnackReturnCode() const { return returnCode_.load(); }
  uint64_t AcceptedConnacks() const { return acceptedConnacks_.load(); }
  // The last accepted CONNACK resumed a kept session.
  bool SessionResumed() const { return resumed_.load(); }
  bool NothingPending() const;
  // No request queued and no outgoing flow unfinished (received QoS 2
  // publications awaiting their PUBREL aside).
  bool FlowsDone() const;
  // Connected with a request that the in-flight window lets go out now.
  bool ReadyToSend() const;
  // No request queued (any thread).
  bool QueuesEmpty() const;
  // Clients made with a new identifier after CONNACK code 2.
  static std::string GenerateClientID();

  // How long a CONNACK and a PINGRESP may take.
  static constexpr int64_t kConnackTimeoutMs = 10000;

 private:
  struct TQueued {
    TMQTTPublication Publication;
    uint64_t Sequence = 0;
  };
  using TPending = std::pair<uint16_t, std::vector<TMQTTSubscription>>;

  void Diag(const std::string& aText, TMQTTDiagnosticLevel aLevel = TMQTTDiagnosticLevel::Progress);
  void Send(TMQTTBytes aPacket) { output_.insert(output_.end(), aPacket.begin(), aPacket.end()); }
  uint16_t NextIdentifier();
  bool IdentifierInUse(uint16_t aIdentifier) const;
  // One handler per received packet type; HandlePacket picks it.
  void HandlePacket(const TMQTTPacket& aPacket);
  void HandleConnack(const TMQTTPacket& aPacket);
  void HandlePublish(const TMQTTPacket& aPacket);
  void HandlePuback(const TMQTTPacket& aPacket);
  void HandlePubrec(const TMQTTPacket& aPacket);
  void HandlePubrel(const TMQTTPacket& aPacket);
  void HandlePubcomp(const TMQTTPacket& aPacket);
  void HandleSuback(const TMQTTPacket& aPacket);
  void HandleUnsuback(const TMQTTPacket& aPacket);
  void HandlePingresp(const TMQTTPacket& aPacket);
  // A SUBSCRIBE was acknowledged: its filters are no longer settling.
  void Granted(const std::vector<TMQTTSubscription>& aRequest);
  void ResumeSession();
  void FreshSession();
  void ToInbox(TMQTTPublication aPublication);
  // Publication queue helpers; queueMutex_ held.
  void EnqueueLocked(TMQTTPublication aPublication, bool aRequeued);
  void TrimQueueLocked();
  void EraseQueuedLocked(std::list<TQueued>::iterator aAt);
  std::size_t Cost(const TMQTTPublication& aPublication) const {
    return aPublication.TopicName.size() + aPublication.Payload.size() + 16;
  }

  TMQTTLimits limits_;
  mutable std::mutex clientIdMutex_;
  std::string clientId_;
  TMQTTPacketReader reader_;
  TMQTTBytes output_;

  // Request queues, each with its own lock.
  mutable std::mutex subMutex_;
  std::vector<TMQTTSubscription> subscriptions_;
  std::map<std::string, int> subscriptionUsers_;
  std::vector<TMQTTSubscription> unsubscriptions_;

  mutable std::mutex queueMutex_;
  std::list<TQueued> publications_;
  std::unordered_map<std::string, std::list<TQueued>::iterator> retainedByTopic_;
  std::size_t queueBytes_ = 0;
  uint64_t sequence_ = 0;

  mutable std::mutex inboxMutex_;
  std::deque<TMQTTPublication> inbox_;
  std::unordered_map<std::string, std::size_t> inboxPerTopic_;
  std::size_t inboxBytes_ = 0;

  mutable std::mutex dropMutex_;
  TMQTTDrops drops_;
  uint64_t reportedDrops_ = 0;

  // Connection-thread state.
  std::vector<TPending> pendingSubs_;
  std::vector<TMQTTSubscription> acknowledgedSubs_;
  std::vector<TPending> pendingUnsubs_;
  std::deque<std::pair<uint16_t, TMQTTPublication>> pendingIncoming_;
  std::size_t pendingIncomingBytes_ = 0;
  // What Settling looks at, kept apart from the thread's own lists.
  mutable std::mutex settleMutex_;
  std::map<std::string, int> ungranted_;         // filters of SUBSCRIBEs sent and not acknowledged
  std::map<std::string, int> awaitingRelease_;   // topics of QoS 2 publications awaiting PUBREL
  std::deque<std::pair<uint16_t, TMQTTPublication>> pendingOutgoing_;
  std::deque<std::pair<uint16_t, TMQTTPublication>> pendingPubrels_;
  std::atomic<uint32_t> nextIdentifier_{0};
  std::atomic<bool> connected_{false};
  std::atomic<uint8_t> returnCode_{255};
  std::atomic<uint64_t> acceptedConnacks_{0};
  std::atomic<bool> doPing_{false};
  std::atomic<bool> resumed_{false};
  std::atomic<bool> progressWanted_{true};
  bool awaitingConnack_ = false;
  int64_t connectSentMs_ = 0;
  int64_t lastSentMs_ = 0;
  int64_t lastPingreqMs_ = 0;
  bool awaitingPingresp_ = false;
};

}  // namespace mrl
