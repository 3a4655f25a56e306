/*
 * Turns reply bytes into a stored 64-bit integer and supplies its text, thresholds and settings.
 * DecodeValue extracts the number by sign, shift and mask, stores it through SetValue, then checks
 * that the polynomial can be applied to it. The text forms go through Value(), which applies the
 * polynomial at each call, so the stored number stays raw.
 */
#include "communication/ModbusIntegerParameter.h"

#include "communication/TalvoDeviceErrorStrings.h"

#include "communication/ModbusDevice.h"
#include "core/IniFiles.h"
#include "core/PolynomialTransformation.h"
#include "core/TalvoParameter.h"
#include "core/Threshold.h"
#include "platform/Numbers.h"

namespace mrl {

TModbusIntegerParameter::TModbusIntegerParameter(TChannel* aOwner) : TModbusNumericParameter(aOwner) {}

TGUID TModbusIntegerParameter::ParameterIdentifier() {
  static const TGUID id = StringToGUID("{1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}");
  return id;
}

bool TModbusIntegerParameter::DecodeValue(const TBytes& aData) {
  // Registers decode as the maker's instrument memory does: little-endian
  // once the byte order is applied.
  int64_t value = 0;
  // The size is compared first, so a block of the wrong length is never decoded and the earlier
  // value stays in place.
  if (static_cast<int64_t>(aData.size()) != FSize ||
      DecodeTalvoInteger(aData, 0, FSize, FUnsigned, FRightShift, FMask, value) != TTalvoDecodeResult::Ok) {
    SetError(LoadResString(rsModbusInvalidSize));
    return false;
  }
  // Stored before the range check, so after an overflow RawValue() gives the new number although
  // the result is false and the error is set.
  SetValue(value);
  // A polynomial that leaves the 64-bit range would show a wrapped number.
  if (IntegerPolynomialOverflows(FPolynomialCoefficients, value)) {
    SetError(LoadResString(rsValueOutOfRange));
    return false;
  }
  return true;
}

std::string TModbusIntegerParameter::GetInvariantValueString() const { return IntToStr(Value()); }

std::string TModbusIntegerParameter::GetValueString() const { return IntToStr(Value()); }

std::unique_ptr<TThreshold> TModbusIntegerParameter::CreateThreshold() {
  return std::make_unique<TIntegerThreshold>(this);
}

void TModbusIntegerParameter::SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TModbusNumericParameter::SaveParameter(aMemIniFile, aSection);
  aMemIniFile.WriteBool(aSection, "Unsigned", FUnsigned);
  aMemIniFile.WriteInteger(aSection, "RightShift", FRightShift);
  // Needs the unsigned 64-bit form: the default mask has all bits set, which exceeds the largest
  // signed value.
  aMemIniFile.WriteUInt64(aSection, "Mask", FMask);
  WritePolynomialCoefficients(aMemIniFile, aSection, FPolynomialCoefficients);
}

void TModbusIntegerParameter::LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TModbusNumericParameter::LoadParameter(aMemIniFile, aSection);
  FUnsigned = aMemIniFile.ReadBool(aSection, "Unsigned", FUnsigned);
  // The cast keeps the low eight bits, so 256 in the file becomes 0.
  FRightShift = static_cast<uint8_t>(aMemIniFile.ReadInteger(aSection, "RightShift", FRightShift));
  FMask = aMemIniFile.ReadUInt64(aSection, "Mask", FMask);
  ReadPolynomialCoefficients(aMemIniFile, aSection, FPolynomialCoefficients);
}

void TModbusIntegerParameter::Assign(const TParameter& aParameter) {
  TModbusNumericParameter::Assign(aParameter);
  // Decoding settings are copied only from the same kind of parameter; the last reading, FValue,
  // is not.
  if (const auto* p = dynamic_cast<const TModbusIntegerParameter*>(&aParameter)) {
    FUnsigned = p->FUnsigned;
    FRightShift = p->FRightShift;
    FMask = p->FMask;
    FPolynomialCoefficients = p->FPolynomialCoefficients;
  }
}



}  // namespace mrl
