// Compiles arbitrary text as a formula against a small scope set and
// evaluates what compiles: no crash, no unbounded recursion, and every error
// is an EExpressionError with a position inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/Expression.h"

namespace {

// The functions take zero, one, two, four and eight arguments, so calls are compiled and evaluated
// at several argument counts.
struct TFunctions {
  double Min(double a, double b) const { return b > a ? a : b; }
  double Max(double a, double b) const { return b > a ? a : b; }
  double SWVP(double t) const { return t * 0.5; }
  double TL1(double a, double b, double c, double d) const { return 0.7 * a + 0.3 * b + c - d; }
  double Sum8(double a, double b, double c, double d, double e, double f, double g, double h) const {
    return a + b + c + d + e + f + g + h;
  }
  double Zero() const { return 0; }
};

struct TSelf {
  double Values[4] = {20.9, 0.04, -3, 0};
  double LastValidValue = 1.5;
  // Turns a key into a slot of Values: "X2" gives 2, which reads -3, while "X4", "x1" and "X10"
  // give -1. Read does not check its index, so the two must agree on the range 0 to 3.
  int Resolve(std::string_view aKey) const {
    if (aKey.size() == 2 && aKey[0] == 'X' && aKey[1] >= '0' && aKey[1] <= '3') return aKey[1] - '0';
    return -1;
  }
  double Read(int aSlot) const { return Values[aSlot]; }
  // Fixed times instead of the clock, so that an input gives the same result each time it is run.
  int64_t T() const { return 1700000000000; }
  int64_t LVT() const { return 1699999999000; }
};

// The scopes are given addresses of Functions and Self inside this same object. A copy would leave
// its scopes pointing into the original, so the entry point uses a single static instance in
// place.
struct TScopes {
  TFunctions Functions;
  TSelf Self;
  mrl::TExpressionScope CCF{"CCF"};
  mrl::TExpressionScope SelfScope{"Self"};
  TScopes() {
    CCF.AddFunction<&TFunctions::Min>("Min", &Functions);
    CCF.AddFunction<&TFunctions::Max>("Max", &Functions);
    CCF.AddFunction<&TFunctions::SWVP>("SWVP", &Functions);
    CCF.AddFunction<&TFunctions::TL1>("TL1", &Functions);
    CCF.AddFunction<&TFunctions::Sum8>("Sum8", &Functions);
    CCF.AddFunction<&TFunctions::Zero>("Zero", &Functions);
    SelfScope.AddIndexed<&TSelf::Resolve, &TSelf::Read>("V", &Self);
    SelfScope.AddMember<&TSelf::T>("T", &Self);
    SelfScope.AddMember<&TSelf::LVT>("LVT", &Self);
    // Bound by the address of the field, where T and LVT are bound to methods.
    SelfScope.AddMember("LVV", &Self.LastValidValue);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TScopes scopes;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  mrl::TExpression expression;
  try {
    expression.Compile(text, {&scopes.CCF, &scopes.SelfScope});
  } catch (const mrl::EExpressionError& e) {
    // Positions count from 1, and one past the end is allowed for errors found where the text
    // stops: a three-character text may report 1 to 4. Texts over the length limit are exempt from
    // this check.
    if (size <= mrl::TExpression::kMaxSourceLength &&
        (e.Position() < 1 || static_cast<size_t>(e.Position()) > size + 1))
      std::abort();
    return 0;
  }
  try {
    // Being volatile, the result must be stored, which keeps the compiler from dropping the
    // evaluation as unused.
    volatile double r = expression.Evaluate();
    (void)r;
  } catch (const mrl::EExpressionError& e) {
    // Once a text has compiled, this is the only error evaluation may raise. Changing that message
    // in the library means changing it here.
    if (std::strcmp(e.what(), "Variable not found!") != 0) std::abort();
  }
  return 0;
}
