#pragma once
// The portable serial-line thermometer OSKEN-23 R and heat-flux meter
// ULBEK-6, which share a status byte R:16, a word-stream archive of blocks
// (an 8-byte header, up to 16 i16 values, 0x8000 ending a block early), a
// quarter-second record period, a six-byte clock and a clear:
//   TDevicePortableThermometerLED  the shared base (not registered)
//   TDeviceOSKEN23R                temperature x 10
//   TDeviceULBEK6                  heat flux, or temperature +/- 10000
// Tables in instruments/DevicePortableThermometerLED.cpp.
#include <functional>
#include <span>

#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kOSKEN23RSpec;
extern const TModelSpec kULBEK6Spec;

class TDevicePortableThermometerLED : public TModelDevice {
 public:
  // R:16: bits 0 and 3 end the poll, bits 1, 5, 7 warn.
  bool ReadDevice() override;
  // Period cell I:4100 in quarter seconds, whole seconds on both sides.
  bool ReadStatisticPeriod(int32_t& aPeriod) override;
  // Then R:14 := 4.
  bool WriteStatisticPeriod(int32_t aPeriod) override;
  // R:12 := 0, R:14 := 4, I:4096 bit 15 set, R:16 bit 7 cleared.
  bool ClearStatistic() override;

 protected:
  // The status byte read by the model's own step, after the base's.
  bool MeasureFault(uint8_t aStatus) const { return (aStatus & (1u << 2 | 1u << 6)) != 0; }
};

class TDeviceOSKEN23R : public TDevicePortableThermometerLED {
  MRL_MODEL_CLASS(TDeviceOSKEN23R, kOSKEN23RSpec)
 public:
  bool ReadDevice() override;
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
};

class TDeviceULBEK6 : public TDevicePortableThermometerLED {
  MRL_MODEL_CLASS(TDeviceULBEK6, kULBEK6Spec)
 public:
  // R:4 = 32768.0: heat flux measured, temperature dormant; else the reverse.
  bool ReadDevice() override;
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
};

// The block stream: calls aValue(time ms, value) for each dated value.
// Throws std::runtime_error with the parse-error text on an invalid header.
// A cut-off word, header or first value ends it normally.
void ParseThermometerLEDStream(std::span<const uint8_t> aData, const TTalvoProgressCallback& aProgress,
                               const std::function<void(int64_t, int16_t)>& aValue);

MRL_RESOURCESTRING(rsOSKEN23R53Name, "ОСКЕН-23 Р-53");
MRL_RESOURCESTRING(rsOSKEN23L53Name, "ОСКЕН-23 Л-53");
MRL_RESOURCESTRING(rsULBEK6Name, "УЛБЕК-6");
MRL_RESOURCESTRING(rsOSKEN23RSentence, "представляющий собой портативный прибор в чёрном пластиковом корпусе.");
MRL_RESOURCESTRING(rsULBEK6Sentence,
                   "представляющий собой портативный прибор в чёрном пластиковом корпусе со светодиодным индикатором.");
MRL_RESOURCESTRING(rsLEDIndicatorNote, "Прибор имеет светодиодный индикатор.");
MRL_RESOURCESTRING(rsLCDIndicatorNote, "Прибор имеет жидкокристаллический индикатор.");
MRL_RESOURCESTRING(rsMeasureError, "Ошибка измерения!");
MRL_RESOURCESTRING(rsThermometerLEDParseError, "Ошибка распознавания статистики!");

}  // namespace mrl
