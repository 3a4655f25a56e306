// Modbus TCP reads: transaction identifiers, replies in pieces, late replies and every fault address of the libmodbus slave.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "communication/ModbusTCP.h"
#include "communication/ModbusTerminal.h"
#include "peers/PeerProcess.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using test::kAnswerWaitMs;
// The read time-out of exchanges that wait for a reply that never comes.
constexpr int kGiveUpMs = 300;

// A loopback slave played by the test: each 12-byte request of one
// connection is recorded and answered with what the script returns.
class TScriptedTCPSlave {
 public:
  using TScript = std::function<TBytes(int aIndex, const TBytes& aRequest)>;
  explicit TScriptedTCPSlave(TScript aScript) : script_(std::move(aScript)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  ~TScriptedTCPSlave() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  uint16_t Port() const { return port_; }
  std::vector<TBytes> Requests() {
    std::lock_guard<std::mutex> g(m_);
    return requests_;
  }

 private:
  void Run() {
    int conn = -1;
    TBytes pending;
    while (!stop_) {
      pollfd p{conn >= 0 ? conn : listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      if (conn < 0) {
        conn = ::accept(listener_, nullptr, nullptr);
        continue;
      }
      uint8_t chunk[256];
      ssize_t n = ::recv(conn, chunk, sizeof chunk, 0);
      if (n <= 0) {
        ::close(conn);
        conn = -1;
        continue;
      }
      pending.insert(pending.end(), chunk, chunk + n);
      while (pending.size() >= 12) {
        TBytes request(pending.begin(), pending.begin() + 12);
        pending.erase(pending.begin(), pending.begin() + 12);
        int index;
        {
          std::lock_guard<std::mutex> g(m_);
          requests_.push_back(request);
          index = static_cast<int>(requests_.size()) - 1;
        }
        TBytes reply = script_(index, request);
        if (!reply.empty()) (void)!::send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    if (conn >= 0) ::close(conn);
  }

  TScript script_;
  int listener_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<TBytes> requests_;
};

TBytes Reply(uint16_t aTransaction, TBytes aBody) {
  TBytes r = ModbusTCPHeader(aTransaction, 0, static_cast<uint16_t>(aBody.size()));
  r.insert(r.end(), aBody.begin(), aBody.end());
  return r;
}

uint16_t TransactionOf(const TBytes& aRequest) { return ModbusTCPTransactionOf(aRequest.data()); }

TEST(ModbusTCPScripted, EveryExchangeTakesTheNextIdentifier) {
  // The first reply carries a wrong identifier, the second the right one.
  TScriptedTCPSlave slave([](int i, const TBytes& req) {
    const uint16_t t = TransactionOf(req);
    return Reply(i == 0 ? static_cast<uint16_t>(t + 7) : t, {1, 3, 2, 0x12, 0x34});
  });
  ModbusTCPTransactionID = 65535;  // wraps to 0 on the way
  auto client = ModbusTCPConnect("127.0.0.1", slave.Port(), 3000, kGiveUpMs);
  ASSERT_TRUE(client);
  TBytes data{7};
  EXPECT_FALSE(ModbusTCPReadConnected(client.get(), 1, 3, 0x0102, 1, data));
  EXPECT_TRUE(data.empty());
  client->SetReadTimeout(kAnswerWaitMs);
  EXPECT_TRUE(ModbusTCPReadConnected(client.get(), 1, 3, 0x0102, 1, data));
  EXPECT_EQ(data, (TBytes{0x12, 0x34}));
  const auto requests = slave.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], (TBytes{0xFF, 0xFF, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x01, 0x02, 0x00, 0x01}));
  EXPECT_EQ(requests[1], (TBytes{0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x01, 0x02, 0x00, 0x01}));
  EXPECT_EQ(ModbusTCPTransactionID.load(), 1);
  ModbusTCPDisconnect(client);
  EXPECT_FALSE(client);
  EXPECT_FALSE(ModbusTCPReadConnected(client.get(), 1, 3, 0, 1, data));
}

TEST(ModbusTCPScripted, CoilsAndReplyChecks) {
  struct Case {
    const char* Name;
    uint8_t Function;
    uint16_t Count;
    TBytes Body;
    bool Ok;
    TBytes Data;
  };
  const Case cases[] = {
      {"one coil", 1, 1, {1, 1, 1, 0x01}, true, {0x01}},
      {"exception", 3, 1, {1, 0x83, 0x02}, false, {2}},
      {"other unit", 3, 1, {9, 3, 2, 0, 1}, false, {}},
      {"byte count beyond body", 3, 2, {1, 3, 4, 0, 1}, false, {}},
      {"body of two bytes", 3, 1, {1, 3}, false, {}},
  };
  for (const auto& c : cases) {
    TScriptedTCPSlave slave([&](int, const TBytes& req) { return Reply(TransactionOf(req), c.Body); });
    auto client = ModbusTCPConnect("127.0.0.1", slave.Port(), 3000, kAnswerWaitMs);
    ASSERT_TRUE(client) << c.Name;
    TBytes data;
    EXPECT_EQ(ModbusTCPReadConnected(client.get(), 1, c.Function, 0, c.Count, data), c.Ok) << c.Name;
    EXPECT_EQ(data, c.Data) << c.Name;
  }
}

TEST(ModbusTCPScripted, AStreamOutOfStepFailsAndRecovers) {
  // A header with protocol 1 cannot be framed; the next exchange starts clean.
  TScriptedTCPSlave slave([](int i, const TBytes& req) {
    TBytes r = Reply(TransactionOf(req), {1, 3, 2, 0xAA, 0xBB});
    if (i == 0) r[3] = 1;
    return r;
  });
  auto client = ModbusTCPConnect("127.0.0.1", slave.Port(), 3000, kAnswerWaitMs);
  ASSERT_TRUE(client);
  TBytes data;
  EXPECT_FALSE(ModbusTCPReadConnected(client.get(), 1, 3, 0, 1, data));
  EXPECT_TRUE(ModbusTCPReadConnected(client.get(), 1, 3, 0, 1, data));
  EXPECT_EQ(data, (TBytes{0xAA, 0xBB}));
}

TEST(ModbusTCPScripted, StrangersLateRepliesAndSurplusBytes) {
  // Request 0: a reply with an identifier this connection never sent.
  // Request 1: no reply; its answer comes in front of the reply to request 2.
  // Request 3: the reply followed by bytes of no frame at all.
  TScriptedTCPSlave slave([](int i, const TBytes& req) {
    const uint16_t t = TransactionOf(req);
    static uint16_t held = 0;
    switch (i) {
      case 0: return Reply(static_cast<uint16_t>(t + 1000), {1, 3, 2, 0, 1});
      case 1: held = t; return TBytes{};
      case 2: {
        TBytes r = Reply(held, {1, 3, 2, 0xBA, 0xD0});
        const TBytes mine = Reply(t, {1, 3, 2, 0x00, 0x02});
        r.insert(r.end(), mine.begin(), mine.end());
        return r;
      }
      case 3: {
        TBytes r = Reply(t, {1, 3, 2, 0x00, 0x03});
        r.insert(r.end(), {0xFF, 0x00, 0x17, 0x42, 0x42});
        return r;
      }
      default: return Reply(t, {1, 3, 2, 0x00, static_cast<uint8_t>(i)});
    }
  });
  auto client = ModbusTCPConnect("127.0.0.1", slave.Port(), 3000, 3000);
  ASSERT_TRUE(client);
  TBytes data;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(ModbusTCPReadConnected(client.get(), 1, 3, 0, 1, data));
  // A stranger's identifier fails at once, not after the 3 s read time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  client->SetReadTimeout(kGiveUpMs);
  EXPECT_FALSE(ModbusTCPReadConnected(client.get(), 1, 3, 0, 1, data));
  client->SetReadTimeout(kAnswerWaitMs);
  // The late answer to request 1 is read past.
  ASSERT_TRUE(ModbusTCPReadConnected(client.get(), 1, 3, 0, 1, data));
  EXPECT_EQ(data, (TBytes{0x00, 0x02}));
  ASSERT_TRUE(ModbusTCPReadConnected(client.get(), 1, 3, 0, 1, data));
  EXPECT_EQ(data, (TBytes{0x00, 0x03}));
  // The surplus bytes behind reply 3 are never read as the next reply.
  ASSERT_TRUE(ModbusTCPReadConnected(client.get(), 1, 3, 0, 1, data));
  EXPECT_EQ(data, (TBytes{0x00, 0x04}));
}

// Bytes that reached the connection before its request are read with the
// reply, in the same read, and never taken for it. The test plays the slave
// on the accepted end itself: it knows the next identifier, so it puts the
// stale bytes and the reply in the client's kernel buffer before the request.
TEST(ModbusTCPStale, WhatCameBeforeTheRequestIsNeverTheReply) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  auto client = ModbusTCPConnect("127.0.0.1", ntohs(a.sin_port), 3000, kAnswerWaitMs);
  ASSERT_TRUE(client);
  const int slave = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(slave, 0);
  auto held = [&] {
    int n = -1;
    return ::ioctl(client->Handle(), FIONREAD, &n) == 0 ? n : -1;
  };

  const TBytes noFrame = {0xFF, 0x00, 0x17, 0x42, 0x42, 0x42};
  struct Case {
    const char* Name;
    // What the slave sends before the request, given the request's identifier.
    std::function<TBytes(uint16_t)> Sent;
    bool Ok;
  };
  auto mine = [](uint16_t t) { return Reply(t, {1, 3, 2, 0x00, static_cast<uint8_t>(t)}); };
  auto join = [](TBytes aFirst, const TBytes& aSecond) {
    aFirst.insert(aFirst.end(), aSecond.begin(), aSecond.end());
    return aFirst;
  };
  const Case cases[] = {
      {"the reply alone", [&](uint16_t t) { return mine(t); }, true},
      {"bytes of no frame behind the reply", [&](uint16_t t) { return join(mine(t), noFrame); }, true},
      {"a reply to an earlier request in front",
       [&](uint16_t t) { return join(Reply(static_cast<uint16_t>(t - 1), {1, 3, 2, 0xBA, 0xD0}), mine(t)); }, true},
      {"a stranger's frame in front",
       [&](uint16_t t) { return join(Reply(static_cast<uint16_t>(t + 1000), {1, 3, 2, 0xBA, 0xD0}), mine(t)); },
       true},
      {"bytes of no frame in front", [&](uint16_t t) { return join(noFrame, mine(t)); }, false},
      {"the reply after a stream out of step", [&](uint16_t t) { return mine(t); }, true},
      {"a stranger's frame alone",
       [&](uint16_t t) { return Reply(static_cast<uint16_t>(t + 1000), {1, 3, 2, 0xBA, 0xD0}); }, false},
      {"the reply after a stranger's", [&](uint16_t t) { return mine(t); }, true},
  };
  ModbusTCPTransactionID = 65534;  // wraps to 0 on the way
  for (const Case& c : cases) {
    const uint16_t t = ModbusTCPTransactionID.load();
    const TBytes sent = c.Sent(t);
    ASSERT_EQ(::send(slave, sent.data(), sent.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent.size())) << c.Name;
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (held() < static_cast<int>(sent.size()) && std::chrono::steady_clock::now() < until)
      std::this_thread::yield();
    ASSERT_EQ(held(), static_cast<int>(sent.size())) << c.Name;

    TBytes data;
    EXPECT_EQ(ModbusTCPReadConnected(client.get(), 1, 3, 0, 1, data), c.Ok) << c.Name;
    EXPECT_EQ(data, c.Ok ? (TBytes{0x00, static_cast<uint8_t>(t)}) : TBytes{}) << c.Name;
    // Read in one go, whatever came of it: nothing is left for the next request.
    EXPECT_EQ(held(), 0) << c.Name;
    EXPECT_TRUE(client->Pending().empty()) << c.Name;
    // Failed at once on what was there, never by waiting for more.
    EXPECT_FALSE(client->TimedOut()) << c.Name;
    uint8_t request[12];
    ASSERT_EQ(::recv(slave, request, sizeof request, 0), 12) << c.Name;
    EXPECT_EQ(ModbusTCPTransactionOf(request), t) << c.Name;
  }
  ModbusTCPDisconnect(client);
  ::close(slave);
  ::close(listener);
}

TEST(ModbusTCPScripted, AHungPeerCostsOneTimeOutPerPollNotOnePerParameter) {
  // Five devices on one host whose peers accept and never answer, beside a
  // good one; each device reads four parameters per poll, as the Modbus
  // device does between Connect and Disconnect.
  constexpr int kHung = 5, kParameters = 4, kTimeoutMs = 300;
  std::vector<int> listeners;
  std::vector<uint16_t> hungPorts;
  for (int i = 0; i < kHung; ++i) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(s, 4), 0);  // the kernel accepts; nobody answers
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    listeners.push_back(s);
    hungPorts.push_back(ntohs(a.sin_port));
  }
  TScriptedTCPSlave good([](int i, const TBytes& req) {
    return Reply(TransactionOf(req), {1, 3, 2, 0, static_cast<uint8_t>(i)});
  });
  auto poll = [&](uint16_t aPort, int& aFailed) {
    TCommunicationTerminalModbusTCP terminal;
    terminal.SetHost("127.0.0.1");
    terminal.SetPort(aPort);
    terminal.SetReadTimeoutMs(kTimeoutMs);
    aFailed = 0;
    if (!terminal.Connect()) return false;
    for (int p = 0; p < kParameters; ++p) {
      TBytes data;
      if (!terminal.Read(3, static_cast<uint16_t>(p), data, 1)) ++aFailed;
    }
    terminal.Disconnect();
    return true;
  };
  for (int round = 0; round < 2; ++round) {
    const auto start = std::chrono::steady_clock::now();
    for (uint16_t port : hungPorts) {
      int failed = 0;
      EXPECT_TRUE(poll(port, failed));
      EXPECT_EQ(failed, kParameters);  // every parameter in error, as before
    }
    int failed = 0;
    EXPECT_TRUE(poll(good.Port(), failed));
    EXPECT_EQ(failed, 0);
    // One time-out per hung device and poll: well under the
    // kHung * kParameters time-outs of waiting out every parameter.
    const auto spent = std::chrono::steady_clock::now() - start;
    EXPECT_LT(spent, std::chrono::milliseconds(kHung * kTimeoutMs * 2)) << round;
    EXPECT_GE(spent, std::chrono::milliseconds(kHung * kTimeoutMs)) << round;
  }
  for (int s : listeners) ::close(s);
}

TEST(ModbusTCPScripted, RefusedConnection) {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  const uint16_t port = ntohs(a.sin_port);
  ::close(s);  // nothing listens there now
  EXPECT_FALSE(ModbusTCPConnect("127.0.0.1", port, 3000, 3000));
  EXPECT_FALSE(ModbusTCPConnect("", port, 3000, 3000));
  TBytes data{1};
  EXPECT_FALSE(ModbusTCPRead("127.0.0.1", port, 1, 3, 0, 1, data));
  EXPECT_TRUE(data.empty());
}

#ifdef MRL_MODBUS_TEST_SERVER

class ModbusTCPLibmodbus : public ::testing::Test {
 protected:
  void StartServer(const char* aDelayMs = "600") {
    ASSERT_TRUE(server_.Start({MRL_MODBUS_TEST_SERVER, "tcp", aDelayMs}));
    std::string rest;
    ASSERT_TRUE(server_.WaitForPrefix("READY ", rest)) << server_.Output();
    port_ = static_cast<uint16_t>(std::stoi(rest));
  }
  test::TPeerProcess server_;
  uint16_t port_ = 0;
};

TEST_F(ModbusTCPLibmodbus, RegistersAndEveryFaultAddress) {
  StartServer();
  auto client = ModbusTCPConnect("127.0.0.1", port_, 3000, kAnswerWaitMs);
  ASSERT_TRUE(client);
  TBytes tenRegisters;
  for (int i = 0; i < 10; ++i) {
    const uint16_t v = static_cast<uint16_t>(i * 257 + 1);
    tenRegisters.push_back(static_cast<uint8_t>(v >> 8));
    tenRegisters.push_back(static_cast<uint8_t>(v));
  }
  struct Case {
    const char* Name;
    uint8_t Unit, Function;
    uint16_t Register, Count;
    bool Ok;
    TBytes Data;
    int WaitMs = kAnswerWaitMs;
  };
  const Case cases[] = {
      {"holding", 1, 3, 0, 2, true, {0x00, 0x01, 0x01, 0x02}},
      {"input", 1, 4, 5, 1, true, {0x80, 0x05}},
      {"unmapped register", 1, 3, 500, 1, false, {2}},
      {"no reply", 1, 3, 1000, 1, false, {}, kGiveUpMs},
      {"exception 4", 1, 3, 1001, 1, false, {4}},
      {"exception 0B", 1, 4, 1002, 1, false, {0x0B}},
      {"other unit", 1, 3, 1003, 1, false, {}},
      {"other transaction", 1, 3, 1004, 1, false, {}, kGiveUpMs},
      {"short frame", 1, 3, 1005, 2, false, {}},
      {"reply in pieces", 1, 3, 1006, 10, true, tenRegisters},
      {"byte count above request", 1, 3, 1008, 1, false, {}},
      {"in step after the faults", 1, 3, 1, 1, true, {0x01, 0x02}},
  };
  for (const auto& c : cases) {
    TBytes data;
    client->SetReadTimeout(c.WaitMs);
    EXPECT_EQ(ModbusTCPReadConnected(client.get(), c.Unit, c.Function, c.Register, c.Count, data),
              c.Ok)
        << c.Name;
    EXPECT_EQ(data, c.Data) << c.Name;
  }
}

TEST_F(ModbusTCPLibmodbus, ALateReplyIsNeverTakenForTheNextOne) {
  // The server holds the reply five times longer than the client waits.
  StartServer("1500");
  auto client = ModbusTCPConnect("127.0.0.1", port_, 3000, kGiveUpMs);
  ASSERT_TRUE(client);
  TBytes data;
  // The reply to this one comes after the client gave up on it...
  EXPECT_FALSE(ModbusTCPReadConnected(client.get(), 1, 3, 1007, 1, data));
  // ...and arrives in front of the reply to the next request.
  client->SetReadTimeout(kAnswerWaitMs);
  EXPECT_TRUE(ModbusTCPReadConnected(client.get(), 1, 3, 30, 1, data));
  EXPECT_EQ(data, (TBytes{0xFF, 0xFE}));
  EXPECT_TRUE(ModbusTCPReadConnected(client.get(), 1, 4, 7, 1, data));
  EXPECT_EQ(data, (TBytes{0x80, 0x07}));
}

TEST_F(ModbusTCPLibmodbus, OneShotReadOpensItsOwnConnection) {
  StartServer();
  TBytes data;
  EXPECT_TRUE(ModbusTCPRead("127.0.0.1", port_, 1, 3, 40, 4, data));
  EXPECT_EQ(data, (TBytes{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}));
  EXPECT_FALSE(ModbusTCPRead("127.0.0.1", port_, 1, 3, 1001, 1, data));
  EXPECT_EQ(data, TBytes{4});
  server_.Stop();
  EXPECT_FALSE(ModbusTCPRead("127.0.0.1", port_, 1, 3, 40, 4, data));
  EXPECT_TRUE(data.empty());
}

#endif

}  // namespace
}  // namespace mrl
