#pragma once
// The integer Modbus parameter: 1-, 2-, 4- or 8-byte integers with sign,
// shift and mask, through an integer polynomial.
#include <cstdint>
#include <vector>

#include "communication/ModbusParameter.h"
#include "core/Parameter.h"
#include "core/PolynomialTransformation.h"

namespace mrl {

class TModbusIntegerParameter : public TModbusNumericParameter,
                                public IIntegerPolynomialTransformation,
                                public IIntegerParameter {
  MRL_PARAMETER_CLASS(TModbusIntegerParameter)
 public:
  explicit TModbusIntegerParameter(TChannel* aOwner);
  static TGUID ParameterIdentifier();

  // IIntegerParameter
  TIntegerThreshold* InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                        TThreshold::TSignificance aSignificance) const override {
    return InnermostThresholdOf<TIntegerThreshold>(aDirection, aSignificance);
  }
  // The polynomial of the decoded value, by the rule of the maker's-protocol
  // integer kind.
  int64_t Value() const override { return ApplyIntegerPolynomial(FPolynomialCoefficients, FValue); }
  void SetValue(int64_t aValue) override { FValue = aValue; }
  int64_t RawValue() const { return FValue; }

  bool Unsigned() const { return FUnsigned; }
  void SetUnsigned(bool aValue) { FUnsigned = aValue; }
  uint8_t RightShift() const { return FRightShift; }
  void SetRightShift(uint8_t aValue) { FRightShift = aValue; }
  uint64_t Mask() const { return FMask; }
  void SetMask(uint64_t aValue) { FMask = aValue; }

  // IIntegerPolynomialTransformation
  std::vector<int64_t> PolynomialCoefficients() const override { return FPolynomialCoefficients; }
  void SetPolynomialCoefficients(const std::vector<int64_t>& aCoefficients) override {
    FPolynomialCoefficients = aCoefficients;
  }

  // Sign- or zero-extends, shifts right (mod 64) and masks; stores the value.
  bool DecodeValue(const TBytes& aData) override;

  std::string GetInvariantValueString() const override;
  std::string GetValueString() const override;
  std::unique_ptr<TThreshold> CreateThreshold() override;
  void SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TParameter& aParameter) override;

 private:
  bool FUnsigned = false;
  uint8_t FRightShift = 0;
  uint64_t FMask = ~uint64_t{0};
  int64_t FValue = 0;
  std::vector<int64_t> FPolynomialCoefficients{0, 1};
};

}  // namespace mrl
