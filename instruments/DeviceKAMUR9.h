#pragma once
// The KAMUR-9 gas analysers whose configuration word I:6144 names the fitted
// gas sensors (bits 8..15, one per slot of a fixed gas, current value at
// R:4k, fault bit 8+k of the status word):
//   TDeviceKAMUR9           family base: the slot table, the poll of the
//                           portable models, download, period, clock, clear
//   TDeviceKAMUR9KLN        portable, black metal case
//   TDeviceKAMUR9KZN        portable, black plastic case; its battery
//                           critical warning is recorded before the error test
//   TDeviceKAMUR9RK         stationary, two relays: the first fitted sensor
//                           only, current values only
// The tables are in instruments/DeviceKAMUR9.cpp.
#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kKAMUR9KLNSpec;
extern const TModelSpec kKAMUR9KZNSpec;
extern const TModelSpec kKAMUR9RKSpec;

// The bits of the portable models' status word R:78 a class reads.
struct TKAMUR9StatusTexts {
  std::span<const TStatusRule> BeforeError;  // warnings recorded even when the poll fails
  std::span<const TStatusRule> Errors;
  const TResourceString* Pressure;           // bit 1, with a CH4, O2 or CO2 sensor
  std::span<const TStatusRule> Warnings;     // after the pressure warning
};

class TDeviceKAMUR9 : public TModelDevice {
 public:
  // R:0, 128 bytes; the status word at R:78 inside it.
  bool ReadDevice() override;
  // R:76 := 0; the overflow bit 7 of R:78 cleared when set.
  bool ClearStatistic() override;

 protected:
  virtual const TKAMUR9StatusTexts& StatusTexts() const = 0;
};

class TDeviceKAMUR9KLN : public TDeviceKAMUR9 {
  MRL_MODEL_CLASS(TDeviceKAMUR9KLN, kKAMUR9KLNSpec)
 protected:
  const TKAMUR9StatusTexts& StatusTexts() const override;
};

class TDeviceKAMUR9KZN : public TDeviceKAMUR9 {
  MRL_MODEL_CLASS(TDeviceKAMUR9KZN, kKAMUR9KZNSpec)
 protected:
  const TKAMUR9StatusTexts& StatusTexts() const override;
};

class TDeviceKAMUR9RK : public TModelDevice {
  MRL_MODEL_CLASS(TDeviceKAMUR9RK, kKAMUR9RKSpec)
 public:
  // The channel holds the parameter of the lowest fitted slot only.
  bool InitializeDevice() override;
  // R:0, 128 bytes; the status byte R:72.
  bool ReadDevice() override;
};

MRL_RESOURCESTRING(rsKAMUR9KLNName, "КАМУР-9 К-Л-Н");
MRL_RESOURCESTRING(rsKAMUR9KZNName, "КАМУР-9 К-З-Н");
MRL_RESOURCESTRING(rsKAMUR9RKName, "КАМУР-9 Р-К");
MRL_RESOURCESTRING(rsKAMUR9KLNSentence,
                   "представляющий собой портативный прибор, выполненный в чёрном металлическом корпусе с "
                   "однострочным жидкокристаллическим индикатором.");
MRL_RESOURCESTRING(rsKAMUR9KZNSentence,
                   "представляющий собой портативный прибор, выполненный в чёрном пластиковом корпусе с двухстрочным "
                   "жидкокристаллическим индикатором.");
MRL_RESOURCESTRING(rsKAMUR9RKSentence,
                   "представляющий собой стационарный прибор в сером пластиковом корпусе с однострочным сегментным "
                   "светодиодным индикатором.");
MRL_RESOURCESTRING(rsKAMUR9TwoRelays, "Прибор имеет 2 реле.");
MRL_RESOURCESTRING(rsKAMUR9PressureManual,
                   "Сенсор давления неисправен или отсутствует, используется ручное значение");
MRL_RESOURCESTRING(rsKAMUR9PressureDefault,
                   "Сенсор давления неисправен или отсутствует, используется значение по умолчанию");
MRL_RESOURCESTRING(rsStatisticsParseError, "Ошибка распознавания статистики!");

}  // namespace mrl
