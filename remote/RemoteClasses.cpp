#include "remote/RemoteClasses.h"

#include "communication/CommunicationClasses.h"
#include "remote/DeviceMRLRemote.h"

namespace mrl {

void RegisterRemoteClasses() {
  RegisterCommunicationClasses();
  RegisterDeviceMRLRemote();
}

}  // namespace mrl
