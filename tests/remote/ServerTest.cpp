// Does the TCP server frame lines, stream ARCHIVE from its own snapshot, and hold against many, idle, oversized and stopped-while-waiting peers?
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/DeviceDatabase.h"
#include "platform/Sqlite.h"
#include "remote/tcpjson/TCPServer.h"
#include "tests/remote/RawClient.h"
#include "tests/remote/RemoteFixtures.h"

namespace mrl {
namespace {

using TJSON = nlohmann::ordered_json;
using test::TRawClient;
using namespace std::chrono_literals;

// Waits without serving the main-thread queue (the case where the main
// thread is busy elsewhere).
bool SpinUntil(const std::function<bool()>& aCondition, std::chrono::milliseconds aTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (!aCondition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class ServerTest : public ::testing::Test {
 protected:
  void Start(const TTCPServerLimits& aLimits = {}) {
    FServer.SetLimits(aLimits);
    FServer.SetShouldBeActive(true);
    FServer.SetFullAccess(true);
    FServer.Activate();
    ASSERT_TRUE(FServer.Listening());
  }
  TRawClient Connect() {
    TRawClient c;
    EXPECT_TRUE(c.Connect(FServer.BoundPort()));
    return c;
  }

  test::TTempConfig FConfig;
  TTCPServer FServer{0, "127.0.0.1"};
};

TEST_F(ServerTest, AnswersEachLineOfAConnectionWithCRLFLines) {
  Start();
  TRawClient c = Connect();
  ASSERT_TRUE(c.Send("{\"request\":\"ping\"}\r\n{\"request\":\"nope\"}\n"));
  std::string line;
  ASSERT_EQ(c.ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Line);
  EXPECT_EQ(TJSON::parse(line)["success"], true);
  ASSERT_EQ(c.ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Line);
  EXPECT_EQ(line, TCPServerErrorLine("Неизвестный запрос!"));
  EXPECT_TRUE(c.Buffer().empty());
}

// The threads that served earlier connections serve the next ones, across a
// stop and a start of the server too.
TEST_F(ServerTest, ConnectionsOneAfterAnotherAreServedAcrossARestart) {
  Start();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 20; ++i) {
      TRawClient c = Connect();
      ASSERT_TRUE(c.Send("{\"request\":\"ping\"}\n"));
      std::string line;
      ASSERT_EQ(c.ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Line);
      EXPECT_EQ(TJSON::parse(line)["success"], true);
    }
    ASSERT_TRUE(SpinUntil([&] { return FServer.ConnectionCount() == 0; }, 20s));
    FServer.Deactivate();
    EXPECT_FALSE(FServer.Listening());
    FServer.Activate();
    ASSERT_TRUE(FServer.Listening());
  }
}

TEST_F(ServerTest, TaskEventsRunOnTheMainThreadAroundEachRequest) {
  std::atomic<int> starts{0}, ends{0}, offMain{0};
  FServer.OnTaskStart = [&] { ++starts; offMain += IsMainThread() ? 0 : 1; };
  FServer.OnTaskEnd = [&] { ++ends; offMain += IsMainThread() ? 0 : 1; };
  Start();
  TRawClient c = Connect();
  ASSERT_TRUE(c.Send("{\"request\":\"ping\"}\n{\"request\":\"ping\"}\n"));
  std::string a, b;
  test::OffMain([&] {
    ASSERT_EQ(c.ReadLine(a, test::kAnswerWaitMs), TRawClient::TRead::Line);
    ASSERT_EQ(c.ReadLine(b, test::kAnswerWaitMs), TRawClient::TRead::Line);
    // The second task end is posted after its answer was flushed: the main
    // thread must go on serving until it has run.
    EXPECT_TRUE(WaitUntil([&] { return ends.load() == 2; }, 10s));
  });
  EXPECT_EQ(starts.load(), 2);
  EXPECT_EQ(offMain.load(), 0);
}

TEST_F(ServerTest, LineLimitIsEnforcedWhileReading) {
  Start();
  std::string exact = "{\"request\":\"ping\"}";
  exact += std::string(16384 - exact.size(), ' ');
  struct TCase {
    std::string Bytes;
    bool Answered;
  };
  const TCase cases[] = {
      {exact + "\r\n", true},
      {exact + " \n", false},
      {std::string(20 * 1024, 'x') + "\n", false},
      // No LF at all: refused once the limit is passed, not when the peer stops.
      {std::string(20 * 1024, '{'), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Bytes.size());
    TRawClient client = Connect();
    client.Send(c.Bytes);
    std::string line;
    const auto got = client.ReadLine(line, test::kAnswerWaitMs);
    if (c.Answered) {
      ASSERT_EQ(got, TRawClient::TRead::Line);
      EXPECT_EQ(TJSON::parse(line)["success"], true);
    } else {
      EXPECT_EQ(got, TRawClient::TRead::Closed) << line;
    }
  }
}

TEST_F(ServerTest, IdleConnectionIsClosed) {
  TTCPServerLimits limits;
  limits.IdleTimeoutMs = 300;
  Start(limits);
  TRawClient silent = Connect();
  TRawClient partial = Connect();
  partial.Send("{\"request\":");
  std::string line;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(silent.ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Closed);
  EXPECT_EQ(partial.ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Closed);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 250ms);
  EXPECT_TRUE(WaitUntil([&] { return FServer.ConnectionCount() == 0; }, 10s));
}

// A peer that opens connections and sends nothing gets the short first-line
// wait; once it sent a line, the idle time-out applies.
TEST_F(ServerTest, ConnectionWithoutAWholeLineIsClosedSooner) {
  TTCPServerLimits limits;
  limits.FirstLineTimeoutMs = 300;
  Start(limits);
  TRawClient silent = Connect();
  TRawClient partial = Connect();
  TRawClient talking = Connect();
  ASSERT_TRUE(partial.Send("{\"request\":"));
  ASSERT_TRUE(talking.Send("{\"request\":\"ping\"}\n"));
  std::string line;
  ASSERT_EQ(talking.ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Line);
  EXPECT_EQ(silent.ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Closed);
  EXPECT_EQ(partial.ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Closed);
  ASSERT_TRUE(SpinUntil([&] { return FServer.ConnectionCount() == 1; }, 10s));
  ASSERT_TRUE(talking.Send("{\"request\":\"ping\"}\n"));
  EXPECT_EQ(talking.ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Line);
}

// One address holding idle connections, as many as the whole cap: another
// address is still served, and the holder's newest connection is served at
// the price of its oldest idle one.
TEST_F(ServerTest, OneAddressHoldingIdleConnectionsLocksNobodyOut) {
  Start();
  const int held = FServer.Limits().MaxConnections;
  std::vector<TRawClient> holders(held);
  for (auto& c : holders) ASSERT_TRUE(c.Connect(FServer.BoundPort(), "127.0.0.1"));
  ASSERT_TRUE(SpinUntil([&] { return FServer.ConnectionCount() == FServer.Limits().MaxConnectionsPerAddress; }, 20s));

  TRawClient probe;
  ASSERT_TRUE(probe.Connect(FServer.BoundPort(), "127.0.0.2"));
  ASSERT_TRUE(probe.Send("{\"request\":\"ping\"}\n"));
  std::string line;
  ASSERT_EQ(probe.ReadLine(line, 3000), TRawClient::TRead::Line);
  EXPECT_EQ(TJSON::parse(line)["success"], true);

  // The holder's own newest connection works; its oldest went for it.
  ASSERT_TRUE(holders.back().Send("{\"request\":\"ping\"}\n"));
  EXPECT_EQ(holders.back().ReadLine(line, 3000), TRawClient::TRead::Line);
  EXPECT_EQ(holders.front().ReadLine(line, 3000), TRawClient::TRead::Closed);
  EXPECT_LE(FServer.ConnectionCount(), FServer.Limits().MaxConnectionsPerAddress + 1);
}

TEST_F(ServerTest, ConnectionsBeyondTheCapAreClosedAtOnce) {
  Start();
  const int total = 300;
  // Six client addresses, each below its share: the cap of the whole server
  // is what refuses.
  const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"};
  std::vector<TRawClient> clients(total);
  for (int i = 0; i < total; ++i) ASSERT_TRUE(clients[i].Connect(FServer.BoundPort(), sources[i / 50]));
  ASSERT_TRUE(SpinUntil([&] { return FServer.ConnectionCount() == FServer.Limits().MaxConnections; }, 20s));
  int answered = 0, closed = 0;
  for (auto& c : clients) {
    c.Send("{\"request\":\"ping\"}\n");
    std::string line;
    const auto got = c.ReadLine(line, test::kAnswerWaitMs);
    if (got == TRawClient::TRead::Line) ++answered;
    if (got == TRawClient::TRead::Closed) ++closed;
  }
  EXPECT_EQ(answered, 256);
  EXPECT_EQ(closed, total - 256);
  // Once the peers leave, the room comes back.
  clients.clear();
  ASSERT_TRUE(SpinUntil([&] { return FServer.ConnectionCount() == 0; }, 20s));
  TRawClient again = Connect();
  again.Send("{\"request\":\"ping\"}\n");
  std::string line;
  EXPECT_EQ(again.ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Line);
}

// Requests of far more connections than there are request threads, all
// sent at once and every connection kept open after its answer: each is
// answered in turn while the cap still closes the connections beyond it.
TEST_F(ServerTest, ConnectionsFarBeyondTheRequestThreadsAreServedWithinTheCap) {
  TTCPServerLimits limits;
  limits.MaxRequestThreads = 1;
  Start(limits);
  const int total = 300;
  const char* sources[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6", "127.0.0.7"};
  std::vector<TRawClient> clients(total);
  for (int i = 0; i < total; ++i) {
    ASSERT_TRUE(clients[i].Connect(FServer.BoundPort(), sources[i / 50]));
    clients[i].Send("{\"request\":\"ping\"}\n");
  }
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    int answered = 0, closed = 0;
    for (auto& c : clients) {
      if (c.Fd() < 0) continue;
      if (round > 0) ASSERT_TRUE(c.Send("{\"request\":\"ping\"}\n"));
      std::string line;
      const auto got = c.ReadLine(line, test::kAnswerWaitMs);
      if (got == TRawClient::TRead::Line) {
        ++answered;
        EXPECT_EQ(TJSON::parse(line)["success"], true);
      }
      if (got == TRawClient::TRead::Closed) {
        ++closed;
        c.Close();
      }
    }
    EXPECT_EQ(answered, 256);
    EXPECT_EQ(closed, round == 0 ? total - 256 : 0);
    EXPECT_EQ(FServer.ConnectionCount(), 256);
  }
}

// Clients making one connection per request and leaving as soon as the
// answer came, as many as the cap allows beside idle peers and peers that
// flood the port with connections they reset at once: a connection whose
// peer has left is counted until its thread runs again, which must not turn
// a newcomer away.
TEST_F(ServerTest, PeersThatLeftDoNotTakeTheRoomOfNewConnections) {
  TTCPServerLimits limits;
  limits.MaxConnections = 8;
  limits.MaxConnectionsPerAddress = 8;  // every peer here comes from one address
  Start(limits);
  const uint16_t port = FServer.BoundPort();
  constexpr int kRequests = 250;
  struct TCase {
    const char* Name;
    bool Reset;    // the clients leave with a reset rather than a FIN
    int Flooders;  // threads connecting and resetting at once, nonstop
    bool Idlers;   // one silent peer and one that sent half a line
  };
  const TCase cases[] = {
      {"each closes after its answer", false, 0, false},
      {"each resets after its answer", true, 0, false},
      {"beside a reset flood and idle peers", false, 2, true},
  };
  for (const TCase& k : cases) {
    SCOPED_TRACE(k.Name);
    std::vector<TRawClient> idle;
    if (k.Idlers) {
      idle.push_back(Connect());
      idle.push_back(Connect());
      ASSERT_TRUE(idle.back().Send("{\"request\":"));
      ASSERT_TRUE(SpinUntil([&] { return FServer.ConnectionCount() == 2; }, 10s));
    }
    // At any moment the peers still there, a newcomer aside, number at
    // least two fewer than the cap: one to spare for a peer whose leaving
    // the kernel has not yet shown on the socket (its thread was writing).
    const int clients = limits.MaxConnections - k.Flooders - static_cast<int>(idle.size()) - 1;
    std::atomic<int> answered{0}, refused{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> flooders, threads;
    for (int f = 0; f < k.Flooders; ++f)
      flooders.emplace_back([&] {
        while (!done.load()) {
          TRawClient c;
          if (c.Connect(port)) c.ResetOnClose();
        }
      });
    for (int c = 0; c < clients; ++c)
      threads.emplace_back([&] {
        for (int i = 0; i < kRequests; ++i) {
          TRawClient client;
          std::string line;
          const bool ok = client.Connect(port) && client.Send("{\"request\":\"ping\"}\n") &&
                          client.ReadLine(line, test::kAnswerWaitMs) == TRawClient::TRead::Line;
          ++(ok ? answered : refused);
          if (k.Reset) client.ResetOnClose();
        }
      });
    for (auto& t : threads) t.join();
    done.store(true);
    for (auto& t : flooders) t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(answered.load(), clients * kRequests);
    idle.clear();
    ASSERT_TRUE(SpinUntil([&] { return FServer.ConnectionCount() == 0; }, 20s));
  }
}

TEST_F(ServerTest, DeactivateWhileListWaitsForTheMainThreadEndsPromptly) {
  Start();
  TRawClient c = Connect();
  c.Send("{\"request\":\"list\"}\n");
  // The main thread is "busy": it serves no queue while LIST waits for it.
  ASSERT_TRUE(SpinUntil([&] { return FServer.PendingMainThreadCalls() == 1; }, 10s));
  const auto started = std::chrono::steady_clock::now();
  FServer.Deactivate();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(FServer.Listening());
  std::string line;
  const auto got = c.ReadLine(line, test::kAnswerWaitMs);
  // Either nothing more comes or the refusal; never the list.
  if (got == TRawClient::TRead::Line) EXPECT_EQ(TJSON::parse(line)["success"], false);
  // The server starts again and serves LIST once the main thread serves.
  FServer.Activate();
  TRawClient d = Connect();
  d.Send("{\"request\":\"list\"}\n");
  test::OffMain([&] { ASSERT_EQ(d.ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Line); });
  EXPECT_EQ(line, "{\"success\":true,\"data\":[]}");
}

TEST_F(ServerTest, ActivationFailureIsNotRaisedAndLeavesTheServerStopped) {
  Start();
  TTCPServer second(FServer.BoundPort(), "127.0.0.1");
  second.SetShouldBeActive(true);
  EXPECT_NO_THROW(second.Activate());
  EXPECT_FALSE(second.Listening());
  TTCPServer off(0, "127.0.0.1");
  off.Activate();  // not wanted active: nothing happens
  EXPECT_FALSE(off.Listening());
}

// --- ARCHIVE over a real database -------------------------------------------

class ArchiveTest : public ServerTest {
 protected:
  // About 10 MB of ARCHIVE answer: more than both socket buffers hold.
  static constexpr int kLongRows = 100000;

  void SetUp() override {
    FDevice = test::AddDevice("Archive", "00000042", {{5, {{50, true, 2}, {51, false}}}});
    FDouble = FDevice->Channels()[0]->Parameters()[0]->MeasureFieldName();
    FInteger = FDevice->Channels()[0]->Parameters()[1]->MeasureFieldName();
    FServer.SetFullAccess(true);
  }
  void Row(int64_t aTime, TDatabaseValue aDouble, TDatabaseValue aInteger) {
    TMeasuredData data;
    if (aDouble.index() != 0) data.push_back({FDouble, aDouble});
    if (aInteger.index() != 0) data.push_back({FInteger, aInteger});
    FDevice->WriteToDatabaseDownload(aTime, data, TDevice::TDataSource::dsAutomaticStatistic);
  }
  // aRows rows 10 s apart from 0 on, in one transaction.
  void FillRows(int aRows) {
    TSQLiteConnection& connection = *FDevice->FDConnection();
    TSQLiteTransaction transaction(connection);
    TSQLiteStatement insert = connection.Prepare("INSERT INTO [STATISTIC] ([DataDateTime], " + QuoteIdentifier(FDouble) +
                                                 ", " + QuoteIdentifier(FInteger) + ") VALUES (?1, ?2, ?3)");
    for (int i = 0; i < aRows; ++i) {
      insert.Bind(1, int64_t{10} * i).Bind(2, 0.5 * i).Bind(3, int64_t{i});
      insert.Execute();
    }
    transaction.Commit();
  }
  std::string Request(int64_t aStart, int64_t aEnd) {
    return "{\"request\":\"archive\",\"device\":\"00000042\",\"start\":" + std::to_string(aStart) +
           ",\"end\":" + std::to_string(aEnd) + "}";
  }
  // The rows as the device's own statistic documents give them.
  std::vector<std::string> Expected(int64_t aStart, int64_t aEnd) {
    auto query = FDevice->QueryStatistic(FDevice->Parameters(), aStart, aEnd, false, false, true, false);
    std::vector<std::string> lines;
    for (const std::string& row : FDevice->StatisticJSON(*query)) lines.push_back("{\"success\":true,\"data\":" + row + "}");
    return lines;
  }

  TDevice* FDevice = nullptr;
  std::string FDouble, FInteger;
};

TEST_F(ArchiveTest, RowsAndHeaderMatchTheStoredData) {
  Row(1000, 1.25, int64_t{7});
  Row(2000, TDatabaseValue{}, int64_t{-3});
  Row(3000, 2.5, TDatabaseValue{});
  Row(4000, -0.125, int64_t{9000000000});
  const std::string id = std::to_string(FDevice->GUID().D1);
  struct TCase {
    int64_t Start, End;
    int Rows;
  };
  const TCase cases[] = {{1000, 4000, 4}, {1001, 3000, 2}, {5000, 9000, 0}, {4000, 1000, 0}, {4000, 4000, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Start);
    const std::vector<std::string> lines = FServer.ProceedJSONRequest(Request(c.Start, c.End));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(c.Rows + 1));
    EXPECT_EQ(lines[0], "{\"success\":true,\"data\":{\"id\":" + id + ",\"rows\":" + std::to_string(c.Rows) + "}}");
    const std::vector<std::string> expected = Expected(c.Start, c.End);
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), expected);
  }
  // NULL cells carry no value; doubles go as text in their decimals.
  const auto lines = FServer.ProceedJSONRequest(Request(2000, 3000));
  EXPECT_EQ(lines[1], "{\"success\":true,\"data\":{\"timestamp\":2000,\"parameters\":[{\"id\":50},{\"id\":51,\"value\":-3}]}}");
  EXPECT_EQ(lines[2], "{\"success\":true,\"data\":{\"timestamp\":3000,\"parameters\":[{\"id\":50,\"value\":\"2.50\"},{\"id\":51}]}}");
}

TEST_F(ArchiveTest, DeviceWithoutDatabaseGivesTheQueryError) {
  test::AddDevice("NoBase", "00000043", {{6, {{60, true}}}}, false);
  const auto lines = FServer.ProceedJSONRequest("{\"request\":\"archive\",\"device\":\"00000043\",\"start\":0,\"end\":1}");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], TCPServerErrorLine("Ошибка выгрузки из базы данных!"));
}

TEST_F(ArchiveTest, PollerKeepsWritingDuringALongArchive) {
  // About 10 MB of answer: more than both socket buffers hold, so the server
  // is still inside its read transaction while the writes below run.
  const int rows = kLongRows;
  FillRows(rows);
  Start();
  TRawClient c;
  ASSERT_TRUE(c.Connect(FServer.BoundPort()));
  c.SetReceiveBuffer(64 * 1024);
  c.Send(Request(0, int64_t{10} * rows) + "\n");
  std::string header;
  ASSERT_EQ(c.ReadLine(header, test::kAnswerWaitMs), TRawClient::TRead::Line);
  EXPECT_EQ(TJSON::parse(header)["data"]["rows"], rows);
  // The server now waits for room to write; the poller's writes go on, rows
  // inside the period included. A writer held by the answer would wait until
  // the client reads, which it does only after these: the bound is loose, as
  // a loaded machine takes seconds for a hundred synced commits.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 100; ++i) Row(int64_t{10} * i + 5, 1.0, int64_t{1});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  int got = 0;
  std::string line;
  while (c.ReadLine(line, test::kAnswerWaitMs) == TRawClient::TRead::Line) {
    ++got;
    if (got == rows) break;
  }
  EXPECT_EQ(got, rows);
  // The answer was one snapshot: nothing after the announced rows.
  c.Send("{\"request\":\"ping\"}\n");
  ASSERT_EQ(c.ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Line);
  EXPECT_NE(line.find("mrlVersion"), std::string::npos);
}

// Peers slow to send or to read, more of them than there are request
// threads: the others are served meanwhile, the slow ones get their whole
// answers byte for byte once they read, and the task of a long answer ends
// only after its last piece went out.
TEST_F(ArchiveTest, SlowPeersHoldUpNoOneElse) {
  FillRows(kLongRows);
  const std::vector<std::string> expected = FServer.ProceedJSONRequest(Request(0, int64_t{10} * kLongRows));
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kLongRows + 1));
  std::atomic<int> starts{0}, ends{0};
  FServer.OnTaskStart = [&] { ++starts; };
  FServer.OnTaskEnd = [&] { ++ends; };
  TTCPServerLimits limits;
  limits.MaxRequestThreads = 2;
  // A thread that waited for room would be held far beyond every wait here.
  limits.WriteTimeoutMs = 600000;
  Start(limits);
  test::OffMain([&] {
    std::vector<TRawClient> readers(4), senders(4);
    for (auto& c : readers) {
      ASSERT_TRUE(c.Connect(FServer.BoundPort(), "127.0.0.2"));
      c.SetReceiveBuffer(64 * 1024);
      ASSERT_TRUE(c.Send(Request(0, int64_t{10} * kLongRows) + "\n"));
      std::string header;
      ASSERT_EQ(c.ReadLine(header, test::kAnswerWaitMs), TRawClient::TRead::Line);
      EXPECT_EQ(header, expected[0]);
    }
    for (auto& c : senders) {
      ASSERT_TRUE(c.Connect(FServer.BoundPort(), "127.0.0.3"));
      ASSERT_TRUE(c.Send("{\"request\":"));
    }
    // Every reader's answer is still going out: none of their tasks ended.
    EXPECT_EQ(starts.load(), 4);
    EXPECT_EQ(ends.load(), 0);
    for (int i = 0; i < 20; ++i) {
      TRawClient c;
      ASSERT_TRUE(c.Connect(FServer.BoundPort(), "127.0.0.4"));
      ASSERT_TRUE(c.Send("{\"request\":\"ping\"}\n"));
      std::string line;
      ASSERT_EQ(c.ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Line) << i;
      EXPECT_NE(line.find("mrlVersion"), std::string::npos);
    }
    for (auto& c : senders) {
      ASSERT_TRUE(c.Send("\"ping\"}\n"));
      std::string line;
      ASSERT_EQ(c.ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Line);
    }
    EXPECT_TRUE(WaitUntil([&] { return ends.load() == 24; }, 10s));
    // One reader takes its answer at last: every row, as one piece.
    std::string line;
    for (int i = 1; i <= kLongRows; ++i) {
      ASSERT_EQ(readers[0].ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Line) << i;
      ASSERT_EQ(line, expected[static_cast<std::size_t>(i)]) << i;
    }
    EXPECT_TRUE(WaitUntil([&] { return ends.load() == 25; }, 10s));
    ASSERT_TRUE(readers[0].Send("{\"request\":\"ping\"}\n"));
    ASSERT_EQ(readers[0].ReadLine(line, test::kAnswerWaitMs), TRawClient::TRead::Line);
    EXPECT_NE(line.find("mrlVersion"), std::string::npos);
  });
  // The task counters go with this scope.
  FServer.Deactivate();
  FServer.OnTaskStart = nullptr;
  FServer.OnTaskEnd = nullptr;
}

// Every connection the cap allows busy at once (long answers nobody reads,
// requests waiting for the main thread or for a request thread, lines half
// sent, answers piling up unread): the server stops within the bound and
// closes them all.
TEST_F(ArchiveTest, StopEndsPromptlyWithEveryConnectionBusy) {
  FillRows(kLongRows);
  TTCPServerLimits limits;
  limits.MaxRequestThreads = 2;
  Start(limits);
  const int share = limits.MaxConnectionsPerAddress;
  ASSERT_EQ(share * 4, limits.MaxConnections);
  struct TKind {
    const char* Source;
    std::string Bytes;
  };
  const TKind kinds[] = {
      {"127.0.0.2", Request(0, int64_t{10} * kLongRows) + "\n"},
      {"127.0.0.3", "{\"request\":\"list\"}\n"},
      {"127.0.0.4", "{\"request\":\"ping\"}\n{\"request\":"},
      {"127.0.0.5", [] {
         std::string pings;
         for (int i = 0; i < 2000; ++i) pings += "{\"request\":\"ping\"}\n";
         return pings;
       }()},
  };
  std::vector<TRawClient> clients(static_cast<std::size_t>(limits.MaxConnections));
  for (int i = 0; i < limits.MaxConnections; ++i) {
    const TKind& kind = kinds[i / share];
    ASSERT_TRUE(clients[i].Connect(FServer.BoundPort(), kind.Source));
    clients[i].SetReceiveBuffer(64 * 1024);
    ASSERT_TRUE(clients[i].Send(kind.Bytes));
  }
  // The main thread serves nothing here: LIST waits for it.
  ASSERT_TRUE(SpinUntil([&] { return FServer.ConnectionCount() == limits.MaxConnections; }, 20s));
  ASSERT_TRUE(SpinUntil([&] { return FServer.PendingMainThreadCalls() > 0; }, 10s));
  const auto started = std::chrono::steady_clock::now();
  FServer.Deactivate();
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_FALSE(FServer.Listening());
  EXPECT_EQ(FServer.ConnectionCount(), 0);
  EXPECT_EQ(FServer.PendingMainThreadCalls(), 0);
  // Each client finds its connection closed after what was sent before the
  // stop (never the list).
  for (int i = share; i < limits.MaxConnections; ++i) {
    SCOPED_TRACE(i);
    std::string line;
    TRawClient::TRead got;
    while ((got = clients[i].ReadLine(line, test::kAnswerWaitMs)) == TRawClient::TRead::Line)
      EXPECT_EQ(line.find("\"data\":["), std::string::npos) << line;
    EXPECT_EQ(got, TRawClient::TRead::Closed);
  }
}

}  // namespace
}  // namespace mrl
