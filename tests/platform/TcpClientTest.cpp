// Does the TCP client's reply read take what is there at once, wait with its deadline only for what is not, keep every deadline once its reads wait in the call, and tell a closed peer?
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "platform/Link.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

// The system call a thread of this process is in; -1 when it runs or the
// system does not say.
long SyscallOf(pid_t aThread) {
  std::ifstream in("/proc/self/task/" + std::to_string(aThread) + "/syscall");
  std::string first;
  if (!(in >> first) || first == "running") return -1;
  try {
    return std::stol(first);
  } catch (...) {
    return -1;
  }
}

// A client connected to a listener of the test's own; peer is the end the
// listener accepted, which the test closes.
class TcpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    listener.Listen("127.0.0.1", 0);
    ASSERT_TRUE(client.Connect("127.0.0.1", listener.Port()));
    ASSERT_EQ(listener.WaitForConnection(TDeadline::InMs(5000)), TTcpListener::TWait::Ready);
    auto accepted = listener.Accept();
    ASSERT_TRUE(accepted.has_value());
    peer = accepted->Fd;
  }
  TTcpListener listener;
  TTcpClient client;
  int peer = -1;
};

TEST_F(TcpClient, AReplyReadTakesWhatIsThereAndWaitsOnlyForWhatIsNot) {

  // There already: taken, and with a deadline that has passed too.
  ASSERT_EQ(::send(peer, "abcdef", 6, 0), 6);
  ASSERT_GT(PollFd(client.Handle(), POLLIN, TDeadline::InMs(5000)), 0);
  std::vector<uint8_t> got;
  ASSERT_EQ(client.ReadReply(got, 1024, TDeadline()), TLinkStatus::Ok);
  while (got.size() < 6) ASSERT_EQ(client.ReadReply(got, 1024, TDeadline::InMs(5000)), TLinkStatus::Ok);
  EXPECT_EQ(std::string(got.begin(), got.end()), "abcdef");
  EXPECT_FALSE(client.TimedOut());

  // Nothing comes: the wait ends at the deadline, latched as a time-out.
  got.clear();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.ReadReply(got, 1024, TDeadline::InMs(50)), TLinkStatus::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(client.TimedOut());
  client.ClearTimedOut();

  // Sent while the reader waits: the wait ends with it. The peer sends once
  // the reader is seen in its poll (or after a bounded look, where the
  // system does not say).
  pid_t reader = 0;
  std::atomic<bool> started{false};
  TLinkStatus status = TLinkStatus::Failed;
  std::thread read([&] {
    reader = static_cast<pid_t>(::syscall(SYS_gettid));
    started = true;
    status = client.ReadReply(got, 1024, TDeadline::InMs(10000));
  });
  while (!started) std::this_thread::yield();
  const auto lookUntil = std::chrono::steady_clock::now() + 2s;
  for (;;) {
    const long call = SyscallOf(reader);
    const bool polling = call == SYS_ppoll
#ifdef SYS_poll
                         || call == SYS_poll
#endif
        ;
    if (polling || std::chrono::steady_clock::now() >= lookUntil) break;
    std::this_thread::yield();
  }
  ASSERT_EQ(::send(peer, "g", 1, 0), 1);
  read.join();
  EXPECT_EQ(status, TLinkStatus::Ok);
  EXPECT_EQ(std::string(got.begin(), got.end()), "g");

  // What came before the close is read; then the close.
  got.clear();
  ASSERT_EQ(::send(peer, "hi", 2, 0), 2);
  ::close(peer);
  std::string all;
  TLinkStatus last = TLinkStatus::Ok;
  for (int i = 0; i < 4 && last == TLinkStatus::Ok; ++i) {
    got.clear();
    last = client.ReadReply(got, 1024, TDeadline::InMs(5000));
    all.append(got.begin(), got.end());
  }
  EXPECT_EQ(all, "hi");
  EXPECT_EQ(last, TLinkStatus::Closed);
}

// A reply that was not there makes the connection's later reads wait in the
// call, with a receive time-out of half that read's deadline: a read with
// less time left, and any write, must still end at its own deadline.
TEST_F(TcpClient, AConnectionWhoseReadsWaitInTheCallKeepsEveryDeadline) {
  std::vector<uint8_t> got;
  // Nothing comes within 2 s: the reads wait 1 s in the call from now on.
  EXPECT_EQ(client.ReadReply(got, 1024, TDeadline::InMs(2000)), TLinkStatus::TimedOut);
  client.ClearTimedOut();

  struct TCase {
    const char* Name;
    int DeadlineMs;
  };
  for (const TCase& c : {TCase{"shorter than the wait", 50}, TCase{"longer than the wait", 1500}}) {
    SCOPED_TRACE(c.Name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.ReadReply(got, 1024, TDeadline::InMs(c.DeadlineMs)), TLinkStatus::TimedOut);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(c.DeadlineMs - 5));
    EXPECT_LT(took, std::chrono::milliseconds(c.DeadlineMs + 800)) << "a wait past the deadline";
    client.ClearTimedOut();
  }
  // A reply there at once is taken in one read.
  ASSERT_EQ(::send(peer, "ok", 2, 0), 2);
  ASSERT_GT(PollFd(client.Handle(), POLLIN, TDeadline::InMs(5000)), 0);
  ASSERT_EQ(client.ReadReply(got, 1024, TDeadline::InMs(5000)), TLinkStatus::Ok);
  EXPECT_EQ(std::string(got.begin(), got.end()), "ok");

  // A peer that reads nothing: a write fills the buffers and ends at its
  // deadline, never blocking in the call.
  const std::vector<uint8_t> flood(64 * 1024 * 1024, 0x55);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Write(flood.data(), flood.size(), TDeadline::InMs(300)), TLinkStatus::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ::close(peer);
}

}  // namespace
}  // namespace mrl
