/*
 * Ties terminal classes to the widgets that edit their settings. InstallTerminalSettingsFrames()
 * registers the frame models first, then one widget factory for each terminal class listed. When a
 * settings frame is to be shown, the factory receives its model and builds the matching widget
 * around it. Several terminal classes share a model and widget pair: eleven classes are served
 * here by seven pairs.
 */
#include "configui/ui/terminals/TerminalSettingsFrames.h"

#include "communication/ModbusTerminal.h"
#include "communication/PassiveJSON.h"
#include "communication/TalvoTerminal.h"
#include "configui/terminals/TerminalFrameKit.h"
#include "configui/ui/terminals/EthernetTerminalFrameWidget.h"
#include "configui/ui/terminals/ModbusTCPTerminalFrameWidget.h"
#include "configui/ui/terminals/OPCTerminalFrameWidget.h"
#include "configui/ui/terminals/TalvoBLETerminalFrameWidget.h"
#include "configui/ui/terminals/TalvoCOMTerminalFrameWidget.h"
#include "configui/ui/terminals/TalvoIPTerminalFrameWidget.h"
#include "configui/ui/terminals/TalvoPassiveJSONTerminalFrameWidget.h"
#include "configui/ui/terminals/TalvoUSBTerminalFrameWidget.h"

namespace mrl::configui {

namespace {

// The widget of frames of model type TModel.
template <class TModel, class TWidget>
void RegisterWidget(TCommunicationTerminalClass aClass) {
  // The lambda captures nothing; the model and widget types are fixed by the template arguments.
  RegisterCommunicationTerminalSettingsFrameWidget(
      aClass, [](ICommunicationTerminalSettingsFrame& aFrame, QWidget* aParent) -> TCommunicationTerminalSettingsFrameWidget* {
        // The registry hands over the base interface, so the real type is checked here. A model of
        // another type yields nullptr rather than a widget bound to the wrong object, which means
        // the pair registered here must agree with the model registered for the same class.
        auto* model = dynamic_cast<TModel*>(&aFrame);
        return model != nullptr ? new TWidget(*model, aParent) : nullptr;
      });
}

}  // namespace

void InstallTerminalSettingsFrames() {
  // Makes repeated calls harmless. The flag is a plain bool without locking, which is enough for
  // calls from one thread.
  static bool installed = false;
  if (installed) return;
  installed = true;
  RegisterTerminalSettingsFrames();
  using TCOM = TCommunicationTerminalCOMSettingsFrame;
  using TCOMWidget = TCommunicationTerminalCOMSettingsFrameWidget;
  // The Talvo, Modbus RTU and Modbus ASCII serial terminals differ in class only; their settings
  // form is the same.
  RegisterWidget<TCOM, TCOMWidget>(TCommunicationTerminalTalvoCOM::StaticClass());
  RegisterWidget<TCOM, TCOMWidget>(TCommunicationTerminalModbusRTU::StaticClass());
  RegisterWidget<TCOM, TCOMWidget>(TCommunicationTerminalModbusASCII::StaticClass());
  RegisterWidget<TCommunicationTerminalTalvoUSBSettingsFrame, TCommunicationTerminalTalvoUSBSettingsFrameWidget>(
      TCommunicationTerminalTalvoUSB::StaticClass());
  using TIP = TCommunicationTerminalTalvoIPSettingsFrame;
  using TIPWidget = TCommunicationTerminalTalvoIPSettingsFrameWidget;
  RegisterWidget<TIP, TIPWidget>(TCommunicationTerminalTalvoUDP::StaticClass());
  RegisterWidget<TIP, TIPWidget>(TCommunicationTerminalTalvoWiFi::StaticClass());
  RegisterWidget<TCommunicationTerminalTalvoBLESettingsFrame, TCommunicationTerminalTalvoBLESettingsFrameWidget>(
      TCommunicationTerminalTalvoBLE::StaticClass());
  RegisterWidget<TCommunicationTerminalModbusTCPSettingsFrame, TCommunicationTerminalModbusTCPSettingsFrameWidget>(
      TCommunicationTerminalModbusTCP::StaticClass());
  using TJSON = TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrame;
  using TJSONWidget = TCommunicationTerminalTalvoPassiveJSONEthernetSettingsFrameWidget;
  RegisterWidget<TJSON, TJSONWidget>(TCommunicationTerminalTalvoPassiveJSONUDP::StaticClass());
  RegisterWidget<TJSON, TJSONWidget>(TCommunicationTerminalTalvoPassiveJSONWiFi::StaticClass());
  RegisterWidget<TCommunicationTerminalOPCSettingsFrame, TCommunicationTerminalOPCSettingsFrameWidget>(
      opc::TCommunicationTerminalOPC::StaticClass());
  InstallStationTerminalSettingsFrames();
}

}  // namespace mrl::configui
