#pragma once
// The process-wide MQTT data exporter: holds the export broker's settings
// ("mqttexporter.ini", the password stored protected) and one pooled client
// while at least one exporting device is polled; each poll of such a device
// queues its full document, retained, at the device's QoS. Installed as the
// poll cycle's exporter hook.
//
// Lock order: the exporter's monitor, then the pool's lock, then a client's
// diagnostic lock; Publish only queues, so polling threads never wait for the
// broker.
#include <cstdint>
#include <string>

#include "core/PollHooks.h"
#include "platform/Sync.h"
#include "remote/mqtt/MqttClient.h"

namespace mrl {

class TMQTTExporter final : public IMQTTExporter {
 public:
  TMQTTExporter() = default;
  ~TMQTTExporter() override = default;

  static std::string MQTTExporterConfigFile();
  // Missing keys keep the current values. A stored password that cannot be
  // decrypted keeps the current one and is journalled.
  void LoadMQTTExporter();
  void SaveMQTTExporter();
  void LoadMQTTExporter(const std::string& aFile);
  void SaveMQTTExporter(const std::string& aFile);

  void Acquire() override;
  void Leave() override;
  // The settings changed: the client goes back and one with the new
  // settings is taken when devices export.
  void Reacquire();
  void Publish(const std::string& aTopic, const std::string& aMessage, int32_t aQoS, bool aRetain) override;
  TMQTTBroker Broker() const override;

  // Settings; the callers hold no lock (each takes the monitor). Reacquire
  // applies them.
  std::string Host() const;
  void SetHost(const std::string& aValue);
  uint16_t Port() const;
  void SetPort(uint16_t aValue);
  bool UseSSL() const;
  void SetUseSSL(bool aValue);
  std::string Username() const;
  void SetUsername(const std::string& aValue);
  std::string Password() const;
  void SetPassword(const std::string& aValue);

  int32_t UseCount() const;
  TMQTTClientPtr Client() const;

 private:
  mutable TMonitor FMonitor;
  std::string FHost;  // no broker until the user names one
  uint16_t FPort = 1883;
  bool FUseSSL = false;
  std::string FUsername;
  std::string FPassword;
  int32_t FUseCount = 0;
  TMQTTClientPtr FMQTTClient;
};

}  // namespace mrl
