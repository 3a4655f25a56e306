#pragma once
// The frame of the terminal that reads another station's device from an
// MQTT broker: the broker account and the device's technological number,
// and the broker discovery that collects the retained full documents the
// stations publish there. The password and the last account are kept in
// memory only, shown masked, and never part of a text that is logged.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "configui/terminals/TerminalFrameKit.h"
#include "remote/forms/MQTTBrokerSettingsModel.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsMQTTTechNumberLabel, "Технологический номер прибора");
MRL_RESOURCESTRING(rsMQTTTopicFilterLabel, "Фильтр топиков");
MRL_RESOURCESTRING(rsMQTTDevicesList, "Список приборов на MQTT-брокере");
MRL_RESOURCESTRING(rsMQTTBrokerHost, "Хост");
MRL_RESOURCESTRING(rsMQTTBrokerPort, "Порт");
MRL_RESOURCESTRING(rsMQTTBrokerSSL, "Использовать SSL/TLS");
MRL_RESOURCESTRING(rsMQTTBrokerUsername, "Имя пользователя");
MRL_RESOURCESTRING(rsMQTTBrokerPassword, "Пароль");
MRL_RESOURCESTRING(rsMQTTDiscoveryCaption, "Приборы на MQTT-брокере");
MRL_RESOURCESTRING(rsMQTTDiscoveryConnecting, "Инициализация подключения к MQTT-брокеру...");
MRL_RESOURCESTRING(rsMQTTDiscoverySubscribing, "Подписка и получение списка приборов на брокере...");
MRL_RESOURCESTRING(rsMQTTDiscoveryCount, "Обнаружено приборов: %d");
MRL_RESOURCESTRING(rsMQTTFoundDevices, "Обнаруженные приборы");
MRL_RESOURCESTRING(rsMQTTColumnDevice, "Прибор");
MRL_RESOURCESTRING(rsMQTTColumnTechNumber, "Технологический номер");
MRL_RESOURCESTRING(rsMQTTColumnDataTime, "Время данных");

inline constexpr char kMQTTDiscoveryTopicFilter[] = "TALVO/+/full";

// What a discovery reports while it runs; each may come from any thread and
// must not wait for the main thread.
struct TMQTTDiscoveryEvents {
  std::function<void(const std::string&)> Progress;
  // Checked between steps: true ends the discovery.
  std::function<bool()> Cancelled;
};

// The retained full documents on the broker, in the order they came: a
// private client (clean session, not the pool's) subscribes the stations'
// topic at QoS 2 and collects until aQuietMs passed without a new document,
// or until cancelled (before the connection: nothing). Only retained
// publications whose middle topic level is eight digits count, at most
// 10,000 of them. Runs on the calling thread (a worker).
std::vector<std::string> DiscoverMQTTDevices(const TMQTTBrokerSettings& aBroker, const TMQTTDiscoveryEvents& aEvents,
                                             int64_t aQuietMs = 3000);

// The picker's rows (name, number, local data time) of the documents that
// are objects with "name", "techNumber" and an integer "timestamp".
struct TMQTTDiscoveredDevice {
  std::string Name;
  std::string TechNumber;
  std::string DataTime;
};
std::vector<TMQTTDiscoveredDevice> DiscoveredDevices(const std::vector<std::string>& aDocuments);

class TCommunicationTerminalMRLMQTTSettingsFrame : public TTerminalSettingsFrameModel {
 public:
  TCommunicationTerminalMRLMQTTSettingsFrame();

  void GetSettings(const TCommunicationTerminal& aTerminal) override;
  void SetSettings(TCommunicationTerminal& aTerminal) override;
  void ApplyRestrictions(TCommunicationTerminalClass aClass, ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                         ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void AdjustForMultiple() override { FMultiple = true; }
  bool FindDevicesProcedurePresent(TCommunicationTerminalClass) override { return false; }
  void FindDevices(const TFoundDevice&) override {}
  bool ValidateSettings() override { return TechNumberComplete(FTechNumber); }
  TViewState ViewState() const override;

  const TMQTTBrokerSettings& Broker() const { return FBroker; }
  void SetBroker(const TMQTTBrokerSettings& aBroker) { FBroker = aBroker; }
  void SetTechNumber(const std::string& aText) { FTechNumber = TechNumberText(aText); }
  const std::string& TechNumber() const { return FTechNumber; }
  bool TechNumberInUse() const;
  std::string TopicFilter() const;
  const std::string& DeviceName() const { return FDeviceName; }
  void PickDevice(const TMQTTDiscoveredDevice& aDevice);

  // Enter in the broker's host field; set by the remote-devices wizard.
  std::function<void()> HostEnteredProcedure;
  // The account the frames of this kind start from (process-wide, memory
  // only).
  static TMQTTBrokerSettings& LastMQTTCredentials();

 private:
  TMQTTBrokerSettings FBroker;
  std::string FTechNumber = kDefaultTechNumber;
  std::string FDeviceName;
  bool FMultiple = false;
  std::map<std::string, std::vector<std::string>> FRestrictedTechNumbers;
};

void RegisterMQTTTerminalSettingsFrame();

}  // namespace mrl::configui
