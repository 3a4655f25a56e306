#pragma once
// The thermohygrometers, hygrometers and TALVI-K meters the station only
// polls over the serial line:
//   TDeviceThermohygrometerT   thirteen variants without an indicator:
//                              temperature R:0, humidity or dew point R:4,
//                              pressure R:30; status byte R:20
//   TDeviceThermohygrometerTU  three variants with a two-line indicator:
//                              temperature R:0, humidity or dew point R:4;
//                              status byte R:22
// No archive, period or clock. Tables in instruments/DeviceThermohygrometerT.cpp.
#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kThermohygrometerTSpec;
extern const TModelSpec kThermohygrometerTUSpec;

class TDeviceThermohygrometerT : public TModelDevice {
  MRL_MODEL_CLASS(TDeviceThermohygrometerT, kThermohygrometerTSpec)
 public:
  // R:0 (8 bytes), then the block R:20..R:33: bit 7 faults the temperature,
  // bit 6 the humidity (or dew point) and the pressure.
  bool ReadDevice() override;
};

class TDeviceThermohygrometerTU : public TModelDevice {
  MRL_MODEL_CLASS(TDeviceThermohygrometerTU, kThermohygrometerTUSpec)
 public:
  // R:0..R:23 at once; bit 0 of R:22 is a device error, then each value's
  // range bit before its sensor bit.
  bool ReadDevice() override;
};

MRL_RESOURCESTRING(rsDARBEN3T53Name, "ДАРБЕН-3 Т-53");
MRL_RESOURCESTRING(rsDARBEN3T56Name, "ДАРБЕН-3 Т-56");
MRL_RESOURCESTRING(rsDARBEN3T58Name, "ДАРБЕН-3 Т-58");
MRL_RESOURCESTRING(rsDARBEN3T59Name, "ДАРБЕН-3 Т-59");
MRL_RESOURCESTRING(rsDARBEN3T50Name, "ДАРБЕН-3 Т-50");
MRL_RESOURCESTRING(rsDARBEN3T51Name, "ДАРБЕН-3 Т-51");
MRL_RESOURCESTRING(rsDARBEN3T39Name, "ДАРБЕН-3 Т-39");
MRL_RESOURCESTRING(rsZUNAR6TName, "ЗУНАР-6 Т");
MRL_RESOURCESTRING(rsZUNAR6TNName, "ЗУНАР-6 Т-Н");
MRL_RESOURCESTRING(rsTalviKGName, "ТАЛВИ-К-Г");
MRL_RESOURCESTRING(rsTalviKGNName, "ТАЛВИ-К-Г-Н");
MRL_RESOURCESTRING(rsTalviKGNZName, "ТАЛВИ-К-Г-Н-З");
MRL_RESOURCESTRING(rsTalviKZName, "ТАЛВИ-К-З");
MRL_RESOURCESTRING(rsDARBEN3TUName, "ДАРБЕН-3 Т-У");
MRL_RESOURCESTRING(rsZUNAR6TUName, "ЗУНАР-6 Т-У");
MRL_RESOURCESTRING(rsZUNAR6TNUName, "ЗУНАР-6 Т-Н-У");

MRL_RESOURCESTRING(rsThermohygrometerTSentence, "представляющий собой портативный прибор без индикатора.");
MRL_RESOURCESTRING(rsThermohygrometerTUSentence,
                   "представляющий собой портативный прибор в металлическом корпусе с двухстрочным "
                   "жидкокристаллическим индикатором.");
MRL_RESOURCESTRING(rsCaseBlackPlastic, "Прибор выполнен в чёрном пластиковом корпусе.");
MRL_RESOURCESTRING(rsCaseLightMetal, "Прибор выполнен в светлом металлическом корпусе.");
MRL_RESOURCESTRING(rsCaseMetalOrPlastic, "Прибор выполнен в светлом металлическом корпусе или в чёрном пластиковом корпусе.");
MRL_RESOURCESTRING(rsCaseIP54, "Корпус прибора имеет пылевлагозащиту (IP54)");
MRL_RESOURCESTRING(rsExplosionProtection, "Взрывозащищённое исполнение.");

// Features of model T: temperature, humidity, dew point, pressure.
inline constexpr int kThermohygrometerTTemperature = 0;
inline constexpr int kThermohygrometerTHumidity = 1;
inline constexpr int kThermohygrometerTDewPoint = 2;
inline constexpr int kThermohygrometerTPressure = 3;
// Features of model TU: humidity, dew point (the temperature is always there).
inline constexpr int kThermohygrometerTUHumidity = 0;
inline constexpr int kThermohygrometerTUDewPoint = 1;

}  // namespace mrl
