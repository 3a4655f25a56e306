// Does MRLService load its monitoring screens and give their picture (the schematic element with its built-in picture) in three formats and its image-map areas to a web client?
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>


#include "peers/MosquittoBroker.h"
#include "platform/Files.h"
#include "support/PngPixels.h"
#include "support/StationProcess.h"

namespace mrl {
namespace monitoringdownloads {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// These GUIDs tie the written files together: the screen's elements name the device and its
// parameter, and the requests name the screen.
constexpr const char* kDevice = "{00000003-0000-4000-8000-000000000003}";
constexpr const char* kParameter = "{0000000C-0000-4000-8000-00000000000C}";
constexpr const char* kScreen = "{0000DDDD-0000-4000-8000-00000000DDDD}";

// Appends the command's stdout and stderr to aOutput without clearing it. Returns the exit code,
// or -1 when the command could not be started or did not exit normally.
int RunShell(const std::string& aCommand, std::string& aOutput) {
  FILE* pipe = ::popen((aCommand + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) aOutput.append(buffer, n);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened gives an empty string, so a failed download shows up in the checks
// on the reply and not as an exception.
std::string ReadAll(const fs::path& aFile) {
  std::ifstream in(aFile, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

struct TReply {
  // -1 means nothing was asked yet. After a request it is the HTTP status, or 0 when curl got no
  // answer, since curl then prints 000.
  int Status = -1;
  std::string Headers;
  std::string Body;
  // Kept because pdfinfo and the artifact copy need the download as a file.
  fs::path File;
};

// The body and headers go to files, which leaves the status as the only output to parse. -g stops
// curl from expanding the braces of a GUID, and the single quotes keep the shell from splitting at
// &; aQuery must hold no single quote itself. Using a name again overwrites its files.
TReply Get(uint16_t aPort, const std::string& aQuery, const fs::path& aFolder, const std::string& aName) {
  TReply reply;
  reply.File = aFolder / aName;
  const fs::path headers = aFolder / (aName + ".headers");
  std::string output;
  RunShell("curl -g -s --max-time 20 -o '" + reply.File.string() + "' -D '" + headers.string() + "' -w '%{http_code}' " +
               "'http://127.0.0.1:" + std::to_string(aPort) + "/?" + aQuery + "'",
           output);
  reply.Status = std::atoi(output.c_str());
  reply.Headers = ReadAll(headers);
  reply.Body = ReadAll(reply.File);
  return reply;
}

// Creates the missing parent folders first. The temporary stream closes at the end of its
// statement, so the file is complete on return.
void Write(const fs::path& aFile, const std::string& aText) {
  fs::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

TEST(MonitoringDownloads, TheServiceGivesTheScreensPictureInEachFormatAndItsAreas) {
  // Both tools are tried up front, so a machine without one skips the test instead of failing
  // halfway.
  if (std::system("curl --version >/dev/null 2>&1") != 0 || std::system("pdfinfo -v >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "curl or pdfinfo is not installed";
  TStationFolder folder;
  const fs::path config = folder.Config();
  folder.AddFonts();
  Write(config / "devices" / (std::string(kDevice) + ".ini"),
        "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Печь\r\nTechNumber=1\r\n"
        "PollPeriod=1000\r\nWriteStatistic=0\r\nAutostart=1\r\nActive=1\r\n\r\n[Channel0]\r\n"
        "GUID={00000000-0000-4000-8000-111111111111}\r\nName=Расчёт\r\nActive=1\r\n\r\n[Channel0_Parameter0]\r\n"
        "Identifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=" + std::string(kParameter) +
            "\r\nName=Значение\r\nSymbol=V\r\nDescription=\r\nActive=1\r\nFormula=2+3\r\nUnits=\r\nDecimal=2\r\n");
  // A text element showing the value and a bar over it, in a 640 x 480 picture.
  Write(config / "monitorings" / (std::string(kScreen) + ".ini"),
        "[AttachableFrame]\r\nGUID=" + std::string(kScreen) + "\r\nCaption=Цех\r\nWidth=640\r\nHeight=502\r\n\r\n"
        "[MonitoringFrame]\r\nGridStep=10\r\n\r\n"
        "[MonitoringElement0]\r\nIdentifier={D9AE6476-09C4-429B-AC56-28E04FF1A1B8}\r\nLeft=10\r\nTop=10\r\n"
        "Width=180\r\nHeight=40\r\nFillColor=4293980400\r\nMode=1\r\nParameter=" + std::string(kParameter) +
            "\r\nShowName=1\r\n\r\n"
        "[MonitoringElement1]\r\nIdentifier={BCB18E8A-197A-4361-8567-9305D164B056}\r\nLeft=200\r\nTop=10\r\n"
        "Width=180\r\nHeight=140\r\nFillColor=4293980400\r\nParameter=" + std::string(kParameter) +
            "\r\nMinimum=0\r\nMaxmimum=10\r\n\r\n"
        "[MonitoringElement2]\r\nIdentifier={E8ABB3F7-3432-47AF-B5F9-9E22ECBF4E2E}\r\nLeft=400\r\nTop=10\r\n"
        "Width=60\r\nHeight=60\r\nFillColor=4293980400\r\nObject=" + std::string(kDevice) + "\r\n");
  // Chosen before the station starts, because the port has to be in webserver.ini by then.
  const uint16_t port = test::FreeLoopbackPort();
  Write(config / "webserver.ini", "[WebServer]\r\nActive=1\r\nPort=" + std::to_string(port) + "\r\n");

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 20s)) << station.Output();
  const fs::path downloads = fs::path(folder.Binary()).parent_path() / "downloads";
  fs::create_directories(downloads);
  const std::string screen = "guid=" + std::string(kScreen);
  // The page lists the elements' areas once the server listens.
  TReply page;
  // Asks until the page comes or 20 seconds pass, as the first requests may find no listener. The
  // text waited for is not one the station is expected to print, so that call serves as a 200 ms
  // pause.
  for (const auto until = SteadyClock::now() + 20s; page.Status != 200 && SteadyClock::now() < until;)
    if ((page = Get(port, "request=frame&" + screen, downloads, "page")).Status != 200)
      station.WaitForOutput("\x01never", 200ms);
  ASSERT_EQ(page.Status, 200) << page.Body << station.Output() << station.Errors();
  EXPECT_NE(page.Body.find("<map name=\"monitoring\">"), std::string::npos) << page.Body;
  // An area is left, top, right, bottom: the text element at 10,10 with size 180 x 40 ends at
  // 190,50.
  EXPECT_NE(page.Body.find("<area shape=\"rect\" coords=\"10,10,190,50\" href=\"javascript:void(0)\" title=\"Печь/"),
            std::string::npos)
      << page.Body;
  // The bar at 200,10 with size 180 x 140 ends at 380,150.
  EXPECT_NE(page.Body.find("coords=\"200,10,380,150\" href=\"javascript:void(0)\" title=\"0.00 -- Печь/"),
            std::string::npos)
      << page.Body;

  const TReply png = Get(port, "request=monitoring&format=1&" + screen, downloads, "screen.png");
  EXPECT_EQ(png.Status, 200) << png.Body;
  EXPECT_NE(png.Headers.find("image/png"), std::string::npos) << png.Headers;
  // Fatal on purpose: be32 below reads up to byte 23 without a check of its own.
  ASSERT_GT(png.Body.size(), 24u);
  EXPECT_EQ(png.Body.substr(1, 3), "PNG");
  // The IHDR's width and height: the file's size less the toolbar.
  const auto be32 = [&](std::size_t at) {
    // Big-endian, so 00 00 02 80 gives 2 * 256 + 128 = 640. The cast matters where char is signed:
    // 0x80 would otherwise widen to 0xFFFFFF80 and spoil the result.
    uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(png.Body[at + i]);
    return v;
  };
  // The width starts at byte 16, after the 8-byte signature and the IHDR chunk's 4-byte length and
  // 4-byte type; the height follows at 20.
  EXPECT_EQ(be32(16), 640u);
  // The INI file says Height=502, so 22 pixels go to the toolbar.
  EXPECT_EQ(be32(20), 480u);
  const fs::path artifacts = fs::path(MRL_BINARY_DIR) / "test-artifacts" / "windows";
  fs::create_directories(artifacts);
  // Without overwrite_existing a second run would throw on the file left by the first.
  fs::copy_file(png.File, artifacts / "monitoring-service.png", fs::copy_options::overwrite_existing);
  // The schematic element shows the device picture of the program's own
  // image list (the file the build drew) in its middle.
  const test::TRGBA screenPixels = test::DecodePNG(png.Body);
  const test::TRGBA device = test::DecodePNG(ReadFileBytes(std::string(MRL_BINARY_DIR) + "/render/schematic/0-32.png"));
  // Fatal, because the loop below indexes both pictures by these widths.
  ASSERT_EQ(screenPixels.Width, 640u);
  ASSERT_EQ(device.Width, 32u);
  int opaque = 0, wrong = 0;
  // The element at 400,10 is 60 pixels wide and high, so a centred 32-pixel picture starts (60 -
  // 32) / 2 = 14 further in, at 414,24. Only fully opaque pixels are compared, since the others
  // let the background through.
  for (uint32_t y = 0; y < 32; ++y)
    for (uint32_t x = 0; x < 32; ++x)
      if (device.At(x, y)[3] == 255) {
        ++opaque;
        // Three bytes are compared, red, green and blue; the screen's alpha is left out.
        const uint8_t* shown = screenPixels.At(400 + 14 + x, 10 + 14 + y);
        wrong += std::equal(shown, shown + 3, device.At(x, y)) ? 0 : 1;
      }
  // Guards the next check: with a nearly transparent picture there would be few pixels to compare,
  // and no wrong ones would prove little.
  EXPECT_GT(opaque, 200);
  EXPECT_EQ(wrong, 0);

  const TReply jpg = Get(port, "request=monitoring&format=0&" + screen, downloads, "screen.jpg");
  EXPECT_EQ(jpg.Status, 200);
  EXPECT_NE(jpg.Headers.find("image/jpeg"), std::string::npos) << jpg.Headers;
  // FF D8 is the start-of-image marker of a JPEG file.
  EXPECT_EQ(jpg.Body.substr(0, 2), "\xFF\xD8");

  const TReply pdf = Get(port, "request=monitoring&format=2&" + screen, downloads, "screen.pdf");
  EXPECT_EQ(pdf.Status, 200);
  EXPECT_NE(pdf.Headers.find("application/pdf"), std::string::npos) << pdf.Headers;
  std::string info;
  // If pdfinfo hangs, timeout ends it after 20 seconds with a non-zero code, and the check fails.
  EXPECT_EQ(RunShell("timeout 20 pdfinfo '" + pdf.File.string() + "'", info), 0) << info;
  EXPECT_NE(info.find("Pages:           1\n"), std::string::npos) << info;
  // One picture pixel becomes one point, so the page has the same 640 x 480 as the PNG. The spaces
  // must match pdfinfo's column layout exactly.
  EXPECT_NE(info.find("Page size:       640 x 480 pts"), std::string::npos) << info;
  // An unknown screen is not found.
  EXPECT_EQ(Get(port, "request=monitoring&format=1&guid={0000DDDD-0000-4000-8000-00000000DDDE}", downloads, "none")
                .Status,
            404);

  // Comes last, after all formats and the 404 were served, so the stop is checked on a station
  // that has done its work.
  ExpectCleanStopOnSigterm(station);
}

}  // namespace monitoringdownloads
}  // namespace mrl
