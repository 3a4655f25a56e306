#pragma once
// The broker settings that the broker frame edits (host, port, TLS, user
// name, password) and what the export dialog's OK does to the exporter.
// The password is held in memory only; it reaches the file through the
// exporter's protected store and is never part of a log line.
#include <cstdint>
#include <string>

#include "core/LanguageManager.h"

namespace mrl {

class TMQTTExporter;

MRL_RESOURCESTRING(rsMQTTBrokerConnectionLog, "Журнал соединения с MQTT-брокером");
MRL_RESOURCESTRING(rsMQTTExporterSettingsCaption, "Настройки соединения с MQTT-брокером");
MRL_RESOURCESTRING(rsMQTTBrokerHost, "Хост");
MRL_RESOURCESTRING(rsMQTTBrokerPort, "Порт");
MRL_RESOURCESTRING(rsMQTTBrokerUseSSL, "Использовать SSL");
MRL_RESOURCESTRING(rsMQTTBrokerUsername, "Имя пользователя");
MRL_RESOURCESTRING(rsMQTTBrokerPassword, "Пароль");
MRL_RESOURCESTRING(rsMQTTBrokerTestConnection, "Проверить соединение");

struct TMQTTBrokerSettings {
  // No broker is proposed: an empty host until the user names one.
  std::string Host;
  uint16_t Port = 1883;
  bool UseSSL = false;
  std::string Username;
  std::string Password;
};

// A port typed outside 1 to 65535 is held within it.
uint16_t ClampBrokerPort(long long aValue);

TMQTTBrokerSettings ReadExporterSettings(const TMQTTExporter& aExporter);
// Copies the settings in and makes the exporter reconnect, so an export in
// progress moves to the new broker at once.
void WriteExporterSettings(TMQTTExporter& aExporter, const TMQTTBrokerSettings& aSettings);

}  // namespace mrl
