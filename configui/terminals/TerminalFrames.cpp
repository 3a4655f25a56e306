// The frames of the terminal kinds, registered for their classes.
#include "communication/ModbusTerminal.h"
#include "communication/PassiveJSON.h"
#include "communication/TalvoTerminal.h"
#include "configui/terminals/ModbusTCPTerminalFrame.h"
#include "configui/terminals/OPCTerminalFrame.h"
#include "configui/terminals/TalvoBLETerminalFrame.h"
#include "configui/terminals/TalvoCOMTerminalFrame.h"
#include "configui/terminals/TalvoIPTerminalFrame.h"
#include "configui/terminals/TalvoPassiveJSONTerminalFrame.h"
#include "configui/terminals/TalvoUSBTerminalFrame.h"
#include "configui/terminals/TerminalFrameKit.h"

namespace mrl::configui {

namespace {

// Ties a frame type to a terminal class by handing the registry a factory. The lambda captures
// aClass by value, because it can run long after Register has returned, and passes it to the
// frame, so a frame type that serves several classes still knows which one it was made for.
template <class TFrame>
void Register(TCommunicationTerminalClass aClass) {
  RegisterCommunicationTerminalSettingsFrame(aClass, [aClass] { return std::make_unique<TFrame>(aClass); });
}

}  // namespace

// Each call pairs one terminal class with the frame that edits it. Several classes can share a
// frame: Talvo COM, Modbus RTU and Modbus ASCII all get the COM frame, and Talvo UDP and WiFi both
// get the IP frame. A new terminal class needs a call of its own here.
void RegisterTerminalSettingsFrames() {
  Register<TCommunicationTerminalCOMSettingsFrame>(TCommunicationTerminalTalvoCOM::StaticClass());
  Register<TCommunicationTerminalCOMSettingsFrame>(TCommunicationTerminalModbusRTU::StaticClass());
  Register<TCommunicationTerminalCOMSettingsFrame>(TCommunicationTerminalModbusASCII::StaticClass());
  Register<TCommunicationTerminalTalvoUSBSettingsFrame>(TCommunicationTerminalTalvoUSB::StaticClass());
  Register<TCommunicationTerminalTalvoIPSettingsFrame>(TCommunicationTerminalTalvoUDP::StaticClass());
  Register<TCommunicationTerminalTalvoIPSettingsFrame>(TCommunicationTerminalTalvoWiFi::StaticClass());
  Register<TCommunicationTerminalTalvoBLESettingsFrame>(TCommunicationTerminalTalvoBLE::StaticClass());
  Register<TCommunicationTerminalModbusTCPSettingsFrame>(TCommunicationTerminalModbusTCP::StaticClass());
  Register<TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame>(
      TCommunicationTerminalTalvoPassiveJSONUDP::StaticClass());
  Register<TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame>(
      TCommunicationTerminalTalvoPassiveJSONWiFi::StaticClass());
  Register<TCommunicationTerminalOPCSettingsFrame>(opc::TCommunicationTerminalOPC::StaticClass());
}

}  // namespace mrl::configui
