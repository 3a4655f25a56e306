/*
 * Keeps the list of variables behind a calculated view's settings, checks a formula against it and
 * builds the help text. Validation puts constant numbers in place of the special names and the
 * bound variables, then compiles and evaluates the result once, so it needs no table or chart. The
 * model's methods share two vectors, the variables and the available parameters. AddVariable takes
 * an index into the list that AvailableRows shows, so both must leave out the same entries. Help
 * lines are resource strings, each with an English twin.
 */
#include "windows/views/StatisticViewSettings.h"

#include <algorithm>
#include <array>
#include <exception>

#include "core/CalculationFunctions.h"
#include "core/Parameter.h"
#include "platform/Expression.h"

namespace mrl {

namespace {

// The order on screen comes from StatisticViewHelpText, not from these declarations. A new line
// needs a place there and an entry in the table of twins.
MRL_RESOURCESTRING(rsHelp1, "Общая информация о пересчёте:");
MRL_RESOURCESTRING(rsHelp2,
                   "Поддерживаемые операнды: константы и переменные (присутсвующие в таблице/графике параметры).");
MRL_RESOURCESTRING(rsHelp3,
                   "Поддерживаемые операции и операторы: сложение (+), вычитание (-), умножение (*), деление (/).");
MRL_RESOURCESTRING(rsHelp4, "Десятичный разделитель - точка (.).");
MRL_RESOURCESTRING(rsHelp5, "Специальные переменные вычисляемых представлений:");
// The special names in these help lines are the words that PrepareValidationExpression and
// RewriteStatisticViewFormula search for; a renamed one has to change in all of them.
MRL_RESOURCESTRING(rsHelp6, "LastValidValue - предыдущее успешно вычисленное значение;");
MRL_RESOURCESTRING(rsHelp7,
                   "LastValidTimestamp - метка времени предыдущего успешного вычисленного значения в формате UNIX (в "
                   "миллисекундах);");
MRL_RESOURCESTRING(rsHelp8, "Timestamp - метка времени выводимой точки в формате UNIX (в миллисекундах).");
MRL_RESOURCESTRING(rsHelp9, "Функции общего назначения:");
// Cascading means nesting, as the function is described with two arguments: Min(4, Min(2, 3))
// gives 2.
MRL_RESOURCESTRING(rsHelp10, "Min(A, B) - возвращает минимальный аргумент (возможно каскадное использование);");
MRL_RESOURCESTRING(rsHelp11, "Max(A, B) - возвращает максимальный аргумент (возможно каскадное использование);");
MRL_RESOURCESTRING(rsHelp12, "Функции пересчёта единиц измерения влажности:");
// The percent signs here are plain text, since StatisticViewHelpText appends the string without
// formatting it.
MRL_RESOURCESTRING(rsHelp13,
                   "RHumToDP(°C, %) - конвертирует значение процентов относительной влажности в градусы точки росы;");
MRL_RESOURCESTRING(rsHelp14,
                   "RHumToPPM(°C, %) - конвертирует значение процентов относительной влажности в миллионные доли;");
MRL_RESOURCESTRING(rsHelp15, "RHumToGM3(°C, %) - конвертирует значение процентов относительной влажности в граммы "
                             "на кубический метр;");
// Both arguments are temperatures; the suffix marks the second as the dew point.
MRL_RESOURCESTRING(rsHelp16,
                   "DPToRHum(°C, °Cтр) - конвертирует значение градусов точки росы в проценты относительной влажности;");
MRL_RESOURCESTRING(rsHelp17, "DPToPPM(°C, °Cтр) - конвертирует значение градусов точки росы в миллионные доли;");
MRL_RESOURCESTRING(rsHelp18, "Функции расчёта температурных значений:");
// Pressures appear in mbar here and in hPa below. The two units are equal, so a number needs no
// conversion between them.
MRL_RESOURCESTRING(rsHelp19, "SWVT(мбар) - подбирает значение температуры, соответствующей данному давлению "
                             "(упругости) насыщенного водяного пара;");
MRL_RESOURCESTRING(rsHelp20, "TL1(°Cв, °Cчс, %, гПа) - исходя из значений температуры воздуха, температуры внутри "
                             "чёрной сферы и относительной влажности вычисляет первый индекс тепловой нагрузки среды "
                             "(ТНС1);");
MRL_RESOURCESTRING(rsHelp21, "TL2(°Cв, °Cчс, %, гПа) - исходя из значений температуры воздуха, температуры внутри "
                             "чёрной сферы и относительной влажности вычисляет второй индекс тепловой нагрузки среды "
                             "(ТНС2).");
MRL_RESOURCESTRING(rsHelp22, "Функции расчёта значений давления:");
// The counterpart of SWVT: this one takes °C and gives mbar, the other takes mbar and gives °C.
MRL_RESOURCESTRING(rsHelp23, "SWVP(°C) - вычисляет значение давления (упругости) [мбар] насыщенного водяного пара "
                             "при данной температуре.");

// Pairs are tied by the address of the resource string, so their order is free. The %s in the
// delete question is the place of the variable's name and has to stay in the translation.
const TEnglishTwins kStatisticViewSettingsTwins{
    {&rsStatisticViewParameterNotFound, "<parameter not found!>"},
    {&rsStatisticViewAvailableParameters, "Available parameters"},
    {&rsStatisticViewParameter, "Parameter"},
    {&rsStatisticViewDeleteVariable, "Delete variable %s?"},
    {&rsStatisticViewHelpCaption, "Calculated views"},
    {&rsStatisticViewFloatingPoint, "Floating point number"},
    {&rsHelp1, "General information about the calculation:"},
    {&rsHelp2, "Supported operands: constants and variables (parameters present in the grid/chart)."},
    {&rsHelp3, "Supported operations and operators: addition (+), subtraction (-), multiplication (*), division (/)."},
    {&rsHelp4, "The decimal separator is a period (.)."},
    {&rsHelp5, "Special variables of calculated views:"},
    {&rsHelp6, "LastValidValue - the previous successfully calculated value;"},
    {&rsHelp7,
     "LastValidTimestamp - timestamp of the previous successful calculated value in UNIX format (in milliseconds);"},
    {&rsHelp8, "Timestamp - timestamp of the current value in UNIX format (in milliseconds)."},
    {&rsHelp9, "General purpose functions:"},
    {&rsHelp10, "Min(A, B) - returns the minimum argument (cascading is possible);"},
    {&rsHelp11, "Max(A, B) - returns the maximum argument (cascading is possible);"},
    {&rsHelp12, "Humidity units conversion functions:"},
    {&rsHelp13, "RHumToDP(°C, %) - converts the relative humidity percentage value to dew point;"},
    {&rsHelp14, "RHumToPPM(°C, %) - converts relative humidity percentage values to parts per million;"},
    {&rsHelp15, "RHumToGM3(°C, %) - converts the relative humidity percentage value to grams per cubic meter;"},
    {&rsHelp16, "DPToRHum(°C, °Cdp) - converts dew point values to percent relative humidity;"},
    {&rsHelp17, "DPToPPM(°C, °Cdp) - converts dew point values to parts per million;"},
    {&rsHelp18, "Temperature values calculation functions:"},
    {&rsHelp19,
     "SWVT(mbar) - finds the temperature value corresponding to the given pressure (elasticity) of saturated water "
     "vapor;"},
    {&rsHelp20,
     "TL1(°Ca, °Cbs, %, hPa) - from the values of air temperature, temperature inside the black sphere and relative "
     "humidity, calculates the first index of heat load of the environment (THL1);"},
    {&rsHelp21,
     "TL2(°Ca, °Cbs, %, hPa) - from the values of air temperature, temperature inside the black sphere and relative "
     "humidity, calculates the second index of heat load of the environment (THL2);"},
    {&rsHelp22, "Pressure values calculation functions:"},
    {&rsHelp23,
     "SWVP(°C) - calculates the value of pressure (elasticity) [mbar] of saturated water vapor at a given "
     "temperature."},
};

// Folds ASCII letters only; the bytes of other UTF-8 characters pass unchanged and independent of
// the locale.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Bytes of non-ASCII letters do not count, so a Cyrillic letter next to a variable name acts as a
// boundary.
bool IsWordChar(char c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// Every occurrence of aWord in any letter case, also inside longer words.
std::string ReplaceText(std::string_view aText, std::string_view aWord, std::string_view aBy) {
  std::string out;
  out.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size();) {
    // The length is tested first, so the comparison below cannot read past the end of the text.
    bool match = aText.size() - i >= aWord.size();
    for (std::size_t k = 0; match && k < aWord.size(); ++k) match = Lower(aText[i + k]) == Lower(aWord[k]);
    if (match) {
      out += aBy;
      i += aWord.size();
    } else {
      out += aText[i++];
    }
  }
  return out;
}

// Used for both the variable rows and the available rows, so a parameter reads the same in each.
// No separator is put between path and name.
std::string ShortText(const TParameter& aParameter) { return aParameter.ShortPath() + aParameter.ShortName(); }

}  // namespace

// With X0 bound and X1 not, "X0 / X1 + Timestamp" becomes "1 / X1 + 2". The name left over is what
// makes an unbound variable visible to the compile step.
std::string PrepareValidationExpression(std::string_view aFormula, const std::vector<TFormulaVariable>& aVariables,
                                        const std::vector<TParameter*>& aAvailable) {
  std::string text = CommonCalculationFunctions().PrepareExpression(aFormula);
  text = ReplaceText(text, "LastValidValue", "1");
  // Has to precede the Timestamp pass, which would otherwise turn the word into "LastValid2". The
  // two times get different numbers, so a formula dividing by Timestamp - LastValidTimestamp
  // divides by 1 and not by 0.
  text = ReplaceText(text, "LastValidTimestamp", "1");
  text = ReplaceText(text, "Timestamp", "2");
  // Needs an exact name and a parameter that is still available. If several variables carry the
  // name, one with an available parameter is enough.
  const auto bound = [&](std::string_view aName) {
    for (const TFormulaVariable& v : aVariables) {
      if (v.Name != aName) continue;
      for (const TParameter* p : aAvailable)
        if (p != nullptr && p->GUID() == v.GUID) return true;
    }
    return false;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    // A variable starts only at a word boundary, so the x in Max is passed over as an ordinary
    // letter.
    const bool starts = (text[i] == 'X' || text[i] == 'x') && (i == 0 || !IsWordChar(text[i - 1]));
    std::size_t end = i + 1;
    if (starts)
      while (end < text.size() && IsDigit(text[end])) ++end;
    // At least one digit must follow, and the name must end there: in "X1a" the X1 is copied
    // unchanged even when X1 is bound.
    if (starts && end > i + 1 && (end == text.size() || !IsWordChar(text[end])) &&
        bound(std::string_view(text).substr(i, end - i))) {
      // One and not zero, so that a formula dividing by a single variable can be tried: "10 / X0"
      // becomes "10 / 1".
      out += '1';
      i = end;
    } else if (starts) {
      // A whole token that names no bound variable stays as it is.
      out.append(text, i, end - i);
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

bool ValidateStatisticViewSettings(std::string_view aFormula, const std::vector<TFormulaVariable>& aVariables,
                                   const std::vector<TParameter*>& aAvailable) {
  try {
    TExpression expression;
    // Only the calculation functions are in scope. An X name left in the text has no definition
    // here, and neither has Self.
    expression.Compile(PrepareValidationExpression(aFormula, aVariables, aAvailable),
                       {&CommonCalculationFunctionsScope()});
    (void)expression.Evaluate();
    // Reached when neither compiling nor evaluating has thrown; the resulting number is not looked
    // at.
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Null tells the caller that the variable's parameter is no longer on offer; Rows shows a
// placeholder text for it.
TParameter* TStatisticViewSettingsModel::Available(const TGUID& aGUID) const {
  for (TParameter* p : AvailableParameters)
    if (p != nullptr && p->GUID() == aGUID) return p;
  return nullptr;
}

std::vector<TStatisticViewSettingsModel::TRow> TStatisticViewSettingsModel::Rows() const {
  // A copy is sorted, so the model keeps its variables in the order they were added.
  std::vector<TFormulaVariable> sorted = Variables;
  // Names are compared as text, not by number: X10 comes before X2 because '1' is less than '2'.
  // Names that differ only in case keep their relative order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const TFormulaVariable& a, const TFormulaVariable& b) {
    return std::lexicographical_compare(a.Name.begin(), a.Name.end(), b.Name.begin(), b.Name.end(),
                                        [](char x, char y) { return Lower(x) < Lower(y); });
  });
  std::vector<TRow> rows;
  rows.reserve(sorted.size());
  for (const TFormulaVariable& v : sorted) {
    const TParameter* p = Available(v.GUID);
    // A variable whose parameter is missing still gets a row, so its name stays visible and can be
    // given to RemoveVariable.
    rows.push_back({v.Name, p != nullptr ? ShortText(*p) : LoadResString(rsStatisticViewParameterNotFound)});
  }
  return rows;
}

std::vector<std::vector<std::string>> TStatisticViewSettingsModel::AvailableRows() const {
  std::vector<std::vector<std::string>> rows;
  for (const TParameter* p : AvailableParameters)
    if (p != nullptr) rows.push_back({ShortText(*p)});
  return rows;
}

std::string TStatisticViewSettingsModel::NextVariableName() const {
  // Counting starts at the number of variables, so a gap below it is not filled: X0 and X2 make it
  // try X2, then return X3. The loop ends because at most that many names can be taken.
  for (std::size_t n = Variables.size();; ++n) {
    const std::string name = "X" + std::to_string(n);
    if (std::none_of(Variables.begin(), Variables.end(), [&](const TFormulaVariable& v) { return v.Name == name; }))
      return name;
  }
}

std::string TStatisticViewSettingsModel::AddVariable(int aIndex) {
  // Rebuilds the list as AvailableRows shows it. With a null entry followed by two parameters,
  // index 1 means the second parameter, not the first.
  std::vector<TParameter*> shown;
  for (TParameter* p : AvailableParameters)
    if (p != nullptr) shown.push_back(p);
  // Also covers -1. An empty result means that nothing was added.
  if (aIndex < 0 || aIndex >= static_cast<int>(shown.size())) return {};
  const TGUID guid = shown[static_cast<std::size_t>(aIndex)]->GUID();
  // A parameter can be bound once only; asking for it again leaves the list unchanged.
  if (std::any_of(Variables.begin(), Variables.end(), [&](const TFormulaVariable& v) { return v.GUID == guid; }))
    return {};
  const std::string name = NextVariableName();
  Variables.push_back({name, guid});
  return name;
}

// The name must match exactly, including case. No formula is rewritten, so one that still uses the
// name keeps it as an unbound variable in the next validation.
bool TStatisticViewSettingsModel::RemoveVariable(const std::string& aName) {
  const auto it =
      std::find_if(Variables.begin(), Variables.end(), [&](const TFormulaVariable& v) { return v.Name == aName; });
  if (it == Variables.end()) return false;
  Variables.erase(it);
  return true;
}

// The result holds for the present variables and parameters only, so it has to be asked for again
// after either list changes.
bool TStatisticViewSettingsModel::Validate(std::string_view aFormula) const {
  return ValidateStatisticViewSettings(aFormula, Variables, AvailableParameters);
}

std::string StatisticViewHelpText() {
  // nullptr: the empty line between two groups.
  static constexpr std::array<const TResourceString*, 27> kLines{
      &rsHelp1,  &rsHelp2,  &rsHelp3,  &rsHelp4,  nullptr,   &rsHelp5,  &rsHelp6,  &rsHelp7,  &rsHelp8,
      nullptr,   &rsHelp9,  &rsHelp10, &rsHelp11, nullptr,   &rsHelp12, &rsHelp13, &rsHelp14, &rsHelp15,
      &rsHelp16, &rsHelp17, nullptr,   &rsHelp18, &rsHelp19, &rsHelp20, &rsHelp21, nullptr,   &rsHelp22};
  std::string text;
  for (const TResourceString* line : kLines) {
    // A break goes before every entry but the first. After rsHelp4 the null entry adds one and
    // rsHelp5 another, which leaves exactly one blank line between the groups.
    if (!text.empty()) text += '\n';
    if (line != nullptr) text += LoadResString(*line);
  }
  // The last line of the pressure group is added outside the array, without a break after it. A
  // line appended to kLines would therefore appear above it.
  return text + "\n" + LoadResString(rsHelp23);
}

}  // namespace mrl
