/*
 * Carries broker settings between an exporter and the plain struct that is edited, and holds a
 * port within its range.
 */
#include "remote/forms/MQTTBrokerSettingsModel.h"

#include "remote/mqtt/MqttExporter.h"

namespace mrl {

namespace {
const TEnglishTwins kTwins{
    {&rsMQTTBrokerConnectionLog, "MQTT broker connection log"},
    {&rsMQTTExporterSettingsCaption, "MQTT broker connection settings"},
    {&rsMQTTBrokerHost, "Host"},
    {&rsMQTTBrokerPort, "Port"},
    {&rsMQTTBrokerUseSSL, "Use SSL"},
    {&rsMQTTBrokerUsername, "Username"},
    {&rsMQTTBrokerPassword, "Password"},
    {&rsMQTTBrokerTestConnection, "Test connection"},
};
}  // namespace

// Takes a wide type so that the value is limited before it is narrowed: 70000 gives 65535, where a
// bare cast to uint16_t would give 4464; 0 and negative numbers give 1.
uint16_t ClampBrokerPort(long long aValue) {
  if (aValue < 1) return 1;
  if (aValue > 65535) return 65535;
  return static_cast<uint16_t>(aValue);
}

TMQTTBrokerSettings ReadExporterSettings(const TMQTTExporter& aExporter) {
  TMQTTBrokerSettings settings;
  settings.Host = aExporter.Host();
  settings.Port = aExporter.Port();
  settings.UseSSL = aExporter.UseSSL();
  settings.Username = aExporter.Username();
  settings.Password = aExporter.Password();
  return settings;
}

void WriteExporterSettings(TMQTTExporter& aExporter, const TMQTTBrokerSettings& aSettings) {
  aExporter.SetHost(aSettings.Host);
  aExporter.SetPort(aSettings.Port);
  aExporter.SetUseSSL(aSettings.UseSSL);
  aExporter.SetUsername(aSettings.Username);
  aExporter.SetPassword(aSettings.Password);
  // Comes last, so that the exporter reconnects with all five new values and not with a mix of old
  // and new.
  aExporter.Reacquire();
}

}  // namespace mrl
