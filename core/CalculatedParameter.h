#pragma once
// The base of calculated parameters.
#include <string>
#include <vector>

#include "core/Parameter.h"
#include "platform/Guid.h"

namespace mrl {

// The base of parameters computed from a formula over other parameters.
// Variables X0, X1... are bound by GUID to parameters of any device. The
// formula engine, the INI keys and the copying of variables come with the
// calculated kinds.
class TCalculatedParameter : public TParameter {
 public:
  struct TVariable {
    std::string Name;
    TGUID GUID;
  };

  using TParameter::TParameter;

  bool GetFixed() const override { return false; }
  bool GetDeletable() const override { return true; }
  // Resolves the variables (and, in the kinds, compiles the formula).
  virtual void Prepare() {}
  // Evaluates the formula into the value; sets the error state.
  virtual void CalculateValue() = 0;

  // Some variable's parameter cannot be found or lies on another device.
  bool HasExternalVariables() const;

  std::vector<TVariable>& Variables() { return FVariables; }
  const std::vector<TVariable>& Variables() const { return FVariables; }
  const std::string& Formula() const { return FFormula; }
  void SetFormula(const std::string& aFormula) { FFormula = aFormula; }

 protected:
  std::vector<TVariable> FVariables;
  std::string FFormula;
};

}  // namespace mrl
