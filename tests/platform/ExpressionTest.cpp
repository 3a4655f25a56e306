// Formulas compile once against declared scopes, evaluate with IEEE arithmetic, and fail with positioned errors.
#include "platform/Expression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace mrl {
namespace {

// Compiles formula text against two scopes and checks the values, error texts and error positions.
// The fixture registers functions from TFunctions under CCF, and values of a TSelf object under
// Self, by address, so a compiled expression reads these objects when it is evaluated. An index
// such as X0 is first turned into a slot number by TSelf::Resolve, and TSelf::Read then fetches
// the slot. Formula errors arrive as EExpressionError, while wrong registrations raise
// std::invalid_argument.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Callbacks with zero to eight arguments, so that registration is tried with several signatures.
struct TFunctions {
  // The comparison is false when either side is NaN, so Min then returns b and Max returns a.
  double Min(double a, double b) const { return b > a ? a : b; }
  double Max(double a, double b) const { return b > a ? b : a; }
  double Sum3(double a, double b, double c) const { return a + b + c; }
  double Neg(double a) const { return -a; }
  double Zero() const { return 0; }
  // Nested in its own last argument, each level leaves seven values waiting, which lets a test
  // exhaust the evaluation space before the depth limit is reached.
  double Sum8(double a, double b, double c, double d, double e, double f, double g, double h) const {
    return a + b + c + d + e + f + g + h;
  }
  double Fail(double) const { throw std::runtime_error("callback failed"); }
};

// Stands in for an object whose values are looked up by name once and then read by slot number.
struct TSelf {
  // Start values, copied into Slots when a name is resolved. Later changes go to Slots, not here.
  std::map<std::string, double> Values{{"X0", 20.9}, {"X1", 0.04}, {"X2", 3}, {"Zero", 0}, {"Bad", kNaN}};
  // Slots and Names grow together in Resolve: the name at an index belongs to the value at the
  // same index.
  std::vector<double> Slots;
  std::vector<std::string> Names;
  int64_t Timestamp = 5000;
  int64_t LastValidTimestamp = 4000;
  double LastValidValue = 7.5;

  // Keys are compared exactly, as the variable names are.
  int Resolve(std::string_view aKey) {
    const auto it = Values.find(std::string(aKey));
    // A negative slot means the name is unknown; the expression reports it as "Variable not
    // found!" when evaluated.
    if (it == Values.end()) return -1;
    Names.emplace_back(aKey);
    Slots.push_back(it->second);
    // Returns the index of the entry just added. Resolving the same name twice gives two slots.
    return static_cast<int>(Slots.size() - 1);
  }
  // There is no range check, so aSlot must be a number that Resolve returned, and not -1.
  double Read(int aSlot) const { return Slots[static_cast<std::size_t>(aSlot)]; }
  // Updates each slot that carries the name, since a formula may have resolved it more than once.
  // A name not resolved yet is left unchanged without an error.
  void Set(const std::string& aName, double aValue) {
    for (std::size_t i = 0; i < Names.size(); ++i)
      if (Names[i] == aName) Slots[i] = aValue;
  }
  int64_t T() const { return Timestamp; }
  int64_t LVT() const { return LastValidTimestamp; }
};

class ExpressionTest : public ::testing::Test {
 protected:
  ExpressionTest() : CCF("CCF"), Self("Self") {
    CCF.AddFunction<&TFunctions::Min>("Min", &Functions);
    CCF.AddFunction<&TFunctions::Max>("Max", &Functions);
    CCF.AddFunction<&TFunctions::Sum3>("Sum3", &Functions);
    CCF.AddFunction<&TFunctions::Neg>("Neg", &Functions);
    CCF.AddFunction<&TFunctions::Zero>("Zero", &Functions);
    CCF.AddFunction<&TFunctions::Sum8>("Sum8", &Functions);
    CCF.AddFunction<&TFunctions::Fail>("Fail", &Functions);
    Self.AddIndexed<&TSelf::Resolve, &TSelf::Read>("V", &Object);
    Self.AddMember<&TSelf::T>("T", &Object);
    Self.AddMember<&TSelf::LVT>("LVT", &Object);
    // Registered by the address of a double instead of a method, so no callback is involved in
    // reading it.
    Self.AddMember("LVV", &Object.LastValidValue);
  }

  void Compile(TExpression& aExpression, const std::string& aSource) {
    aExpression.Compile(aSource, {&CCF, &Self});
  }
  // Uses a fresh expression for each call, so nothing carries over between rows. Errors from
  // compiling and from evaluating both reach the caller.
  double Eval(const std::string& aSource) {
    TExpression e;
    Compile(e, aSource);
    return e.Evaluate();
  }

  // Functions and Object are declared before the scopes that hold their addresses, so they are
  // built first and destroyed last.
  TFunctions Functions;
  TSelf Object;
  TExpressionScope CCF;
  TExpressionScope Self;
};

// Repeats the opening and closing text around the inner one: depth 2 with brackets around 1 gives
// ((1)).
std::string Nested(int aDepth, const std::string& aOpen, const std::string& aInner,
                   const std::string& aClose) {
  std::string s;
  for (int i = 0; i < aDepth; ++i) s += aOpen;
  s += aInner;
  for (int i = 0; i < aDepth; ++i) s += aClose;
  return s;
}

TEST_F(ExpressionTest, EvaluatesNumbersOperatorsAndPrecedence) {
  // Several rows fix the grouping from left to right. In 1+6/3*2 the steps are 6/3=2, 2*2=4 and
  // 1+4=5; grouping 3*2 first would give 2. In the same way 64/4/2 is 8, not 32.
  const struct {
    const char* Source;
    double Expected;
  } cases[] = {
      {"1", 1},
      {"1.5", 1.5},
      {".5", 0.5},
      {"2.", 2},
      {"1e3", 1000},
      {"2.5E-1", 0.25},
      {"1.5e+2", 150},
      {"1+2*3", 7},
      {"(1+2)*3", 9},
      {"1+6/3*2", 5},
      {"10-4-3", 3},
      {"64/4/2", 8},
      {"2*3/4", 1.5},
      {"-2*3", -6},
      {"2*-3", -6},
      {"--2", 2},
      {"+2", 2},
      {"-(2+3)", -5},
      {"- -+-2", -2},
      {"2-(-3)", 5},
      {" \t( 1 +\n 2 ) ", 3},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Eval(c.Source), c.Expected) << c.Source;
}

TEST_F(ExpressionTest, ReadsScopesAndCallsFunctions) {
  // Scope and member names ignore case, as the ccf.MIN and SELF.v rows show. Arguments may be
  // whole expressions: Min(1, 2) is 1, Sum3(1, 2, 3) is 6, and Max of the two is 6.
  const struct {
    const char* Source;
    double Expected;
  } cases[] = {
      {"100-Self.V[\"X0\"]-Self.V[\"X1\"]", 100 - 20.9 - 0.04},
      {"Self.V[\"X0\"] - Self.V[\"X1\"] - Self.V[\"X2\"]", 20.9 - 0.04 - 3},
      {"Self.V[\"X2\"] / Self.V[\"X2\"] / 2", 0.5},
      {"-Self.V[\"X2\"] * 2", -6},
      {"2 * Self.V[\"X2\"] + Self.V[\"X2\"]", 9},
      {"1 - Self.V[\"X2\"]", -2},
      {"Self.V[\"X2\"] - Self.LVV", -4.5},
      {"Self.T / (Self.LVT - 3000)", 5},
      {"Self.LVV - 0.5 - Self.V[\"X2\"] * 2", 1},
      {"Self.T - Self.LVT", 1000},
      {"Self.LVV * 2", 15},
      {"CCF.Min(3, 5)", 3},
      {"CCF.Max(CCF.Min(1, 2), CCF.Sum3(1, 2, Self.V[\"X2\"]))", 6},
      {"CCF.Neg(CCF.Neg(CCF.Neg(4)))", -4},
      {"CCF.Zero() + 1", 1},
      {"ccf.MIN(Self.V[\"X2\"], 10)", 3},
      {"SELF.v[\"X2\"] + self.lvv", 10.5},
      {"(Self.V[\"X0\"] - Self.LVV) / (Self.T - Self.LVT) * 1000", (20.9 - 7.5) / 1000 * 1000},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(Eval(c.Source), c.Expected) << c.Source;
}

TEST_F(ExpressionTest, CompiledOnceReadsCurrentValuesOnEveryEvaluation) {
  TExpression e;
  Compile(e, "Self.V[\"X0\"] * 2 + Self.LVV - Self.T");
  EXPECT_DOUBLE_EQ(e.Evaluate(), 20.9 * 2 + 7.5 - 5000);
  // Set changes the slot but not Values, so the new number is seen only if the second evaluation
  // reuses the slot found earlier. Resolving again would bring back 20.9.
  Object.Set("X0", 1);
  Object.LastValidValue = 2;
  Object.Timestamp = 3;
  EXPECT_DOUBLE_EQ(e.Evaluate(), 1 * 2 + 2 - 3);
}

TEST_F(ExpressionTest, NaNAndDivisionByZeroFollowIEEE) {
  // A product with 0 has to stay NaN when the other side is NaN, so simplifying x * 0 to 0 would
  // break these rows.
  for (const char* source : {"NaN", "nan + 1", "NAN * 0", "-NaN", "1 / Self.V[\"Bad\"]",
                             "Self.V[\"X0\"] + Self.V[\"Bad\"] * 0", "CCF.Sum3(1, NaN, 2)",
                             "0/0", "Self.V[\"Zero\"] / Self.V[\"Zero\"]"})
    EXPECT_TRUE(std::isnan(Eval(source))) << source;
  // Infinities compare equal to themselves and can be checked directly; NaN does not, hence isnan
  // above.
  EXPECT_EQ(Eval("1/0"), kInf);
  EXPECT_EQ(Eval("-1/0"), -kInf);
  EXPECT_EQ(Eval("Self.V[\"X2\"] / Self.V[\"Zero\"]"), kInf);
  EXPECT_EQ(Eval("-Self.V[\"X2\"] / Self.V[\"Zero\"]"), -kInf);
}

TEST_F(ExpressionTest, UnknownIndexRaisesVariableNotFoundAtEvaluation) {
  // x0 differs from the known X0 only by case and must not match; the last row tries an empty key
  // inside a function argument.
  for (const char* source : {"Self.V[\"X9\"] + 1", "Self.V[\"x0\"]", "CCF.Min(1, Self.V[\"\"])"}) {
    TExpression e;
    ASSERT_NO_THROW(Compile(e, source)) << source;
    EXPECT_TRUE(e.IsCompiled());
    try {
      e.Evaluate();
      ADD_FAILURE() << "no error for " << source;
    } catch (const EExpressionError& error) {
      // The whole text is compared, so this error carries no position, unlike the compile errors.
      EXPECT_STREQ(error.what(), "Variable not found!") << source;
    }
  }
}

TEST_F(ExpressionTest, CompileErrorsNameThePosition) {
  // Positions start at 1 and count UTF-16 units, not bytes: the two-byte letter moves the end of
  // its formula by one, to 14, and the four-byte character by two, to 15. An error at the end
  // points one past the last character, as 5 for (1+2. In the last row each level is 23 characters
  // long and leaves 7 values waiting; the error falls on the third argument of level 147, where
  // 146 * 7 + 3 = 1025 values would be held.
  const struct {
    std::string Source;
    int Position;
    const char* Message;
  } cases[] = {
      {"", 1, "Expression is empty"},
      {"   ", 4, "Expression is empty"},
      {"(1+2", 5, "')' expected, found end of expression"},
      {"((1)", 5, "')' expected"},
      {"1+2)", 4, "Unexpected ')'"},
      {"1+", 3, "Operand expected, found end of expression"},
      {"*2", 1, "Operand expected, found '*'"},
      {"1+*2", 3, "Operand expected, found '*'"},
      {"()", 2, "Operand expected, found ')'"},
      {"1 2", 3, "Unexpected '2'"},
      {"1..2", 1, "Bad number '1..2'"},
      {"1.2.3", 1, "Bad number '1.2.3'"},
      {"3*1e", 3, "Bad number '1e'"},
      {"1e+", 1, "Bad number '1e+'"},
      {"2x", 1, "Bad number '2x'"},
      {"1e999", 1, "Number out of range"},
      {"1 + Self.V[\"X0]", 12, "Unterminated string"},
      {"1 # 2", 3, "Unexpected character '#'"},
      {"1+\xC3\xA9", 3, "Unexpected character '\xC3\xA9'"},
      {"Self.V[\"\xC3\xA9\"] +", 14, "Operand expected"},
      {"Self.V[\"\xF0\x9F\x98\x80\"] +", 15, "Operand expected"},
      {"foo + 1", 1, "Unknown identifier 'foo'"},
      {"Foo.Min(1, 2)", 1, "Unknown scope 'Foo'"},
      {"CCF.Foo(1)", 5, "Unknown function 'CCF.Foo'"},
      {"CCF.CCF.Min(1, 2)", 5, "Unknown member 'CCF.CCF'"},
      {"Self.Nope", 6, "Unknown member 'Self.Nope'"},
      {"Self.W[\"X0\"]", 6, "Unknown indexed property 'Self.W'"},
      {"CCF.", 5, "Name expected after '.'"},
      {"CCF.Min(1)", 5, "'CCF.Min' expects 2 arguments, found 1"},
      {"CCF.Min(1, 2, 3)", 5, "'CCF.Min' expects 2 arguments, found more"},
      {"CCF.Neg()", 5, "'CCF.Neg' expects 1 argument, found 0"},
      {"CCF.Zero(1)", 5, "'CCF.Zero' expects 0 arguments, found more"},
      {"CCF.Min(1 2)", 11, "')' expected, found '2'"},
      {"CCF.Min(1,)", 11, "Operand expected, found ')'"},
      {"CCF.Min", 5, "'CCF.Min' is a function"},
      {"Self.T(1)", 6, "'Self.T' is not a function"},
      {"Self.T[\"X0\"]", 6, "'Self.T' is not an indexed property"},
      {"Self.V", 6, "'Self.V' needs an index"},
      {"Self.V[X0]", 8, "String index expected"},
      {"Self.V[\"X0\"", 12, "']' expected"},
      {Nested(257, "(", "1", ")"), 257, "Expression is nested too deeply"},
      {Nested(257, "CCF.Neg(", "1", ")"), 2049, "Expression is nested too deeply"},
      {Nested(150, "CCF.Sum8(1,1,1,1,1,1,1,", "1", ")"), 146 * 23 + 14, "Expression is too complex"},
  };
  for (const auto& c : cases) {
    TExpression e;
    try {
      Compile(e, c.Source);
      ADD_FAILURE() << "compiled: " << c.Source;
    } catch (const EExpressionError& error) {
      const std::string text = error.what();
      EXPECT_EQ(error.Position(), c.Position) << c.Source << ": " << text;
      // Message may be only a part of the full text, so it is searched for and not compared whole.
      EXPECT_NE(text.find(c.Message), std::string::npos) << c.Source << ": " << text;
      EXPECT_NE(text.find("at position " + std::to_string(c.Position)), std::string::npos) << text;
    }
    EXPECT_FALSE(e.IsCompiled()) << c.Source;
  }
}

TEST_F(ExpressionTest, NestingUpToTheLimitCompiles) {
  // These formulas use the limit itself, while the error table spells out 257 levels and the
  // positions that follow from it. A change of kMaxDepth needs both looked at.
  EXPECT_DOUBLE_EQ(Eval(Nested(TExpression::kMaxDepth, "(", "1", ")")), 1);
  EXPECT_DOUBLE_EQ(Eval(Nested(TExpression::kMaxDepth, "CCF.Neg(", "1", ")")), 1);
  // Long flat chains and sign runs are loops, not nesting.
  std::string chain = "1";
  for (int i = 0; i < 5000; ++i) chain += "+1";
  EXPECT_DOUBLE_EQ(Eval(chain), 5001);
  // The number of minus signs is odd, so the result is negative. Handling each sign by recursion
  // would run into the depth limit.
  EXPECT_DOUBLE_EQ(Eval(std::string(10001, '-') + "2"), -2);
}

TEST_F(ExpressionTest, OnlyTheGivenScopesAreReachable) {
  TExpression e;
  EXPECT_THROW(e.Compile("CCF.Min(1, 2)", {&Self}), EExpressionError);
  EXPECT_THROW(e.Compile("Self.T", {}), EExpressionError);
  // The same object compiles after two failures, so an error does not spoil it. NaN belongs to the
  // language and needs no scope.
  e.Compile("NaN", {});
  EXPECT_TRUE(std::isnan(e.Evaluate()));
}

TEST_F(ExpressionTest, FailedCompileLeavesTheExpressionUncompiled) {
  TExpression e;
  EXPECT_FALSE(e.IsCompiled());
  Compile(e, "1 + 1");
  EXPECT_DOUBLE_EQ(e.Evaluate(), 2);
  // A failed compile also discards the earlier good formula; evaluating must not quietly return
  // the old 2. Source keeps the rejected text.
  EXPECT_THROW(Compile(e, "1 +"), EExpressionError);
  EXPECT_FALSE(e.IsCompiled());
  EXPECT_EQ(e.Source(), "1 +");
  try {
    e.Evaluate();
    ADD_FAILURE() << "evaluated an uncompiled expression";
  } catch (const EExpressionError& error) {
    EXPECT_STREQ(error.what(), "Expression is not compiled");
  }
  EXPECT_THROW(Compile(e, std::string(TExpression::kMaxSourceLength + 1, '1')), EExpressionError);
  EXPECT_FALSE(e.IsCompiled());
  e.Clear();
  EXPECT_EQ(e.Source(), "");
}

// An exception thrown inside a registered function leaves Evaluate and reaches its caller.
TEST_F(ExpressionTest, CallbackErrorsPassThroughEvaluation) {
  TExpression e;
  Compile(e, "1 + CCF.Fail(2)");
  EXPECT_THROW(e.Evaluate(), std::runtime_error);
}

TEST_F(ExpressionTest, ScopeRejectsBadRegistrations) {
  TExpressionScope s("S");
  s.AddMember("A", &Object.LastValidValue);
  // Names are unique without regard to case, so a collides with the A just added.
  EXPECT_THROW(s.AddMember("a", &Object.LastValidValue), std::invalid_argument);
  EXPECT_THROW(s.AddMember("1A", &Object.LastValidValue), std::invalid_argument);
  EXPECT_THROW(s.AddMember("A.B", &Object.LastValidValue), std::invalid_argument);
  // The null context is harmless here because the callback ignores both of its parameters.
  EXPECT_THROW(s.AddFunction("F", TExpressionScope::kMaxArity + 1,
                             [](void*, const double*) { return 0.0; }, nullptr),
               std::invalid_argument);
  TExpressionScope twin("s");
  TExpression e;
  // The formula uses neither scope, so the list itself is checked: S and s count as the same name.
  EXPECT_THROW(e.Compile("1", {&s, &twin}), std::invalid_argument);
}

}  // namespace
}  // namespace mrl
