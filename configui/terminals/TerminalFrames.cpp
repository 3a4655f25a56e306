// The frames of the terminal kinds, registered for their classes.
#include "communication/ModbusTerminal.h"
#include "communication/TalvoTerminal.h"
#include "configui/terminals/TalvoCOMTerminalFrame.h"
#include "configui/terminals/TerminalFrameKit.h"

namespace mrl::configui {

namespace {

template <class TFrame>
void Register(TCommunicationTerminalClass aClass) {
  RegisterCommunicationTerminalSettingsFrame(aClass, [aClass] { return std::make_unique<TFrame>(aClass); });
}

}  // namespace

void RegisterTerminalSettingsFrames() {
  Register<TCommunicationTerminalCOMSettingsFrame>(TCommunicationTerminalTalvoCOM::StaticClass());
  Register<TCommunicationTerminalCOMSettingsFrame>(TCommunicationTerminalModbusRTU::StaticClass());
  Register<TCommunicationTerminalCOMSettingsFrame>(TCommunicationTerminalModbusASCII::StaticClass());
}

}  // namespace mrl::configui
