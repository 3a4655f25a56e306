#pragma once
// The NOLFA-4 pH-meter/ionmeter display block: one or four sets of
// transducers, each a channel of pX (or redox potential), electrode voltage
// and temperature. The channel's mode byte I:(k*256+255) chooses the ion (0..15)
// or the redox potential (16 and above). Poll only. Tables in
// instruments/DeviceNOLFA4G.cpp.
#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kNOLFA4GSpec;

class TDeviceNOLFA4G : public TModelDevice {
  MRL_MODEL_CLASS(TDeviceNOLFA4G, kNOLFA4GSpec)
 public:
  // Feature 1: four channels; feature 0: one; neither: none. Channel k keeps
  // its four values at R:16k (temperature), R:16k+4 (voltage) and R:16k+8
  // (pX and redox potential share it); its status bytes at R:128+4k.
  void BuildDevice(const TDeviceFeatures& aDeviceFeatures) override;
  // Mode bytes, values, status bytes, device status; a device error ends the
  // poll before any value changes; the mode makes one of pX and redox dormant.
  bool ReadDevice() override;

  static constexpr int kChannelStride = 16;  // bytes of values per channel
};

MRL_RESOURCESTRING(rsNOLFA43Name, "НОЛФА-4/3");
MRL_RESOURCESTRING(rsNOLFA49Name, "НОЛФА-4/9");
MRL_RESOURCESTRING(rsNOLFA4Sentence,
                   "представляющий собой стационарный настольный блок индикации в тёмном пластиковом корпусе с "
                   "цветным TFT-индикатором.");
MRL_RESOURCESTRING(rsNOLFA4OneSet, "Прибор позволяет подключить один набор измерительных преобразователей.");
MRL_RESOURCESTRING(rsNOLFA4FourSets, "Прибор позволяет подключить четыре набора измерительных преобразователей.");
MRL_RESOURCESTRING(rsSensorConnectionOrSettingsError, "Ошибка подключения датчика или неверные настройки!");
MRL_RESOURCESTRING(rsInvalidMRLChannelConfiguration, "Неверная конфигурация канал в MRL!");

inline constexpr int kNOLFA4FeatureOneSet = 0;
inline constexpr int kNOLFA4FeatureFourSets = 1;

}  // namespace mrl
