// Do the web server's downloads stream off the main thread, few at once, cut for a client that stops reading or a stop, while small requests are still answered?
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/MainThread.h"
#include "tests/remote/WebTestSupport.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

// A grid whose file is written piece by piece on the server's worker until
// it is whole, the answer is given up, or the test lets it end.
class TStreamingFrame final : public test::TFakeFrame {
 public:
  TStreamingFrame() : TFakeFrame(TWebFrameKind::Grid, "Streamed") {}

  TWebWriter PrepareSave(int, const TUser*) override {
    PreparedOnMain = IsMainThread();
    return [this](const TWebSink& aSink) {
      ++Running;
      const auto end = std::chrono::steady_clock::now() + 60s;
      try {
        for (std::size_t sent = 0; sent < Bytes && std::chrono::steady_clock::now() < end;) {
          if (Hold.load()) {
            aSink({});
            std::this_thread::yield();
            continue;
          }
          const std::string piece(std::min<std::size_t>(Piece, Bytes - sent), static_cast<char>('a' + sent % 26));
          aSink(piece);
          sent += piece.size();
        }
      } catch (...) {
        ++GivenUp;
        --Running;
        throw;
      }
      --Running;
    };
  }

  std::size_t Bytes = std::size_t{1} << 40;
  std::size_t Piece = 1 << 16;
  std::atomic<bool> Hold{false};
  std::atomic<int> Running{0}, GivenUp{0};
  std::atomic<bool> PreparedOnMain{false};
};

// A raw loopback client from aAddress that sends one request and then reads
// nothing: its receive buffer is small, so the server's writes soon wait.
int StalledClient(uint16_t aPort, const std::string& aRequest, const char* aAddress = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, aAddress, &from.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(aPort);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      ::send(fd, aRequest.data(), aRequest.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(aRequest.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class WebStreamingTest : public ::testing::Test {
 protected:
  void Start(const TWebServerLimits& aLimits) {
    SetWebFramesProvider([this] { return std::vector<std::shared_ptr<IWebFrame>>{Frame}; });
    S.Server.SetLimits(aLimits);
    S.Server.Activate();
    ASSERT_TRUE(S.Server.Listening());
  }
  void TearDown() override {
    for (int fd : FClients) ::close(fd);
    Frame->Hold = false;
  }
  static TWebServerLimits Limits() {
    TWebServerLimits limits;
    limits.LoginFailureDelayMs = 0;
    return limits;
  }
  std::string Query() const { return "/?request=grid&format=0&guid=" + GUIDToString(Frame->GUID()); }
  std::string Request() const {
    // "full:pw"
    return "GET " + Query() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic ZnVsbDpwdw==\r\n\r\n";
  }
  int Stall(const char* aAddress = "127.0.0.1") {
    const int fd = StalledClient(S.Server.BoundPort(), Request(), aAddress);
    if (fd >= 0) FClients.push_back(fd);
    return fd;
  }
  bool HeavyReach(std::size_t aCount) {
    return ::mrl::WaitUntil([&] { return S.Server.Load().HeavyAnswers == aCount; }, 20s);
  }

  test::TWebStation S;
  std::shared_ptr<TStreamingFrame> Frame = std::make_shared<TStreamingFrame>();
  std::vector<int> FClients;
};

TEST_F(WebStreamingTest, AWholeDownloadArrivesInChunksWrittenOffTheMainThread) {
  if (!test::CurlPresent()) GTEST_SKIP() << "curl is not installed";
  Start(Limits());
  Frame->Bytes = (std::size_t{8} << 20) + 123;
  Frame->Piece = 100000;
  const test::TCurlReply reply = test::Curl({"-u", "full:pw", S.URL(Query())});
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Header("transfer-encoding"), "chunked");
  EXPECT_NE(reply.Header("content-disposition").find("attachment"), std::string::npos);
  ASSERT_EQ(reply.Body.size(), Frame->Bytes);
  EXPECT_EQ(reply.Body.substr(0, 3), "aaa");
  EXPECT_EQ(reply.Body.back(), static_cast<char>('a' + (Frame->Bytes - 123) % 26));
  EXPECT_TRUE(Frame->PreparedOnMain.load()) << "the window's settings are copied on the main thread";
  EXPECT_EQ(Frame->GivenUp.load(), 0);
}

TEST_F(WebStreamingTest, AClientThatStopsReadingLosesItsAnswerWithinTheProgressBound) {
  TWebServerLimits limits = Limits();
  // Per write, the client would hold the worker for a minute.
  limits.WriteTimeoutMs = 60000;
  limits.ProgressWindowMs = 300;
  limits.ProgressMinBytes = 64 << 10;
  Start(limits);
  ASSERT_GE(Stall(), 0);
  ASSERT_TRUE(::mrl::WaitUntil([&] { return Frame->Running.load() == 1 || Frame->GivenUp.load() > 0; }, 20s));
  // Well within the write time-out: the answer is judged by its progress.
  EXPECT_TRUE(::mrl::WaitUntil([&] { return Frame->GivenUp.load() == 1; }, 20s)) << "the worker is still held";
  EXPECT_TRUE(HeavyReach(0));
}

TEST_F(WebStreamingTest, HeavyAnswersAreCappedInAllAndPerAddressWhileSmallRequestsAreAnswered) {
  if (!test::CurlPresent()) GTEST_SKIP() << "curl is not installed";
  TWebServerLimits limits = Limits();
  limits.MaxHeavyAnswers = 2;
  limits.MaxHeavyAnswersPerAddress = 1;
  Start(limits);
  Frame->Hold = true;
  ASSERT_GE(Stall("127.0.0.1"), 0);
  ASSERT_TRUE(HeavyReach(1));
  // The same address again is over its share; another address is served.
  const test::TCurlReply own = test::Curl({"-u", "full:pw", S.URL(Query())});
  EXPECT_EQ(own.Status, 503);
  EXPECT_EQ(own.Header("retry-after"), "5");
  ASSERT_GE(Stall("127.0.0.2"), 0);
  ASSERT_TRUE(HeavyReach(2));
  struct TCase {
    const char* Name;
    std::vector<std::string> Args;
    int Status;
  };
  const std::vector<TCase> cases = {
      {"download over the cap", {"-u", "full:pw", "--interface", "127.0.0.3", S.URL(Query())}, 503},
      {"window page over the cap", {"-u", "full:pw", S.URL("/?request=frame&guid=" + GUIDToString(Frame->GUID()))}, 503},
      {"home page", {"-u", "full:pw", S.URL("/")}, 200},
      {"picture", {"-u", "full:pw", S.URL("/favicon.ico")}, 200},
      {"login", {"-u", "viewer:pw", S.URL("/")}, 200},
      {"device page", {"-u", "full:pw", S.URL("/?request=device&guid=" + GUIDToString(S.A->GUID()))}, 200},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const test::TCurlReply reply = test::Curl(c.Args);
    EXPECT_EQ(reply.Status, c.Status) << reply.Body;
  }
  // The answers go on once let; their end frees the places.
  Frame->Hold = false;
  for (int fd : FClients) ::shutdown(fd, SHUT_RDWR);
  EXPECT_TRUE(HeavyReach(0));
  Frame->Bytes = 100000;
  const test::TCurlReply again = test::Curl({"-u", "full:pw", S.URL(Query())});
  EXPECT_EQ(again.Status, 200);
  EXPECT_EQ(again.Body.size(), 100000u);
}

TEST_F(WebStreamingTest, AStopCutsTheAnswersBeingWritten) {
  Start(Limits());
  Frame->Hold = true;
  ASSERT_GE(Stall(), 0);
  ASSERT_GE(Stall("127.0.0.2"), 0);
  ASSERT_TRUE(::mrl::WaitUntil([&] { return Frame->Running.load() == 2; }, 20s));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    S.Server.Deactivate();
    stopped = true;
  });
  // The main thread keeps serving its queue while the server stops.
  const bool ended = ::mrl::WaitUntil([&] { return stopped.load(); }, 5s);
  stopper.join();
  EXPECT_TRUE(ended) << "the stop waited for the answers";
  EXPECT_EQ(Frame->GivenUp.load(), 2);
  EXPECT_EQ(Frame->Running.load(), 0);
}

}  // namespace
}  // namespace mrl
