#pragma once
// The maker's portable thermohygrometers with a 32-bit statistic pointer at
// R:24, the status word at R:28 and the portable statistic routines
// (instruments/PortableStatistic.h):
//   TPortableDevice      the shared poll, download, parse and clear, run by
//                        the class's status table and statistic profile
//   TDevicePortableLRZ   with an SD card: the card's text file as well
//   TDeviceDARBEN3L3     thermohygrometer; its channel is read from the
//                        instrument (pressure sensor, black-ball thermometer)
//   TDeviceZUNAR6LK3     hygrometer: temperature and dew point
//   TDeviceDARBEN3F1     thermohygrometer, optional pressure
//   TDeviceDARBEN3F13    the same with two firmware generations: 1 and 2
//                        keep 36-byte snapshots and write a raw card, 3
//                        works like the F 1
//   TDeviceDARBEN3F43    Bluetooth LE and USB, no card
// The tables are in instruments/DevicePortableLRZ.cpp.
#include "instruments/ModelDevice.h"
#include "instruments/PortableStatistic.h"

namespace mrl {

extern const TModelSpec kDARBEN3L3Spec;
extern const TModelSpec kZUNAR6LK3Spec;
extern const TModelSpec kDARBEN3F1Spec;
extern const TModelSpec kDARBEN3F13Spec;
extern const TModelSpec kDARBEN3F43Spec;

// One status text: the bit set (or, WhenClear, clear) appends Text.
struct TPortableStatusText {
  int Bit;
  const TResourceString* Text;
  bool WhenClear = false;
};
// What a poll reads and says: R:0 and the BlockSize bytes after it, the
// status word at offset 28 of the block, the device errors then the warnings
// in table order.
struct TPortableStatus {
  std::span<const TPortableStatusText> Errors;
  std::span<const TPortableStatusText> Warnings;
  bool WarningsWithErrors = false;  // warnings are appended although an error is set
  uint32_t BlockSize = 64;
  bool Battery = true;  // false: the battery parameter is dormant
};

class TPortableDevice : public TModelDevice {
 public:
  virtual const TPortableProfile& Profile() const = 0;
  virtual const TPortableStatus& Status() const;

  // The base, the current block, the status texts (a device error ends the
  // poll), then the values with their sensor faults and the battery.
  bool ReadDevice() override;
  // Bit 31 of R:24 chooses the card's line blocks or the internal memory.
  bool DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed, const TTalvoProgressCallback& aProgress) override;
  // Eight digits first: line blocks; else binary records; 8 bytes or fewer fail.
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
  // R:24 := 0; R:28 read, bit 8 cleared, written back; then the command cell
  // when the class has one. Stops with false at the first failed step.
  bool ClearStatistic() override;

 protected:
  // The poll with a status table and block of the caller's choice.
  bool ReadPortable(const TPortableStatus& aStatus);
  // The cell written last by a clear (area 0: none), and its value.
  virtual TCellSpec ClearCommand() const { return {}; }
  virtual uint32_t ClearCommandValue() const { return 0; }
};

class TDevicePortableLRZ : public TPortableDevice {
 public:
  static bool HasSDCard() { return true; }
  // The inherited items, then "Прочитать статистику с SD-карты".
  TDeviceCommands DeviceAdditionalCommands() override;
  bool LoadSDCardStatistic(const std::string& aPath, TTalvoBytes& aData,
                           const TTalvoProgressCallback& aProgress) override;
  bool ParseSDCardStatistic(const std::string& aPath, const TTalvoBytes& aData,
                            const TTalvoProgressCallback& aProgress) override;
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

class TDeviceDARBEN3F1 : public TDevicePortableLRZ {
  MRL_MODEL_CLASS(TDeviceDARBEN3F1, kDARBEN3F1Spec)
 public:
  const TPortableProfile& Profile() const override { return kPortableProfileDARBEN3F1; }

 protected:
  TCellSpec ClearCommand() const override { return {'R', 56, 4}; }
  uint32_t ClearCommandValue() const override { return 5; }
};

// Every operation but the period first learns the firmware major version;
// an unknown one fails the poll with its text and every statistic operation.
class TDeviceDARBEN3F13 : public TDevicePortableLRZ {
  MRL_MODEL_CLASS(TDeviceDARBEN3F13, kDARBEN3F13Spec)
 public:
  const TPortableProfile& Profile() const override { return kPortableProfileDARBEN3F13; }

  bool ReadDevice() override;
  // A path ending in ".xls" is the card's text file; anything else is the
  // root of a raw card of snapshots.
  bool LoadSDCardStatistic(const std::string& aPath, TTalvoBytes& aData,
                           const TTalvoProgressCallback& aProgress) override;
  bool ParseSDCardStatistic(const std::string& aPath, const TTalvoBytes& aData,
                            const TTalvoProgressCallback& aProgress) override;
  bool DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed, const TTalvoProgressCallback& aProgress) override;
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
  bool SynchronizeClock() override;
  // R:24 := 0; the u16 R:28 without bit 8; then 1 into R:50 (firmware 1, 2)
  // or R:56 (firmware 3). An unknown firmware writes nothing and fails.
  bool ClearStatistic() override;
};

class TDeviceDARBEN3F43 : public TPortableDevice {
  MRL_MODEL_CLASS(TDeviceDARBEN3F43, kDARBEN3F43Spec)
 public:
  const TPortableProfile& Profile() const override { return kPortableProfileDARBEN3F43; }
  const TPortableStatus& Status() const override;
  // The internal memory only: bit 31 of R:24 is not examined.
  bool DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed, const TTalvoProgressCallback& aProgress) override;
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;

 protected:
  TCellSpec ClearCommand() const override { return {'R', 56, 4}; }
  uint32_t ClearCommandValue() const override { return 5; }
};

MRL_RESOURCESTRING(rsDARBEN3L3Name, "ДАРБЕН-3 Л-3");
MRL_RESOURCESTRING(rsDARBEN3LZ3Name, "ДАРБЕН-3 Л-З-3");
MRL_RESOURCESTRING(rsZUNAR6LK3Name, "ЗУНАР-6 Л-К-3");
MRL_RESOURCESTRING(rsDARBEN3F1Name, "ДАРБЕН-3 Ф 1");
MRL_RESOURCESTRING(rsDARBEN3F1ZName, "ДАРБЕН-3 Ф 1-З");
MRL_RESOURCESTRING(rsDARBEN3F13Name, "ДАРБЕН-3 Ф 1-3");
MRL_RESOURCESTRING(rsDARBEN3F1Z3Name, "ДАРБЕН-3 Ф 1-З-3");
MRL_RESOURCESTRING(rsDARBEN3F43Name, "ДАРБЕН-3 Ф 4-3");
MRL_RESOURCESTRING(rsDARBEN3F4Z3Name, "ДАРБЕН-3 Ф 4-З-3");
MRL_RESOURCESTRING(rsPortableLRZSentence,
                   "представляющий собой портативный прибор в чёрном пластиковом корпусе с двухстрочным "
                   "жидкокристаллическим сегментным индикатором.");
MRL_RESOURCESTRING(rsDARBEN3F43Sentence,
                   "представляющий собой портативный прибор в чёрном пластиковом корпусе с двухстрочным "
                   "жидкокристаллическим индикатором.");

// The pressure feature of the F 1, F 1-3 and F 4-3 aliases.
inline constexpr int kPortableFeaturePressure = 0;

}  // namespace mrl
