#pragma once
// The rules of the statistic view editor, without its widgets: which
// formulas are valid over the parameters a window shows, how variables are
// named and listed, and the help text.
#include <string>
#include <string_view>
#include <vector>

#include "core/CalculatedParameter.h"
#include "core/LanguageManager.h"

namespace mrl {

class TParameter;

// The formula as the validation compiles it: the calculation functions
// prefixed as for a run, the special variables as constants
// (LastValidValue, LastValidTimestamp 1, Timestamp 2, in any case), and each
// whole X<digits> token that names a variable bound to one of aAvailable as
// 1. A token is whole only as written: X1 inside X10 or AX1 is not X1, and
// x1 is not X1 (a run reads names as written too).
std::string PrepareValidationExpression(std::string_view aFormula, const std::vector<TFormulaVariable>& aVariables,
                                        const std::vector<TParameter*>& aAvailable);
// True when the test text compiles against the calculation functions alone
// and evaluates. Arithmetic is IEEE: a formula that divides by zero for the
// test values (X0/(X1-1)) is still valid. A variable whose parameter the
// window does not show stays a bare name, which never compiles.
bool ValidateStatisticViewSettings(std::string_view aFormula, const std::vector<TFormulaVariable>& aVariables,
                                   const std::vector<TParameter*>& aAvailable);

// The editor's variables: (name, parameter GUID) pairs of its own.
class TStatisticViewSettingsModel {
 public:
  struct TRow {
    std::string Name;
    std::string Parameter;  // short path and short name, or the "not found" text
  };

  std::vector<TParameter*> AvailableParameters;
  std::vector<TFormulaVariable> Variables;

  // The available parameter of that GUID; null when the window does not
  // show it.
  TParameter* Available(const TGUID& aGUID) const;
  // Sorted by name as text, letter case ignored: X0, X1, X10, X2 ...
  std::vector<TRow> Rows() const;
  // One row per available parameter: its short path and short name.
  std::vector<std::vector<std::string>> AvailableRows() const;
  // "X<n>" with the smallest n, from the number of variables up, that no
  // variable uses.
  std::string NextVariableName() const;
  // Binds a new variable to the available parameter at aIndex; returns its
  // name, or empty when that parameter has a variable already (or the index
  // is out of range).
  std::string AddVariable(int aIndex);
  // False when no variable has that name.
  bool RemoveVariable(const std::string& aName);
  bool Validate(std::string_view aFormula) const;
};

MRL_RESOURCESTRING(rsStatisticViewParameterNotFound, "<параметр не найден!>");
MRL_RESOURCESTRING(rsStatisticViewAvailableParameters, "Доступные параметры");
MRL_RESOURCESTRING(rsStatisticViewParameter, "Параметр");
MRL_RESOURCESTRING(rsStatisticViewDeleteVariable, "Удалить переменную %s?");
MRL_RESOURCESTRING(rsStatisticViewHelpCaption, "Вычисляемые представления");
MRL_RESOURCESTRING(rsStatisticViewFloatingPoint, "Число с плавающей точкой");

// The help lines in the current language, joined by line breaks (empty
// lines between the groups).
std::string StatisticViewHelpText();

}  // namespace mrl
