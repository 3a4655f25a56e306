// The maker's UDP and Wi-Fi transports against the simulated instrument over real loopback sockets: blocks, areas, status and length checks, the kept Wi-Fi connection.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "communication/TalvoExchange.h"
#include "communication/TalvoFrames.h"
#include "communication/TalvoInstrument.h"
#include "communication/TalvoProtocolIP.h"
#include "support/TalvoSimulator.h"
#include "communication/TalvoTerminal.h"

namespace mrl {
namespace {

using TFault = test::TTalvoInstrument::TFault;
using TRequest = test::TTalvoInstrument::TRequest;

std::vector<uint8_t> Pattern(std::size_t aCount, uint8_t aSeed) {
  std::vector<uint8_t> bytes(aCount);
  for (std::size_t i = 0; i < aCount; ++i) bytes[i] = static_cast<uint8_t>(aSeed + i * 13);
  return bytes;
}

// The same cases over both transports; only the block length and the link differ.
struct TIPTransport {
  const char* Name;
  uint32_t Block;
  bool (*Read)(const std::string&, uint16_t, char, uint32_t, uint8_t*, uint32_t);
  bool (*Write)(const std::string&, uint16_t, char, uint32_t, const uint8_t*, uint32_t);
  bool (*IDRead)(const std::string&, uint16_t, std::string&);
};

const TIPTransport kTransports[] = {
    {"UDP", 1024, ExchangeUDPRead, ExchangeUDPWrite, ExchangeUDPIDRead},
    {"Wi-Fi", 128, ExchangeWiFiRead, ExchangeWiFiWrite, ExchangeWiFiIDRead},
};

class TalvoIP : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTalvoWiFiPacing(false);
    ASSERT_TRUE(udp.Ready());
    ASSERT_TRUE(tcp.Ready());
    instrument.SetIdentification({"ДАРБЕН-3", "12345678", "r2.15"});
  }
  void TearDown() override {
    CloseWiFiClients();
    SetTalvoWiFiPacing(true);
  }
  uint16_t PortOf(const TIPTransport& t) const { return t.Block == 1024 ? udp.Port() : tcp.Port(); }

  test::TTempLockFolder locks;
  test::TTalvoInstrument instrument;
  test::TTalvoUDPSimulator udp{instrument};
  test::TTalvoTCPSimulator tcp{instrument};
};

TEST_F(TalvoIP, BlocksAreasAndReplyChecks) {
  for (const TIPTransport& t : kTransports) {
    const uint16_t port = PortOf(t);
    // 2500 bytes over UDP go as 1024 + 1024 + 452; 300 over Wi-Fi as 128 + 128 + 44.
    const uint32_t count = t.Block == 1024 ? 2500 : 300;
    const auto memory = Pattern(count, 5);
    instrument.SetMemory('F', 0x0100, memory);
    instrument.ClearRequests();
    std::vector<uint8_t> data(count, 0);
    ASSERT_TRUE(t.Read("127.0.0.1", port, 'F', 0x0100, data.data(), count)) << t.Name;
    EXPECT_EQ(data, memory) << t.Name;
    const uint32_t rest = count - 2 * t.Block;
    EXPECT_EQ(instrument.Requests(),
              (std::vector<TRequest>{{0x81, 0x0100, t.Block}, {0x81, 0x0100 + t.Block, t.Block},
                                     {0x81, 0x0100 + 2 * t.Block, rest}}))
        << t.Name;

    const auto bytes = Pattern(200, 9);
    ASSERT_TRUE(t.Write("127.0.0.1", port, 'I', 0x20, bytes.data(), 200)) << t.Name;
    EXPECT_EQ(instrument.Memory('I', 0x20, 200), bytes) << t.Name;

    // Areas the transport does not take, and a count of 0, send nothing.
    instrument.ClearRequests();
    for (char area : {'P', 'D', 'r', 'X'}) EXPECT_FALSE(t.Read("127.0.0.1", port, area, 0, data.data(), 4)) << t.Name;
    EXPECT_FALSE(t.Read("127.0.0.1", port, 'R', 0, data.data(), 0)) << t.Name;
    EXPECT_TRUE(instrument.Requests().empty()) << t.Name;

    // A bad status ends the read at once.
    instrument.SetFault(TFault::BadStatus);
    EXPECT_FALSE(t.Read("127.0.0.1", port, 'R', 0, data.data(), 4)) << t.Name;
    EXPECT_EQ(instrument.Requests().size(), 1u) << t.Name;
    instrument.SetFault(TFault::None);

    std::string id = "stale";
    ASSERT_TRUE(t.IDRead("127.0.0.1", port, id)) << t.Name;
    EXPECT_EQ(id, "ДАРБЕН-3 12345678 r2.15 ") << t.Name;
    // An identification longer than its buffer fails; it is never cut.
    instrument.SetFault(TFault::LongReply);
    EXPECT_FALSE(t.IDRead("127.0.0.1", port, id)) << t.Name;
    EXPECT_EQ(id, "") << t.Name;
    instrument.SetFault(TFault::None);
  }
}

TEST_F(TalvoIP, UDPAttemptsAShortReplyAndIsSilentAfterThree) {
  std::vector<uint8_t> data(4);
  instrument.SetMemory('R', 0, {1, 2, 3, 4});
  // A datagram too short for its read uses up an attempt.
  instrument.SetFault(TFault::Short, 2);
  instrument.ClearRequests();
  ASSERT_TRUE(ExchangeUDPRead("127.0.0.1", udp.Port(), 'R', 0, data.data(), 4));
  EXPECT_EQ(data, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_EQ(instrument.Requests().size(), 3u);
  instrument.SetFault(TFault::Short);
  EXPECT_FALSE(ExchangeUDPRead("127.0.0.1", udp.Port(), 'R', 0, data.data(), 4));
  instrument.SetFault(TFault::None);
}

TEST_F(TalvoIP, AUDPReplyThatFillsItsDatagramIsTaken) {
  // The 8-byte head and 1,024 data bytes fill a reply datagram to the last
  // byte; one data byte more is refused whole, never cut.
  struct TCase {
    std::size_t Data;
    bool Ok;
  } cases[] = {{1024, true}, {1025, false}};
  for (const TCase& c : cases) {
    instrument.SetIdentification({std::string(c.Data - 1, 'A')});  // and its zero byte
    instrument.ClearRequests();
    std::vector<uint8_t> buffer(1100, 0xEE);
    uint32_t length = 0;
    EXPECT_EQ(ExchangeUDPCommand("127.0.0.1", udp.Port(), kTalvoIdentifyCommand, buffer.data(), length, 1024), c.Ok)
        << c.Data;
    EXPECT_EQ(instrument.Requests().size(), 1u) << c.Data;
    if (c.Ok) {
      EXPECT_EQ(length, 1024u);
      EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 1023), std::string(1023, 'A'));
      EXPECT_EQ(buffer[1023], 0);
      EXPECT_EQ(buffer[1024], 0xEE);
    }
  }
}

TEST_F(TalvoIP, WiFiKeepsOneConnectionAndRecoversFromARestart) {
  const auto memory = Pattern(40, 3);
  instrument.SetMemory('R', 0, memory);
  TCommunicationTerminalTalvoWiFi a, b;
  for (auto* t : {&a, &b}) {
    t->SetHost("127.0.0.1");
    t->SetPort(tcp.Port());
  }
  std::vector<uint8_t> data(40);
  // Two devices on one host and port share the connection.
  ASSERT_TRUE(a.Read('R', 0, data.data(), 40));
  ASSERT_TRUE(b.Read('R', 0, data.data(), 40));
  EXPECT_EQ(tcp.Connections(), 1);
  EXPECT_EQ(WiFiClientCount(), 1u);

  // Switched off and on: one reconnection and the block once more.
  tcp.Restart();
  instrument.ClearRequests();
  data.assign(40, 0);
  ASSERT_TRUE(a.Read('R', 0, data.data(), 40));
  EXPECT_EQ(data, memory);
  EXPECT_EQ(tcp.Connections(), 2);
  EXPECT_EQ(instrument.Requests().size(), 1u);

  // Surplus bytes behind a reply are never read as the next reply.
  instrument.SetFault(TFault::Surplus, 1);
  ASSERT_TRUE(a.Read('R', 0, data.data(), 4));
  instrument.SetMemory('R', 0x100, {0x42, 0x43, 0x44, 0x45});
  ASSERT_TRUE(a.Read('R', 0x100, data.data(), 4));
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.begin() + 4), (std::vector<uint8_t>{0x42, 0x43, 0x44, 0x45}));

  // A connection dropped instead of a reply: reconnected, the block once more.
  instrument.SetFault(TFault::Drop, 1);
  ASSERT_TRUE(a.Read('R', 0, data.data(), 40));
  EXPECT_EQ(data, memory);
  EXPECT_EQ(tcp.Connections(), 3);

  // A reply in pieces is put together.
  instrument.SetFault(TFault::Pieces, 1, 5, 3);
  ASSERT_TRUE(a.Read('R', 0, data.data(), 40));
  EXPECT_EQ(data, memory);
  EXPECT_EQ(tcp.Connections(), 3);
}

}  // namespace
}  // namespace mrl
