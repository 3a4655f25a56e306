// Modbus RTU and ASCII reads: retries, faults and long slow frames against a scripted line, libmodbus (RTU) and pymodbus (ASCII) slaves.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "communication/ModbusSerial.h"
#include "communication/ModbusTerminal.h"
#include "peers/PeerProcess.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using TSteady = std::chrono::steady_clock;
using test::kAnswerWaitMs;
constexpr int kLineTimeoutMs = kModbusSerialReplyTimeoutMs;

// The slave end of a pty played by the test: every request (8 bytes for RTU,
// a line for ASCII) is counted and answered with what the script returns for
// its number.
class TScriptedSlave {
 public:
  using TScript = std::function<std::string(int aIndex, const std::string& aRequest)>;
  // The thread starts last, once openpty has set master_ and path_ and every member is
  // constructed, because Run uses them at once. If openpty fails, path_ stays empty and the test's
  // open of it fails.
  explicit TScriptedSlave(bool aAscii, TScript aScript) : ascii_(aAscii), script_(std::move(aScript)) {
    // Raw mode keeps the tty layer from changing the bytes. With echo on, the slave's own replies
    // would come back to the master as requests, and CR or NL translation would alter the frames.
    termios raw{};
    ::cfmakeraw(&raw);
    char name[128];
    if (::openpty(&master_, &slave_, name, &raw, nullptr) == 0) path_ = name;
    thread_ = std::thread([this] { Run(); });
  }
  // Run must have ended before master_ is closed, since it polls and reads that descriptor. The
  // join takes about one 20 ms poll at most when the line is idle.
  ~TScriptedSlave() {
    stop_ = true;
    thread_.join();
    ::close(master_);
    ::close(slave_);
  }
  const std::string& Path() const { return path_; }
  int Requests() const { return requests_; }
  // Returns a copy made under the lock, because Run may assign last_ from its own thread.
  std::string LastRequest() {
    std::lock_guard<std::mutex> g(m_);
    return last_;
  }

 private:
  // Bytes gather in pending until a whole request is there, so a request split over several reads
  // counts once and several in one read are answered one by one.
  void Run() {
    std::string pending;
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      // The 20 ms limit is what lets the loop notice stop_ on a silent line.
      if (::poll(&p, 1, 20) <= 0 || !(p.revents & POLLIN)) continue;
      char chunk[256];
      ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) continue;
      pending.append(chunk, static_cast<size_t>(n));
      for (;;) {
        // end is the index of the request's last byte: 7 for the 8 bytes of RTU, the line feed for
        // ASCII. npos means that the request is still incomplete and stays in pending.
        size_t end = ascii_ ? pending.find('\n') : (pending.size() >= 8 ? 7 : std::string::npos);
        if (end == std::string::npos) break;
        std::string request = pending.substr(0, end + 1);
        pending.erase(0, end + 1);
        {
          std::lock_guard<std::mutex> g(m_);
          last_ = request;
        }
        // The request is stored and counted before its reply is written, so a test that has
        // received the reply sees both. The script gets the number before the increment: 0 for the
        // first request.
        const std::string reply = script_(requests_++, request);
        if (!reply.empty()) (void)!::write(master_, reply.data(), reply.size());
      }
    }
  }

  bool ascii_;
  TScript script_;
  // The slave end is held open here as well, so the master does not see a hang-up when the port
  // under test closes and opens again between polls.
  int master_ = -1, slave_ = -1;
  std::string path_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex m_;
  std::string last_;
};

// Built from the iterator range, so zero bytes inside an RTU frame do not cut the string short.
std::string Text(const TBytes& b) { return std::string(b.begin(), b.end()); }

// Each case gets a fresh slave that gives the same reply to every request, so the request count
// shows whether the read tried again. Four means the first try and three retries; a bad CRC, an
// exception and silence each end the read after one request.
TEST(ModbusRTUScripted, RetriesOnlyWhatMayBeRetried) {
  struct Case {
    const char* Name;
    TBytes Reply;
    bool Ok;
    TBytes Data;
    int Requests;
  };
  // In the exception reply 0x83 is function 3 with the top bit set, and the code 2 behind it is
  // what the failed read hands back in data. The byte count case carries 4 data bytes where one
  // register needs 2.
  const Case cases[] = {
      {"normal", {0x01, 0x03, 0x02, 0xAB, 0xCD, 0x06, 0xE1}, true, {0xAB, 0xCD}, 1},
      {"exception, no retry", {0x01, 0x83, 0x02, 0xC0, 0xF1}, false, {2}, 1},
      {"other slave, four requests", {0x02, 0x03, 0x02, 0xAB, 0xCD, 0x42, 0xE1}, false, {}, 4},
      {"bad crc, no retry", {1, 3, 2, 0xAB, 0xCD, 0x12, 0x34}, false, {}, 1},
      {"byte count above request, four requests",
       {0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32},
       false,
       {},
       4},
      {"silent slave, no retry", {}, false, {}, 1},
  };
  for (const auto& c : cases) {
    TScriptedSlave slave(false, [&](int, const std::string&) { return Text(c.Reply); });
    // Declared after the slave, so the port is destroyed first and the pty outlives its user.
    TSerialPort port;
    ASSERT_TRUE(ModbusRTUOpen(slave.Path(), 115200, 8, 0, 0, port)) << c.Name;
    // Filled beforehand to show that a read replaces or clears old contents even when it fails.
    TBytes data{9, 9};
    const int wait = c.Reply.empty() ? kLineTimeoutMs : kAnswerWaitMs;
    EXPECT_EQ(ModbusRTURead(port, 1, 3, 0x0102, 1, data, wait), c.Ok) << c.Name;
    EXPECT_EQ(data, c.Data) << c.Name;
    EXPECT_EQ(slave.Requests(), c.Requests) << c.Name;
    // Register 0x0102 and count 1 go out high byte first, followed by the two CRC bytes. After
    // four requests this also shows that the last retry repeats the same frame.
    EXPECT_EQ(slave.LastRequest(), Text({0x01, 0x03, 0x01, 0x02, 0x00, 0x01, 0x24, 0x36})) << c.Name;
  }
}

// A port whose open failed is still handed to both reads: they must return false, and the RTU read
// must also empty the data left from before.
TEST(ModbusRTUScripted, ClosedOrMissingPortFailsAtItsWrite) {
  TSerialPort port;
  EXPECT_FALSE(ModbusRTUOpen("", 115200, 8, 0, 0, port));
  EXPECT_FALSE(ModbusRTUOpen("no-such-modbus-port", 115200, 8, 0, 0, port));
  TBytes data{1};
  EXPECT_FALSE(ModbusRTURead(port, 1, 3, 0, 1, data));
  EXPECT_TRUE(data.empty());
  EXPECT_FALSE(ModbusASCIIRead(port, 1, 3, 0, 1, data));
}

TEST(ModbusSerialTerminals, ASilentSlaveCostsOneTimeOutPerPoll) {
  // The line is there, the slave never answers; a poll reads five parameters.
  constexpr int kTimeoutMs = 200, kParameters = 5;
  for (bool ascii : {false, true}) {
    TScriptedSlave slave(ascii, [](int, const std::string&) { return std::string(); });
    std::unique_ptr<TCommunicationTerminalModbusSerial> terminal;
    if (ascii)
      terminal = std::make_unique<TCommunicationTerminalModbusASCII>();
    else
      terminal = std::make_unique<TCommunicationTerminalModbusRTU>();
    terminal->SetPort(slave.Path());
    terminal->SetReplyTimeoutMs(kTimeoutMs);
    // The cast to a reference throws if the terminal lacks the interface, so a wrong type cannot
    // go unnoticed.
    auto& modbus = dynamic_cast<ICommunicationTerminalModbus&>(*terminal);
    // The second poll shows that Connect lifts the failed state: it sends a request of its own and
    // waits again.
    for (int poll = 0; poll < 2; ++poll) {
      ASSERT_TRUE(modbus.Connect());
      const auto start = std::chrono::steady_clock::now();
      for (int p = 0; p < kParameters; ++p) {
        TBytes data;
        EXPECT_FALSE(modbus.Read(3, static_cast<uint16_t>(p), data, 1));
        EXPECT_TRUE(data.empty());
      }
      const auto spent = std::chrono::steady_clock::now() - start;
      modbus.Disconnect();
      // The first read waits 200 ms and the other four fail without waiting, so a poll takes from
      // 200 to under 400 ms. Waiting for each parameter would take 1000 ms.
      EXPECT_GE(spent, std::chrono::milliseconds(kTimeoutMs)) << ascii;
      EXPECT_LT(spent, std::chrono::milliseconds(2 * kTimeoutMs)) << ascii;
    }
    // One request per poll: the rest of each poll failed without one.
    EXPECT_EQ(slave.Requests(), 2) << ascii;
  }
}

// Unlike RTU, a bad checksum is retried here. A reply without its line end is not: it runs into
// the time-out and costs one request.
TEST(ModbusASCIIScripted, RetriesChecksumErrorsAndTakesLowerCase) {
  struct Case {
    const char* Name;
    std::string Reply;
    int WaitMs;  // the line's time-out where no whole line comes back
    bool Ok;
    TBytes Data;
    int Requests;
  };
  // The LRC is the two's complement of the byte sum: 01+03+02+AB+CD gives 0x17E, its low byte is
  // 7E, and the LRC is 82. The reply from slave 2 has a correct LRC of 81, so only its address can
  // make the read refuse it.
  const Case cases[] = {
      {"upper case", ":010302ABCD82\r\n", kAnswerWaitMs, true, {0xAB, 0xCD}, 1},
      {"lower case", ":010302abcd82\r\n", kAnswerWaitMs, true, {0xAB, 0xCD}, 1},
      {"exception", ":0183027A\r\n", kAnswerWaitMs, false, {2}, 1},
      {"bad lrc, four requests", ":010302ABCD83\r\n", kAnswerWaitMs, false, {}, 4},
      {"odd digits, four requests", ":010302ABCD820\r\n", kAnswerWaitMs, false, {}, 4},
      {"other slave, four requests", ":020302ABCD81\r\n", kAnswerWaitMs, false, {}, 4},
      {"no reply line, no retry", ":0103", kLineTimeoutMs, false, {}, 1},
  };
  for (const auto& c : cases) {
    TScriptedSlave slave(true, [&](int, const std::string&) { return c.Reply; });
    TSerialPort port;
    ASSERT_TRUE(ModbusASCIIOpen(slave.Path(), 9600, 8, 2, 0, port)) << c.Name;
    TBytes data{9};
    EXPECT_EQ(ModbusASCIIRead(port, 1, 3, 0, 1, data, c.WaitMs), c.Ok) << c.Name;
    EXPECT_EQ(data, c.Data) << c.Name;
    EXPECT_EQ(slave.Requests(), c.Requests) << c.Name;
    // The bytes 01 03 00 00 00 01 add up to 05, hence the LRC FB.
    EXPECT_EQ(slave.LastRequest(), ":010300000001FB\r\n") << c.Name;
  }
}

// Only the first reply has a wrong LRC, 00 in place of 82. The read must succeed on its second
// request and return the good reply's two bytes alone.
TEST(ModbusASCIIScripted, ABadReplyThenAGoodOne) {
  TScriptedSlave slave(true, [](int i, const std::string&) {
    return i == 0 ? std::string(":010302ABCD00\r\n") : std::string(":010302ABCD82\r\n");
  });
  TSerialPort port;
  ASSERT_TRUE(ModbusASCIIOpen(slave.Path(), 115200, 8, 0, 0, port));
  TBytes data;
  EXPECT_TRUE(ModbusASCIIRead(port, 1, 3, 0, 1, data, kAnswerWaitMs));
  EXPECT_EQ(data, (TBytes{0xAB, 0xCD}));
  EXPECT_EQ(slave.Requests(), 2);
}

#ifdef MRL_MODBUS_TEST_SERVER

// libmodbus serving slave 1 on one end of a socat pty pair.
class ModbusRTULibmodbus : public ::testing::Test {
 protected:
  // The order matters: the pty pair must exist before the server can open its end B, and the port
  // on end A is opened only after READY, so no request goes out before the slave serves. A failed
  // ASSERT here skips the test body, but TearDown still runs.
  void SetUp() override {
    ASSERT_TRUE(line_.Start()) << "socat did not report its ptys";
    ASSERT_TRUE(server_.Start({MRL_MODBUS_TEST_SERVER, "rtu", line_.B(), "1"}));
    std::string rest;
    ASSERT_TRUE(server_.WaitForPrefix("READY", rest)) << server_.Output();
    ASSERT_TRUE(ModbusRTUOpen(line_.A(), 115200, 8, 0, 0, port_));
  }
  void TearDown() override {
    port_.Close();
    server_.Stop();
    line_.Stop();
  }
  test::TPtyPair line_;
  test::TPeerProcess server_;
  TSerialPort port_;
};

// All cases share one port and run in table order, so each one also shows that the fault before it
// left nothing behind on the line. The last row reads a plain register again for that reason.
TEST_F(ModbusRTULibmodbus, RegistersAndEveryFaultAddress) {
  struct Case {
    const char* Name;
    uint8_t Function;
    uint16_t Register;
    uint16_t Count;
    bool Ok;
    TBytes Data;
    int WaitMs = kAnswerWaitMs;
  };
  // A frame that never completes is waited for long enough that all of it
  // has come in when the read gives up: nothing of it is left on the line for
  // the next case.
  constexpr int kShortFrameWaitMs = 4 * kLineTimeoutMs;
  // Each value is i * 257 + 1, high byte first: i = 0 gives 00 01, i = 1 gives 258 or 01 02, and i
  // = 9 gives 2314 or 09 0A. High and low bytes differ, so a swap would show.
  TBytes tenRegisters;
  for (int i = 0; i < 10; ++i) {
    const uint16_t v = static_cast<uint16_t>(i * 257 + 1);
    tenRegisters.push_back(static_cast<uint8_t>(v >> 8));
    tenRegisters.push_back(static_cast<uint8_t>(v));
  }
  // Where the slave answers with an exception, Data holds its code. The float row is 10.0 as an
  // IEEE single, 0x41200000, with the high word in the first register.
  const Case cases[] = {
      {"holding", 3, 0, 2, true, {0x00, 0x01, 0x01, 0x02}},
      {"input", 4, 5, 1, true, {0x80, 0x05}},
      {"float big-endian", 3, 10, 2, true, {0x41, 0x20, 0x00, 0x00}},
      {"unmapped register", 3, 500, 1, false, {2}},
      {"no reply", 3, 1000, 1, false, {}, kLineTimeoutMs},
      {"exception 4", 3, 1001, 1, false, {4}},
      {"exception 0B", 4, 1002, 1, false, {0x0B}},
      {"other slave", 3, 1003, 1, false, {}},
      {"bad crc", 3, 1004, 1, false, {}},
      {"short frame", 3, 1005, 2, false, {}, kShortFrameWaitMs},
      {"slow long frame", 3, 1006, 10, true, tenRegisters},
      {"byte count above request", 3, 1008, 1, false, {}},
      {"after the faults", 3, 1, 1, true, {0x01, 0x02}},
  };
  for (const auto& c : cases) {
    TBytes data;
    EXPECT_EQ(ModbusRTURead(port_, 1, c.Function, c.Register, c.Count, data, c.WaitMs), c.Ok)
        << c.Name;
    EXPECT_EQ(data, c.Data) << c.Name;
  }
}

TEST_F(ModbusRTULibmodbus, SilentSlaveCostsOnlyItsTimeout) {
  // Two slaves on one line; slave 2 never answers.
  for (int round = 0; round < 3; ++round) {
    TBytes data;
    // Register 2 holds 2 * 257 + 1 = 515, or 02 03. Reading it at the start of each round shows
    // that the time-out on slave 2 did not disturb the line for slave 1.
    EXPECT_TRUE(ModbusRTURead(port_, 1, 3, 2, 1, data, kAnswerWaitMs)) << round;
    EXPECT_EQ(data, (TBytes{0x02, 0x03})) << round;
    const auto start = TSteady::now();
    // No wait is passed, so the read's default applies, and the bounds below expect it to match
    // kLineTimeoutMs.
    EXPECT_FALSE(ModbusRTURead(port_, 2, 3, 2, 1, data)) << round;
    const auto spent = TSteady::now() - start;
    EXPECT_TRUE(data.empty());
    // The whole time-out is waited, and it is waited once: a retried read
    // would take four. The scripted slave counts the single request; here the
    // bound only has to tell one time-out from four and leaves a loaded
    // machine well over a second of slack.
    EXPECT_GE(spent, std::chrono::milliseconds(kLineTimeoutMs)) << round;
    EXPECT_LT(spent, std::chrono::milliseconds(4 * kLineTimeoutMs)) << round;
  }
}

#endif

// pymodbus serving slave 1 in ASCII framing on one end of a socat pty pair.
TEST(ModbusASCIIPymodbus, ReadsHoldingAndInputRegisters) {
  if (::access("/usr/bin/python3", X_OK) != 0) MRL_PEER_MISSING("no /usr/bin/python3");
  test::TPtyPair line;
  ASSERT_TRUE(line.Start()) << "socat did not report its ptys";
  test::TPeerProcess server;
  ASSERT_TRUE(server.Start({"/usr/bin/python3", MRL_SOURCE_DIR "/tests/peers/modbus_ascii_server.py",
                            line.B(), "1"}));
  std::string rest;
  if (!server.WaitForPrefix("READY", rest, 20s)) {
    // A missing Python module is reported as a missing peer, while any other failure to start
    // fails the test with the server's output.
    if (server.Output().find("No module named") != std::string::npos)
      MRL_PEER_MISSING("pymodbus is not installed: " << server.Output());
    FAIL() << server.Output();
  }
  TSerialPort port;
  ASSERT_TRUE(ModbusASCIIOpen(line.A(), 115200, 8, 0, 0, port));
  struct Case {
    const char* Name;
    uint8_t Slave, Function;
    uint16_t Register, Count;
    bool Ok;
    TBytes Data;
  };
  // Holding register 199 has the value 199 * 257 + 1 = 51144, or C7 C8. It is read last to show
  // that the line still works after an exception and a slave that is not there.
  const Case cases[] = {
      {"holding", 1, 3, 0, 2, true, {0x00, 0x01, 0x01, 0x02}},
      {"input", 1, 4, 3, 1, true, {0x80, 0x03}},
      {"beyond the registers", 1, 3, 300, 1, false, {2}},
      {"missing slave", 2, 3, 0, 1, false, {}},
      {"again", 1, 3, 199, 1, true, {0xC7, 0xC8}},
  };
  for (const auto& c : cases) {
    TBytes data;
    // Slave 2 gives no answer, so its read runs into the time-out and gets the line's own limit.
    const int wait = c.Slave == 1 ? kAnswerWaitMs : kLineTimeoutMs;
    EXPECT_EQ(ModbusASCIIRead(port, c.Slave, c.Function, c.Register, c.Count, data, wait), c.Ok)
        << c.Name;
    EXPECT_EQ(data, c.Data) << c.Name;
  }
  // The port closes before the server stops, and the pty pair goes last because both use it. On an
  // early return the locals are destroyed in the same order.
  port.Close();
  server.Stop();
  line.Stop();
}

}  // namespace
}  // namespace mrl
