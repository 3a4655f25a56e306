/*
 * Registers the communication classes first, then the remote device, and the MQTT classes last.
 */
#include "remote/RemoteClasses.h"

#include "communication/CommunicationClasses.h"
#include "remote/DeviceMRLRemote.h"
#include "remote/MqttRemoteDevice.h"

namespace mrl {

void RegisterRemoteClasses() {
  RegisterCommunicationClasses();
  RegisterDeviceMRLRemote();
  RegisterRemoteMqttClasses();
}

}  // namespace mrl
