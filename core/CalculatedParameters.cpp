#include "core/CalculatedParameters.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "core/CalculationFunctions.h"
#include "core/CoreUnits.h"
#include "core/IniFiles.h"
#include "core/Threshold.h"
#include "platform/Numbers.h"
#include "platform/Regex.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsCalculatedVariableNotFound, "Variable not found!"},
    {&rsCalculatedVariableInactive, "Variable inactive!"},
    {&rsCalculatedVariableNotPolling, "Variable is not polling!"},
    {&rsCalculatedVariableError, "Variable error!"},
    {&rsCalculatedCalculationError, "Calculation error!"},
};

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The slot of a name that is not among the prepared variables.
constexpr int kUnknownSlot = std::numeric_limits<int>::max();


char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The formula as the engine gets it, and which of its bytes the rewriting
// added (the rest are the user's, at most changed in ASCII case).
struct TRewrittenFormula {
  std::string Text;
  std::vector<bool> Inserted;

  void Append(std::string_view aText, bool aInserted) {
    Text.append(aText);
    Inserted.insert(Inserted.end(), aText.size(), aInserted);
  }
};

// PrepareExpression only puts "CCF." before function names and spells them
// as declared. None of the names starts with "C", "F" or ".", so a greedy
// walk tells the added bytes from the user's exactly.
std::vector<bool> InsertedBytes(std::string_view aOriginal, std::string_view aRewritten) {
  std::vector<bool> inserted(aRewritten.size(), false);
  std::size_t j = 0;
  for (std::size_t i = 0; i < aRewritten.size(); ++i) {
    if (j < aOriginal.size() && LowerAscii(aRewritten[i]) == LowerAscii(aOriginal[j]))
      ++j;
    else
      inserted[i] = true;
  }
  return inserted;
}

// The calculation functions get their scope, every variable name becomes an
// indexed read of V on the given scope.
TRewrittenFormula RewriteFormula(const std::string& aFormula, std::string_view aScope) {
  static const TRegex kVariable("X\\d+", TRegexOptions{.caseless = true});
  const std::string prepared = CommonCalculationFunctions().PrepareExpression(aFormula);
  const std::vector<bool> preparedInserted = InsertedBytes(aFormula, prepared);
  TRewrittenFormula result;
  auto copy = [&](std::size_t aFrom, std::size_t aTo) {
    result.Text.append(prepared, aFrom, aTo - aFrom);
    result.Inserted.insert(result.Inserted.end(), preparedInserted.begin() + static_cast<std::ptrdiff_t>(aFrom),
                           preparedInserted.begin() + static_cast<std::ptrdiff_t>(aTo));
  };
  std::size_t last = 0;
  for (const TRegexMatch& m : kVariable.Matches(prepared)) {
    copy(last, m.Position());
    result.Append(aScope, true);
    result.Append(".V[\"", true);
    copy(m.Position(), m.Position() + m.Length());
    result.Append("\"]", true);
    last = m.Position() + m.Length();
  }
  copy(last, prepared.size());
  return result;
}

// Length in bytes and UTF-16 units of the character at aIndex, counted as the
// engine counts positions: a valid 4-byte sequence is two units, each byte of
// a broken sequence one.
std::size_t CharacterAt(std::string_view aText, std::size_t aIndex, int& aUnits) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(aText[k]); };
  const unsigned char b = at(aIndex);
  const std::size_t length = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2
                           : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
  bool valid = length > 0 && aIndex + length <= aText.size();
  for (std::size_t k = 1; valid && k < length; ++k) valid = (at(aIndex + k) & 0xC0) == 0x80;
  if (!valid) {
    aUnits = 1;
    return 1;
  }
  aUnits = length == 4 ? 2 : 1;
  return length;
}

// The engine's 1-based position in the rewritten formula as a position in
// the user's formula; inside added text, the user's next character.
int UserPosition(const TRewrittenFormula& aFormula, int aPosition) {
  int rewritten = 1;
  int user = 1;
  std::size_t i = 0;
  while (i < aFormula.Text.size() && rewritten < aPosition) {
    int units = 0;
    const std::size_t length = CharacterAt(aFormula.Text, i, units);
    if (!aFormula.Inserted[i]) user += units;
    rewritten += units;
    i += length;
  }
  return user;
}

// The compile error with its position counted in the user's formula.
EExpressionError InUserTerms(const EExpressionError& aError, const TRewrittenFormula& aFormula) {
  const std::string message = aError.what();
  const std::string suffix = " at position " + std::to_string(aError.Position());
  if (aError.Position() <= 0 || message.size() < suffix.size() ||
      message.compare(message.size() - suffix.size(), suffix.size(), suffix) != 0)
    return aError;
  const int position = UserPosition(aFormula, aError.Position());
  return EExpressionError(message.substr(0, message.size() - suffix.size()) + " at position " +
                              std::to_string(position),
                          position);
}

}  // namespace

std::string RewriteCalculatedFormula(const std::string& aFormula, std::string_view aScope) {
  return RewriteFormula(aFormula, aScope).Text;
}

void units::CalculatedParametersUnit() {}

// --- TCalculatedDoubleParameter

TCalculatedDoubleParameter::TCalculatedDoubleParameter(TChannel* aOwner) : TDoubleParameterOf(aOwner) {
  // Evaluates to NaN, a calculation error, until the first Prepare.
  FExpression.Compile("NaN", std::span<const TExpressionScope* const>{});
}

TCalculatedDoubleParameter::TCalculatedDoubleParameter(TChannel* aOwner, uint32_t aD1)
    : TCalculatedDoubleParameter(aOwner) {
  FGUID.D1 = aD1;
}

TGUID TCalculatedDoubleParameter::ParameterIdentifier() {
  static const TGUID identifier = StringToGUID("{5932A346-B174-4A34-8358-D327EF03C359}");
  return identifier;
}

void TCalculatedDoubleParameter::Prepare() {
  TCalculatedParameter::Prepare();
  const TRewrittenFormula formula = RewriteFormula(FFormula, "Self");
  TExpressionScope self("Self");
  self.AddIndexed("V", &ResolveVariable, &ReadVariable, this);
  FExpression.Clear();
  try {
    FExpression.Compile(formula.Text, {&CommonCalculationFunctionsScope(), &self});
  } catch (const EExpressionError& e) {
    throw InUserTerms(e, formula);
  }
}

void TCalculatedDoubleParameter::CalculateValue() {
  if (!FExpression.IsCompiled()) {
    FError = true;
    if (FErrorString.empty()) FErrorString = LoadResString(rsCalculatedCalculationError);
    return;
  }
  double value;
  try {
    value = FExpression.Evaluate();
  } catch (...) {
    value = kNaN;
  }
  // An infinity is no measurement either: it is never kept as a value.
  if (!std::isfinite(value)) {
    FValue = kNaN;
    FError = true;
    if (FErrorString.empty()) FErrorString = LoadResString(rsCalculatedCalculationError);
    return;
  }
  FValue = value;
  FError = false;
}

double TCalculatedDoubleParameter::V(std::string_view aName) {
  for (const TPreparedVariable& v : FPreparedVariables)
    if (v.Name == aName) return ReadPrepared(v.Parameter);
  SetError(LoadResString(rsCalculatedVariableNotFound));
  return kNaN;
}

int TCalculatedDoubleParameter::ResolveVariable(void* aContext, std::string_view aName) {
  const auto* self = static_cast<const TCalculatedDoubleParameter*>(aContext);
  for (std::size_t i = 0; i < self->FPreparedVariables.size(); ++i)
    if (self->FPreparedVariables[i].Name == aName) return static_cast<int>(i);
  // Read as NaN with the parameter's own text, not as an engine error.
  return kUnknownSlot;
}

double TCalculatedDoubleParameter::ReadVariable(void* aContext, int aSlot) {
  auto* self = static_cast<TCalculatedDoubleParameter*>(aContext);
  if (aSlot < 0 || static_cast<std::size_t>(aSlot) >= self->FPreparedVariables.size()) {
    self->SetError(LoadResString(rsCalculatedVariableNotFound));
    return kNaN;
  }
  return self->ReadPrepared(self->FPreparedVariables[static_cast<std::size_t>(aSlot)].Parameter);
}

double TCalculatedDoubleParameter::ReadPrepared(const TParameter* aParameter) {
  if (!aParameter->IsActive()) {
    SetError(LoadResString(rsCalculatedVariableInactive));
    return kNaN;
  }
  if (!aParameter->IsExchangeUp()) {
    SetError(LoadResString(rsCalculatedVariableNotPolling));
    return kNaN;
  }
  if (aParameter->IsError()) {
    SetError(LoadResString(rsCalculatedVariableError));
    return kNaN;
  }
  FError = false;
  if (const auto* d = dynamic_cast<const IDoubleParameter*>(aParameter)) return d->Value();
  if (const auto* i = dynamic_cast<const IIntegerParameter*>(aParameter)) return static_cast<double>(i->Value());
  return kNaN;
}

}  // namespace mrl
