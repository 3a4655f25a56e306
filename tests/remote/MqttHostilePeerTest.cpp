// Does a hostile broker (a packet announced as 256 MiB, a flood on many topics, garbage after every CONNACK) leave the MQTT client's memory bounded, its reconnects backed off and the journal with one entry per outage?
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "peers/MqttFakeBroker.h"
#include "remote/mqtt/MqttClient.h"
#include "remote/mqtt/MqttDiagnostics.h"
#include "remote/mqtt/MqttTexts.h"
#include "tests/remote/MqttTestSupport.h"
#include "tests/support/ProcessMemory.h"

extern char** environ;

namespace mrl {
namespace {

using namespace std::chrono_literals;
using test::TDiagnostics;
using test::TFakeBroker;
using test::TFakeBrokerConnection;
using test::WaitUntil;

const TMQTTBytes kHostileConnack{0x20, 0x02, 0x00, 0x00};

using test::PeakResidentKiB;

// Runs the current test again in a child whose address sanitizer keeps only
// a little freed memory aside, so that the peak resident size shows what the
// client holds, not what the sanitizer holds back. True in the child.
bool InMeasuredChild() {
  if (std::getenv("MRL_MEASURED_CHILD") != nullptr) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::vector<std::string> env{"MRL_MEASURED_CHILD=1", "ASAN_OPTIONS=quarantine_size_mb=4:detect_leaks=1:abort_on_error=1"};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), const_cast<char*>(filter.c_str()), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0) {
    ADD_FAILURE() << "could not start the measured child";
    return false;
  }
  int status = 0;
  const bool ended = WaitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 180s);
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the measured child failed (its output is above)";
  return false;
}

TEST(MqttHostileBroker, PacketAnnouncedAsHugeIsRefusedAtItsHeader) {
  if (!InMeasuredChild()) return;
  std::atomic<long> streamed{0};
  TFakeBroker broker([&](TFakeBrokerConnection& link, int index) {
    if (!link.ReadType(mqttCONNECT)) return;
    link.Send(kHostileConnack);
    if (index > 0) {
      link.WaitClosed(20s);
      return;
    }
    // A pause, then the largest length four bytes hold, and bytes behind it
    // for as long as the client takes them (at most 256 MiB).
    if (!link.ReadType(mqttSUBSCRIBE)) return;
    if (!link.Send({0x30, 0xFF, 0xFF, 0xFF, 0x7F})) return;
    const TMQTTBytes chunk(64 * 1024, 'x');
    for (int i = 0; i < 4096 && link.Send(chunk); ++i) streamed += static_cast<long>(chunk.size());
  });
  const long before = PeakResidentKiB();
  TDiagnostics diag;
  auto client = std::make_unique<TMQTTClient>(true, "127.0.0.1", broker.Port(), false, "", "", true,
                                               diag.Procedure());
  client->Subscribe("TALVO/+/full", 1);
  client->Start();
  ASSERT_TRUE(broker.WaitConnections(2, 30s)) << diag.All();
  EXPECT_TRUE(diag.HasFailure("Exceeds Limit")) << diag.All();
  EXPECT_TRUE(WaitUntil([&] { return client->MQTTConnected(); }));
  EXPECT_LT(PeakResidentKiB() - before, 32 * 1024) << streamed.load() << " bytes streamed";
  EXPECT_LT(streamed.load(), 64l << 20);
}

TEST(MqttHostileBroker, PublicationFloodOnManyTopicsKeepsTheInboxBounded) {
  if (!InMeasuredChild()) return;
  constexpr int kTopics = 50000;
  constexpr int kRounds = 3;
  std::atomic<bool> sent{false};
  TFakeBroker broker([&](TFakeBrokerConnection& link, int) {
    if (!link.ReadType(mqttCONNECT)) return;
    link.Send(kHostileConnack);
    if (!link.ReadType(mqttSUBSCRIBE)) return;
    const TMQTTBytes payload(2048, '7');
    TMQTTBytes batch;
    for (int round = 0; round < kRounds; ++round)
      for (int i = 0; i < kTopics; ++i) {
        const TMQTTBytes p = EncodePublish({"flood/" + std::to_string(i), payload, 0, false, false}, 0);
        batch.insert(batch.end(), p.begin(), p.end());
        if (batch.size() >= (1u << 20)) {
          if (!link.Send(batch)) return;
          batch.clear();
        }
      }
    const TMQTTBytes done = EncodePublish({"done", {}, 0, false, false}, 0);
    batch.insert(batch.end(), done.begin(), done.end());
    link.Send(batch);
    sent = true;
    link.WaitClosed(60s);
  });
  const long before = PeakResidentKiB();
  TDiagnostics diag;
  auto client = std::make_unique<TMQTTClient>(true, "127.0.0.1", broker.Port(), false, "", "", true,
                                               diag.Procedure());
  client->Subscribe("#", 0);
  client->Start();
  ASSERT_TRUE(WaitUntil([&] { return client->PeekPublications("done") == 1; }, 120s)) << diag.All();
  EXPECT_TRUE(sent.load());
  // About 300 MiB went past; the inbox keeps its 32 MiB (what the records
  // cost the allocator and the sanitizer comes on top) and drops the rest.
  const TMQTTLimits limits;
  EXPECT_LT(PeakResidentKiB() - before, static_cast<long>(limits.InboxBytes / 1024) + 64 * 1024);
  EXPECT_GT(client->Drops().InboxOverflow, 0u);
  EXPECT_LE(client->PeekPublications("flood/+"), static_cast<int>(limits.InboxPublications));
  EXPECT_EQ(broker.Connections(), 1);
  EXPECT_TRUE(diag.Failures().empty()) << diag.All();
}

// The back-off and the journal on one injectable clock: a broker that
// accepts and sends garbage at once, again and again, then one connection
// that lasts, then garbage again.
TEST(MqttHostileBroker, GarbageAfterEveryConnackBacksOffAndIsOneOutage) {
  constexpr int kGarbage = 9;
  test::TSharedFakeClock clock;
  std::atomic<bool> dropLasting{false};
  TFakeBroker broker([&](TFakeBrokerConnection& link, int index) {
    if (!link.ReadType(mqttCONNECT)) return;
    link.Send(kHostileConnack);
    if (index == kGarbage) {  // the one that lasts
      WaitUntil([&] { return dropLasting.load(); }, 30s);
      return;
    }
    link.Send({0xF0, 0x00});
    link.WaitClosed(20s);
  });
  std::mutex m;
  std::vector<std::string> entries;
  auto journal = MQTTJournalDiagnostic(&clock, [&](const std::string& aText) {
    std::lock_guard lock(m);
    entries.push_back(aText);
  });
  auto client = std::make_unique<TMQTTClient>(true, "127.0.0.1", broker.Port(), false, "", "", true, journal,
                                               TMQTTLimits{}, &clock);
  client->Start();
  // Each wait follows the failure before it; the clock is moved to its end.
  auto nextDelay = [&]() -> int64_t {
    if (!WaitUntil([&] { return client->ReconnectAtMs() != 0; })) return -1;
    const int64_t delay = client->ReconnectAtMs() - clock.MonotonicMs();
    clock.Advance(delay);
    return delay;
  };
  std::vector<int64_t> delays;
  for (int i = 0; i < kGarbage; ++i) {
    delays.push_back(nextDelay());
    ASSERT_TRUE(broker.WaitConnections(i + 2)) << i;
  }
  bool jittered = false;
  for (std::size_t i = 0; i < delays.size(); ++i) {
    const int64_t nominal = std::min<int64_t>(1000ll << i, 60000);
    EXPECT_LE(delays[i], nominal) << i;
    EXPECT_GE(delays[i], nominal - nominal / 4 - 1) << i;
    jittered = jittered || delays[i] != nominal;
  }
  EXPECT_TRUE(jittered);
  {
    std::lock_guard lock(m);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0], "Invalid MQTT Command Received: 15");
  }
  // The tenth connection lasts: the outage ends with its count, once.
  ASSERT_TRUE(WaitUntil([&] { return client->MQTTConnected(); }));
  clock.Advance(kMQTTLastingConnectionMs);
  client->Ping();
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard lock(m);
    return entries.size() == 2;
  }));
  EXPECT_EQ(entries[1], MQTTText(rsMQTTRepeated, {"Invalid MQTT Command Received: 15", std::to_string(kGarbage - 1)}));
  // Its loss starts the back-off from its first step again.
  dropLasting = true;
  const int64_t after = nextDelay();
  EXPECT_GE(after, 750);
  EXPECT_LE(after, 1000);
  ASSERT_TRUE(broker.WaitConnections(kGarbage + 2));
  client.reset();
  std::lock_guard lock(m);
  EXPECT_EQ(entries.size(), 3u);  // a new outage is news again
}

}  // namespace
}  // namespace mrl
