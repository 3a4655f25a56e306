// Guards the web pages' pictures: every image a persistent journal or grid page of MRLService links answers 200 with a PNG from that window's own list.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "peers/MosquittoBroker.h"
#include "platform/Sqlite.h"
#include "support/StationProcess.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// These identifiers tie the fixture together: each names an ini file under the configuration
// folder, and the window ones return as the guid of the page and image requests. The device's also
// names its database file.
constexpr const char* kDevice = "{00000001-0000-4000-8000-000000000001}";
constexpr const char* kParameter = "{0000000A-0000-4000-8000-00000000000A}";
constexpr const char* kGrid = "{0000EEEE-0000-4000-8000-00000000EEEE}";
constexpr const char* kJournal = "{0000CCCC-0000-4000-8000-00000000CCCC}";

// Status stays -1 when curl printed nothing, for example because popen failed; curl itself reports
// 000, read as 0, when no HTTP response arrived.
struct TReply {
  int Status = -1;
  std::string ContentType;
  std::string Body;
};

// curl for one address (bounded by its own time-out): status, type and body.
TReply Get(uint16_t aPort, const std::string& aQuery, const fs::path& aFile) {
  TReply reply;
  // -g stops curl from treating the braces of a GUID as a glob, and the single quotes keep the
  // shell from splitting the address at "&". The body goes to aFile, so the pipe carries just the
  // -w line.
  const std::string command = "curl -g -s --max-time 20 -o '" + aFile.string() +
                              "' -w '%{http_code} %{content_type}' 'http://127.0.0.1:" + std::to_string(aPort) + "/" +
                              aQuery + "' 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    std::size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  // Extraction stops at white space, so "text/html; charset=utf-8" would leave "text/html;" as the
  // type.
  std::istringstream in(output);
  in >> reply.Status >> reply.ContentType;
  // A file that cannot be opened gives an empty body rather than a failure here; callers judge by
  // Status.
  std::ifstream body(aFile, std::ios::binary);
  std::ostringstream text;
  text << body.rdbuf();
  reply.Body = text.str();
  return reply;
}

// The temporary stream closes at the end of its statement, so the file is complete on return.
void Write(const fs::path& aFile, const std::string& aText) {
  fs::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

// "YYYY-MM-DD hh:mm" in local time, URL-encoded, aOffset seconds from now.
std::string WebTime(int aOffset) {
  const std::time_t t = std::time(nullptr) + aOffset;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  // "%%20" makes strftime emit a literal "%20", as in 2024-05-01%2008:00. Seconds are dropped, so
  // the result is up to a minute early.
  std::strftime(text, sizeof text, "%Y-%m-%d%%20%H:%M", &tm);
  return text;
}

// The image addresses of a page, as written ("&amp;" taken back).
std::set<std::string> ImageAddresses(const std::string& aPage) {
  std::set<std::string> addresses;
  // Matches only tags whose first attribute is a double-quoted src.
  const std::regex img("<img src=\"([^\"]*)\"");
  for (auto it = std::sregex_iterator(aPage.begin(), aPage.end(), img); it != std::sregex_iterator(); ++it) {
    std::string address = (*it)[1];
    // Each replacement shortens the text by four characters, so the loop ends. The set then keeps
    // one copy of a glyph repeated on many rows.
    for (std::size_t at; (at = address.find("&amp;")) != std::string::npos;) address.replace(at, 5, "&");
    addresses.insert(address);
  }
  return addresses;
}

// Writes a whole station configuration to disk, starts the real process on it, and waits for
// stored rows and a working home page before fetching each window's page and then every image it
// links.
TEST(WebImages, EveryPictureOfAPersistentJournalAndGridPageAnswers) {
  if (std::system("curl --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "curl is not installed";
  TStationFolder folder;
  const fs::path config = folder.Config();
  Write(config / "devices" / (std::string(kDevice) + ".ini"),
        "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Печь\r\nTechNumber=1\r\n"
        "PollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
        "[Channel0]\r\nGUID={0000000A-0000-4000-8000-111111111111}\r\nName=Расчёт\r\nActive=1\r\n\r\n"
        "[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=" +
            std::string(kParameter) + "\r\nName=Значение\r\nSymbol=V\r\nDescription=\r\nActive=1\r\nFormula=2+3\r\n"
            "Units=\r\nDecimal=2\r\n");
  // Column0 carries the GUID of the device's parameter, which links the grid to the values
  // computed from the formula 2+3.
  Write(config / "gridstatistics" / (std::string(kGrid) + ".ini"),
        "[AttachableFrame]\r\nGUID=" + std::string(kGrid) + "\r\nCaption=Таблица печи\r\nWidth=800\r\nHeight=600\r\n"
        "\r\n[GridStatisticFrame]\r\nShowDataSource=1\r\n\r\n[Column0]\r\nGUID=" + kParameter +
            "\r\nWidth=100\r\nVisible=1\r\n");
  Write(config / "journals" / (std::string(kJournal) + ".ini"),
        "[AttachableFrame]\r\nGUID=" + std::string(kJournal) + "\r\nCaption=Журнал цеха\r\nWidth=700\r\nHeight=320\r\n");
  // A warning and an error in the journal, so that its page shows both glyphs.
  {
    fs::create_directories(config / "databases");
    // The enclosing block closes this connection before the station starts.
    TSQLiteConnection journal((config / "databases" / "journal.sqlite3").string(), {.readOnly = false, .create = true});
    journal.ExecuteScript(
        "CREATE TABLE [Events] ([DateTime] INT64, [Severity] INTEGER, [Source] GUID, [User] GUID, [Text] TEXT)");
    // Milliseconds since the epoch. Severity 1 lands 59 s ago and severity 2 58 s ago, both inside
    // the period requested below.
    const int64_t now = static_cast<int64_t>(std::time(nullptr)) * 1000;
    for (int severity : {1, 2}) {
      TSQLiteStatement insert = journal.Prepare("INSERT INTO [Events] VALUES (?, ?, NULL, NULL, ?)");
      insert.Bind(1, now - 60000 + severity * 1000).Bind(2, int64_t{severity}).Bind(3, std::string("запись ") + std::to_string(severity));
      insert.Step();
    }
  }
  const uint16_t port = test::FreeLoopbackPort();
  Write(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 20s)) << station.Output();
  const fs::path database = config / "databases" / (std::string(kDevice) + ".sqlite3");
  // Without stored rows the grid page could be requested before it has any data to draw glyphs
  // for.
  ASSERT_TRUE(WaitForStoredRows(station, {database}, 2, 30s));

  const fs::path downloads = fs::path(folder.Binary()).parent_path() / "downloads";
  fs::create_directories(downloads);
  int home = -1;
  // Waiting for a text that is not expected serves as a 200 ms pause between tries. One try may
  // itself take curl's 20 s, so the loop can overrun its deadline.
  for (const auto until = SteadyClock::now() + 20s; home != 200 && SteadyClock::now() < until;)
    if ((home = Get(port, "", downloads / "home").Status) != 200) station.WaitForOutput("\x01never", 200ms);
  ASSERT_EQ(home, 200) << station.Output() << station.Errors();

  const std::string period = "&start=" + WebTime(-3600) + "&end=" + WebTime(3600);
  struct TCase {
    const char* Name;
    std::string Window;
    std::vector<std::string> MustLink;  // the glyphs the page must show
  } cases[] = {
      {"grid", kGrid, {"list=ImageList&index=7"}},
      {"journal", kJournal, {"list=ImageList&index=10", "list=ImageList&index=11"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TReply page = Get(port, "?request=frame&guid=" + c.Window + period, downloads / (std::string(c.Name) + ".html"));
    ASSERT_EQ(page.Status, 200) << page.Body;
    const std::set<std::string> images = ImageAddresses(page.Body);
    for (const std::string& glyph : c.MustLink) {
      // Compared as exact text with the unescaped src, so parameter order and the GUID's literal
      // braces matter.
      const std::string address = "?request=image&guid=" + c.Window + "&" + glyph;
      EXPECT_EQ(images.count(address), 1u) << address << "\n" << page.Body;
    }
    int n = 0;
    for (const std::string& address : images) {
      // The counter gives each image its own file, grid0.png, grid1.png and so on, so no check
      // reads an earlier image's bytes.
      const TReply image = Get(port, address, downloads / (std::string(c.Name) + std::to_string(n++) + ".png"));
      EXPECT_EQ(image.Status, 200) << address << "\n" << image.Body;
      EXPECT_EQ(image.ContentType, "image/png") << address;
      // rfind at position 0 is a prefix test: the body must begin with the first four bytes of the
      // PNG signature, whatever its declared type.
      EXPECT_EQ(image.Body.rfind("\x89PNG", 0), 0u) << address;
    }
  }

  // Comes last because every request above needs the running station.
  ExpectCleanStopOnSigterm(station);
}

}  // namespace
}  // namespace mrl
