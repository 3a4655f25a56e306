#pragma once
// Plain measured parameters whose values their device sets from outside (the
// remote device copies them from another instance): a numeric base with
// units, a floating-point and an integer kind. No addressing of their own.
#include <cstdint>
#include <memory>
#include <string>

#include "core/MeasuredParameter.h"
#include "core/Parameter.h"

namespace mrl {

class TMeasuredNumericParameter : public TMeasuredParameter, public virtual INumericParameter {
 public:
  using TMeasuredParameter::TMeasuredParameter;

  std::string Units() const override { return FUnits; }
  void SetUnits(const std::string& aUnits) override { FUnits = aUnits; }

  // The inherited names followed by ", units".
  std::string GetFullName() const override;
  std::string GetShortName() const override;
  void SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TParameter& aParameter) override;

 protected:
  std::string FUnits;
};

class TMeasuredDoubleParameter : public TMeasuredNumericParameter, public IDoubleParameter {
  MRL_PARAMETER_CLASS(TMeasuredDoubleParameter)
 public:
  using TMeasuredNumericParameter::TMeasuredNumericParameter;
  // {B2461D2E-9C0B-4DF7-A53D-26F2CE6D1A42}
  static TGUID ParameterIdentifier();

  TDoubleThreshold* InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                       TThreshold::TSignificance aSignificance) const override;
  int32_t Decimal() const override { return FDecimal; }
  void SetDecimal(int32_t aDecimal) override { FDecimal = aDecimal; }
  double Value() const override { return FValue; }
  // Stores the value; NaN or an infinity also puts the parameter in error.
  void SetValue(double aValue) override;

  std::string GetInvariantValueString() const override;
  std::string GetValueString() const override;
  std::unique_ptr<TThreshold> CreateThreshold() override;
  void SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  void Assign(const TParameter& aParameter) override;

 private:
  double FValue = 0.0;
  int32_t FDecimal = 0;
};

class TMeasuredIntegerParameter : public TMeasuredNumericParameter, public IIntegerParameter {
  MRL_PARAMETER_CLASS(TMeasuredIntegerParameter)
 public:
  using TMeasuredNumericParameter::TMeasuredNumericParameter;
  // {F4A54320-9AF9-46A4-9F67-F0A73C777F0D}
  static TGUID ParameterIdentifier();

  TIntegerThreshold* InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                        TThreshold::TSignificance aSignificance) const override;
  int64_t Value() const override { return FValue; }
  void SetValue(int64_t aValue) override { FValue = aValue; }

  std::string GetInvariantValueString() const override;
  std::string GetValueString() const override;
  std::unique_ptr<TThreshold> CreateThreshold() override;

 private:
  int64_t FValue = 0;
};

// Registers the double and the integer kind, once.
void RegisterMeasuredParameters();

}  // namespace mrl
