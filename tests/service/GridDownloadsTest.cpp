// Does MRLService load its grid windows and give their TXT, CSV and PDF files (every letter printed), and those of a device's or parameter's own grid, to a web client?
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "peers/MosquittoBroker.h"
#include "platform/Sqlite.h"
#include "support/PdfInk.h"
#include "support/StationProcess.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Two calculators with constant formulas are set up, the station is run as a separate process, and
// its tables are downloaded with curl. The formulas 2+3 and 5*2 give 5.00 and 10.00, so the values
// in a file show which device's readings reached it. A reply travels through the disk: curl saves
// the body and the headers, Get reads them back, and the PDF checks open the saved file itself.
// Stored rows and an answering web server are both needed before the first table is requested.
constexpr const char* kFirst = "{00000001-0000-4000-8000-000000000001}";
constexpr const char* kSecond = "{00000002-0000-4000-8000-000000000002}";
constexpr const char* kFirstParameter = "{0000000A-0000-4000-8000-00000000000A}";
constexpr const char* kSecondParameter = "{0000000B-0000-4000-8000-00000000000B}";
constexpr const char* kGrid = "{0000EEEE-0000-4000-8000-00000000EEEE}";

// File keeps the path of the saved body, because the PDF tools need a file and not the bytes in
// Body.
struct TReply {
  int Status = -1;
  std::string Headers;
  std::string Body;
  fs::path File;
};

// Runs a shell command (bounded by its own time-outs); its output and exit status.
int RunShell(const std::string& aCommand, std::string& aOutput) {
  // Error output is joined to standard output, so a failing tool's message ends up in aOutput and
  // can be printed by the check that fails.
  FILE* pipe = ::popen((aCommand + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) aOutput.append(buffer, n);
  const int status = ::pclose(pipe);
  // A shell ended by a signal gives -1, the same as a pipe that could not be opened. Neither can
  // be mistaken for an exit status, which lies between 0 and 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty string and no exception, so a failed download shows
// up in the checks on the reply.
std::string ReadAll(const fs::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// "YYYY-MM-DD hh:mm" in local time, URL-encoded, aOffset seconds from now.
std::string WebTime(int aOffset) {
  const std::time_t t = std::time(nullptr) + aOffset;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  // The doubled percent sign puts a literal one into the result, so the space becomes %20, as in
  // 2030-05-01%2013:45. Seconds are dropped, which moves the time back to the start of its minute.
  std::strftime(text, sizeof text, "%Y-%m-%d%%20%H:%M", &tm);
  return text;
}

TReply Get(uint16_t aPort, const std::string& aQuery, const fs::path& aFolder, const std::string& aName) {
  TReply reply;
  reply.File = aFolder / aName;
  const fs::path headers = aFolder / (aName + ".headers");
  std::string output;
  // The option -g stops curl from reading the braces of a GUID as a list of alternatives, and the
  // single quotes keep the shell from splitting the query at each ampersand. The body goes to its
  // own file, so the output holds just the status code written by -w.
  RunShell("curl -g -s --max-time 20 -o '" + reply.File.string() + "' -D '" + headers.string() + "' -w '%{http_code}' " +
          "'http://127.0.0.1:" + std::to_string(aPort) + "/?" + aQuery + "'",
      output);
  // When no connection is made, curl writes 000 and the status becomes 0. The start-up loop in the
  // test takes that as "not ready yet".
  reply.Status = std::atoi(output.c_str());
  reply.Headers = ReadAll(headers);
  reply.Body = ReadAll(reply.File);
  return reply;
}

// The channel's GUID is made from the first 25 characters of the parameter's, up to and including
// the last hyphen, plus a fixed ending. A parameter {0000000A-0000-4000-8000-00000000000A} gets
// the channel {0000000A-0000-4000-8000-111111111111}, so the two differ and each device has its
// own channel. Decimal=2 is why the test looks for 5.00 and not 5.
std::string Calculator(const std::string& aName, const std::string& aParameter, const std::string& aFormula) {
  return "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=" + aName +
         "\r\nTechNumber=1\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\n"
         "Active=1\r\n\r\n[Channel0]\r\nGUID=" + aParameter.substr(0, 25) +
         "111111111111}\r\nName=Расчёт\r\nActive=1\r\n\r\n[Channel0_Parameter0]\r\n"
         "Identifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=" + aParameter +
         "\r\nName=Значение\r\nSymbol=V\r\nDescription=\r\nActive=1\r\nFormula=" + aFormula +
         "\r\nUnits=\r\nDecimal=2\r\n";
}

// The folder is made first because a stream does not create missing directories. Binary mode keeps
// the \r\n line ends as written, and the temporary stream closes the file before the function
// returns.
void Write(const fs::path& aFile, const std::string& aText) {
  fs::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

TEST(GridDownloads, TheServiceGivesTheGridsFilesAndThoseOfADevicesGrid) {
  if (std::system("curl --version >/dev/null 2>&1") != 0 || std::system("pdfinfo -v >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "curl or pdfinfo is not installed";
  TStationFolder folder;
  const fs::path config = folder.Config();
  // The grid's PDF is set in the fonts that lie next to the program.
  folder.AddFonts();
  Write(config / "devices" / (std::string(kFirst) + ".ini"), Calculator("Котёл первый", kFirstParameter, "2+3"));
  Write(config / "devices" / (std::string(kSecond) + ".ini"), Calculator("Второй", kSecondParameter, "5*2"));
  const std::string tree = "{0000FFFF-0000-4000-8000-00000000FFFF}";
  Write(config / "devicestrees" / (tree + ".ini"),
        "[AttachableFrame]\r\nGUID=" + tree + "\r\nCaption=Цех\r\nWidth=800\r\nHeight=600\r\n\r\n[Device0]\r\nGUID=" +
            kFirst + "\r\n\r\n[Device1]\r\nGUID=" + kSecond + "\r\n");
  Write(config / "gridstatistics" / (std::string(kGrid) + ".ini"),
        "[AttachableFrame]\r\nGUID=" + std::string(kGrid) + "\r\nCaption=Сводная таблица\r\nWidth=800\r\nHeight=600\r\n"
        "\r\n[Column0]\r\nGUID=" + kFirstParameter + "\r\nWidth=100\r\nVisible=1\r\n\r\n[Column1]\r\nGUID=" +
            kSecondParameter + "\r\nWidth=100\r\nVisible=1\r\n");
  const uint16_t port = test::FreeLoopbackPort();
  Write(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 20s)) << station.Output();
  // Both devices have stored a few polls.
  WaitForStoredRows(station,
                    {config / "databases" / (std::string(kFirst) + ".sqlite3"),
                     config / "databases" / (std::string(kSecond) + ".sqlite3")},
                    2, 30s);

  const fs::path downloads = fs::path(folder.Binary()).parent_path() / "downloads";
  fs::create_directories(downloads);
  // The web server listens once the station has started.
  int home = -1;
  // The loop has no step of its own: the condition inside sends the request, and any status but
  // 200 is followed by a pause of up to 200 ms. It ends at the first 200 or after 20 s.
  for (const auto until = SteadyClock::now() + 20s; home != 200 && SteadyClock::now() < until;)
    if ((home = Get(port, "request=common-journal", downloads, "home").Status) != 200)
      station.WaitForOutput("\x01never", 200ms);
  ASSERT_EQ(home, 200) << station.Output() << station.Errors();
  // An hour on either side of now. WebTime cuts off the seconds, so a period ending at the present
  // minute would leave out the rows stored since that minute began.
  const std::string period = "&start=" + WebTime(-3600) + "&end=" + WebTime(3600);
  struct TCase {
    const char* Name;
    std::string Query;
    std::vector<const char*> Values;  // in the TXT
    std::vector<const char*> Absent;
  };
  // The grid has a column for each device, so both values must appear. The other two cases ask for
  // one device, the last also naming its parameter, and there the other device's value must be
  // absent.
  const std::vector<TCase> cases = {
      {"grid", "request=grid&guid=" + std::string(kGrid), {"5.00", "10.00"}, {}},
      {"device", "request=device-grid&guid=" + std::string(kFirst), {"5.00"}, {"10.00"}},
      {"parameter", "request=device-grid&guid=" + std::string(kSecond) + "&object=" + kSecondParameter,
       {"10.00"}, {"5.00"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The three requests for a case differ in format alone: 0 gives TXT, 1 gives CSV and 2 gives
    // PDF.
    const TReply txt = Get(port, c.Query + "&format=0" + period, downloads, std::string(c.Name) + ".txt");
    EXPECT_EQ(txt.Status, 200) << txt.Body;
    EXPECT_NE(txt.Headers.find("Content-Disposition: attachment"), std::string::npos) << txt.Headers;
    // With a start position of 0, rfind can match at the very beginning or not at all, so a result
    // of 0 means the body starts with these bytes.
    EXPECT_EQ(txt.Body.rfind("\xEF\xBB\xBF", 0), 0u) << "no UTF-8 BOM";
    for (const char* value : c.Values) EXPECT_NE(txt.Body.find(value), std::string::npos) << value << "\n" << txt.Body;
    for (const char* value : c.Absent) EXPECT_EQ(txt.Body.find(value), std::string::npos) << value << "\n" << txt.Body;

    const TReply csv = Get(port, c.Query + "&format=1" + period, downloads, std::string(c.Name) + ".csv");
    EXPECT_EQ(csv.Status, 200) << csv.Body;
    EXPECT_NE(csv.Headers.find("Content-Disposition: attachment"), std::string::npos) << csv.Headers;
    EXPECT_NE(csv.Headers.find("text/csv"), std::string::npos) << csv.Headers;
    EXPECT_EQ(csv.Body.rfind("\xFF\xFE", 0), 0u) << "no UTF-16LE BOM";
    // The CSV is UTF-16, where a plain byte search for 5.00 would find nothing. The check is that
    // something follows the two bytes of the mark.
    EXPECT_GT(csv.Body.size(), 2u);

    const TReply pdf = Get(port, c.Query + "&format=2" + period, downloads, std::string(c.Name) + ".pdf");
    EXPECT_EQ(pdf.Status, 200) << pdf.Body;
    EXPECT_NE(pdf.Headers.find("Content-Disposition: attachment"), std::string::npos) << pdf.Headers;
    EXPECT_NE(pdf.Headers.find("application/pdf"), std::string::npos) << pdf.Headers;
    std::string info;
    // RunShell sets no limit of its own, so timeout ends a pdfinfo that hangs. An exit status of 0
    // means the file could be read as a PDF.
    EXPECT_EQ(RunShell("timeout 20 pdfinfo '" + pdf.File.string() + "'", info), 0) << info;
    EXPECT_NE(info.find("Pages:"), std::string::npos) << info;
    // The bold caption has "ё" before any "е": both letters print.
    EXPECT_EQ(test::WordsWithInkHoles(pdf.File.string(), downloads.string()), std::vector<std::string>{});
  }

  ExpectCleanStopOnSigterm(station);
}

}  // namespace
}  // namespace mrl
