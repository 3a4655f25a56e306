#include "communication/ModbusIntegerParameter.h"

#include <cmath>
#include <limits>

#include "communication/ModbusDevice.h"
#include "core/IniFiles.h"
#include "core/Threshold.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsModbusValueOutOfRange, "The value is out of range!"},
};

// Nearest integer, ties to even; empty outside the 64-bit range or for NaN.
std::optional<int64_t> RoundHalfEven(double aValue) {
  if (!(aValue >= -9223372036854775808.0 && aValue < 9223372036854775808.0)) return std::nullopt;
  double result = std::floor(aValue);
  const double fraction = aValue - result;
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(result, 2.0) != 0.0)) result += 1.0;
  if (result >= 9223372036854775808.0) return std::nullopt;
  return static_cast<int64_t>(result);
}

}  // namespace

std::optional<int64_t> ModbusIntegerPolynomial(const std::vector<int64_t>& aCoefficients, int64_t aValue) {
  if (aCoefficients.empty()) return 0;
  int64_t result = aCoefficients[0];
  const double x = static_cast<double>(aValue);
  double power = 1.0;
  for (size_t i = 1; i < aCoefficients.size(); ++i) {
    power *= x;
    if (aCoefficients[i] == 0) continue;
    int64_t term = aValue;
    if (i > 1) {
      const auto rounded = RoundHalfEven(power);
      if (!rounded) return std::nullopt;
      term = *rounded;
    }
    int64_t product;
    if (__builtin_mul_overflow(aCoefficients[i], term, &product)) return std::nullopt;
    if (__builtin_add_overflow(result, product, &result)) return std::nullopt;
  }
  return result;
}

TModbusIntegerParameter::TModbusIntegerParameter(TChannel* aOwner) : TModbusNumericParameter(aOwner) {}

TGUID TModbusIntegerParameter::ParameterIdentifier() {
  static const TGUID id = StringToGUID("{1FC8B457-AEC4-4916-92AE-ECBCB98A4B22}");
  return id;
}

int64_t TModbusIntegerParameter::Value() const {
  if (const auto v = ModbusIntegerPolynomial(FPolynomialCoefficients, FValue)) return *v;
  // Saturate towards the side the exact result lies on.
  long double approx = 0;
  long double power = 1;
  for (size_t i = 0; i < FPolynomialCoefficients.size(); ++i) {
    if (i > 0) power *= static_cast<long double>(FValue);
    approx += static_cast<long double>(FPolynomialCoefficients[i]) * power;
  }
  return approx < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

bool TModbusIntegerParameter::DecodeValue(const TBytes& aData) {
  if (static_cast<int64_t>(aData.size()) != FSize || (FSize != 1 && FSize != 2 && FSize != 4 && FSize != 8)) {
    SetError(LoadResString(rsModbusInvalidSize));
    return false;
  }
  uint64_t raw = 0;
  for (size_t i = aData.size(); i-- > 0;) raw = raw << 8 | aData[i];
  if (FSize < 8 && !FUnsigned) {
    const unsigned bits = static_cast<unsigned>(FSize) * 8;
    const uint64_t sign = uint64_t{1} << (bits - 1);
    if (raw & sign) raw |= ~((uint64_t{1} << bits) - 1);
  }
  raw >>= (FRightShift % 64);
  raw &= FMask;
  SetValue(static_cast<int64_t>(raw));
  if (!ModbusIntegerPolynomial(FPolynomialCoefficients, FValue)) SetError(LoadResString(rsModbusValueOutOfRange));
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
  aMemIniFile.WriteUInt64(aSection, "Mask", FMask);
  for (size_t i = 0; i < FPolynomialCoefficients.size(); ++i)
    aMemIniFile.WriteInt64(aSection, "PolynomialCoefficient" + std::to_string(i), FPolynomialCoefficients[i]);
}

void TModbusIntegerParameter::LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TModbusNumericParameter::LoadParameter(aMemIniFile, aSection);
  FUnsigned = aMemIniFile.ReadBool(aSection, "Unsigned", FUnsigned);
  FRightShift = static_cast<uint8_t>(aMemIniFile.ReadInteger(aSection, "RightShift", FRightShift));
  FMask = aMemIniFile.ReadUInt64(aSection, "Mask", FMask);
  for (size_t i = 0;; ++i) {
    const std::string key = "PolynomialCoefficient" + std::to_string(i);
    if (!aMemIniFile.ValueExists(aSection, key)) break;
    // The run of keys from 0 decides the length.
    FPolynomialCoefficients.resize(i + 1, 0);
    FPolynomialCoefficients[i] = aMemIniFile.ReadInt64(aSection, key, FPolynomialCoefficients[i]);
  }
}

void TModbusIntegerParameter::Assign(const TParameter& aParameter) {
  TModbusNumericParameter::Assign(aParameter);
  if (const auto* p = dynamic_cast<const TModbusIntegerParameter*>(&aParameter)) {
    FUnsigned = p->FUnsigned;
    FRightShift = p->FRightShift;
    FMask = p->FMask;
    FPolynomialCoefficients = p->FPolynomialCoefficients;
  }
}

void RegisterModbusIntegerParameter() { RegisterParameterClass(TModbusIntegerParameter::StaticClass()); }

}  // namespace mrl
