// The serial frame's instrument search over 8 speeds x 128 addresses of a pty
// whose simulated instruments answer every address, against a plain loop of
// the same identification exchanges, in the same run: the search adds its
// worker, progress reports and result table. Prints the ratio of the plain
// loop's time to the search's (goal: at least 0.9), median of the rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "communication/CommunicationClasses.h"
#include "communication/TalvoDeviceUserInterface.h"
#include "communication/TalvoProtocolCOM.h"
#include "communication/TalvoTerminal.h"
#include "configui/terminals/TalvoCOMTerminalFrame.h"
#include "core/LanguageManager.h"
#include "platform/MainThread.h"
#include "support/TalvoSimulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// The waits of one exchange: short, as the pty answers at once; the same
// for both sides.
constexpr uint32_t kDelayMs = 8;

// The user: watches the progress and picks nothing.
class TBenchUserInterface : public mrl::IDeviceCommandUserInterface {
 public:
  class TProgress : public mrl::IProgress {
   public:
    explicit TProgress(TBenchUserInterface& aOwner) : FOwner(aOwner) {}
    // As the progress window's marshalled methods do: on the main thread,
    // waited for.
    void UpdateProgress(const std::string& aLabel, float) override {
      mrl::Synchronize([&] {
        ++FOwner.Updates;
        FOwner.Last = aLabel;
      });
    }
    void UpdateIndicator(const std::string&) override {}
    void ReinitializeIndicator(const std::string&, float) override {}
    void IncrementProgress(float) override {}
    bool Cancelled() const override { return false; }

   private:
    TBenchUserInterface& FOwner;
  };
  std::unique_ptr<mrl::IProgress> CreateProgress(const std::string&, const std::string&, float, bool) override {
    return std::make_unique<TProgress>(*this);
  }
  std::unique_ptr<mrl::IProgress> CreateIndicator(const std::string&, const std::string&, bool) override {
    return std::make_unique<TProgress>(*this);
  }
  bool Confirm(const std::string&) override { return false; }
  void ShowMessage(const std::string&) override {}
  bool InputTime(const std::string&, const std::string&, int64_t, int64_t&) override { return false; }
  void AnonymousThreadTerminated(const std::string& aMessage) override { Failure = aMessage; }
  int SelectStringGridRow(const std::string&, const std::vector<std::string>&,
                          const std::vector<std::vector<std::string>>& aRows) override {
    Rows = aRows.size();
    return -1;
  }
  std::size_t Updates = 0;
  std::string Last;
  std::size_t Rows = 0;
  std::string Failure;
};

double Seconds(Clock::duration aTime) { return std::chrono::duration<double>(aTime).count(); }

// The same exchanges, in the same order, on the calling thread.
double PlainLoop(const std::string& aPort, std::size_t& aFound) {
  aFound = 0;
  const auto start = Clock::now();
  for (uint32_t speed : mrl::configui::COMSpeeds()) {
    std::string id;
    if (!mrl::ExchangeCOMIDReadDelayed(aPort, speed, mrl::configui::kCOMBroadcastAddress, id, kDelayMs)) continue;
    for (int address = 1; address <= mrl::configui::kCOMSearchAddresses; ++address)
      if (mrl::ExchangeCOMIDReadDelayed(aPort, speed, static_cast<uint16_t>(address), id, kDelayMs)) ++aFound;
  }
  return Seconds(Clock::now() - start);
}

double Search(const std::string& aPort, std::size_t& aFound) {
  TBenchUserInterface ui;
  mrl::configui::TCommunicationTerminalCOMSettingsFrame frame(mrl::TCommunicationTerminalTalvoCOM::StaticClass());
  frame.SetUserInterface(&ui);
  frame.SetSearchDelays(kDelayMs, kDelayMs);
  mrl::TCommunicationTerminalTalvoCOM terminal;
  terminal.SetPort(aPort);
  frame.GetSettings(terminal);
  const auto start = Clock::now();
  frame.FindDevices(nullptr);
  if (!frame.WaitForSearch(600000)) std::fprintf(stderr, "the search did not end\n");
  const double seconds = Seconds(Clock::now() - start);
  aFound = frame.Found().size();
  if (ui.Rows != aFound || !ui.Failure.empty()) std::fprintf(stderr, "table %zu rows, failure '%s'\n", ui.Rows, ui.Failure.c_str());
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  mrl::SetMainThread();
  mrl::RegisterCommunicationClasses();
  mrl::TLanguageManager::GetInstance().SetRussianLanguage();
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  mrl::test::TTempLockFolder locks;
  mrl::test::TTalvoSimulator line;
  if (!line.Ready()) {
    std::fprintf(stderr, "no pty\n");
    return 1;
  }
  // Every address answers at every speed, and the broadcast answers without
  // an identification, so no speed's scan stops early: all 1024 addresses.
  line.AddInstrument(0xFFFF, "");
  for (int address = 1; address <= mrl::configui::kCOMSearchAddresses; ++address)
    line.AddInstrument(static_cast<uint16_t>(address), "ИВТМ-7 " + std::to_string(10000000 + address) + " r1.0");

  mrl::bench::PrintMachine();
  std::vector<double> plain, search, ratios;
  for (int round = 0; round < rounds; ++round) {
    std::size_t plainFound = 0, searchFound = 0;
    plain.push_back(PlainLoop(line.PortName(), plainFound));
    search.push_back(Search(line.PortName(), searchFound));
    ratios.push_back(plain.back() / search.back());
    std::printf("round %d  plain loop %.3f s (%zu found)  search %.3f s (%zu found)  ratio %.3f\n", round + 1,
                plain.back(), plainFound, search.back(), searchFound, ratios.back());
  }
  std::sort(ratios.begin(), ratios.end());
  const double median = ratios[ratios.size() / 2];
  std::printf("COM search over 8 speeds x 128 addresses: plain loop / search = %.3f (goal >= 0.9) %s\n", median,
              median >= 0.9 ? "met" : "NOT met");
  return 0;
}
