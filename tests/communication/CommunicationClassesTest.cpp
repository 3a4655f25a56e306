// Does one registration call make every communication kind findable in its registry?
#include <gtest/gtest.h>

#include "communication/CommunicationClasses.h"
#include "communication/DeviceCalculator.h"
#include "communication/ModbusDevice.h"
#include "communication/ModbusDoubleParameter.h"
#include "communication/ModbusIntegerParameter.h"
#include "communication/TalvoGenericDevice.h"
#include "core/CommunicationTerminal.h"
#include "core/Device.h"
#include "core/Parameter.h"

namespace mrl {
namespace {

TEST(CommunicationClasses, EveryKindIsFound) {
  RegisterCommunicationClasses();
  RegisterCommunicationClasses();  // a second call adds nothing

  for (TDeviceClass c : {TDeviceTalvoProtocol::StaticClass(), TDeviceModbusProtocol::StaticClass(),
                         TDeviceCalculator::StaticClass()}) {
    SCOPED_TRACE(c->ClassName);
    EXPECT_EQ(FindDeviceClass(c->DeviceType().Identifier), c);
  }
  for (const char* name :
       {"TCommunicationTerminalTalvoCOM", "TCommunicationTerminalTalvoUSB", "TCommunicationTerminalTalvoUDP",
        "TCommunicationTerminalTalvoWiFi", "TCommunicationTerminalTalvoBLE", "TCommunicationTerminalModbusRTU",
        "TCommunicationTerminalModbusASCII", "TCommunicationTerminalModbusTCP",
        "TCommunicationTerminalTalvoPassiveJSONWiFi", "TCommunicationTerminalMRLInternal"}) {
    SCOPED_TRACE(name);
    TCommunicationTerminalClass c = FindCommunicationTerminalClass(name);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->ClassName, name);
  }
  for (TParameterClass c : {TModbusDoubleParameter::StaticClass(), TModbusIntegerParameter::StaticClass()}) {
    SCOPED_TRACE(c->ClassName);
    EXPECT_EQ(FindParameterClass(c->Identifier), c);
  }

  // Registering twice must not duplicate any kind.
  const auto devices = DeviceClasses();
  for (std::size_t i = 0; i < devices.size(); ++i)
    for (std::size_t j = i + 1; j < devices.size(); ++j) EXPECT_NE(devices[i], devices[j]);
}

}  // namespace
}  // namespace mrl
