// Time of one e-mail notification to 1, 10 and 100 recipients against an
// aiosmtpd server on loopback, and of the curl program sending the same
// message to the same server in the same run; prints the ratios (goal: ours
// at most 1.2 times curl's).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "core/Device.h"
#include "support/TestKinds.h"
#include "notifications/EmailNotification.h"
#include "notifications/SMTPClient.h"
#include "peers/PeerProcess.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace {

using namespace mrl;

// The build names the source folder: __FILE__ may be relative to the build folder.
const std::string kRoot = MRL_SOURCE_DIR;

struct TPeer {
  test::TPeerProcess Process;
  uint16_t Port = 0;
  std::filesystem::path Folder;
  bool Start() {
    Folder = std::filesystem::temp_directory_path() / ("mrl_bench_smtp_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Folder);
    if (!Process.Start({"/usr/bin/python3", kRoot + "/tests/peers/smtp_server.py", "--mode", "plain", "--record",
                        Folder.string()}))
      return false;
    std::string port;
    if (!Process.WaitForPrefix("READY ", port, std::chrono::seconds(20))) return false;
    Port = static_cast<uint16_t>(std::stoi(port));
    return true;
  }
  ~TPeer() {
    Process.Stop();
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
};

TPeer* gPeer = nullptr;

std::vector<std::string> Addresses(int aCount) {
  std::vector<std::string> addresses;
  for (int i = 0; i < aCount; ++i) addresses.push_back("user" + std::to_string(i) + "@example.org");
  return addresses;
}

void BM_EmailNotification(benchmark::State& state) {
  test::RegisterTestKinds();
  auto client = std::make_shared<TSMTPClient>();
  client->FServer = "127.0.0.1";
  client->FPort = gPeer->Port;
  client->FEmail = "station@example.org";
  client->FEmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
  client->FEmailRecipientsLists.back()->Emails() = Addresses(static_cast<int>(state.range(0)));
  SetSMTPClient(client);
  test::TTestDevice device;
  device.SetName("Котёл");
  device.SetTechNumber("0042");
  TEmailNotification n(&device);
  n.Sources().push_back({device.GUID(), TNotification::TEventType::Error});
  n.NotificationRecipientsLists().push_back(client->FEmailRecipientsLists.back()->GUID());
  for (auto _ : state) n.Notify(TNotification::TNotificationType::Test);  // sends on this thread
  SetSMTPClient(nullptr);
}

void BM_CurlProgram(benchmark::State& state) {
  test::RegisterTestKinds();
  test::TTestDevice device;
  device.SetName("Котёл");
  device.SetTechNumber("0042");
  TEmailNotification n(&device);
  n.Sources().push_back({device.GUID(), TNotification::TEventType::Error});
  const std::vector<std::string> to = Addresses(static_cast<int>(state.range(0)));
  const std::string file = (gPeer->Folder / "message.eml").string();
  // The message our client sends, byte for byte.
  AtomicWriteFile(file, ComposeTextMessage("station@example.org", to, "Проверочное оповещение от Talvo Mirelon",
                                           {"Котёл {0042}", "Опрос прибора от 16.12.2026 04:20:31", "---",
                                            "Прибор \"Котёл\": ошибка"}));
  std::vector<std::string> argv{"curl", "-s", "-S", "--url", "smtp://127.0.0.1:" + std::to_string(gPeer->Port),
                                "--mail-from", "station@example.org"};
  for (const std::string& a : to) {
    argv.push_back("--mail-rcpt");
    argv.push_back(a);
  }
  argv.push_back("--upload-file");
  argv.push_back(file);
  for (auto _ : state) {
    const TProcessResult r = RunProcess(argv, std::chrono::seconds(30));
    if (r.exitCode != 0) {
      state.SkipWithError(("curl failed: " + r.output).c_str());
      break;
    }
  }
}

// Wall time on both sides: a curl run costs this process a fork and a wait
// (well under a millisecond of its CPU for tens of milliseconds of wall
// time), so counting CPU time would run it for many minutes. curl runs a
// fixed number of times: a first run that happens to be quick would
// otherwise have the library plan many runs of hundreds of milliseconds.
BENCHMARK(BM_EmailNotification)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_CurlProgram)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond)->Iterations(8)->UseRealTime();

class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& aRuns) override {
    ConsoleReporter::ReportRuns(aRuns);
    for (const Run& run : aRuns) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0 || run.error_occurred) continue;
      const std::string name = run.benchmark_name();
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
  TPeer peer;
  if (!peer.Start()) {
    std::fprintf(stderr, "the aiosmtpd peer did not start: %s\n", peer.Process.Output().c_str());
    return 1;
  }
  gPeer = &peer;
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The first run whose name starts so; 0 when none ran.
  const auto time = [&](const std::string& aPrefix) {
    for (const auto& [name, t] : reporter.Times)
      if (name.rfind(aPrefix, 0) == 0) return t;
    return 0.0;
  };
  for (const char* n : {"1", "10", "100"}) {
    const double ours = time(std::string("BM_EmailNotification/") + n + "/");
    const double theirs = time(std::string("BM_CurlProgram/") + n + "/");
    if (ours <= 0 || theirs <= 0) continue;
    std::printf("%s recipients: e-mail notification / curl program = %.2f (goal: at most 1.2)\n", n, ours / theirs);
  }
  benchmark::Shutdown();
  mrl::bench::PrintMachine();
  return 0;
}
