// MQTT figures against a local mosquitto, each with its reference in the same
// run: publishes per second of 2 KiB documents at QoS 0, 1 and 2 by our
// client and by `mosquitto_pub -l` sending the same lines (goal: at least
// 0.8x at QoS 0 and 0.5x at QoS 1 and 2), and the exporter-to-mirror latency
// (p50, p99) of 100 devices' documents through the broker.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchMachine.h"
#include "peers/MosquittoBroker.h"
#include "remote/mqtt/MqttClient.h"
#include "remote/mqtt/MqttExporter.h"
#include "remote/mqtt/MqttPool.h"
#include "remote/devices/MqttTerminal.h"

// Handed to posix_spawnp, so mosquitto_pub runs with this process's environment.
extern char** environ;

namespace {

using namespace mrl;
using Clock = std::chrono::steady_clock;

constexpr int kMessages = 20000;
constexpr std::size_t kSize = 2048;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The condition is tested before the deadline, so one that already holds succeeds at once. It runs
// on the calling thread about every 200 microseconds, which is also the resolution of the times
// measured with it.
bool WaitFor(const std::function<bool()>& aCondition, std::chrono::seconds aTimeout) {
  const auto deadline = Clock::now() + aTimeout;
  while (!aCondition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Our client: every publication queued at once; done when the broker has
// acknowledged a QoS 1 marker sent behind them (it handles one link in order).
double OursPerSecond(uint16_t aPort, uint8_t aQoS) {
  TMQTTLimits limits;
  // 20000 payloads of 2047 bytes are about 41 MB, well below these 256 MiB, so the whole run can
  // wait in the queue.
  limits.QueueBytes = 256u << 20;
  std::atomic<int> markers{0};
  TMQTTClient client(true, "127.0.0.1", aPort, false, "", "", true,
                     [](const std::string& aText, TMQTTDiagnosticLevel aLevel) {
                       if (aLevel == TMQTTDiagnosticLevel::Failure) std::fprintf(stderr, "ours: %s\n", aText.c_str());
                     },
                     limits);
  client.Start();
  if (!WaitFor([&] { return client.MQTTConnected(); }, std::chrono::seconds(10))) return 0;
  // One byte short of kSize, the same length as a line of the reference's file without its
  // newline.
  const TMQTTBytes payload(kSize - 1, 'x');
  // A second client receives the marker, so its arrival shows that the broker has worked through
  // the publications sent before it.
  TMQTTClient confirm(true, "127.0.0.1", aPort, false, "", "", true, nullptr);
  confirm.Subscribe("bench/marker", 1);
  confirm.Start();
  WaitFor([&] { return confirm.MQTTConnected(); }, std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the marker subscription is made
  // Both clients are connected by now, so the time covers queueing, sending and the marker's way
  // back, not the connecting.
  const auto start = Clock::now();
  for (int i = 0; i < kMessages; ++i) client.Publish("bench/ours", payload, aQoS, false);
  client.Publish("bench/marker", {'m'}, 1, false);
  if (!WaitFor([&] { return confirm.PeekPublications("bench/marker") > 0; }, std::chrono::seconds(60))) {
    std::fprintf(stderr, "QoS %d: the marker did not come back (%zu bytes still queued)\n", aQoS, client.QueuedBytes());
    return 0;
  }
  const double s = Seconds(Clock::now() - start);
  (void)markers;
  return kMessages / s;
}

// mosquitto_pub reading the same lines from a file.
double MosquittoPubPerSecond(uint16_t aPort, uint8_t aQoS, const std::string& aLines) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opens the file as the child's standard input, from which -l publishes one message per line.
  posix_spawn_file_actions_addopen(&actions, 0, aLines.c_str(), O_RDONLY, 0);
  std::vector<std::string> args{"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(aPort), "-V", "mqttv311",
                                "-q", std::to_string(aQoS), "-t", "bench/pub", "-l"};
  // The pointers lead into the strings of args, which must stay unchanged until the spawn; the
  // list has to end with a null pointer.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  // Process start and connection count in this time, as the clock runs from before the spawn until
  // the child has exited.
  const auto start = Clock::now();
  if (posix_spawnp(&pid, "mosquitto_pub", &actions, nullptr, argv.data(), environ) != 0) return 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return kMessages / Seconds(Clock::now() - start);
}

// Each round publishes one document per device and polls the mirrors until all have theirs or 10 s
// pass. A document that misses the deadline gives no sample, so there are at most 100 x 10 = 1000.
void Latency(uint16_t aPort) {
  constexpr int kDevices = 100, kRounds = 10;
  TMQTTExporter exporter;
  exporter.SetHost("127.0.0.1");
  exporter.SetPort(aPort);
  exporter.Acquire();
  std::vector<std::unique_ptr<TCommunicationTerminalMRLMQTT>> mirrors;
  for (int i = 0; i < kDevices; ++i) {
    auto t = std::make_unique<TCommunicationTerminalMRLMQTT>();
    t->SetHost("localhost");  // another pooled client: the mirror station's
    t->SetPort(aPort);
    t->SetTechNumber("L" + std::to_string(i));
    t->Connect();
    mirrors.push_back(std::move(t));
  }
  WaitFor([&] { return mirrors[0]->Client()->MQTTConnected() && exporter.Client()->MQTTConnected(); },
          std::chrono::seconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));  // subscriptions made; Retrieve stops waiting
  std::vector<double> samples;
  // The JSON text in front takes at most 26 bytes, so a document stays just under kSize.
  const std::string padding(kSize - 64, ' ');
  for (int round = 0; round < kRounds; ++round) {
    // A document left from the round before would otherwise be taken for this round's and give too
    // long a time.
    for (auto& m : mirrors) {
      std::string doc;
      m->Retrieve(doc);  // empties what is left
    }
    // One time stamp serves the whole round, so a later device's sample includes the publishing of
    // those before it. Both ends read the same steady clock in one process, so the difference is
    // valid.
    const int64_t sent = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
    for (int i = 0; i < kDevices; ++i)
      exporter.Publish("TALVO/L" + std::to_string(i) + "/full", "{\"t\":" + std::to_string(sent) + "}" + padding, 1,
                       true);
    std::vector<bool> got(kDevices, false);
    int left = kDevices;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (left > 0 && Clock::now() < deadline) {
      for (int i = 0; i < kDevices; ++i) {
        // Peeking first means Retrieve is called only for a mirror that has something queued, so
        // one without a document does not hold up the others.
        if (got[i] || mirrors[i]->Client()->PeekPublications(mirrors[i]->Topic()) == 0) continue;
        // Taken before Retrieve, so the work of fetching the document is not part of the latency.
        const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch()).count();
        std::string doc;
        if (mirrors[i]->Retrieve(doc)) {
          samples.push_back((now - sent) / 1000.0);
          got[i] = true;
          --left;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  std::sort(samples.begin(), samples.end());
  if (samples.empty()) {
    std::printf("latency: no samples\n");
  } else {
    // The sorted samples are indexed directly: 1000 of them give entries 500 and 990. The index
    // stays below the size for any count above zero.
    std::printf("exporter-to-mirror latency, %d devices x %d rounds (%zu samples): p50 %.2f ms, p99 %.2f ms\n", kDevices,
                kRounds, samples.size(), samples[samples.size() / 2], samples[samples.size() * 99 / 100]);
  }
  // Mirrors and exporter let go of their clients here, before main shuts the pool down.
  for (auto& m : mirrors) m->Disconnect();
  exporter.Leave();
}

}  // namespace

int main() {
  test::TMosquittoBroker broker;
  if (!broker.Start()) {
    std::fprintf(stderr, "mosquitto did not start\n");
    return 1;
  }
  const std::string lines = broker.Path("lines.txt");
  {
    std::ofstream out(lines);
    const std::string line(kSize - 1, 'x');
    for (int i = 0; i < kMessages; ++i) out << line << '\n';
  }
  std::printf("%d publications of %zu bytes to mosquitto on loopback\n", kMessages, kSize);
  const double goals[] = {0.8, 0.5, 0.5};
  // The QoS value is also the index into goals, so the two lists must stay in step.
  for (uint8_t qos : {0, 1, 2}) {
    const double reference = MosquittoPubPerSecond(broker.PlainPort(), qos, lines);
    const double ours = OursPerSecond(broker.PlainPort(), qos);
    // The reference is 0 when mosquitto_pub could not be started; the ratio is then printed as
    // 0.00 instead of dividing by zero.
    std::printf("QoS %d: ours %.0f/s, mosquitto_pub -l %.0f/s, ratio %.2f (goal >= %.1f)\n", qos, ours, reference,
                reference > 0 ? ours / reference : 0.0, goals[qos]);
  }
  Latency(broker.PlainPort());
  ShutdownMQTTClientPool(2000);
  mrl::bench::PrintMachine();
  return 0;
}
