// Parsing a large settings file against the bare cost of cutting its text into lines and keys.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <string_view>

#include "bench/BenchMachine.h"
#include "core/IniFiles.h"

namespace {

// 100 sections of 50 keys: a device file with many parameters looks like this.
const std::string& SampleText() {
  // Built once. Values count through the sections: key 3 of section 2 holds number 103, and the
  // last of the 5000 holds 4999.
  static const std::string text = [] {
    std::string t;
    for (int s = 0; s < 100; ++s) {
      t += "[Parameter" + std::to_string(s) + "]\r\n";
      for (int k = 0; k < 50; ++k)
        t += "Key" + std::to_string(k) + "=Значение " + std::to_string(s * 50 + k) + "\r\n";
      t += "\r\n";
    }
    return t;
  }();
  return text;
}

// One object is reused, so after the first pass SetText works on an object that already holds
// these keys.
void BM_IniSetText(benchmark::State& state) {
  const std::string& text = SampleText();
  mrl::TMemIniFile ini;
  for (auto _ : state) {
    ini.SetText(text);
    benchmark::DoNotOptimize(ini);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["keys"] = 5000;
}
BENCHMARK(BM_IniSetText);

// Reference: find every line and its '=', touch the pieces, keep nothing.
void BM_SplitOnly(benchmark::State& state) {
  const std::string_view text = SampleText();
  for (auto _ : state) {
    std::size_t total = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t end = text.find('\n', pos);
      // Text without a final line break still yields its last line, and pos then passes the end
      // and stops the loop.
      if (end == std::string_view::npos) end = text.size();
      const std::string_view line = text.substr(pos, end - pos);
      const std::size_t eq = line.find('=');
      // Adds up to the length of the line. The sum only gives the compiler a result that it cannot
      // drop.
      if (eq != std::string_view::npos) total += eq + (line.size() - eq);
      pos = end + 1;
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SplitOnly);

// Section and key repeat every 100 lookups: i = 3 and i = 103 both read key 21 of section 3. The
// names differ in letter case from the text, so a match needs a case-insensitive search. Building
// them is timed too.
void BM_IniLookup(benchmark::State& state) {
  mrl::TMemIniFile ini;
  ini.SetText(SampleText());
  int i = 0;
  for (auto _ : state) {
    const int s = i % 100, k = (i * 7) % 50;
    ++i;
    benchmark::DoNotOptimize(
        ini.ReadInteger("PARAMETER" + std::to_string(s), "key" + std::to_string(k), 0));
  }
}
BENCHMARK(BM_IniLookup);

// Keeps each run's time so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double Time(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? 0 : it->second;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double parse = reporter.Time("BM_IniSetText"), split = reporter.Time("BM_SplitOnly");
  // Both runs report in the same default unit, so the times divide directly: 900 against 150
  // prints 6.0x. A run that was filtered out gives 0 and no line.
  if (parse > 0 && split > 0)
    std::printf("SetText of 5000 keys takes %.1fx the time of splitting the same text\n", parse / split);
  benchmark::Shutdown();
  mrl::bench::PrintMachine();
  return 0;
}
