/*
 * Compiles an arithmetic expression into a flat postfix program and runs it on a small stack of
 * doubles. TExpression::Compile hands the text to TCompiler, whose recursive descent parser emits
 * instructions while it reads and looks names up in the given scopes. Function pointers, contexts
 * and variable addresses are copied from the scopes into the instructions, so what they point to
 * must outlive the compiled program. Evaluate needs a successful Compile first and does no parsing
 * or name lookup. Errors in the text throw EExpressionError, while wrongly built scopes throw
 * std::invalid_argument.
 */
#include "platform/Expression.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace mrl {

namespace {

bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsIdentChar(char c) { return IsAlpha(c) || IsDigit(c); }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Names of scopes and their entries are compared this way, so letter case does not matter in an
// expression.
bool SameAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

// The same rule as the scanner's for identifiers, so a registered name can be written in an
// expression.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return false;
  for (char c : s)
    if (!IsIdentChar(c)) return false;
  return true;
}

// 1-based position of a byte offset, in UTF-16 units as the user's editor
// counts them: a valid 4-byte UTF-8 sequence is a surrogate pair, every other
// character one unit, and each byte of a broken sequence one unit.
int PositionOf(std::string_view aText, std::size_t aOffset) {
  // The offset may lie at the end of the text, as with a missing operand, but is never read past
  // it.
  const std::size_t n = std::min(aOffset, aText.size());
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(aText[k]); };
  int units = 0;
  std::size_t i = 0;
  while (i < n) {
    const unsigned char b = at(i);
    // 0 marks a byte that cannot start a sequence: a stray continuation byte, 0xC0, 0xC1 or
    // anything above 0xF4.
    const std::size_t length = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2
                             : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    // A sequence cut off by the offset counts byte by byte, like a broken one.
    bool valid = length > 0 && i + length <= n;
    for (std::size_t k = 1; valid && k < length; ++k) valid = (at(i + k) & 0xC0) == 0x80;
    if (!valid) {
      ++units;
      ++i;
      continue;
    }
    // A 4-byte character before the error moves it by two: offset 4 gives position 3.
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units + 1;
}

enum class TToken : uint8_t {
  End, Number, String, Identifier, Plus, Minus, Star, Slash, LParen, RParen, LBracket, RBracket,
  Comma, Dot
};

// Works with one token of look-ahead: Next() moves to the following token, and each parse method
// starts on its first token and leaves the one after its last as current. An object serves for a
// single Run, since position and counters are never reset.
class TCompiler {
 public:
  TCompiler(std::string_view aSource, std::span<const TExpressionScope* const> aScopes,
            std::vector<TExpression::TInstruction>& aProgram)
      : FText(aSource), FScopes(aScopes), FProgram(aProgram) {}

  void Run() {
    Next();
    if (FToken == TToken::End) Fail("Expression is empty", FTokenStart);
    ParseExpression();
    // A complete expression must use up the text: "1 2" fails with "Unexpected '2'" at position 3.
    if (FToken != TToken::End) Fail("Unexpected " + Describe(), FTokenStart);
  }

 private:
  [[noreturn]] void Fail(const std::string& aWhat, std::size_t aOffset) const {
    // Scanner and parser work in byte offsets; the conversion to the user's position is made only
    // here, when an error is reported.
    const int position = PositionOf(FText, aOffset);
    throw EExpressionError(aWhat + " at position " + std::to_string(position), position);
  }

  // Describes the current token from its span in the text, so it must be called before Next()
  // moves on.
  std::string Describe() const {
    switch (FToken) {
      case TToken::End: return "end of expression";
      case TToken::String: return "string";
      default: return "'" + std::string(FText.substr(FTokenStart, FPos - FTokenStart)) + "'";
    }
  }

  // --- scanner ---

  void Next() {
    while (FPos < FText.size() &&
           (FText[FPos] == ' ' || FText[FPos] == '\t' || FText[FPos] == '\r' || FText[FPos] == '\n'))
      ++FPos;
    FTokenStart = FPos;
    if (FPos >= FText.size()) {
      FToken = TToken::End;
      return;
    }
    const char c = FText[FPos];
    // A point belongs to a number only if a digit follows it; otherwise it is the Dot between
    // scope and name.
    if (IsDigit(c) || (c == '.' && FPos + 1 < FText.size() && IsDigit(FText[FPos + 1]))) {
      ScanNumber();
      return;
    }
    if (IsAlpha(c)) {
      while (FPos < FText.size() && IsIdentChar(FText[FPos])) ++FPos;
      FToken = TToken::Identifier;
      return;
    }
    // There are no escapes: the string ends at the next quote, so it cannot contain one. FString
    // views the source text without the quotes.
    if (c == '"') {
      const std::size_t close = FText.find('"', FPos + 1);
      if (close == std::string_view::npos) Fail("Unterminated string", FTokenStart);
      FString = FText.substr(FPos + 1, close - FPos - 1);
      FPos = close + 1;
      FToken = TToken::String;
      return;
    }
    // All remaining tokens are one character long, so the position moves on before the switch.
    ++FPos;
    switch (c) {
      case '+': FToken = TToken::Plus; return;
      case '-': FToken = TToken::Minus; return;
      case '*': FToken = TToken::Star; return;
      case '/': FToken = TToken::Slash; return;
      case '(': FToken = TToken::LParen; return;
      case ')': FToken = TToken::RParen; return;
      case '[': FToken = TToken::LBracket; return;
      case ']': FToken = TToken::RBracket; return;
      case ',': FToken = TToken::Comma; return;
      case '.': FToken = TToken::Dot; return;
      default: break;
    }
    // Show a whole UTF-8 character, not a stray byte of it.
    while (FPos < FText.size() && (static_cast<unsigned char>(FText[FPos]) & 0xC0) == 0x80) ++FPos;
    Fail("Unexpected character '" + std::string(FText.substr(FTokenStart, FPos - FTokenStart)) + "'",
         FTokenStart);
  }

  // Finds the extent of the number by hand and leaves the value to from_chars, which ignores the
  // locale. A sign is not part of the number; ParseUnary handles it.
  void ScanNumber() {
    const std::size_t start = FPos;
    bool digits = false;
    while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos, digits = true;
    if (FPos < FText.size() && FText[FPos] == '.') {
      ++FPos;
      while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos, digits = true;
    }
    bool bad = !digits;
    if (FPos < FText.size() && (FText[FPos] == 'e' || FText[FPos] == 'E')) {
      ++FPos;
      // An exponent needs at least one digit, so "1e" and "1e+" are bad numbers.
      if (FPos < FText.size() && (FText[FPos] == '+' || FText[FPos] == '-')) ++FPos;
      if (FPos >= FText.size() || !IsDigit(FText[FPos])) bad = true;
      while (FPos < FText.size() && IsDigit(FText[FPos])) ++FPos;
    }
    // A number run into a letter, a digit group or another point ("2x", "1.2.3").
    if (FPos < FText.size() && (IsIdentChar(FText[FPos]) || FText[FPos] == '.')) bad = true;
    // Takes in the rest of the run, so the message shows "1.2.3" whole and not just "1.2".
    if (bad) {
      while (FPos < FText.size() && (IsIdentChar(FText[FPos]) || FText[FPos] == '.')) ++FPos;
      Fail("Bad number '" + std::string(FText.substr(start, FPos - start)) + "'", start);
    }
    std::string_view text = FText.substr(start, FPos - start);
    // from_chars wants a digit before the point.
    std::string buffer;
    if (text[0] == '.') {
      buffer = "0" + std::string(text);
      text = buffer;
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value,
                                           std::chars_format::general);
    if (ec == std::errc::result_out_of_range) Fail("Number out of range", start);
    // The whole text must have been used, or part of the number would be dropped silently.
    if (ec != std::errc() || end != text.data() + text.size())
      Fail("Bad number '" + std::string(FText.substr(start, FPos - start)) + "'", start);
    FNumber = value;
    FToken = TToken::Number;
  }

  // --- emitter ---

  void Push(int aDelta, std::size_t aOffset) {
    // Follows the depth the program will reach when it runs. Evaluate has a stack of fixed size
    // and does not check it, so each instruction that adds a value must be counted here.
    FStack += aDelta;
    if (FStack > TExpression::kMaxStack) Fail("Expression is too complex", aOffset);
  }

  void EmitConstant(double aValue, std::size_t aOffset) {
    TExpression::TInstruction i{};
    i.Op = TExpression::TOp::Constant;
    i.Value = aValue;
    FProgram.push_back(i);
    Push(1, aOffset);
  }

  void EmitBinary(TExpression::TOp aOp) {
    // Both operands constant: fold, the result is the same IEEE operation.
    const std::size_t n = FProgram.size();
    // A complete operand that ends in Constant is that one instruction, so two Constants at the
    // end are exactly the two operands. 2*3+A.x folds to 6 first, but A.x+2+3 stays two additions,
    // since its left operand ends in AddConstant.
    if (n >= 2 && FProgram[n - 1].Op == TExpression::TOp::Constant &&
        FProgram[n - 2].Op == TExpression::TOp::Constant) {
      const double a = FProgram[n - 2].Value;
      const double b = FProgram[n - 1].Value;
      double r = 0;
      switch (aOp) {
        case TExpression::TOp::Add: r = a + b; break;
        case TExpression::TOp::Sub: r = a - b; break;
        case TExpression::TOp::Mul: r = a * b; break;
        // Division by zero is no error, here or in Evaluate: it gives an infinity or NaN.
        default: r = a / b; break;
      }
      FProgram.pop_back();
      FProgram.back().Value = r;
    } else if (n >= 1 && FProgram[n - 1].Op == TExpression::TOp::Constant) {
      // Right operand a constant or an indexed read (a single instruction
      // either way): one instruction does the fetch and the operation.
      TExpression::TInstruction& i = FProgram.back();
      switch (aOp) {
        case TExpression::TOp::Add: i.Op = TExpression::TOp::AddConstant; break;
        case TExpression::TOp::Sub: i.Op = TExpression::TOp::SubConstant; break;
        case TExpression::TOp::Mul: i.Op = TExpression::TOp::MulConstant; break;
        default: i.Op = TExpression::TOp::DivConstant; break;
      }
    } else if (n >= 1 && FProgram[n - 1].Op == TExpression::TOp::Indexed) {
      // Context, Slot and Read stay in the instruction; only the operation changes.
      TExpression::TInstruction& i = FProgram.back();
      switch (aOp) {
        case TExpression::TOp::Add: i.Op = TExpression::TOp::AddIndexed; break;
        case TExpression::TOp::Sub: i.Op = TExpression::TOp::SubIndexed; break;
        case TExpression::TOp::Mul: i.Op = TExpression::TOp::MulIndexed; break;
        default: i.Op = TExpression::TOp::DivIndexed; break;
      }
    } else {
      TExpression::TInstruction i{};
      i.Op = aOp;
      FProgram.push_back(i);
    }
    // Two values become one. This holds for the folded and merged forms too, because the right
    // operand was counted when it was emitted.
    FStack -= 1;
  }

  void EmitNegate() {
    // Only a plain Constant may be negated in place. In AddConstant the value is just the right
    // operand, so the result needs a Negate of its own.
    if (!FProgram.empty() && FProgram.back().Op == TExpression::TOp::Constant) {
      FProgram.back().Value = -FProgram.back().Value;
      return;
    }
    TExpression::TInstruction i{};
    i.Op = TExpression::TOp::Negate;
    FProgram.push_back(i);
  }

  // --- parser ---

  struct TDepthGuard {
    // Limits the recursion through parentheses and calls, so a long run of "(" ends in an error
    // instead of exhausting the thread's stack.
    explicit TDepthGuard(TCompiler& aCompiler, std::size_t aOffset) : FCompiler(aCompiler) {
      if (++FCompiler.FDepth > TExpression::kMaxDepth)
        FCompiler.Fail("Expression is nested too deeply (more than " +
                           std::to_string(TExpression::kMaxDepth) + " levels)",
                       aOffset);
    }
    ~TDepthGuard() { --FCompiler.FDepth; }
    TDepthGuard(const TDepthGuard&) = delete;
    TDepthGuard& operator=(const TDepthGuard&) = delete;
    // Refers to the compiler whose FDepth is counted, which must outlive the guard.
    TCompiler& FCompiler;
  };

  // Looping instead of recursing makes the operators group from the left: 8-3-2 is (8-3)-2 = 3.
  void ParseExpression() {
    ParseTerm();
    while (FToken == TToken::Plus || FToken == TToken::Minus) {
      // Kept before Next() replaces the token; the operation is emitted only after its right
      // operand, as postfix order requires.
      const auto op = FToken == TToken::Plus ? TExpression::TOp::Add : TExpression::TOp::Sub;
      Next();
      ParseTerm();
      EmitBinary(op);
    }
  }

  // Handles products inside one operand of a sum, so 2+3*4 multiplies first and gives 14.
  void ParseTerm() {
    ParseUnary();
    while (FToken == TToken::Star || FToken == TToken::Slash) {
      const auto op = FToken == TToken::Star ? TExpression::TOp::Mul : TExpression::TOp::Div;
      Next();
      ParseUnary();
      EmitBinary(op);
    }
  }

  void ParseUnary() {
    // A run of signs needs no recursion: only the count of minus signs matters.
    bool negate = false;
    // "--3" flips twice and gives 3, with no instruction for the signs. A sign may also follow an
    // operator, as in 2*-3.
    while (FToken == TToken::Minus || FToken == TToken::Plus) {
      if (FToken == TToken::Minus) negate = !negate;
      Next();
    }
    ParsePrimary();
    if (negate) EmitNegate();
  }

  void Expect(TToken aToken, const char* aText) {
    if (FToken != aToken) Fail(std::string(aText) + " expected, found " + Describe(), FTokenStart);
    Next();
  }

  // Emits code that leaves exactly one value on the stack, or fails. A string is no operand by
  // itself; it is accepted only as an index.
  void ParsePrimary() {
    const std::size_t start = FTokenStart;
    switch (FToken) {
      case TToken::Number:
        EmitConstant(FNumber, start);
        Next();
        return;
      case TToken::LParen: {
        // Counted from the opening parenthesis, which is also the position reported when the limit
        // is passed.
        TDepthGuard guard(*this, start);
        Next();
        ParseExpression();
        Expect(TToken::RParen, "')'");
        return;
      }
      case TToken::Identifier:
        ParseName();
        return;
      case TToken::End:
        Fail("Operand expected, found end of expression", start);
      default:
        Fail("Operand expected, found " + Describe(), start);
    }
  }

  // Reads NaN, the one name allowed without a scope, or a scoped name: Scope.Member,
  // Scope.Function(...) or Scope.Property["key"]. What follows the name decides which kind of
  // entry it has to be.
  void ParseName() {
    const std::size_t scopeStart = FTokenStart;
    const std::string_view scopeName = FText.substr(FTokenStart, FPos - FTokenStart);
    Next();
    if (FToken != TToken::Dot) {
      if (SameAscii(scopeName, "NaN")) {
        EmitConstant(std::numeric_limits<double>::quiet_NaN(), scopeStart);
        return;
      }
      Fail("Unknown identifier '" + std::string(scopeName) + "'", scopeStart);
    }
    const TExpressionScope* scope = nullptr;
    // Null scopes in the list are skipped.
    for (const TExpressionScope* s : FScopes)
      if (s != nullptr && SameAscii(s->Name(), scopeName)) {
        scope = s;
        break;
      }
    if (scope == nullptr) Fail("Unknown scope '" + std::string(scopeName) + "'", scopeStart);
    Next();
    if (FToken != TToken::Identifier) Fail("Name expected after '.', found " + Describe(), FTokenStart);
    const std::size_t nameStart = FTokenStart;
    const std::string_view name = FText.substr(FTokenStart, FPos - FTokenStart);
    const std::string full = std::string(scopeName) + "." + std::string(name);
    // A null result is not reported yet: the next token shows whether a function, an indexed
    // property or a member was meant, and the message says so.
    const TExpressionScope::TEntry* entry = scope->Find(name);
    Next();

    if (FToken == TToken::LParen) {
      if (entry == nullptr) Fail("Unknown function '" + full + "'", nameStart);
      if (entry->Kind != TExpressionScope::TKind::Function)
        Fail("'" + full + "' is not a function", nameStart);
      ParseCall(*entry, full, scopeStart, nameStart);
      return;
    }
    if (FToken == TToken::LBracket) {
      if (entry == nullptr) Fail("Unknown indexed property '" + full + "'", nameStart);
      if (entry->Kind != TExpressionScope::TKind::Indexed)
        Fail("'" + full + "' is not an indexed property", nameStart);
      Next();
      if (FToken != TToken::String) Fail("String index expected, found " + Describe(), FTokenStart);
      const std::size_t keyStart = FTokenStart;
      // The key is looked up once, at compile time; evaluation passes only the slot number to
      // Read. It is used before Next(), which may overwrite FString.
      const int slot = entry->Resolve(entry->Context, FString);
      Next();
      Expect(TToken::RBracket, "']'");
      TExpression::TInstruction i{};
      if (slot >= 0) {
        i.Op = TExpression::TOp::Indexed;
        i.Slot = slot;
        i.Context = entry->Context;
        i.Read = entry->Read;
      } else {
        // An unknown key is not a compile error. The expression compiles, and evaluating it throws
        // with the position of the key, which is kept in Slot.
        i.Op = TExpression::TOp::MissingVariable;
        i.Slot = PositionOf(FText, keyStart);
      }
      FProgram.push_back(i);
      // The stack limit is reported at the start of the scope name, not at the bracket.
      Push(1, scopeStart);
      return;
    }
    if (entry == nullptr) Fail("Unknown member '" + full + "'", nameStart);
    TExpression::TInstruction i{};
    // The last two cases always throw, so an instruction is added below only for Member and
    // Variable.
    switch (entry->Kind) {
      case TExpressionScope::TKind::Member:
        i.Op = TExpression::TOp::Member;
        i.Context = entry->Context;
        i.Member = entry->Member;
        break;
      case TExpressionScope::TKind::Variable:
        i.Op = TExpression::TOp::Variable;
        i.Variable = entry->Variable;
        break;
      case TExpressionScope::TKind::Function:
        Fail("'" + full + "' is a function and needs its arguments in parentheses", nameStart);
      case TExpressionScope::TKind::Indexed:
        Fail("'" + full + "' needs an index in brackets", nameStart);
    }
    FProgram.push_back(i);
    Push(1, scopeStart);
  }

  // Arguments are compiled from left to right, each leaving one value, so at run time they lie
  // next to each other in source order for the function to read as an array.
  void ParseCall(const TExpressionScope::TEntry& aEntry, const std::string& aFull,
                 std::size_t aScopeStart, std::size_t aNameStart) {
    // Calls and parentheses share one depth limit.
    TDepthGuard guard(*this, aScopeStart);
    Next();  // past "("
    const auto countError = [&](const std::string& aFound) {
      Fail("'" + aFull + "' expects " + std::to_string(aEntry.Arity) +
               (aEntry.Arity == 1 ? " argument" : " arguments") + ", found " + aFound,
           aNameStart);
    };
    int count = 0;
    if (FToken != TToken::RParen) {
      for (;;) {
        // Checked before the argument is parsed, so a surplus one is reported as "more" even if it
        // contains errors itself.
        if (count == aEntry.Arity) countError("more");
        ParseExpression();
        ++count;
        if (FToken != TToken::Comma) break;
        Next();
      }
    }
    if (FToken != TToken::RParen) Fail("')' expected, found " + Describe(), FTokenStart);
    if (count != aEntry.Arity) countError(std::to_string(count));
    Next();
    TExpression::TInstruction i{};
    i.Op = TExpression::TOp::Call;
    i.Arity = static_cast<uint8_t>(aEntry.Arity);
    i.Context = aEntry.Context;
    i.Function = aEntry.Function;
    FProgram.push_back(i);
    // The arguments go and the result comes: three arguments lower the depth by two, while a call
    // without arguments raises it by one.
    FStack -= aEntry.Arity;
    Push(1, aScopeStart);
  }

  // A view of the caller's text, as is FString, so the text must stay in place while the compiler
  // runs.
  std::string_view FText;
  std::span<const TExpressionScope* const> FScopes;
  std::vector<TExpression::TInstruction>& FProgram;
  // First byte after the current token; with FTokenStart it spans the token's text.
  std::size_t FPos = 0;
  std::size_t FTokenStart = 0;
  TToken FToken = TToken::End;
  double FNumber = 0;
  std::string_view FString;
  // Open parentheses and calls around the current token.
  int FDepth = 0;
  // Values the program emitted so far leaves on the stack when it runs.
  int FStack = 0;
};

}  // namespace

// --- TExpressionScope ---

void TExpressionScope::Add(TEntry aEntry) {
  if (!IsIdentifier(aEntry.Name))
    throw std::invalid_argument("Invalid expression name '" + aEntry.Name + "'");
  // Names that differ only in case count as duplicates, since Find could never reach the second
  // one.
  if (Find(aEntry.Name) != nullptr)
    throw std::invalid_argument("Duplicate expression name '" + aEntry.Name + "' in scope '" +
                                FName + "'");
  FEntries.push_back(std::move(aEntry));
}

void TExpressionScope::AddFunction(std::string_view aName, int aArity,
                                   TExpressionFunction aFunction, void* aContext) {
  // The arity is limited here, so ParseCall can narrow it to a byte and take it on trust.
  if (aArity < 0 || aArity > kMaxArity || aFunction == nullptr)
    throw std::invalid_argument("Invalid expression function '" + std::string(aName) + "'");
  TEntry e{};
  e.Name = std::string(aName);
  e.Kind = TKind::Function;
  e.Arity = aArity;
  e.Function = aFunction;
  e.Context = aContext;
  Add(std::move(e));
}

void TExpressionScope::AddMember(std::string_view aName, TExpressionMember aMember,
                                 void* aContext) {
  if (aMember == nullptr)
    throw std::invalid_argument("Invalid expression member '" + std::string(aName) + "'");
  TEntry e{};
  e.Name = std::string(aName);
  e.Kind = TKind::Member;
  e.Member = aMember;
  e.Context = aContext;
  Add(std::move(e));
}

// The value is read through the pointer at each evaluation, so later changes show without
// compiling again. The double must outlive the compiled expressions that use it.
void TExpressionScope::AddMember(std::string_view aName, const double* aValue) {
  if (aValue == nullptr)
    throw std::invalid_argument("Invalid expression member '" + std::string(aName) + "'");
  TEntry e{};
  e.Name = std::string(aName);
  e.Kind = TKind::Variable;
  e.Variable = aValue;
  Add(std::move(e));
}

void TExpressionScope::AddIndexed(std::string_view aName, TExpressionIndexResolver aResolve,
                                  TExpressionIndexedRead aRead, void* aContext) {
  // Both are needed: aResolve turns a key into a slot while compiling, and a negative slot means
  // the key is unknown; aRead fetches the slot's value during evaluation.
  if (aResolve == nullptr || aRead == nullptr)
    throw std::invalid_argument("Invalid expression indexed property '" + std::string(aName) + "'");
  TEntry e{};
  e.Name = std::string(aName);
  e.Kind = TKind::Indexed;
  e.Resolve = aResolve;
  e.Read = aRead;
  e.Context = aContext;
  Add(std::move(e));
}

// A linear search that ignores case. Evaluate does not use it, so the number of entries affects
// only set-up and compiling.
const TExpressionScope::TEntry* TExpressionScope::Find(std::string_view aName) const {
  for (const TEntry& e : FEntries)
    if (SameAscii(e.Name, aName)) return &e;
  return nullptr;
}

// --- TExpression ---

void TExpression::Compile(std::string_view aSource,
                          std::span<const TExpressionScope* const> aScopes) {
  // The old program is dropped first, so after a failed compile Evaluate throws instead of running
  // the previous expression. FSource keeps the rejected text.
  FCompiled = false;
  FProgram.clear();
  FSource.assign(aSource);
  if (aSource.size() > kMaxSourceLength)
    throw EExpressionError("Expression is too long (more than " + std::to_string(kMaxSourceLength) +
                           " bytes)");
  // Names are matched without case, so of two scopes with equal names the second could never be
  // reached.
  for (std::size_t i = 0; i < aScopes.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      if (aScopes[i] != nullptr && aScopes[j] != nullptr &&
          SameAscii(aScopes[i]->Name(), aScopes[j]->Name()))
        throw std::invalid_argument("Duplicate expression scope '" + aScopes[i]->Name() + "'");
  // Built aside and moved in only when complete, so an exception leaves FProgram empty.
  std::vector<TInstruction> program;
  TCompiler(aSource, aScopes, program).Run();
  // Evaluate has no length check and stops only at this instruction.
  program.push_back(TInstruction{});  // End
  program.shrink_to_fit();
  FProgram = std::move(program);
  FCompiled = true;
}

void TExpression::Clear() {
  FCompiled = false;
  FProgram.clear();
  FSource.clear();
}

// Keeps the running values in locals and changes nothing in the object. Exceptions come from a
// missing program, from MissingVariable, or from the functions the program calls.
double TExpression::Evaluate() const {
  if (!FCompiled) throw EExpressionError("Expression is not compiled");
  // The compiler bounded the stack depth, so a fixed frame is enough and
  // nothing is allocated here. The top of the stack lives in `top`; the
  // first push spills the unused initial value into stack[0].
  double stack[kMaxStack + 1];
  // Points to the next free slot. The extra slot in the array is for Call, which also spills `top`
  // and so may need one more than the counted depth.
  double* sp = stack;
  double top = 0;
  const TInstruction* i = FProgram.data();  // ends with an End instruction
#if defined(__GNUC__)
  // Threaded dispatch: one indirect jump per handler predicts far better
  // than the single jump of a switch.
  static const void* const kLabels[] = {
      &&LEnd, &&LConstant, &&LVariable, &&LMember, &&LIndexed, &&LCall, &&LAdd, &&LSub, &&LMul,
      &&LDiv, &&LAddConstant, &&LSubConstant, &&LMulConstant, &&LDivConstant, &&LAddIndexed,
      &&LSubIndexed, &&LMulIndexed, &&LDivIndexed, &&LNegate, &&LMissingVariable};
  // The labels must stand in the order of TOp, because the operation's number is the index. This
  // check catches a wrong count, not a wrong order.
  static_assert(sizeof(kLabels) / sizeof(kLabels[0]) ==
                static_cast<std::size_t>(TOp::MissingVariable) + 1);
#define MRL_CASE(name) L##name:
// Moves to the next instruction and jumps straight to its handler, so no handler runs on into the
// one below it.
#define MRL_NEXT ++i; goto* kLabels[static_cast<std::size_t>(i->Op)];
  goto* kLabels[static_cast<std::size_t>(i->Op)];
#else
#define MRL_CASE(name) case TOp::name:
// Here `continue` goes back to the loop, and the switch picks the next handler.
#define MRL_NEXT ++i; continue;
  for (;;) {
    switch (i->Op) {
#endif
  MRL_CASE(End) return top;
  // Pushing spills `top` and loads the new value; a binary operation takes its left operand from
  // the stack and has the right one in `top`. With x = 10 and y = 3, A.x-2*A.y loads 10, 2 and 3,
  // then Mul gives 6 and Sub 10-6 = 4. Call spills the last argument too, so that all of them lie
  // in the array, and steps back by the arity to the first.
  MRL_CASE(Constant) *sp++ = top; top = i->Value; MRL_NEXT
  MRL_CASE(Variable) *sp++ = top; top = *i->Variable; MRL_NEXT
  MRL_CASE(Member) *sp++ = top; top = i->Member(i->Context); MRL_NEXT
  MRL_CASE(Indexed) *sp++ = top; top = i->Read(i->Context, i->Slot); MRL_NEXT
  MRL_CASE(Call) *sp++ = top; sp -= i->Arity; top = i->Function(i->Context, sp); MRL_NEXT
  MRL_CASE(Add) top = *--sp + top; MRL_NEXT
  MRL_CASE(Sub) top = *--sp - top; MRL_NEXT
  MRL_CASE(Mul) top = *--sp * top; MRL_NEXT
  MRL_CASE(Div) top = *--sp / top; MRL_NEXT
  MRL_CASE(AddConstant) top += i->Value; MRL_NEXT
  MRL_CASE(SubConstant) top -= i->Value; MRL_NEXT
  MRL_CASE(MulConstant) top *= i->Value; MRL_NEXT
  MRL_CASE(DivConstant) top /= i->Value; MRL_NEXT
  MRL_CASE(AddIndexed) top += i->Read(i->Context, i->Slot); MRL_NEXT
  MRL_CASE(SubIndexed) top -= i->Read(i->Context, i->Slot); MRL_NEXT
  MRL_CASE(MulIndexed) top *= i->Read(i->Context, i->Slot); MRL_NEXT
  MRL_CASE(DivIndexed) top /= i->Read(i->Context, i->Slot); MRL_NEXT
  MRL_CASE(Negate) top = -top; MRL_NEXT
  MRL_CASE(MissingVariable) throw EExpressionError("Variable not found!", i->Slot);
#if !defined(__GNUC__)
    }
  }
#endif
#undef MRL_CASE
#undef MRL_NEXT
  return top;
}

}  // namespace mrl
