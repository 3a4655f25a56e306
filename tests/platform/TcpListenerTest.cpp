// Does the listener refuse a port another socket listens on, name each peer's address, and leave its wait when woken from another thread?
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/Link.h"
#include "platform/TcpClient.h"
#include "platform/TcpListener.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

// Port 0 lets the system pick a free port, so the test cannot collide with one already in use; the
// second listener then asks for exactly that port.
TEST(TcpListener, ASecondListenerOnThePortIsRefused) {
  TTcpListener first;
  first.Listen("127.0.0.1", 0);
  ASSERT_TRUE(first.Listening());
  ASSERT_NE(first.Port(), 0);
  TTcpListener second;
  try {
    second.Listen("127.0.0.1", first.Port());
    FAIL() << "a second listener took the port";
  } catch (const std::runtime_error& e) {
    // The message must name the refused port: "port 40001" if the first listener got 40001.
    EXPECT_NE(std::string(e.what()).find("port " + std::to_string(first.Port())), std::string::npos) << e.what();
  }
  EXPECT_FALSE(second.Listening());
  // An address that cannot be parsed throws the same type, and the call is made on an object whose
  // previous Listen failed.
  EXPECT_THROW(second.Listen("not an address", 0), std::runtime_error);
}

TEST(TcpListener, AcceptedConnectionsNameTheirPeers) {
  struct TCase {
    const char* Bind;
    const char* Client;
  };
  for (const TCase& c : {TCase{"127.0.0.1", "127.0.0.1"}, TCase{"::1", "::1"}}) {
    SCOPED_TRACE(c.Bind);
    TTcpListener listener;
    try {
      listener.Listen(c.Bind, 0);
    } catch (const std::runtime_error& e) {
      if (std::string(c.Bind) == "::1") GTEST_SKIP() << "no IPv6 loopback: " << e.what();
      throw;
    }
    EXPECT_FALSE(listener.Accept().has_value());  // none waits yet
    TTcpClient client;
    ASSERT_TRUE(client.Connect(c.Client, listener.Port()));
    ASSERT_EQ(listener.WaitForConnection(TDeadline::InMs(5000)), TTcpListener::TWait::Ready);
    auto accepted = listener.Accept();
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->PeerAddress, c.Client);
    EXPECT_NE(accepted->PeerPort, 0);
    // One byte sent through the client must come out of the accepted descriptor, which shows that
    // both are ends of the same connection. The poll before the read gives the byte time to
    // arrive.
    const uint8_t byte = 42;
    ASSERT_TRUE(client.Write(&byte, 1));
    uint8_t got = 0;
    ASSERT_GT(PollFd(accepted->Fd, POLLIN, TDeadline::InMs(5000)), 0);
    ASSERT_EQ(::read(accepted->Fd, &got, 1), 1);
    EXPECT_EQ(got, 42);
    ::close(accepted->Fd);
  }
}

TEST(TcpListener, WakeEndsTheWaitAtOnce) {
  TTcpListener listener;
  listener.Listen("127.0.0.1", 0);
  EXPECT_EQ(listener.WaitForConnection(TDeadline::InMs(50)), TTcpListener::TWait::TimedOut);
  // The wake may come before the wait begins or during it, and both orders must end in Woken.
  std::thread waker([&] { listener.Wake(); });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(listener.WaitForConnection(TDeadline::InMs(30000)), TTcpListener::TWait::Woken);
  // The bound lies far below the 30 s deadline, so a wait that merely ran out cannot pass.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  waker.join();
  // Once the wake is cleared, the next wait must run to its own deadline again.
  listener.ClearWake();
  EXPECT_EQ(listener.WaitForConnection(TDeadline::InMs(50)), TTcpListener::TWait::TimedOut);
}

}  // namespace
}  // namespace mrl
