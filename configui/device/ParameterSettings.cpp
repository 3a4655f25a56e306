/*
 * Decides which rows of a parameter's identity page apply and carries the values between the page
 * and the parameter. The class checks build a throwaway instance and ask it for an interface, and
 * ApplyRestrictions turns their answers into the visibility flags that ViewState reads.
 * GetSettings fills the fields, the setters change them, and the parameter sees nothing until
 * SetSettings writes them back. Units and decimals travel only through the numeric and double
 * interfaces, so other parameters pass through without them.
 */
#include "configui/device/ParameterSettings.h"

#include <algorithm>
#include <memory>

#include "core/Threshold.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsParameterNameLabel, "Name"},
    {&rsParameterSymbolLabel, "Symbol"},
    {&rsParameterUnitsLabel, "Units"},
    {&rsParameterDescriptionLabel, "Description"},
    {&rsParameterDecimalLabel, "Precision"},
    {&rsParameterCommonCaption, "Common settings"},
    {&rsParameterThresholdsCaption, "Thresholds settings"},
    {&rsParameterCalculationCaption, "Calculation settings"},
    {&rsParameterReadCaption, "Read settings"},
    {&rsParameterOPCCaption, "OPC settings"},
};

// A class handle can't be cast to an interface, so a real object is created, tested with
// dynamic_cast and destroyed on return. A null class answers false before anything is created.
template <class I>
bool ClassImplements(TParameterClass aClass) {
  if (aClass == nullptr) return false;
  const std::unique_ptr<TParameter> probe = aClass->Create(nullptr);
  return dynamic_cast<const I*>(probe.get()) != nullptr;
}

}  // namespace

bool ClassIsNumeric(TParameterClass aClass) { return ClassImplements<INumericParameter>(aClass); }
bool ClassIsDouble(TParameterClass aClass) { return ClassImplements<IDoubleParameter>(aClass); }
bool ClassIsInteger(TParameterClass aClass) { return ClassImplements<IIntegerParameter>(aClass); }

std::vector<std::string> StandardQuantityNames() {
  static const TResourceString* const kNames[] = {
      &rsParameterTemperature, &rsParameterHumidity, &rsParameterPressure, &rsParameterHeatFluxDensity,
      &rsParameterMethane, &rsParameterOxygen, &rsParameterCarbonDioxide, &rsParameterCarbonMonoxide,
      &rsParameterAmmonia, &rsParameterHydrogenSulfide, &rsParameterNitrogenDioxide, &rsParameterSulfurDioxide,
      &rsParameterNitrogen, &rsParameterFlowRate, &rsParameterFlowConsumption, &rsParameterIlluminance,
      &rsParameterParticulateMatter, &rsParameterIonicActivityIndex, &rsParameterOxidationReductionPotential,
      &rsParameterMeasuringPotential, &rsParameterBattery, &rsParameterSignal};
  std::vector<std::string> names;
  for (const auto* name : kNames) names.push_back(LoadResString(*name));
  return names;
}

// Runs parallel to StandardQuantityNames: both hold 22 entries in the same order, for example
// "CH₄" at index 4 beside methane. Insert or move entries in both lists together.
std::vector<std::string> StandardQuantitySymbols() {
  return {"T", "H", "P", "F", "CH₄", "O₂", "CO₂", "CO", "NH₃", "H₂S", "NO₂",
          "SO₂", "N₂", "V", "F", "Eᵥ", "PM", "pX", "ORP", "Eₕ", "B", "S"};
}

std::vector<std::string> StandardUnits() {
  std::vector<std::string> units{"°C", "%", "ppm"};
  static const TResourceString* const kUnits[] = {
      &rsUnitMmHg, &rsUnitWattPerSquareMetre, &rsUnitVolt, &rsUnitMillivolt, &rsUnitMilligramPerCubicMetre,
      &rsUnitMicrogramPerCubicMetre, &rsUnitGramPerCubicMetre, &rsUnitMetrePerSecond, &rsUnitCubicMetrePerHour,
      &rsUnitLux, &rsUnitDecibelMilliwatt};
  for (const auto* unit : kUnits) units.push_back(LoadResString(*unit));
  return units;
}

// FUnits keeps its earlier value when the parameter is not numeric. Decimals go through
// SetDecimal, so loading also clamps them and calls the change handler; set the handler first if
// it must hear the initial value.
void TParameterCommonSettingsModel::GetSettings(TParameter& aParameter) {
  FName = aParameter.Name();
  FSymbol = aParameter.Symbol();
  FDescription = aParameter.Description();
  if (const auto* numeric = dynamic_cast<const INumericParameter*>(&aParameter)) FUnits = numeric->Units();
  if (const auto* d = dynamic_cast<const IDoubleParameter*>(&aParameter)) SetDecimal(d->Decimal());
}

void TParameterCommonSettingsModel::SetSettings(TParameter& aParameter) {
  aParameter.SetName(FName);
  aParameter.SetSymbol(FSymbol);
  aParameter.SetDescription(FDescription);
  if (auto* numeric = dynamic_cast<INumericParameter*>(&aParameter)) numeric->SetUnits(FUnits);
  if (auto* d = dynamic_cast<IDoubleParameter*>(&aParameter)) d->SetDecimal(FDecimal);
}

// Writes nothing but the decimals, so names and units within the group survive. Null entries and
// parameters without decimals fail the cast and are skipped.
void TParameterCommonSettingsModel::SetSettings(const std::vector<TParameter*>& aParameters) const {
  for (TParameter* parameter : aParameters)
    if (auto* d = dynamic_cast<IDoubleParameter*>(parameter)) d->SetDecimal(FDecimal);
}

// Only this overload sets FIdentityEnabled; restricting by class alone leaves it as it was. A
// parameter that is not fluid still shows its identity rows, but disabled.
void TParameterCommonSettingsModel::ApplyRestrictions(const TParameter& aParameter) {
  FIdentityEnabled = aParameter.Fluid();
  ApplyRestrictions(aParameter.ClassType());
}

void TParameterCommonSettingsModel::ApplyRestrictions(TParameterClass aParameterClass) {
  FUnitsShown = ClassIsNumeric(aParameterClass);
  FDecimalShown = ClassIsDouble(aParameterClass);
}

// The list itself is not examined. No other method turns FIdentityShown on again, so a model used
// for a group keeps the identity rows hidden.
void TParameterCommonSettingsModel::ApplyRestrictions(const std::vector<TParameter*>&) {
  FIdentityShown = false;
  FUnitsShown = false;
  FDecimalShown = true;
}

// Out-of-range input is pulled to the nearest end: -1 becomes 0 and 12 becomes 8. The handler runs
// after the store, so it can read Decimal() itself, and it also runs when the value is unchanged.
void TParameterCommonSettingsModel::SetDecimal(int aValue) {
  FDecimal = std::clamp(aValue, 0, 8);
  if (FDecimalChanged) FDecimalChanged(FDecimal);
}

TViewState TParameterCommonSettingsModel::ViewState() const {
  TViewState s;
  // Locks the identity rows only; the decimals row below stays enabled whatever this flag says.
  const bool e = FIdentityEnabled;
  s["NameLabel"] = {e, FIdentityShown, kTextBlack, LoadResString(rsParameterNameLabel)};
  s["NameComboEdit"] = {e, FIdentityShown, kTextBlack, FName};
  s["SymbolLabel"] = {e, FIdentityShown, kTextBlack, LoadResString(rsParameterSymbolLabel)};
  s["SymbolComboEdit"] = {e, FIdentityShown, kTextBlack, FSymbol};
  s["UnitsLabel"] = {e, FIdentityShown && FUnitsShown, kTextBlack, LoadResString(rsParameterUnitsLabel)};
  s["UnitsComboEdit"] = {e, FIdentityShown && FUnitsShown, kTextBlack, FUnits};
  s["DescriptionLabel"] = {e, FIdentityShown, kTextBlack, LoadResString(rsParameterDescriptionLabel)};
  s["DescriptionEdit"] = {e, FIdentityShown, kTextBlack, FDescription};
  s["DecimalLabel"] = {true, FDecimalShown, kTextBlack, LoadResString(rsParameterDecimalLabel)};
  s["DecimalSpinBox"] = {true, FDecimalShown, kTextBlack, std::to_string(FDecimal)};
  return s;
}

}  // namespace mrl::configui
