#pragma once
// The portable instruments with a TFT indicator (USB):
//   TDevicePTFT          base: status word, guarded control word, download,
//                        period, clock, one channel from the measure table
//                        and the display settings (not registered)
//   TDevicePTFTVelocity  GULMA-5 thermoanemometer: a fixed channel
//   TDevicePTFTHumidity  thermohygrometer and hygrometer: 7 + 5n records
//   TDevicePTFTGas       gas analysers: 4 + 5n records
// A model's differing constants are one TPTFTLine record.
#include <cstdint>

#include "instruments/ArchiveEngines.h"
#include "instruments/ModelDevice.h"

namespace mrl {

struct TPTFTLine {
  uint32_t ValuesAddress;
  uint32_t ValueStatusAddress;
  uint32_t DeviceStatusAddress;
  uint32_t ClockAddress;
  uint32_t MeasureAttributesAddress;  // 0 count: a fixed channel
  uint32_t MeasureAttributeCount;
  uint32_t DisplaySettingsAddress;
  uint32_t StatisticMemorySize;
  int LSEFaultBit;
  uint32_t RecordHeader;  // table-built models: bytes before the 5-byte fields
};

extern const TModelSpec kPTFTVelocitySpec;
extern const TModelSpec kPTFTHumiditySpec;
extern const TModelSpec kPTFTGasSpec;

class TDevicePTFT : public TModelDevice {
 public:
  virtual const TPTFTLine& Line() const = 0;
  int32_t MaxAddress() const { return FMaxAddress; }

  using TTalvoDevice::LoadDevice;
  using TTalvoDevice::SaveDevice;
  void SaveDevice(TMemIniFile& aMemIniFile) const override;
  void LoadDevice(const TMemIniFile& aMemIniFile) override;
  void Assign(const TDevice& aDevice) override;

  bool InitializeDevice() override;
  // The status part; the models go on with their values.
  bool ReadDevice() override;
  bool DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed, const TTalvoProgressCallback& aProgress) override;
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
  bool ReadStatisticPeriod(int32_t& aPeriod) override;
  bool WriteStatisticPeriod(int32_t aPeriod) override;
  bool SynchronizeClock() override;
  // I:0 := 0; an overflowed control word gets bit 16 for bit 24 and its
  // complement in I:28.
  bool ClearStatistic() override;

 protected:
  int32_t FMaxAddress = 0;
};

class TDevicePTFTVelocity : public TDevicePTFT {
  MRL_MODEL_CLASS(TDevicePTFTVelocity, kPTFTVelocitySpec)
 public:
  const TPTFTLine& Line() const override;
  bool ReadDevice() override;
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
};

class TDevicePTFTHumidity : public TDevicePTFT {
  MRL_MODEL_CLASS(TDevicePTFTHumidity, kPTFTHumiditySpec)
 public:
  const TPTFTLine& Line() const override;
};

class TDevicePTFTGas : public TDevicePTFT {
  MRL_MODEL_CLASS(TDevicePTFTGas, kPTFTGasSpec)
 public:
  const TPTFTLine& Line() const override;
};

MRL_RESOURCESTRING(rsPTFTSentence,
                   "представляющий собой портативный прибор, выполненный в чёрном металлическом корпусе с "
                   "TFT-индикатором.");
MRL_RESOURCESTRING(rsPTFTVelocityName, "ГУЛМА-5-53 Г");
MRL_RESOURCESTRING(rsPTFTHumidityName1, "ДАРБЕН-3 Л-Г");
MRL_RESOURCESTRING(rsPTFTHumidityName2, "ЗУНАР-6 Л-К-Г");
MRL_RESOURCESTRING(rsPTFTGasName1, "КАМУР-9 К-Г-Н");
MRL_RESOURCESTRING(rsPTFTGasName2, "СУВАЛ-8 Н-Л-Ф-Г");
MRL_RESOURCESTRING(rsPTFTGasName3, "СУВАЛ-8 Н-РЕ-Ф-Г");
MRL_RESOURCESTRING(rsPTFTGasName4, "СУВАЛ-8 Т-Л-Ф-Г");
MRL_RESOURCESTRING(rsPTFTGasName5, "СУВАЛ-8 Т-РЕ-Ф-Г");
MRL_RESOURCESTRING(rsPTFTGasName6, "ФАВИР-7 Н-Ф-Г");
MRL_RESOURCESTRING(rsPTFTGasName7, "ФАВИР-7 Т-Ф-Г");

}  // namespace mrl
