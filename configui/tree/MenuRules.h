#pragma once
// Which items of a device-tree window's node menus are shown and enabled:
// one pure function of the right-clicked element, whether its device is
// polled, whether Ctrl was held, and the traits of the element's classes.
// Items it does not name stay shown and enabled.
#include <map>
#include <string>

#include "configui/tree/DevicesTreeCommands.h"

namespace mrl {

struct TDevicesTreeMenuTraits {
  TDevicesTreeElement Element = TDevicesTreeElement::None;
  bool Polling = false;  // the element's device is polled
  bool Ctrl = false;     // Control held at the right click
  // The device (of the element).
  bool DeviceActive = true;
  bool Statisticable = true;
  bool Pollable = true;
  bool Fixed = false;  // the device class fixes its channels and parameters
  bool TalvoDevice = false;
  bool TalvoInitialized = false;
  bool ControlItems = false;     // the device's control menu has a visible item
  bool AdditionalItems = false;  // its additional menu has a visible item
  bool CalculatedParameters = false;
  bool InternalCalculatedParameter = false;
  bool TerminalClasses = false;  // the class lists a terminal class
  int Channels = 0;
  // The channel or parameter.
  bool ElementActive = true;  // its own active flag
  bool ParameterFixed = false;
  bool ParameterDeletable = true;
  bool Calculated = false;
  bool ReadableMeasured = false;  // a Modbus or Talvo parameter
  bool OPC = false;
};

struct TMenuItemState {
  bool Visible = true;
  bool Enabled = true;
  bool Checked = false;
  bool operator==(const TMenuItemState&) const = default;
};

// By item name ("DeviceStartPollMenuItem", ...).
using TMenuItemStates = std::map<std::string, TMenuItemState>;

TMenuItemStates DevicesTreeMenuRules(const TDevicesTreeMenuTraits& aTraits);

// The traits of a live element; the menu counts come from the window (the
// device's own menus).
TDevicesTreeMenuTraits DevicesTreeMenuTraitsOf(IGUIDAble* aElement, bool aCtrl, bool aControlItems,
                                               bool aAdditionalItems);

}  // namespace mrl
