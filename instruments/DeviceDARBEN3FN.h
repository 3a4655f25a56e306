#pragma once
// The sealed DARBEN-3 F thermohygrometers (metal IP65 case) whose firmware
// generations differ in the clock, the archive page cell, the status bits,
// the clear command and the archive format:
//   TDeviceDARBEN3FN    family base: everything, chosen by the firmware
//                       major (1 and 2 the older, 3 the newer generation)
//   TDeviceDARBEN3F6N   over USB
//   TDeviceDARBEN3F8N   over a serial port
// Tables in instruments/DeviceDARBEN3FN.cpp.
#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kDARBEN3F6NSpec;
extern const TModelSpec kDARBEN3F8NSpec;

class TDeviceDARBEN3FN : public TModelDevice {
 public:
  // One read of R:0..R:54; the status rules of the firmware generation (only
  // the warnings of bits 3 and 8 and the faults when the version is
  // unknown); the battery is the signed byte at R:54.
  bool ReadDevice() override;
  // The generation's clock cell; false for another major.
  bool SynchronizeClock() override;
  // Older: R:24 := 0 (u16), R:28 bit 8 cleared. Newer: R:28 bit 31 set.
  bool ClearStatistic() override;
};

class TDeviceDARBEN3F6N : public TDeviceDARBEN3FN {
  MRL_MODEL_CLASS(TDeviceDARBEN3F6N, kDARBEN3F6NSpec)
};

class TDeviceDARBEN3F8N : public TDeviceDARBEN3FN {
  MRL_MODEL_CLASS(TDeviceDARBEN3F8N, kDARBEN3F8NSpec)
};

MRL_RESOURCESTRING(rsDARBEN3F6NName, "ДАРБЕН-3 Ф 6-Н");
MRL_RESOURCESTRING(rsDARBEN3F6ZNName, "ДАРБЕН-3 Ф 6-З-Н");
MRL_RESOURCESTRING(rsDARBEN3F8NName, "ДАРБЕН-3 Ф 8-Н");
MRL_RESOURCESTRING(rsDARBEN3F8ZNName, "ДАРБЕН-3 Ф 8-З-Н");
MRL_RESOURCESTRING(rsDARBEN3FNSentence,
                   "представляющий собой портативный прибор в чёрном металлическом пылевлагозащищённом (IP65) "
                   "корпусе.");

inline constexpr int kDARBEN3FNFeaturePressure = 0;

}  // namespace mrl
