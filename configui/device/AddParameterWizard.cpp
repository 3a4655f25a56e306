/*
 * Keeps the state of the parameter wizard: a family gives the list of value types, and the class
 * of the chosen type decides which special settings model is created. The common settings live in
 * FCommon for the wizard's whole life, while FSpecial is replaced with each type selection. A
 * change of the decimal count in FCommon is passed on to FSpecial through a callback. Finish
 * creates the parameter for the channel and writes first the common, then the special settings
 * into it.
 */
#include "configui/device/AddParameterWizard.h"

#include "communication/ModbusDoubleParameter.h"
#include "communication/ModbusIntegerParameter.h"
#include "configui/device/CalculationSettings.h"
#include "configui/device/MeasuredParameterSettings.h"
#include "configui/terminals/OPCParameterFrame.h"
#include "core/CalculatedParameters.h"
#include "core/TalvoParameter.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsAddParameterPageType, "Parameter type"},
    {&rsAddParameterPageCommon, "Common settings"},
    {&rsAddParameterPageSpecial, "Special settings"},
    {&rsAddParameterTypeLabel, "Parameter value type"},
    {&rsAddParameterFloat, "Floating point number"},
    {&rsAddParameterInteger, "Integer number"},
    {&rsAddParameterCaption, "New parameter wizard"},
    {&rsAddCalculatedParameterCaption, "New calculated parameter wizard"},
    {&rsCopyCalculatedParameterCaption, "Calculated parameter copy wizard"},
    {&rsAddMeasuredParameterCaption, "New talvo parameter wizard"},
    {&rsCopyMeasuredParameterCaption, "Talvo parameter copy wizard"},
    {&rsAddModbusParameterCaption, "New modbus parameter wizard"},
    {&rsCopyModbusParameterCaption, "Modbus parameter copy wizard"},
    {&rsAddOPCParameterCaption, "New OPC parameter wizard"},
    {&rsCopyOPCParameterCaption, "OPC parameter copy wizard"},
    {&rsInvalidParameterType, "Invalid parameter type!"},
};

}  // namespace

// Finds the family by creating a throwaway parameter without a channel and testing its dynamic
// type, so classes derived from a family's base match too. The tests run in order and the first
// match wins; the probe is destroyed on return.
std::unique_ptr<IParameterSettingsModel> CreateSpecialSettingsModel(TParameterClass aClass) {
  if (aClass == nullptr) return nullptr;
  const std::unique_ptr<TParameter> probe = aClass->Create(nullptr);
  if (dynamic_cast<const TTalvoParameter*>(probe.get()) != nullptr)
    return std::make_unique<TTalvoParameterSettingsModel>();
  if (dynamic_cast<const TModbusParameter*>(probe.get()) != nullptr)
    return std::make_unique<TModbusParameterSettingsModel>();
  if (dynamic_cast<const TCalculatedParameter*>(probe.get()) != nullptr)
    return std::make_unique<TCalculationSettingsModel>();
  if (dynamic_cast<const opc::TOPCParameter*>(probe.get()) != nullptr)
    return std::make_unique<TOPCParameterSettingsModel>();
  return nullptr;
}

TAddParameterWizardModel::TAddParameterWizardModel(TParameterFamily aFamily, TChannel& aChannel)
    : FFamily(aFamily), FChannel(aChannel), FDevice(aChannel.Owner()) {
  // The callback captures this, so the model must stay at the same address for as long as FCommon
  // can call it.
  FCommon.SetDecimalChanged([this](int aDecimal) { DecimalChanged(aDecimal); });
  FillParameterTypes();
  FCommon.ApplyRestrictions(FDevice);
}

// The delegated constructor has already selected type 0 and built a special model for it. The
// source's own class then takes over, both for the restrictions and for the values loaded into the
// two pages.
TAddParameterWizardModel::TAddParameterWizardModel(TParameterFamily aFamily, TParameter& aSource, TChannel& aChannel)
    : TAddParameterWizardModel(aFamily, aChannel) {
  FSource = &aSource;
  FCommon.ApplyRestrictions(aSource.ClassType());
  // An integer source in the Talvo family differs from the preselected floating-point class, so
  // the model is rebuilt for it. FType still stays 0, which is why Finish takes the class from
  // FSource.
  if (!FSpecial || aSource.ClassType() != SelectedClass()) {
    FSpecial = CreateSpecialSettingsModel(aSource.ClassType());
    if (!FSpecial) throw EFormRule(LoadResString(rsInvalidParameterType));
    FSpecial->ApplyRestrictions(FDevice);
  }
  FSpecial->ApplyRestrictions(aSource.ClassType());
  FCommon.GetSettings(aSource);
  // A calculated source is loaded together with the target channel, which may differ from the
  // channel it came from.
  if (auto* calculation = dynamic_cast<TCalculationSettingsModel*>(FSpecial.get());
      calculation != nullptr && dynamic_cast<const TCalculatedParameter*>(&aSource) != nullptr)
    calculation->SmartGetSettings(static_cast<const TCalculatedParameter&>(aSource), aChannel);
  else
    FSpecial->GetSettings(aSource);
  // Repeated here because FSpecial may be a new model, and done after loading so that the decimal
  // count on the common page is the one passed on.
  DecimalChanged(FCommon.Decimal());
  // A copy opens on the last page, since everything is already filled in. Backward leads to the
  // common page and no further.
  FPage = SpecialPage;
}

std::string TAddParameterWizardModel::Caption() const {
  const bool copy = FSource != nullptr;
  switch (FFamily) {
    case TParameterFamily::Talvo:
      return LoadResString(copy ? rsCopyMeasuredParameterCaption : rsAddMeasuredParameterCaption);
    case TParameterFamily::Modbus:
      return LoadResString(copy ? rsCopyModbusParameterCaption : rsAddModbusParameterCaption);
    case TParameterFamily::Calculated:
      return LoadResString(copy ? rsCopyCalculatedParameterCaption : rsAddCalculatedParameterCaption);
    case TParameterFamily::OPC:
      return LoadResString(copy ? rsCopyOPCParameterCaption : rsAddOPCParameterCaption);
  }
  return LoadResString(rsAddParameterCaption);
}

void TAddParameterWizardModel::FillParameterTypes() {
  FTypes.clear();
  switch (FFamily) {
    case TParameterFamily::Talvo:
      FTypes = {{LoadResString(rsAddParameterFloat), TTalvoDoubleParameter::StaticClass()},
                {LoadResString(rsAddParameterInteger), TTalvoIntegerParameter::StaticClass()}};
      break;
    case TParameterFamily::Modbus:
      FTypes = {{LoadResString(rsAddParameterFloat), TModbusDoubleParameter::StaticClass()},
                {LoadResString(rsAddParameterInteger), TModbusIntegerParameter::StaticClass()}};
      break;
    case TParameterFamily::Calculated:
      FTypes = {{LoadResString(rsAddParameterFloat), TCalculatedDoubleParameter::StaticClass()}};
      break;
    case TParameterFamily::OPC:
      FTypes = {{LoadResString(rsAddParameterFloat), opc::TOPCDoubleParameter::StaticClass()},
                {LoadResString(rsAddParameterInteger), opc::TOPCIntegerParameter::StaticClass()}};
      break;
  }
  // Selecting the first entry at once gives FSpecial a model before the constructor returns.
  SelectType(0);
}

TParameterClass TAddParameterWizardModel::SelectedClass() const {
  return FType >= 0 ? FTypes[static_cast<std::size_t>(FType)].second : nullptr;
}

// An index outside the list selects nothing and ends in the EFormRule below, because a null class
// has no special model. On success, whatever was entered on the previous special page is gone.
void TAddParameterWizardModel::SelectType(int aIndex) {
  FType = aIndex >= 0 && aIndex < static_cast<int>(FTypes.size()) ? aIndex : -1;
  const TParameterClass c = SelectedClass();
  FCommon.ApplyRestrictions(c);
  FSpecial = CreateSpecialSettingsModel(c);
  if (!FSpecial) throw EFormRule(LoadResString(rsInvalidParameterType));
  FSpecial->ApplyRestrictions(FDevice);
  FSpecial->ApplyRestrictions(c);
  // The fresh special model has not seen the current decimal count yet, and the callback only
  // reports later changes.
  DecimalChanged(FCommon.Decimal());
}

// Does nothing when the special model is not of the measured kind or does not exist yet, as the
// cast then gives null.
void TAddParameterWizardModel::DecimalChanged(int aDecimal) {
  if (auto* measured = dynamic_cast<TMeasuredParameterSettingsModel*>(FSpecial.get())) measured->SetDecimal(aDecimal);
}

void TAddParameterWizardModel::Forward() {
  if (FPage != SpecialPage) FPage = static_cast<TPage>(FPage + 1);
}

// On a copy, the page before CommonPage is the hidden TypePage, so the wizard stays where it is.
void TAddParameterWizardModel::Backward() {
  if (FPage != TypePage && PageVisible(static_cast<TPage>(FPage - 1))) FPage = static_cast<TPage>(FPage - 1);
}

// The type page needs no check of its own, because SelectType throws for an entry without a
// special model.
bool TAddParameterWizardModel::Valid() const {
  if (FPage == CommonPage) return FCommon.Valid();
  if (FPage == SpecialPage) return FSpecial != nullptr && FSpecial->Valid();
  return true;
}

TViewState TAddParameterWizardModel::ViewState() const {
  TViewState s;
  const bool valid = Valid();
  s["CancelButton"] = {true, true, kTextBlack, LoadResString(rsWizardCancel)};
  s["BackwardButton"] = {true, FPage != TypePage && PageVisible(static_cast<TPage>(FPage - 1)), kTextBlack,
                         LoadResString(rsWizardBackward)};
  s["ForwardButton"] = {valid, FPage != SpecialPage, kTextBlack, LoadResString(rsWizardForward)};
  s["DoneButton"] = {valid, FPage == SpecialPage, kTextBlack, LoadResString(rsWizardDone)};
  s["ParameterTypeLabel"] = {true, true, kTextBlack, LoadResString(rsAddParameterTypeLabel)};
  return s;
}

// A copy takes over all assigned values first, and the two pages then write over them; in the
// reverse order Assign could undo the user's edits. A new parameter needs a selected class,
// otherwise the result is null.
std::unique_ptr<TParameter> TAddParameterWizardModel::Finish() {
  std::unique_ptr<TParameter> parameter;
  if (FSource != nullptr) {
    parameter = FSource->ClassType()->Create(&FChannel);
    parameter->Assign(*FSource);
  } else {
    const TParameterClass c = SelectedClass();
    if (c == nullptr) return nullptr;
    parameter = c->Create(&FChannel);
  }
  FCommon.SetSettings(*parameter);
  if (FSpecial) FSpecial->SetSettings(*parameter);
  return parameter;
}

}  // namespace mrl::configui
