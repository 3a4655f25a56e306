#pragma once
// The DARBEN-3 F 8-A Ethernet thermohygrometer (UDP or USB): f32 values,
// the status word at R:32, the configuration word at I:16 (pressure sensor
// fitted, archive wrapped, clear command) and 16-byte archive records timed
// from 2000-01-01. Tables in instruments/DeviceDARBEN3F8A.cpp.
#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kDARBEN3F8ASpec;

class TDeviceDARBEN3F8A : public TModelDevice {
  MRL_MODEL_CLASS(TDeviceDARBEN3F8A, kDARBEN3F8ASpec)
 public:
  // R:0 (12 bytes), I:16, R:32: three reads; the rules read R:32 as bits
  // 0-31 and I:16 as bits 32-63.
  bool ReadDevice() override;
  // I:16 bit 26 set.
  bool ClearStatistic() override;
};

MRL_RESOURCESTRING(rsDARBEN3F8AName, "ДАРБЕН-3 Ф 8-А");
MRL_RESOURCESTRING(rsDARBEN3F8ZAName, "ДАРБЕН-3 Ф 8-З-А");

}  // namespace mrl
