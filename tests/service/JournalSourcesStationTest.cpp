// Does MRLService name the journal entries of its chart, monitoring and device-tree windows by their captions, so a journal window's source filter finds them?
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "peers/MosquittoBroker.h"
#include "platform/Clock.h"
#include "platform/Sqlite.h"
#include "support/StationProcess.h"
#include "support/StationWeb.h"

namespace mrl::journalsources {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using test::FrameSection;
using test::WriteStationFile;

// A journal database is filled with one entry for each window kind before the station starts, and
// each entry is then fetched through a journal window of its own. An entry stores its source as a
// GUID only, so the station must find the window's caption both to apply the filter and to print
// the name. The database, the window files and the web server's settings all have to be on disk
// before the process is started.
constexpr const char* kDevice = "{00000001-0000-4000-8000-0000000000E7}";
constexpr const char* kParameter = "{0000000A-0000-4000-8000-0000000000E7}";

TEST(JournalSourcesStation, EntriesOfEveryWindowKindCarryTheWindowsCaption) {
  if (std::system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  TStationFolder folder;
  const fs::path config = folder.Config();
  folder.AddCalculator(kDevice, "Котёл", 1000, kParameter, "2+3", {});
  // A case ties together a window, an entry whose source is that window's GUID, and a journal
  // window whose filter should let the entry through.
  struct TCase {
    const char* Folder;
    const char* GUID;
    const char* Caption;
    const char* Filter;  // what a user types into the journal's source filter
    const char* Text;
    const char* Journal;
  };
  // The filters differ in case from the captions, as ТРЕНД does from "Тренд котла", so the match
  // must ignore case for Cyrillic letters too. All three captions share the word "котла", so each
  // filter uses the part that sets its window apart.
  const TCase cases[] = {
      {"chartstatistics", "{0000BBBB-0000-4000-8000-0000000000E7}", "Тренд котла", "ТРЕНД", "отчёт графика готов",
       "{0000D001-0000-4000-8000-0000000000E7}"},
      {"monitorings", "{0000AAAA-0000-4000-8000-0000000000E7}", "Мнемосхема котла", "мнемо", "схема изменена",
       "{0000D002-0000-4000-8000-0000000000E7}"},
      {"devicestrees", "{0000FFFF-0000-4000-8000-0000000000E7}", "Цех котла", "цех", "дерево изменено",
       "{0000D003-0000-4000-8000-0000000000E7}"},
  };
  fs::create_directories(config / "databases");
  TSQLiteConnection journal((config / "databases" / "journal.sqlite3").string());
  journal.ExecuteScript(
      "CREATE TABLE [Events] ([DateTime] INT64, [Severity] INTEGER, [Source] GUID, [User] GUID, [Text] TEXT)");
  auto insert = journal.Prepare("INSERT INTO [Events] VALUES (?, 0, ?, '{00000000-0000-0000-0000-000000000000}', ?)");
  // The division drops the milliseconds: 1700000123456 becomes 1700000123, then 1700000063 after
  // taking off the minute, and is stored as 1700000063000.
  const int64_t aMinuteAgo = (NowUnixMs() / 1000 - 60) * 1000;
  for (const TCase& c : cases) {
    // Only the device tree gets a Device0 section, which names the calculator added above. The
    // other windows consist of their frame alone.
    WriteStationFile(config / c.Folder / (std::string(c.GUID) + ".ini"),
                     FrameSection(c.GUID, c.Caption) +
                         (std::string(c.Folder) == "devicestrees" ? "[Device0]\r\nGUID=" + std::string(kDevice) + "\r\n" : ""));
    WriteStationFile(config / "journals" / (std::string(c.Journal) + ".ini"),
                     FrameSection(c.Journal, "Журнал") + "[JournalFrame]\r\nSourceFilter=" + c.Filter + "\r\n");
    // The one prepared statement serves all the cases, so time, source and text are bound anew in
    // each round.
    insert.Bind(1, aMinuteAgo).Bind(2, std::string(c.GUID)).Bind(3, std::string(c.Text));
    insert.Execute();
  }
  const uint16_t port = test::FreeLoopbackPort();
  WriteStationFile(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 20s)) << station.Output();
  const fs::path downloads = fs::path(folder.Binary()).parent_path() / "downloads";
  fs::create_directories(downloads);
  ASSERT_EQ(test::WaitForWebHome(station, port, downloads), 200) << station.Output() << station.Errors();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Caption);
    const test::TWebReply txt = test::WebGet(
        port, "request=journal&guid=" + std::string(c.Journal) + "&format=0" + test::WebPeriod(), downloads / c.Folder);
    EXPECT_EQ(txt.Status, 200) << txt.Body;
    // The journal window is itself called "Журнал", so the caption sought here is not its own
    // title. The two spaces after it are part of the match.
    EXPECT_NE(txt.Body.find(std::string(c.Caption) + "  "), std::string::npos) << txt.Body;
    EXPECT_NE(txt.Body.find(c.Text), std::string::npos) << txt.Body;
    // This text says that the object has been deleted. It must not appear in place of the caption
    // of a window that exists.
    EXPECT_EQ(txt.Body.find("<объект удалён>"), std::string::npos) << txt.Body;
  }
  ExpectCleanStopOnSigterm(station);
}

}  // namespace
}  // namespace mrl::journalsources
