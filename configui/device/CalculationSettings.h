#pragma once
// What a calculated parameter computes: variables X0, X1... bound to other
// parameters and a formula over them. The formula is checked the way the
// calculation will read it; two rules guard the variables: a parameter is
// never its own variable, nor a later parameter of its own device.
#include <string>
#include <vector>

#include "configui/device/ParameterSettings.h"
#include "core/CalculatedParameter.h"
#include "core/Channel.h"
#include "core/LanguageManager.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsCalculationVariablesLabel, "Переменные");
MRL_RESOURCESTRING(rsCalculationDesignation, "Обозначение");
MRL_RESOURCESTRING(rsCalculationParameter, "Параметр");
MRL_RESOURCESTRING(rsCalculationAddVariable, "Добавить переменную");
MRL_RESOURCESTRING(rsCalculationRemoveVariable, "Удалить переменную");
MRL_RESOURCESTRING(rsCalculationEditVariable, "Изменить переменную");
MRL_RESOURCESTRING(rsCalculationFormulaLabel, "Формула");
MRL_RESOURCESTRING(rsCalculationHelp, "Помощь");
MRL_RESOURCESTRING(rsCalculationParameterNotFound, "<параметр не найден!>");
MRL_RESOURCESTRING(rsCalculationSelfVariable,
                   "Вычисляемый параметр не может быть использован в качестве переменной для самого себя!");
MRL_RESOURCESTRING(rsCalculationLaterVariable,
                   "Параметр этого же прибора, расположенный выше по структуре, не может быть использован в "
                   "качестве переменной!");
MRL_RESOURCESTRING(rsCalculationAlreadyBound, "Параметр уже присутствует в списке как переменная %s!");
MRL_RESOURCESTRING(rsCalculationRemoveQuestion, "Удалить переменную %s?");
MRL_RESOURCESTRING(rsCalculationPickParameters, "Выберите параметры");
MRL_RESOURCESTRING(rsCalculationPickParameter, "Выберите параметр");
MRL_RESOURCESTRING(rsCalculationHelpCaption, "Вычисляемые (пересчётные) параметры");

// The help window's lines, groups apart by an empty line.
std::string CalculationHelpText();

// The formula as it is tested: the calculation functions get their scope
// and every whole identifier that names a variable with an existing
// parameter becomes "1".
std::string SubstituteVariables(const std::string& aFormula, const std::vector<TFormulaVariable>& aVariables);
// The formula compiles and evaluates with the variables substituted.
bool FormulaValid(const std::string& aFormula, const std::vector<TFormulaVariable>& aVariables);

class TCalculationSettingsModel : public IParameterSettingsModel {
 public:
  void GetSettings(TParameter& aParameter) override;
  void GetSettings(const std::vector<TParameter*>& aParameters);
  // Loads a copy of the source for a new parameter of the destination
  // channel: variables bound to the source's own device follow to the
  // destination device's parameters at the same positions, when it has all
  // of them.
  void SmartGetSettings(const TCalculatedParameter& aSource, const TChannel& aDestination);
  void SetSettings(TParameter& aParameter) override;
  void ApplyRestrictions(const TDevice*) override {}
  void ApplyRestrictions(const TParameter&) override {}
  void ApplyRestrictions(TParameterClass) override {}
  bool Valid() const override;
  TViewState ViewState() const override;

  // Letters typed become upper case.
  void SetFormula(const std::string& aText);
  const std::string& Formula() const { return FFormula; }
  const std::vector<TFormulaVariable>& Variables() const { return FVariables; }
  // Name and parameter text of each row.
  std::vector<std::pair<std::string, std::string>> Rows() const;
  void Select(int aRow) { FSelected = aRow; }
  int Selected() const { return FSelected; }

  // Each throws EFormRule (and changes nothing) when a rule is broken.
  void AddVariables(const std::vector<const TParameter*>& aChosen);
  void EditSelectedVariable(const TParameter& aChosen);
  std::string RemoveQuestion() const;
  void RemoveSelectedVariable();

 private:
  void Sort();
  void CheckRules(const TParameter& aChosen, bool aOrderFirst) const;

  std::vector<const TCalculatedParameter*> FCalculatedParameters;
  std::vector<TFormulaVariable> FVariables;
  std::string FFormula;
  int FSelected = -1;
};

}  // namespace mrl::configui
