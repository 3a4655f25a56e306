// opc.tcp framing: a Hello cannot raise our limits, chunks beyond the buffer are refused before their body is read, and a message of endless chunks ends at the fixed maxima.
#include <gtest/gtest.h>

#include "opcserver/ua/UaFraming.h"

namespace mrl::uaframingtest {
namespace {

using namespace mrl::ua;

TEST(UaFramingHello, AnnouncedBuffersAreRevisedToOurMaxima) {
  struct TCase {
    const char* Name;
    TUaHello Hello;
    uint32_t Receive, Send, MaxSendMessage, MaxSendChunks;
  };
  const TUaTransportLimits ours;  // 64 KiB chunks, 16 MiB, 512 chunks
  const TCase kCases[] = {
      {"Huge", {0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "opc.tcp://h:1"}, 65536, 65536, 16u << 20, 512},
      {"NoLimits", {0, 65536, 65536, 0, 0, ""}, 65536, 65536, 16u << 20, 512},
      {"Small", {0, 8192, 16384, 100000, 3, ""}, 16384, 8192, 100000, 3},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    TUaAcknowledge ack;
    const TUaConnectionLimits limits = NegotiateHello(c.Hello, ours, ack);
    EXPECT_EQ(limits.ReceiveBufferSize, c.Receive);
    EXPECT_EQ(limits.SendBufferSize, c.Send);
    EXPECT_EQ(limits.MaxSendMessage, c.MaxSendMessage);
    EXPECT_EQ(limits.MaxSendChunks, c.MaxSendChunks);
    // What we receive stays ours, whatever was announced.
    EXPECT_EQ(ack.MaxMessageSize, ours.MaxMessageSize);
    EXPECT_EQ(ack.MaxChunkCount, ours.MaxChunkCount);
    EXPECT_EQ(ack.ReceiveBufferSize, c.Receive);

    // The Hello survives its encoding, and the client reads the answer the
    // same way.
    TUaChunkReader reader(65536);
    const TByteString bytes = EncodeHello(c.Hello);
    reader.Feed(bytes.data(), bytes.size());
    TUaChunk chunk;
    ASSERT_TRUE(reader.Next(chunk));
    EXPECT_EQ(DecodeHello(chunk).EndpointUrl, c.Hello.EndpointUrl);
    const TByteString ackBytes = EncodeAcknowledge(ack);
    reader.Feed(ackBytes.data(), ackBytes.size());
    ASSERT_TRUE(reader.Next(chunk));
    const TUaConnectionLimits client = NegotiateAcknowledge(DecodeAcknowledge(chunk), ours);
    EXPECT_EQ(client.SendBufferSize, limits.ReceiveBufferSize);
    EXPECT_EQ(client.MaxSendMessage, ours.MaxMessageSize);
  }
  TUaAcknowledge ack;
  EXPECT_THROW(NegotiateHello({0, 1024, 65536, 0, 0, ""}, ours, ack), EUaError);
}

TEST(UaFramingChunks, OversizedAndUnknownChunksAreRefusedFromTheirHeader) {
  struct TCase {
    const char* Name;
    std::string Header;  // eight bytes
    TStatusCode Code;
  };
  const TCase kCases[] = {
      {"BeyondBuffer", std::string("MSGF\x01\x00\x01\x00", 8), status::BadTcpMessageTooLarge},
      {"HelloBeyondItsLongestUrl", std::string("HELF\x00\x20\x00\x00", 8), status::BadTcpMessageTooLarge},
      {"UnknownType", std::string("XYZF\x10\x00\x00\x00", 8), status::BadTcpMessageTypeInvalid},
      {"UnknownChunkType", std::string("MSGX\x10\x00\x00\x00", 8), status::BadTcpMessageTypeInvalid},
      {"ShorterThanHeader", std::string("MSGF\x04\x00\x00\x00", 8), status::BadTcpMessageTypeInvalid},
  };
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    TUaChunkReader reader(65536);
    reader.Feed(reinterpret_cast<const uint8_t*>(c.Header.data()), c.Header.size());
    TUaChunk chunk;
    try {
      reader.Next(chunk);
      ADD_FAILURE() << "accepted";
    } catch (const EUaError& e) {
      EXPECT_EQ(e.Code(), c.Code) << e.what();
    }
  }
  // A chunk split across reads waits for its rest, and a reader that reads
  // no more than Room never holds more than one chunk.
  TUaChunkReader reader(8192);
  const TByteString error = EncodeError(status::BadTimeout, "late");
  TUaChunk chunk;
  reader.Feed(error.data(), 5);
  EXPECT_FALSE(reader.Next(chunk));
  EXPECT_LE(reader.Buffered() + reader.Room(), 8192u);
  reader.Feed(error.data() + 5, error.size() - 5);
  ASSERT_TRUE(reader.Next(chunk));
  EXPECT_EQ(DecodeError(chunk).Error, status::BadTimeout);
  EXPECT_EQ(DecodeError(chunk).Reason, "late");
}

TEST(UaFramingAssembly, EndlessChunksStopAtTheCountAndSizeMaxima) {
  const TByteString piece(1000, 0x42);
  TByteString message;
  {
    TUaMessageAssembler assembler(1u << 30, 512);
    int added = 0;
    try {
      for (; added < 10000; ++added) ASSERT_FALSE(assembler.Add('C', 1, piece.data(), piece.size(), message));
      FAIL() << "no end to the chunks";
    } catch (const EUaError& e) {
      EXPECT_EQ(e.Code(), status::BadTcpMessageTooLarge);
    }
    EXPECT_EQ(added, 512);
    EXPECT_LE(assembler.Buffered(), 512u * piece.size());
  }
  {
    TUaMessageAssembler assembler(5000, 512);
    for (int i = 0; i < 5; ++i) ASSERT_FALSE(assembler.Add('C', 1, piece.data(), piece.size(), message));
    EXPECT_THROW(assembler.Add('F', 1, piece.data(), 1, message), EUaError);
  }
  {
    // An abort drops what was gathered; the next message starts clean.
    TUaMessageAssembler assembler(5000, 3);
    ASSERT_FALSE(assembler.Add('C', 1, piece.data(), piece.size(), message));
    ASSERT_FALSE(assembler.Add('C', 1, piece.data(), piece.size(), message));
    EXPECT_FALSE(assembler.Add('A', 1, nullptr, 0, message));
    EXPECT_EQ(assembler.Buffered(), 0u);
    ASSERT_FALSE(assembler.Add('C', 2, piece.data(), 10, message));
    EXPECT_THROW(assembler.Add('F', 3, piece.data(), 10, message), EUaError);  // interleaved
  }
  TUaMessageAssembler assembler(5000, 3);
  ASSERT_FALSE(assembler.Add('C', 4, piece.data(), 10, message));
  ASSERT_TRUE(assembler.Add('F', 4, piece.data(), 20, message));
  EXPECT_EQ(message.size(), 30u);
}

// Many peers sending endless chunks at once share one budget: together
// they hold no more than it, and what they held comes back when they go.
TEST(UaFramingAssembly, PartialMessagesOfAllConnectionsShareOneBudget) {
  auto budget = std::make_shared<TUaByteBudget>(10000);
  const TByteString piece(1000, 0x42);
  TByteString message;
  {
    TUaMessageAssembler first(1u << 20, 512, budget), second(1u << 20, 512, budget);
    for (int i = 0; i < 6; ++i) ASSERT_FALSE(first.Add('C', 1, piece.data(), piece.size(), message));
    for (int i = 0; i < 4; ++i) ASSERT_FALSE(second.Add('C', 1, piece.data(), piece.size(), message));
    EXPECT_EQ(budget->Used(), 10000u);
    try {
      second.Add('C', 1, piece.data(), piece.size(), message);
      FAIL() << "over the budget";
    } catch (const EUaError& e) {
      EXPECT_EQ(e.Code(), status::BadTcpNotEnoughResources);
    }
    // A finished message leaves the budget.
    ASSERT_TRUE(first.Add('F', 1, piece.data(), 0, message));
    EXPECT_EQ(message.size(), 6000u);
    EXPECT_EQ(budget->Used(), 4000u);
    ASSERT_FALSE(first.Add('C', 2, piece.data(), piece.size(), message));
  }
  EXPECT_EQ(budget->Used(), 0u);
}

}  // namespace
}  // namespace mrl::uaframingtest
