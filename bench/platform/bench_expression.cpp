// Evaluation of a compiled 20-node formula against the same arithmetic written
// in C++, measured in the same run; prints the ratio (goal: at most 10x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "bench/BenchMachine.h"
#include "platform/Expression.h"

namespace {

struct TFunctions {
  double Min(double a, double b) const { return b > a ? a : b; }
};

struct TSelf {
  double Values[4] = {20.9, 0.04, 3.5, 1013.25};
  int Resolve(std::string_view aKey) const {
    if (aKey.size() == 2 && aKey[0] == 'X' && aKey[1] >= '0' && aKey[1] <= '3') return aKey[1] - '0';
    return -1;
  }
  double Read(int aSlot) const { return Values[aSlot]; }
};

// 20 nodes: 8 variable reads, 4 constants, 7 operators, one call.
constexpr const char* kFormula =
    "(Self.V[\"X0\"] - Self.V[\"X1\"]) * 1.8 + Self.V[\"X2\"] / (Self.V[\"X3\"] + 273.15)"
    " - CCF.Min(Self.V[\"X0\"], Self.V[\"X2\"]) * 0.5 + Self.V[\"X1\"] / Self.V[\"X3\"] - 2";

__attribute__((noinline)) double MinOf(double a, double b) { return b > a ? a : b; }

double Native(const double* v) {
  return (v[0] - v[1]) * 1.8 + v[2] / (v[3] + 273.15) - MinOf(v[0], v[2]) * 0.5 + v[1] / v[3] - 2;
}

void BM_Expression(benchmark::State& state) {
  TFunctions functions;
  TSelf self;
  mrl::TExpressionScope ccf("CCF");
  mrl::TExpressionScope scope("Self");
  ccf.AddFunction<&TFunctions::Min>("Min", &functions);
  scope.AddIndexed<&TSelf::Resolve, &TSelf::Read>("V", &self);
  mrl::TExpression expression;
  expression.Compile(kFormula, {&ccf, &scope});
  for (auto _ : state) {
    self.Values[0] += 1e-9;
    benchmark::DoNotOptimize(self.Values);
    double r = expression.Evaluate();
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Expression);

void BM_Native(benchmark::State& state) {
  double values[4] = {20.9, 0.04, 3.5, 1013.25};
  for (auto _ : state) {
    values[0] += 1e-9;
    benchmark::DoNotOptimize(values);
    double r = Native(values);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_Native);

// Keeps the per-iteration time of each benchmark to print their ratio
// (run with --benchmark_repetitions=N for a steadier figure).
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    ConsoleReporter::ReportRuns(aRuns);
    // The least time of the repetitions is the least disturbed by other load.
    for (const Run& run : aRuns) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const std::string name = run.run_name.function_name;
      const double t = run.GetAdjustedRealTime();
      const auto it = Times.find(name);
      if (it == Times.end() || t < it->second) Times[name] = t;
    }
  }
  std::map<std::string, double> Times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto expression = reporter.Times.find("BM_Expression");
  const auto native = reporter.Times.find("BM_Native");
  if (expression != reporter.Times.end() && native != reporter.Times.end() && native->second > 0)
    std::printf("expression / C++ = %.2f (goal: at most 10)\n", expression->second / native->second);
  benchmark::Shutdown();
  mrl::bench::PrintMachine();
  return 0;
}
