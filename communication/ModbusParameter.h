#pragma once
// The Modbus parameter base: the register binding of a value (function,
// start register, size, byte order), the slave's last exception code, and
// the units of the numeric kinds.
#include <cstdint>
#include <string>

#include "communication/ModbusFraming.h"
#include "core/LanguageManager.h"
#include "core/MeasuredParameter.h"

namespace mrl {

// A new parameter reads holding registers: function 0 is no function, and
// holding registers are what slaves commonly answer.
inline constexpr uint8_t kModbusDefaultFunction = 3;

class TModbusParameter : public TMeasuredParameter {
 public:
  using TMeasuredParameter::TMeasuredParameter;

  void InitializeParameter(uint8_t aFunction, uint16_t aRegister, int32_t aSize);
  using TParameter::InitializeParameter;

  uint8_t Function() const { return FFunction; }
  void SetFunction(uint8_t aValue) { FFunction = aValue; }
  uint16_t Register() const { return FRegister; }
  void SetRegister(uint16_t aValue) { FRegister = aValue; }
  int32_t Size() const { return FSize; }
  void SetSize(int32_t aValue) { FSize = aValue; }
  bool ByteSwap() const { return FByteSwap; }
  void SetByteSwap(bool aValue) { FByteSwap = aValue; }
  bool WordSwap() const { return FWordSwap; }
  void SetWordSwap(bool aValue) { FWordSwap = aValue; }
  bool DWordSwap() const { return FDWordSwap; }
  void SetDWordSwap(bool aValue) { FDWordSwap = aValue; }
  uint8_t ModbusErrorCode() const { return FModbusErrorCode; }
  void SetModbusErrorCode(uint8_t aValue) { FModbusErrorCode = aValue; }
  std::string ModbusErrorString() const;

  // Registers the request asks for: Size div 2, at least 1.
  uint16_t RegisterCount() const;
  // A copy with the 32-bit halves of every 64-bit group swapped (DWordSwap),
  // then the words of every 32-bit group (WordSwap), then the bytes of every
  // word (ByteSwap); an incomplete trailing group stays in place.
  TBytes ApplyByteOrder(const TBytes& aData) const;
  // Decodes reordered data into the value; false (with the parameter in
  // error) when the size cannot be decoded.
  virtual bool DecodeValue(const TBytes& aData) = 0;

  bool GetFixed() const override;
  bool GetDeletable() const override;
  void DropErrors() override;
  void SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TParameter& aParameter) override;

 protected:
  uint8_t FFunction = kModbusDefaultFunction;
  uint16_t FRegister = 0;
  int32_t FSize = 0;
  bool FByteSwap = false;
  bool FWordSwap = false;
  bool FDWordSwap = false;
  uint8_t FModbusErrorCode = 0;
};

class TModbusNumericParameter : public TModbusParameter, public virtual INumericParameter {
 public:
  using TModbusParameter::TModbusParameter;

  std::string Units() const override { return FUnits; }
  void SetUnits(const std::string& aUnits) override { FUnits = aUnits; }

  std::string GetFullName() const override;
  std::string GetShortName() const override;
  void SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TParameter& aParameter) override;

 protected:
  std::string FUnits;
};

// The text of a slave's exception code.
std::string ModbusErrorString(uint8_t aCode);

MRL_RESOURCESTRING(rsModbusIllegalFunction, "Недопустимая функция!");
MRL_RESOURCESTRING(rsModbusIllegalDataAddress, "Недопустимый номер регистра!");
MRL_RESOURCESTRING(rsModbusIllegalDataValue, "Недопустимые данные!");
MRL_RESOURCESTRING(rsModbusSlaveDeviceFailure, "Сбой устройства!");
MRL_RESOURCESTRING(rsModbusAcknowledge, "Запрос принят!");
MRL_RESOURCESTRING(rsModbusSlaveDeviceBusy, "Устройство занято!");
MRL_RESOURCESTRING(rsModbusNegativeAcknowledge, "Невозможно выполнить действие!");
MRL_RESOURCESTRING(rsModbusMemoryParityError, "Ошибка паритета памяти устройства!");
MRL_RESOURCESTRING(rsModbusGatewayPathUnavailable, "Шлюз недоступен!");
MRL_RESOURCESTRING(rsModbusGatewayTargetFailed, "Шлюз не отвечает!");
MRL_RESOURCESTRING(rsModbusErrorCode, "Код ошибки Modbus: %.2x!");

}  // namespace mrl
