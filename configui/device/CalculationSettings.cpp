/*
 * Edits the variables and formula of calculated parameters through a model that works on its own
 * copies. A GetSettings or SmartGetSettings call fills the model, edits change only the copies,
 * and SetSettings writes them into a parameter. Validity is decided by a trial run: each usable
 * variable in the formula is replaced by a constant, then the text is compiled and evaluated. The
 * selected row is an index into the variable list, which is kept sorted by name, so Rows,
 * selection and removal all rely on that one order.
 */
#include "configui/device/CalculationSettings.h"

#include <algorithm>
#include <cctype>

#include "core/CalculationFunctions.h"
#include "core/Device.h"
#include "platform/Expression.h"
#include "platform/Text.h"

namespace mrl::configui {

namespace {

// Entries are keyed by the address of the resource string, not by its text, so rewording the
// Russian string does not break the pairing.
const TEnglishTwins kTwins{
    {&rsCalculationVariablesLabel, "Variables"},
    {&rsCalculationDesignation, "Designation"},
    {&rsCalculationParameter, "Parameter"},
    {&rsCalculationAddVariable, "Add variable"},
    {&rsCalculationRemoveVariable, "Delete variable"},
    {&rsCalculationFormulaLabel, "Formula"},
    {&rsCalculationHelp, "Help"},
    {&rsCalculationParameterNotFound, "<parameter not found!>"},
    {&rsCalculationSelfVariable, "A calculated parameter cannot be used as a variable for itself!"},
    {&rsCalculationLaterVariable,
     "A parameter of the same device located higher in the structure cannot be used as a variable!"},
    {&rsCalculationAlreadyBound, "The parameter is already present in the list as variable %s!"},
    {&rsCalculationRemoveQuestion, "Delete variable %s?"},
    {&rsCalculationPickParameters, "Select parameters"},
    {&rsCalculationPickParameter, "Select parameter"},
    {&rsCalculationHelpCaption, "Calculated parameters"},
};

// Position matters here: the English twins refer to these lines by index, and CalculationHelpText
// places its empty lines by index. Inserting or removing a line means renumbering kHelpTwins, the
// group ends and the loop bound of 20.
constexpr TResourceString kHelpLines[] = {
    {"Общая информация о пересчёте:"},
    {"Поддерживаемые операнды: константы и переменные (другие измеряемые и вычисляемые параметры)."},
    {"Поддерживаемые операции и операторы: сложение (+), вычитание (-), умножение (*), деление (/)."},
    {"Десятичный разделитель - точка (.)."},
    {"Функции общего назначения:"},
    {"Min(A, B) - возвращает минимальный аргумент (возможно каскадное использование);"},
    {"Max(A, B) - возвращает максимальный аргумент (возможно каскадное использование);"},
    {"Функции пересчёта единиц измерения влажности:"},
    {"RHumToDP(°C, %) - конвертирует значение процентов относительной влажности в градусы точки росы;"},
    {"RHumToPPM(°C, %) - конвертирует значение процентов относительной влажности в миллионные доли;"},
    {"RHumToGM3(°C, %) - конвертирует значение процентов относительной влажности в граммы на кубический метр;"},
    {"DPToRHum(°C, °Cтр) - конвертирует значение градусов точки росы в проценты относительной влажности;"},
    {"DPToPPM(°C, °Cтр) - конвертирует значение градусов точки росы в миллионные доли;"},
    {"DPToMGM3(°C, °Cтр) - конвертирует значение относительной влажности в миллиграммы на кубический метр."},
    {"Функции расчёта температурных значений:"},
    {"SWVT(мбар) - вычисляет значение температуры, соответствующей данному давлению (упругости) насыщенного "
     "водяного пара;"},
    {"TL1(°Cв, °Cчс, %, гПа) - исходя из значений температуры воздуха, температуры внутри чёрной сферы, "
     "относительной влажности и атмосферного давления вычисляет первый индекс тепловой нагрузки среды (ТНС1);"},
    {"TL2(°Cв, °Cчс, %, гПа) - исходя из значений температуры воздуха, температуры внутри чёрной сферы, "
     "относительной влажности и атмосферного давления вычисляет второй индекс тепловой нагрузки среды (ТНС2)."},
    {"Функции расчёта значений давления:"},
    {"SWVP(°C) - вычисляет значение давления (упругости) [мбар] насыщенного водяного пара при данной температуре;"},
};

// Entry i has to translate kHelpLines[i]; nothing checks that the two texts belong together.
const TEnglishTwins kHelpTwins{
    {&kHelpLines[0], "General information about the calculation:"},
    {&kHelpLines[1], "Supported operands: constants and variables (other measured and calculated parameters)."},
    {&kHelpLines[2], "Supported operations and operators: addition (+), subtraction (-), multiplication (*), division (/)."},
    {&kHelpLines[3], "The decimal separator is a period (.)."},
    {&kHelpLines[4], "General purpose functions:"},
    {&kHelpLines[5], "Min(A, B) - returns the minimum argument (cascading is possible);"},
    {&kHelpLines[6], "Max(A, B) - returns the maximum argument (cascading is possible);"},
    {&kHelpLines[7], "Humidity units conversion functions:"},
    {&kHelpLines[8], "RHumToDP(°C, %) - converts the relative humidity percentage value to dew point;"},
    {&kHelpLines[9], "RHumToPPM(°C, %) - converts relative humidity percentage values to parts per million;"},
    {&kHelpLines[10], "RHumToGM3(°C, %) - converts the relative humidity percentage value to grams per cubic meter;"},
    {&kHelpLines[11], "DPToRHum(°C, °Cdp) - converts dew point values to percent relative humidity;"},
    {&kHelpLines[12], "DPToPPM(°C, °Cdp) - converts dew point values to parts per million;"},
    {&kHelpLines[13], "DPToMGM3(°C, °Cdp) - converts relative humidity to milligrams per cubic meter."},
    {&kHelpLines[14], "Temperature values calculation functions:"},
    {&kHelpLines[15], "SWVT(mbar) - finds the temperature value corresponding to the given pressure (elasticity) of "
                      "saturated water vapor;"},
    {&kHelpLines[16], "TL1(°Ca, °Cbs, %, hPa) - from the values of air temperature, temperature inside the black "
                      "sphere and relative humidity, calculates the first index of heat load of the environment (THL1);"},
    {&kHelpLines[17], "TL2(°Ca, °Cbs, %, hPa) - from the values of air temperature, temperature inside the black "
                      "sphere and relative humidity, calculates the second index of heat load of the environment (THL2);"},
    {&kHelpLines[18], "Pressure values calculation functions:"},
    {&kHelpLines[19], "SWVP(°C) - calculates the value of pressure (elasticity) [mbar] of saturated water vapor at a "
                      "given temperature."},
};

}  // namespace

std::string CalculationHelpText() {
  // Four, three, seven, four and two lines.
  static const int kGroupEnds[] = {4, 7, 14, 18};
  std::string text;
  for (int i = 0; i < 20; ++i) {
    text += LoadResString(kHelpLines[i]) + "\n";
    for (int end : kGroupEnds)
      if (i + 1 == end) text += "\n";
  }
  return text;
}

namespace {

// The cast to unsigned char is required: the cctype functions are undefined for negative values,
// which a plain char can hold for the bytes of non-ASCII text.
bool IdentifierStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IdentifierPart(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Replaces the first %s only, and the inserted argument is not scanned again. A translation
// without %s comes back unchanged, so the argument is then simply not shown.
std::string FormatOne(const TResourceString& aFormat, const std::string& aArgument) {
  std::string text = LoadResString(aFormat);
  const auto at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, aArgument);
  return text;
}

// The result points into the given vector, so it is good only until that vector grows, shrinks or
// is reordered. Callers use it at once.
const TFormulaVariable* BoundTo(const std::vector<TFormulaVariable>& aVariables, const TGUID& aGUID) {
  for (const auto& v : aVariables)
    if (v.GUID == aGUID) return &v;
  return nullptr;
}

}  // namespace

// Scans the prepared formula once from left to right, copying everything except variable names.
// Because whole identifiers are compared, a bound X1 leaves X10 alone. For example, with X0 bound
// to an existing parameter, the piece X0*2.5 becomes 1*2.5. A variable whose parameter no longer
// exists keeps its name in the result.
std::string SubstituteVariables(const std::string& aFormula, const std::vector<TFormulaVariable>& aVariables) {
  const std::string prepared = CommonCalculationFunctions().PrepareExpression(aFormula);
  std::string result;
  std::size_t i = 0;
  while (i < prepared.size()) {
    // Digits run into a number (1E5, 0X1) and are never a name of their own.
    if (std::isdigit(static_cast<unsigned char>(prepared[i]))) {
      while (i < prepared.size() && IdentifierPart(prepared[i])) result += prepared[i++];
      continue;
    }
    // Operators, brackets, spaces and dots pass through one character at a time.
    if (!IdentifierStart(prepared[i])) {
      result += prepared[i++];
      continue;
    }
    std::size_t end = i;
    while (end < prepared.size() && IdentifierPart(prepared[end])) ++end;
    const std::string identifier = prepared.substr(i, end - i);
    // A name right after a dot belongs to the scope before it, so it stays as written even when a
    // variable has the same name.
    const bool member = i > 0 && prepared[i - 1] == '.';
    bool variable = false;
    // The comparison is case-sensitive, so the name must appear in the prepared text exactly as
    // the variable spells it. Looking up the parameter as well keeps a variable with a lost
    // binding from counting as usable.
    if (!member)
      for (const auto& v : aVariables)
        if (v.Name == identifier && FindParameter(v.GUID) != nullptr) variable = true;
    result += variable ? std::string("1") : identifier;
    i = end;
  }
  return result;
}

// The numeric result is dropped; what counts is that no step throws. Preparation, compilation and
// evaluation all run inside the try block, so an exception from any of them means false. Since
// every usable variable stands as 1, the answer covers that one set of values and not the values
// the parameters will have later.
bool FormulaValid(const std::string& aFormula, const std::vector<TFormulaVariable>& aVariables) {
  try {
    TExpression expression;
    expression.Compile(SubstituteVariables(aFormula, aVariables), {&CommonCalculationFunctionsScope()});
    (void)expression.Evaluate();
    return true;
  } catch (...) {
    return false;
  }
}

// Names are ordered as text and not by number, so X10 comes before X2. Equal names keep their
// relative order because the sort is stable.
void TCalculationSettingsModel::Sort() {
  std::stable_sort(FVariables.begin(), FVariables.end(),
                   [](const TFormulaVariable& a, const TFormulaVariable& b) { return CompareText(a.Name, b.Name) < 0; });
}

// The parameter's address is kept, not a copy, because CheckRules later compares by identity and
// reads its position. The parameter therefore has to outlive its use here.
void TCalculationSettingsModel::GetSettings(TParameter& aParameter) {
  FCalculatedParameters.clear();
  FVariables.clear();
  if (const auto* p = dynamic_cast<const TCalculatedParameter*>(&aParameter)) {
    FCalculatedParameters.push_back(p);
    FVariables = p->Variables();
    FFormula = p->Formula();
  }
  Sort();
}

// Editing several parameters starts from an empty list and formula instead of merging theirs. The
// calculated ones are still remembered, so that the rules are checked against each of them; other
// kinds are passed over.
void TCalculationSettingsModel::GetSettings(const std::vector<TParameter*>& aParameters) {
  FCalculatedParameters.clear();
  for (TParameter* parameter : aParameters)
    if (const auto* p = dynamic_cast<const TCalculatedParameter*>(parameter)) FCalculatedParameters.push_back(p);
  FVariables.clear();
  FFormula.clear();
}

// Rebinding is all or nothing, which is why the variables are walked twice: first to see whether
// every position fits, then to copy. If the source uses its own device's positions 1 and 4 and the
// destination has three parameters, position 4 does not fit and both variables keep their old
// bindings. The rules are checked against the source, as it is the only parameter remembered.
void TCalculationSettingsModel::SmartGetSettings(const TCalculatedParameter& aSource, const TChannel& aDestination) {
  FCalculatedParameters = {&aSource};
  FVariables.clear();
  const TDevice* sourceDevice = aSource.OwnerDevice();
  const TDevice* destinationDevice = aDestination.Owner();
  const std::vector<TParameter*> destination =
      destinationDevice != nullptr ? destinationDevice->Parameters() : std::vector<TParameter*>{};
  // Gives -1 for a variable that is not to be moved: its parameter is missing, the source has no
  // device, or the parameter belongs to another device. Such variables neither block the rebinding
  // nor change.
  auto ownPosition = [&](const TFormulaVariable& v) -> int {
    const TParameter* bound = FindParameter(v.GUID);
    if (bound == nullptr || sourceDevice == nullptr || bound->OwnerDevice() != sourceDevice) return -1;
    return bound->IndexInDevice();
  };
  bool remap = destinationDevice != nullptr;
  for (const auto& v : aSource.Variables()) {
    const int position = ownPosition(v);
    if (position >= 0 && position >= static_cast<int>(destination.size())) remap = false;
  }
  for (const auto& v : aSource.Variables()) {
    TFormulaVariable copy = v;
    const int position = ownPosition(v);
    if (remap && position >= 0) copy.GUID = destination[static_cast<std::size_t>(position)]->GUID();
    FVariables.push_back(copy);
  }
  Sort();
  FFormula = aSource.Formula();
}

// Replaces the whole variable list and the formula. Nothing is validated here, so the caller has
// to ask Valid first if that matters. A parameter of another kind is left untouched.
void TCalculationSettingsModel::SetSettings(TParameter& aParameter) {
  if (auto* p = dynamic_cast<TCalculatedParameter*>(&aParameter)) {
    p->Variables() = FVariables;
    p->SetFormula(FFormula);
  }
}

void TCalculationSettingsModel::SetFormula(const std::string& aText) { FFormula = UpperCase(aText); }

bool TCalculationSettingsModel::Valid() const { return FormulaValid(FFormula, FVariables); }

// Rows come in the order of FVariables, so a row number from the list can be passed to Select as
// it is. A variable whose parameter is gone still gets a row, which keeps the numbers aligned.
std::vector<std::pair<std::string, std::string>> TCalculationSettingsModel::Rows() const {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const auto& v : FVariables) {
    const TParameter* parameter = FindParameter(v.GUID);
    rows.emplace_back(v.Name, parameter != nullptr ? parameter->ShortPath() + parameter->ShortName()
                                                   : LoadResString(rsCalculationParameterNotFound));
  }
  return rows;
}

// The order of the two checks decides which message appears when several parameters are edited.
// Suppose those at positions 1 and 3 of one device are edited and the one at 3 is chosen: it is
// later than the first and is itself the second, so both rules are broken. The order check skips
// the chosen parameter itself and parameters without a device.
void TCalculationSettingsModel::CheckRules(const TParameter& aChosen, bool aOrderFirst) const {
  auto self = [&] {
    for (const auto* edited : FCalculatedParameters)
      if (edited == &aChosen) throw EFormRule(LoadResString(rsCalculationSelfVariable));
  };
  auto order = [&] {
    for (const auto* edited : FCalculatedParameters)
      if (edited != &aChosen && edited->OwnerDevice() != nullptr && edited->OwnerDevice() == aChosen.OwnerDevice() &&
          aChosen.IndexInDevice() > edited->IndexInDevice())
        throw EFormRule(LoadResString(rsCalculationLaterVariable));
  };
  if (aOrderFirst) {
    order();
    self();
  } else {
    self();
    order();
  }
}

// All choices are checked before the first is added, and the additions go into a copy, so an
// exception leaves the list as it was. Null entries are ignored.
void TCalculationSettingsModel::AddVariables(const std::vector<const TParameter*>& aChosen) {
  for (const TParameter* chosen : aChosen)
    if (chosen != nullptr) CheckRules(*chosen, false);
  std::vector<TFormulaVariable> variables = FVariables;
  for (const TParameter* chosen : aChosen) {
    // The search runs over the growing copy, so a parameter already bound, or chosen twice in one
    // call, is skipped without an error.
    if (chosen == nullptr || BoundTo(variables, chosen->GUID()) != nullptr) continue;
    // Numbering starts at the current count and moves up past taken names. With X0 and X2 present
    // the count is 2, X2 is taken, and the new variable becomes X3; the gap at X1 is not filled.
    int number = static_cast<int>(variables.size());
    auto used = [&](const std::string& aName) {
      return std::any_of(variables.begin(), variables.end(),
                         [&](const TFormulaVariable& v) { return SameText(v.Name, aName); });
    };
    while (used("X" + std::to_string(number))) ++number;
    variables.push_back({"X" + std::to_string(number), chosen->GUID()});
  }
  FVariables = std::move(variables);
  Sort();
}

// Rebinds the row but keeps its name, so the formula still refers to it. Without a valid selection
// nothing happens, not even the rule checks.
void TCalculationSettingsModel::EditSelectedVariable(const TParameter& aChosen) {
  if (FSelected < 0 || FSelected >= static_cast<int>(FVariables.size())) return;
  CheckRules(aChosen, true);
  TFormulaVariable& row = FVariables[static_cast<std::size_t>(FSelected)];
  // Comparing addresses lets the row be given the parameter it already has; only a binding held by
  // another row is refused.
  if (const TFormulaVariable* bound = BoundTo(FVariables, aChosen.GUID()); bound != nullptr && bound != &row)
    throw EFormRule(FormatOne(rsCalculationAlreadyBound, bound->Name));
  row.GUID = aChosen.GUID();
  Sort();
}

std::string TCalculationSettingsModel::RemoveQuestion() const {
  if (FSelected < 0 || FSelected >= static_cast<int>(FVariables.size())) return {};
  return FormatOne(rsCalculationRemoveQuestion, FVariables[static_cast<std::size_t>(FSelected)].Name);
}

// Clearing the selection keeps the index from passing to the row that moves up into the gap, so a
// repeated call removes nothing. The formula is not changed and may still contain the removed
// name.
void TCalculationSettingsModel::RemoveSelectedVariable() {
  if (FSelected < 0 || FSelected >= static_cast<int>(FVariables.size())) return;
  FVariables.erase(FVariables.begin() + FSelected);
  FSelected = -1;
}

// The edit and remove buttons follow the selection. Valid runs on every call, so each refresh
// compiles and evaluates the formula again to choose the colour of its field.
TViewState TCalculationSettingsModel::ViewState() const {
  TViewState s;
  const bool selected = FSelected >= 0 && FSelected < static_cast<int>(FVariables.size());
  s["VariablesLabel"] = {true, true, kTextBlack, LoadResString(rsCalculationVariablesLabel)};
  s["AddVaraibleSpeedButton"] = {true, true, kTextBlack, LoadResString(rsCalculationAddVariable)};
  s["EditVariableSpeedButton"] = {selected, true, kTextBlack, LoadResString(rsCalculationEditVariable)};
  s["RemoveVariableSpeedButton"] = {selected, true, kTextBlack, LoadResString(rsCalculationRemoveVariable)};
  s["FormulaLabel"] = {true, true, kTextBlack, LoadResString(rsCalculationFormulaLabel)};
  s["FormulaEdit"] = {true, true, ValidityColor(Valid()), FFormula};
  s["HelpSpeedButton"] = {true, true, kTextBlack, LoadResString(rsCalculationHelp)};
  return s;
}

}  // namespace mrl::configui
