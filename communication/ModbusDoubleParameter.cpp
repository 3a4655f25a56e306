#include "communication/ModbusDoubleParameter.h"

#include <cmath>
#include <cstring>

#include "communication/ModbusDevice.h"
#include "core/IniFiles.h"
#include "core/Threshold.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsModbusValueIsNotFloatingPoint, "The value is not a valid floating point value!"},
};

}  // namespace

TModbusDoubleParameter::TModbusDoubleParameter(TChannel* aOwner) : TModbusNumericParameter(aOwner) {}

TGUID TModbusDoubleParameter::ParameterIdentifier() {
  static const TGUID id = StringToGUID("{F4E244CF-8352-45FB-BDA0-21EC5943EFBF}");
  return id;
}

double TModbusDoubleParameter::Value() const {
  double result = 0.0;
  double power = 1.0;
  for (size_t i = 0; i < FPolynomialCoefficients.size(); ++i) {
    if (i > 0) power *= FValue;
    result += FPolynomialCoefficients[i] * power;
  }
  return result;
}

void TModbusDoubleParameter::SetValue(double aValue) {
  FValue = aValue;
  if (!std::isfinite(aValue)) SetError(LoadResString(rsModbusValueIsNotFloatingPoint));
}

bool TModbusDoubleParameter::DecodeValue(const TBytes& aData) {
  if (FSize == 4 && aData.size() == 4) {
    uint32_t bits = 0;
    for (int i = 3; i >= 0; --i) bits = bits << 8 | aData[i];
    float f;
    std::memcpy(&f, &bits, sizeof f);
    SetValue(static_cast<double>(f));
    return true;
  }
  if (FSize == 8 && aData.size() == 8) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | aData[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    SetValue(d);
    return true;
  }
  SetError(LoadResString(rsModbusInvalidSize));
  return false;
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
  for (size_t i = 0; i < FPolynomialCoefficients.size(); ++i)
    aMemIniFile.WriteFloat(aSection, "PolynomialCoefficient" + std::to_string(i), FPolynomialCoefficients[i]);
}

void TModbusDoubleParameter::LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TModbusNumericParameter::LoadParameter(aMemIniFile, aSection);
  FDecimal = aMemIniFile.ReadInteger(aSection, "Decimal", FDecimal);
  for (size_t i = 0;; ++i) {
    const std::string key = "PolynomialCoefficient" + std::to_string(i);
    if (!aMemIniFile.ValueExists(aSection, key)) break;
    // The run of keys from 0 decides the length.
    FPolynomialCoefficients.resize(i + 1, 0.0);
    FPolynomialCoefficients[i] = aMemIniFile.ReadFloat(aSection, key, FPolynomialCoefficients[i]);
  }
}

void TModbusDoubleParameter::Assign(const TParameter& aParameter) {
  TModbusNumericParameter::Assign(aParameter);
  if (const auto* p = dynamic_cast<const TModbusDoubleParameter*>(&aParameter)) {
    FDecimal = p->FDecimal;
    FPolynomialCoefficients = p->FPolynomialCoefficients;
  }
}

void RegisterModbusDoubleParameter() { RegisterParameterClass(TModbusDoubleParameter::StaticClass()); }

}  // namespace mrl
