#pragma once
// The station's MQTT 3.1.1 client: one broker connection run by a thread of
// its own. Callers only queue subscribe, unsubscribe and publish requests and
// read received publications from the inbox; the thread connects,
// reconnects, sends, answers the acknowledgement flows, keeps the link alive
// (a PINGRESP missing for a keep-alive interval counts as a dead link) and
// fills the inbox. Queues and inbox are bounded (TMQTTLimits).
//
// Ownership: clients are held by std::shared_ptr (the pool, a private
// owner); the destructor terminates the thread and joins it. The diagnostic
// procedure runs on the client thread under the client's diagnostic lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Sync.h"
#include "remote/mqtt/MqttPacket.h"
#include "remote/mqtt/MqttSession.h"
#include "remote/mqtt/MqttTexts.h"
#include "remote/mqtt/MqttTransport.h"

namespace mrl {

class TMQTTClient {
 public:
  using EProtocolViolation = EMQTTProtocolViolation;
  using EConnectionRejected = EMQTTConnectionRejected;
  using TSubscription = TMQTTSubscription;
  using TPublication = TMQTTPublication;
  using TDiagnosticLevel = TMQTTDiagnosticLevel;

  // The thread starts at once unless aCreateSuspended. aClock (tests) paces
  // the keep-alive, the CONNACK time-out and the reconnect back-off; the
  // system clock by default.
  TMQTTClient(bool aCreateSuspended, std::string aHost, uint16_t aPort, bool aUseSSL, std::string aUsername,
              std::string aPassword, bool aCleanSession, TMQTTDiagnosticProcedure aOnDiagnostic,
              TMQTTLimits aLimits = {}, const IClock* aClock = nullptr);
  ~TMQTTClient();
  TMQTTClient(const TMQTTClient&) = delete;
  TMQTTClient& operator=(const TMQTTClient&) = delete;

  void Start();
  // The thread ends after its first failure (a connection test).
  void StartInTestMode();
  // Empties the diagnostic procedure, then lets the thread finish its queued
  // work and end (aFinalizeTasks) or ends it at once.
  void Abandon(bool aFinalizeTasks);
  void Terminate();
  // Joins the thread when it has ended within aTimeoutMs; true then.
  bool WaitForEnd(int aTimeoutMs);
  bool Finished() const { return finished_.load(); }

  // Requests (any thread): validated in the caller's thread, then queued.
  void Subscribe(const std::string& aTopicFilter, uint8_t aQoS);
  void Unsubscribe(const std::string& aTopicFilter);
  void Publish(const std::string& aTopicName, const TMQTTBytes& aPayload, uint8_t aQoS, bool aRetain);
  void Ping();

  // Inbox (any thread).
  int PeekPublications(const std::string& aTopicFilter) const { return session_.PeekPublications(aTopicFilter); }
  std::vector<TMQTTPublication> ExtractPublications(const std::string& aTopicFilter) {
    return session_.ExtractPublications(aTopicFilter);
  }
  std::vector<TMQTTPublication> ExtractRetainedPublications(const std::string& aTopicFilter) {
    return session_.ExtractRetainedPublications(aTopicFilter);
  }

  // A publication on the filter may still be on its way (see TMQTTSession).
  bool Settling(const std::string& aTopicFilter) const { return session_.Settling(aTopicFilter); }

  // Topic rules.
  static bool GetSubTopic(const std::string& aFullTopic, int aLevel, std::string& aSubTopic) {
    return MQTTGetSubTopic(aFullTopic, aLevel, aSubTopic);
  }
  static bool TopicNameMatchesTopicFilter(const std::string& aTopicName, const std::string& aTopicFilter) {
    return MQTTTopicNameMatchesTopicFilter(aTopicName, aTopicFilter);
  }
  static void ValidateTopicFilter(const std::string& aTopicFilter) { MQTTValidateTopicFilter(aTopicFilter); }
  static void ValidateTopicName(const std::string& aTopicName) { MQTTValidateTopicName(aTopicName); }

  void SetOnDiagnostic(TMQTTDiagnosticProcedure aProcedure);
  const std::string& MQTTHost() const { return host_; }
  uint16_t MQTTPort() const { return port_; }
  bool MQTTSSL() const { return useSSL_; }
  const std::string& MQTTUsername() const { return username_; }
  const std::string& MQTTPassword() const { return password_; }
  bool MQTTCleanSession() const { return cleanSession_; }
  std::string MQTTClientID() const { return session_.ClientID(); }
  uint16_t KeepAliveInterval() const { return keepAlive_.load(); }
  // Values below 15 s become 15 s; takes effect at the next CONNECT.
  void SetKeepAliveInterval(uint16_t aSeconds) { keepAlive_.store(aSeconds < 15 ? 15 : aSeconds); }
  bool MQTTConnected() const { return session_.Connected(); }
  uint8_t MQTTConnackReturnCode() const { return session_.ConnackReturnCode(); }
  std::string MQTTConnackReturnString() const { return mrl::MQTTConnackReturnString(MQTTConnackReturnCode()); }
  // Accepted CONNACKs since creation (each is a new or resumed session).
  uint64_t MQTTSessions() const { return session_.AcceptedConnacks(); }
  bool MQTTSessionResumed() const { return session_.SessionResumed(); }
  uint8_t TCPStatus() const { return tcpStatus_.load(); }
  bool TCPConnected() const { return TCPStatus() == 2; }
  TMQTTDrops Drops() const { return session_.Drops(); }
  std::size_t QueuedBytes() const { return session_.QueuedBytes(); }

  // The monotonic time (of the client's clock) of the next connect attempt
  // while the client waits after a failure; 0 otherwise.
  int64_t ReconnectAtMs() const { return reconnectAt_.load(); }
  // The wait after the aAttempt-th failure in a row (from 1): 1 s doubling
  // to a minute, less up to a quarter of it at random (aJitter, 0 to 1) so
  // that many stations do not come back in step.
  static int64_t ReconnectDelayMs(int aAttempt, double aJitter);

  int IncUseCounter() { return ++useCount_; }
  int DecUseCounter() { return --useCount_; }
  int UseCount() const { return useCount_.load(); }
  // The pool key of this client's settings.
  std::string MQTTFingerprint() const;

 private:
  void Run();
  void Execute();
  void RunPass();
  void Flush();
  void DisconnectLink();
  // Waits on the client's clock until the next attempt is due, or the
  // thread is to end.
  void WaitToReconnect();
  void Status(uint8_t aStatus);
  void Diag(const std::string& aText, TMQTTDiagnosticLevel aLevel);
  int64_t Now() const { return clock_->MonotonicMs(); }

  const std::string host_;
  const uint16_t port_;
  const bool useSSL_;
  const std::string username_;
  const std::string password_;
  const bool cleanSession_;
  const IClock* clock_;

  TMQTTSession session_;
  TMQTTTransport transport_;
  std::thread thread_;
  std::mutex threadMutex_;
  TEvent terminatedEvent_{true, false};
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finalize_{false};
  std::atomic<bool> inFlight_{false};  // outgoing flows unfinished at the end of the last pass
  std::atomic<bool> testMode_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> started_{false};
  std::atomic<uint8_t> tcpStatus_{4};
  std::atomic<uint16_t> keepAlive_{60};
  std::atomic<int> useCount_{0};
  std::atomic<int64_t> reconnectAt_{0};
  int failures_ = 0;             // failures in a row since a lasting connection
  int64_t connectedSince_ = -1;  // of the current MQTT connection

  std::recursive_mutex diagMutex_;
  TMQTTDiagnosticProcedure onDiagnostic_;
};

using TMQTTClientPtr = std::shared_ptr<TMQTTClient>;

}  // namespace mrl
