#pragma once
// Plain measured parameters whose values their device sets from outside (the
// remote device copies them from another instance): a numeric base with
// units, a floating-point and an integer kind. No addressing of their own.
#include <cstdint>
#include <memory>
#include <string>

#include "core/MeasuredParameter.h"
#include "core/NumericParameter.h"
#include "core/Parameter.h"

namespace mrl {

class TMeasuredNumericParameter : public TNumericParameterOf<TMeasuredParameter> {
 public:
  using TNumericParameterOf::TNumericParameterOf;
};

class TMeasuredDoubleParameter : public TDoubleParameterOf<TMeasuredNumericParameter> {
  MRL_PARAMETER_CLASS(TMeasuredDoubleParameter)
 public:
  using TDoubleParameterOf::TDoubleParameterOf;
  // {B2461D2E-9C0B-4DF7-A53D-26F2CE6D1A42}
  static TGUID ParameterIdentifier();

  double Value() const override { return FValue; }
  // Stores the value; NaN or an infinity also puts the parameter in error.
  void SetValue(double aValue) override { StoreMeasuredValue(FValue, aValue); }

 private:
  double FValue = 0.0;
};

class TMeasuredIntegerParameter : public TIntegerParameterOf<TMeasuredNumericParameter> {
  MRL_PARAMETER_CLASS(TMeasuredIntegerParameter)
 public:
  using TIntegerParameterOf::TIntegerParameterOf;
  // {F4A54320-9AF9-46A4-9F67-F0A73C777F0D}
  static TGUID ParameterIdentifier();

  int64_t Value() const override { return FValue; }
  void SetValue(int64_t aValue) override { FValue = aValue; }

 private:
  int64_t FValue = 0;
};

// Registers the double and the integer kind, once.
void RegisterMeasuredParameters();

}  // namespace mrl
