#pragma once
// The process-wide pool of MQTT clients: every user that asks for a broker
// connection with equal settings gets the same client; a use counter decides
// when the last user is gone, and the client then finishes its queued work,
// disconnects and ends. Ended clients are joined by the pool; at the
// program's stop ShutdownMQTTClientPool lets every client flush and joins it
// within a time-out.
//
// The key holds the password: it exists only in memory and is never logged.
#include <cstddef>
#include <cstdint>
#include <string>

#include "remote/mqtt/MqttClient.h"

namespace mrl {

// "%s:%d %d %s:%s %d" of host, port, TLS flag, user name, password and Clean
// Session flag, each taken as written.
std::string FormatMQTTFingerprint(const std::string& aHost, uint16_t aPort, bool aUseSSL,
                                  const std::string& aUsername, const std::string& aPassword, bool aCleanSession);

// Never waits for the broker. The diagnostic procedure is used only when this
// call creates the client.
TMQTTClientPtr AcquireMQTTClient(const std::string& aHost, uint16_t aPort, bool aUseSSL, const std::string& aUsername,
                                 const std::string& aPassword, bool aCleanSession,
                                 TMQTTDiagnosticProcedure aOnDiagnostic);
// One release per acquisition; a client the pool does not hold is ignored.
void ReleaseMQTTClient(const TMQTTClientPtr& aClient);

// Every client, pooled or released and still finishing, flushes and ends
// within aTimeoutMs; then the rest is ended at once and everything joined.
void ShutdownMQTTClientPool(int aTimeoutMs);

// Clients held by users, and released clients whose thread has not ended.
std::size_t MQTTPooledClients();
std::size_t MQTTFinishingClients();

}  // namespace mrl
