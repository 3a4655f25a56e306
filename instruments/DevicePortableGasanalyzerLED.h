#pragma once
// The portable single-gas analysers SUVAL-8 (oxygen or carbon monoxide) and
// FAVIR-7 (carbon dioxide): the alias's feature chooses the gas; one status
// word R:78 inside the 128-byte poll block; an archive of 8-byte records
// (u32 local time, f32 value). Tables in
// instruments/DevicePortableGasanalyzerLED.cpp.
#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kPortableGasanalyzerLEDSpec;

class TDevicePortableGasanalyzerLED : public TModelDevice {
  MRL_MODEL_CLASS(TDevicePortableGasanalyzerLED, kPortableGasanalyzerLEDSpec)
 public:
  // R:0, 128 bytes: the flash error ends the poll; warnings 5, 6, 2; the one
  // gas gets its pressure warning, its fault or its value.
  bool ReadDevice() override;
  // False without a gas; else the 8-byte records of the first gas.
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
  // R:76 := 0; overflow bit 6 of R:78 cleared when set; R:96 := 1.
  bool ClearStatistic() override;
};

MRL_RESOURCESTRING(rsSUVAL8TLKName, "СУВАЛ-8 Т-Л-К");
MRL_RESOURCESTRING(rsSUVAL8NLKName, "СУВАЛ-8 Н-Л-К");
MRL_RESOURCESTRING(rsSUVAL8NLKZName, "СУВАЛ-8 Н-Л-К-З");
MRL_RESOURCESTRING(rsSUVAL8TREKName, "СУВАЛ-8 Т-РЕ-К");
MRL_RESOURCESTRING(rsSUVAL8NREKName, "СУВАЛ-8 Н-РЕ-К");
MRL_RESOURCESTRING(rsSUVAL8NREKZName, "СУВАЛ-8 Н-РЕ-К-З");
MRL_RESOURCESTRING(rsFAVIR7TKName, "ФАВИР-7 Т-К");
MRL_RESOURCESTRING(rsFAVIR7NKName, "ФАВИР-7 Н-К");
MRL_RESOURCESTRING(rsFAVIR7NKZName, "ФАВИР-7 Н-К-З");
MRL_RESOURCESTRING(rsPortableGasanalyzerLEDSentence,
                   "представляющий собой портативный прибор, выполненный в чёрном пластиковом корпусе с "
                   "однострочным жидкокристаллическим индикатором.");
MRL_RESOURCESTRING(rsPortableGasanalyzerPressureManual,
                   "Сенсор давления неисправен или отсутствует, используется ручное значение");

// The features: oxygen, carbon dioxide, carbon monoxide.
inline constexpr int kGasanalyzerLEDFeatureO2 = 0;
inline constexpr int kGasanalyzerLEDFeatureCO2 = 1;
inline constexpr int kGasanalyzerLEDFeatureCO = 2;

}  // namespace mrl
