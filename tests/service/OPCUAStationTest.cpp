// Does MRLService serve a real OPC UA client (node-opcua) on the files a user would have: its users and their windows, a calculator's value as stored, its raw history in pages, subscriptions and threshold events, the certificate trust, the switches, hostile transports and a host opening sessions without end, and a stop within 5 s?
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/IniFiles.h"
#include "opcserver/ua/UaBinary.h"
#include "opcserver/ua/UaFraming.h"
#include "opcserver/ua/UaStructures.h"
#include "core/Users.h"
#include "peers/MosquittoBroker.h"
#include "platform/Clock.h"
#include "platform/Sqlite.h"
#include "support/StationProcess.h"
#include "support/StationWeb.h"
#include "support/UaPeer.h"

namespace mrl::opcuastation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// These GUIDs tie the test's files together: kBoiler names the device file and its database,
// kValue the column of stored values and the OPC UA node, and kWindow the devices' tree file and
// the object given to users.
constexpr const char* kBoiler = "{0C0A00A1-0000-4000-8000-000000000001}";
constexpr const char* kValue = "{0C0A00A1-0000-4000-8000-00000000A001}";
constexpr const char* kWindow = "{0C0A00A1-0000-4000-8000-0000000000F1}";
// Chosen against the page size of 400 asked for below: 1000 rows come as 400 + 400 + 200, so both
// full pages and a last partial one are met.
constexpr int kStoredRows = 1000;

// Replaces the whole file. Binary mode keeps the \r\n of the texts as written.
void Write(const fs::path& aFile, const std::string& aText) { std::ofstream(aFile, std::ios::binary) << aText; }

// A program user as the users' dialog saves one.
void WriteUser(const fs::path& aConfig, const char* aName, const char* aPassword, bool aOPCAccess) {
  // Takes the first free section: with no users yet the name is User0, and a second call finds
  // that one and writes User1. Call it before the station starts, as the tests do.
  TMemIniFile ini((aConfig / "users.ini").string());
  int index = 0;
  while (ini.SectionExists("User" + std::to_string(index))) ++index;
  TUser user(NewGUID());
  user.SetName(aName);
  user.SetPasswordHash(TUser::HashPassword(aPassword));
  // Only the right to the OPC server depends on aOPCAccess; the window is given to either kind of
  // user, so two users can differ in that right alone.
  if (aOPCAccess) user.SetPermissions({TUserPermission::upOPCServerAccess});
  user.SetObjects({StringToGUID(kWindow)});
  user.SaveUser(ini, "User" + std::to_string(index));
  ini.UpdateFile();
}

// The last line of the client script's output that is its JSON answer.
json Answer(const TProcessResult& aRun) {
  // Goes through the output line by line and keeps the last one that starts with a brace, so log
  // lines before the answer do no harm. A last line without a newline counts too.
  std::string last;
  std::size_t at = 0;
  while (at < aRun.output.size()) {
    const std::size_t eol = aRun.output.find('\n', at);
    const std::string line = aRun.output.substr(at, eol == std::string::npos ? std::string::npos : eol - at);
    if (!line.empty() && line.front() == '{') last = line;
    if (eol == std::string::npos) break;
    at = eol + 1;
  }
  // No answer at all becomes an object with the whole output under "fatal", which then shows in
  // the failing check's dump. A broken JSON line gives a discarded value instead of an exception,
  // because exceptions are switched off here.
  return last.empty() ? json{{"fatal", aRun.output}} : json::parse(last, nullptr, false);
}

// The resident memory of a process, in KiB (0 when it cannot be read).
long ResidentKiB(pid_t aPid) {
  // Linux writes the line as "VmRSS:", blanks, a number and "kB". Cutting 6 characters removes the
  // label, and stol skips the blanks and stops before the unit.
  std::ifstream status("/proc/" + std::to_string(aPid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// A raw opc.tcp peer that sends what no well-behaved client would: a
// blocking socket whose every read and write has a deadline.
class TRawPeer {
 public:
  // Connects to the loopback address at once. A failure is only remembered, so ask Connected()
  // before sending. Close-on-exec keeps the socket out of the programs the test starts, which
  // could otherwise hold the connection open.
  explicit TRawPeer(uint16_t aPort) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(aPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~TRawPeer() { ::close(fd_); }
  bool Connected() const { return connected_; }
  // False once the peer is gone or does not take the bytes within aWait.
  bool Send(const ua::TByteString& aBytes, std::chrono::milliseconds aWait = 2000ms) {
    // Sends in as many pieces as the socket takes, moving on by the count accepted. aWait applies
    // to each wait for room and starts anew after every piece.
    std::size_t at = 0;
    while (at < aBytes.size()) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, static_cast<int>(aWait.count())) <= 0 || (p.revents & (POLLERR | POLLHUP)) != 0) return false;
      // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE
      // and end the test program; here it becomes a plain false, which the tests read as a
      // refusal.
      const ssize_t n = ::send(fd_, aBytes.data() + at, aBytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  // The next chunk; nullopt when the connection closed or nothing came in time.
  std::optional<ua::TUaChunk> Receive(std::chrono::milliseconds aWait = 5000ms) {
    ua::TUaChunkReader reader(1u << 20);
    reader.Feed(pending_.data(), pending_.size());
    pending_.clear();
    // The deadline is set once and the time left is worked out anew in each pass, so a peer
    // trickling bytes cannot stretch it: after 3000 of 5000 ms the next poll gets at most 2000.
    const auto until = SteadyClock::now() + aWait;
    ua::TUaChunk chunk;
    while (!reader.Next(chunk)) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      uint8_t buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      reader.Feed(buffer, static_cast<std::size_t>(n));
    }
    return chunk;
  }
  // Whether the server closed the connection (or said why) within aWait.
  bool Closed(std::chrono::milliseconds aWait) {
    // Waits in slices of 200 ms, so it may overrun aWait by up to one slice. Other data is read
    // and dropped; an end of stream, a socket error or a read starting with "ERR" counts as
    // closed.
    for (const auto until = SteadyClock::now() + aWait; SteadyClock::now() < until;) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      uint8_t buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return true;
      if (n >= 3 && std::string(reinterpret_cast<char*>(buffer), 3) == "ERR") return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  ua::TByteString pending_;
};

// A chunk's 8-byte header before aBody.
ua::TByteString Chunk(const char* aType, char aFinal, const ua::TByteString& aBody) {
  // The size field counts the header as well and goes out lowest byte first. A body of 8016 bytes
  // gives 8024, or 0x1F58, sent as 58 1F 00 00. aType must have at least three characters.
  ua::TByteString out(aType, aType + 3);
  out.push_back(static_cast<uint8_t>(aFinal));
  const uint32_t size = static_cast<uint32_t>(aBody.size() + 8);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
  out.insert(out.end(), aBody.begin(), aBody.end());
  return out;
}

// Gives each test its own station folder, port and client key store, with one calculator placed in
// one window. A test writes Settings and any users first, then starts the station as a local
// object, waits for the listening line and only then runs clients.
class OPCUAStation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string log;
    // A missing node-opcua skips the test instead of failing it; after a skip in SetUp the test
    // body does not run.
    if (!test::PrepareUaPeer(log)) GTEST_SKIP() << "node-opcua could not be installed: " << log;
    // The same number goes into opcua.ini and into the clients' URL, so it is picked once and kept
    // for the whole test.
    port_ = test::FreeLoopbackPort();
    clientPki_ = folder_.Config().parent_path() / "client-pki";
    folder_.AddCalculator(kBoiler, "Котельная", 1000, kValue, "2+3", {});
    test::WriteStationFile(folder_.Config() / "devicestrees" / (std::string(kWindow) + ".ini"),
                           test::FrameSection(kWindow, "Цех") + "[Device0]\r\nGUID=" + kBoiler + "\r\n");
  }
  // aSwitches is pasted in as complete lines, so each has to end with \r\n. The security modes are
  // a comma-separated list, such as "None,SignAndEncrypt".
  void Settings(const std::string& aSwitches, const std::string& aModes, bool aAnonymous) {
    Write(folder_.Config() / "opcserver.ini", "[OPCServer]\r\n" + aSwitches);
    Write(folder_.Config() / "opcua.ini", "[OPCUA]\r\nActive=1\r\nPort=" + std::to_string(port_) +
                                              "\r\nSecurityModes=" + aModes +
                                              "\r\nAllowAnonymous=" + (aAnonymous ? "1" : "0") + "\r\n");
  }
  // Runs the client script with aSpec (url, pki and mode filled in).
  json Client(json aSpec, const char* aMode = "None") {
    // aSpec is a copy, so the caller's object stays as it was, and any url, pki or mode in it is
    // overwritten. Each call in a test uses the same key store, which the trust check needs: the
    // certificate accepted must be the one presented again.
    aSpec["url"] = "opc.tcp://127.0.0.1:" + std::to_string(port_);
    aSpec["pki"] = clientPki_.string();
    aSpec["mode"] = aMode;
    const TProcessResult run = test::RunUaPeer("station_client.js", {aSpec.dump()}, 90s);
    // A timeout is recorded but does not stop the test; the caller still gets whatever answer the
    // output holds.
    EXPECT_FALSE(run.timedOut) << run.output;
    return Answer(run);
  }
  std::string NodeOfValue() const { return std::string("ns=1;s=") + kValue; }
  fs::path Database() const { return folder_.Config() / "databases" / (std::string(kBoiler) + ".sqlite3"); }
  // Opens the database afresh on each call, since it is polled while the service may still be
  // creating it. A database error, an empty table and a NULL value all give nullopt, which the
  // waiting loop takes as "not yet".
  std::optional<double> LastStored() const {
    try {
      TSQLiteConnection db(Database().string(), {false, false});
      TSQLiteStatement q = db.Prepare(std::string("SELECT [") + kValue +
                                      "__measure] FROM [STATISTIC] ORDER BY [DataDateTime] DESC LIMIT 1");
      if (q.Step() && !q.IsNull(0)) return q.ColumnDouble(0);
    } catch (const ESQLiteError&) {
    }
    return std::nullopt;
  }
  // An ASSERT that fails here leaves only this function, and the calling test goes on. WIFEXITED
  // comes first because the exit code means something only when the process was not killed by a
  // signal. The search for "Sanitizer" catches sanitizer reports on the error stream.
  void StopWithinFiveSeconds(TStationProcess& aStation) {
    aStation.Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(aStation.WaitForExit(5s, status)) << "still running 5 s after SIGTERM";
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << aStation.Errors();
    EXPECT_EQ(aStation.Errors().find("Sanitizer"), std::string::npos) << aStation.Errors();
  }

  // Station processes are locals of the test bodies, so they are destroyed before this folder,
  // which they run in.
  TStationFolder folder_;
  uint16_t port_ = 0;
  fs::path clientPki_;
};

TEST_F(OPCUAStation, ClientsLogOnBrowseReadAndPageTheHistoryOfTheService) {
  // Anonymous logon is allowed here, yet the test expects it to be refused: the users written next
  // are what makes the difference. The test of the switches has no users and gets in without a
  // name.
  Settings("DA2Active=1\r\nHDAActive=1\r\nAEActive=1\r\nSPActive=1\r\n", "None,SignAndEncrypt", true);
  WriteUser(folder_.Config(), "operator", "pw", true);
  WriteUser(folder_.Config(), "viewer", "pw", false);

  // A first run makes the calculator's database; 1,000 older rows go into it.
  const int64_t from = (NowUnixMs() / 1000 - 3 * kStoredRows) * 1000;
  {
    TStationProcess first(folder_.Binary(), {"-portable"});
    ASSERT_TRUE(first.Started());
    // Returns as soon as one value is stored, or after 30 s. The text waited for is not expected
    // to appear, so each call serves as a pause of up to 100 ms.
    for (const auto until = SteadyClock::now() + 30s; SteadyClock::now() < until && !LastStored();)
      first.WaitForOutput("\x01never", 100ms);
    ASSERT_TRUE(LastStored()) << first.Output() << first.Errors();
    // The first run has to end before the rows are inserted, so that the test does not write to a
    // database the service is using and the second run starts with the full history.
    StopWithinFiveSeconds(first);
  }
  {
    TSQLiteConnection db(Database().string());
    // One transaction makes the 1000 inserts a single commit; otherwise SQLite would commit each
    // row on its own, which is much slower.
    db.BeginTransaction();
    TSQLiteStatement insert = db.Prepare(std::string("INSERT INTO [STATISTIC] ([DataDateTime], [DataSource], "
                                                     "[InsertDateTime], [") +
                                         kValue + "__measure]) VALUES (?, 0, ?, ?)");
    // Row i lies i seconds after from and holds the value i, so a value also tells its place. from
    // is 3000 s back, so the rows end about 2001 s before now, well clear of the row the first run
    // polled.
    for (int i = 0; i < kStoredRows; ++i) {
      insert.Bind(1, static_cast<int64_t>(from + i * 1000LL)).Bind(2, static_cast<int64_t>(from + i * 1000LL)).Bind(3, static_cast<double>(i));
      insert.Execute();
      // A stepped SQLite statement must be reset before it can be bound and run again.
      insert.Reset();
    }
    db.Commit();
  }

  TStationProcess station(folder_.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  // Without this wait the client could try to connect before the port is open.
  ASSERT_TRUE(station.WaitForOutput("OPC UA server listens on port " + std::to_string(port_), 60s))
      << station.Output() << station.Errors();

  // The names lead from the window down to the value and are matched against what the server
  // shows, so the blank at the end of the last one belongs there.
  const json path = {{"op", "browse"}, {"path", {"Цех", "Котельная [1000]", "(0) Расчёт", "(0) V "}}};
  const json operatorRun = Client({{"user", "operator"},
                                   {"password", "pw"},
                                   {"steps",
                                    {path,
                                     {{"op", "read"}, {"nodeId", NodeOfValue()}},
                                     {{"op", "history"},
                                      {"nodeId", NodeOfValue()},
                                      {"start", from},
                                      // The end is not part of the range, as for HDA clients.
                                      {"end", from + kStoredRows * 1000LL},
                                      {"numValues", 400}}}}});
  // The answers under "steps" stand in the order asked: browse, read, history. They are looked at
  // only once the logon is known to have worked.
  ASSERT_EQ(operatorRun.value("session", ""), "ok") << operatorRun.dump();
  const json& steps = operatorRun["steps"];
  EXPECT_EQ(steps[0].value("nodeId", ""), NodeOfValue()) << steps[0].dump();
  EXPECT_EQ(steps[1].value("status", ""), "Good") << steps[1].dump();
  ASSERT_TRUE(LastStored());
  // A poll may fall between the client's read and this query, but the formula 2+3 gives 5 each
  // time, so the two still agree. The inserted rows are older and cannot be the newest one.
  EXPECT_EQ(steps[1].value("value", -1.0), *LastStored()) << steps[1].dump();
  // The last row lies at from + 999000 ms and the range ends at from + 1000000, so leaving out the
  // end loses no row. Values 0 and 999 at the ends show that the pages were joined without a gap
  // there.
  EXPECT_EQ(steps[2].value("count", 0), kStoredRows) << steps[2].dump();
  EXPECT_EQ(steps[2].value("pages", 0), 3) << steps[2].dump();
  EXPECT_EQ(steps[2]["first"].value("value", -1.0), 0.0) << steps[2].dump();
  EXPECT_EQ(steps[2]["last"].value("value", -1.0), kStoredRows - 1.0) << steps[2].dump();

  // Who may not come in.
  struct Refusal {
    const char* Name;
    json Spec;
    const char* Status;
  };
  const Refusal refusals[] = {
      {"anonymous while private security checks", json::object(), "BadIdentityTokenRejected"},
      {"a wrong password", {{"user", "operator"}, {"password", "guess"}}, "BadUserAccessDenied"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.Name);
    const json run = Client(r.Spec);
    // The status is searched for within the text, because the client reports it as part of a
    // longer message.
    EXPECT_NE(run.value("session", "").find(r.Status), std::string::npos) << run.dump();
  }

  // SignAndEncrypt: the client's certificate is refused until the
  // administrator moves it from rejected/ to trusted/.
  const fs::path pki = folder_.Config() / "pki";
  const json untrusted = Client({{"user", "operator"}, {"password", "pw"}}, "SignAndEncrypt");
  EXPECT_NE(untrusted.value("connect", ""), "ok") << untrusted.dump();
  std::vector<fs::path> rejected;
  if (fs::exists(pki / "rejected"))
    for (const auto& e : fs::directory_iterator(pki / "rejected")) rejected.push_back(e.path());
  // One client key store means one certificate. Stopping here also protects rejected[0] below from
  // an empty list.
  ASSERT_EQ(rejected.size(), 1u) << untrusted.dump();
  // The file is moved while the station runs, so the new trust has to take effect without a
  // restart.
  fs::rename(rejected[0], pki / "trusted" / rejected[0].filename());
  // The refused logon above still slows this host down: wait it out.
  const json secured = [&] {
    // Only BadUserAccessDenied is tried again; success or any other error ends the loop at once.
    // Forty pauses of 250 ms allow 10 s, plus the time the client runs take.
    json run;
    for (int i = 0; i < 40; ++i) {
      run = Client({{"user", "operator"}, {"password", "pw"}, {"steps", {{{"op", "read"}, {"nodeId", NodeOfValue()}}}}},
                   "SignAndEncrypt");
      if (run.value("session", "").find("BadUserAccessDenied") == std::string::npos) break;
      station.WaitForOutput("\x01never", 250ms);
    }
    return run;
  }();
  ASSERT_EQ(secured.value("session", ""), "ok") << secured.dump();
  EXPECT_EQ(secured["steps"][0].value("status", ""), "Good") << secured.dump();

  // A host opening sessions without end gets its share, and others are served.
  const json flood = Client({{"sessions", 1000}});
  // Of the 1000 sessions asked for, exactly ten are made, and the next one must be refused with a
  // status that names the reason. The logon after it comes from the same loopback address, so the
  // flood must not leave that address locked out.
  EXPECT_EQ(flood["sessions"].value("made", 0), 10) << flood.dump();
  EXPECT_NE(flood["sessions"].value("refusal", "").find("BadTooManySessions"), std::string::npos) << flood.dump();
  const json after = Client({{"user", "operator"}, {"password", "pw"}, {"steps", {path}}});
  EXPECT_EQ(after.value("session", ""), "ok") << after.dump();

  StopWithinFiveSeconds(station);
}

TEST_F(OPCUAStation, TheSwitchesTurnOffTheServicesTheyStandFor) {
  // No users: anonymous from this computer, every switch off.
  Settings("DA2Active=0\r\nHDAActive=0\r\nAEActive=0\r\nSPActive=1\r\n", "None", true);
  TStationProcess station(folder_.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("OPC UA server listens on port " + std::to_string(port_), 60s))
      << station.Output() << station.Errors();
  const int64_t now = NowUnixMs();
  const json run = Client({{"steps",
                            {{{"op", "browse"}, {"path", {"Цех"}}},
                             {{"op", "read"}, {"nodeId", NodeOfValue()}},
                             {{"op", "history"}, {"nodeId", NodeOfValue()}, {"start", now - 60000}, {"end", now}}}}});
  // Switching the services off does not close the server: a session still opens, and each request
  // is then turned down in its own way.
  ASSERT_EQ(run.value("session", ""), "ok") << run.dump();
  EXPECT_EQ(run["steps"][0].value("error", ""), "not found") << run.dump();
  // Listing what was seen proves that the device tree is absent, not merely that one name was
  // missed.
  EXPECT_EQ(run["steps"][0]["seen"], json({"Server"})) << run.dump();
  // The client knows the node's id without browsing, so hiding the tree is not enough; the read
  // itself has to be refused.
  EXPECT_EQ(run["steps"][1].value("status", ""), "BadNotReadable") << run.dump();
  EXPECT_NE(run["steps"][2].value("error", "").find("BadServiceUnsupported"), std::string::npos) << run.dump();
  StopWithinFiveSeconds(station);
}

TEST_F(OPCUAStation, SubscriptionsFollowThePollsAndTheServerObjectSendsTheThresholdsEvents) {
  // The threshold section is appended to the device file that SetUp wrote, and this must happen
  // before the station starts. The temporary stream closes at the end of its statement, so the
  // text is in the file by then.
  Settings("DA2Active=1\r\nHDAActive=1\r\nAEActive=1\r\nSPActive=1\r\n", "None", true);
  // The calculator's 5 lies above its threshold at every poll.
  std::ofstream(folder_.Config() / "devices" / (std::string(kBoiler) + ".ini"), std::ios::binary | std::ios::app)
      << "\r\n[Channel0_Parameter0_Threshold0]\r\nGUID={0C0A00A1-0000-4000-8000-0000000000E1}\r\nActive=1\r\n"
         "Significance=2\r\nDirection=1\r\nValue=3\r\n";
  TStationProcess station(folder_.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("OPC UA server listens on port " + std::to_string(port_), 60s))
      << station.Output() << station.Errors();
  const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port_);
  const TProcessResult data = test::RunUaPeer("subscribe.js", {"data", url, NodeOfValue(), "1"}, 90s);
  EXPECT_NE(data.output.find("VALUE 5"), std::string::npos) << data.output;
  // "DONE" is checked besides the value, so a script that received a value but broke off before
  // its end still fails.
  EXPECT_NE(data.output.find("DONE"), std::string::npos) << data.output;
  // This subscription opens after the data run, when the value has already been above 3 for some
  // polls, so it needs an event later than the first crossing.
  const TProcessResult event = test::RunUaPeer("subscribe.js", {"event", url, "0"}, 90s);
  EXPECT_NE(event.output.find("EVENT "), std::string::npos) << event.output;
  // The value's GUID in the output ties the event to this calculator rather than to some other
  // event of the server.
  EXPECT_NE(event.output.find(kValue), std::string::npos) << event.output;
  StopWithinFiveSeconds(station);
}

TEST_F(OPCUAStation, HostileTransportsCostTheServiceABoundedMemoryAndNobodyElsesService) {
  Settings("DA2Active=1\r\nHDAActive=1\r\nAEActive=1\r\nSPActive=1\r\n", "None", true);
  TStationProcess station(folder_.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("OPC UA server listens on port " + std::to_string(port_), 60s))
      << station.Output() << station.Errors();
  // Taken once the server listens and before the first raw connection, so start-up memory is not
  // counted as growth.
  const long before = ResidentKiB(station.Pid());
  const std::string url = "opc.tcp://127.0.0.1:" + std::to_string(port_);

  // A Hello announcing the largest buffers there are gets the server's own.
  TRawPeer greedy(port_);
  ASSERT_TRUE(greedy.Connected());
  // The two large numbers are the receive and send buffer sizes; the zeros after them stand for no
  // limit on message size and chunk count, as the OPC UA transport defines them.
  ASSERT_TRUE(greedy.Send(ua::EncodeHello({0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0, url})));
  const auto ack = greedy.Receive();
  ASSERT_TRUE(ack && ack->Is("ACK"));
  const ua::TUaAcknowledge limits = ua::DecodeAcknowledge(*ack);
  EXPECT_LE(limits.ReceiveBufferSize, 1u << 20);
  // Zero would mean "no limit" in the acknowledge too, so both must be set. The bound on the bytes
  // sent further down is also worked out from MaxMessageSize.
  EXPECT_NE(limits.MaxMessageSize, 0u);
  EXPECT_NE(limits.MaxChunkCount, 0u);
  // A chunk announcing more than that is refused before it is read.
  ua::TByteString huge{'M', 'S', 'G', 'F', 0xFF, 0xFF, 0xFF, 0x7F};
  // Only the 8 header bytes are sent; read lowest byte first, their size field says 0x7FFFFFFF,
  // nearly 2 GiB. The result of Send is ignored because the closing that follows is what counts.
  greedy.Send(huge);
  EXPECT_TRUE(greedy.Closed(5s));

  // A channel that never ends its message.
  TRawPeer endless(port_);
  ASSERT_TRUE(endless.Connected());
  ASSERT_TRUE(endless.Send(ua::EncodeHello({0, 65536, 65536, 0, 0, url})));
  ASSERT_TRUE(endless.Receive().has_value());
  ua::TByteString open;
  {
    ua::TUaWriter w(open);
    // Channel id 0 asks for a new channel. The policy, two empty byte strings for certificate and
    // thumbprint, then sequence number 1 and request id 1 must follow in just this order.
    w.Write(uint32_t{0});
    w.Write(std::string("http://opcfoundation.org/UA/SecurityPolicy#None"));
    w.Write(ua::TByteString{});
    w.Write(ua::TByteString{});
    w.Write(uint32_t{1});
    w.Write(uint32_t{1});
    ua::TOpenSecureChannelRequest request;
    request.SecurityMode = ua::TMessageSecurityMode::None;
    // Ten minutes in milliseconds, so that the channel should not run out while the chunks are
    // being sent.
    request.RequestedLifetime = 600000;
    const ua::TByteString body = ua::EncodeMessage(request);
    w.Append(body.data(), body.size());
  }
  ASSERT_TRUE(endless.Send(Chunk("OPN", 'F', open)));
  const auto opened = endless.Receive();
  ASSERT_TRUE(opened && opened->Is("OPN"));
  // Skips the 8-byte chunk header and reads the fields in the order they were written for the
  // request, with the type's node id before the response. The channel and token ids found here go
  // into every chunk below.
  ua::TUaReader r(opened->Bytes.data() + 8, opened->Bytes.size() - 8);
  uint32_t channel = 0, sequence = 0, requestId = 0;
  std::string policy;
  ua::TByteString certificate, thumbprint;
  r.Read(channel);
  r.Read(policy);
  r.Read(certificate);
  r.Read(thumbprint);
  r.Read(sequence);
  r.Read(requestId);
  ua::TNodeId type;
  r.Read(type);
  ua::TOpenSecureChannelResponse response;
  r.Read(response);
  const uint32_t token = response.SecurityToken.TokenId;
  bool refused = false;
  int sent = 0;
  const ua::TByteString filler(8000, 0x55);
  // At most 20000 × 8000 = 160,000,000 bytes, more than the 128 MiB of growth allowed below, so a
  // service that kept them all would fail. The count also includes the chunk whose sending failed.
  for (; sent < 20000 && !refused; ++sent) {
    ua::TByteString body;
    ua::TUaWriter w(body);
    w.Write(channel);
    w.Write(token);
    // Sequence numbers go on from the 1 used to open the channel, while the request id stays 2, so
    // all chunks belong to one message. The type 'C' says that more follows, and no 'F' is ever
    // sent.
    w.Write(static_cast<uint32_t>(2 + sent));
    w.Write(uint32_t{2});
    w.Append(filler.data(), filler.size());
    refused = !endless.Send(Chunk("MSG", 'C', body), 2000ms);
  }
  // Refused long before the loop's own end, after no more than the server's
  // message size (and some socket buffers).
  EXPECT_TRUE(refused || endless.Closed(5s)) << sent << " chunks went in";
  // If the server announced 1 MiB, the bound would be 4 MiB + 8 MiB = 12,582,912 bytes, or at most
  // 1572 chunks. The 8 MiB leaves room for bytes still held in socket buffers.
  EXPECT_LT(sent * 8000LL, 4LL * limits.MaxMessageSize + (8 << 20)) << sent;
  const long after = ResidentKiB(station.Pid());
  // Both sides are in KiB, so the limit is 128 MiB. The raw peers still exist at this point, so
  // memory held for a connection that is still open counts.
  EXPECT_LT(after - before, 128 * 1024) << before << " KiB before, " << after << " after";

  // Meanwhile everybody else is served.
  const json run = Client({{"steps", {{{"op", "read"}, {"nodeId", "i=2255"}}}}});
  // Node i=2255 is the standard server's namespace array, so this read depends on no device, only
  // on the server still answering.
  EXPECT_EQ(run.value("session", ""), "ok") << run.dump();
  // The test still holds both raw sockets here, so the stop must not wait for such peers to go
  // away.
  StopWithinFiveSeconds(station);
}

}  // namespace
}  // namespace mrl::opcuastation
