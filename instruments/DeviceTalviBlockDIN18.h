#pragma once
// The TALVI-K meters without an indicator in a light metal case: eight
// single-gas meters, a dust meter (PM2.5 and PM10) and an illuminance meter.
// Poll only: R:0 and R:4 hold the values, R:144/R:145 their status bytes,
// R:192 the device status. Tables in instruments/DeviceTalviBlockDIN18.cpp.
#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kTalviBlockDIN18Spec;

class TDeviceTalviBlockDIN18 : public TModelDevice {
  MRL_MODEL_CLASS(TDeviceTalviBlockDIN18, kTalviBlockDIN18Spec)
 public:
  // Reads R:0 (8 bytes), R:144 (2), R:192 (4); a device status bit ends the
  // poll before any value changes; each value's own status byte decides
  // whether it is set or put in error.
  bool ReadDevice() override;
};

MRL_RESOURCESTRING(rsTalviKMName, "ТАЛВИ-К-М");
MRL_RESOURCESTRING(rsTalviKZKName, "ТАЛВИ-К-ЗК");
MRL_RESOURCESTRING(rsTalviKSFName, "ТАЛВИ-К-СФ");
MRL_RESOURCESTRING(rsTalviBlockDIN18Sentence, "представляющий собой прибор в светлом металлическом корпусе без индикатора.");

// The features: one gas each (0..7), dust (8), illuminance (9).
inline constexpr int kTalviFeatureCH4 = 0;
inline constexpr int kTalviFeatureDust = 8;
inline constexpr int kTalviFeatureIlluminance = 9;

}  // namespace mrl
