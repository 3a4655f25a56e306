// Guards the pushed-JSON readings: what a datagram becomes (names, times across time zones, caps in count and bytes), what Retrieve and Peek hand out with their cache, and the listener on its port against a real sender, a flood, and another process holding the port.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#endif
#endif
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "communication/PassiveJSON.h"
#include "core/IniFiles.h"
#include "core/Journal.h"
#include "platform/MainThread.h"
#include "platform/Clock.h"
#include "platform/Process.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

// A time zone for the length of a test.
class TZoneGuard {
 public:
  explicit TZoneGuard(const char* aZone) {
    const char* old = std::getenv("TZ");
    FOld = old != nullptr ? old : "";
    ::setenv("TZ", aZone, 1);
    ::tzset();
  }
  ~TZoneGuard() {
    ::setenv("TZ", FOld.c_str(), 1);
    ::tzset();
  }

 private:
  std::string FOld;
};

class PassiveJSONStore : public ::testing::Test {
 protected:
  void SetUp() override {
    TTalvoPassiveJSONStore::Instance().Clear();
    TTalvoPassiveJSONStore::Instance().SetLimits({});
    SetClock(&clock);
  }
  void TearDown() override {
    SetClock(nullptr);
    TTalvoPassiveJSONStore::Instance().Clear();
    TTalvoPassiveJSONStore::Instance().SetLimits({});
  }
  std::optional<std::string> Receive(const std::string& aJSON, const std::string& aIP = "192.168.1.10") {
    return TTalvoPassiveJSONStore::Instance().HandleDatagram(aJSON, aIP);
  }
  // 2024-03-01 12:00:00 UTC.
  TFakeClock clock{1709294400000};
};

TEST_F(PassiveJSONStore, DatagramsBecomeRecordsOrAreIgnored) {
  TZoneGuard moscow("Europe/Moscow");
  // Moscow is UTC+3 all year: the reply counts local wall-clock time as UTC.
  EXPECT_EQ(Receive("{\"techNumber\":\"12345678\",\"t\":21.5}"), "{\"result\":\"ok\",\"timestamp\":1709305200}");
  TTalvoPassiveJSONDeviceData record;
  ASSERT_TRUE(TTalvoPassiveJSONStore::Instance().Newest("12345678", record));
  EXPECT_EQ(record.DeviceName, "???");
  EXPECT_EQ(record.IP, "192.168.1.10");
  EXPECT_EQ(record.Timestamp, 1709294400);
  EXPECT_EQ(record.RecordTime, 1709294400000);

  // No reply and no change: no number, not JSON, too deep, too long a number.
  for (const std::string ignored :
       {std::string("{\"deviceName\":\"x\"}"), std::string("not json"), std::string("{\"techNumber\":null}"),
        std::string(40, '[') + std::string(40, ']'), "{\"techNumber\":\"" + std::string(40, '1') + "\"}",
        std::string()}) {
    EXPECT_FALSE(Receive(ignored)) << ignored;
  }
  // Another JSON kind is the listener's exception, with no reply.
  EXPECT_THROW(Receive("[1,2,3]"), std::runtime_error);
  EXPECT_EQ(TTalvoPassiveJSONStore::Instance().GetBufferedTalvoPassiveJSONDevices().size(), 1u);

  // Names in code page 1251; a number sent as a number.
  EXPECT_TRUE(TTalvoPassiveJSONStore::Instance().HandleDatagram(
      "{\"techNumber\":87654321,\"deviceName\":\"\xC4\xC0\xD0\xC1\xC5\xCD\"}", "10.0.0.1"));
  ASSERT_TRUE(TTalvoPassiveJSONStore::Instance().Newest("87654321", record));
  EXPECT_EQ(record.DeviceName, "ДАРБЕН");
}

TEST_F(PassiveJSONStore, InstrumentTimesAreLocalWallClockTakenBackToUtc) {
  TZoneGuard berlin("Europe/Berlin");
  struct TCase {
    int64_t Sent;      // the instrument's wall clock counted as UTC
    int64_t ExpectMs;  // UTC
  };
  const std::vector<TCase> cases = {
      {1709294400, 1709290800000},  // winter: UTC+1
      {1719835200, 1719828000000},  // summer: UTC+2
  };
  for (const TCase& c : cases) {
    TTalvoPassiveJSONStore::Instance().Clear();
    ASSERT_TRUE(Receive("{\"techNumber\":\"1\",\"timestamp\":" + std::to_string(c.Sent) + "}"));
    TTalvoPassiveJSONDeviceData record;
    ASSERT_TRUE(TTalvoPassiveJSONStore::Instance().Newest("1", record));
    EXPECT_EQ(record.RecordTime, c.ExpectMs) << c.Sent;
  }
  // A timestamp that is no integer keeps the reception time.
  TTalvoPassiveJSONStore::Instance().Clear();
  ASSERT_TRUE(Receive("{\"techNumber\":\"1\",\"timestamp\":\"soon\"}"));
  TTalvoPassiveJSONDeviceData record;
  ASSERT_TRUE(TTalvoPassiveJSONStore::Instance().Newest("1", record));
  EXPECT_EQ(record.RecordTime, clock.NowUnixMs());
}

// The number, name and time a record takes are the top-level object's, read
// as the JSON document has them: a later duplicate key wins, nested keys do
// not count, values of other kinds are spelt as JSON, and anything past the
// value refuses the datagram.
TEST(PassiveJSONDatagram, FieldsAreTheTopLevelObjectsAsTheDocumentHasThem) {
  TZoneGuard utc("UTC");
  constexpr int64_t kNow = 1709294400123;
  constexpr int64_t kReceived = 1709294400000;
  using D = TPassiveJSONDatagram;
  struct TCase {
    std::string Datagram;
    D Expect;
    std::string Number;      // or the error text when Failed
    std::string Name = "???";
    int64_t RecordTime = kReceived;
  };
  const std::vector<TCase> cases = {
      {R"({"techNumber":"1","techNumber":"2","deviceName":"a","deviceName":"b"})", D::Accepted, "2", "b"},
      {R"({"techNumber":"1","deviceName":"a","deviceName":null})", D::Accepted, "1"},
      {R"({"a":{"techNumber":"1"}})", D::Ignored, ""},
      {R"({"techNumber":"1","a":{"techNumber":"2","deviceName":"x","timestamp":1}})", D::Accepted, "1"},
      {R"({"techNumber":"\u0031\u0032"})", D::Accepted, "12"},
      {R"({"techNumber":-5,"deviceName":9223372036854775807})", D::Accepted, "-5", "9223372036854775807"},
      {R"({"techNumber":18446744073709551615,"deviceName":9223372036854775808})", D::Accepted, "18446744073709551615",
       "9223372036854775808"},
      {R"({"techNumber":1.50,"deviceName":true})", D::Accepted, "1.5", "true"},
      {R"({"techNumber":{"b":[1,2.0],"a":null},"deviceName":[]})", D::Accepted, R"({"a":null,"b":[1,2.0]})", "[]"},
      {R"({"techNumber":false})", D::Accepted, "false"},
      {R"({"techNumber":""})", D::Ignored, ""},
      {R"({"techNumber":"1","timestamp":1709290800})", D::Accepted, "1", "???", 1709290800000},
      {R"({"techNumber":"1","timestamp":1709290800,"timestamp":"x"})", D::Accepted, "1"},
      {R"({"techNumber":"1","timestamp":{},"timestamp":0})", D::Accepted, "1", "???", 0},
      {R"({"techNumber":"1","timestamp":-1})", D::Accepted, "1"},
      {R"({"techNumber":"1","timestamp":253402300800})", D::Accepted, "1"},
      {R"({"techNumber":"1","timestamp":253402300799})", D::Accepted, "1", "???", 253402300799000},
      {R"({"techNumber":"1","timestamp":1709290800.0})", D::Accepted, "1"},
      {R"({"techNumber":"1"} {})", D::Ignored, ""},
      {R"({"techNumber":"1","x":1e999})", D::Ignored, ""},
      {R"({"techNumber":"1",})", D::Ignored, ""},
      {R"({"techNumber":"1")", D::Ignored, ""},
      {R"({"techNumber":01})", D::Ignored, ""},
      {R"({"techNumber" "1"})", D::Ignored, ""},
      {R"({"techNumber":"1","n":[1,]})", D::Ignored, ""},
      {R"({"techNumber":"1","n":1.})", D::Ignored, ""},
      {R"({"techNumber":"1","n":-})", D::Ignored, ""},
      {R"({"techNumber":"1","n":tru})", D::Ignored, ""},
      {"{\"techNumber\":\"1\",\"n\":\"a\tb\"}", D::Ignored, ""},
      {" \t{\"techNumber\":\"1\",\"n\":[true,false,null,-0.5,{},[]]}\r\n", D::Accepted, "1"},
      {R"({"techNumber":1234567890123456789,"timestamp":1.7e9})", D::Accepted, "1234567890123456789"},
      {R"({"techNumber":"1","timestamp":-0})", D::Accepted, "1", "???", 0},
      {R"(["techNumber","1"])", D::Failed, "the datagram from 10.0.0.1 is a JSON array, not an object"},
      {R"("techNumber")", D::Failed, "the datagram from 10.0.0.1 is a JSON string, not an object"},
      {R"(-2.5)", D::Failed, "the datagram from 10.0.0.1 is a JSON number, not an object"},
      {R"(7)", D::Failed, "the datagram from 10.0.0.1 is a JSON number, not an object"},
      {R"(null)", D::Failed, "the datagram from 10.0.0.1 is a JSON null, not an object"},
      {R"(true)", D::Failed, "the datagram from 10.0.0.1 is a JSON boolean, not an object"},
  };
  for (const TCase& c : cases) {
    std::string number, error;
    TTalvoPassiveJSONDeviceData record;
    const D got = ParsePassiveJSONDatagram(c.Datagram, kNow, "10.0.0.1", {}, number, record, error);
    EXPECT_EQ(got, c.Expect) << c.Datagram;
    if (got == D::Failed) EXPECT_EQ(error, c.Number) << c.Datagram;
    if (got != D::Accepted || c.Expect != D::Accepted) continue;
    EXPECT_EQ(number, c.Number) << c.Datagram;
    EXPECT_EQ(record.DeviceName, c.Name) << c.Datagram;
    EXPECT_EQ(record.RecordTime, c.RecordTime) << c.Datagram;
    EXPECT_EQ(record.Timestamp, kNow / 1000) << c.Datagram;
    EXPECT_EQ(record.IP, "10.0.0.1") << c.Datagram;
    EXPECT_EQ(record.JSON, c.Datagram) << c.Datagram;
  }
}

TEST_F(PassiveJSONStore, RetrieveAndPeekWithTheCache) {
  TCommunicationTerminalTalvoPassiveJSON a, b;
  a.SetTechNumber("12345678");
  b.SetTechNumber("12345678");
  TTalvoPassiveJSONDeviceData peeked;
  // Never heard: nothing.
  EXPECT_FALSE(a.Peek(10000, peeked));
  EXPECT_EQ(peeked.JSON, "");

  // Arrival order differs from the instruments' times: sorted by time.
  for (int t : {300, 100, 200})
    Receive("{\"techNumber\":\"12345678\",\"timestamp\":" + std::to_string(1709300000 + t) + "}");
  EXPECT_TRUE(a.Peek(10000, peeked));
  EXPECT_NE(peeked.JSON.find("1709300300"), std::string::npos);
  auto got = a.Retrieve(10000);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_LT(got[0].RecordTime, got[1].RecordTime);
  EXPECT_LT(got[1].RecordTime, got[2].RecordTime);
  // The other terminal of the number finds the list taken.
  EXPECT_TRUE(b.Retrieve(10000).empty());

  // Served again from the cache while it runs, then nothing.
  clock.Advance(2000);
  got = a.Retrieve(10000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].JSON.find("1709300300"), std::string::npos);
  clock.Advance(9000);
  EXPECT_TRUE(a.Retrieve(10000).empty());
  EXPECT_FALSE(a.Peek(10000, peeked));
  EXPECT_NE(peeked.JSON.find("1709300300"), std::string::npos);  // the stale record still comes back

  // KeepOnlyLastData: only the newest of a retrieval.
  a.SetKeepOnlyLastData(true);
  for (int i = 0; i < 3; ++i) Receive("{\"techNumber\":\"12345678\",\"n\":" + std::to_string(i) + "}");
  got = a.Retrieve(10000);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_NE(got[0].JSON.find("\"n\":2"), std::string::npos);

  // Peek leaves the datagram for Retrieve.
  a.SetKeepOnlyLastData(false);
  clock.Advance(60000);
  Receive("{\"techNumber\":\"12345678\",\"n\":9}");
  EXPECT_TRUE(a.Peek(1000, peeked));
  EXPECT_EQ(a.Retrieve(1000).size(), 1u);
}

TEST_F(PassiveJSONStore, CapsDropTheOldest) {
  TPassiveJSONLimits limits;
  limits.MaxRecordsPerNumber = 3;
  limits.MaxNumbers = 2;
  TTalvoPassiveJSONStore::Instance().SetLimits(limits);
  for (int i = 0; i < 5; ++i) {
    clock.Advance(1000);
    Receive("{\"techNumber\":\"1\",\"n\":" + std::to_string(i) + "}");
  }
  TCommunicationTerminalTalvoPassiveJSON terminal;
  terminal.SetTechNumber("1");
  auto got = terminal.Retrieve(0);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_NE(got.front().JSON.find("\"n\":2"), std::string::npos);
  Receive("{\"techNumber\":\"2\"}");
  Receive("{\"techNumber\":\"3\"}");  // number 1 was heard longest ago
  std::vector<std::string> numbers;
  for (const auto& [number, newest] : TTalvoPassiveJSONStore::Instance().GetBufferedTalvoPassiveJSONDevices())
    numbers.push_back(number);
  EXPECT_EQ(numbers, (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(TTalvoPassiveJSONStore::Instance().Dropped(), 2u);
}

// The store holds its bytes, not only its counts: the oldest numbers lose
// their records first, a number no terminal takes keeps its records only a
// short while, and a datagram too big to keep is neither kept nor answered.
TEST_F(PassiveJSONStore, BytesBoundTheStoreAndUnwatchedNumbersAreKeptBriefly) {
  auto& store = TTalvoPassiveJSONStore::Instance();
  const std::string pad(1000, 'x');
  auto datagram = [&](int aNumber) { return "{\"techNumber\":\"" + std::to_string(aNumber) + "\",\"p\":\"" + pad + "\"}"; };
  TCommunicationTerminalTalvoPassiveJSON watching;
  watching.SetTechNumber("1");
  ASSERT_TRUE(Receive(datagram(1)));
  const std::size_t one = store.StoredBytes();
  ASSERT_GT(one, pad.size());
  TPassiveJSONLimits limits;
  limits.MaxStoredBytes = 10 * one;
  store.SetLimits(limits);

  // Forty numbers no terminal takes, after number 1: the store keeps its
  // bytes, the watched number's record and the newest of the others.
  for (int n = 100; n < 140; ++n) {
    ASSERT_TRUE(Receive(datagram(n)));
    ASSERT_LE(store.StoredBytes(), limits.MaxStoredBytes);
  }
  TTalvoPassiveJSONDeviceData newest;
  EXPECT_TRUE(store.Newest("1", newest));
  EXPECT_TRUE(store.Newest("139", newest));
  EXPECT_FALSE(store.Newest("100", newest));
  // Every record that went is counted: one per number left empty.
  uint64_t emptied = 0;
  for (const auto& [number, record] : store.GetBufferedTalvoPassiveJSONDevices()) emptied += record.JSON.empty();
  EXPECT_GE(emptied, 30u);
  EXPECT_EQ(store.Dropped(), emptied);

  // A minute later only the watched number still has its record.
  clock.Advance(limits.UnwatchedKeepMs + 1000);
  ASSERT_TRUE(Receive("{\"techNumber\":\"2\"}"));
  EXPECT_TRUE(store.Newest("1", newest));
  EXPECT_FALSE(store.Newest("139", newest));
  EXPECT_TRUE(store.Newest("2", newest));
  EXPECT_EQ(watching.Retrieve(0).size(), 1u);

  // A record that alone would not fit is not answered.
  limits.MaxStoredBytes = one / 2;
  store.SetLimits(limits);
  const uint64_t dropped = store.Dropped();
  EXPECT_FALSE(Receive(datagram(3)));
  EXPECT_FALSE(store.Newest("3", newest));
  EXPECT_EQ(store.Dropped(), dropped + 1);
}

// Creating the terminal opens the listener's port.
TEST(PassiveJSONTerminal, SettingsAndDescription) {
  TCommunicationTerminalTalvoPassiveJSONWiFi terminal;
  terminal.SetTechNumber("12345678");
  terminal.SetKeepOnlyLastData(true);
  EXPECT_EQ(terminal.Description(), "[Wi-Fi (UDP/IP)] 12345678 @ 16445");
  TMemIniFile ini("");
  terminal.Save(ini, "CommunicationTerminal");
  EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Terminal", ""), "TCommunicationTerminalTalvoPassiveJSONWiFi");
  TCommunicationTerminalTalvoPassiveJSONWiFi loaded;
  loaded.Load(ini, "CommunicationTerminal");
  EXPECT_EQ(loaded.TechNumber(), "12345678");
  EXPECT_TRUE(loaded.KeepOnlyLastData());
}

// The listener on its real port, so these run one at a time.
class PassiveJSONListener : public ::testing::Test {
 protected:
  void SetUp() override {
    TTalvoPassiveJSONStore::Instance().Clear();
    char pattern[] = "/tmp/mrl_passive_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir = pattern;
    TJournalSettings settings;
    settings.DatabaseDirectory = dir;
    journal = std::make_unique<TJournal>(settings);
    journal->SetJournalEventCallback([this](const TJournalEntry& aEntry) {
      std::lock_guard<std::mutex> lock(mutex);
      journalled.push_back(aEntry.Text);
    });
    journal->InitializeJournal();
    Journal = journal.get();
  }
  void TearDown() override {
    Journal = nullptr;
    journal.reset();
    std::filesystem::remove_all(dir);
  }
  bool Journalled(const std::string& aPart) {
    return WaitUntil(
        [&] {
          CheckSynchronize();
          std::lock_guard<std::mutex> lock(mutex);
          for (const auto& text : journalled)
            if (text.find(aPart) != std::string::npos) return true;
          return false;
        },
        5s);
  }
  static TProcessResult Send(const std::vector<std::string>& aArguments) {
    std::vector<std::string> argv = {"/usr/bin/python3", MRL_SOURCE_DIR "/tools/passive_json_sender.py"};
    argv.insert(argv.end(), aArguments.begin(), aArguments.end());
    return RunProcess(argv, 20s);
  }
  std::string dir;
  std::unique_ptr<TJournal> journal;
  std::mutex mutex;
  std::vector<std::string> journalled;
};

TEST_F(PassiveJSONListener, AnswersTheSenderAndClosesWithTheLastTerminal) {
  auto& server = TTalvoPassiveJSONUDPServer::Instance();
  {
    TCommunicationTerminalTalvoPassiveJSONWiFi first, second;
    first.SetTechNumber("12345678");
    ASSERT_TRUE(server.Active());
    EXPECT_EQ(server.UsageCount(), 2);
    const TProcessResult r = Send({"--from-port", "0", "--timeout", "0.5", "{\"techNumber\":\"12345678\",\"deviceName\":\"F 9-3\"}",
                                   "{\"deviceName\":\"no number\"}"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("{\"result\":\"ok\",\"timestamp\":"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("no reply"), std::string::npos) << r.output;
    const auto got = first.Retrieve(1000);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].DeviceName, "F 9-3");
    EXPECT_EQ(got[0].IP, "127.0.0.1");
    EXPECT_TRUE(Journalled("16445"));
  }
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.UsageCount(), 0);
  EXPECT_TRUE(Journalled("остановлен"));
}

// The memory this process holds: under the address sanitizer the bytes
// allocated and not freed (its quarantine keeps freed memory resident), else
// the resident set from /proc.
int64_t HeldBytes() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#endif
#endif
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stoll(line.substr(6)) * 1024;
  return 0;
}

// A sender floods the port with datagrams of 8,000 bytes over 4,096 numbers
// that no device takes, four times what the store may hold: the store stays
// within its bytes, counts what it dropped, and the process's memory grows
// by little more than the store's bound.
TEST_F(PassiveJSONListener, AFloodOfDatagramsLeavesMemoryBounded) {
  auto& store = TTalvoPassiveJSONStore::Instance();
  TPassiveJSONLimits limits;
  limits.MaxStoredBytes = 16u * 1024u * 1024u;
  store.SetLimits(limits);
  TCommunicationTerminalTalvoPassiveJSONWiFi terminal;
  terminal.SetTechNumber("12345678");
  ASSERT_TRUE(TTalvoPassiveJSONUDPServer::Instance().Active());
  const int64_t before = HeldBytes();

  const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(sender, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(TTalvoPassiveJSONUDPServer::kDefaultPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  constexpr int kDatagrams = 8192;
  constexpr int kBatch = 8;  // what the listener's socket buffer holds at once
  std::string datagram = "{\"techNumber\":\"00000000\",\"p\":\"" + std::string(7960, 'x') + "\"}";
  int64_t peak = before;
  for (int i = 0; i < kDatagrams; i += kBatch) {
    const uint64_t handled = store.Handled();
    for (int k = 0; k < kBatch; ++k) {
      const std::string number = std::to_string(10000000 + (i + k) % 4096);
      datagram.replace(15, 8, number);
      ::sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    // Paced by the listener (a datagram the kernel dropped is not waited for
    // longer than the bound).
    WaitUntil([&] { return store.Handled() >= handled + kBatch; }, 200ms);
    if (i % 256 == 0) peak = std::max(peak, HeldBytes());
    ASSERT_LE(store.StoredBytes(), limits.MaxStoredBytes);
  }
  ::close(sender);
  peak = std::max(peak, HeldBytes());
  EXPECT_GT(store.Handled(), static_cast<uint64_t>(kDatagrams / 2));
  EXPECT_GT(store.Dropped(), 0u);
  EXPECT_LT(peak - before, int64_t{40} * 1024 * 1024) << "memory grew from " << before << " to " << peak;
  // The listener still answers an instrument.
  const TProcessResult r = Send({"--from-port", "0", "--timeout", "2", "{\"techNumber\":\"12345678\"}"});
  EXPECT_NE(r.output.find("{\"result\":\"ok\""), std::string::npos) << r.output;
  store.Clear();
}

TEST_F(PassiveJSONListener, PortTakenIsJournalledAndReachesThePollUntilFree) {
  auto& server = TTalvoPassiveJSONUDPServer::Instance();
  // Another program holds the port while its flag file exists (it gives up
  // by itself after 30 s).
  const std::string flag = dir + "/hold";
  { std::ofstream(flag) << "hold"; }
  TProcessResult holderResult;
  std::thread holder([&] {
    const std::string script =
        "import socket,sys,os,time\n"
        "s=socket.socket(socket.AF_INET,socket.SOCK_DGRAM)\n"
        "s.bind(('0.0.0.0',16445))\n"
        "open(sys.argv[1]+'.bound','w').write('bound')\n"
        "end=time.time()+30\n"
        "while os.path.exists(sys.argv[1]) and time.time()<end: time.sleep(0.02)\n";
    holderResult = RunProcess({"/usr/bin/python3", "-c", script, flag}, 60s);
  });
  // The holder ends on every way out of the test.
  struct TJoin {
    std::thread& Thread;
    std::string Flag;
    ~TJoin() {
      std::filesystem::remove(Flag);
      if (Thread.joinable()) Thread.join();
    }
  } join{holder, flag};
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(flag + ".bound"); }, 20s)) << holderResult.output;
  {
    TCommunicationTerminalTalvoPassiveJSONWiFi terminal;  // the device still loads
    EXPECT_FALSE(server.Active());
    EXPECT_THROW(terminal.Retrieve(1000), std::runtime_error);
    EXPECT_THROW(terminal.Retrieve(1000), std::runtime_error);
    EXPECT_EQ(server.UsageCount(), 0);
    EXPECT_TRUE(Journalled("16445"));
    std::filesystem::remove(flag);
    holder.join();
    EXPECT_EQ(holderResult.exitCode, 0) << holderResult.output;
    EXPECT_NO_THROW(terminal.Retrieve(1000));
    EXPECT_TRUE(server.Active());
    EXPECT_EQ(server.UsageCount(), 1);
  }
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.UsageCount(), 0);
}

}  // namespace
}  // namespace mrl
