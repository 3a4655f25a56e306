#pragma once
// The calculated parameter kinds: the numeric base with units and the double
// kind, which rewrites its formula for the formula engine, compiles it once
// per Prepare and evaluates it on every poll.
//
// The formula's variables are read as Self.V["X0"]: a variable whose
// parameter is missing, inactive, not polled or in error puts this parameter
// in error with a text saying so and reads NaN. A result that is NaN or
// infinite is a calculation error: the value becomes NaN, never a number.
//
// Prepare runs on the main thread (load, start of polling); CalculateValue on
// the device's polling thread under the device's monitor. Variables of other
// devices are read without their monitors.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/CalculatedParameter.h"
#include "core/LanguageManager.h"
#include "core/NumericParameter.h"
#include "core/Parameter.h"
#include "platform/Expression.h"
#include "platform/Guid.h"

namespace mrl {

// A stored formula as the engine compiles it: the calculation functions get
// their scope "CCF" and every variable name (X0, X1...) becomes an indexed
// read of V on aScope.
std::string RewriteCalculatedFormula(const std::string& aFormula, std::string_view aScope);

class TCalculatedNumericParameter : public TNumericParameterOf<TCalculatedParameter> {
 public:
  using TNumericParameterOf::TNumericParameterOf;
};

class TCalculatedDoubleParameter : public TDoubleParameterOf<TCalculatedNumericParameter> {
  MRL_PARAMETER_CLASS(TCalculatedDoubleParameter)
 public:
  explicit TCalculatedDoubleParameter(TChannel* aOwner);
  TCalculatedDoubleParameter(TChannel* aOwner, uint32_t aD1);

  static TGUID ParameterIdentifier();

  double Value() const override { return FValue; }
  void SetValue(double aValue) override { FValue = aValue; }

  // The value of a variable as the formula reads it; sets the error flag and
  // text as a read during the calculation does.
  double V(std::string_view aName);

  // Resolves the variables and compiles the rewritten formula. A formula that
  // does not compile raises EExpressionError whose position counts in the
  // user's formula; the expression then stays uncompiled.
  void Prepare() override;
  void CalculateValue() override;

  // The compiled expression (for tests and diagnostics).
  const TExpression& Expression() const { return FExpression; }

 private:
  static int ResolveVariable(void* aContext, std::string_view aName);
  static double ReadVariable(void* aContext, int aSlot);
  double ReadPrepared(const TParameter* aParameter);

  double FValue = 0.0;
  TExpression FExpression;
};

MRL_RESOURCESTRING(rsCalculatedVariableNotFound, "Переменная формулы не найдена!");
MRL_RESOURCESTRING(rsCalculatedVariableInactive, "Переменная формулы неактивна!");
MRL_RESOURCESTRING(rsCalculatedVariableNotPolling, "Переменная формулы не опрашивается!");
MRL_RESOURCESTRING(rsCalculatedVariableError, "Ошибка переменной формулы!");
MRL_RESOURCESTRING(rsCalculatedCalculationError, "Ошибка вычисления!");

}  // namespace mrl
