#pragma once
// The portable DARBEN-3 F thermohygrometers and hygrometers that share one
// memory map, one status word and one statistic archive:
//   TDeviceDARBEN3F          family base: status word, download, period,
//                            clock, clear (not registered)
//   TDeviceDARBEN3FL3680Z4   temperature, humidity, optional pressure,
//                            battery; the 8-byte archive record (not registered)
//   TDeviceDARBEN3F360Z, TDeviceDARBEN3F8, TDeviceDARBEN3F4   aliases and type
//   TDeviceZUNAR6LK          hygrometer: air and dew-point temperature; the
//                            transducer-type fault is tested after the values
//   TDeviceDARBEN3L          channel read from the instrument: a black-globe
//                            sensor brings two heat-stress indices
// Their tables are in instruments/DeviceDARBEN3F.cpp.
#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kDARBEN3F360ZSpec;
extern const TModelSpec kDARBEN3F8Spec;
extern const TModelSpec kDARBEN3F4Spec;
extern const TModelSpec kZUNAR6LKSpec;
extern const TModelSpec kDARBEN3LSpec;

class TDeviceDARBEN3F : public TModelDevice {
 public:
  // R:24 := 0; R:28 read, bit 8 cleared, written back; R:56 := 5. Stops with
  // false at the first failed step.
  bool ClearStatistic() override;
};

class TDeviceDARBEN3FL3680Z4 : public TDeviceDARBEN3F {};

class TDeviceDARBEN3F360Z : public TDeviceDARBEN3FL3680Z4 {
  MRL_MODEL_CLASS(TDeviceDARBEN3F360Z, kDARBEN3F360ZSpec)
};

class TDeviceDARBEN3F8 : public TDeviceDARBEN3FL3680Z4 {
  MRL_MODEL_CLASS(TDeviceDARBEN3F8, kDARBEN3F8Spec)
};

class TDeviceDARBEN3F4 : public TDeviceDARBEN3FL3680Z4 {
  MRL_MODEL_CLASS(TDeviceDARBEN3F4, kDARBEN3F4Spec)
};

class TDeviceZUNAR6LK : public TDeviceDARBEN3F {
  MRL_MODEL_CLASS(TDeviceZUNAR6LK, kZUNAR6LKSpec)
 protected:
  // Bit 18 of the status word in the values block: "Неверный тип
  // преобразователя!" ends the poll before any value is set.
  bool CheckValueStatus(const std::vector<uint8_t>& aStatus) override;
};

class TDeviceDARBEN3L : public TDeviceDARBEN3F {
  MRL_MODEL_CLASS(TDeviceDARBEN3L, kDARBEN3LSpec)
};

MRL_RESOURCESTRING(rsDARBEN3FLName, "ДАРБЕН-3 Ф Л");
MRL_RESOURCESTRING(rsDARBEN3F3Name, "ДАРБЕН-3 Ф 3");
MRL_RESOURCESTRING(rsDARBEN3F6Name, "ДАРБЕН-3 Ф 6");
MRL_RESOURCESTRING(rsDARBEN3F0ZName, "ДАРБЕН-3 Ф 0-З");
MRL_RESOURCESTRING(rsDARBEN3F8Name, "ДАРБЕН-3 Ф 8");
MRL_RESOURCESTRING(rsDARBEN3F8ZName, "ДАРБЕН-3 Ф 8-З");
MRL_RESOURCESTRING(rsDARBEN3F4Name, "ДАРБЕН-3 Ф 4");
MRL_RESOURCESTRING(rsDARBEN3F4ZName, "ДАРБЕН-3 Ф 4-З");
MRL_RESOURCESTRING(rsZUNAR6LKName, "ЗУНАР-6 Л-К");
MRL_RESOURCESTRING(rsDARBEN3LName, "ДАРБЕН-3 Л");

MRL_RESOURCESTRING(rsDARBEN3F360ZSentence, "представляющий собой портативный прибор в чёрном пластиковом корпусе.");
MRL_RESOURCESTRING(rsDARBEN3F8Sentence,
                   "представляющий собой портативный прибор в чёрном пластиковом корпусе с выносным измерительным "
                   "преобразователем.");
MRL_RESOURCESTRING(rsDARBEN3F4Sentence,
                   "представляющий собой портативный прибор в чёрном пластиковом корпусе с однострочным "
                   "жидкокристаллическим индикатором.");
MRL_RESOURCESTRING(rsDARBEN3LSentence,
                   "представляющий собой портативный прибор в чёрном пластиковом корпусе с однострочным "
                   "жидкокристаллическим сегментным индикатором.");

MRL_RESOURCESTRING(rsNonRemovableTransducerNote, "С несъёмным зондом.");
MRL_RESOURCESTRING(rsPressureFeatureNote, "С возможностью измерения атмосферного давления.");
MRL_RESOURCESTRING(rsZUNAR6InvalidTransducerType, "Неверный тип преобразователя!");

// The line's feature numbers.
inline constexpr int kDARBEN3FeaturePressure = 0;

}  // namespace mrl
