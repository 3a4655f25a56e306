/*
 * Turns the data bytes of a reply into a stored double and back into text, settings and
 * thresholds. DecodeValue hands its result to SetValue, which keeps the raw number; the polynomial
 * is applied when Value() is called, so new coefficients change the shown text without another
 * read. Saving, loading and copying call the base class first and then handle the decimals and
 * coefficients.
 */
#include "communication/ModbusDoubleParameter.h"

#include <cmath>

#include "communication/ModbusDevice.h"
#include "core/IniFiles.h"
#include "core/TalvoParameter.h"
#include "core/Threshold.h"
#include "platform/Numbers.h"

namespace mrl {

TModbusDoubleParameter::TModbusDoubleParameter(TChannel* aOwner) : TModbusNumericParameter(aOwner) {}

TGUID TModbusDoubleParameter::ParameterIdentifier() {
  static const TGUID id = StringToGUID("{F4E244CF-8352-45FB-BDA0-21EC5943EFBF}");
  return id;
}

void TModbusDoubleParameter::SetValue(double aValue) {
  FValue = aValue;
  // The same text as the maker's-protocol kind gives.
  if (!std::isfinite(aValue)) SetError(LoadResString(rsValueIsNotFloatingPoint));
}

bool TModbusDoubleParameter::DecodeValue(const TBytes& aData) {
  // Registers decode as the maker's instrument memory does: little-endian
  // once the byte order is applied.
  double value = 0.0;
  // The byte count must equal FSize exactly: with FSize 4, a block of 8 bytes is refused. On this
  // path FValue keeps its earlier number and only the error is set.
  if (static_cast<int64_t>(aData.size()) != FSize ||
      DecodeTalvoDouble(aData, 0, FSize, value) != TTalvoDecodeResult::Ok) {
    SetError(LoadResString(rsModbusInvalidSize));
    return false;
  }
  // A NaN or infinity still returns true here: the bytes were decoded, and SetValue records the
  // error.
  SetValue(value);
  return true;
}

std::string TModbusDoubleParameter::GetInvariantValueString() const { return FormatFixed(Value(), FDecimal); }

// The platform offers no locale-specific decimal separator; the display text
// uses the invariant one.
std::string TModbusDoubleParameter::GetValueString() const { return FormatFixed(Value(), FDecimal); }

std::unique_ptr<TThreshold> TModbusDoubleParameter::CreateThreshold() {
  return std::make_unique<TDoubleThreshold>(this);
}

void TModbusDoubleParameter::SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TModbusNumericParameter::SaveParameter(aMemIniFile, aSection);
  aMemIniFile.WriteInteger(aSection, "Decimal", FDecimal);
  WritePolynomialCoefficients(aMemIniFile, aSection, FPolynomialCoefficients);
}

void TModbusDoubleParameter::LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TModbusNumericParameter::LoadParameter(aMemIniFile, aSection);
  // The current value is passed as the default, here and in the base classes' loads.
  FDecimal = aMemIniFile.ReadInteger(aSection, "Decimal", FDecimal);
  ReadPolynomialCoefficients(aMemIniFile, aSection, FPolynomialCoefficients);
}

void TModbusDoubleParameter::Assign(const TParameter& aParameter) {
  TModbusNumericParameter::Assign(aParameter);
  // Another kind of parameter gets no further than the base copy. FValue is left out, since it is
  // a reading and not a setting.
  if (const auto* p = dynamic_cast<const TModbusDoubleParameter*>(&aParameter)) {
    FDecimal = p->FDecimal;
    FPolynomialCoefficients = p->FPolynomialCoefficients;
  }
}



}  // namespace mrl
