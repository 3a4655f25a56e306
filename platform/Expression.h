#pragma once
// Formula compiler and evaluator: formulas of calculated parameters and of
// statistic views are compiled once against named scopes and then evaluated
// many times, without allocating and without reaching anything the scopes do
// not declare.
//
// Language (whitespace between tokens is free):
//   expression := term (("+" | "-") term)*          left-associative
//   term       := unary (("*" | "/") unary)*        left-associative
//   unary      := ("-" | "+")* primary
//   primary    := number | "NaN" | "(" expression ")"
//               | Scope "." Function "(" [expression ("," expression)*] ")"
//               | Scope "." Indexed "[" string "]"
//               | Scope "." Member
//   number     := digits ["." [digits]] [exponent] | "." digits [exponent]
//   exponent   := ("e" | "E") ["+" | "-"] digits
//   string     := '"' any characters but '"' '"'   (no escapes)
// Identifiers are [A-Za-z_][A-Za-z0-9_]*; scope, function and member names and
// "NaN" are matched without regard to ASCII case. The string index is handed
// to the scope exactly as written. A number whose value overflows or
// underflows a double is a compile error, as is a number run into a letter
// ("2x", "1e").
//
// Arithmetic is IEEE: NaN propagates, division by zero gives an infinity or
// NaN. Callers treat a non-finite result as a failed calculation.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace mrl {

// A compile error (Position() is the 1-based position of the fault in the
// source, counted in UTF-16 units, and is part of the message), or an
// evaluation error ("Variable not found!" for an index the scope did not know;
// Position() then points at the read, the message is the bare text).
class EExpressionError : public std::runtime_error {
 public:
  explicit EExpressionError(const std::string& aMessage, int aPosition = 0)
      : std::runtime_error(aMessage), FPosition(aPosition) {}
  int Position() const noexcept { return FPosition; }

 private:
  int FPosition;
};

// Callbacks of a scope. aContext is the pointer given at registration.
using TExpressionFunction = double (*)(void* aContext, const double* aArgs);
using TExpressionMember = double (*)(void* aContext);
// Maps a string index to a slot >= 0 at compile time; -1 when the key is not
// known, which makes the compiled read raise "Variable not found!" when it is
// evaluated. A scope that prefers another outcome for unknown keys (NaN, an
// error flag) returns a slot of its own for them.
using TExpressionIndexResolver = int (*)(void* aContext, std::string_view aKey);
using TExpressionIndexedRead = double (*)(void* aContext, int aSlot);

namespace expression_detail {
template <class T>
struct Callable;
template <class R, class... A>
struct Callable<R (*)(A...)> {
  static constexpr int Arity = sizeof...(A);
};
template <class R, class... A>
struct Callable<R (*)(A...) noexcept> : Callable<R (*)(A...)> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...)> {
  static constexpr int Arity = sizeof...(A);
};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) const> : Callable<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) noexcept> : Callable<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct Callable<R (C::*)(A...) const noexcept> : Callable<R (C::*)(A...)> {};

template <class C>
void* ToContext(C* aObject) {
  return const_cast<void*>(static_cast<const void*>(aObject));
}
template <auto Method, class C, std::size_t... I>
double CallMethod(void* aContext, const double* aArgs, std::index_sequence<I...>) {
  return static_cast<double>((static_cast<C*>(aContext)->*Method)(aArgs[I]...));
}
template <auto Function, std::size_t... I>
double CallFunction(const double* aArgs, std::index_sequence<I...>) {
  return static_cast<double>(Function(aArgs[I]...));
}
}  // namespace expression_detail

// The names one scope exposes to formulas ("CCF", "Self", "Squire"). Only
// what is registered here is reachable. Compiling copies the bindings into the
// expression, so the scope object may go away afterwards; the objects behind
// the contexts must outlive every evaluation.
class TExpressionScope {
 public:
  static constexpr int kMaxArity = 8;

  explicit TExpressionScope(std::string aName) : FName(std::move(aName)) {}
  const std::string& Name() const noexcept { return FName; }

  // Each name is registered once per scope (ASCII case ignored) and must be a
  // valid identifier; anything else throws std::invalid_argument.
  void AddFunction(std::string_view aName, int aArity, TExpressionFunction aFunction,
                   void* aContext);
  void AddMember(std::string_view aName, TExpressionMember aMember, void* aContext);
  // A member read straight from a double the owner keeps current.
  void AddMember(std::string_view aName, const double* aValue);
  void AddIndexed(std::string_view aName, TExpressionIndexResolver aResolve,
                  TExpressionIndexedRead aRead, void* aContext);

  // Binds a method of an object taking doubles (or what doubles convert to):
  //   Scope.AddFunction<&TCommonCalculationFunctions::TL1>("TL1", &Functions);
  template <auto Method, class C>
  void AddFunction(std::string_view aName, C* aObject) {
    constexpr int N = expression_detail::Callable<decltype(Method)>::Arity;
    AddFunction(
        aName, N,
        [](void* aContext, const double* aArgs) {
          return expression_detail::CallMethod<Method, C>(aContext, aArgs,
                                                          std::make_index_sequence<N>{});
        },
        expression_detail::ToContext(aObject));
  }
  // Binds a free function of doubles: Scope.AddFunction<&Hypot>("Hypot").
  template <auto Function>
  void AddFunction(std::string_view aName) {
    constexpr int N = expression_detail::Callable<decltype(Function)>::Arity;
    AddFunction(
        aName, N,
        [](void*, const double* aArgs) {
          return expression_detail::CallFunction<Function>(aArgs, std::make_index_sequence<N>{});
        },
        nullptr);
  }
  // Binds a getter of an object; its result is converted to double.
  template <auto Getter, class C>
  void AddMember(std::string_view aName, C* aObject) {
    AddMember(
        aName,
        [](void* aContext) { return static_cast<double>((static_cast<C*>(aContext)->*Getter)()); },
        expression_detail::ToContext(aObject));
  }
  // Binds int Resolve(std::string_view) and double Read(int) of an object.
  template <auto Resolve, auto Read, class C>
  void AddIndexed(std::string_view aName, C* aObject) {
    AddIndexed(
        aName,
        [](void* aContext, std::string_view aKey) {
          return static_cast<int>((static_cast<C*>(aContext)->*Resolve)(aKey));
        },
        [](void* aContext, int aSlot) {
          return static_cast<double>((static_cast<C*>(aContext)->*Read)(aSlot));
        },
        expression_detail::ToContext(aObject));
  }

  enum class TKind : uint8_t { Function, Member, Variable, Indexed };
  struct TEntry {
    std::string Name;
    TKind Kind;
    int Arity;
    TExpressionFunction Function;
    TExpressionMember Member;
    const double* Variable;
    TExpressionIndexResolver Resolve;
    TExpressionIndexedRead Read;
    void* Context;
  };
  // The entry named aName (ASCII case ignored), or nullptr.
  const TEntry* Find(std::string_view aName) const;

 private:
  void Add(TEntry aEntry);

  std::string FName;
  std::vector<TEntry> FEntries;
};

// One compiled formula. Evaluate() is const and reentrant: one expression may
// be evaluated from several threads when the scopes allow it.
class TExpression {
 public:
  static constexpr std::size_t kMaxSourceLength = 65536;  // bytes
  static constexpr int kMaxDepth = 256;                   // nested parentheses and calls
  static constexpr int kMaxStack = 1024;                  // values pending at once

  TExpression() = default;

  // Compiles aSource against the scopes (looked up by name, ASCII case
  // ignored). On a compile error it throws EExpressionError and the
  // expression is left uncompiled; Source() still returns aSource.
  void Compile(std::string_view aSource, std::span<const TExpressionScope* const> aScopes);
  void Compile(std::string_view aSource, std::initializer_list<const TExpressionScope*> aScopes) {
    Compile(aSource, std::span<const TExpressionScope* const>(aScopes.begin(), aScopes.size()));
  }
  // Back to uncompiled with an empty source.
  void Clear();

  bool IsCompiled() const noexcept { return FCompiled; }
  const std::string& Source() const noexcept { return FSource; }

  // Runs the compiled formula. Throws EExpressionError when not compiled
  // ("Expression is not compiled") or for an unknown index
  // ("Variable not found!"); exceptions of scope callbacks pass through.
  double Evaluate() const;

  // Number of compiled instructions (constants folded); for tests and tuning.
  std::size_t ProgramSize() const noexcept { return FProgram.empty() ? 0 : FProgram.size() - 1; }

  enum class TOp : uint8_t {
    End, Constant, Variable, Member, Indexed, Call, Add, Sub, Mul, Div,
    AddConstant, SubConstant, MulConstant, DivConstant, AddIndexed, SubIndexed, MulIndexed,
    DivIndexed, Negate, MissingVariable
  };
  struct TInstruction {
    TOp Op;
    uint8_t Arity;
    int32_t Slot;  // indexed slot, or source position of a missing variable
    union {
      double Value;
      const double* Variable;
      void* Context;
    };
    union {
      TExpressionFunction Function;
      TExpressionMember Member;
      TExpressionIndexedRead Read;
    };
  };

 private:
  std::string FSource;
  std::vector<TInstruction> FProgram;
  bool FCompiled = false;
};

}  // namespace mrl
