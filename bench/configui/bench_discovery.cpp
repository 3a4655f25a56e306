// The broker discovery of the MQTT terminal frame against `mosquitto_sub -C
// 1000` on the same local mosquitto holding 1,000 retained full documents:
// the time until the last document was collected (the quiet spell that ends
// a discovery is not counted). Goal: the reference's time over ours at least
// 0.8.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench/BenchMachine.h"
#include "configui/terminals/MQTTTerminalFrame.h"
#include "peers/MosquittoBroker.h"
#include "remote/mqtt/MqttClient.h"

extern char** environ;

namespace {

using namespace mrl;
using Clock = std::chrono::steady_clock;

constexpr int kDocuments = 1000;

double Milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Another station's exporter: every document retained at QoS 1, done when
// a marker behind them came back to a subscriber of its own.
bool PublishDocuments(uint16_t aPort) {
  TMQTTClient publisher(true, "127.0.0.1", aPort, false, "", "", true, nullptr);
  TMQTTClient marker(true, "127.0.0.1", aPort, false, "", "", true, nullptr);
  publisher.Start();
  marker.Start();
  marker.Subscribe("bench/marker", 1);
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!(publisher.MQTTConnected() && marker.MQTTConnected()))
    if (Clock::now() > deadline) return false; else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const std::string padding(1500, ' ');
  for (int i = 0; i < kDocuments; ++i) {
    const std::string number = std::to_string(10000000 + i);
    const std::string document = "{\"name\":\"Прибор " + std::to_string(i) + "\",\"techNumber\":\"" + number +
                                 "\",\"timestamp\":1700000000000,\"channels\":[]" + padding + "}";
    publisher.Publish("TALVO/" + number + "/full", TMQTTPublication::EncodeUTF8String(document), 1, true);
  }
  publisher.Publish("bench/marker", TMQTTPublication::EncodeUTF8String("done"), 1, false);
  while (marker.PeekPublications("bench/marker") == 0)
    if (Clock::now() > deadline) return false; else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return true;
}

// mosquitto_sub until it has printed the thousand retained documents.
double ReferenceMs(uint16_t aPort) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{"mosquitto_sub", "-h", "127.0.0.1", "-p", std::to_string(aPort), "-V", "mqttv311",
                                "-q", "2", "-t", "TALVO/+/full", "-C", std::to_string(kDocuments)};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  const auto start = Clock::now();
  if (posix_spawnp(&pid, "mosquitto_sub", &actions, nullptr, argv.data(), environ) != 0) return 0;
  int status = 0;
  ::waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return Milliseconds(Clock::now() - start);
}

// The discovery until its count reached every document.
double OursMs(uint16_t aPort, std::size_t& aFound) {
  std::atomic<int64_t> lastAt{0};
  const auto start = Clock::now();
  configui::TMQTTDiscoveryEvents events;
  const std::string all = "Обнаружено приборов: " + std::to_string(kDocuments);
  events.Progress = [&](const std::string& aText) {
    if (aText == all) lastAt = (Clock::now() - start).count();
  };
  const std::vector<std::string> documents = configui::DiscoverMQTTDevices({"127.0.0.1", aPort, false, "", ""}, events, 1000);
  aFound = documents.size();
  return Milliseconds(Clock::duration(lastAt.load()));
}

double Median(std::vector<double> aValues) {
  std::sort(aValues.begin(), aValues.end());
  return aValues[aValues.size() / 2];
}

}  // namespace

int main() {
  TLanguageManager::GetInstance().SetRussianLanguage();
  test::TMosquittoBroker broker;
  if (!broker.Start()) {
    std::fprintf(stderr, "mosquitto did not start\n");
    return 1;
  }
  if (!PublishDocuments(broker.PlainPort())) {
    std::fprintf(stderr, "the documents were not published\n");
    return 1;
  }
  std::vector<double> ours, reference;
  std::size_t found = 0;
  for (int run = 0; run < 5; ++run) {
    reference.push_back(ReferenceMs(broker.PlainPort()));
    ours.push_back(OursMs(broker.PlainPort(), found));
    if (found != static_cast<std::size_t>(kDocuments)) std::fprintf(stderr, "run %d found %zu\n", run, found);
  }
  const double r = Median(reference), o = Median(ours);
  std::printf("discovery of %d retained documents: ours %.1f ms, mosquitto_sub -C %d %.1f ms, ratio %.2f (goal >= 0.8)\n",
              kDocuments, o, kDocuments, r, o > 0 ? r / o : 0.0);
  mrl::bench::PrintMachine();
  return 0;
}
