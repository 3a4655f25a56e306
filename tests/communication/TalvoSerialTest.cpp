// Reads, writes and identification over a serial line against a simulated instrument: blocks, attempts, refusals, faults and the port lock.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/PortLock.h"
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
      {"a byte a millisecond", 1, 1, 1},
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

TEST_F(TalvoSerial, ALateReplyNeverLandsUnderTheNextRequest) {
  // The reply does not echo the memory address, so a reply that comes after
  // its time-out would pass for the answer to whatever is asked next.
  sim.SetMemory(1, 'R', 0x00, {0x11});
  sim.SetMemory(1, 'R', 0x40, {0x22});
  int good = 0;
  for (int i = 0; i < 6; ++i) {
    const bool first = i % 2 == 0;
    // Every attempt of this read is answered 330 ms late: after the 300 ms
    // budget, while the next request would already be on the line.
    if (i == 0 || i == 3) sim.SetFault(TSimulatorFault::Late, 3, 330);
    uint8_t value = 0;
    if (ExchangeCOMRead(port, 115200, 1, 'R', first ? 0x00 : 0x40, &value, 1, 64)) {
      EXPECT_EQ(value, first ? 0x11 : 0x22) << "read " << i;
      ++good;
    }
  }
  EXPECT_GE(good, 4);
  sim.SetFault(TSimulatorFault::None);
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
