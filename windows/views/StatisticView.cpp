/*
 * Turns a user's formula into a compiled expression and evaluates it for one time point after
 * another. Prepare ties variable names to table columns or chart lines, resets the last valid time
 * and then compiles. Evaluate sets the time point and runs the expression, which calls back into
 * the view for times, the last valid value and variable values. Prepare therefore has to run
 * before evaluation, and again after the formula, variables or data source change. A registry of
 * class descriptions, keyed by identifier, lets a view be created from its saved identifier.
 */
#include "windows/views/StatisticView.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/CalculationFunctions.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/Parameter.h"
#include "core/Schedule.h"
#include "platform/Numbers.h"
#include "platform/Clock.h"
#include "windows/views/FastLineSeries.h"

namespace mrl {

namespace {

// Stands for an absent reading. It carries through + - * /, so a formula that does such arithmetic
// on an unbound variable ends non-finite and Evaluate returns false.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Built on the first call, so a registration made during static initialisation finds the vector
// ready whatever the order of the source files.
std::vector<TStatisticViewClass>& Registry() {
  static std::vector<TStatisticViewClass> classes;
  return classes;
}

char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// aPos must not exceed the text's length, or the unsigned subtraction wraps; the scanning loop
// keeps it below.
bool StartsTextAt(std::string_view aText, std::size_t aPos, std::string_view aWord) {
  if (aText.size() - aPos < aWord.size()) return false;
  for (std::size_t i = 0; i < aWord.size(); ++i)
    if (LowerASCII(aText[aPos + i]) != LowerASCII(aWord[i])) return false;
  return true;
}

// Scans the source only, so inserted text is not searched again in the same pass. aWord must not
// be empty, since pos would then stop advancing.
std::string ReplaceAllText(std::string_view aText, std::string_view aWord, std::string_view aReplacement) {
  std::string result;
  result.reserve(aText.size() + 16);
  std::size_t pos = 0;
  while (pos < aText.size()) {
    if (StartsTextAt(aText, pos, aWord)) {
      result += aReplacement;
      pos += aWord.size();
    } else {
      result += aText[pos++];
    }
  }
  return result;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Length of an X<digits> match at aPos (either case), 0 when none.
std::size_t VariableMatchAt(std::string_view aText, std::size_t aPos) {
  if (aText[aPos] != 'X' && aText[aPos] != 'x') return 0;
  std::size_t end = aPos + 1;
  while (end < aText.size() && IsDigit(aText[end])) ++end;
  // A lone X is no variable. In "Max(X0, 2)" the x of Max is followed by a parenthesis and gives
  // 0, while X0 gives 2.
  return end - aPos > 1 ? end - aPos : 0;
}

}  // namespace

// Keeps the pointer and does not look for duplicates; the description has to live as long as the
// registry.
void RegisterStatisticViewClass(TStatisticViewClass aClass) { Registry().push_back(aClass); }

TStatisticViewClass FindStatisticViewClass(const TGUID& aIdentifier) {
  for (TStatisticViewClass c : Registry())
    if (c->Identifier == aIdentifier) return c;
  return nullptr;
}

// This is the live registry, not a copy: a later registration may invalidate iterators into it.
const std::vector<TStatisticViewClass>& StatisticViewClasses() { return Registry(); }

const std::vector<TStatisticViewClass>& WindowsStatisticViewKinds() {
  static const std::vector<TStatisticViewClass> kinds{TStatisticDoubleViewGrid::StaticClass(),
                                                      TStatisticDoubleViewChart::StaticClass(),
                                                      TStatisticDoubleViewSummary::StaticClass()};
  return kinds;
}

void RegisterStatisticViewClasses() {
  // Classes are compared by address, which works because each StaticClass returns the same static
  // object every time. Repeated calls add nothing.
  for (TStatisticViewClass c : WindowsStatisticViewKinds())
    if (std::find(Registry().begin(), Registry().end(), c) == Registry().end()) RegisterStatisticViewClass(c);
}

std::string RewriteStatisticViewFormula(std::string_view aFormula) {
  std::string text = CommonCalculationFunctions().PrepareExpression(aFormula);
  text = ReplaceAllText(text, "LastValidValue", "Self.LVV");
  // Must come before the Timestamp pass. The shorter word is the tail of this one, and replacing
  // it first would leave "LastValidSelf.T".
  text = ReplaceAllText(text, "LastValidTimestamp", "Self.LVT");
  text = ReplaceAllText(text, "Timestamp", "Self.T");
  std::string result;
  result.reserve(text.size() + 32);
  // Runs after the word replacements, whose results contain no X followed by digits. "X0 +
  // Timestamp" ends as Self.V["X0"] + Self.T. The letter case is kept, and ResolveVariable
  // compares names exactly.
  for (std::size_t pos = 0; pos < text.size();) {
    if (const std::size_t n = VariableMatchAt(text, pos)) {
      result += "Self.V[\"";
      result.append(text, pos, n);
      result += "\"]";
      pos += n;
    } else {
      result += text[pos++];
    }
  }
  return result;
}

// ---------------------------------------------------------------------------

TStatisticView::TStatisticView() : FGUID(NewGUID()) {}

bool TStatisticView::FormulaVariable(const TGUID& aParameterGUID) const {
  return std::any_of(FVariables.begin(), FVariables.end(), [&](const TVariable& v) {
    // An empty name would be found in every formula, hence the check before the search.
    return v.GUID == aParameterGUID && !v.Name.empty() && FFormula.find(v.Name) != std::string::npos;
  });
}

bool TStatisticView::VariablelessFormula() const {
  for (std::size_t pos = 0; pos < FFormula.size(); ++pos)
    if (VariableMatchAt(FFormula, pos) != 0) return false;
  return true;
}

void TStatisticView::SaveStatisticView(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  // FindStatisticViewClass needs the identifier before an object exists, so LoadStatisticView does
  // not read it back.
  aMemIniFile.WriteGUID(aSection, "Identifier", StatisticViewIdentifier());
  aMemIniFile.WriteGUID(aSection, "GUID", FGUID);
  aMemIniFile.WriteString(aSection, "Caption", FCaption);
  SaveFormulaVariables(aMemIniFile, aSection, FVariables);
  aMemIniFile.WriteString(aSection, "Formula", FFormula);
}

// Passes the present values as defaults but replaces the variable list outright. The compiled
// expression is not touched, so Prepare has to follow before the loaded formula takes effect.
void TStatisticView::LoadStatisticView(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  FGUID = aMemIniFile.ReadGUID(aSection, "GUID", FGUID);
  FCaption = aMemIniFile.ReadString(aSection, "Caption", FCaption);
  FVariables = LoadFormulaVariables(aMemIniFile, aSection);
  FFormula = aMemIniFile.ReadString(aSection, "Formula", FFormula);
}

void TStatisticView::Compile() {
  // Cleared first, so that an error thrown further down leaves the view uncompiled and not running
  // its former formula.
  FExpression.Clear();
  TExpressionScope self("Self");
  self.AddMember<&TStatisticView::ReadT>("T", this);
  self.AddMember<&TStatisticView::ReadLVT>("LVT", this);
  self.AddMember<&TStatisticView::ReadLVV>("LVV", this);
  // Resolve searches FPrepared for the name and Read takes the slot it returned. Both Prepare
  // methods therefore fill FPrepared before they compile.
  self.AddIndexed<&TStatisticView::Resolve, &TStatisticView::Read>("V", this);
  FExpression.Compile(RewriteStatisticViewFormula(FFormula), {&CommonCalculationFunctionsScope(), &self});
}

bool TStatisticView::Evaluate(int64_t aTimestamp, double& aValue) {
  aValue = kNaN;
  if (!FExpression.IsCompiled()) return false;
  FTimestamp = aTimestamp;
  // Zero means no time yet. The first point after Prepare sees its own time as LastValidTimestamp,
  // so the difference to Timestamp is 0. If points 1000 and 2000 follow and the first fails, the
  // second still reads 1000.
  if (FLastValidTimestamp == 0) FLastValidTimestamp = aTimestamp;
  try {
    aValue = FExpression.Evaluate();
  } catch (const std::exception&) {
    aValue = kNaN;
  }
  if (!std::isfinite(aValue)) return false;
  // Updated only after a finite result, so the formula has read the previous point's values.
  // "LastValidValue + 1" gives 1, 2, 3 from a start value of 0, and a failed point in between
  // changes neither member.
  FLastValidTimestamp = aTimestamp;
  FLastValidValue = aValue;
  return true;
}

// ---------------------------------------------------------------------------

std::string TStatisticViewTable::ViewFieldName() const { return GUIDToString(FGUID) + "__view"; }

// Stores pointers to the table's columns, which must stay valid until the next Prepare.
void TStatisticViewTable::Prepare(const TRowTable& aTable) {
  FPrepared.clear();
  for (const TVariable& v : FVariables) {
    const TParameter* parameter = FindParameter(v.GUID);
    // The name gets no entry and resolves to slot 0, whereas a missing column below keeps an entry
    // with a null pointer. Both read as NaN.
    if (parameter == nullptr) continue;
    const TRowTable::TColumn* column = aTable.FindColumn(parameter->MeasureFieldName());
    if (column != nullptr && column->Kind != TRowTable::TColumnKind::Float &&
        column->Kind != TRowTable::TColumnKind::Integer)
      column = nullptr;
    // The first usable variable of a name wins; a later one of the same name is ignored.
    const bool known = std::any_of(FPrepared.begin(), FPrepared.end(),
                                   [&](const TPrepared& p) { return p.Name == v.Name; });
    if (!known) FPrepared.push_back({v.Name, column});
  }
  // Zero is the mark Evaluate looks for. The last valid value is reset by PrepareOn once this
  // method has returned.
  FLastValidTimestamp = 0;
  Compile();
}

int TStatisticViewTable::ResolveVariable(std::string_view aName) const {
  // Slots are the index plus one, which keeps 0 free for an unknown name.
  for (std::size_t i = 0; i < FPrepared.size(); ++i)
    if (FPrepared[i].Name == aName) return static_cast<int>(i) + 1;
  return 0;
}

double TStatisticViewTable::ReadVariable(int aSlot) const {
  if (aSlot <= 0 || static_cast<std::size_t>(aSlot) > FPrepared.size()) return kNaN;
  const TRowTable::TColumn* column = FPrepared[static_cast<std::size_t>(aSlot) - 1].Column;
  // The sum bounds the row for either kind without a branch, relying on a column filling only one
  // of the two vectors.
  if (column == nullptr || FRow >= column->Floats.size() + column->Integers.size()) return kNaN;
  return TRowTable::AsDouble(*column, FRow);
}

// ---------------------------------------------------------------------------

void TStatisticViewChart::Prepare(const std::vector<TFastLineSeries*>& aSeries) {
  FPrepared.clear();
  for (const TVariable& v : FVariables) {
    const TParameter* parameter = FindParameter(v.GUID);
    if (parameter == nullptr) continue;
    const TFastLineSeries* series = nullptr;
    // Null entries are skipped. The line found is kept by pointer and must outlive the
    // evaluations.
    for (const TFastLineSeries* s : aSeries)
      if (s != nullptr && s->Tag == parameter) {
        series = s;
        break;
      }
    const bool known = std::any_of(FPrepared.begin(), FPrepared.end(),
                                   [&](const TPrepared& p) { return p.Name == v.Name; });
    if (!known) FPrepared.push_back({v.Name, series});
  }
  FLastValidTimestamp = 0;
  Compile();
}

int TStatisticViewChart::ResolveVariable(std::string_view aName) const {
  for (std::size_t i = 0; i < FPrepared.size(); ++i)
    if (FPrepared[i].Name == aName) return static_cast<int>(i) + 1;
  return 0;
}

double TStatisticViewChart::ReadVariable(int aSlot) const {
  if (aSlot <= 0 || static_cast<std::size_t>(aSlot) > FPrepared.size()) return kNaN;
  const TFastLineSeries* series = FPrepared[static_cast<std::size_t>(aSlot) - 1].Series;
  if (series == nullptr) return kNaN;
  // With halves going to even, 1500 ms and 2500 ms both read the line at 2000 ms. Between two
  // points YValueAt interpolates, so a variable can have a value where its line has no point.
  return series->YValueAt(UnixMsToDateTime(RoundMsToSeconds(FTimestamp) * 1000));
}

// ---------------------------------------------------------------------------

template <class TBase>
void TStatisticDoubleViewOf<TBase>::SaveStatisticView(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TBase::SaveStatisticView(aMemIniFile, aSection);
  aMemIniFile.WriteInteger(aSection, "Decimal", FDecimal);
}

template <class TBase>
void TStatisticDoubleViewOf<TBase>::LoadStatisticView(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TBase::LoadStatisticView(aMemIniFile, aSection);
  FDecimal = aMemIniFile.ReadInteger(aSection, "Decimal", FDecimal);
}

// The Save and Load bodies are in this source file, so a further base class needs its own
// instantiation here.
template class TStatisticDoubleViewOf<TStatisticViewGrid>;
template class TStatisticDoubleViewOf<TStatisticViewChart>;
template class TStatisticDoubleViewOf<TStatisticViewSummary>;

TStatisticViewClass TStatisticDoubleViewGrid::StaticClass() {
  // The static object's address is the class's identity in the registry. Its identifier is written
  // into saved views, so a changed one would no longer find them.
  static const TStatisticViewClassInfo info{"TStatisticDoubleViewGrid",
                                            StringToGUID("{0D2FE77B-A89D-4EC3-8C1B-40D84458037F}"),
                                            TStatisticViewKind::Grid,
                                            []() -> std::unique_ptr<TStatisticView> {
                                              return std::make_unique<TStatisticDoubleViewGrid>();
                                            }};
  return &info;
}

TStatisticViewClass TStatisticDoubleViewChart::StaticClass() {
  static const TStatisticViewClassInfo info{"TStatisticDoubleViewChart",
                                            StringToGUID("{A73EF8BB-09A4-4FF5-B362-B4424D7435AC}"),
                                            TStatisticViewKind::Chart,
                                            []() -> std::unique_ptr<TStatisticView> {
                                              return std::make_unique<TStatisticDoubleViewChart>();
                                            }};
  return &info;
}

TStatisticViewClass TStatisticDoubleViewSummary::StaticClass() {
  // Reads a row table just as the grid class does; name, identifier, kind and the object created
  // set it apart.
  static const TStatisticViewClassInfo info{"TStatisticDoubleViewSummary",
                                            StringToGUID("{127518AF-F460-457A-910C-CC5BF0A4843C}"),
                                            TStatisticViewKind::Summary,
                                            []() -> std::unique_ptr<TStatisticView> {
                                              return std::make_unique<TStatisticDoubleViewSummary>();
                                            }};
  return &info;
}

}  // namespace mrl
