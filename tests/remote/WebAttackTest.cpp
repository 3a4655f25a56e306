// The web server against hostile and careless clients: slow headers from one address leave others served, the JSON road serves only what the web user may see, guessing delays without locking out the right password, credentials without cookies keep one session, an archive streams in bounded memory, a second server cannot share the port, and no error text shows a folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#define MRL_ASAN 1
#endif
#endif

#include "core/Channel.h"
#include "core/Parameter.h"
#include "platform/MainThread.h"
#include "platform/Sqlite.h"
#include "tests/remote/WebTestSupport.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using test::Curl;
using test::TCurlReply;
using SteadyClock = std::chrono::steady_clock;

// A loopback connection from a chosen source address that speaks HTTP by
// hand: whole requests on a kept connection, or headers a line at a time.
class THTTPConnection {
 public:
  explicit THTTPConnection(uint16_t aPort, const char* aSource = "127.0.0.1") {
    FFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, aSource, &source.sin_addr);
    ::bind(FFd, reinterpret_cast<sockaddr*>(&source), sizeof source);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(aPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FConnected = ::connect(FFd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~THTTPConnection() {
    if (FFd >= 0) ::close(FFd);
  }
  THTTPConnection(const THTTPConnection&) = delete;
  bool Connected() const { return FConnected; }

  bool Send(const std::string& aBytes) {
    return ::send(FFd, aBytes.data(), aBytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(aBytes.size());
  }
  // Whatever arrived within the wait; false once the server closed.
  bool Poll(int aWaitMs) {
    pollfd p{FFd, POLLIN, 0};
    if (::poll(&p, 1, aWaitMs) <= 0) return true;
    char buffer[4096];
    const ssize_t n = ::recv(FFd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n <= 0) {
      FClosed = true;
      return false;
    }
    FReceived.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  // One whole answer (headers and a Content-Length body): its status, or 0.
  int Answer(int aTimeoutMs = 20000) {
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(aTimeoutMs);
    for (;;) {
      const std::size_t end = FReceived.find("\r\n\r\n");
      if (end != std::string::npos) {
        std::size_t length = 0;
        const std::size_t at = FReceived.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::stoul(FReceived.substr(at + 16));
        if (FReceived.size() >= end + 4 + length) {
          const int status = std::atoi(FReceived.c_str() + 9);
          FReceived.erase(0, end + 4 + length);
          return status;
        }
      }
      if (FClosed || SteadyClock::now() >= deadline) return 0;
      Poll(50);
    }
  }
  bool Closed() const { return FClosed; }
  const std::string& Received() const { return FReceived; }

 private:
  int FFd = -1;
  bool FConnected = false;
  bool FClosed = false;
  std::string FReceived;
};

class WebAttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::CurlPresent()) MRL_PEER_MISSING("curl is not installed");
    TWebServerLimits limits;
    limits.LoginFailureDelayMs = 0;
    S.Server.SetLimits(limits);
  }
  void Start() {
    S.Server.Activate();
    ASSERT_TRUE(S.Server.Listening());
  }
  TCurlReply Post(const std::string& aUser, const std::string& aBody, const char* aSource = "127.0.0.1") {
    return Curl({"--interface", aSource, "-u", aUser + ":pw", "-H", "Content-Type: application/json",
                 "--data-binary", aBody, S.URL("/")});
  }

  test::TWebStation S;
  test::TTestJournal J{S.FConfig.Root()};
};

TEST_F(WebAttackTest, SlowHeadersFromOneAddressLeaveOthersServed) {
  TWebServerLimits limits;
  limits.LoginFailureDelayMs = 0;
  limits.RequestReadTimeoutMs = 2000;
  S.Server.SetLimits(limits);
  Start();
  // As many slow clients as the server has threads, all from one address,
  // each sending a header line every half second (well within the time-out
  // of one read).
  const int threads = TWebServerLimits{}.ThreadCount;
  std::vector<std::unique_ptr<THTTPConnection>> slow;
  for (int i = 0; i < threads; ++i) {
    slow.push_back(std::make_unique<THTTPConnection>(S.Server.BoundPort()));
    ASSERT_TRUE(slow.back()->Connected());
    ASSERT_TRUE(slow.back()->Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  }
  // The address gets its share of the threads; the others are told to come back.
  std::size_t peakServed = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::size_t refused = 0;
        for (auto& c : slow) {
          c->Poll(0);
          refused += c->Received().rfind("HTTP/1.1 503", 0) == 0;
        }
        peakServed = std::max(peakServed, S.Server.Load().ServedConnections);
        return refused == slow.size() - static_cast<std::size_t>(limits.MaxConnectionsPerAddress);
      },
      20s));
  EXPECT_LE(peakServed, static_cast<std::size_t>(limits.MaxConnectionsPerAddress));
  // A client from another address is answered at once.
  const auto t0 = SteadyClock::now();
  const TCurlReply probe = Curl({"--interface", "127.0.0.2", "--max-time", "3", "-u", "full:pw", S.URL("/style.css")});
  EXPECT_EQ(probe.Status, 200);
  EXPECT_LT(SteadyClock::now() - t0, 3s);
  // The slow ones keep trickling; each is closed when its request has not
  // arrived whole within the bound, however often it sends.
  const auto deadline = SteadyClock::now() + 15s;
  bool allClosed = false;
  while (!allClosed && SteadyClock::now() < deadline) {
    allClosed = true;
    for (auto& c : slow) {
      if (c->Closed()) continue;
      c->Send("X-Slow: 1\r\n");
      c->Poll(0);
      allClosed = allClosed && c->Closed();
    }
    if (!allClosed) slow.front()->Poll(500);  // the attacker's pace
  }
  EXPECT_TRUE(allClosed);
  EXPECT_LT(SteadyClock::now() - t0, 12s);
  EXPECT_TRUE(WaitUntil([&] { return S.Server.Load().ServedConnections == 0; }, 10s));
}

TEST_F(WebAttackTest, TheJSONRoadServesWhatTheWebUserMaySee) {
  // The TCP server's own lists would give everything: they play no part here.
  S.TCP.SetFullAccess(true);
  const std::string field = S.A->Channels()[0]->Parameters()[0]->MeasureFieldName();
  S.A->InitializeDatabase();
  S.A->WriteToDatabaseDownload(1000, {{field, 1.5}}, TDevice::TDataSource::dsAutomaticStatistic);
  Start();
  struct TCase {
    const char* User;
    std::string Request;
    std::string Expected;  // a part of the answer
    bool Success;
  } cases[] = {
      // "viewer" may open "Цех 1" (device A) only, and has no grid permission.
      {"viewer", R"({"request":"list"})", "\"caption\":\"Цех 1\"", true},
      {"viewer", R"({"request":"data","device":"00000001"})", "\"techNumber\":\"00000001\"", true},
      {"viewer", R"({"request":"data","device":"00000002"})", "Доступ к прибору запрещён!", false},
      {"viewer", R"({"request":"archive","device":"00000002","start":0,"end":5000})", "Доступ к прибору запрещён!",
       false},
      {"viewer", R"({"request":"archive","device":"00000001","start":0,"end":5000})",
       "отсутствует в списке прав текущего пользователя!", false},
      {"viewer", R"({"request":"data"})", "Некорректное или отсутствующее значение поля device!", false},
      {"viewer", R"({"request":"ping"})", "\"mrlVersion\"", true},
      {"viewer", "[1]", "\"success\":false", false},
      {"full", R"({"request":"data","device":"00000002"})", "\"techNumber\":\"00000002\"", true},
      {"full", R"({"request":"archive","device":"00000001","start":0,"end":5000})", "\"rows\":1", true},
  };
  for (const TCase& c : cases) {
    const TCurlReply reply = Post(c.User, c.Request);
    EXPECT_EQ(reply.Status, 200) << c.User << " " << c.Request;
    EXPECT_NE(reply.Body.find(c.Expected), std::string::npos) << c.User << " " << c.Request << "\n" << reply.Body;
    EXPECT_EQ(reply.Body.rfind(c.Success ? "{\"success\":true" : "{\"success\":false", 0), 0u) << reply.Body;
  }
  // The viewer's LIST names no window it may not open.
  EXPECT_EQ(Post("viewer", R"({"request":"list"})").Body.find("Цех 2"), std::string::npos);
  // With the TCP server's lists empty the web user still reads what it may.
  S.TCP.SetFullAccess(false);
  EXPECT_NE(Post("full", R"({"request":"data","device":"00000002"})").Body.find("\"techNumber\""), std::string::npos);
}

TEST_F(WebAttackTest, GuessingIsDelayedPerAddressAndNameButTheRightPasswordIsNeverRefusedAsWrong) {
  TWebServerLimits limits;
  limits.LoginFailureDelayMs = 5000;
  S.Server.SetLimits(limits);
  Start();
  const auto get = [&](const std::string& aCredentials, const char* aSource) {
    std::vector<std::string> args{"--interface", aSource};
    if (!aCredentials.empty()) args.insert(args.end(), {"-u", aCredentials});
    args.push_back(S.URL("/style.css"));
    return Curl(args);
  };
  // A browser's first request carries no credentials: no failed login.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(get("", "127.0.0.1").Status, 401);
  EXPECT_EQ(get("full:pw", "127.0.0.1").Status, 200);
  // One wrong guess: the right password is told to come back, not refused as
  // wrong, from this address and, for this name, from any other.
  EXPECT_EQ(get("full:wrong", "127.0.0.1").Status, 401);
  for (const char* source : {"127.0.0.1", "127.0.0.3"}) {
    const TCurlReply delayed = get("full:pw", source);
    EXPECT_EQ(delayed.Status, 429) << source;
    EXPECT_GE(std::atoi(delayed.Header("retry-after").c_str()), 1) << source;
  }
  // Another user from an address that did not guess is not held up.
  EXPECT_EQ(get("viewer:pw", "127.0.0.4").Status, 200);
  // Once the delay is over the right password logs in.
  std::vector<int> statuses;
  EXPECT_TRUE(WaitUntil(
      [&] {
        statuses.push_back(get("full:pw", "127.0.0.3").Status);
        return statuses.back() == 200;
      },
      15s));
  for (int status : statuses) EXPECT_TRUE(status == 429 || status == 200) << status;
}

TEST_F(WebAttackTest, CredentialsWithoutCookiesKeepOneSessionAndNobodyIsPushedOut) {
  Start();
  const std::string jar = (S.FConfig.Root() / "viewer.txt").string();
  ASSERT_EQ(Curl({"-u", "viewer:pw", "-c", jar, S.URL("/style.css")}).Status, 200);
  // A script sending credentials and never the cookie, far more often than
  // the store has room.
  const std::string request =
      "GET /style.css HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic ZnVsbDpwdw==\r\n\r\n";
  int served = 0;
  test::OffMain([&] {
    for (int connection = 0; connection < 11; ++connection) {
      THTTPConnection c(S.Server.BoundPort());
      for (int i = 0; i < 100; ++i) {
        if (!c.Send(request)) break;
        served += c.Answer() == 200;
      }
    }
  });
  EXPECT_EQ(served, 1100);
  EXPECT_EQ(S.Server.SessionCount(), 2u);
  // The viewer's session lives on: its cookie alone still logs it in.
  EXPECT_EQ(Curl({"-b", jar, S.URL("/style.css")}).Status, 200);
  ASSERT_TRUE(J.Settle());
  std::size_t logins = 0;
  for (const TJournalEntry& e : J.FEntries) logins += e.Text.find("\"full\" вошёл") != std::string::npos;
  EXPECT_EQ(logins, 1u);

  // With the store full of live sessions a newcomer is refused; nobody is
  // pushed out for it.
  S.Server.Deactivate();
  TWebServerLimits limits;
  limits.LoginFailureDelayMs = 0;
  limits.MaxSessions = 2;
  S.Server.SetLimits(limits);
  Start();
  ASSERT_EQ(Curl({"-u", "viewer:pw", "-c", jar, S.URL("/style.css")}).Status, 200);
  ASSERT_EQ(Curl({"-u", "full:pw", S.URL("/style.css")}).Status, 200);
  EXPECT_EQ(Curl({"--interface", "127.0.0.2", "-u", "full:pw", S.URL("/style.css")}).Status, 503);
  EXPECT_EQ(Curl({"-b", jar, S.URL("/style.css")}).Status, 200);
}

// Bytes in use by the process: the live heap where the sanitizer keeps
// freed memory in quarantine (its resident size says nothing then), else
// the resident size.
int64_t MemoryInUse() {
#ifdef MRL_ASAN
  return static_cast<int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6) * 1024;
  return 0;
#endif
}

TEST_F(WebAttackTest, AMillionRowArchiveStreamsInBoundedMemory) {
  TDevice* device = test::AddDevice("Big", "00000077", {{9, {{90, true, 1}}}});
  SetDevicesTreeFrames({{S.W1, "Цех 1", {S.A->GUID(), device->GUID()}}, {S.W2, "Цех 2", {S.B->GUID()}}});
  constexpr int kRows = 1000000;
  {
    TSQLiteConnection db(device->DatabaseFile());
    db.ExecuteScript("INSERT INTO [STATISTIC] ([DataDateTime], " +
                     QuoteIdentifier(device->Channels()[0]->Parameters()[0]->MeasureFieldName()) +
                     ") WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " +
                     std::to_string(kRows) + ") SELECT k * 1000, k * 0.5 FROM n");
  }
  Start();
  const std::string command =
      "curl -s --max-time 300 -u full:pw -H 'Content-Type: application/json' --data-binary "
      "'{\"request\":\"archive\",\"device\":\"00000077\",\"start\":0,\"end\":9000000000}' " +
      test::ShellQuote(S.URL("/")) + " | wc -l";
  std::string lines;
  std::atomic<bool> done{false};
  const int64_t before = MemoryInUse();
  int64_t peak = before;
  std::thread client([&] {
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[64];
    while (pipe != nullptr && fgets(buffer, sizeof buffer, pipe) != nullptr) lines += buffer;
    if (pipe != nullptr) ::pclose(pipe);
    done.store(true);
  });
  WaitUntil(
      [&] {
        peak = std::max(peak, MemoryInUse());
        return done.load();
      },
      320s);
  client.join();
  EXPECT_EQ(std::atol(lines.c_str()), kRows + 1);
  // A million rows are about 90 MB of lines; the answer holds a block of them.
  EXPECT_LT(peak - before, int64_t{48} << 20) << "grew by " << (peak - before) / 1024 << " KiB";
}

TEST_F(WebAttackTest, ASecondServerCannotShareThePort) {
  Start();
  TWebServer second(S.Server.BoundPort(), "0.0.0.0");
  second.SetShouldBeActive(true);
  second.Activate();
  EXPECT_FALSE(second.Listening());
  ASSERT_TRUE(J.Settle());
  EXPECT_TRUE(J.Has("Критическая ошибка веб-сервера"));
  // The first one still answers every client.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Curl({"-u", "full:pw", S.URL("/style.css")}).Status, 200);
}

TEST_F(WebAttackTest, NoAnswerShowsAFolder) {
  // No style sheet deployed: the station's own is served.
  S.Server.SetStyleFolder((S.FConfig.Root() / "empty").string());
  Start();
  const TCurlReply style = Curl({"-u", "full:pw", S.URL("/style.css")});
  EXPECT_EQ(style.Status, 200);
  EXPECT_EQ(style.Header("content-type"), "text/css; charset=utf-8");
  EXPECT_NE(style.Body.find("#header"), std::string::npos);
  const std::string executableFolder = std::filesystem::read_symlink("/proc/self/exe").parent_path().string();
  for (const std::string& path : {std::string("/style.css"), std::string("/nope"), std::string("/?request=frame&guid=x")}) {
    const TCurlReply reply = Curl({"-u", "full:pw", S.URL(path)});
    EXPECT_EQ(reply.Body.find(S.FConfig.Root().string()), std::string::npos) << path << "\n" << reply.Body;
    EXPECT_EQ(reply.Body.find(executableFolder), std::string::npos) << path << "\n" << reply.Body;
  }
  // The conversion's message comes in the interface's language.
  EXPECT_NE(Curl({"-u", "full:pw", S.URL("/?request=frame&guid=x")}).Body.find("не является корректным значением GUID"),
            std::string::npos);
}

}  // namespace
}  // namespace mrl
