/*
 * Decides how the node menus of the device tree look for the element that was right-clicked.
 * DevicesTreeMenuTraitsOf turns a live element into a flat set of flags by probing its class and
 * then asking its device. DevicesTreeMenuRules maps those flags to item states and touches no live
 * object, so it can be run on hand-made traits. A menu is built by calling the first and passing
 * its result to the second; neither keeps state between calls.
 */
#include "configui/tree/MenuRules.h"

#include "communication/ModbusParameter.h"
#include "communication/TalvoDevice.h"
#include "core/CalculatedParameter.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/TalvoParameter.h"
#include "opcserver/client/OPCParameters.h"

namespace mrl {

// The braces of each state read Visible, Enabled, Checked. A condition that depends on what the
// element is goes into the first, and one that depends on its current activity mostly goes into
// the second, so an item is greyed rather than removed while the device is polled.
TMenuItemStates DevicesTreeMenuRules(const TDevicesTreeMenuTraits& t) {
  TMenuItemStates s;
  const bool idle = !t.Polling;
  switch (t.Element) {
    case TDevicesTreeElement::None:
      s["DevicesSpecialSettingsMenuItem"] = {false, true, false};
      break;
    case TDevicesTreeElement::Device:
      // Start and stop have opposite visibility, so exactly one of them is shown: with Polling
      // true, start is hidden and stop is shown.
      s["DeviceStartPollMenuItem"] = {idle, t.DeviceActive, false};
      s["DeviceStopPollMenuItem"] = {t.Polling, true, false};
      s["DeviceActiveMenuItem"] = {true, idle, t.DeviceActive};
      // Only Talvo devices have to be initialized first; another kind has TalvoInitialized false
      // and is let through by the first half of the condition.
      s["DeviceViewStatisticMenuItem"] = {t.Statisticable, !t.TalvoDevice || t.TalvoInitialized, false};
      s["AddChannelMenuItem"] = {!t.Fixed, idle, false};
      s["DeviceControlMenuItem"] = {t.ControlItems, t.DeviceActive, false};
      s["DeviceAdditionalMenuItem"] = {t.AdditionalItems, t.DeviceActive && idle, false};
      // Shown when the device has calculated parameters, but enabled only if at least one is
      // internal and polling is stopped.
      s["RecalculateCalculatedParametersMenuItem"] = {t.CalculatedParameters, idle && t.InternalCalculatedParameter,
                                                       false};
      s["DeviceSettingsMenuItem"] = {true, idle, false};
      s["CommunicationTerminalMenuItem"] = {t.TerminalClasses, true, false};
      s["NotificationsMenuItem"] = {t.Pollable, true, false};
      s["DataExportMenuItem"] = {t.Statisticable, true, false};
      s["SpecialSettingsMenuItem"] = {false, true, false};
      s["DeviceInformationMenuItem"] = {t.Ctrl, true, false};
      s["DeleteDeviceMenuItem"] = {true, idle, false};
      break;
    case TDevicesTreeElement::Channel:
      // A fixed class with one channel hides the switch; with two channels it is shown even though
      // the class is fixed.
      s["ChannelActiveMenuItem"] = {!t.Fixed || t.Channels > 1, idle, t.ElementActive};
      s["AddMeasuredParameterMenuItem"] = {!t.Fixed && t.TerminalClasses, idle, false};
      s["AddCalculatedParameterMenuItem"] = {true, idle, false};
      s["RenameChannelMenuItem"] = {true, idle, false};
      s["ChannelInformationMenuItem"] = {t.Ctrl, true, false};
      s["DeleteChannelMenuItem"] = {!t.Fixed, idle, false};
      break;
    case TDevicesTreeElement::Parameter:
      s["ParameterActiveMenuItem"] = {!t.ParameterFixed, idle, t.ElementActive};
      s["ParameterSettingsMenuItem"] = {true, idle, false};
      s["CalculationSettingsMenuItem"] = {t.Calculated, idle, false};
      // ParameterFixed belongs to the parameter itself and is separate from Fixed, which describes
      // the device.
      s["ReadSettingsMenuItem"] = {t.ReadableMeasured && !t.ParameterFixed, idle, false};
      s["OPCSettingsMenuItem"] = {t.OPC, idle, false};
      s["DeleteParameterMenuItem"] = {t.ParameterDeletable, idle, false};
      s["ParameterInformationMenuItem"] = {t.Ctrl, true, false};
      break;
  }
  return s;
}

// The casts run in the order device, channel, parameter, and the first match sets Element. A null
// element fails them all and leaves Element at None.
TDevicesTreeMenuTraits DevicesTreeMenuTraitsOf(IGUIDAble* aElement, bool aCtrl, bool aControlItems,
                                               bool aAdditionalItems) {
  TDevicesTreeMenuTraits t;
  t.Ctrl = aCtrl;
  TDevice* device = nullptr;
  if ((device = dynamic_cast<TDevice*>(aElement)) != nullptr) {
    t.Element = TDevicesTreeElement::Device;
  } else if (auto* channel = dynamic_cast<TChannel*>(aElement)) {
    t.Element = TDevicesTreeElement::Channel;
    device = channel->Owner();
    t.ElementActive = channel->Active();
  } else if (auto* parameter = dynamic_cast<TParameter*>(aElement)) {
    t.Element = TDevicesTreeElement::Parameter;
    device = parameter->OwnerDevice();
    t.ElementActive = parameter->Active();
    t.ParameterFixed = parameter->Fixed();
    t.ParameterDeletable = parameter->Deletable();
    t.Calculated = dynamic_cast<TCalculatedParameter*>(parameter) != nullptr;
    t.ReadableMeasured =
        dynamic_cast<TModbusParameter*>(parameter) != nullptr || dynamic_cast<TTalvoParameter*>(parameter) != nullptr;
    t.OPC = dynamic_cast<opc::TOPCParameter*>(parameter) != nullptr;
  }
  // Without a device, the device traits keep the defaults from the struct, and the two menu flags
  // passed in are not applied.
  if (device == nullptr) return t;
  t.Polling = device->IsExchangeUp();
  t.DeviceActive = device->Active();
  t.Statisticable = device->ClassType()->Statisticable();
  t.Pollable = device->ClassType()->Pollable();
  t.Fixed = device->IsFixed();
  if (auto* talvo = dynamic_cast<TTalvoDevice*>(device)) {
    t.TalvoDevice = true;
    t.TalvoInitialized = talvo->Initialized();
  }
  t.ControlItems = aControlItems;
  t.AdditionalItems = aAdditionalItems;
  t.CalculatedParameters = !device->CalculatedParameters().empty();
  t.InternalCalculatedParameter = device->AtLeastOneInternalCalculatedParameter();
  t.TerminalClasses = device->ClassType()->DeviceWithCommunicationTerminal();
  t.Channels = static_cast<int>(device->Channels().size());
  return t;
}

}  // namespace mrl
