#pragma once
// The DARBEN-3 B-56 and B-58 portable thermohygrometers (USB): the channel
// is built from the instrument's configuration word, whose battery code
// chooses how the battery voltage is shown. Tables in
// instruments/DeviceDARBEN3B5658.cpp.
#include "instruments/DeviceTaggedArchive.h"

namespace mrl {

extern const TModelSpec kDARBEN3B5658Spec;

class TDeviceDARBEN3B5658 : public TSingleBlockModelDevice {
  MRL_MODEL_CLASS(TDeviceDARBEN3B5658, kDARBEN3B5658Spec)
 public:
  // I:6144: temperature, humidity, pressure with bit 12, and the battery
  // with the preset and polynomial of the battery code (bits 0-3).
  bool InitializeDevice() override;
  // R:20 := 0; R:28 bit 4 cleared.
  bool ClearStatistic() override;
};

MRL_RESOURCESTRING(rsDARBEN3B56UName, "ДАРБЕН-3 Б-56-У");
MRL_RESOURCESTRING(rsDARBEN3B56UZName, "ДАРБЕН-3 Б-56-У-З");
MRL_RESOURCESTRING(rsDARBEN3B58UName, "ДАРБЕН-3 Б-58-У");
MRL_RESOURCESTRING(rsDARBEN3B58UZName, "ДАРБЕН-3 Б-58-У-З");
MRL_RESOURCESTRING(rsDARBEN3B5658Sentence,
                   "представляющий собой портативный прибор со встроенными сенсорами, предназначенный для "
                   "автономной регистрации данных.");
MRL_RESOURCESTRING(rsLightMetalCaseNote, "Прибор выполнен в светлом металлическом корпусе.");
MRL_RESOURCESTRING(rsBlackPlasticCaseNote, "Прибор выполнен в чёрном пластиковом корпусе.");

}  // namespace mrl
