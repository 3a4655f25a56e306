// Does MRLService, with no display and no platform named, draw its chart windows for web clients as JPG, PNG and PDF, a device's own chart too, refuse a picture no station could hold with its size text, and save a chart's automatic report?
#include <gtest/gtest.h>
#include <stdlib.h>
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
#include "support/StationProcess.h"

namespace mrl::chartdownloads {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Starts the service without a display, fetches its charts over HTTP with curl as a web client
// would, and checks the files by their headers and with the PDF tools. The device, its tree, two
// charts and the web server are configured on disk before the start. Downloads begin only once the
// web server answers, and the same process must meanwhile save a scheduled report. All files live
// under the station's temporary folder layout, beside the binary.
constexpr const char* kDevice = "{00000001-0000-4000-8000-000000000001}";
constexpr const char* kParameter = "{0000000A-0000-4000-8000-00000000000A}";
constexpr const char* kChart = "{0000CCCC-0000-4000-8000-00000000CCCC}";
constexpr const char* kHugeChart = "{0000DDDD-0000-4000-8000-00000000DDDD}";

// One answer as Get saw it. Status stays -1 until it is filled in; File keeps the path of the
// saved body for the tools that want a file and not bytes.
struct TReply {
  int Status = -1;
  std::string Headers;
  std::string Body;
  fs::path File;
};

// Runs a command and appends its output, errors included, to aOutput, so a caller who wants this
// command's text alone passes an empty string. Returns the exit code, or -1 if the pipe could not
// be opened or the command did not exit normally.
int RunShell(const std::string& aCommand, std::string& aOutput) {
  FILE* pipe = ::popen((aCommand + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) aOutput.append(buffer, n);
  // pclose waits for the command and gives a wait status, not an exit code: on Linux an exit with
  // 1 arrives as 256, which WEXITSTATUS turns back into 1.
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as an empty string, so a failed download shows up in the
// caller's checks.
std::string ReadAll(const fs::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Gives the local time aOffset seconds from now, cut to the minute and ready for a query. In the
// pattern %% yields a single percent sign, so the space between date and time comes out escaped as
// %20.
std::string WebTime(int aOffset) {
  const std::time_t t = std::time(nullptr) + aOffset;
  std::tm tm{};
  ::localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d%%20%H:%M", &tm);
  return text;
}

// Lets curl save the body under aName and the headers beside it, then reads both back. The two
// names must be new for each request if the earlier files are still needed.
TReply Get(uint16_t aPort, const std::string& aQuery, const fs::path& aFolder, const std::string& aName) {
  TReply reply;
  reply.File = aFolder / aName;
  const fs::path headers = aFolder / (aName + ".headers");
  std::string output;
  // The -g switch stops curl from expanding the braces of a GUID as a list, and the single quotes
  // keep the shell from splitting the query at each ampersand. With -s there is no progress text,
  // which RunShell would mix into the status.
  RunShell("curl -g -s --max-time 30 -o '" + reply.File.string() + "' -D '" + headers.string() + "' -w '%{http_code}' " +
               "'http://127.0.0.1:" + std::to_string(aPort) + "/?" + aQuery + "'",
           output);
  // Without an answer curl prints 000, which becomes 0 here and so never passes for a success.
  reply.Status = std::atoi(output.c_str());
  reply.Headers = ReadAll(headers);
  reply.Body = ReadAll(reply.File);
  return reply;
}

void Write(const fs::path& aFile, const std::string& aText) {
  fs::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

// The width and height a PNG's header gives; 0 x 0 for anything else.
std::pair<uint32_t, uint32_t> PNGSize(const std::string& aFile) {
  // The 24 bytes are the signature of 8, the first chunk's length and type of 4 each, then width
  // and height of 4 each; hence the offsets 16 and 20 below.
  if (aFile.size() < 24 || aFile.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {0, 0};
  // Reads four bytes, highest first: 00 00 05 00 gives 5 * 256 = 1280. The cast keeps a byte of
  // 0x80 or more from being sign-extended over the others.
  auto be32 = [&](std::size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(aFile[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// What pdfinfo and pdfimages say of a PDF file.
void ExpectOnePageOfTheExportSize(const fs::path& aFile) {
  std::string info;
  EXPECT_EQ(RunShell("timeout 20 pdfinfo '" + aFile.string() + "'", info), 0) << info;
  const std::size_t pages = info.find("Pages:");
  // A failed ASSERT leaves only this helper; the calling test carries on with its next check.
  ASSERT_NE(pages, std::string::npos) << info;
  // Six is the length of "Pages:"; atoi skips the blanks that follow it.
  EXPECT_EQ(std::atoi(info.c_str() + pages + 6), 1) << info;
  // The page measures one point for each pixel of the picture, and the picture inside must have
  // kept its full 1280 x 1024 pixels.
  EXPECT_NE(info.find("1280 x 1024 pts"), std::string::npos) << info;
  std::string images;
  EXPECT_EQ(RunShell("timeout 20 pdfimages -q -list '" + aFile.string() + "'", images), 0) << images;
  EXPECT_NE(images.find(" 1280  1024 "), std::string::npos) << images;
}

TEST(ChartDownloads, TheServiceDrawsItsChartsWithNoDisplay) {
  if (std::system("curl --version >/dev/null 2>&1") != 0 || std::system("pdfinfo -v >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "curl or pdfinfo is not installed";
  // The child inherits this environment: no display, no platform named.
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  TStationFolder folder;
  const fs::path config = folder.Config();
  folder.AddFonts();
  Write(config / "devices" / (std::string(kDevice) + ".ini"),
        "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Котельная\r\nTechNumber=1\r\n"
        "PollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
        "[Channel0]\r\nGUID={0000000A-0000-4000-8000-111111111111}\r\nName=Расчёт\r\nActive=1\r\n\r\n"
        "[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=" +
            std::string(kParameter) +
            "\r\nName=Значение\r\nSymbol=V\r\nDescription=\r\nActive=1\r\nFormula=2+3\r\nUnits=\r\nDecimal=2\r\n");
  const std::string tree = "{0000FFFF-0000-4000-8000-00000000FFFF}";
  Write(config / "devicestrees" / (tree + ".ini"),
        "[AttachableFrame]\r\nGUID=" + tree + "\r\nCaption=Цех\r\nWidth=800\r\nHeight=600\r\n\r\n[Device0]\r\nGUID=" +
            kDevice + "\r\n");
  const fs::path reports = fs::path(folder.Binary()).parent_path() / "reports";
  // A report every minute into a folder, in all three formats.
  Write(config / "chartstatistics" / (std::string(kChart) + ".ini"),
        "[AttachableFrame]\r\nGUID=" + std::string(kChart) +
            "\r\nCaption=Котельная\r\nWidth=300\r\nHeight=200\r\n\r\n[ChartStatisticFrame]\r\nShowMinMax=1\r\n"
            "ShowLabels=1\r\n\r\n[Series0]\r\nGUID=" + kParameter +
            "\r\nActive=1\r\nColor=-65536\r\n\r\n[Autoreport0]\r\nActive=1\r\nScheduleActive0=1\r\n"
            "SchedulePeriodicity0=0\r\nScheduleWeekDay0=1\r\nScheduleMonthDay0=1\r\nScheduleDayTime0=0\r\n"
            "SendViaEmail=0\r\nSaveToFolder=1\r\nSaveFolder=" + reports.string() +
            "\r\nSaveAsJPG=1\r\nSaveAsPNG=1\r\nSaveAsPDF=1\r\n");
  // A chart whose export size no picture may have.
  Write(config / "chartstatistics" / (std::string(kHugeChart) + ".ini"),
        "[AttachableFrame]\r\nGUID=" + std::string(kHugeChart) +
            "\r\nCaption=Огромный\r\nWidth=300\r\nHeight=200\r\n\r\n[ChartStatisticFrame]\r\nExportWidth=16384\r\n"
            "ExportHeight=16384\r\n\r\n[Series0]\r\nGUID=" + kParameter + "\r\nActive=1\r\nColor=-65536\r\n");
  // The port is picked at run time, so the test does not depend on a fixed one being free.
  const uint16_t port = test::FreeLoopbackPort();
  Write(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 20s)) << station.Output();
  WaitForStoredRows(station, {config / "databases" / (std::string(kDevice) + ".sqlite3")}, 2, 30s);

  const fs::path downloads = fs::path(folder.Binary()).parent_path() / "downloads";
  fs::create_directories(downloads);
  // The web server may come up after the start message, so the journal page is asked for until it
  // answers 200 or 20 seconds have passed. A refused connection counts as 0 and is simply tried
  // again.
  int home = -1;
  for (const auto until = SteadyClock::now() + 20s; home != 200 && SteadyClock::now() < until;)
    if ((home = Get(port, "request=common-journal", downloads, "home").Status) != 200)
      station.WaitForOutput("\x01never", 200ms);
  ASSERT_EQ(home, 200) << station.Output() << station.Errors();

  // One hour either side of now encloses the values the service has just stored.
  const std::string period = "&start=" + WebTime(-3600) + "&end=" + WebTime(3600);
  struct TCase {
    const char* Name;
    std::string Query;
  };
  // A saved chart window, the chart of a whole device, and the device's chart with one parameter
  // named as the object.
  const std::vector<TCase> cases = {
      {"chart", "request=chart&guid=" + std::string(kChart)},
      {"device", "request=device-chart&guid=" + std::string(kDevice)},
      {"parameter", "request=device-chart&guid=" + std::string(kDevice) + "&object=" + kParameter},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The format number picks the file type: 0 for JPG, 1 for PNG, 2 for PDF.
    const TReply jpg = Get(port, c.Query + "&format=0" + period, downloads, std::string(c.Name) + ".jpg");
    EXPECT_EQ(jpg.Status, 200) << jpg.Body;
    EXPECT_NE(jpg.Headers.find("image/jpeg"), std::string::npos) << jpg.Headers;
    EXPECT_EQ(jpg.Body.compare(0, 3, "\xFF\xD8\xFF"), 0) << "not a JPEG file";

    const TReply png = Get(port, c.Query + "&format=1" + period, downloads, std::string(c.Name) + ".png");
    EXPECT_EQ(png.Status, 200) << png.Body;
    EXPECT_NE(png.Headers.find("image/png"), std::string::npos) << png.Headers;
    // The chart's settings give a window of 300 x 200 and no export size, so 1280 x 1024 is the
    // default for exports and not the window's size.
    EXPECT_EQ(PNGSize(png.Body), (std::pair<uint32_t, uint32_t>{1280, 1024}));

    const TReply pdf = Get(port, c.Query + "&format=2" + period, downloads, std::string(c.Name) + ".pdf");
    EXPECT_EQ(pdf.Status, 200) << pdf.Body;
    EXPECT_NE(pdf.Headers.find("application/pdf"), std::string::npos) << pdf.Headers;
    ExpectOnePageOfTheExportSize(pdf.File);
  }
  // Refused by its size in the program's words, never by a library's code.
  for (const char* format : {"1", "2"}) {
    SCOPED_TRACE(format);
    // 16384 x 16384 is 268435456 pixels, or 1 GiB at four bytes each. PNG and PDF are both asked
    // for, because each must report the size in the same words.
    const TReply huge = Get(port, "request=chart&guid=" + std::string(kHugeChart) + "&format=" + format + period,
                            downloads, std::string("huge") + format);
    EXPECT_EQ(huge.Status, 500);
    EXPECT_NE(huge.Body.find("Размер изображения 16384x16384 недопустим"), std::string::npos) << huge.Body;
    EXPECT_EQ(huge.Body.find("LibHaru"), std::string::npos) << huge.Body;
  }

  // The minute's report: one file per format in the folder.
  std::vector<fs::path> files;
  // Ninety seconds cover a full minute up to the next due time and the drawing itself. The loop
  // leaves early at three files; the check after it also catches a timeout with fewer.
  for (const auto until = SteadyClock::now() + 90s; SteadyClock::now() < until;) {
    files = FinishedFiles(reports);
    if (files.size() >= 3) break;
    station.WaitForOutput("\x01never", 500ms);
  }
  ASSERT_EQ(files.size(), 3u) << station.Output() << station.Errors();
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string body = ReadAll(file);
    // The report names no size either, so its files must match the downloads; an extension outside
    // the three formats is a failure.
    if (file.extension() == ".png") EXPECT_EQ(PNGSize(body), (std::pair<uint32_t, uint32_t>{1280, 1024}));
    else if (file.extension() == ".jpg") EXPECT_EQ(body.compare(0, 3, "\xFF\xD8\xFF"), 0);
    else if (file.extension() == ".pdf") ExpectOnePageOfTheExportSize(file);
    else ADD_FAILURE() << "unexpected file";
  }

  ExpectCleanStopOnSigterm(station);
}

}  // namespace
}  // namespace mrl::chartdownloads
