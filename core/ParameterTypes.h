#pragma once
// Preset quantities that instrument models stamp onto new parameters: name,
// symbol, description, units and, for floating-point parameters, decimals.
#include <cstdint>

#include "core/LanguageManager.h"

namespace mrl {

class TParameter;

enum class TDoubleParameterType : uint8_t {
  dptTemperatureCelsiusOne,
  dptHumidityPercentZero,
  dptPressureMMHgZero,
  dptHeatFluxOneWM2One,
  dptCH4PercentTwo,
  dptO2PercentOne,
  dptCO2PPMZero,
  dptCOMGM3Zero,
  dptNH3MGM3One,
  dptH2SMGM3One,
  dptNO2MGM3One,
  dptSO2MGM3One,
  dptVelocityMPSTwo,
  dptFlowRateM3PHOne,
  dptIlluminanceLuxOne,
  dptParticulateMatterMKGM3Zero,
  dptIonicActivityIndexTwo,
  dptRedoxPotentialOne,
  dptElectrodeVoltageOne,
  dptBatteryVoltageTwo,
  dptBatteryPercentZero,
  dptAirTemperature,
  dptDewPointTemperature,
  dptBlackBallTemperature,
  dptN2,
  dptWBGT1,
  dptWBGT2,
  dptPM25,
  dptPM10,
};
inline constexpr int DoubleParameterTypeCount = 29;

enum class TIntegerParameterType : uint8_t {
  iptPressureMMHg,
  iptBatteryPercent,
  ipSignalDBM,
};
inline constexpr int IntegerParameterTypeCount = 3;

// Replaces name, symbol and description, then sets units and decimals, with
// the texts of the current language. The parameter must support
// IDoubleParameter (std::invalid_argument otherwise, before anything
// changes); a value outside the enumeration changes nothing.
void InitializeDoubleParameter(TParameter* aParameter, TDoubleParameterType aDoubleParameterType);
// The same for IIntegerParameter; the description becomes empty.
void InitializeIntegerParameter(TParameter* aParameter, TIntegerParameterType aIntegerParameterType);

// Description words of the presets.
MRL_RESOURCESTRING(rsParameterTypeAir, "воздух");
MRL_RESOURCESTRING(rsParameterTypeDewPoint, "точка росы");
MRL_RESOURCESTRING(rsParameterTypeBlackSphere, "чёрная сфера");
MRL_RESOURCESTRING(rsParameterTypeThermalLoad, "ТНС");

}  // namespace mrl
