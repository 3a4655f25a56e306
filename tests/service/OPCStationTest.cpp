// Does an OPC client device in MRLService read the station's own calculators through the in-process OPC server, store their values and qualities, download their history as automatic statistic, stop at the server's shutdown notice, and refuse a server on another host?
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Sqlite.h"
#include "support/StationProcess.h"

namespace mrl::opcstation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Served: a polled calculator and one that never polls (autostart off).
constexpr const char* kServed = "{0C0A0001-0000-4000-8000-000000000001}";
constexpr const char* kServedValue = "{0C0A0001-0000-4000-8000-00000000A001}";
constexpr const char* kIdle = "{0C0A0002-0000-4000-8000-000000000002}";
constexpr const char* kIdleValue = "{0C0A0002-0000-4000-8000-00000000A002}";
// The clients: one of this computer's server, one of another host's.
constexpr const char* kClient = "{0C0A0003-0000-4000-8000-000000000003}";
constexpr const char* kRemote = "{0C0A0004-0000-4000-8000-000000000004}";
// The client's items: the polled value, the idle value, an item nobody serves.
constexpr const char* kGood = "{0C0A0003-0000-4000-8000-0000000000B1}";
constexpr const char* kIdleItem = "{0C0A0003-0000-4000-8000-0000000000B2}";
constexpr const char* kLost = "{0C0A0003-0000-4000-8000-0000000000B3}";

void Write(const fs::path& aFile, const std::string& aText) { std::ofstream(aFile, std::ios::binary) << aText; }

// A parameter section as the desktop writes an OPC parameter.
std::string OPCParameter(int aIndex, bool aDouble, const std::string& aGUID, const std::string& aName,
                         const std::string& aItemID) {
  std::string s = "[Channel0_Parameter" + std::to_string(aIndex) + "]\r\nIdentifier=" +
                  (aDouble ? "{A0BE9E12-1F71-47E0-A34F-2C6BD6538037}" : "{4F47FC0F-4DA6-4D8E-8583-22A0A9BCE38A}") +
                  "\r\nGUID=" + aGUID + "\r\nName=" + aName + "\r\nSymbol=" + aName + "\r\nDescription=\r\nActive=1\r\n" +
                  "ItemID=" + aItemID + "\r\nAcceptUncertainQuality=0\r\nUnits=\r\n";
  if (aDouble) s += "Decimal=2\r\n";
  return s + "\r\n";
}

// An OPC client device file as the desktop writes it.
void WriteOPCClient(const fs::path& aDevices, const std::string& aGUID, const std::string& aName,
                    const std::string& aHost, const std::string& aParameters) {
  Write(aDevices / (aGUID + ".ini"),
        "[Device]\r\nIdentifier={0915F8C3-AE90-46A1-A34F-B4ED49DD78DA}\r\nName=" + aName +
            "\r\nTechNumber=\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\n"
            "WriteStatisticPeriod=60000\r\nAutostart=1\r\nActive=1\r\nDataExportMQTT=0\r\nDataExportMQTTQoS=0\r\n\r\n"
            "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalOPC\r\nHost=" + aHost +
            "\r\nClassID={B3DF26E2-91DA-4870-B310-3A97914F73A8}\r\nUsePrivateSecurity=0\r\nUsername=\r\nPassword=\r\n\r\n"
            "[Channel0]\r\nGUID=" + aGUID.substr(0, 25) + "0000000000C0}\r\nName=Сервер\r\nActive=1\r\n\r\n" +
            aParameters);
}

struct THistoryRow {
  int64_t Time = 0;
  int Source = -1;
  std::vector<std::optional<double>> Measures;
  std::vector<std::string> Comments;
};

// The rows of a device's STATISTIC for the parameters given; empty while the
// database is being made or written.
std::vector<THistoryRow> Rows(const fs::path& aDatabase, const std::vector<std::string>& aParameters) {
  std::vector<THistoryRow> rows;
  if (!fs::exists(aDatabase)) return rows;
  try {
    TSQLiteConnection db(aDatabase.string(), {false, false});
    std::string sql = "SELECT [DataDateTime], [DataSource]";
    for (const std::string& p : aParameters) sql += ", [" + p + "__measure], [" + p + "__comment]";
    TSQLiteStatement q = db.Prepare(sql + " FROM [STATISTIC] ORDER BY [DataDateTime]");
    while (q.Step()) {
      THistoryRow row;
      row.Time = q.ColumnInt64(0);
      row.Source = static_cast<int>(q.ColumnInt64(1));
      for (int i = 0; i < static_cast<int>(aParameters.size()); ++i) {
        row.Measures.push_back(q.IsNull(2 + 2 * i) ? std::nullopt : std::optional<double>(q.ColumnDouble(2 + 2 * i)));
        row.Comments.push_back(q.IsNull(3 + 2 * i) ? "" : q.ColumnText(3 + 2 * i));
      }
      rows.push_back(std::move(row));
    }
  } catch (const ESQLiteError&) {
    rows.clear();
  }
  return rows;
}

// Index of the first journal text containing every piece, from aFrom on; -1 when none.
long Find(const std::vector<std::string>& aTexts, const std::vector<std::string>& aPieces, long aFrom = 0) {
  for (long i = std::max(aFrom, 0L); i < static_cast<long>(aTexts.size()); ++i)
    if (std::all_of(aPieces.begin(), aPieces.end(),
                    [&](const std::string& p) { return aTexts[i].find(p) != std::string::npos; }))
      return i;
  return -1;
}

void StopWithinFiveSeconds(TStationProcess& aStation) {
  aStation.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(aStation.WaitForExit(5s, status)) << "still running 5 s after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << aStation.Errors();
  EXPECT_EQ(aStation.Errors().find("Sanitizer"), std::string::npos) << aStation.Errors();
}

TEST(OPCStation, AClientDeviceReadsTheStationsOwnServerAndItsHistory) {
#ifndef MRL_TEST_ENDPOINTS
  GTEST_SKIP() << "built without MRL_TEST_ENDPOINTS: the service cannot be asked for a history download";
#endif
  TStationFolder folder;
  const fs::path devices = folder.Config() / "devices";
  const fs::path databases = folder.Config() / "databases";
  Write(folder.Config() / "opcserver.ini", "[OPCServer]\r\nDA2Active=1\r\nHDAActive=1\r\nAEActive=0\r\nSPActive=1\r\n");
  folder.AddCalculator(kServed, "Котельная", 1000, kServedValue, "2+3", {});
  folder.AddCalculator(kIdle, "Резерв", 1000, kIdleValue, "7", {});
  {
    const fs::path idle = devices / (std::string(kIdle) + ".ini");
    std::ifstream in(idle, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    text.replace(text.find("Autostart=1"), 11, "Autostart=0");
    Write(idle, text);
  }
  const fs::path served = databases / (std::string(kServed) + ".sqlite3");

  // The first run leaves the served calculator's history behind.
  const int64_t historyFrom = NowUnixMs() / 1000 * 1000;
  {
    TStationProcess station(folder.Binary(), {"-portable"});
    ASSERT_TRUE(station.Started());
    for (const auto until = SteadyClock::now() + 30s; SteadyClock::now() < until && Rows(served, {}).size() < 3;)
      station.WaitForOutput("\x01never", 100ms);
    ASSERT_GE(Rows(served, {}).size(), 3u) << station.Output() << station.Errors();
    StopWithinFiveSeconds(station);
  }
  const int64_t historyTo = NowUnixMs() / 1000 * 1000 + 1000;
  std::vector<THistoryRow> history = Rows(served, {kServedValue});

  // The second run adds the clients, and the client's history download is
  // asked for the first run's period.
  WriteOPCClient(devices, kClient, "Клиент", "",
                 OPCParameter(0, true, kGood, "V", kServedValue) + OPCParameter(1, true, kIdleItem, "R", kIdleValue) +
                     OPCParameter(2, false, kLost, "X", "{0C0A0009-0000-4000-8000-000000000009}"));
  WriteOPCClient(devices, kRemote, "Удалённый", "scada-remote",
                 OPCParameter(0, true, "{0C0A0004-0000-4000-8000-0000000000B1}", "V", kServedValue));
  const fs::path client = databases / (std::string(kClient) + ".sqlite3");
  const std::vector<std::string> items{kGood, kIdleItem, kLost};
  TStationProcess station(
      folder.Binary(), {"-portable"},
      {"MRL_TEST_OPC_HISTORY=" + std::string(kClient) + " " + std::to_string(historyFrom) + " " +
       std::to_string(historyTo)});
  ASSERT_TRUE(station.Started());
  std::string line;
  ASSERT_TRUE(station.WaitForLine("OPC history download of", 60s, line)) << station.Output() << station.Errors();
  // The idle value has no history and the lost item no handle.
  EXPECT_NE(line.find("Клиент: Загрузка архивных данных завершёна, но не для всех параметров успешно!"),
            std::string::npos)
      << line;

  // A poll of the running calculator: its value good, the idle one's quality
  // bad (not polled), the lost item a read error.
  const auto polled = [&] {
    for (const THistoryRow& r : Rows(client, items))
      if (r.Source == 0 && r.Measures[0] == 5.0 && r.Comments[1] == "Плохое качество (1C)!" &&
          r.Comments[2] == "Ошибка чтения (C0040001)!")
        return true;
    return false;
  };
  for (const auto until = SteadyClock::now() + 30s; SteadyClock::now() < until && !polled();)
    station.WaitForOutput("\x01never", 100ms);
  ASSERT_TRUE(polled()) << station.Output() << station.Errors();
  StopWithinFiveSeconds(station);

  // Every served row of the first run came over as automatic statistic,
  // but for a second the client had polled in already (the second run may
  // start within the first run's last second): a stored time is kept.
  std::vector<int64_t> polledTimes, servedTimes, downloadedTimes;
  for (const THistoryRow& r : Rows(client, items))
    if (r.Source == 0) polledTimes.push_back(r.Time);
  for (const THistoryRow& r : history)
    if (r.Time >= historyFrom && r.Time <= historyTo && r.Measures[0] == 5.0 &&
        std::find(polledTimes.begin(), polledTimes.end(), r.Time) == polledTimes.end())
      servedTimes.push_back(r.Time);
  for (const THistoryRow& r : Rows(client, items))
    if (r.Source == 1) {
      downloadedTimes.push_back(r.Time);
      EXPECT_EQ(r.Measures[0], 5.0);
      EXPECT_FALSE(r.Measures[1].has_value());
    }
  ASSERT_GE(servedTimes.size(), 2u);
  std::string rows;
  for (const THistoryRow& r : history)
    rows += std::to_string(r.Time - historyFrom) + (r.Measures[0] ? "=" + std::to_string(*r.Measures[0]) : "=NULL") + " ";
  rows += "| client:";
  for (const THistoryRow& r : Rows(client, items))
    rows += " " + std::to_string(r.Time - historyFrom) + "/" + std::to_string(r.Source);
  EXPECT_EQ(downloadedTimes, servedTimes) << "from " << historyFrom << " to " << historyTo << ": " << rows;

  const std::vector<std::string> journal = JournalTexts(folder.Config() / "databases" / "journal.sqlite3");
  std::string all;
  for (const std::string& t : journal) all += t + "\n";
  EXPECT_GE(Find(journal, {"Клиент", "Не удалось добавить OPC-параметр", "в группу (C0040007)!"}), 0) << all;
  EXPECT_GE(Find(journal, {"Удалённый", "Подключение к OPC-серверу на другом компьютере (scada-remote) недоступно на "
                                        "этой платформе!"}),
            0)
      << all;
  // At the stop the server's notice reaches the client, which stops polling
  // before the devices are stopped.
  const long notice = Find(journal, {"OPC-сервер, с которого прибор получает данные, сообщил о прекращении работы "
                                     "(\"Talvo Mirelon service stopped\")!"});
  ASSERT_GE(notice, 0) << all;
  const long clientStopped = Find(journal, {"Опрос прибора \"Клиент\"", "остановлен"}, notice);
  const long servedStopped = Find(journal, {"Опрос прибора \"Котельная\"", "остановлен"}, notice);
  EXPECT_GT(clientStopped, notice) << all;
  EXPECT_GT(servedStopped, clientStopped) << all;
  EXPECT_EQ(journal.back(), "Служба остановлена");
}

// The registration switches end as the desktop's do: not available here,
// said on the error stream unless a silent regserver or unregserver, whose
// 4096 ends as 255.
TEST(OPCStation, RegistrationSwitchesEndWithTheDesktopsCodes) {
  TStationFolder folder;
  const struct {
    std::vector<std::string> Arguments;
    int Code;
    bool Message;
  } cases[] = {
      {{"/regserver", "-silent"}, 255, false},
      {{"-UnRegServer", "/silent"}, 255, false},
      {{"/regserver", "-portable"}, 1, true},
      {{"-registerserver", "-silent"}, 1, true},
      {{"/unregisterserver"}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Arguments.front());
    TStationProcess program(folder.Binary(), c.Arguments);
    ASSERT_TRUE(program.Started());
    int status = 0;
    ASSERT_TRUE(program.WaitForExit(20s, status));
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.Code) << program.Errors();
    EXPECT_EQ(program.Errors(),
              c.Message ? "MRLService: Регистрация OPC-сервера недоступна на этой платформе\n" : "");
    EXPECT_EQ(program.Output(), "");
  }
}

}  // namespace
}  // namespace mrl::opcstation
