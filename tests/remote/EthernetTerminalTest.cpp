// Does the Ethernet remote-instance terminal send the exact request lines, read answers up to 16 MiB, and give up within its 3 s and 15 s limits against bad servers?
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/IniFiles.h"
#include "remote/devices/CommunicationTerminalMRLEthernet.h"
#include "remote/devices/RemoteConnection.h"
#include "remote/tcpjson/TCPServer.h"
#include "tests/remote/RemoteFixtures.h"
#include "tests/remote/RawClient.h"
#include "tests/remote/ScriptedServer.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using TPlainJSON = nlohmann::json;

// Only fills in the settings. The default number is the one that the real-server test gives its
// device, so a test that needs a failing lookup passes another.
std::shared_ptr<TCommunicationTerminalMRLEthernet> Terminal(uint16_t aPort, const std::string& aTechNumber = "00000007") {
  auto t = std::make_shared<TCommunicationTerminalMRLEthernet>();
  t->SetHost("127.0.0.1");
  t->SetPort(aPort);
  t->SetTechNumber(aTechNumber);
  return t;
}

TEST(EthernetTerminalTest, SettingsAndNameAreKept) {
  TCommunicationTerminalMRLEthernet t;
  EXPECT_EQ(t.Port(), 15445);
  EXPECT_EQ(t.Description(), "[Talvo Mirelon (TCP/IP)]");
  t.SetHost("station-b");
  t.SetPort(16000);
  t.SetTechNumber("12345678");
  TMemIniFile ini;
  t.Save(ini, "Terminal");
  // The whole section is compared, so a new, renamed or reordered key shows up here. The first
  // entry stores the class name, the same text by which the terminal class can be looked up.
  EXPECT_EQ(ini.ReadSectionValues("Terminal"),
            (std::vector<std::string>{"Terminal=TCommunicationTerminalMRLEthernet", "Host=station-b", "Port=16000",
                                      "TechNumber=12345678"}));
  TCommunicationTerminalMRLEthernet loaded;
  loaded.Load(ini, "Terminal");
  EXPECT_EQ(loaded.Host(), "station-b");
  EXPECT_EQ(loaded.Port(), 16000);
  EXPECT_EQ(loaded.TechNumber(), "12345678");
}

TEST(EthernetTerminalTest, RequestLinesAreCompactJSONAsSpecified) {
  // One scripted line answers all four requests. It announces zero rows, so Archive is complete
  // after the header and does not wait for more. The quote in the number is there to check
  // escaping: 0000"7 has to travel as 0000\"7.
  test::TScriptedServer server("{\"success\":true,\"data\":{\"id\":1,\"rows\":0}}\r\n");
  auto t = Terminal(server.Port(), "0000\"7");
  std::string answer;
  std::vector<std::string> rows;
  EXPECT_TRUE(t->Ping(answer));
  EXPECT_TRUE(t->List(answer));
  EXPECT_TRUE(t->Data(answer, "values"));
  // The start is negative and the end does not fit in 32 bits, so both must be handled as signed
  // 64-bit numbers. A null progress callback is accepted.
  EXPECT_TRUE(t->Archive(-5, 1700000000000, rows, nullptr));
  EXPECT_TRUE(rows.empty());
  // Compared byte by byte: no spaces, CRLF at the end and "request" first. A JSON type that sorts
  // its keys would put "device" in front and fail.
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{
                                   "{\"request\":\"ping\"}\r\n",
                                   "{\"request\":\"list\"}\r\n",
                                   "{\"request\":\"data\",\"device\":\"0000\\\"7\",\"type\":\"values\"}\r\n",
                                   "{\"request\":\"archive\",\"device\":\"0000\\\"7\",\"start\":-5,\"end\":1700000000000}\r\n",
                               }));
}

TEST(EthernetTerminalTest, AnswersOfTheRealServerComeBackUnchanged) {
  test::TTempConfig config;
  TDevice* device = test::AddDevice("Mirror me", "00000007", {{1, {{10, true}}}});
  TTCPServer server(0, "127.0.0.1");
  server.SetShouldBeActive(true);
  // Without this the server would refuse the device, as no device or window has been allowed.
  server.SetFullAccess(true);
  server.Activate();
  // The server was built with port 0, so the system chooses a free port, which is known only after
  // Activate.
  auto t = Terminal(server.BoundPort());
  std::string answer;
  test::OffMain([&] {
    ASSERT_TRUE(t->Data(answer, "full"));
    // The answer has to match the device's document exactly, with the line end already removed.
    EXPECT_EQ(answer, "{\"success\":true,\"data\":" + device->FullJSON() + "}");
    auto unknown = Terminal(server.BoundPort(), "99999999");
    // Data returns true for an error answer as well. The result says that a line was received, not
    // that the request succeeded, so callers have to look into the answer.
    ASSERT_TRUE(unknown->Data(answer, "full"));
    EXPECT_EQ(answer, TCPServerErrorLine("Прибор не найден!"));
  });
}

TEST(EthernetTerminalTest, LongAnswerLinesUpTo16MiBAreRead) {
  // The padding alone is 1,048,576 characters, so the line has to be put together from many reads.
  const std::string big = "{\"success\":true,\"data\":{\"pad\":\"" + std::string(1 << 20, 'x') + "\"}}";
  test::TScriptedServer server(big + "\r\n");
  std::string answer;
  EXPECT_TRUE(Terminal(server.Port())->Data(answer, "full"));
  EXPECT_EQ(answer, big);
  // The line does end, but only after ten characters more than the limit. The call must fail on
  // the length and not wait for the line feed.
  test::TScriptedServer huge(std::string(RemoteAnswerLineLimit + 10, 'y') + "\n");
  EXPECT_FALSE(Terminal(huge.Port())->Data(answer, "full"));
}

TEST(EthernetTerminalTest, HeaderCheck) {
  struct TCase {
    const char* Line;
    bool Ok;
    int64_t Rows;
  };
  // A header counts when "success" is a boolean and "data" is an object whose "rows" is a
  // non-negative integer within int64_t. That is why success false with 0 rows passes, while
  // "yes", -1, 1.5 and 18446744073709551615, which is 2^64 - 1, do not. JSON that is cut off gives
  // false, not an exception.
  const TCase cases[] = {
      {R"({"success":true,"data":{"id":1,"rows":3}})", true, 3},
      {R"({"success":false,"data":{"rows":0}})", true, 0},
      {R"({"success":false,"error":"Прибор не найден!"})", false, 0},
      {R"({"success":"yes","data":{"rows":1}})", false, 0},
      {R"({"success":true,"data":{"rows":-1}})", false, 0},
      {R"({"success":true,"data":{"rows":1.5}})", false, 0},
      {R"({"success":true,"data":[1]})", false, 0},
      {R"({"success":true,"data":{"rows":18446744073709551615}})", false, 0},
      {R"({"success":tr)", false, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Line);
    int64_t rows = 0;
    EXPECT_EQ(ParseArchiveHeader(c.Line, rows), c.Ok);
    // The row count is compared only for accepted headers; what a rejected one leaves in it is not
    // fixed here.
    if (c.Ok) EXPECT_EQ(rows, c.Rows);
  }
  int64_t rows = 0;
  // Valid JSON that is not an object at the top throws instead of returning false, so a caller has
  // to be ready for both outcomes.
  EXPECT_THROW(ParseArchiveHeader("[1,2]", rows), std::runtime_error);
}

TEST(EthernetTerminalTest, ProgressCallbackCanAbandonAnArchive) {
  // Two rows are announced and one is sent. Progress starts at 0 and reaches 50 after the first
  // row, one of two. The callback throws there, so the call ends without waiting for the row that
  // never comes.
  test::TScriptedServer server(
      "{\"success\":true,\"data\":{\"id\":1,\"rows\":2}}\r\n{\"success\":true,\"data\":{\"timestamp\":1,\"parameters\":[]}}\r\n");
  std::vector<int> seen;
  std::vector<std::string> rows;
  EXPECT_THROW(Terminal(server.Port())->Archive(0, 1, rows,
                                                [&](int p) {
                                                  seen.push_back(p);
                                                  if (p >= 50) throw std::runtime_error("cancelled");
                                                }),
               std::runtime_error);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), 0);
  // No report may follow the one that threw.
  EXPECT_EQ(seen.back(), 50);
}

// The limits themselves: these cases wait out the real time-outs.
TEST(EthernetTerminalTest, NoListenerFailsAtOnceAndAFullBacklogWithinTheConnectTimeOut) {
  std::string answer;
  uint16_t closedPort;
  {
    // The inner scope destroys this server again, which leaves a port number that was just valid
    // and has no listener. Connecting to it is refused at once.
    test::TScriptedServer gone("");
    closedPort = gone.Port();
  }
  auto started = SteadyClock::now();
  EXPECT_FALSE(Terminal(closedPort)->Ping(answer));
  std::vector<std::string> rows;
  EXPECT_FALSE(Terminal(closedPort)->Archive(0, 1, rows, nullptr));
  // Both calls together must stay below the limit of a single connect, which shows that neither
  // waited for it.
  EXPECT_LT(SteadyClock::now() - started, 3s);

  // A listener that never accepts and whose queue is full drops the SYNs.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in the address is still 0, so the system picks one, and getsockname reads it back for
  // the clients below.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(fd, 0), 0);
  socklen_t l = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &l);
  std::vector<test::TRawClientFd> fillers;
  // Four connections are more than a backlog of 0 is meant to hold. The vector keeps them open
  // while the ping runs, as a freed place in the queue could let it connect.
  for (int i = 0; i < 4; ++i) fillers.emplace_back(ntohs(a.sin_port));
  started = SteadyClock::now();
  EXPECT_FALSE(Terminal(ntohs(a.sin_port))->Ping(answer));
  const auto took = SteadyClock::now() - started;
  // The lower bound sits 100 ms under the 3 s limit to allow for timer rounding, and the upper one
  // leaves room for a busy machine.
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 6s);
  ::close(fd);
}

TEST(EthernetTerminalTest, SilentServerCostsTheReadTimeOut) {
  // With an empty script the connection succeeds and nothing is ever sent, so the time measured is
  // the wait for an answer and not for the connect.
  test::TScriptedServer server("");
  std::string answer;
  auto started = SteadyClock::now();
  EXPECT_FALSE(Terminal(server.Port())->Data(answer, "values"));
  auto took = SteadyClock::now() - started;
  EXPECT_GE(took, 14900ms);
  EXPECT_LT(took, 20s);
  std::vector<std::string> rows;
  // The clock is restarted because Archive waits for its header on a connection of its own, at the
  // full price of another 15 s.
  started = SteadyClock::now();
  EXPECT_FALSE(Terminal(server.Port())->Archive(0, 1, rows, nullptr));
  took = SteadyClock::now() - started;
  EXPECT_GE(took, 14900ms);
  EXPECT_LT(took, 20s);
}

TEST(EthernetTerminalTest, ShortArchiveFailsTheCallAfterTheReadTimeOut) {
  test::TScriptedServer server(
      "{\"success\":true,\"data\":{\"id\":1,\"rows\":3}}\r\n{\"success\":true,\"data\":{\"timestamp\":1,\"parameters\":[]}}\r\n");
  std::vector<std::string> rows;
  const auto started = SteadyClock::now();
  EXPECT_FALSE(Terminal(server.Port())->Archive(0, 1, rows, nullptr));
  const auto took = SteadyClock::now() - started;
  // The row that did arrive stays in the vector although the call failed, so a caller must not
  // take a filled vector for a complete archive.
  EXPECT_EQ(rows.size(), 1u);
  // The first missing row fails the call; the second is not awaited.
  EXPECT_GE(took, 14900ms);
  // Two rows are missing. Waiting for each would take 30 s, so staying under 25 s proves that the
  // call gave up after the first.
  EXPECT_LT(took, 25s);
}

}  // namespace
}  // namespace mrl
