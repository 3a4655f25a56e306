/*
 * Registers the communication kinds first, then the remote device, then the MQTT branch that
 * builds on both.
 */
#include "remote/devices/RemoteClasses.h"

#include "communication/CommunicationClasses.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/devices/MqttRemoteDevice.h"

namespace mrl {

void RegisterRemoteClasses() {
  RegisterCommunicationClasses();
  RegisterDeviceMRLRemote();
  RegisterRemoteMqttClasses();
}

}  // namespace mrl
