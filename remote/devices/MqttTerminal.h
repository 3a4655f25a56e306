#pragma once
// The MQTT remote-instance terminal: reads the full documents that another
// station's exporter publishes, retained, to "TALVO/<technological
// number>/full" on a broker, through a client shared by the pool. Connect
// subscribes for the polling period, Disconnect unsubscribes (the last user
// of the topic sends the UNSUBSCRIBE) and gives the client back; each poll
// takes the newest document that arrived since the previous one.
//
// Threads: Connect, Disconnect and Retrieve run on the device's polling
// thread; ColdStartRetrieve may come from any thread. The terminal holds no
// lock of its own; the client's inbox and queues are thread-safe.
#include <atomic>
#include <cstdint>
#include <string>

#include "core/CommunicationTerminal.h"
#include "core/LanguageManager.h"
#include "core/PollHooks.h"
#include "platform/Clock.h"
#include "remote/mqtt/MqttClient.h"

namespace mrl {

class TCommunicationTerminalMRLMQTT : public TCommunicationTerminal,
                                      public ICommunicationTerminalMRLMQTT,
                                      public IHostCommunicationTerminal {
  MRL_COMMUNICATION_TERMINAL_CLASS(TCommunicationTerminalMRLMQTT)
 public:
  // How long a poll waits for a first document after Connect.
  static constexpr int64_t kRetrieveWaitMs = 3000;
  // ... and, while the broker is connected but the subscription not yet
  // granted or its retained document not yet released, up to this long.
  static constexpr int64_t kSettleWaitMs = 10000;

  TCommunicationTerminalMRLMQTT() = default;
  ~TCommunicationTerminalMRLMQTT() override;

  using TCommunicationTerminal::Load;
  using TCommunicationTerminal::Save;
  static std::string CommunicationTerminalName();
  void Save(TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Load(const TMemIniFile& aMemIniFile, const std::string& aSection) override;

  void Connect();
  void Disconnect();
  // The newest document received since the previous call; waits for one
  // only within the first seconds after Connect. False with an empty text
  // when none came.
  bool Retrieve(std::string& aDataJSON);
  // The same, connected or not, on a client reference of its own; waits at
  // most kRetrieveWaitMs from Connect (when connected) or from the call.
  bool ColdStartRetrieve(std::string& aDataJSON);

  // "TALVO/<technological number>/full".
  std::string Topic() const { return "TALVO/" + FTechNumber + "/full"; }

  std::string Host() const override { return FHost; }
  int32_t Port() const override { return FPort; }
  void SetHost(const std::string& aValue) { FHost = aValue; }
  void SetPort(uint16_t aValue) { FPort = aValue; }
  bool UseSSL() const { return FUseSSL; }
  void SetUseSSL(bool aValue) { FUseSSL = aValue; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& aValue) { FUsername = aValue; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& aValue) { FPassword = aValue; }
  const std::string& TechNumber() const { return FTechNumber; }
  void SetTechNumber(const std::string& aValue) { FTechNumber = aValue; }
  bool Connected() const { return FMQTTClient != nullptr; }
  const TMQTTClientPtr& Client() const { return FMQTTClient; }
  // Tests pace the waits with their own clock.
  void SetClock(const IClock* aClock) { FClock = aClock; }

 private:
  int64_t Now() const { return (FClock != nullptr ? *FClock : Clock()).MonotonicMs(); }
  bool Take(TMQTTClient& aClient, int64_t aStartMs, std::string& aDataJSON);

  TMQTTClientPtr FMQTTClient;
  bool FSubscribed = false;
  std::string FHost;
  uint16_t FPort = 1883;
  bool FUseSSL = false;
  std::string FUsername;
  std::string FPassword;
  std::string FTechNumber;
  std::atomic<int64_t> FAcquireDateTime{0};  // monotonic ms of Connect; 0 while disconnected
  const IClock* FClock = nullptr;
};

MRL_RESOURCESTRING(rsCommunicationTerminalMRLMQTT, "MQTT-брокер 3.1.1 (TCP/IP)");

// Registers the terminal kind, once.
void RegisterCommunicationTerminalMRLMQTT();

}  // namespace mrl
