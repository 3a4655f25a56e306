/*
 * Adapts the settings model of an OPC parameter to the generic parameter frame. Settings pass
 * through FModel in both directions, the two ApplyRestrictions overloads give it the device and
 * the variable types, and ViewState turns it into control states.
 */
#include "configui/terminals/OPCParameterFrame.h"

#include <memory>
#include <stdexcept>

#include "configui/device/AddParameterWizard.h"
#include "opcserver/client/OPCClientDevice.h"

namespace mrl::configui {

using opc::TOPCParameter;

void TOPCParameterSettingsModel::GetSettings(TParameter& aParameter) {
  // A parameter of another type leaves the model untouched.
  if (const auto* p = dynamic_cast<const TOPCParameter*>(&aParameter)) FModel.GetSettings(*p);
}

void TOPCParameterSettingsModel::SetSettings(TParameter& aParameter) {
  if (auto* p = dynamic_cast<TOPCParameter*>(&aParameter)) FModel.SetSettings(*p);
}

void TOPCParameterSettingsModel::ApplyRestrictions(const TDevice* aDevice) {
  // A null device or one of another type sets the model's device to null, replacing any earlier
  // one.
  FModel.Device = dynamic_cast<const opc::TDeviceOPC*>(aDevice);
}

void TOPCParameterSettingsModel::ApplyRestrictions(TParameterClass aParameterClass) {
  // The variable types are read from an instance, so a temporary parameter without an owner is
  // created and destroyed on return. A null class gives no probe and ends in the same exception as
  // a wrong class, before the model is changed.
  const std::unique_ptr<TParameter> probe = aParameterClass != nullptr ? aParameterClass->Create(nullptr) : nullptr;
  const auto* opc = dynamic_cast<const TOPCParameter*>(probe.get());
  if (opc == nullptr) throw std::invalid_argument(LoadResString(rsInvalidParameterType));
  FModel.VarTypes = opc->VarTypes();
  FClassApplied = true;
}

TViewState TOPCParameterSettingsModel::ViewState() const {
  TViewState s;
  s["ItemIDLabel"] = {true, true, kTextBlack, LoadResString(opc::rsOPCParameterItemIDLabel)};
  s["ItemIDEdit"] = {true, true, kTextBlack, FModel.ItemID};
  s["ItemPropertiesSpeedButton"] = {FModel.PropertiesEnabled(), true, kTextBlack, {}};
  s["ItemIDButton"] = {true, true, kTextBlack, LoadResString(opc::rsOPCParameterFindButton)};
  TControlState check{true, true, kTextBlack, LoadResString(opc::rsOPCParameterAcceptUncertain)};
  // Checked is not among the four values of the initializer above, so it is set separately.
  check.Checked = FModel.AcceptUncertainQuality;
  s["AcceptUncertainQualityCheckBox"] = check;
  s["WindowsOnlyLabel"] = {true, !FClassApplied, kTextBlack, LoadResString(opc::rsOPCParameterWindowsOnly)};
  return s;
}

std::string TOPCParameterSettingsModel::ContentsTitle() { return LoadResString(opc::rsOPCServerContents); }
std::string TOPCParameterSettingsModel::ItemColumn() { return LoadResString(opc::rsOPCItemIdentifier); }
std::string TOPCParameterSettingsModel::PropertiesTitle() { return LoadResString(opc::rsOPCItemProperties); }

std::string TOPCParameterSettingsModel::PropertiesText() const {
  std::string text;
  // The line break goes in front of each line once there is text, so lines a and b give a, break,
  // b with none at the end.
  for (const std::string& line : FModel.PropertyLines()) text += (text.empty() ? "" : "\n") + line;
  return text;
}

}  // namespace mrl::configui
