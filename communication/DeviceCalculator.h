#pragma once
// The calculator device: a virtual device with no instrument and no
// connection that only holds calculated parameters over other devices'
// values, so that derived values get a device of their own (database,
// windows, thresholds, notifications). Each poll computes them.
#include <vector>

#include "core/Device.h"
#include "core/LanguageManager.h"

namespace mrl {

class TDeviceCalculator : public TDevice {
  MRL_DEVICE_CLASS(TDeviceCalculator)
 public:
  static TDeviceType DeviceType();
  static std::vector<TDeviceAlias> DeviceAliases();

  // Reads nothing: the poll cycle computes the calculated parameters.
  bool ReadDevice() override { return true; }
  // A new calculator device has its database at once.
  void BuildDevice(const TDeviceFeatures& aDeviceFeatures) override;
};

MRL_RESOURCESTRING(rsDeviceCalculatorAliasName, "Точка пересчёта");
MRL_RESOURCESTRING(rsDeviceCalculatorAliasDescription,
                   "Виртуальный прибор для создания вычисляемых параметров, обрабатывающий данные других приборов.");

}  // namespace mrl
