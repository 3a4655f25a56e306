/*
 * Runs one broker connection on a thread of its own. Run calls Execute, which repeats RunPass:
 * open the transport if needed, begin the MQTT session, write what the session has to send and
 * hand it the bytes received. An exception from a pass is the sign of failure; Execute then drops
 * the link and waits longer after each failure in a row. Other threads reach the loop through the
 * session's requests, the atomic flags, and the calls that wake the transport or set the event.
 */
#include "remote/mqtt/MqttClient.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <random>

#include "remote/mqtt/MqttPool.h"

namespace mrl {

namespace {

// How long one write may wait for room in the socket.
constexpr int kWriteTimeoutMs = 10000;
constexpr int kConnectTimeoutMs = 10000;
// A pass reads at most this much before it sends again, so a flood of
// publications cannot starve the keep-alive and the acknowledgements.
constexpr std::size_t kReadPerPass = 4u << 20;
constexpr int64_t kFirstReconnectMs = 1000;
constexpr int64_t kLastReconnectMs = 60000;

// Each thread has its own generator, so clients can draw numbers at the same time without a lock.
double Jitter() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(generator);
}

const IClock& SystemClock() {
  static const TSystemClock clock;
  return clock;
}

}  // namespace

TMQTTClient::TMQTTClient(bool aCreateSuspended, std::string aHost, uint16_t aPort, bool aUseSSL,
                         std::string aUsername, std::string aPassword, bool aCleanSession,
                         TMQTTDiagnosticProcedure aOnDiagnostic, TMQTTLimits aLimits, const IClock* aClock)
    : host_(std::move(aHost)),
      port_(aPort),
      useSSL_(aUseSSL),
      username_(std::move(aUsername)),
      password_(std::move(aPassword)),
      cleanSession_(aCleanSession),
      clock_(aClock != nullptr ? aClock : &SystemClock()),
      session_(aLimits),
      onDiagnostic_(std::move(aOnDiagnostic)) {
  session_.Username = username_;
  session_.Password = password_;
  session_.CleanSession = cleanSession_;
  session_.Diagnostic = [this](const std::string& aText, TMQTTDiagnosticLevel aLevel) { Diag(aText, aLevel); };
  session_.SetProgressWanted(static_cast<bool>(onDiagnostic_));
  // An abandoned client with nothing left to send gives up a connect in
  // progress at once.
  transport_.SetGiveUp([this] { return finalize_.load() && !inFlight_.load() && session_.QueuesEmpty(); });
  // Started last, because the thread uses the session settings and callbacks set above.
  if (!aCreateSuspended) Start();
}

TMQTTClient::~TMQTTClient() {
  Terminate();
  std::lock_guard lock(threadMutex_);
  if (thread_.joinable()) thread_.join();
}

void TMQTTClient::Start() {
  std::lock_guard lock(threadMutex_);
  // The flag is never cleared, so a client gets at most one thread and cannot be started again
  // after its end.
  if (started_.exchange(true)) return;
  thread_ = std::thread([this] { Run(); });
}

void TMQTTClient::StartInTestMode() {
  // Set before Start, so that even an immediate first failure finds the flag.
  testMode_.store(true);
  Start();
}

void TMQTTClient::Terminate() {
  // The flag comes before the two wake-ups, so a thread roused by either one sees it and leaves
  // its loop.
  terminated_.store(true);
  terminatedEvent_.SetEvent();
  transport_.Abort();
}

void TMQTTClient::Abandon(bool aFinalizeTasks) {
  SetOnDiagnostic(nullptr);
  if (aFinalizeTasks) {
    finalize_.store(true);
    transport_.Wake();
  } else {
    Terminate();
  }
}

bool TMQTTClient::WaitForEnd(int aTimeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aTimeoutMs);
  std::lock_guard lock(threadMutex_);
  // A client that was never started counts as ended.
  if (!started_.load()) return true;
  while (!finished_.load()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    // The thread sets the event as it ends; a short look bounds a missed one.
    terminatedEvent_.WaitFor(10);
  }
  if (thread_.joinable()) thread_.join();
  return true;
}

void TMQTTClient::SetOnDiagnostic(TMQTTDiagnosticProcedure aProcedure) {
  // Diag calls the procedure under the same lock, so once this returns to another thread, the old
  // procedure is no longer running and will not be called again.
  std::lock_guard lock(diagMutex_);
  onDiagnostic_ = std::move(aProcedure);
  session_.SetProgressWanted(static_cast<bool>(onDiagnostic_));
}

void TMQTTClient::Diag(const std::string& aText, TMQTTDiagnosticLevel aLevel) {
  std::lock_guard lock(diagMutex_);
  if (onDiagnostic_) onDiagnostic_(aText, aLevel);
}

void TMQTTClient::Subscribe(const std::string& aTopicFilter, uint8_t aQoS) {
  session_.Subscribe(aTopicFilter, aQoS);
  transport_.Wake();
}

void TMQTTClient::Unsubscribe(const std::string& aTopicFilter) {
  session_.Unsubscribe(aTopicFilter);
  transport_.Wake();
}

void TMQTTClient::Publish(const std::string& aTopicName, const TMQTTBytes& aPayload, uint8_t aQoS, bool aRetain) {
  session_.Publish(aTopicName, aPayload, aQoS, aRetain);
  transport_.Wake();
}

void TMQTTClient::Ping() {
  session_.Ping();
  transport_.Wake();
}

std::string TMQTTClient::MQTTFingerprint() const {
  return FormatMQTTFingerprint(host_, port_, useSSL_, username_, password_, cleanSession_);
}

void TMQTTClient::Status(uint8_t aStatus) {
  // Stored before the diagnostic, so a procedure that reads TCPStatus gets the new value.
  tcpStatus_.store(aStatus);
  switch (aStatus) {
    case 0: Diag(MQTTText(rsMQTTResolving), TMQTTDiagnosticLevel::Progress); break;
    case 1: Diag(MQTTText(rsMQTTEstablishing), TMQTTDiagnosticLevel::Progress); break;
    case 2: Diag(MQTTText(rsMQTTEstablished), TMQTTDiagnosticLevel::Progress); break;
    case 3: Diag(MQTTText(rsMQTTClosing), TMQTTDiagnosticLevel::Progress); break;
    case 4:
      session_.Closed();
      Diag(MQTTText(rsMQTTClosed), TMQTTDiagnosticLevel::Progress);
      break;
    default: break;
  }
}

void TMQTTClient::Flush() {
  if (!session_.HasOutput()) return;
  const TMQTTBytes out = session_.TakeOutput();
  transport_.Write(out.data(), out.size(), kWriteTimeoutMs);
  // The time is read after Write returns, since the write itself may have waited for seconds.
  session_.Written(Now());
}

void TMQTTClient::DisconnectLink() {
  if (transport_.IsOpen()) {
    session_.Disconnect();
    try {
      Flush();
    } catch (const std::exception&) {
      // The link is going anyway.
    }
    transport_.Close([this](uint8_t s) { Status(s); });
  }
  session_.Closed();
  // The result is dropped on purpose: bytes meant for the old link must not go out ahead of the
  // next CONNECT.
  session_.TakeOutput();
}

void TMQTTClient::Run() {
  {
    std::string name = "MQTT " + host_ + ":" + std::to_string(port_);
    // Linux allows 15 characters in a thread name and rejects longer ones; "MQTT localhost:1883"
    // becomes "MQTT localhost:".
    name.resize(std::min<std::size_t>(name.size(), 15));
    pthread_setname_np(pthread_self(), name.c_str());
  }
  try {
    Execute();
  } catch (...) {
    // Nothing escapes the thread; Execute handles every failure itself.
  }
  DisconnectLink();
  // Set only after the link is down, so whoever sees Finished need not expect further traffic from
  // this thread.
  finished_.store(true);
  terminatedEvent_.SetEvent();
}

void TMQTTClient::RunPass() {
  auto status = [this](uint8_t s) { Status(s); };
  if (!transport_.IsOpen()) transport_.Open(host_, port_, useSSL_, kConnectTimeoutMs, status);
  if (!session_.Connected() && !session_.AwaitingConnack()) {
    session_.KeepAliveInterval = keepAlive_.load();
    session_.Begin(Now());
    Flush();
  }
  session_.Pass(Now());
  Flush();
  const bool wasConnected = session_.Connected();
  std::vector<uint8_t> received;
  // Never more than the packet reader may still take: a broker announcing
  // a huge packet is refused at its header, not after its body.
  for (std::size_t budget = kReadPerPass; budget > 0;) {
    received.clear();
    const std::size_t got = transport_.ReadAvailable(received, std::min(budget, session_.ReceiveRoom()));
    if (got == 0) break;
    // The subtraction is capped because the budget is unsigned and would wrap to a huge value
    // below zero.
    budget -= std::min(budget, got);
    session_.Receive(received.data(), received.size(), Now());
    Flush();
  }
  // Requests queued while the CONNACK was awaited go out at once.
  if (!wasConnected && session_.Connected()) {
    session_.Pass(Now());
    Flush();
  }
}

// Attempt 1 gives 1000 ms and attempt 4 gives 8000. Attempt 7 reaches 64000 and is cut to 60000; a
// jitter of 0.5 then takes off half of a quarter, leaving 52500. Doubling stops at the limit, so a
// high attempt count cannot overflow.
int64_t TMQTTClient::ReconnectDelayMs(int aAttempt, double aJitter) {
  int64_t delay = kFirstReconnectMs;
  for (int i = 1; i < aAttempt && delay < kLastReconnectMs; ++i) delay *= 2;
  delay = std::min(delay, kLastReconnectMs);
  return delay - static_cast<int64_t>(static_cast<double>(delay / 4) * std::clamp(aJitter, 0.0, 1.0));
}

void TMQTTClient::WaitToReconnect() {
  const int64_t at = Now() + ReconnectDelayMs(++failures_, Jitter());
  reconnectAt_.store(at);
  // Short looks at the clock, so a test clock that jumps is seen at once.
  while (!terminated_.load() && !(finalize_.load() && session_.FlowsDone())) {
    const int64_t left = at - Now();
    if (left <= 0) break;
    terminatedEvent_.WaitFor(static_cast<uint32_t>(std::min<int64_t>(left, 50)));
  }
  reconnectAt_.store(0);
}

void TMQTTClient::Execute() {
  while (!terminated_.load()) {
    try {
      RunPass();
      if (session_.Connected()) {
        const int64_t now = Now();
        if (connectedSince_ < 0) connectedSince_ = now;
        // Only a connection that has lasted clears the count. A broker that accepts and soon drops
        // the client therefore still meets growing delays.
        if (now - connectedSince_ >= kMQTTLastingConnectionMs) failures_ = 0;
      }
    } catch (const std::exception& e) {
      // While the client is ending, a failure is neither reported nor followed by another attempt.
      if (terminated_.load() || (finalize_.load() && session_.FlowsDone())) break;
      Diag(e.what(), TMQTTDiagnosticLevel::Failure);
      // Checked again here because a pass that throws skips the check above, and the connection
      // may have reached the lasting time since the last good pass.
      if (connectedSince_ >= 0 && Now() - connectedSince_ >= kMQTTLastingConnectionMs) failures_ = 0;
      connectedSince_ = -1;
      DisconnectLink();
      if (testMode_.load()) break;
      WaitToReconnect();
    }
    // Reached after a failure too, so the give-up check set in the constructor knows during the
    // next connect whether flows are still unfinished.
    inFlight_.store(!session_.FlowsDone());
    if (finalize_.load() && session_.FlowsDone()) break;
    if (terminated_.load()) break;
    // Acknowledgements freed the window: the next publications go at once.
    if (transport_.IsOpen() && session_.ReadyToSend()) continue;
    // An open link is waited on through the transport, which requests wake; without one only the
    // event is left to wait on, and Terminate sets it.
    if (transport_.IsOpen())
      transport_.Wait(100);
    else
      terminatedEvent_.WaitFor(100);
  }
}

}  // namespace mrl
