// Requests of the maker's serial protocol are built byte for byte, and replies are assembled, accepted and refused as the protocol says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "communication/TalvoProtocol.h"
#include "support/TestChecksums.h"

namespace mrl {
namespace {

TEST(TalvoProtocol, RequestsAreBuiltByteForByte) {
  const uint8_t data[] = {0x00, 0xAB, 0x7F};
  struct Case {
    std::string Built, Expected;
  } cases[] = {
      // 0xAE is the sum of the 13 characters before it, modulo 256.
      {TalvoFrame(TalvoReadRequest(1, 'R', 0x0010, 4)), "$0001RR001004AE\r"},
      // The area goes upper-cased; only the low 16 bits of the address.
      {TalvoReadRequest(0x00FF, 'f', 0x12345, 0xFF), "$00FFRF2345FF"},
      {TalvoReadRequest(0xBEEF, 'I', 0, 1), "$BEEFRI000001"},
      {TalvoWriteRequest(2, 'D', 0x0100, data, 3), "$0002WD01000300AB7F"},
      {TalvoIdentifyRequest(0x0A0B), "$0A0BIR"},
      {TalvoFrame(TalvoIdentifyRequest(1)), "$0001IR80\r"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.Built, c.Expected);
  EXPECT_EQ(TalvoChecksum("$0001IR"), "80");  // 384 modulo 256
  EXPECT_EQ(TalvoChecksum(""), "00");
}

TEST(TalvoProtocol, BlockSizesStayWithinOneToTwoHundredFiftyFive) {
  EXPECT_EQ(ClampTalvoBlock(0), 1);
  EXPECT_EQ(ClampTalvoBlock(-5), 1);
  EXPECT_EQ(ClampTalvoBlock(64), 64);
  EXPECT_EQ(ClampTalvoBlock(255), 255);
  EXPECT_EQ(ClampTalvoBlock(256), 255);
  EXPECT_EQ(ClampTalvoBlock(65536), 255);
}

// What arrives on the line, fed at once, and what the assembly makes of it.
TEST(TalvoProtocol, RepliesAreAcceptedOrRefused) {
  const std::string body = "!0001RR01020304";
  const std::string good = body + "10";  // 1040 modulo 256
  struct Case {
    const char* Name;
    std::string Line;
    TTalvoReplyState State;
    std::string Reply;
  } cases[] = {
      {"plain", good + "\r", TTalvoReplyState::Accepted, body},
      {"garbage before and after", "\x01\x02xyz" + good + "\r\x7F!", TTalvoReplyState::Accepted, body},
      {"refusal", "?0001RRA4\r", TTalvoReplyState::Accepted, "?0001RR"},
      {"no CR yet", good, TTalvoReplyState::Incomplete, ""},
      {"no start character", "0001RR\r", TTalvoReplyState::Incomplete, ""},
      {"checksum off", body + "00\r", TTalvoReplyState::BadChecksum, ""},
      {"too short for a checksum", "!A\r", TTalvoReplyState::BadChecksum, ""},
      {"runaway frame", "!" + std::string(kTalvoMaxReplyFrame + 1, '0'), TTalvoReplyState::Overflow, ""},
      {"runaway framed", "!" + std::string(kTalvoMaxReplyFrame + 1, '0') + "\r", TTalvoReplyState::Overflow, ""},
  };
  for (const auto& c : cases) {
    std::string buffer = c.Line;
    std::string reply;
    EXPECT_EQ(TalvoAssembleReply(buffer, reply), c.State) << c.Name;
    if (c.State == TTalvoReplyState::Accepted) {
      EXPECT_EQ(reply, c.Reply) << c.Name;
    }
  }
}

TEST(TalvoProtocol, AKnownReplyFrameIsCheckedByItsOwnDigits) {
  // Worked out by hand, not with our checksum function: the 15 characters of
  // a 4-byte read reply sum to 934, which is 0xA6 modulo 256.
  struct Case {
    const char* Frame;
    TTalvoReplyState State;
  } cases[] = {
      {"!0001RRDEADBEEFA6\r", TTalvoReplyState::Accepted},
      {"!0001RRDEADBEEFA7\r", TTalvoReplyState::BadChecksum},
      {"!0001RRDEADBEEF6A\r", TTalvoReplyState::BadChecksum},
      {"?0001RRA4\r", TTalvoReplyState::Accepted},
  };
  for (const auto& c : cases) {
    std::string buffer = c.Frame;
    std::string reply;
    EXPECT_EQ(TalvoAssembleReply(buffer, reply), c.State) << c.Frame;
  }
  std::string buffer = cases[0].Frame;
  std::string reply;
  ASSERT_EQ(TalvoAssembleReply(buffer, reply), TTalvoReplyState::Accepted);
  uint8_t data[4] = {};
  ASSERT_TRUE(TalvoDecodeReadReply(reply, 4, data));
  EXPECT_EQ(data[0], 0xDE);
  EXPECT_EQ(data[3], 0xEF);
}

TEST(TalvoProtocol, ChecksumDigitsAreComparedAsUpperCaseText) {
  // "!0001RR0" sums to 438, 0xB6 modulo 256.
  struct Case {
    const char* Frame;
    TTalvoReplyState State;
  } cases[] = {
      {"!0001RR0B6\r", TTalvoReplyState::Accepted},
      {"!0001RR0b6\r", TTalvoReplyState::BadChecksum},
  };
  for (const auto& c : cases) {
    std::string buffer = c.Frame;
    std::string reply;
    EXPECT_EQ(TalvoAssembleReply(buffer, reply), c.State) << c.Frame;
  }
}

TEST(TalvoProtocol, RepliesArriveInPieces) {
  const std::string frame = "!0001RRA1B26C\r";
  std::string buffer, reply;
  buffer += "\xFF\xFF";  // noise with no start character is dropped
  EXPECT_EQ(TalvoAssembleReply(buffer, reply), TTalvoReplyState::Incomplete);
  EXPECT_TRUE(buffer.empty());
  buffer += "zz" + frame.substr(0, 5);
  EXPECT_EQ(TalvoAssembleReply(buffer, reply), TTalvoReplyState::Incomplete);
  EXPECT_EQ(buffer, frame.substr(0, 5));  // kept from the start character
  buffer += frame.substr(5);
  EXPECT_EQ(TalvoAssembleReply(buffer, reply), TTalvoReplyState::Accepted);
  EXPECT_EQ(reply, "!0001RRA1B2");

  // A "!" wins over an earlier "?".
  buffer = "?junk" + frame;
  EXPECT_EQ(TalvoAssembleReply(buffer, reply), TTalvoReplyState::Accepted);
  EXPECT_EQ(reply, "!0001RRA1B2");
}

TEST(TalvoProtocol, ReadRepliesAreCheckedAgainstTheirCount) {
  uint8_t data[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_TRUE(TalvoDecodeReadReply("!0001RR0aFf10", 3, data));
  EXPECT_EQ(data[0], 0x0A);
  EXPECT_EQ(data[1], 0xFF);
  EXPECT_EQ(data[2], 0x10);
  EXPECT_EQ(data[3], 0xEE);  // nothing beyond the count

  struct Case {
    const char* Reply;
    uint8_t Count;
  } refused[] = {
      {"!0001RR0A", 2},        // shorter than 2 * count + 7
      {"!0001RR0AFF10", 2},    // longer
      {"?0001RR0AFF", 2},      // refusal
      {"", 0},                 // nothing
      {"!0001RR", 1},          // header only
  };
  for (const auto& c : refused) EXPECT_FALSE(TalvoDecodeReadReply(c.Reply, c.Count, data)) << c.Reply;

  // A pair that is no hex fails; the bytes before it stay stored.
  uint8_t partial[3] = {0, 0, 0};
  EXPECT_FALSE(TalvoDecodeReadReply("!0001RR1122G3", 3, partial));
  EXPECT_EQ(partial[0], 0x11);
  EXPECT_EQ(partial[1], 0x22);
  EXPECT_TRUE(TalvoDecodeReadReply("!0001RR", 0, partial));
}

TEST(TalvoProtocol, IdentificationTextsComeFromCodePage1251) {
  std::string id;
  EXPECT_TRUE(TalvoDecodeIdentificationReply("!0001IR\xD2\xC0\xCB\xC2\xCE 12345678 r2.15", id));
  EXPECT_EQ(id, "ТАЛВО 12345678 r2.15");
  EXPECT_TRUE(TalvoDecodeIdentificationReply("!0001IR", id));
  EXPECT_EQ(id, "");
  EXPECT_FALSE(TalvoDecodeIdentificationReply("!0001I", id));  // header cut short
  EXPECT_FALSE(TalvoDecodeIdentificationReply("?0001IRX", id));
}

TEST(TalvoProtocol, DelayedIdentificationRefusesOpenLinesAndBrokenFrames) {
  const std::string frame = "!0001IRDEV 12345678 r1.243\r";
  std::string id;
  EXPECT_TRUE(TalvoParseDelayedIdentification("\x05" + frame + "trailing", id));
  EXPECT_EQ(id, "DEV 12345678 r1.2");
  struct Case {
    const char* Name;
    std::string Received;
  } refused[] = {
      {"nothing", ""},
      {"open line", std::string(20, '\xFF')},
      {"no CR", frame.substr(0, frame.size() - 1)},
      {"no start", frame.substr(1)},
      {"bad checksum", "!0001IRDEV00\r"},
      {"refusal", "?0001IR9B\r"},
      {"longer than a reply", test::SerialFrame("!0001IR" + std::string(kTalvoMaxReplyFrame, 'x'))},
  };
  for (const auto& c : refused) {
    id = "left";
    EXPECT_FALSE(TalvoParseDelayedIdentification(c.Received, id)) << c.Name;
  }
}

}  // namespace
}  // namespace mrl
