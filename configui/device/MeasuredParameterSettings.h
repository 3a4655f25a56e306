#pragma once
// The read settings of the two measured families the user defines by hand:
// the maker's protocol (memory letter, address, size) and Modbus (function,
// register, size, byte order). Both carry the integer options (sign, shift,
// mask) and a polynomial, and preview the request the device's terminal
// would send.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "communication/ModbusParameter.h"
#include "configui/device/ParameterSettings.h"
#include "core/LanguageManager.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsReadMemoryLabel, "Память");
MRL_RESOURCESTRING(rsReadMemoryHint, "Тип памяти");
MRL_RESOURCESTRING(rsReadAddressLabel, "Адрес");
MRL_RESOURCESTRING(rsReadDecimalFormatHint, "В десятичном формате");
MRL_RESOURCESTRING(rsReadSizeLabel, "Размер");
MRL_RESOURCESTRING(rsReadSizeHint, "Количество байт в значении");
MRL_RESOURCESTRING(rsReadExampleLabel, "Пример запроса");
MRL_RESOURCESTRING(rsReadUnsigned, "Беззнаковое значение");
MRL_RESOURCESTRING(rsReadRightShiftLabel, "Битовый сдвиг");
MRL_RESOURCESTRING(rsReadMaskLabel, "Маска");
MRL_RESOURCESTRING(rsReadMaskHint, "Применяется после битового сдвига");
MRL_RESOURCESTRING(rsReadPolynomialLabel, "Полиномиальное преобразование");
MRL_RESOURCESTRING(rsReadFunctionLabel, "Функция");
MRL_RESOURCESTRING(rsReadRegisterLabel, "Регистр");
MRL_RESOURCESTRING(rsReadByteSwap, "Перевернуть байты");
MRL_RESOURCESTRING(rsReadByteSwapHint, "Поменять местами порядок следования байт в регистре");
MRL_RESOURCESTRING(rsReadWordSwap, "Перевернуть слова");
MRL_RESOURCESTRING(rsReadWordSwapHint, "Поменять местами порядок следования регистров");
MRL_RESOURCESTRING(rsReadDWordSwap, "Перевернуть двойные слова");
MRL_RESOURCESTRING(rsReadDWordSwapHint, "Поменять местами порядок следования пар регистров");
MRL_RESOURCESTRING(rsReadByteOrderLabel, "Порядок байт (на примере 0x0123456789ABCDEF)");
MRL_RESOURCESTRING(rsPolynomialCaption, "Коэффициенты полинома");
MRL_RESOURCESTRING(rsPolynomialX0, "Свободный коэффициент");
MRL_RESOURCESTRING(rsPolynomialX1, "Коэффициент при x¹");
MRL_RESOURCESTRING(rsPolynomialX2, "Коэффициент при x²");
MRL_RESOURCESTRING(rsPolynomialX3, "Коэффициент при x³");
MRL_RESOURCESTRING(rsPolynomialX4, "Коэффициент при x⁴");
MRL_RESOURCESTRING(rsPolynomialX5, "Коэффициент при x⁵");

// The six editor values made into a coefficient array: X0 and X1 always,
// then up to the last non-zero higher coefficient (gaps stay 0).
std::vector<double> PolynomialFromEntries(const std::array<double, 6>& aEntries);
std::vector<int64_t> PolynomialFromEntries(const std::array<int64_t, 6>& aEntries);
// The button caption: "c0 + c1 • x + c2 • x²"...
std::string PolynomialCaption(const std::vector<double>& aCoefficients, int aDecimals);
std::string PolynomialCaption(const std::vector<int64_t>& aCoefficients);

// The mask text as a number: 1 to 16 hexadecimal digits.
bool ReadHexMask(const std::string& aText, uint64_t& aMask);
// Bytes as the previews show them: "0x%.2X " each.
std::string BytesText(const std::vector<uint8_t>& aBytes);

// The maker's protocol read request previews.
std::string TalvoSerialRequestText(uint16_t aBusAddress, char aMemory, uint32_t aAddress, int aSize);
std::vector<uint8_t> TalvoUSBRequestBytes(char aMemory, uint32_t aAddress, int aSize);
std::vector<uint8_t> TalvoUDPRequestBytes(char aMemory, uint32_t aAddress, int aSize);
// "R" 0, "F" 1, "I" 2, "P" 3, "D" 4; another letter is its own code.
uint8_t TalvoAreaCode(char aMemory);

// What the two families share: class, device, size, integer options and the
// polynomial.
class TMeasuredParameterSettingsModel : public IParameterSettingsModel {
 public:
  void ApplyRestrictions(const TDevice* aDevice) override { FDevice = aDevice; }
  void ApplyRestrictions(const TParameter& aParameter) override { ApplyRestrictions(aParameter.ClassType()); }
  void ApplyRestrictions(TParameterClass aParameterClass) override;

  // 1 to 8; drops the options the size does not allow.
  virtual void SetSize(int aValue);
  void SetUnsigned(bool aValue) { FUnsigned = aValue && FSize < 8; }
  void SetRightShift(int aValue) { FRightShift = aValue < 0 ? 0 : aValue > 64 ? 64 : aValue; }
  void SetMaskText(const std::string& aText);
  // Decimals of the polynomial caption (the identity page's decimals).
  void SetDecimal(int aValue) { FDecimal = aValue; }
  void SetFloatCoefficients(const std::vector<double>& aValue) { FFloat = aValue; }
  void SetIntegerCoefficients(const std::vector<int64_t>& aValue) { FInteger = aValue; }

  int Size() const { return FSize; }
  bool Unsigned() const { return FUnsigned; }
  const std::string& MaskText() const { return FMaskText; }
  const std::vector<double>& FloatCoefficients() const { return FFloat; }
  const std::vector<int64_t>& IntegerCoefficients() const { return FInteger; }
  bool IntegerClass() const { return FIntegerClass; }
  bool DoubleClass() const { return FDoubleClass; }
  std::string PolynomialText() const;
  bool SizeAllowed() const;
  bool MaskValid() const;

 protected:
  void GetCommon(TParameter& aParameter);
  void SetCommon(TParameter& aParameter) const;
  void AddCommonState(TViewState& aState, bool aPolynomialShown) const;

  const TDevice* FDevice = nullptr;
  TParameterClass FClass = nullptr;
  bool FIntegerClass = false;
  bool FDoubleClass = false;
  int FSize = 4;
  bool FUnsigned = false;
  int FRightShift = 0;
  std::string FMaskText = "FFFFFFFFFFFFFFFF";
  int FDecimal = 0;
  std::vector<double> FFloat{0.0, 1.0};
  std::vector<int64_t> FInteger{0, 1};
};

class TTalvoParameterSettingsModel : public TMeasuredParameterSettingsModel {
 public:
  void GetSettings(TParameter& aParameter) override;
  void SetSettings(TParameter& aParameter) override;
  bool Valid() const override;
  TViewState ViewState() const override;

  // Shown upper case.
  void SetMemoryText(const std::string& aText);
  void SetAddress(int64_t aValue) { FAddress = aValue < 0 ? 0 : aValue > 2147483647 ? 2147483647 : aValue; }
  const std::string& MemoryText() const { return FMemoryText; }
  int64_t Address() const { return FAddress; }
  std::string RequestExample() const;

 private:
  std::string FMemoryText = "R";
  int64_t FAddress = 0;
};

class TModbusParameterSettingsModel : public TMeasuredParameterSettingsModel {
 public:
  void GetSettings(TParameter& aParameter) override;
  void SetSettings(TParameter& aParameter) override;
  bool Valid() const override;
  TViewState ViewState() const override;

  void SetFunction(int aValue) { FFunction = aValue < 0 ? 0 : aValue > 255 ? 255 : aValue; }
  void SetRegister(int aValue) { FRegister = aValue < 0 ? 0 : aValue > 65535 ? 65535 : aValue; }
  void SetSize(int aValue) override;
  void SetByteSwap(bool aValue) { FByteSwap = aValue && ByteSwapAllowed(); }
  void SetWordSwap(bool aValue) { FWordSwap = aValue && WordSwapAllowed(); }
  void SetDWordSwap(bool aValue) { FDWordSwap = aValue && FSize == 8; }
  int Function() const { return FFunction; }
  int Register() const { return FRegister; }
  bool ByteSwap() const { return FByteSwap; }
  bool WordSwap() const { return FWordSwap; }
  bool DWordSwap() const { return FDWordSwap; }
  std::string ByteOrderExample() const;
  std::string RequestExample() const;

 private:
  void Store(TParameter& aParameter) const;
  bool ByteSwapAllowed() const { return FSize == 2 || FSize == 4 || FSize == 8; }
  bool WordSwapAllowed() const { return FSize == 4 || FSize == 8; }

  int FFunction = kModbusDefaultFunction;
  int FRegister = 0;
  bool FByteSwap = false;
  bool FWordSwap = false;
  bool FDWordSwap = false;
};

}  // namespace mrl::configui
