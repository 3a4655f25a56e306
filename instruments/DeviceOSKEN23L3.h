#pragma once
// Two portable USB instruments built the same way: one block of current
// values with a 32-bit status word in it, an archive of data and marker
// records (a marker carries the battery charge for the records after it),
// a record period, a clock and a clear:
//   TDeviceOSKEN23L3  thermometer with a probe: 6-byte data records
//   TDeviceADUKO40    luxmeter: 8-byte data records, -1 marks out of range
// Tables in instruments/DeviceOSKEN23L3.cpp.
#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kOSKEN23L3Spec;
extern const TModelSpec kADUKO40Spec;

// The poll of both: the values block read once, its status word tested by
// the model's rules, then the values.
class TDeviceUSBBlockMeter : public TModelDevice {
 public:
  bool ReadDevice() override;
};

class TDeviceOSKEN23L3 : public TDeviceUSBBlockMeter {
  MRL_MODEL_CLASS(TDeviceOSKEN23L3, kOSKEN23L3Spec)
 public:
  // Temperature R:0; battery R:4 shown as -275 + 125 x raw.
  void BuildDevice(const TDeviceFeatures& aDeviceFeatures) override;
  // 6-byte data records and 8-byte markers; a data record whose time was
  // read counts even when its value is cut off.
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
  // R:16 read; R:8 := 0; R:16 written back without bit 4.
  bool ClearStatistic() override;
};

class TDeviceADUKO40 : public TDeviceUSBBlockMeter {
  MRL_MODEL_CLASS(TDeviceADUKO40, kADUKO40Spec)
 public:
  // The battery parameter (R:36) is read as a u16, also in older files.
  void LoadDevice(const TMemIniFile& aMemIniFile) override;
  using TDeviceUSBBlockMeter::LoadDevice;
  // R:8 := 0; R:12 read and written back without bit 8.
  bool ClearStatistic() override;
};

MRL_RESOURCESTRING(rsOSKEN23L563Name, "ОСКЕН-23 Л-56-3");
MRL_RESOURCESTRING(rsOSKEN23L583Name, "ОСКЕН-23 Л-58-3");
MRL_RESOURCESTRING(rsADUKO40Name, "АДУКО-40");
MRL_RESOURCESTRING(rsOSKEN23L3Sentence,
                   "представляющий собой портативный прибор в чёрном пластиковом корпусе со щупом и однострочным "
                   "жидкокристаллическим индикатором.");
MRL_RESOURCESTRING(rsADUKO40Sentence, "представляющий собой портативный прибор в чёрном пластиковом корпусе.");

}  // namespace mrl
