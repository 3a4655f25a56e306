// The web server under a flood of connections: its queue stays bounded, every flooding client is answered once the threads are free again, and a stop ends promptly whatever is connected.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "platform/MainThread.h"
#include "tests/remote/RawClient.h"
#include "tests/remote/WebTestSupport.h"

namespace mrl {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Many non-blocking loopback connections, each sending one whole request
// and reading its reply to the end.
class TFlood {
 public:
  struct TClient {
    int Fd = -1;
    bool Sent = false, Done = false;
    std::string Reply;
  };

  TFlood(uint16_t aPort, int aCount, std::string aRequest) : FRequest(std::move(aRequest)) {
    for (int i = 0; i < aCount; ++i) {
      TClient client;
      client.Fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(aPort);
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      const int rc = ::connect(client.Fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
      if (rc != 0 && errno != EINPROGRESS) client.Done = true;
      FClients.push_back(std::move(client));
    }
  }
  ~TFlood() { Close(); }

  void Close() {
    for (auto& c : FClients)
      if (c.Fd >= 0) {
        ::close(c.Fd);
        c.Fd = -1;
        c.Done = true;
      }
  }

  // Moves every client on until each has its whole reply (or was refused)
  // or the deadline passes; returns whether all are done.
  bool Run(std::chrono::milliseconds aTimeout) {
    const auto deadline = SteadyClock::now() + aTimeout;
    while (SteadyClock::now() < deadline) {
      std::vector<pollfd> fds;
      std::vector<TClient*> owners;
      for (auto& c : FClients)
        if (!c.Done) {
          fds.push_back({c.Fd, static_cast<short>(c.Sent ? POLLIN : POLLOUT), 0});
          owners.push_back(&c);
        }
      if (fds.empty()) return true;
      if (::poll(fds.data(), fds.size(), 50) < 0) return false;
      for (std::size_t i = 0; i < fds.size(); ++i) {
        TClient& c = *owners[i];
        if (fds[i].revents == 0) continue;
        if (!c.Sent) {
          int error = 0;
          socklen_t length = sizeof error;
          ::getsockopt(c.Fd, SOL_SOCKET, SO_ERROR, &error, &length);
          if (error != 0 ||
              ::send(c.Fd, FRequest.data(), FRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(FRequest.size())) {
            c.Done = true;
            continue;
          }
          c.Sent = true;
          continue;
        }
        char buffer[4096];
        const ssize_t n = ::recv(c.Fd, buffer, sizeof buffer, 0);
        if (n > 0)
          c.Reply.append(buffer, static_cast<std::size_t>(n));
        else if (n == 0 || errno != EAGAIN)
          c.Done = true;
      }
    }
    return false;
  }

  std::string States() const {
    std::string out;
    for (const auto& c : FClients) out += c.Done ? (c.Reply.empty() ? 'x' : 'D') : (c.Sent ? 'S' : 'c');
    return out;
  }
  std::size_t Answered(const std::string& aStatusLine) const {
    std::size_t count = 0;
    for (const auto& c : FClients) count += c.Reply.rfind(aStatusLine, 0) == 0;
    return count;
  }

 private:
  std::string FRequest;
  std::vector<TClient> FClients;
};

class WebLoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(S.FConfig.Root() / "style.css") << "body { color: #123; }\n";
    TWebServerLimits limits;
    limits.ThreadCount = 2;
    limits.QueuedConnections = 4;
    limits.ListenBacklog = 4;
    limits.LoginFailureDelayMs = 0;
    // Every client here comes from one address: its share of the threads is
    // the attack tests' subject, not this one's.
    limits.MaxConnectionsPerAddress = 0;
    limits.ReservedThreads = 0;
    // Longer than any wait below: an idle kept connection never ends by itself here.
    limits.KeepAliveTimeoutMs = 60000;
    S.Server.SetLimits(limits);
    S.Server.Activate();
    ASSERT_TRUE(S.Server.Listening());
  }

  // Two clients whose requests never end hold both threads.
  void HoldBothThreads() {
    for (auto& holder : FHolders) {
      ASSERT_TRUE(holder.Connect(S.Server.BoundPort()));
      ASSERT_TRUE(holder.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
  }

  // Waits (bounded) until the queue holds aCount connections.
  bool QueueReaches(std::size_t aCount) {
    return WaitUntil([&] { return S.Server.Load().QueuedConnections >= aCount; }, std::chrono::seconds(20));
  }

  static constexpr const char* kRequest = "GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  test::TWebStation S;
  test::TRawClient FHolders[2];
};

TEST_F(WebLoadTest, FloodWaitsInABoundedQueueAndIsServedWhenThreadsFree) {
  HoldBothThreads();
  TFlood flood(S.Server.BoundPort(), 100, kRequest);
  // The flood fills the queue; nothing beyond it is taken from the system.
  flood.Run(std::chrono::milliseconds(0));
  ASSERT_TRUE(QueueReaches(4));
  flood.Run(std::chrono::milliseconds(300));
  EXPECT_EQ(S.Server.Load().PeakQueuedConnections, 4u);
  EXPECT_EQ(flood.Answered("HTTP/1.1"), 0u);
  // The holders leave: the queued clients are answered in turn (users are
  // defined, so the answer is the login's 401), then those the system kept
  // in its backlog; the rest wait in the system's own retries.
  for (auto& holder : FHolders) holder.Close();
  EXPECT_TRUE(WaitUntil(
      [&] {
        flood.Run(std::chrono::milliseconds(50));
        return flood.Answered("HTTP/1.1 401") >= 8;
      },
      std::chrono::seconds(20)))
      << flood.States();
  EXPECT_EQ(S.Server.Load().PeakQueuedConnections, 4u);
  // And the server goes on serving. The flood leaves first: a flooding client
  // whose request was never sent holds a thread until the whole-request time
  // limit ends it, and on a slow machine enough of them stand in the queue
  // ahead of the probe to outlast its time-out.
  flood.Close();
  const test::TCurlReply reply = test::Curl({"-u", "full:pw", S.URL("/style.css")});
  EXPECT_EQ(reply.Status, 200);
}

TEST_F(WebLoadTest, StopEndsPromptlyWithTheQueueFullAndAClientIdle) {
  // A browser's idle keep-alive connection, then the held threads and a
  // full queue with more waiting in the backlog.
  test::TRawClient idle;
  ASSERT_TRUE(idle.Connect(S.Server.BoundPort()));
  ASSERT_TRUE(idle.Send("GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic ZnVsbDpwdw==\r\n\r\n"));
  std::string line;
  ASSERT_EQ(idle.ReadLine(line, 20000), test::TRawClient::TRead::Line);
  EXPECT_EQ(line, "HTTP/1.1 200 OK");
  HoldBothThreads();
  TFlood flood(S.Server.BoundPort(), 40, kRequest);
  flood.Run(std::chrono::milliseconds(0));
  ASSERT_TRUE(QueueReaches(4));
  const auto t0 = SteadyClock::now();
  S.Server.Deactivate();
  const auto stopped = SteadyClock::now() - t0;
  EXPECT_LT(stopped, std::chrono::seconds(3));
  EXPECT_FALSE(S.Server.Listening());
  // Every client sees its connection end, none is left hanging.
  EXPECT_TRUE(flood.Run(std::chrono::seconds(20)));
}

TEST_F(WebLoadTest, AKeptConnectionGivesWayToAWaitingOne) {
  // One style.css answer (its body is one line): its status and headers.
  const auto answer = [](test::TRawClient& aClient, std::vector<std::string>& aLines) {
    aLines.clear();
    std::string line;
    do {
      if (aClient.ReadLine(line, 20000) != test::TRawClient::TRead::Line) return false;
      aLines.push_back(line);
    } while (!line.empty());
    return aClient.ReadLine(line, 20000) == test::TRawClient::TRead::Line;
  };
  const auto has = [](const std::vector<std::string>& aLines, const std::string& aLine) {
    return std::find(aLines.begin(), aLines.end(), aLine) != aLines.end();
  };
  // Both threads serve kept-alive connections; a third connection waits.
  const std::string request =
      "GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic ZnVsbDpwdw==\r\n\r\n";
  test::TRawClient kept[2];
  std::vector<std::string> lines;
  for (auto& client : kept) {
    ASSERT_TRUE(client.Connect(S.Server.BoundPort()));
    ASSERT_TRUE(client.Send(request));
    ASSERT_TRUE(answer(client, lines));
    ASSERT_EQ(lines.front(), "HTTP/1.1 200 OK");
    EXPECT_FALSE(has(lines, "Connection: close"));
  }
  test::TRawClient waiting;
  ASSERT_TRUE(waiting.Connect(S.Server.BoundPort()));
  ASSERT_TRUE(waiting.Send(request));
  ASSERT_TRUE(QueueReaches(1));
  // The next answer on a kept connection asks to close it; the client does,
  // as browsers do, and the waiting one is served at once (the idle
  // time-out is far longer than the wait).
  ASSERT_TRUE(kept[0].Send(request));
  ASSERT_TRUE(answer(kept[0], lines));
  EXPECT_TRUE(has(lines, "Connection: close"));
  kept[0].Close();
  ASSERT_TRUE(answer(waiting, lines));
  EXPECT_EQ(lines.front(), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace mrl
