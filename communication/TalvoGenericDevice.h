#pragma once
// The generic maker's-protocol device for instruments without a model of
// their own: the user builds its channels and parameters by hand, giving each
// maker's parameter its memory area, address and size; each poll reads every
// parameter's bytes with one read of its own. Also the lookup of a device's
// maker's parameters by memory address, which the models use when decoding.
#include <cstdint>
#include <string>
#include <vector>

#include "communication/TalvoTerminal.h"
#include "core/Device.h"
#include "core/LanguageManager.h"
#include "core/TalvoParameter.h"

namespace mrl {

class TDeviceTalvoProtocol : public TDevice {
  MRL_DEVICE_CLASS(TDeviceTalvoProtocol)
 public:
  // The user adds and removes its channels and parameters.
  bool IsFixed() const override { return false; }
  // Reads every measured maker's parameter: a failed read marks that
  // parameter "Ошибка связи!", a size its kind cannot decode "Неверный
  // размер!". Any parameter in error sets the device's warning text; false
  // only when every measured parameter is in error (also when there is
  // none).
  bool ReadDevice() override;
  void BuildDevice(const TDeviceFeatures& aDeviceFeatures) override;

  // {C8F6E691-26FF-4196-8856-13AF88AC0A2A}; serial, USB, UDP and Wi-Fi
  // terminals.
  static TDeviceType DeviceType();
  static std::vector<TDeviceAlias> DeviceAliases();

  // The terminal as the maker's terminal; throws "Некорректный интерфейс
  // связи!" for a terminal of another kind.
  ICommunicationTerminalTalvo& CommunicationTerminalTalvo() const;
};

// The first parameter of the device (all channels, in order) of that kind
// whose Address equals aAddress; the area is not compared. Null when none.
TTalvoDoubleParameter* FindTalvoDoubleParameter(const TDevice* aDevice, int32_t aAddress);
TTalvoIntegerParameter* FindTalvoIntegerParameter(const TDevice* aDevice, int32_t aAddress);

MRL_RESOURCESTRING(rsInvalidSize, "Неверный размер!");
MRL_RESOURCESTRING(rsSomeParametersPollFailed, "Опрос некоторых параметров завершился с ошибкой");
MRL_RESOURCESTRING(rsTalvoDeviceName, "Прибор с протоколом ТАЛВО");
MRL_RESOURCESTRING(rsTalvoDeviceDescription, "Прибор с протоколом обмена данными от АО \"ТАЛВО\" и АО \"Норвикс\".");

}  // namespace mrl
