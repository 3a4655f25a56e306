#include "communication/CommunicationClasses.h"

#include "communication/DeviceCalculator.h"
#include "communication/InternalTerminal.h"
#include "communication/ModbusDevice.h"
#include "communication/PassiveJSON.h"
#include "communication/TalvoGenericDevice.h"
#include "core/CoreClasses.h"

namespace mrl {

void RegisterCommunicationClasses() {
  RegisterCoreClasses();
  RegisterTalvoGenericDevice();
  RegisterModbusClasses();
  RegisterDeviceCalculator();
  RegisterPassiveJSONTerminal();
  RegisterInternalTerminal();
}

}  // namespace mrl
