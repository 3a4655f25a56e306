#pragma once
// Statistic views: a grid column, a chart line or a summary block computed by
// a formula over other parameters at the same moment. The user binds the
// variables X0, X1 ... to parameters; Prepare binds each variable to the
// column (or line) that holds its parameter and compiles the formula once;
// CalculateValue then evaluates one time point after the other, ascending,
// carrying the last valid value and time from point to point.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/CalculatedParameter.h"
#include "platform/Expression.h"
#include "platform/Guid.h"
#include "windows/RowTable.h"

namespace mrl {

class TFastLineSeries;
class TMemIniFile;
class TStatisticView;

// Which window a view class belongs to.
enum class TStatisticViewKind : uint8_t { Grid, Chart, Summary };

struct TStatisticViewClassInfo {
  const char* ClassName;
  TGUID Identifier;  // StatisticViewIdentifier
  TStatisticViewKind Kind;
  std::unique_ptr<TStatisticView> (*Create)();
};
using TStatisticViewClass = const TStatisticViewClassInfo*;

// The process-wide registry, in registration order.
void RegisterStatisticViewClass(TStatisticViewClass aClass);
// The first registered class with that identifier; null when none.
TStatisticViewClass FindStatisticViewClass(const TGUID& aIdentifier);
const std::vector<TStatisticViewClass>& StatisticViewClasses();
// The library's view classes (grid, chart, summary), in registry order.
const std::vector<TStatisticViewClass>& WindowsStatisticViewKinds();
// Registers those of them not registered yet, in their order.
void RegisterStatisticViewClasses();

// The user's formula as the evaluator reads it: the calculation functions
// become "CCF." + name, LastValidValue "Self.LVV", LastValidTimestamp
// "Self.LVT", Timestamp "Self.T" (names in any case, also inside longer
// words), and each X<digits> (either case) Self.V["X<digits>"] as written.
std::string RewriteStatisticViewFormula(std::string_view aFormula);

class TStatisticView {
 public:
  using TVariable = TFormulaVariable;  // X<n> and the parameter's GUID

  TStatisticView();
  virtual ~TStatisticView() = default;
  TStatisticView(const TStatisticView&) = delete;
  TStatisticView& operator=(const TStatisticView&) = delete;

  virtual TStatisticViewClass ClassType() const = 0;
  TStatisticViewKind Kind() const { return ClassType()->Kind; }
  TGUID StatisticViewIdentifier() const { return ClassType()->Identifier; }

  const TGUID& GUID() const { return FGUID; }
  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& aCaption) { FCaption = aCaption; }
  const std::string& Formula() const { return FFormula; }
  void SetFormula(const std::string& aFormula) { FFormula = aFormula; }
  std::vector<TVariable>& Variables() { return FVariables; }
  const std::vector<TVariable>& Variables() const { return FVariables; }
  int64_t T() const { return FTimestamp; }
  int64_t LVT() const { return FLastValidTimestamp; }
  bool IsCompiled() const { return FExpression.IsCompiled(); }
  const std::string& ExpressionSource() const { return FExpression.Source(); }

  // Whether the name of a variable bound to aParameterGUID occurs in the
  // formula (exact case, as a part of any word: X1 occurs in X10).
  bool FormulaVariable(const TGUID& aParameterGUID) const;
  // True when the formula names no X<digits> (either case).
  bool VariablelessFormula() const;

  virtual void SaveStatisticView(TMemIniFile& aMemIniFile, const std::string& aSection) const;
  virtual void LoadStatisticView(const TMemIniFile& aMemIniFile, const std::string& aSection);

 protected:
  // Rewrites and compiles the formula against "CCF" and "Self"; the
  // expression is uncompiled after a failure, whose error leaves the call.
  void Compile();
  // The slot of a variable name; 0 reads NaN.
  virtual int ResolveVariable(std::string_view aName) const = 0;
  virtual double ReadVariable(int aSlot) const = 0;
  // One time point (the double kinds publish it).
  bool Evaluate(int64_t aTimestamp, double& aValue);

  TGUID FGUID;
  std::string FCaption;
  std::string FFormula;
  std::vector<TVariable> FVariables;
  TExpression FExpression;
  int64_t FTimestamp = 0;
  int64_t FLastValidTimestamp = 0;
  double FLastValidValue = 0;

 private:
  double ReadT() const { return static_cast<double>(FTimestamp); }
  double ReadLVT() const { return static_cast<double>(FLastValidTimestamp); }
  double ReadLVV() const { return FLastValidValue; }
  int Resolve(std::string_view aName) const { return ResolveVariable(aName); }
  double Read(int aSlot) const { return ReadVariable(aSlot); }
};

// Views over the rows of a row table (grid and summary windows). Integer
// columns read as doubles.
class TStatisticViewTable : public TStatisticView {
 public:
  // "{GUID}__view": the table column of the view's results.
  std::string ViewFieldName() const;
  // Binds each variable to the column of its parameter's measure (unbound
  // when the parameter is gone or the table lacks the column), LVT := 0,
  // compiles.
  virtual void Prepare(const TRowTable& aTable);
  // The row the next CalculateValue reads.
  void SetRow(std::size_t aRow) { FRow = aRow; }
  // The current row's value of the variable's column; NaN when unbound or empty.
  double GetVariableValue(std::string_view aName) const { return ReadVariable(ResolveVariable(aName)); }

 protected:
  int ResolveVariable(std::string_view aName) const override;
  double ReadVariable(int aSlot) const override;

  struct TPrepared {
    std::string Name;
    const TRowTable::TColumn* Column;
  };
  std::vector<TPrepared> FPrepared;
  std::size_t FRow = 0;
};

class TStatisticViewGrid : public TStatisticViewTable {};
class TStatisticViewSummary : public TStatisticViewTable {};

// Views over the chart's lines: a variable reads its parameter's line at the
// time point's local date-time (nearest whole second, halves to even).
class TStatisticViewChart : public TStatisticView {
 public:
  // Binds each variable to the first line showing its parameter, compiles.
  virtual void Prepare(const std::vector<TFastLineSeries*>& aSeries);
  double GetVariableValue(std::string_view aName) const { return ReadVariable(ResolveVariable(aName)); }

 protected:
  int ResolveVariable(std::string_view aName) const override;
  double ReadVariable(int aSlot) const override;

  struct TPrepared {
    std::string Name;
    const TFastLineSeries* Series;
  };
  std::vector<TPrepared> FPrepared;
};

// The floating-point result over any of the three: decimals and the last
// valid value.
template <class TBase>
class TStatisticDoubleViewOf : public TBase {
 public:
  int32_t Decimal() const { return FDecimal; }
  void SetDecimal(int32_t aDecimal) { FDecimal = aDecimal; }
  double LastValidValue() const { return this->FLastValidValue; }
  double LVV() const { return this->FLastValidValue; }

  template <class TData>
  void PrepareOn(const TData& aData) {
    TBase::Prepare(aData);
    this->FLastValidValue = 0;
  }
  // False (and aValue NaN) when not compiled, when evaluation fails or the
  // result is not finite; a valid result becomes the last valid one.
  bool CalculateValue(int64_t aTimestamp, double& aValue) { return this->Evaluate(aTimestamp, aValue); }

  void SaveStatisticView(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  void LoadStatisticView(const TMemIniFile& aMemIniFile, const std::string& aSection) override;

 protected:
  int32_t FDecimal = 0;
};

class TStatisticDoubleViewGrid final : public TStatisticDoubleViewOf<TStatisticViewGrid> {
 public:
  static TStatisticViewClass StaticClass();
  TStatisticViewClass ClassType() const override { return StaticClass(); }
  void Prepare(const TRowTable& aTable) override { PrepareOn(aTable); }
};

class TStatisticDoubleViewChart final : public TStatisticDoubleViewOf<TStatisticViewChart> {
 public:
  static TStatisticViewClass StaticClass();
  TStatisticViewClass ClassType() const override { return StaticClass(); }
  void Prepare(const std::vector<TFastLineSeries*>& aSeries) override { PrepareOn(aSeries); }
};

class TStatisticDoubleViewSummary final : public TStatisticDoubleViewOf<TStatisticViewSummary> {
 public:
  static TStatisticViewClass StaticClass();
  TStatisticViewClass ClassType() const override { return StaticClass(); }
  void Prepare(const TRowTable& aTable) override { PrepareOn(aTable); }
};

}  // namespace mrl
