// The byte links keep their deadlines, say stream or message, never cut a message, and report a closed peer and a time-out as such.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/Link.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

TEST(Deadline, RemainingNeverNegativeAndRoundedUp) {
  const TDeadline passed;
  EXPECT_TRUE(passed.Expired());
  EXPECT_EQ(passed.RemainingMs(), 0);
  const TDeadline soon = TDeadline::In(1ms);
  EXPECT_LE(soon.RemainingMs(), 1);
  const TDeadline later = TDeadline::InMs(5000);
  EXPECT_GT(later.RemainingMs(), 4000);
  EXPECT_EQ(later.Min(passed).At(), passed.At());
  EXPECT_EQ(TDeadline::InMs(-5).RemainingMs(), 0);
}

TEST(DescriptorLink, StreamAndMessageOverSocketPairs) {
  struct Case {
    TLinkFraming Framing;
  } cases[] = {{TLinkFraming::Stream}, {TLinkFraming::Message}};
  for (const auto& c : cases) {
    int ours = -1, theirs = -1;
    ASSERT_TRUE(MakeSocketPair(c.Framing, ours, theirs));
    TDescriptorLink link(ours, c.Framing);
    EXPECT_EQ(link.Framing(), c.Framing);
    ASSERT_TRUE(link.Open());

    // Nothing there: a time-out at the deadline, latched until cleared.
    std::vector<uint8_t> got;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(link.Read(got, 64, TDeadline::InMs(50)), TLinkStatus::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
    EXPECT_TRUE(link.TimedOut());
    link.ClearTimedOut();

    const std::vector<uint8_t> request = {1, 2, 3, 4, 5};
    ASSERT_EQ(link.Write(request, TDeadline::InMs(1000)), TLinkStatus::Ok);
    uint8_t seen[16];
    ASSERT_EQ(::recv(theirs, seen, sizeof seen, 0), 5);

    // Two sends: a stream may hand them over together, a message link one at a time.
    ASSERT_EQ(::send(theirs, "abc", 3, 0), 3);
    ASSERT_EQ(::send(theirs, "defg", 4, 0), 4);
    got.clear();
    ASSERT_EQ(link.Read(got, 64, TDeadline::InMs(1000)), TLinkStatus::Ok);
    if (c.Framing == TLinkFraming::Message) {
      EXPECT_EQ(got.size(), 3u);
      // A message longer than the room is refused whole, never cut.
      got.clear();
      EXPECT_EQ(link.Read(got, 2, TDeadline::InMs(1000)), TLinkStatus::Oversize);
      EXPECT_TRUE(got.empty());
    } else {
      while (got.size() < 7) ASSERT_EQ(link.Read(got, 64, TDeadline::InMs(1000)), TLinkStatus::Ok);
      EXPECT_EQ(std::string(got.begin(), got.end()), "abcdefg");
    }
    // What was left is dropped by a purge.
    ASSERT_EQ(::send(theirs, "zz", 2, 0), 2);
    link.Purge();
    got.clear();
    EXPECT_EQ(link.Read(got, 64, TDeadline::InMs(20)), TLinkStatus::TimedOut);

    ::close(theirs);
    got.clear();
    EXPECT_EQ(link.Read(got, 64, TDeadline::InMs(1000)), TLinkStatus::Closed);
    link.Close();
    EXPECT_FALSE(link.IsOpen());
    EXPECT_EQ(link.Write(request, TDeadline::InMs(10)), TLinkStatus::Failed);
  }
}

// A message exactly as long as its room is taken whole; one byte more is
// refused whole (and dropped), never cut.
TEST(DescriptorLink, AMessageThatFillsItsRoomIsTaken) {
  constexpr std::size_t kRoom = 1032;
  struct Case {
    std::size_t Size;
    TLinkStatus Status;
  } cases[] = {{kRoom - 1, TLinkStatus::Ok}, {kRoom, TLinkStatus::Ok}, {kRoom + 1, TLinkStatus::Oversize}};
  int ours = -1, theirs = -1;
  ASSERT_TRUE(MakeSocketPair(TLinkFraming::Message, ours, theirs));
  TDescriptorLink link(ours, TLinkFraming::Message);
  for (const Case& c : cases) {
    std::vector<uint8_t> message(c.Size);
    for (std::size_t i = 0; i < c.Size; ++i) message[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(::send(theirs, message.data(), message.size(), 0), static_cast<ssize_t>(c.Size));
    std::vector<uint8_t> got = {0xAA};  // what the caller holds already stays
    EXPECT_EQ(link.Read(got, kRoom, TDeadline::InMs(1000)), c.Status) << c.Size;
    message.insert(message.begin(), 0xAA);
    EXPECT_EQ(got, c.Status == TLinkStatus::Ok ? message : std::vector<uint8_t>{0xAA}) << c.Size;
  }
  ::close(theirs);
}

}  // namespace
}  // namespace mrl
