/*
 * Holds one broker connection for however many devices export, counting its users. The first
 * Acquire takes a client from the pool with the current settings, Publish hands messages to it,
 * and the last Leave gives it back. Loading and the setters change just the stored fields, so a
 * client already held goes on with its old settings until Reacquire swaps it. FMonitor guards the
 * settings, the count and the client together.
 */
#include "remote/mqtt/MqttExporter.h"

#include "core/Config.h"
#include "core/IniFiles.h"
#include "core/Journal.h"
#include "platform/SecretStore.h"
#include "remote/mqtt/MqttDiagnostics.h"
#include "remote/mqtt/MqttPool.h"

namespace mrl {

namespace {
constexpr const char* kSection = "MQTTExporter";
}

// The file name is appended directly, so ConfigDirectory has to end with a path separator.
std::string TMQTTExporter::MQTTExporterConfigFile() { return ConfigDirectory() + "mqttexporter.ini"; }

void TMQTTExporter::LoadMQTTExporter() { LoadMQTTExporter(MQTTExporterConfigFile()); }
void TMQTTExporter::SaveMQTTExporter() { SaveMQTTExporter(MQTTExporterConfigFile()); }

void TMQTTExporter::LoadMQTTExporter(const std::string& aFile) {
  TMemIniFile ini(aFile);
  // Taken after the ini object is built, so that step does not hold up threads that publish.
  TMonitorLock lock(FMonitor);
  FHost = ini.ReadString(kSection, "Host", FHost);
  FPort = static_cast<uint16_t>(ini.ReadInteger(kSection, "Port", FPort));
  FUseSSL = ini.ReadBool(kSection, "UseSSL", FUseSSL);
  FUsername = ini.ReadString(kSection, "Username", FUsername);
  // A file without the key leaves the password in memory alone; a key that is present but empty
  // still goes through UnprotectSecret.
  if (!ini.ValueExists(kSection, "Password")) return;
  try {
    // If this throws ESecretError the handler empties FPassword, while the four settings read
    // above stay loaded.
    FPassword = UnprotectSecret(ini.ReadString(kSection, "Password", ""));
  } catch (const ESecretError& e) {
    // Made with another machine's key (a restored backup): asked for again.
    FPassword.clear();
    // The journal may not run yet: the exporter loads before it starts.
    JournalWhenStarted([reason = std::string(e.what())](TJournal& aJournal) {
      aJournal.JournalSecretUnreadable("mqttexporter.ini, Password", reason);
    });
  }
}

void TMQTTExporter::SaveMQTTExporter(const std::string& aFile) {
  TMemIniFile ini(aFile);
  // Starts from nothing, so the file ends up with just the five keys written below.
  ini.Clear();
  {
    TMonitorLock lock(FMonitor);
    ini.WriteString(kSection, "Host", FHost);
    ini.WriteInteger(kSection, "Port", FPort);
    ini.WriteBool(kSection, "UseSSL", FUseSSL);
    ini.WriteString(kSection, "Username", FUsername);
    ini.WriteString(kSection, "Password", ProtectSecret(FPassword));
  }
  // Runs after the inner scope has released the monitor, so writing the file does not block
  // Publish.
  ini.UpdateFile();
}

void TMQTTExporter::Acquire() {
  TMonitorLock lock(FMonitor);
  ++FUseCount;
  // Tests the pointer and not the count: a second device finds the client and just raises the
  // count to 2.
  if (!FMQTTClient)
    FMQTTClient = AcquireMQTTClient(FHost, FPort, FUseSSL, FUsername, FPassword, true, MQTTJournalDiagnostic());
}

void TMQTTExporter::Leave() {
  TMonitorLock lock(FMonitor);
  if (FUseCount <= 0) return;  // an unmatched Leave changes nothing
  // The decrement comes first in the condition, so the count drops even when no client is held.
  if (--FUseCount == 0 && FMQTTClient) {
    ReleaseMQTTClient(FMQTTClient);
    FMQTTClient.reset();
  }
}

void TMQTTExporter::Reacquire() {
  TMonitorLock lock(FMonitor);
  // One lock spans the return and the new acquisition, so Publish cannot run in the gap and drop a
  // message.
  if (FMQTTClient) {
    ReleaseMQTTClient(FMQTTClient);
    FMQTTClient.reset();
  }
  if (FUseCount > 0)
    FMQTTClient = AcquireMQTTClient(FHost, FPort, FUseSSL, FUsername, FPassword, true, MQTTJournalDiagnostic());
}

void TMQTTExporter::Publish(const std::string& aTopic, const std::string& aMessage, int32_t aQoS, bool aRetain) {
  TMonitorLock lock(FMonitor);
  // Without a client the message is dropped silently, before the QoS is looked at.
  if (!FMQTTClient) return;
  // Checked while still 32 bits wide; the cast below would turn 256 into a valid-looking 0.
  if (aQoS < 0 || aQoS > 2) throw EMQTTProtocolViolation("MQTT-3.3.1-4 Violation");
  FMQTTClient->Publish(aTopic, TMQTTPublication::EncodeUTF8String(aMessage), static_cast<uint8_t>(aQoS), aRetain);
}

TMQTTBroker TMQTTExporter::Broker() const {
  TMonitorLock lock(FMonitor);
  return {FHost, FPort};
}

std::string TMQTTExporter::Host() const {
  TMonitorLock lock(FMonitor);
  return FHost;
}

void TMQTTExporter::SetHost(const std::string& aValue) {
  TMonitorLock lock(FMonitor);
  FHost = aValue;
}

uint16_t TMQTTExporter::Port() const {
  TMonitorLock lock(FMonitor);
  return FPort;
}

void TMQTTExporter::SetPort(uint16_t aValue) {
  TMonitorLock lock(FMonitor);
  FPort = aValue;
}

bool TMQTTExporter::UseSSL() const {
  TMonitorLock lock(FMonitor);
  return FUseSSL;
}

void TMQTTExporter::SetUseSSL(bool aValue) {
  TMonitorLock lock(FMonitor);
  FUseSSL = aValue;
}

std::string TMQTTExporter::Username() const {
  TMonitorLock lock(FMonitor);
  return FUsername;
}

void TMQTTExporter::SetUsername(const std::string& aValue) {
  TMonitorLock lock(FMonitor);
  FUsername = aValue;
}

std::string TMQTTExporter::Password() const {
  TMonitorLock lock(FMonitor);
  return FPassword;
}

void TMQTTExporter::SetPassword(const std::string& aValue) {
  TMonitorLock lock(FMonitor);
  FPassword = aValue;
}

int32_t TMQTTExporter::UseCount() const {
  TMonitorLock lock(FMonitor);
  return FUseCount;
}

TMQTTClientPtr TMQTTExporter::Client() const {
  TMonitorLock lock(FMonitor);
  return FMQTTClient;
}

}  // namespace mrl
