// Time per SMS round to 1 and 5 numbers at 115200 baud through the modem
// simulator on a pty pair, against a plain pyserial script doing the same AT
// dialogue with the same simulator in the same run (goal: ratio <= 1.3).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "notifications/GSMClient.h"
#include "notifications/GSMText.h"
#include "platform/MainThread.h"
#include "platform/PortLock.h"
#include "platform/Process.h"

namespace {

using namespace mrl;
using namespace std::chrono_literals;

// A child with its standard output on a pipe; the first lines it prints.
struct TChild {
  // Stays -1 until Start forks. The destructor signals only a positive value, since kill with -1
  // would address every process this user may signal.
  pid_t Pid = -1;
  int Out = -1;
  // Standard error goes into the same pipe, which is how main sees socat's notices. The result
  // tells only whether the fork worked: a program that cannot be executed ends with 127, and
  // WaitFor then returns without the awaited text.
  bool Start(std::vector<std::string> aArgv) {
    int fds[2];
    if (::pipe(fds) != 0) return false;
    Pid = ::fork();
    if (Pid == 0) {
      ::dup2(fds[1], 1);
      ::dup2(fds[1], 2);
      // These pointers lead into the strings of aArgv, which is taken by value so that they are
      // writable; execvp needs the closing null.
      std::vector<char*> argv;
      for (auto& a : aArgv) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(fds[1]);
    Out = fds[0];
    return Pid > 0;
  }
  // Output until aDone says so or 20 s pass.
  std::string WaitFor(const std::string& aText) {
    std::string text;
    pollfd p{Out, POLLIN, 0};
    char buffer[512];
    // The 20 s apply to each wait for more output, not to the whole call. The search covers all
    // the text so far, so a match split between two reads is still found. On a timeout or end of
    // output the caller gets what has arrived.
    while (text.find(aText) == std::string::npos && ::poll(&p, 1, 20000) == 1) {
      const ssize_t n = ::read(Out, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
  }
  // The child is ended and waited for before the pipe is closed, so a simulator is gone before the
  // next run starts another on the same pty.
  ~TChild() {
    if (Pid > 0) {
      ::kill(Pid, SIGTERM);
      ::waitpid(Pid, nullptr, 0);
    }
    if (Out >= 0) ::close(Out);
  }
};

// The two ends of the pty pair: our client and the pyserial script take turns on gA, while the
// simulator holds gB.
std::string gA, gB, gFolder;

void BM_SMSAgainstPyserial(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<std::string> numbers;
  for (int i = 0; i < count; ++i) numbers.push_back("+7900123456" + std::to_string(i));
  auto client = std::make_shared<TGSMClient>();
  // UCS2 because the message is Cyrillic.
  client->SetSettings({gA, 115200, TPDUDataEncoding::pdeUCS2});
  for (auto _ : state) {
    constexpr int kRounds = 5;
    TChild modem;
    modem.Start({"/usr/bin/python3", MRL_SOURCE_DIR "/tests/peers/gsm_modem.py", gB, gFolder + "/modem.log",
                 "--seconds", "300"});
    // Keeps the simulator's start out of the measured time.
    modem.WaitFor("ready");
    auto started = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) client->SendSMS(numbers, {"Котёл: ошибка"});
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / kRounds;
    std::vector<std::string> argv = {"/usr/bin/python3", MRL_SOURCE_DIR "/tests/peers/sms_dialogue.py", gA,
                                     std::to_string(kRounds), BuildSinglePDU(numbers[0], u"Котёл: ошибка")};
    argv.insert(argv.end(), numbers.begin(), numbers.end());
    const TProcessResult reference = RunProcess(argv, 300s);
    // The script reports its own time in seconds on its output. atof gives 0 when that is not a
    // number, hence the checks against 0 below, which show a ratio of 0 instead of dividing by it.
    const double theirs = std::atof(reference.output.c_str());
    state.counters["ours_ms"] = ours * 1000;
    state.counters["pyserial_ms"] = theirs * 1000;
    state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
    std::printf("%d numbers: ours %.1f ms, pyserial %.1f ms, ratio %.2f (goal <= 1.3)\n", count, ours * 1000,
                theirs * 1000, theirs > 0 ? ours / theirs : 0.0);
  }
}
BENCHMARK(BM_SMSAgainstPyserial)->Arg(1)->Arg(5)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  SetMainThread();
  char pattern[] = "/tmp/mrl_bench_sms_XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  gFolder = pattern;
  // Puts the port locks into the temporary folder; it is undone before that folder is removed.
  SetExchangeLockDirectoryOverride(gFolder);
  TChild socat;
  socat.Start({"socat", "-d", "-d", "pty,raw,echo=0", "pty,raw,echo=0"});
  // socat names both ptys before it prints this line, so the text holds the two paths by then.
  const std::string lines = socat.WaitFor("starting data transfer loop");
  std::vector<std::string> ptys;
  // "PTY is " has 7 characters: for "PTY is /dev/pts/3" at position 0 the newline is at 17, and 17
  // - 0 - 7 = 10 characters give "/dev/pts/3".
  for (std::size_t at = 0; (at = lines.find("PTY is ", at)) != std::string::npos; at += 7)
    ptys.push_back(lines.substr(at + 7, lines.find('\n', at) - at - 7));
  // Also the way out when socat is not installed: its output then names no pty.
  if (ptys.size() != 2) {
    std::fprintf(stderr, "socat did not give two ptys\n");
    return 1;
  }
  gA = ptys[0];
  gB = ptys[1];
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  SetExchangeLockDirectoryOverride("");
  std::filesystem::remove_all(gFolder);
  mrl::bench::PrintMachine();
  return 0;
}
