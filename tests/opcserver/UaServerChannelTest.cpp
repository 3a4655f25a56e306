// The server channel's clock: a token not renewed within a quarter past its lifetime ends the channel, a renewal in time keeps it, and requests keep the idle time away.
#include <gtest/gtest.h>

#include <memory>

#include "opcserver/ua/UaServerChannel.h"

namespace mrl::uaserverchanneltest {
namespace {

using namespace mrl::ua;
using namespace std::chrono_literals;

// Plays the client against a TUaServerChannel in memory, without sockets. Time comes from now_,
// which moves only when a test calls ErrorAfter, so lifetimes of minutes are checked at once and
// to the millisecond.
class UaServerChannelClock : public ::testing::Test {
 protected:
  UaServerChannelClock() {
    // The channel reads the fixture's clock on each call, so a later change of now_ reaches it.
    settings_.Now = [this] { return now_; };
    settings_.SecurityModes = {TMessageSecurityMode::None};
    settings_.MinTokenLifetime = 10000;
    settings_.IdleTimeout = 60s;
    auto identity = std::make_shared<TUaServerIdentity>();
    identity->Endpoints.resize(1);
    channel_ = std::make_unique<TUaServerChannel>(settings_, identity, nullptr, nullptr, "127.0.0.1",
                                                  [] { return 5u; });
  }
  // Feeds the bytes and returns the chunks the channel answered with.
  std::vector<TUaChunk> Feed(const TByteString& aBytes) {
    channel_->Received(aBytes.data(), aBytes.size());
    return TakeOutput();
  }
  // Empties the output after reading it, so the next call sees only what the channel adds from
  // then on.
  std::vector<TUaChunk> TakeOutput() {
    TUaChunkReader reader(1u << 20);
    reader.Feed(channel_->Output().data(), channel_->Output().size());
    channel_->Output().clear();
    std::vector<TUaChunk> chunks;
    TUaChunk chunk;
    while (reader.Next(chunk)) chunks.push_back(chunk);
    return chunks;
  }
  // Opens (or renews) the channel asking for aLifetime; the token id.
  uint32_t Open(TSecurityTokenRequestType aType, uint32_t aLifetime) {
    // Returns 0 unless the answer is exactly one OPN chunk, which is why callers assert a token
    // other than 0. The granted lifetime goes to lifetime_, as the server may change the one asked
    // for.
    TOpenSecureChannelRequest open;
    open.RequestType = aType;
    open.SecurityMode = TMessageSecurityMode::None;
    open.RequestedLifetime = aLifetime;
    TByteString bytes;
    // The range expression runs once, so requestId_ grows by one per message however many chunks
    // it has. sequence_ is shared with GetEndpoints, since both kinds of message count in one
    // series on the channel.
    for (const TByteString& chunk :
         EncodeUaAsymmetricChunks(keys_, channel_->ChannelId(), ++requestId_, sequence_, EncodeMessage(open), limits_))
      bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    const auto chunks = Feed(bytes);
    if (chunks.size() != 1 || !chunks[0].Is("OPN")) return 0;
    const TUaOpenedChunk opened = OpenUaAsymmetricChunk(chunks[0], ReadUaAsymmetricPrefix(chunks[0]), keys_);
    // The body starts with its message type. Peeking moves the offset behind it, where the
    // response itself begins.
    std::size_t offset = 0;
    PeekMessageType(opened.Body.data(), opened.Body.size(), offset);
    const auto response = Decode<TOpenSecureChannelResponse>(opened.Body.data() + offset, opened.Body.size() - offset);
    lifetime_ = response.SecurityToken.RevisedLifetime;
    return response.SecurityToken.TokenId;
  }
  bool GetEndpoints(uint32_t aToken) {
    TByteString bytes;
    for (const TByteString& chunk : EncodeUaSymmetricChunks(keys_, "MSG", channel_->ChannelId(), aToken, ++requestId_,
                                                            sequence_, EncodeMessage(TGetEndpointsRequest{}), limits_))
      bytes.insert(bytes.end(), chunk.begin(), chunk.end());
    const auto chunks = Feed(bytes);
    return chunks.size() == 1 && chunks[0].Is("MSG");
  }
  // Moves the clock and lets the channel check it. Good means it lives on; otherwise the status is
  // the one in its ERR chunk. Any other output gives BadUnexpectedError, so a channel that ends
  // without telling the client fails the test. Steps add up over calls.
  TStatusCode ErrorAfter(std::chrono::milliseconds aStep) {
    now_ += aStep;
    if (channel_->CheckTime()) return status::Good;
    const auto chunks = TakeOutput();
    return chunks.size() == 1 && chunks[0].Is("ERR") ? DecodeError(chunks[0]).Error : status::BadUnexpectedError;
  }
  // Returns nothing because the ASSERT macros need a void function.
  void Hello() {
    const auto ack = Feed(EncodeHello({0, 65536, 65536, 0, 0, "opc.tcp://127.0.0.1:4840"}));
    ASSERT_EQ(ack.size(), 1u);
    ASSERT_TRUE(ack[0].Is("ACK"));
  }

  std::chrono::steady_clock::time_point now_ = std::chrono::steady_clock::now();
  TUaChannelSettings settings_;
  std::unique_ptr<TUaServerChannel> channel_;
  TUaChannelKeys keys_;
  TUaConnectionLimits limits_{65536, 1u << 20, 64, 65536, 1u << 20, 64};
  uint32_t sequence_ = 0, requestId_ = 0, lifetime_ = 0;
};

TEST_F(UaServerChannelClock, ATokenNotRenewedEndsTheChannel) {
  Hello();
  const uint32_t token = Open(TSecurityTokenRequestType::Issue, 1000);
  ASSERT_NE(token, 0u);
  EXPECT_EQ(lifetime_, 10000u);  // raised to our minimum
  EXPECT_TRUE(GetEndpoints(token));
  // The limit is 10000 ms plus a quarter, 12500. This step stops at 12400, and the next reaches
  // 12600.
  EXPECT_EQ(ErrorAfter(12400ms), status::Good);
  EXPECT_EQ(ErrorAfter(200ms), status::BadSecureChannelClosed);
}

TEST_F(UaServerChannelClock, ARenewalInTimeKeepsTheChannel) {
  Hello();
  const uint32_t first = Open(TSecurityTokenRequestType::Issue, 10000);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(ErrorAfter(7500ms), status::Good);
  // Renewed at 7500, the new token lasts until 7500 + 12500 = 20000. The steps below reach 15000,
  // beyond the first token's 12500, then 19900 and at last 20100.
  const uint32_t second = Open(TSecurityTokenRequestType::Renew, 10000);
  ASSERT_NE(second, 0u);
  EXPECT_EQ(ErrorAfter(7500ms), status::Good);  // past the first token's end
  EXPECT_TRUE(GetEndpoints(second));
  EXPECT_EQ(ErrorAfter(4900ms), status::Good);
  EXPECT_EQ(ErrorAfter(200ms), status::BadSecureChannelClosed);
}

TEST_F(UaServerChannelClock, WithoutRequestsTheChannelEndsAfterTheIdleTime) {
  Hello();
  // An hour's token cannot run out here, so the idle time must be what ends the channel.
  uint32_t token = Open(TSecurityTokenRequestType::Issue, 3600000);
  ASSERT_NE(token, 0u);
  // Requests keep it; renewals alone do not.
  for (int i = 0; i < 3; ++i) {
    // Each gap stays under 60 s while the sum reaches 150 s, so the count must restart with each
    // request.
    EXPECT_EQ(ErrorAfter(50s), status::Good);
    ASSERT_TRUE(GetEndpoints(token));
  }
  EXPECT_EQ(ErrorAfter(50s), status::Good);
  token = Open(TSecurityTokenRequestType::Renew, 3600000);
  ASSERT_NE(token, 0u);
  // The renewal came 50 s after the last request. Had it restarted the count, 11 s would pass; as
  // it did not, 61 s exceed the limit.
  EXPECT_EQ(ErrorAfter(11s), status::BadTimeout);
}

TEST_F(UaServerChannelClock, TheHelloAndTheOpenEachHaveTheirTime) {
  EXPECT_EQ(ErrorAfter(settings_.HelloTimeout - 1ms), status::Good);
  Hello();
  // The wait for the open starts anew at the Hello. Counted from the connection, this step would
  // already be far over; the next one ends 1 ms past the limit.
  EXPECT_EQ(ErrorAfter(settings_.HelloTimeout - 1ms), status::Good);
  EXPECT_EQ(ErrorAfter(2ms), status::BadTimeout);
}

}  // namespace
}  // namespace mrl::uaserverchanneltest
