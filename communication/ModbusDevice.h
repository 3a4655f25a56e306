#pragma once
// The generic Modbus device: an instrument of another maker described by the
// user as parameters bound to runs of registers, read one request per
// parameter at each poll through a Modbus terminal.
#include <string>
#include <vector>

#include "communication/ModbusTerminal.h"
#include "core/Device.h"
#include "core/LanguageManager.h"

namespace mrl {

class TDeviceModbusProtocol : public TDevice {
  MRL_DEVICE_CLASS(TDeviceModbusProtocol)
 public:
  static TDeviceType DeviceType();
  static std::vector<TDeviceAlias> DeviceAliases();

  // The terminal as a Modbus terminal; throws std::runtime_error with
  // "Некорректный интерфейс связи!" when it is none.
  ICommunicationTerminalModbus& CommunicationTerminalModbus() const;

  bool IsFixed() const override { return false; }
  // Connect, one read per Modbus parameter, Disconnect. False when the
  // connection failed (no parameter touched) or every parameter failed.
  bool ReadDevice() override;
  void BuildDevice(const TDeviceFeatures& aDeviceFeatures) override;
};

MRL_RESOURCESTRING(rsModbusInvalidCommunicationInterface, "Некорректный интерфейс связи!");
MRL_RESOURCESTRING(rsModbusInvalidSize, "Неверный размер!");
MRL_RESOURCESTRING(rsModbusEveryParameterFailed, "Опрос всех параметров завершился с ошибкой!");
MRL_RESOURCESTRING(rsModbusSomeParametersFailed, "Опрос некоторых параметров завершился с ошибкой");
MRL_RESOURCESTRING(rsModbusDeviceAliasName, "Прибор с протоколом Modbus");
MRL_RESOURCESTRING(rsModbusDeviceAliasDescription, "Прибор с протоколом обмена данными Modbus RTU/ASCII/TCP.");

}  // namespace mrl
