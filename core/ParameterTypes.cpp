/*
 * Turns a preset code into the name, symbol, description, units and decimals of a parameter. Two
 * constant tables hold the presets, one row per enumerator, and the code cast to an integer is the
 * row number. The tables store pointers to texts; TPresetText makes strings of them when a preset
 * is applied, so the language in force at that call decides the wording. Both initializers check
 * first that the parameter has the matching value interface, then that the code is in range, and
 * only then write to it.
 */
#include "core/ParameterTypes.h"

#include <stdexcept>
#include <string>

#include "core/Parameter.h"
#include "core/Threshold.h"

namespace mrl {

namespace {

// Pairs the description words declared in the header with English texts. The entries hold the
// addresses of the resource strings, the same objects the presets below point to.
const TEnglishTwins kTwins{
    {&rsParameterTypeAir, "air"},
    {&rsParameterTypeDewPoint, "dew point"},
    {&rsParameterTypeBlackSphere, "black sphere"},
    {&rsParameterTypeThermalLoad, "TL"},
};

// A text of a preset: a resource text (translated when the preset is
// applied), a text that is the same in both languages, or nothing.
struct TPresetText {
  // At most one of the two pointers is set, by whichever constructor ran. Neither text is copied,
  // so both must point to objects that live as long as the tables.
  const TResourceString* Resource = nullptr;
  const char* Plain = nullptr;

  constexpr TPresetText() = default;
  // The converting constructors are implicit so that a table row can hold a bare resource name, a
  // literal or {}.
  constexpr TPresetText(const TResourceString& aResource) : Resource(&aResource) {}  // NOLINT
  constexpr TPresetText(const char* aPlain) : Plain(aPlain) {}                       // NOLINT

  std::string Text() const {
    if (Resource != nullptr) return LoadResString(*Resource);
    return Plain != nullptr ? std::string(Plain) : std::string();
  }
};

struct TDoublePreset {
  TPresetText Name;
  const char* Symbol;
  TPresetText Description;
  // Must be "" and not null when unused, since it is added to a std::string. For dptWBGT1 the word
  // "ТНС" and the suffix "1" give "ТНС1".
  const char* DescriptionSuffix;  // appended to the description with no blank
  TPresetText Units;
  int32_t Decimal;
};

struct TIntegerPreset {
  TPresetText Name;
  const char* Symbol;
  TPresetText Units;
};

constexpr const char* kCelsius = "°C";
constexpr const char* kPercent = "%";

// In the order of TDoubleParameterType.
const TDoublePreset kDoublePresets[DoubleParameterTypeCount] = {
    {rsParameterTemperature, "T", {}, "", kCelsius, 1},
    {rsParameterHumidity, "H", {}, "", kPercent, 0},
    {rsParameterPressure, "P", {}, "", rsUnitMmHg, 0},
    {rsParameterHeatFluxDensity, "F", {}, "", rsUnitWattPerSquareMetre, 1},
    {rsParameterMethane, "CH\u2084", {}, "", kPercent, 2},
    {rsParameterOxygen, "O\u2082", {}, "", kPercent, 1},
    {rsParameterCarbonDioxide, "CO\u2082", {}, "", "ppm", 0},
    {rsParameterCarbonMonoxide, "CO", {}, "", rsUnitMilligramPerCubicMetre, 0},
    {rsParameterAmmonia, "NH\u2083", {}, "", rsUnitMilligramPerCubicMetre, 1},
    {rsParameterHydrogenSulfide, "H\u2082S", {}, "", rsUnitMilligramPerCubicMetre, 1},
    {rsParameterNitrogenDioxide, "NO\u2082", {}, "", rsUnitMilligramPerCubicMetre, 1},
    {rsParameterSulfurDioxide, "SO\u2082", {}, "", rsUnitMilligramPerCubicMetre, 1},
    {rsParameterFlowRate, "V", {}, "", rsUnitMetrePerSecond, 2},
    {rsParameterFlowConsumption, "F", {}, "", rsUnitCubicMetrePerHour, 1},
    {rsParameterIlluminance, "E\u1D65", {}, "", rsUnitLux, 1},
    {rsParameterParticulateMatter, "PM", {}, "", rsUnitMicrogramPerCubicMetre, 0},
    {rsParameterIonicActivityIndex, "pX", {}, "", {}, 2},
    {rsParameterOxidationReductionPotential, "ORP", {}, "", rsUnitMillivolt, 1},
    {rsParameterMeasuringPotential, "E\u2095", {}, "", rsUnitMillivolt, 1},
    {rsParameterBattery, "B", {}, "", rsUnitVolt, 2},
    {rsParameterBattery, "B", {}, "", kPercent, 0},
    {rsParameterTemperature, "T", rsParameterTypeAir, "", kCelsius, 1},
    {rsParameterTemperature, "T", rsParameterTypeDewPoint, "", kCelsius, 1},
    {rsParameterTemperature, "T", rsParameterTypeBlackSphere, "", kCelsius, 1},
    {rsParameterNitrogen, "N\u2082", {}, "", kPercent, 1},
    {rsParameterTemperature, "T", rsParameterTypeThermalLoad, "1", kCelsius, 1},
    {rsParameterTemperature, "T", rsParameterTypeThermalLoad, "2", kCelsius, 1},
    {rsParameterParticulateMatter, "PM", "PM2.5", "", rsUnitMicrogramPerCubicMetre, 0},
    {rsParameterParticulateMatter, "PM", "PM10", "", rsUnitMicrogramPerCubicMetre, 0},
};

// In the order of TIntegerParameterType.
const TIntegerPreset kIntegerPresets[IntegerParameterTypeCount] = {
    {rsParameterPressure, "P", rsUnitMmHg},
    {rsParameterBattery, "B", kPercent},
    {rsParameterSignal, "S", rsUnitDecibelMilliwatt},
};

}  // namespace

void InitializeDoubleParameter(TParameter* aParameter, TDoubleParameterType aDoubleParameterType) {
  // A null aParameter also makes the cast yield null and so ends in the exception.
  auto* doubleParameter = dynamic_cast<IDoubleParameter*>(aParameter);
  if (doubleParameter == nullptr)
    throw std::invalid_argument("InitializeDoubleParameter: the parameter has no floating-point value");
  const auto index = static_cast<unsigned>(aDoubleParameterType);
  if (index >= static_cast<unsigned>(DoubleParameterTypeCount)) return;
  // dptWBGT2, for instance, is 26 and picks the second thermal load row. A new enumerator needs
  // its row at the same position and a higher count; a row left out would not stop the build but
  // leave null pointers at the end of the table.
  const TDoublePreset& preset = kDoublePresets[index];
  aParameter->InitializeParameter(preset.Name.Text(), preset.Symbol,
                                  preset.Description.Text() + preset.DescriptionSuffix);
  doubleParameter->SetUnits(preset.Units.Text());
  doubleParameter->SetDecimal(preset.Decimal);
}

void InitializeIntegerParameter(TParameter* aParameter, TIntegerParameterType aIntegerParameterType) {
  auto* integerParameter = dynamic_cast<IIntegerParameter*>(aParameter);
  if (integerParameter == nullptr)
    throw std::invalid_argument("InitializeIntegerParameter: the parameter has no integer value");
  const auto index = static_cast<unsigned>(aIntegerParameterType);
  // Comparing as unsigned against 3 lets 0 to 2 through; ipSignalDBM is 2, the last row.
  if (index >= static_cast<unsigned>(IntegerParameterTypeCount)) return;
  const TIntegerPreset& preset = kIntegerPresets[index];
  aParameter->InitializeParameter(preset.Name.Text(), preset.Symbol, std::string());
  integerParameter->SetUnits(preset.Units.Text());
}

}  // namespace mrl
