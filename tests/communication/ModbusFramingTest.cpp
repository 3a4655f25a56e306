// Modbus checksums, read requests and the checks of RTU, ASCII and TCP replies, over bytes alone.
#include <gtest/gtest.h>

#include <string>

#include "communication/ModbusFraming.h"

namespace mrl {
namespace {

// Calls the framing functions directly on bytes and text, with no port or device: checksums first,
// then the request builders, then the reply checks for each transport. The reply tables run
// hand-written frames through one check and compare the kind and the data bytes. A refused frame
// must come back without data, and whether it is Retry or Fail depends on the transport. This
// helper narrows ints to bytes, which spares the tables a cast per element.
TBytes Bytes(std::initializer_list<int> aList) {
  TBytes b;
  for (int v : aList) b.push_back(static_cast<uint8_t>(v));
  return b;
}

// The LRC is the two's complement of the byte sum: 01 + 03 + 01 gives 05 and so FB. With no bytes
// the CRC stays at its starting value, FFFF, and the LRC is 0.
TEST(ModbusChecksums, CRC16AndLRCTables) {
  struct Case {
    TBytes Data;
    uint16_t CRC;
    uint8_t LRC;
  };
  const std::string nine = "123456789";
  // The CRCs stand here as numbers. In a frame the low byte goes first, so 0A84 ends the RTU
  // request below as 84 0A.
  const Case cases[] = {
      {{}, 0xFFFF, 0x00},
      {TBytes(nine.begin(), nine.end()), 0x4B37, 0x23},
      {Bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), 0x0A84, 0xFB},
      {Bytes({0x11, 0x03, 0x00, 0x6B, 0x00, 0x03}), 0x8776, 0x7E},
      {Bytes({0x01, 0x04, 0x00, 0x00, 0x00, 0x0A}), 0x0D70, 0xF1},
      {Bytes({0xF7, 0x03, 0x13, 0x89, 0x00, 0x0A}), 0x3504, 0x60},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModbusCRC16(c.Data), c.CRC) << c.Data.size();
    EXPECT_EQ(ModbusLRC(c.Data), c.LRC) << c.Data.size();
  }
}

TEST(ModbusRequests, ThreeFramingsOfOneReadBody) {
  EXPECT_EQ(ModbusRTURequest(1, 3, 0, 1), Bytes({0x01, 0x03, 0x00, 0x00, 0x00, 0x01, 0x84, 0x0A}));
  EXPECT_EQ(ModbusRTURequest(0x11, 3, 0x006B, 3),
            Bytes({0x11, 0x03, 0x00, 0x6B, 0x00, 0x03, 0x76, 0x87}));
  EXPECT_EQ(ModbusASCIIRequest(1, 3, 0, 1), ":010300000001FB\r\n");
  // A colon, 12 digits for six body bytes, 2 LRC digits and CR LF: 1 + 12 + 2 + 2 = 17.
  EXPECT_EQ(ModbusASCIIRequest(1, 3, 0, 1).size(), 17u);
  // Registers above 255 show as their high and low byte; digits are upper case.
  EXPECT_EQ(ModbusASCIIRequest(0xF7, 3, 0x1389, 10), ":F7031389000A60\r\n");
  EXPECT_EQ(ModbusASCIIRequest(1, 4, 0x1234, 2).substr(5, 4), "1234");
  // The length field counts the bytes after it: unit, function, two for the register and two for
  // the count, so 6. No checksum follows.
  EXPECT_EQ(ModbusTCPRequest(0, 0, 1, 3, 0, 2),
            Bytes({0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x02}));
  EXPECT_EQ(ModbusTCPRequest(0x1234, 0, 0xFF, 4, 0xABCD, 0x007D),
            Bytes({0x12, 0x34, 0x00, 0x00, 0x00, 0x06, 0xFF, 0x04, 0xAB, 0xCD, 0x00, 0x7D}));
}

TEST(ModbusReplies, RTUChecks) {
  struct Case {
    const char* Name;
    TBytes Frame;
    uint16_t Count;
    TModbusReplyKind Kind;
    TBytes Data;
  };
  // A frame that is too short or fails its CRC is Fail; one from another slave or with a wrong
  // byte count is Retry. An exception sets the top bit of the function, 03 to 83, and its data is
  // the code alone.
  const Case cases[] = {
      {"normal", Bytes({0x01, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78, 0x81, 0x07}), 2, TModbusReplyKind::Data,
       Bytes({0x12, 0x34, 0x56, 0x78})},
      {"exception", Bytes({0x01, 0x83, 0x02, 0xC0, 0xF1}), 1, TModbusReplyKind::Exception, Bytes({2})},
      {"other slave", Bytes({0x02, 0x03, 0x02, 0x00, 0x01, 0x3D, 0x84}), 1, TModbusReplyKind::Retry, {}},
      {"bad crc", Bytes({1, 3, 2, 0, 1, 0x00, 0x00}), 1, TModbusReplyKind::Fail, {}},
      {"too short", Bytes({1, 3, 2, 0}), 1, TModbusReplyKind::Fail, {}},
      {"empty", {}, 1, TModbusReplyKind::Fail, {}},
      // The byte count must match the registers asked for...
      {"count above request", Bytes({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x02, 0x2A, 0x32}), 1, TModbusReplyKind::Retry, {}},
      // ...and the bytes that actually came.
      {"count beyond frame", Bytes({0x01, 0x03, 0x04, 0x00, 0x01, 0x00, 0x45, 0x6A}), 2, TModbusReplyKind::Retry, {}},
      {"count 255 on 3 bytes", Bytes({0x01, 0x03, 0xFF, 0x60, 0xB0}), 1, TModbusReplyKind::Retry, {}},
      // A single coil byte never passes the serial check.
      {"coil byte", Bytes({0x01, 0x01, 0x01, 0x01, 0x90, 0x48}), 1, TModbusReplyKind::Retry, {}},
  };
  for (const auto& c : cases) {
    TModbusReply r = ModbusRTUCheckReply(c.Frame.data(), c.Frame.size(), 1, 3, c.Count);
    // Only the coil case has function byte 1. Checking it again as function 1 makes its byte count
    // decide, not a function mismatch; the size test keeps the empty frame from being indexed.
    if (c.Frame.size() > 1 && c.Frame[1] == 1)
      r = ModbusRTUCheckReply(c.Frame.data(), c.Frame.size(), 1, 1, c.Count);
    EXPECT_EQ(r.Kind, c.Kind) << c.Name;
    EXPECT_EQ(r.Data, c.Data) << c.Name;
  }
}

TEST(ModbusReplies, RTUExpectedLength) {
  const TBytes normal = Bytes({1, 3, 20});
  const TBytes exception = Bytes({1, 0x83, 2});
  // Two bytes do not show the length yet, hence 0. The third settles it: 3 + 20 data bytes + 2 CRC
  // bytes = 25, or a fixed 5 for an exception, whose third byte is a code and not a count.
  EXPECT_EQ(ModbusRTUExpectedLength(normal.data(), 2, 3), 0u);
  EXPECT_EQ(ModbusRTUExpectedLength(normal.data(), 3, 3), 25u);
  EXPECT_EQ(ModbusRTUExpectedLength(exception.data(), 3, 3), 5u);
}

TEST(ModbusReplies, ASCIIChecks) {
  struct Case {
    const char* Name;
    std::string Text;
    TModbusReplyKind Kind;
    TBytes Data;
  };
  // Unlike in RTU, a wrong checksum is Retry here. FC is the right LRC for 01 03, so a matching
  // checksum does not rescue a frame that is too short.
  const Case cases[] = {
      {"normal", ":0103020001F9\r\n", TModbusReplyKind::Data, Bytes({0x00, 0x01})},
      {"lower case", ":010302abcd82\r\n", TModbusReplyKind::Data, Bytes({0xAB, 0xCD})},
      {"not hexadecimal", ":01830xyz12\r\n", TModbusReplyKind::Fail, {}},
      {"exception code", ":0183027A\r\n", TModbusReplyKind::Exception, Bytes({2})},
      {"bad lrc", ":0103020001F8\r\n", TModbusReplyKind::Retry, {}},
      {"odd digits", ":0103020001F9A\r\n", TModbusReplyKind::Retry, {}},
      {"other slave", ":0203020001F8\r\n", TModbusReplyKind::Retry, {}},
      {"count above request", ":01030400010000F7\r\n", TModbusReplyKind::Retry, {}},
      {"no colon", "0103020001F9\r\n", TModbusReplyKind::Fail, {}},
      {"too few digits", ":0103FC\r\n", TModbusReplyKind::Fail, {}},
  };
  for (const auto& c : cases) {
    TModbusReply r = ModbusASCIICheckReply(c.Text, 1, 3, 1);
    EXPECT_EQ(r.Kind, c.Kind) << c.Name;
    EXPECT_EQ(r.Data, c.Data) << c.Name;
  }
  EXPECT_TRUE(ModbusASCIIReplyComplete(":0103020001F9\r\n"));
  EXPECT_FALSE(ModbusASCIIReplyComplete(":0103020001F9\r"));
  // One character after the line end makes the text incomplete again: CR LF must be the last two
  // characters.
  EXPECT_FALSE(ModbusASCIIReplyComplete(":0103020001F9\r\n:"));
}

TEST(ModbusReplies, TCPFramesAndBodies) {
  size_t size = 0;
  // Transaction 7, protocol 0, length 5, five body bytes, then EE as a surplus byte. The frame
  // takes 6 + 5 = 11 bytes, so 10 are too few and the twelfth is not counted.
  const TBytes reply = Bytes({0, 7, 0, 0, 0, 5, 1, 3, 2, 0x12, 0x34, 0xEE});
  EXPECT_EQ(ModbusTCPFrameAt(reply.data(), 5, size), TModbusTCPFrameState::NeedMore);
  EXPECT_EQ(ModbusTCPFrameAt(reply.data(), 10, size), TModbusTCPFrameState::NeedMore);
  EXPECT_EQ(ModbusTCPFrameAt(reply.data(), reply.size(), size), TModbusTCPFrameState::Complete);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(ModbusTCPTransactionOf(reply.data()), 7);
  // These are bare headers with no body, so Bad instead of NeedMore shows that the protocol and
  // length are judged before the rest arrives.
  const TBytes badProtocol = Bytes({0, 7, 0, 1, 0, 5});
  const TBytes zeroLength = Bytes({0, 7, 0, 0, 0, 0});
  const TBytes hugeLength = Bytes({0, 7, 0, 0, 0x01, 0x00});
  EXPECT_EQ(ModbusTCPFrameAt(badProtocol.data(), badProtocol.size(), size), TModbusTCPFrameState::Bad);
  EXPECT_EQ(ModbusTCPFrameAt(zeroLength.data(), zeroLength.size(), size), TModbusTCPFrameState::Bad);
  EXPECT_EQ(ModbusTCPFrameAt(hugeLength.data(), hugeLength.size(), size), TModbusTCPFrameState::Bad);

  struct Case {
    const char* Name;
    TBytes Body;
    uint8_t Function;
    uint16_t Count;
    TModbusReplyKind Kind;
    TBytes Data;
  };
  // Bodies start at the unit byte. Bit reads round up to whole bytes: 9 inputs need (9 + 7) / 8 =
  // 2, one coil needs 1. Another unit or a wrong count is Fail here, where the serial checks
  // answer Retry.
  const Case cases[] = {
      {"normal", Bytes({1, 3, 2, 0x12, 0x34}), 3, 1, TModbusReplyKind::Data, Bytes({0x12, 0x34})},
      {"exception", Bytes({1, 0x83, 2}), 3, 1, TModbusReplyKind::Exception, Bytes({2})},
      {"other unit", Bytes({2, 3, 2, 0x12, 0x34}), 3, 1, TModbusReplyKind::Fail, {}},
      {"short", Bytes({1, 3}), 3, 1, TModbusReplyKind::Fail, {}},
      {"count beyond body", Bytes({1, 3, 4, 0x12, 0x34}), 3, 2, TModbusReplyKind::Fail, {}},
      {"count above request", Bytes({1, 3, 4, 0, 1, 0, 2}), 3, 1, TModbusReplyKind::Fail, {}},
      {"one coil", Bytes({1, 1, 1, 0x01}), 1, 1, TModbusReplyKind::Data, Bytes({0x01})},
      {"nine inputs", Bytes({1, 2, 2, 0xFF, 0x01}), 2, 9, TModbusReplyKind::Data, Bytes({0xFF, 0x01})},
      {"coil count wrong", Bytes({1, 1, 2, 0x01, 0x00}), 1, 1, TModbusReplyKind::Fail, {}},
  };
  for (const auto& c : cases) {
    TModbusReply r = ModbusTCPCheckReply(c.Body.data(), c.Body.size(), 1, c.Function, c.Count);
    EXPECT_EQ(r.Kind, c.Kind) << c.Name;
    EXPECT_EQ(r.Data, c.Data) << c.Name;
  }
}

}  // namespace
}  // namespace mrl
