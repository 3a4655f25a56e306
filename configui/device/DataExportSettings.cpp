/*
 * Holds the MQTT export switch and QoS while they are edited, for one device or for a group. Load
 * fills the fields, ViewState derives the controls from them, and Store writes them back. A group
 * starts from fixed values instead of the devices' own, and devices that do not allow export are
 * skipped when it is stored.
 */
#include "configui/device/DataExportSettings.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsExportCaption, "Device data export settings"},
    {&rsExportGroupCaption, "Devices data export settings"},
    {&rsExportMQTT, "Send data to MQTT broker"},
    {&rsExportQoS, "Messages QoS"},
    {&rsExportNotAllowed, "Receiving and exporting data to the same MQTT broker is not possible!"},
};

}  // namespace

// Export reads as off when the device does not allow it, even if its stored switch is on, and
// storing afterwards writes that off value.
void TDataExportSettingsModel::Load(const TDevice& aDevice) {
  FAllowed = aDevice.MQTTDataExportAllowed();
  FExport = FAllowed && aDevice.DataExportMQTT();
  SetQoS(aDevice.DataExportMQTTQoS());
  FHint = !FAllowed;
}

// The controls stay enabled for a group, and the hint appears as soon as one device disallows
// export. Nothing is merged from the devices, so storing without edits writes export off and QoS 0
// to each device that allows it.
void TDataExportSettingsModel::Load(const std::vector<TDevice*>& aDevices) {
  FAllowed = true;
  FExport = false;
  FQoS = 0;
  FHint = false;
  for (const TDevice* device : aDevices)
    if (device != nullptr && !device->MQTTDataExportAllowed()) FHint = true;
}

void TDataExportSettingsModel::Store(TDevice& aDevice) const {
  aDevice.SetDataExportMQTT(FExport);
  aDevice.SetDataExportMQTTQoS(FQoS);
}

// With three devices of which one disallows export, two are written and the third keeps its own
// settings. Null entries are skipped.
void TDataExportSettingsModel::Store(const std::vector<TDevice*>& aDevices) const {
  for (TDevice* device : aDevices)
    if (device != nullptr && device->MQTTDataExportAllowed()) Store(*device);
}

// The QoS controls need both permission and the switch, so turning export off disables them but
// keeps the number.
TViewState TDataExportSettingsModel::ViewState() const {
  TViewState s;
  s["MQTTCheckBox"] = {FAllowed, true, kTextBlack, LoadResString(rsExportMQTT), FExport};
  s["MQTTQoSLabel"] = {FAllowed && FExport, true, kTextBlack, LoadResString(rsExportQoS)};
  s["MQTTQoSSpinBox"] = {FAllowed && FExport, true, kTextBlack, std::to_string(FQoS)};
  s["MQTTDataExportNotAllowedHintLabel"] = {true, FHint, kTextRed, LoadResString(rsExportNotAllowed)};
  s["OKButton"] = {true, true, kTextBlack, "OK"};
  return s;
}

}  // namespace mrl::configui
