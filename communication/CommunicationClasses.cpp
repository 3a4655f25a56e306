/*
 * Collects the class objects of the terminals, parameters and devices in one table and passes it
 * to the kind registry. Naming each class here creates the references that make a linker take its
 * object file out of a static library. Registration runs in a fixed order: core classes, device
 * error strings, then the table.
 */
#include "communication/CommunicationClasses.h"

#include "communication/DeviceCalculator.h"
#include "communication/InternalTerminal.h"
#include "communication/ModbusDevice.h"
#include "communication/ModbusDoubleParameter.h"
#include "communication/ModbusIntegerParameter.h"
#include "communication/ModbusTerminal.h"
#include "communication/PassiveJSON.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoGenericDevice.h"
#include "communication/TalvoTerminal.h"
#include "core/CoreClasses.h"

namespace mrl {

const TKindList& CommunicationKinds() {
  // A function-local static is built on the first call, in a thread-safe way, so the list itself
  // needs no place in the initialization order of other files' globals; callers share this one
  // object by reference.
  static const TKindList kinds{
      // The maker's protocol
      TCommunicationTerminalTalvoCOM::StaticClass(),
      TCommunicationTerminalTalvoUSB::StaticClass(),
      TCommunicationTerminalTalvoUDP::StaticClass(),
      TCommunicationTerminalTalvoWiFi::StaticClass(),
      TCommunicationTerminalTalvoBLE::StaticClass(),
      TDeviceTalvoProtocol::StaticClass(),
      // Modbus
      TCommunicationTerminalModbusRTU::StaticClass(),
      TCommunicationTerminalModbusASCII::StaticClass(),
      TCommunicationTerminalModbusTCP::StaticClass(),
      TModbusDoubleParameter::StaticClass(),
      TModbusIntegerParameter::StaticClass(),
      TDeviceModbusProtocol::StaticClass(),
      // Calculated devices
      TDeviceCalculator::StaticClass(),
      // The maker's devices that send their JSON documents themselves
      TCommunicationTerminalTalvoPassiveJSONWiFi::StaticClass(),
      // Devices of this instance read by other devices
      TCommunicationTerminalMRLInternal::StaticClass(),
  };
  return kinds;
}

void RegisterCommunicationClasses() {
  RegisterCoreClasses();
  RegisterTalvoDeviceErrorStrings();
  RegisterKinds(CommunicationKinds());
}

}  // namespace mrl
