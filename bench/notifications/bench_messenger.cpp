// Time of one Telegram notification to 1, 5 and 20 chats against a local
// HTTPS stand-in of the API, and the `curl` program making the same requests
// in the same run (goal: ratio <= 1.3). Needs a build with
// MRL_TEST_ENDPOINTS=ON (the clients may then be pointed at the stand-in).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "notifications/MessengerClient.h"
#include "notifications/MessengerNotification.h"
#include "notifications/NotificationClasses.h"
#include "platform/MainThread.h"
#include "platform/Process.h"
#include "platform/SecretStore.h"

namespace {

using namespace mrl;
using namespace std::chrono_literals;

// Set once in main before anything uses it. It holds the certificates, the secret key and the
// request log, so removing this one folder at the end clears them all.
std::string gFolder;
std::string gPort;

bool Run(const std::vector<std::string>& aArgv) { return RunProcess(aArgv, 60s).exitCode == 0; }

// Makes a throwaway authority, then a server key with a signing request, then signs that request
// with the authority. Each step reads files of the ones before it, so the && chain stops at the
// first failure.
bool MakeCertificates() {
  const auto path = [](const char* aName) { return gFolder + "/" + aName; };
  std::FILE* ext = std::fopen(path("server.ext").c_str(), "w");
  if (ext == nullptr) return false;
  std::fputs("subjectAltName=DNS:localhost,IP:127.0.0.1\n", ext);
  // Closing flushes the text to disk before the openssl child of the last step reads it.
  std::fclose(ext);
  // With -nodes the keys are written without a passphrase, so neither openssl nor the server has
  // to ask for one.
  return Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", path("ca.key"), "-out", path("ca.pem"), "-days", "2", "-subj", "/CN=MRL Bench CA", "-addext",
              "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
         Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
              path("server.key"), "-out", path("server.csr"), "-subj", "/CN=localhost"}) &&
         Run({"openssl", "x509", "-req", "-in", path("server.csr"), "-CA", path("ca.pem"), "-CAkey", path("ca.key"),
              "-CAcreateserial", "-out", path("server.pem"), "-days", "2", "-extfile", path("server.ext")});
}

void BM_TelegramNotificationAgainstCurl(benchmark::State& state) {
#ifndef MRL_TEST_ENDPOINTS
  state.SkipWithError("build with -DMRL_TEST_ENDPOINTS=ON");
  return;
#else
  const int chats = static_cast<int>(state.range(0));
  auto client = std::make_shared<TTelegramClient>();
  client->SetToken("1:bench");
  auto list = std::make_unique<TTelegramRecipients>();
  // The same ids, 1000 upwards, go into curl's URLs below: 5 chats are 1000 to 1004 on both sides.
  for (int i = 0; i < chats; ++i) list->Chats().push_back({std::to_string(1000 + i), ""});
  // Taken before the move below, after which list is null. The notification refers to its
  // recipients by this GUID, while the client owns the list.
  const TGUID guid = list->GUID();
  client->RecipientsLists().push_back(std::move(list));
  SetTelegramClient(client);
  TTelegramNotification notification(nullptr);
  notification.NotificationRecipientsLists() = {guid};
  const std::string base = "https://localhost:" + gPort;
  for (auto _ : state) {
    constexpr int kRounds = 10;
    auto started = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) notification.Notify(TNotification::TNotificationType::Test);
    const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / kRounds;
    started = std::chrono::steady_clock::now();
    for (int r = 0; r < kRounds; ++r) {
      // One curl process serves all the chats of a round, so its start is paid once per round and
      // it can reuse its connection.
      std::vector<std::string> argv = {"curl", "-s", "-o", "/dev/null", "--cacert", gFolder + "/ca.pem", "--tlsv1.2"};
      for (int i = 0; i < chats; ++i) {
        if (i > 0) argv.push_back("--next");
        // --next resets the options that belong to a single request, so they are given again for
        // each further URL.
        if (i > 0) argv.insert(argv.end(), {"-s", "-o", "/dev/null", "--cacert", gFolder + "/ca.pem", "--tlsv1.2"});
        argv.push_back(base + "/bot1:bench/sendMessage?chat_id=" + std::to_string(1000 + i) + "&text=Device%20group");
      }
      RunProcess(argv, 60s);
    }
    const double reference = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / kRounds;
    // The times are in seconds per round: 0.012 becomes 12 ms. A ratio above 1 means our client
    // took longer than curl.
    state.counters["ours_ms"] = ours * 1000;
    state.counters["curl_ms"] = reference * 1000;
    state.counters["ratio"] = ours / reference;
    std::printf("%d chats: ours %.1f ms, curl %.1f ms, ratio %.2f (goal <= 1.3)\n", chats, ours * 1000,
                reference * 1000, ours / reference);
  }
  // Takes the client out of the global slot, so the next chat count begins with its own.
  SetTelegramClient(nullptr);
#endif
}
// A single iteration is enough, since the body itself averages 10 rounds on each side.
BENCHMARK(BM_TelegramNotificationAgainstCurl)->Arg(1)->Arg(5)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  SetMainThread();
  RegisterNotificationsClasses();
  char pattern[] = "/tmp/mrl_bench_messenger_XXXXXX";
  // mkdtemp writes the chosen name over the X characters, which is why the pattern is a local
  // array and not a pointer to a literal.
  if (::mkdtemp(pattern) == nullptr) return 1;
  gFolder = pattern;
  // Set before any benchmark gives a client its token, so that the key file lies in the temporary
  // folder.
  SetSecretKeyPath(gFolder + "/secret.key");
  if (!MakeCertificates()) {
    std::fprintf(stderr, "openssl could not make the test certificates\n");
    return 1;
  }
  // The stand-in prints "port N" when it listens; it ends by itself.
  int out[2];
  if (::pipe(out) != 0) return 1;
  // The strings are built before the fork, which leaves the child nothing to do but redirect its
  // output and exec.
  const std::string script = MRL_SOURCE_DIR "/tests/peers/messenger_mock.py";
  const std::string cert = gFolder + "/server.pem", key = gFolder + "/server.key", log = gFolder + "/requests.log";
  const pid_t mock = ::fork();
  if (mock == 0) {
    ::dup2(out[1], 1);
    ::execl("/usr/bin/python3", "python3", script.c_str(), cert.c_str(), key.c_str(), log.c_str(),
            "[[200, \"{\\\"ok\\\":true}\", 0]]", "--seconds", "600", nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  std::string line;
  pollfd p{out[0], POLLIN, 0};
  char buffer[64];
  // A read may bring only part of the line, so the pieces are gathered up to the newline. The
  // parent has closed its write end, so a child that dies ends the loop with a read of 0 instead
  // of a full 20 s wait.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 20000) == 1) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  if (line.rfind("port ", 0) != 0) {
    std::fprintf(stderr, "the API stand-in did not start\n");
    return 1;
  }
  // "port " is 5 characters long: in "port 40123" the newline is at 10, so 5 characters from
  // position 5 give "40123".
  gPort = line.substr(5, line.find('\n') - 5);
#ifdef MRL_TEST_ENDPOINTS
  // Has to wait for the port, and must precede the benchmarks, whose client connects to this
  // address and checks the server against our own authority.
  SetMessengerTestEndpoints("https://localhost:" + gPort, "", gFolder + "/ca.pem");
#endif
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  ::kill(mock, SIGTERM);
  ::waitpid(mock, nullptr, 0);
  std::filesystem::remove_all(gFolder);
  mrl::bench::PrintMachine();
  return 0;
}
