#pragma once
// The maker's portable instruments with a two-line segment indicator that
// record to an internal memory and, with a card fitted, to an SD card:
//   TDevicePortableLRZ   family base (not registered): the 64-byte current
//                        block and its status texts, the download in its two
//                        modes, the card's text file, period, clock, clear
//   TDeviceDARBEN3L3     thermohygrometer; its channel is read from the
//                        instrument (pressure sensor, black-ball thermometer)
//   TDeviceZUNAR6LK3     hygrometer: temperature and dew point
// The tables are in instruments/DevicePortableLRZ.cpp; the statistic
// routines in instruments/PortableStatistic.h.
#include "instruments/ModelDevice.h"
#include "instruments/PortableStatistic.h"

namespace mrl {

extern const TModelSpec kDARBEN3L3Spec;
extern const TModelSpec kZUNAR6LK3Spec;

class TDevicePortableLRZ : public TModelDevice {
 public:
  static bool HasSDCard() { return true; }
  virtual const TPortableProfile& Profile() const = 0;

  // The base, then R:0..63 in one read: device errors (bits 15, 3) end the
  // poll; warnings 13, 12, 8, a missing card (bit 16 clear), a card fault
  // (bit 0); then the battery and the values with their sensor faults.
  bool ReadDevice() override;
  // Bit 31 of R:24 chooses the line blocks of the card or the internal memory.
  bool DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed, const TTalvoProgressCallback& aProgress) override;
  // Eight digits first: line blocks; else binary records; 8 bytes or fewer fail.
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
  bool LoadSDCardStatistic(const std::string& aPath, TTalvoBytes& aData,
                           const TTalvoProgressCallback& aProgress) override;
  bool ParseSDCardStatistic(const std::string& aPath, const TTalvoBytes& aData,
                            const TTalvoProgressCallback& aProgress) override;
  // R:24 := 0; R:28 read, bit 8 cleared, written back.
  bool ClearStatistic() override;
};

class TDeviceDARBEN3L3 : public TDevicePortableLRZ {
  MRL_MODEL_CLASS(TDeviceDARBEN3L3, kDARBEN3L3Spec)
 public:
  // Its channel is built on the first poll from I:6144 (bit 11: pressure)
  // and R:28 (bit 17: black ball); the heat-stress formulas take the
  // pressure when there is one (the table's conditions).
  const TPortableProfile& Profile() const override { return kPortableProfileDARBEN3L3; }
};

class TDeviceZUNAR6LK3 : public TDevicePortableLRZ {
  MRL_MODEL_CLASS(TDeviceZUNAR6LK3, kZUNAR6LK3Spec)
 public:
  const TPortableProfile& Profile() const override { return kPortableProfileZUNAR6LK3; }
};

MRL_RESOURCESTRING(rsDARBEN3L3Name, "ДАРБЕН-3 Л-3");
MRL_RESOURCESTRING(rsDARBEN3LZ3Name, "ДАРБЕН-3 Л-З-3");
MRL_RESOURCESTRING(rsZUNAR6LK3Name, "ЗУНАР-6 Л-К-3");
MRL_RESOURCESTRING(rsPortableLRZSentence,
                   "представляющий собой портативный прибор в чёрном пластиковом корпусе с двухстрочным "
                   "жидкокристаллическим сегментным индикатором.");

}  // namespace mrl
