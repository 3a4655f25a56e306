// Does MRLService load a window of every kind in load order and serve its page, and give each file of its summary and journal windows to a web client?
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peers/MosquittoBroker.h"
#include "support/HttpExchange.h"
#include "support/StationProcess.h"

namespace mrl::windowkindsstation {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts the service on a temporary configuration folder and checks, over HTTP on a loopback port,
// what it makes of its window files. The files, webserver.ini included, are written before the
// process starts. One test lets a calculator store rows and then downloads the summary and journal
// windows in each of their formats; the other writes one bare window of five kinds, reads their
// load order from the service's output and fetches each page. Both end by stopping the service
// with SIGTERM.
constexpr const char* kDevice = "{00000001-0000-4000-8000-0000000000C3}";
constexpr const char* kParameter = "{0000000A-0000-4000-8000-0000000000C3}";
constexpr const char* kTree = "{0000EEEE-0000-4000-8000-0000000000C3}";
constexpr const char* kSummary = "{0000CCCC-0000-4000-8000-0000000000C3}";
constexpr const char* kJournal = "{0000DDDD-0000-4000-8000-0000000000C3}";

void Write(const fs::path& aFile, const std::string& aText) {
  fs::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

// The section closes with an empty line so that another one can follow. The windows of the load
// order test consist of this section alone.
std::string Frame(const char* aGUID, const std::string& aCaption) {
  return "[AttachableFrame]\r\nGUID=" + std::string(aGUID) + "\r\nCaption=" + aCaption +
         "\r\nWidth=800\r\nHeight=600\r\n\r\n";
}

// "YYYY-MM-DD hh:mm" in local time, URL-encoded.
std::string WebTime(std::time_t aAt) {
  std::tm tm{};
  ::localtime_r(&aAt, &tm);
  char text[32];
  // The doubled percent sign yields a literal one, so the space arrives already encoded: 12:00 on
  // 15 March 2024 becomes 2024-03-15%2012:00. Seconds are dropped, which moves a time back to the
  // start of its minute.
  std::strftime(text, sizeof text, "%Y-%m-%d%%20%H:%M", &tm);
  return text;
}

TEST(WindowKindsStation, TheServiceGivesEachFileOfItsSummaryAndJournalWindows) {
  TStationFolder folder;
  const fs::path config = folder.Config();
  const fs::path home = fs::path(folder.Binary()).parent_path();
  folder.AddFonts();
  // The formula 2+3 gives a constant reading, which the summary's text must show as 5.00.
  folder.AddCalculator(kDevice, "Котёл", 1000, kParameter, "2+3", {});
  Write(config / "devicestrees" / (std::string(kTree) + ".ini"),
        Frame(kTree, "Цех") + "[Device0]\r\nGUID=" + kDevice + "\r\n");
  Write(config / "summarystatistics" / (std::string(kSummary) + ".ini"),
        Frame(kSummary, "Сводка") + "[SummaryStatisticFrame]\r\nTimeChunk=60000\r\n\r\n[ListBoxItem0]\r\nGUID=" +
            kParameter + "\r\nChecked=1\r\n");
  Write(config / "journals" / (std::string(kJournal) + ".ini"), Frame(kJournal, "Журнал смены"));
  const uint16_t port = test::FreeLoopbackPort();
  Write(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 30s)) << station.Output();
  // The summary needs recorded readings, so nothing is requested before two rows are in the
  // device's database.
  ASSERT_TRUE(WaitForStoredRows(station, {config / "databases" / (std::string(kDevice) + ".sqlite3")}, 2, 30s))
      << station.Output() << station.Errors();
  test::THttpAnswer first;
  // An empty status line means no answer yet. Waiting for a text that does not appear in the
  // output serves as a 200 ms pause between tries, and after 30 seconds the assertion below
  // reports the failure.
  for (const auto until = SteadyClock::now() + 30s; first.StatusLine.empty() && SteadyClock::now() < until;)
    if ((first = test::HttpGet(port, "/")).StatusLine.empty()) station.WaitForOutput("\x01never", 200ms);
  ASSERT_EQ(first.StatusLine, "HTTP/1.1 200 OK") << station.Output() << station.Errors();

  const std::time_t now = std::time(nullptr);
  // An hour on each side keeps the fresh rows and the start event inside the period. With an end
  // of now, a request made at 12:00:45 would be cut to 12:00 and miss a row stored at 12:00:40.
  const std::string period = "&start=" + WebTime(now - 3600) + "&end=" + WebTime(now + 3600);
  const std::string summary = "/?request=summary&guid=" + std::string(kSummary) + period;
  const std::string journal = "/?request=journal&guid=" + std::string(kJournal) + period;
  // Format numbers are counted per kind: 1 is PDF for a summary but CSV for a journal. The CSV is
  // recognised by FF FE, the byte order mark of little-endian UTF-16, and the journal's text by
  // the event of the service's own start.
  const struct {
    std::string Target;
    const char* ContentType;
    const char* Holds;  // in the body
  } cases[] = {
      {summary + "&format=0", "Content-Type: text/plain", "5.00"},
      {summary + "&format=1", "Content-Type: application/pdf", "%PDF-"},
      {journal + "&format=0", "Content-Type: text/plain", "Служба запущена"},
      {journal + "&format=1", "Content-Type: text/csv", "\xFF\xFE"},
      {journal + "&format=2", "Content-Type: application/pdf", "%PDF-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Target);
    const test::THttpAnswer answer = test::HttpGet(port, c.Target);
    EXPECT_EQ(answer.StatusLine, "HTTP/1.1 200 OK") << answer.Rest.substr(0, 2000);
    EXPECT_NE(answer.Rest.find(c.ContentType), std::string::npos) << answer.Rest.substr(0, 500);
    // The first empty line ends the headers. The search for the expected content starts there, so
    // a header cannot satisfy it.
    const std::size_t body = answer.Rest.find("\n\n");
    ASSERT_NE(body, std::string::npos) << answer.Rest.substr(0, 500);
    EXPECT_NE(answer.Rest.find(c.Holds, body), std::string::npos) << answer.Rest.substr(0, 2000);
  }
  // A window of another kind is not found as this one.
  EXPECT_EQ(test::HttpGet(port, "/?request=journal&format=0&guid=" + std::string(kSummary) + period).StatusLine,
            "HTTP/1.1 404 Not Found");

  ExpectCleanStopOnSigterm(station);
}

TEST(WindowKindsStation, TheServiceLoadsAWindowOfEveryKindInLoadOrderAndServesItsPage) {
  TStationFolder folder;
  const fs::path config = folder.Config();
  const struct {
    const char* Folder;
    const char* Kind;
    const char* GUID;
    const char* Caption;
  } windows[] = {
      // Not in load order on purpose: the service reads the kinds in theirs.
      {"journals", "journal", "{0000E005-0000-4000-8000-0000000000C3}", "Журнал цеха"},
      {"summarystatistics", "summary", "{0000E003-0000-4000-8000-0000000000C3}", "Сводка цеха"},
      {"chartstatistics", "chart", "{0000E001-0000-4000-8000-0000000000C3}", "График цеха"},
      {"monitorings", "monitoring", "{0000E004-0000-4000-8000-0000000000C3}", "Мнемосхема цеха"},
      {"gridstatistics", "grid", "{0000E002-0000-4000-8000-0000000000C3}", "Таблица цеха"},
  };
  // Each file holds only the common frame section, so every kind has to load without a section of
  // its own.
  for (const auto& w : windows) Write(config / w.Folder / (std::string(w.GUID) + ".ini"), Frame(w.GUID, w.Caption));
  const uint16_t port = test::FreeLoopbackPort();
  Write(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  // The output is copied once, right after this wait, so the load lines must be printed before the
  // service reports its port.
  ASSERT_TRUE(station.WaitForOutput("listens on port", 30s)) << station.Output() << station.Errors();
  const std::string output = station.Output();
  // Each line must start strictly after the one before it. With a start of 0, the first load line
  // must also have some output ahead of it.
  std::size_t previous = 0;
  // This is the expected load order. The journal is written first above but must be reported last.
  for (const char* kind : {"chart", "grid", "summary", "monitoring", "journal"}) {
    SCOPED_TRACE(kind);
    std::string line;
    for (const auto& w : windows)
      if (std::string(w.Kind) == kind) line = std::string(kind) + " window \"" + w.Caption + "\" loaded";
    const std::size_t at = output.find(line);
    ASSERT_NE(at, std::string::npos) << output;
    EXPECT_GT(at, previous) << output;
    previous = at;
  }

  for (const auto& w : windows) {
    SCOPED_TRACE(w.Kind);
    // The same frame request serves all five kinds; the caption in the page shows that the GUID
    // led to the right window.
    const test::THttpAnswer page = test::HttpGet(port, "/?request=frame&guid=" + std::string(w.GUID));
    EXPECT_EQ(page.StatusLine, "HTTP/1.1 200 OK") << page.Rest.substr(0, 2000);
    EXPECT_NE(page.Rest.find(w.Caption), std::string::npos) << page.Rest.substr(0, 2000);
  }
  ExpectCleanStopOnSigterm(station);
}

}  // namespace
}  // namespace mrl::windowkindsstation
