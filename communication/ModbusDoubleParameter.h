/*
 * Keeps the decoded number apart from the number shown: FValue is what came from the registers,
 * and Value() runs it through the coefficients at each call. Thresholds and both text forms
 * therefore have to start from Value(), while RawValue() gives the number before the polynomial.
 * SetValue takes a raw number, so passing it a result of Value() would apply the polynomial twice.
 */
#pragma once
// The floating-point Modbus parameter: 4- or 8-byte IEEE 754 values through a
// polynomial.
#include <cstdint>
#include <vector>

#include "communication/ModbusParameter.h"
#include "core/Parameter.h"
#include "core/PolynomialTransformation.h"

namespace mrl {

class TModbusDoubleParameter : public TModbusNumericParameter,
                               public IDoublePolynomialTransformation,
                               public IDoubleParameter {
  MRL_PARAMETER_CLASS(TModbusDoubleParameter)
 public:
  explicit TModbusDoubleParameter(TChannel* aOwner);
  static TGUID ParameterIdentifier();

  // IDoubleParameter
  TDoubleThreshold* InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                       TThreshold::TSignificance aSignificance) const override {
    return InnermostThresholdOf<TDoubleThreshold>(aDirection, aSignificance);
  }
  int32_t Decimal() const override { return FDecimal; }
  void SetDecimal(int32_t aDecimal) override { FDecimal = aDecimal; }
  // The polynomial of the decoded value.
  double Value() const override { return ApplyDoublePolynomial(FPolynomialCoefficients, FValue); }
  // Stores the decoded value; NaN or an infinity also puts the parameter in
  // error.
  void SetValue(double aValue) override;
  double RawValue() const { return FValue; }

  // IDoublePolynomialTransformation
  std::vector<double> PolynomialCoefficients() const override { return FPolynomialCoefficients; }
  void SetPolynomialCoefficients(const std::vector<double>& aCoefficients) override {
    FPolynomialCoefficients = aCoefficients;
  }

  bool DecodeValue(const TBytes& aData) override;

  std::string GetInvariantValueString() const override;
  std::string GetValueString() const override;
  std::unique_ptr<TThreshold> CreateThreshold() override;
  void SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TParameter& aParameter) override;

 private:
  // The number before the polynomial; saving and assigning leave it alone.
  double FValue = 0.0;
  // Digits used for the text forms; Value() itself is not rounded to them.
  int32_t FDecimal = 0;
  // With the constant term first, 0 and 1 leave the decoded value unchanged: 0 + 1 * x.
  std::vector<double> FPolynomialCoefficients{0.0, 1.0};
};

}  // namespace mrl
