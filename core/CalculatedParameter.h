#pragma once
// The base of calculated parameters.
#include <string>
#include <vector>

#include "core/Parameter.h"
#include "platform/Guid.h"

namespace mrl {

class TMemIniFile;

// A variable of a formula (X0, X1…) and the parameter it is bound to.
struct TFormulaVariable {
  std::string Name;
  TGUID GUID;
};

// The "VariableName<n>"/"VariableGUID<n>" keys of a section, as calculated
// parameters and statistic views store their formulas' variables.
void SaveFormulaVariables(TMemIniFile& aMemIniFile, const std::string& aSection,
                          const std::vector<TFormulaVariable>& aVariables);
std::vector<TFormulaVariable> LoadFormulaVariables(const TMemIniFile& aMemIniFile, const std::string& aSection);

// The base of parameters computed from a formula over other parameters.
// Variables X0, X1... are bound by GUID to parameters of any device. The
// formula engine comes with the calculated kinds (core/CalculatedParameters.h).
class TCalculatedParameter : public TParameter {
 public:
  using TVariable = TFormulaVariable;

  using TParameter::TParameter;
  using TParameter::InitializeParameter;

  bool GetFixed() const override { return false; }
  bool GetDeletable() const override { return true; }
  // "VariableName<i>" and "VariableGUID<i>" per variable, then "Formula".
  void SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  // Reads the variables while "VariableName<i>" exists (a missing GUID is the
  // empty GUID), the formula when present, then prepares. A formula that does
  // not compile leaves the parameter in calculation error instead of failing
  // the load.
  void LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  // Variables bound to parameters of the source's device are re-pointed to
  // the parameters at the same positions on this parameter's device; others
  // keep their GUID. Then the formula.
  void Assign(const TParameter& aParameter) override;
  // Resolves the variables (and, in the kinds, compiles the formula; a
  // formula that does not compile raises EExpressionError).
  virtual void Prepare();
  // Evaluates the formula into the value; sets the error state.
  virtual void CalculateValue() = 0;

  // Variables "X0", "X1"... bound in order to aVariables, the formula, then
  // Prepare.
  void InitializeParameter(const std::vector<TParameter*>& aVariables, const std::string& aFormula);
  // The formula with each variable name whose parameter exists replaced by
  // that parameter's braced GUID.
  std::string ResolvedFormula() const;
  // Some variable's parameter cannot be found or lies on another device.
  bool HasExternalVariables() const;

  std::vector<TVariable>& Variables() { return FVariables; }
  const std::vector<TVariable>& Variables() const { return FVariables; }
  const std::string& Formula() const { return FFormula; }
  void SetFormula(const std::string& aFormula) { FFormula = aFormula; }

 protected:
  // A variable whose parameter Prepare found.
  struct TPreparedVariable {
    std::string Name;
    TParameter* Parameter;
  };

  std::vector<TVariable> FVariables;
  std::string FFormula;
  // Rebuilt by Prepare: one entry per name, in list order.
  std::vector<TPreparedVariable> FPreparedVariables;
};

}  // namespace mrl
