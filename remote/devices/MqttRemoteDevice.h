#pragma once
// The MQTT branch of the remote device: a transport that fetches the full
// document from the MQTT remote-instance terminal, and its registration.
#include "core/LanguageManager.h"

namespace mrl {

MRL_RESOURCESTRING(rsRemoteMQTTReceiveError, "Ошибка получения данных от MQTT-брокера!");

// Registers the remote device (Ethernet first), the MQTT terminal kind and
// the MQTT transport, once.
void RegisterRemoteMqttClasses();

}  // namespace mrl
