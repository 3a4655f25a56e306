// Does an OPC client device in MRLService, from a device file with an OPC UA endpoint URL, read another program's OPC UA server (node-opcua) into STATISTIC over an enciphered session, download its history as automatic statistic, keep the password out of the journal, and stop within five seconds?
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "opcserver/ua/UaCertificates.h"
#include "opcserver/ua/UaClientChannel.h"
#include "platform/Clock.h"
#include "platform/Sqlite.h"
#include "support/StationProcess.h"
#include "tests/opcserver/UaHistoryServer.h"

namespace mrl::uaclientstation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs the station as a client of a separate OPC UA server that holds a known history, and checks
// both ways values reach the device's STATISTIC table. Rows from polling have DataSource 0 and
// rows from the history download have 1, which is how the checks tell them apart. The order of
// setup matters: the client identity comes first so that the server can trust it, the server
// starts next because the device file needs its URL, and the station starts last.
constexpr const char* kClient = "{0C0A00C1-0000-4000-8000-0000000000C1}";
constexpr const char* kT = "{0C0A00C1-0000-4000-8000-0000000000D1}";
constexpr const char* kN = "{0C0A00C1-0000-4000-8000-0000000000D2}";
constexpr const char* kLost = "{0C0A00C1-0000-4000-8000-0000000000D3}";
// One constant serves the server, the device file and the final searches. Its Cyrillic letters and
// space also take the password beyond plain ASCII.
constexpr const char* kPassword = "Стенд-пароль 9";

// Binary mode keeps the bytes as given, which the certificate needs. The temporary stream closes
// at the end of the statement, so the file is complete on return; the parent folder must already
// exist.
void Write(const fs::path& aFile, const std::string& aText) { std::ofstream(aFile, std::ios::binary) << aText; }

// Makes one parameter section of Channel0, ending in a blank line so that the results of several
// calls can be joined. aDouble selects the Identifier and adds the Decimal key; aName also serves
// as the symbol.
std::string Parameter(int aIndex, bool aDouble, const std::string& aGUID, const std::string& aName,
                      const std::string& aItemID) {
  std::string s = "[Channel0_Parameter" + std::to_string(aIndex) + "]\r\nIdentifier=" +
                  (aDouble ? "{A0BE9E12-1F71-47E0-A34F-2C6BD6538037}" : "{4F47FC0F-4DA6-4D8E-8583-22A0A9BCE38A}") +
                  "\r\nGUID=" + aGUID + "\r\nName=" + aName + "\r\nSymbol=" + aName + "\r\nDescription=\r\nActive=1\r\n" +
                  "ItemID=" + aItemID + "\r\nAcceptUncertainQuality=0\r\nUnits=\r\n";
  if (aDouble) s += "Decimal=2\r\n";
  return s + "\r\n";
}

// One STATISTIC row. Measures and Comments run parallel to the parameter list given to Rows, and a
// Source of -1 matches neither polled nor downloaded rows.
struct TRow {
  int64_t Time = 0;
  int Source = -1;
  std::vector<std::optional<double>> Measures;
  std::vector<std::string> Comments;
};

// Returns no rows when the database is absent or cannot be read, so a caller can ask repeatedly
// while the station is still creating it.
std::vector<TRow> Rows(const fs::path& aDatabase, const std::vector<std::string>& aParameters) {
  std::vector<TRow> rows;
  if (!fs::exists(aDatabase)) return rows;
  try {
    TSQLiteConnection db(aDatabase.string(), {false, false});
    std::string sql = "SELECT [DataDateTime], [DataSource]";
    // The brackets are needed because the column names contain a GUID with braces and hyphens.
    for (const std::string& p : aParameters) sql += ", [" + p + "__measure], [" + p + "__comment]";
    TSQLiteStatement q = db.Prepare(sql + " FROM [STATISTIC] ORDER BY [DataDateTime]");
    while (q.Step()) {
      TRow row;
      row.Time = q.ColumnInt64(0);
      row.Source = static_cast<int>(q.ColumnInt64(1));
      // Two fixed columns come first, then a pair for each parameter: for i = 2 the measure is
      // column 6 and the comment column 7.
      for (int i = 0; i < static_cast<int>(aParameters.size()); ++i) {
        row.Measures.push_back(q.IsNull(2 + 2 * i) ? std::nullopt : std::optional<double>(q.ColumnDouble(2 + 2 * i)));
        row.Comments.push_back(q.IsNull(3 + 2 * i) ? "" : q.ColumnText(3 + 2 * i));
      }
      rows.push_back(std::move(row));
    }
  } catch (const ESQLiteError&) {
    // Rows read before the error are dropped too, so the caller gets the whole result or none of
    // it.
    rows.clear();
  }
  return rows;
}

TEST(UaClientStation, AClientDeviceReadsAnOPCUAServerAndDownloadsItsHistory) {
#ifndef MRL_TEST_ENDPOINTS
  // The skip returns from the test, so nothing below runs in such a build.
  GTEST_SKIP() << "built without MRL_TEST_ENDPOINTS: the service cannot be asked for a history download";
#endif
  TStationFolder folder;
  // Twenty rows a second apart, an hour ago.
  const int64_t historyFrom = (NowUnixMs() - 3'600'000) / 1000 * 1000;
  constexpr int kRows = 20;
  // The server trusts the station's application instance certificate, as
  // its administrator would have made it do: the polls and the download
  // open their channels at once.
  const fs::path serverPki = folder.Config().parent_path() / "server-pki";
  // This creates the identity in the station's own pki folder before the station exists, so that
  // its certificate can be handed to the server in advance.
  const ua::TUaClientIdentity identity = ua::UaLoadOrCreateClientIdentity((folder.Config() / "pki").string());
  fs::create_directories(serverPki / "server" / "trusted" / "certs");
  Write(serverPki / "server" / "trusted" / "certs" / "station.der",
        std::string(identity.Certificate->Der().begin(), identity.Certificate->Der().end()));
  // Declared before the station, the server is destroyed after it and so outlives its client even
  // when an assertion ends the test early.
  uatest::TUaHistoryServer server;
  std::string log;
  ASSERT_TRUE(server.Start(serverPki,
                           {.Password = kPassword, .HistoryStartMs = historyFrom, .HistoryRows = kRows}, log))
      << log;

  // The file as the desktop writes one, but the password in clear, as an
  // older version kept it.
  Write(folder.Config() / "devices" / (std::string(kClient) + ".ini"),
        "[Device]\r\nIdentifier={0915F8C3-AE90-46A1-A34F-B4ED49DD78DA}\r\nName=Стенд\r\n"
        "TechNumber=\r\nPollPeriod=500\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\n"
        "WriteStatisticPeriod=60000\r\nAutostart=1\r\nActive=1\r\nDataExportMQTT=0\r\nDataExportMQTTQoS=0\r\n\r\n"
        "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalOPC\r\nHost=\r\n"
        "ClassID={00000000-0000-0000-0000-000000000000}\r\nUsePrivateSecurity=1\r\nUsername=operator\r\nPassword=" +
            std::string(kPassword) + "\r\nEndpointURL=" + server.URL() + "\r\nSecurityMode=SignAndEncrypt\r\n\r\n" +
            "[Channel0]\r\nGUID={0C0A00C1-0000-4000-8000-0000000000C0}\r\nName=Стенд\r\nActive=1\r\n\r\n" +
            Parameter(0, true, kT, "T", "ns=1;s=Temperature") + Parameter(1, false, kN, "N", "ns=1;s=Counter") +
            Parameter(2, true, kLost, "X", "ns=1;s=Nobody"));
  const fs::path database = folder.Config() / "databases" / (std::string(kClient) + ".sqlite3");
  // This order fixes the indexes used below: 0 is T, 1 is N and 2 is the node the server lacks.
  const std::vector<std::string> items{kT, kN, kLost};

  // The variable holds the device's GUID and the start and end of the history in milliseconds. The
  // last of the 20 rows lies 19000 ms after the start and the end is 20000 ms after it, so the
  // range covers them all.
  TStationProcess station(folder.Binary(), {"-portable"},
                          {"MRL_TEST_OPC_HISTORY=" + std::string(kClient) + " " + std::to_string(historyFrom) + " " +
                           std::to_string(historyFrom + kRows * 1000)});
  ASSERT_TRUE(station.Started());
  std::string line;
  ASSERT_TRUE(station.WaitForLine("OPC history download of", 60s, line)) << station.Output() << station.Errors();
  EXPECT_NE(line.find("Стенд: Загрузка архивных данных завершёна, но не для всех параметров успешно!"),
            std::string::npos)
      << "the node the server lacks makes it partial: " << line;

  // True once a single polled row has both readable values and, for the missing node, the read
  // error as its comment. Each optional is tested before it is dereferenced.
  const auto polled = [&] {
    for (const TRow& r : Rows(database, items))
      if (r.Source == 0 && r.Measures[0] && *r.Measures[0] > 20.0 && r.Measures[1] && *r.Measures[1] > 0 &&
          r.Comments[2] == "Ошибка чтения (80340000)!")
        return true;
    return false;
  };
  // The text is one the program is not expected to print, so the call serves as a 100 ms pause
  // between looks at the database.
  for (const auto until = SteadyClock::now() + 30s; SteadyClock::now() < until && !polled();)
    station.WaitForOutput("\x01never", 100ms);
  // Asking once more also counts a row stored during the last pause.
  ASSERT_TRUE(polled()) << station.Output() << station.Errors();

  station.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(station.WaitForExit(5s, status)) << "still running 5 s after SIGTERM";
  // An exit code exists only if the process was not ended by a signal, so this is asserted before
  // the code is read.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << station.Errors();
  EXPECT_EQ(station.Errors().find("Sanitizer"), std::string::npos) << station.Errors();

  std::vector<double> downloaded;
  for (const TRow& r : Rows(database, items))
    if (r.Source == 1) {
      // The number of rows collected so far is the index of the next one: the third must lie 2000
      // ms after the start. A gap or a duplicate therefore shows as a wrong time.
      EXPECT_EQ(r.Time, historyFrom + static_cast<int64_t>(downloaded.size()) * 1000);
      // A NULL becomes -1, which keeps the count right but fails the value check, since the
      // expected values run from 100 to 109.5.
      downloaded.push_back(r.Measures[0].value_or(-1));
    }
  // The exact count must hold before the loop below indexes the vector.
  ASSERT_EQ(downloaded.size(), static_cast<std::size_t>(kRows));
  for (int i = 0; i < kRows; ++i) EXPECT_DOUBLE_EQ(downloaded[i], 100 + i * 0.5) << i;

  // Neither the journal nor the program's output shows the password.
  for (const std::string& text : JournalTexts(folder.Config() / "databases" / "journal.sqlite3"))
    EXPECT_EQ(text.find(kPassword), std::string::npos) << text;
  EXPECT_EQ(station.Output().find(kPassword), std::string::npos);
  EXPECT_EQ(station.Errors().find(kPassword), std::string::npos);
}

}  // namespace
}  // namespace mrl::uaclientstation
