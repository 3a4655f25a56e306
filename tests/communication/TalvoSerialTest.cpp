// Reads, writes and identification over a serial line against a simulated instrument: blocks, attempts, refusals, faults and the port lock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/PortLock.h"
#include "communication/TalvoExchange.h"
#include "communication/TalvoProtocol.h"
#include "communication/TalvoProtocolCOM.h"
#include "support/TalvoSimulator.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using TSimulatorFault = test::TTalvoSimulator::TFault;

std::vector<uint8_t> Pattern(std::size_t aCount, uint8_t aSeed) {
  std::vector<uint8_t> bytes(aCount);
  for (std::size_t i = 0; i < aCount; ++i) bytes[i] = static_cast<uint8_t>(aSeed + i * 7);
  return bytes;
}

class TalvoSerial : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Ready());
    sim.AddInstrument(1, "ДАРБЕН-3 12345678 r2.15");
    port = sim.PortName();
  }
  void TearDown() override { SetExchangeLockContendedHook({}); }

  test::TTempLockFolder folder;
  test::TTalvoSimulator sim;
  std::string port;
};

TEST_F(TalvoSerial, LongRangesGoInBlocks) {
  const auto memory = Pattern(100, 3);
  sim.SetMemory(1, 'R', 0x0100, memory);
  std::vector<uint8_t> data(100, 0);
  ASSERT_TRUE(ExchangeCOMRead(port, 115200, 1, 'R', 0x0100, data.data(), 100, 64));
  EXPECT_EQ(data, memory);
  EXPECT_EQ(sim.Requests(), (std::vector<std::string>{"$0001RR010040", "$0001RR014024"}));

  // Only the low 16 bits of the address go out; a block of 0 is read as 1.
  sim.ClearRequests();
  ASSERT_TRUE(ExchangeCOMRead(port, 115200, 1, 'r', 0x12345, data.data(), 2, 0));
  EXPECT_EQ(sim.Requests(), (std::vector<std::string>{"$0001RR234501", "$0001RR234601"}));

  // Nothing to read is a failure without an exchange.
  sim.ClearRequests();
  EXPECT_FALSE(ExchangeCOMRead(port, 115200, 1, 'R', 0, data.data(), 0, 64));
  EXPECT_EQ(sim.RequestCount(), 0u);
}

TEST_F(TalvoSerial, WritesGoInBlocks) {
  const auto bytes = Pattern(70, 9);
  ASSERT_TRUE(ExchangeCOMWrite(port, 115200, 1, 'F', 0x0010, bytes.data(), 70, 64));
  EXPECT_EQ(sim.Memory(1, 'F', 0x0010, 70), bytes);
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].substr(0, 13), "$0001WF001040");
  EXPECT_EQ(requests[1].substr(0, 13), "$0001WF005006");
  EXPECT_EQ(requests[1].size(), 13u + 12u);
}

TEST_F(TalvoSerial, AttemptsRefusalsAndFaults) {
  sim.SetMemory(1, 'R', 0, {0xDE, 0xAD, 0xBE, 0xEF});
  struct Case {
    const char* Name;
    TSimulatorFault Fault;
    int Count;
    int DelayMs;
    bool Ok;
    std::size_t Requests;
  } cases[] = {
      {"answers", TSimulatorFault::None, -1, 0, true, 1},
      {"silent twice, then answers", TSimulatorFault::Silent, 2, 0, true, 3},
      {"silent", TSimulatorFault::Silent, -1, 0, false, 3},
      {"bad checksum twice", TSimulatorFault::BadChecksum, 2, 0, true, 3},
      {"bad checksum", TSimulatorFault::BadChecksum, -1, 0, false, 3},
      // A refusal with a good checksum ends the exchange at once.
      {"refuses", TSimulatorFault::Refuse, -1, 0, false, 1},
      {"late, within the receive cycles", TSimulatorFault::Late, 1, 100, true, 1},
      {"in two pieces", TSimulatorFault::Split, 1, 40, true, 1},
      {"garbage around the reply", TSimulatorFault::Garbage, -1, 0, true, 1},
      {"open line", TSimulatorFault::OpenLine, -1, 0, false, 3},
  };
  for (const auto& c : cases) {
    sim.SetFault(c.Fault, c.Count, c.DelayMs);
    sim.ClearRequests();
    uint8_t data[4] = {};
    EXPECT_EQ(ExchangeCOMRead(port, 115200, 1, 'R', 0, data, 4, 64), c.Ok) << c.Name;
    EXPECT_EQ(sim.RequestCount(), c.Requests) << c.Name;
    if (c.Ok) {
      EXPECT_EQ(data[3], 0xEF) << c.Name;
    }
  }
  sim.SetFault(TSimulatorFault::None);

  // No instrument at the address: nobody answers.
  sim.ClearRequests();
  uint8_t data[1];
  EXPECT_FALSE(ExchangeCOMRead(port, 115200, 2, 'R', 0, data, 1, 64));
  EXPECT_EQ(sim.RequestCount(), 3u);
}

TEST_F(TalvoSerial, PiecedRepliesAreTimedFromTheSendNotCountedByPiece) {
  // A 64-byte read reply is 138 characters: in small pieces it is well over
  // twelve pieces, yet it comes within the 12 x 25 ms from the send.
  const auto memory = Pattern(64, 4);
  sim.SetMemory(1, 'R', 0, memory);
  struct Case {
    const char* Name;
    std::size_t Piece;
    int GapMs;
    std::size_t Requests;
  } cases[] = {
      {"8 characters at a time", 8, 1, 1},
      // 69 pieces: far more than twelve, with room left in the budget for
      // a loaded machine's late wake-ups between them.
      {"two bytes a millisecond", 2, 1, 1},
      // 18 pieces 30 ms apart end after the budget: the attempt fails and the
      // next one is answered whole.
      {"pieces that outlast the budget", 8, 30, 2},
  };
  for (const auto& c : cases) {
    sim.SetPieceSize(c.Piece);
    sim.SetFault(TSimulatorFault::Pieces, 1, c.GapMs);
    sim.ClearRequests();
    std::vector<uint8_t> data(64, 0);
    EXPECT_TRUE(ExchangeCOMRead(port, 115200, 1, 'R', 0, data.data(), 64, 64)) << c.Name;
    EXPECT_EQ(data, memory) << c.Name;
    EXPECT_EQ(sim.RequestCount(), c.Requests) << c.Name;
  }
  sim.SetFault(TSimulatorFault::None);
}

// When the instrument answers a request it holds back.
enum class TLateness {
  OnTime,
  // once the master drains the line after the request's attempt timed out
  InTheDrain,
  // once the master has sent the request after it
  AfterTheNextRequest,
};

// The serial line between the exchange and the simulated instrument, with
// the master's steps made visible to the instrument: each request written,
// and the drain, which is every read before an operation's first request
// and every read after a read that timed out, until the next request. A
// reply held back for the drain is on the line before the drain's first
// read returns, so the drain sees it however the threads are scheduled.
class TWatchedLine : public TLink {
 public:
  TWatchedLine(TLink& aLine, std::vector<TLateness> aScript)
      : FLine(aLine), FState(std::make_shared<TState>()) {
    FState->Script = std::move(aScript);
  }
  ~TWatchedLine() override {
    {
      std::lock_guard<std::mutex> lock(FState->Mutex);
      FState->Released = true;
    }
    FState->Changed.notify_all();
  }

  TLinkFraming Framing() const override { return FLine.Framing(); }
  bool Open() override { return FLine.Open(); }
  void Close() override { FLine.Close(); }
  bool IsOpen() const override { return FLine.IsOpen(); }
  void Purge() override { FLine.Purge(); }
  TLinkStatus Write(const uint8_t* aData, std::size_t aSize, const TDeadline& aDeadline) override {
    const TLinkStatus status = FLine.Write(aData, aSize, aDeadline);
    {
      std::lock_guard<std::mutex> lock(FState->Mutex);
      ++FState->Writes;
      FState->Draining = false;
      FState->DrainSeen = false;
    }
    FState->Changed.notify_all();
    return status;
  }
  TLinkStatus Read(std::vector<uint8_t>& aBuffer, std::size_t aMax, const TDeadline& aDeadline) override {
    bool held = false;
    {
      std::lock_guard<std::mutex> lock(FState->Mutex);
      TState& s = *FState;
      if (s.Draining && !s.DrainSeen && s.Writes > 0) {
        s.DrainSeen = true;
        s.DrainsAfter.push_back(s.Writes - 1);
        held = s.Lateness(s.Writes - 1) == TLateness::InTheDrain;
      }
    }
    FState->Changed.notify_all();
    TLinkStatus status = TLinkStatus::Ok;
    if (held) {
      // The held reply, whole, before this read returns.
      const TDeadline limit = TDeadline::InMs(5000);
      const std::size_t from = aBuffer.size();
      const auto whole = [&] { return std::find(aBuffer.begin() + from, aBuffer.end(), '\r') != aBuffer.end(); };
      while (status == TLinkStatus::Ok && aBuffer.size() - from < aMax && !whole())
        status = FLine.Read(aBuffer, aMax - (aBuffer.size() - from), limit);
      if (whole()) {
        std::lock_guard<std::mutex> lock(FState->Mutex);
        ++FState->DrainedReplies;
      }
      if (aBuffer.size() > from) status = TLinkStatus::Ok;
    } else {
      status = FLine.Read(aBuffer, aMax, aDeadline);
    }
    if (status == TLinkStatus::TimedOut) {
      std::lock_guard<std::mutex> lock(FState->Mutex);
      FState->Draining = true;
    }
    return status;
  }

  // The test starts an operation.
  void BeginOperation() {
    std::lock_guard<std::mutex> lock(FState->Mutex);
    FState->Draining = true;
  }
  // The instrument's side (the simulator's request hook, run before each
  // reply): holds the reply to each request as the script says.
  std::function<void(const std::string&)> InstrumentHook() {
    return [state = FState](const std::string&) {
      std::unique_lock<std::mutex> lock(state->Mutex);
      const std::size_t request = state->Requests++;
      const auto seen = [&] {
        switch (state->Lateness(request)) {
          case TLateness::OnTime:
            return true;
          case TLateness::InTheDrain:
            return std::find(state->DrainsAfter.begin(), state->DrainsAfter.end(), request) !=
                   state->DrainsAfter.end();
          case TLateness::AfterTheNextRequest:
            return state->Writes > request + 1;
        }
        return true;
      };
      state->Changed.wait_for(lock, 5s, [&] { return state->Released || seen(); });
    };
  }
  int DrainedReplies() const {
    std::lock_guard<std::mutex> lock(FState->Mutex);
    return FState->DrainedReplies;
  }

 private:
  // Shared with the simulator's thread, which may still run the hook.
  struct TState {
    TLateness Lateness(std::size_t aRequest) const {
      return aRequest < Script.size() ? Script[aRequest] : TLateness::OnTime;
    }
    std::vector<TLateness> Script;
    std::mutex Mutex;
    std::condition_variable Changed;
    std::size_t Writes = 0;    // requests the master sent
    std::size_t Requests = 0;  // requests the instrument took
    bool Draining = false;
    bool DrainSeen = false;
    std::vector<std::size_t> DrainsAfter;  // the index of the request before each drain
    int DrainedReplies = 0;
    bool Released = false;
  };

  TLink& FLine;
  std::shared_ptr<TState> FState;
};

TEST_F(TalvoSerial, ALateReplyNeverLandsUnderTheNextRequest) {
  // A reply does not echo the memory address, so the protocol cannot tell a
  // late reply that starts after the drain has found the line quiet for a
  // whole receive cycle (and the next request has gone out) from the answer
  // to that next request. What the drain does guarantee is that whatever
  // comes while it watches is dropped, and that it watches after every
  // time-out, also before the next operation. So the instrument here answers
  // late only once it has seen the drain begin, or (for the same request)
  // after the request was repeated, where either answer is the right one.
  struct TRead {
    uint32_t Addr;
    bool Ok;
    uint8_t Value;
  };
  struct TCase {
    const char* Name;
    std::vector<TLateness> Script;
    std::vector<TRead> Reads;
    std::vector<std::string> Requests;
    int Drained;
  };
  using L = TLateness;
  const TCase cases[] = {
      {"the first attempt's reply comes while the second attempt drains",
       {L::InTheDrain},
       {{0x00, true, 0x11}},
       {"$0001RR000001", "$0001RR000001"},
       1},
      {"every attempt's reply comes in the next drain, the last one's before the next read",
       {L::InTheDrain, L::InTheDrain, L::InTheDrain},
       {{0x00, false, 0}, {0x40, true, 0x22}},
       {"$0001RR000001", "$0001RR000001", "$0001RR000001", "$0001RR004001"},
       3},
      {"a reply taken after a time-out may be the late one: its own comes before the next read",
       {L::AfterTheNextRequest, L::InTheDrain},
       {{0x00, true, 0x11}, {0x40, true, 0x22}},
       {"$0001RR000001", "$0001RR000001", "$0001RR004001"},
       1},
  };
  // Each case on a line of its own; all are kept until the end, so no case
  // meets a line name (and its timed-out state) of an earlier one.
  std::vector<std::unique_ptr<test::TTalvoSimulator>> lines;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto& peer = *lines.emplace_back(std::make_unique<test::TTalvoSimulator>());
    ASSERT_TRUE(peer.Ready());
    peer.AddInstrument(1, "ДАРБЕН-3 12345678 r2.15");
    peer.SetMemory(1, 'R', 0x00, {0x11});
    peer.SetMemory(1, 'R', 0x40, {0x22});
    TSerialPort port;
    ASSERT_TRUE(OpenCOMPort(peer.PortName(), 115200, port)) << port.ErrorText();
    TWatchedLine line(port, c.Script);
    peer.SetRequestHook(line.InstrumentHook());
    TTalvoSession session;
    session.Link = &line;
    session.Resource = peer.PortName();
    session.DeviceAddress = 1;
    session.Block = 64;
    for (const TRead& r : c.Reads) {
      uint8_t value = 0;
      line.BeginOperation();
      EXPECT_EQ(TalvoExchangeRead(TalvoSerialTransport(), session, 'R', r.Addr, &value, 1), r.Ok) << r.Addr;
      if (r.Ok) EXPECT_EQ(value, r.Value) << r.Addr;
    }
    EXPECT_EQ(peer.Requests(), c.Requests);
    EXPECT_EQ(line.DrainedReplies(), c.Drained);
    peer.SetRequestHook({});
    CloseCOMPort(port);
  }
}

TEST_F(TalvoSerial, AFailedBlockEndsTheRead) {
  const auto memory = Pattern(10, 1);
  sim.SetMemory(1, 'R', 0, memory);
  // From the second block on, the instrument keeps silent.
  sim.SetRequestHook([this](const std::string& aRequest) {
    if (aRequest == "$0001RR000404") sim.SetFault(TSimulatorFault::Silent);
  });
  std::vector<uint8_t> data(10, 0);
  EXPECT_FALSE(ExchangeCOMRead(port, 115200, 1, 'R', 0, data.data(), 10, 4));
  // Three attempts at the second block; the third block is never asked for.
  EXPECT_EQ(sim.Requests(), (std::vector<std::string>{"$0001RR000004", "$0001RR000404", "$0001RR000404",
                                                      "$0001RR000404"}));
  // The block read before the failure stays in the buffer.
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 4), std::vector<uint8_t>(memory.begin(), memory.begin() + 4));
  EXPECT_EQ(data[4], 0);
  sim.SetRequestHook({});
  sim.SetFault(TSimulatorFault::None);
}

TEST_F(TalvoSerial, Identification) {
  std::string id = "stale";
  ASSERT_TRUE(ExchangeCOMIDRead(port, 115200, 1, id));
  EXPECT_EQ(id, "ДАРБЕН-3 12345678 r2.15");
  EXPECT_EQ(sim.Requests(), (std::vector<std::string>{"$0001IR"}));

  sim.SetFault(TSimulatorFault::Refuse);
  EXPECT_FALSE(ExchangeCOMIDRead(port, 115200, 1, id));
  EXPECT_EQ(id, "");
  sim.SetFault(TSimulatorFault::None);

  // The search's identification waits a fixed time, then reads once.
  sim.ClearRequests();
  ASSERT_TRUE(ExchangeCOMIDReadDelayed(port, 9600, 1, id, 150));
  EXPECT_EQ(id, "ДАРБЕН-3 12345678 r2.15");
  EXPECT_EQ(sim.RequestCount(), 1u);
  // Nothing within the wait: the next attempt asks again.
  sim.ClearRequests();
  sim.SetFault(TSimulatorFault::Silent, 1);
  ASSERT_TRUE(ExchangeCOMIDReadDelayed(port, 9600, 1, id, 150));
  EXPECT_EQ(sim.RequestCount(), 2u);
  // An open line yields no instrument.
  sim.SetFault(TSimulatorFault::OpenLine);
  EXPECT_FALSE(ExchangeCOMIDReadDelayed(port, 9600, 1, id, 50));
  EXPECT_EQ(id, "");
  sim.SetFault(TSimulatorFault::BadChecksum);
  EXPECT_FALSE(ExchangeCOMIDReadDelayed(port, 9600, 1, id, 50));
  sim.SetFault(TSimulatorFault::None);

  // An identification longer than any reply can be fails the exchange.
  sim.AddInstrument(1, std::string(kTalvoMaxReplyFrame, 'X'));
  EXPECT_FALSE(ExchangeCOMIDRead(port, 115200, 1, id));
  EXPECT_EQ(id, "");
  EXPECT_FALSE(ExchangeCOMIDReadDelayed(port, 9600, 1, id, 50));
  // The longest that fits is taken whole.
  sim.AddInstrument(1, std::string(kTalvoMaxReplyFrame - 9, 'Y'));
  ASSERT_TRUE(ExchangeCOMIDRead(port, 115200, 1, id));
  EXPECT_EQ(id.size(), kTalvoMaxReplyFrame - 9);
}

TEST_F(TalvoSerial, PortsThatCannotBeOpened) {
  uint8_t data[1];
  std::string id;
  EXPECT_FALSE(ExchangeCOMRead("", 115200, 1, 'R', 0, data, 1, 64));
  EXPECT_FALSE(ExchangeCOMRead("/dev/no-such-port", 115200, 1, 'R', 0, data, 1, 64));
  EXPECT_FALSE(ExchangeCOMIDRead("/etc/passwd", 115200, 1, id));
  EXPECT_FALSE(ExchangeCOMIDRead("/dev/null", 115200, 1, id));  // no terminal
  EXPECT_EQ(sim.RequestCount(), 0u);
}

TEST_F(TalvoSerial, DevicesSharingALineNeverInterleave) {
  sim.AddInstrument(2, "Second 87654321 r1.0");
  sim.SetMemory(1, 'R', 0, Pattern(64, 1));
  sim.SetMemory(2, 'R', 0, Pattern(64, 100));
  constexpr int kReads = 25;
  std::atomic<int> failures{0};
  auto poll = [&](uint16_t aAddress, uint8_t aSeed) {
    for (int i = 0; i < kReads; ++i) {
      std::vector<uint8_t> data(64, 0);
      if (!ExchangeCOMRead(port, 115200, aAddress, 'R', 0, data.data(), 64, 16) || data != Pattern(64, aSeed))
        ++failures;
    }
  };
  std::thread a(poll, 1, 1), b(poll, 2, 100);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  // Every read of four blocks runs as one unbroken sequence: no retries, no
  // frame of the other device in between.
  const auto requests = sim.Requests();
  ASSERT_EQ(requests.size(), 2u * kReads * 4);
  for (std::size_t i = 0; i < requests.size(); i += 4)
    for (std::size_t k = 0; k < 4; ++k) {
      const std::string address = requests[i].substr(1, 4);
      static const char* offsets[] = {"0000", "0010", "0020", "0030"};
      EXPECT_EQ(requests[i + k], "$" + address + "RR" + offsets[k] + "10") << i + k;
    }
}

TEST_F(TalvoSerial, AnotherProcessHoldingThePortDelaysTheExchange) {
  sim.SetMemory(1, 'R', 0, Pattern(8, 5));
  int toChild[2], fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TExchangeMutexHandle h = LockExchangeMutex(port);
    char c = 'L';
    (void)!::write(fromChild[1], &c, 1);
    (void)!::read(toChild[0], &c, 1);
    UnlockExchangeMutex(h);
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(fromChild[0], &c, 1), 1);

  std::promise<void> waiting;
  SetExchangeLockContendedHook([&](const std::string&) { waiting.set_value(); });
  std::vector<uint8_t> data(8, 0);
  auto exchange = std::async(std::launch::async,
                             [&] { return ExchangeCOMRead(port, 115200, 1, 'R', 0, data.data(), 8, 64); });
  ASSERT_EQ(waiting.get_future().wait_for(10s), std::future_status::ready);
  // While the other process holds the port nothing reaches the line.
  EXPECT_EQ(sim.RequestCount(), 0u);
  EXPECT_EQ(exchange.wait_for(0s), std::future_status::timeout);
  c = 'R';
  ASSERT_EQ(::write(toChild[1], &c, 1), 1);
  ASSERT_EQ(exchange.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(exchange.get());
  EXPECT_EQ(data, Pattern(8, 5));
  EXPECT_EQ(sim.RequestCount(), 1u);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]}) ::close(fd);
}

}  // namespace
}  // namespace mrl
