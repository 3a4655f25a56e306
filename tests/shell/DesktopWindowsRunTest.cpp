// Does the built TalvoMirelon under Xvfb open a grid, a summary and a journal window from its configuration folder, each detached window transient for the main one, show their data, follow the readings live and close cleanly?
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shell/DesktopSession.h"
#include "shell/XvfbDisplay.h"
#include "platform/Process.h"
#include "platform/Sqlite.h"
#include "support/StationProcess.h"

// A namespace of its own: the test sources are compiled in batches.
namespace mrl::windowsrun {
namespace {

using namespace std::chrono_literals;

using test::CIRun;
using test::OwnNetworkNamespace;
using TChild = test::TDesktopChild;

using TXvfb = test::TXvfbDisplay;

using test::CountRows;
using test::WaitUntil;

void Write(const std::filesystem::path& aFile, const std::string& aText) {
  std::filesystem::create_directories(aFile.parent_path());
  std::ofstream(aFile, std::ios::binary) << aText;
}

// Where each window sits on the screen (mainform.ini places the detached
// windows; there is no window manager to move them).
struct TPlace {
  const char* GUID;
  const char* Caption;
  int Left, Top, Width, Height;
};
constexpr TPlace kGrid{"{000000A1-0000-4000-8000-0000000000A1}", "Таблица цеха", 0, 560, 620, 440};
constexpr TPlace kSummary{"{000000A2-0000-4000-8000-0000000000A2}", "Сводка цеха", 640, 560, 620, 440};
constexpr TPlace kJournal{"{000000A3-0000-4000-8000-0000000000A3}", "Журнал цеха", 640, 20, 620, 500};

QImage Region(const std::string& aShot, const TPlace& aPlace) {
  return QImage(QString::fromStdString(aShot)).copy(aPlace.Left, aPlace.Top, aPlace.Width, aPlace.Height);
}

TEST(DesktopWindowsXvfb, GridSummaryAndJournalOpenShowDataFollowReadingsAndClose) {
  OwnNetworkNamespace();
  MRL_REQUIRE_XVFB();
  TXvfb xvfb;
  ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
  TStationFolder folder(MRL_DESKTOP_BINARY);
  const auto config = folder.Config();
  const std::string device = "{000000D1-0000-4000-8000-0000000000D1}";
  const std::string parameter = "{000000E1-0000-4000-8000-0000000000E1}";
  // A calculator polled every second: each reading is a new row.
  Write(config / "devices" / (device + ".ini"),
        "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Печь\r\nTechNumber=7\r\n"
        "PollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
        "[Channel0]\r\nGUID={000000C1-0000-4000-8000-0000000000C1}\r\nName=Расчёт\r\nActive=1\r\n\r\n"
        "[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=" + parameter +
        "\r\nName=Температура\r\nSymbol=T\r\nDescription=\r\nActive=1\r\nFormula=21.5\r\nUnits=\r\n"
        "Decimal=1\r\n");
  const auto frame = [](const TPlace& aPlace) {
    return "[AttachableFrame]\r\nGUID=" + std::string(aPlace.GUID) + "\r\nCaption=" + aPlace.Caption + "\r\n";
  };
  Write(config / "gridstatistics" / (std::string(kGrid.GUID) + ".ini"),
        frame(kGrid) + "[GridStatisticFrame]\r\nAutoUpdateMode=1\r\nShowDataSource=1\r\n[Column0]\r\nGUID=" +
            parameter + "\r\nWidth=200\r\nVisible=1\r\n");
  Write(config / "summarystatistics" / (std::string(kSummary.GUID) + ".ini"),
        frame(kSummary) + "[SummaryStatisticFrame]\r\nAutoUpdateMode=1\r\nTimeChunk=0\r\n[ListBoxItem0]\r\nGUID=" +
            parameter + "\r\nChecked=1\r\n");
  Write(config / "journals" / (std::string(kJournal.GUID) + ".ini"), frame(kJournal) + "[JournalFrame]\r\n");
  std::string layout = "[MainForm]\r\nLeft=0\r\nTop=20\r\nWidth=620\r\nHeight=500\r\n";
  int n = 0;
  for (const TPlace* p : {&kGrid, &kSummary, &kJournal})
    layout += "[Window" + std::to_string(n++) + "]\r\nGUID=" + p->GUID + "\r\nWindowState=0\r\nLeft=" +
              std::to_string(p->Left) + "\r\nTop=" + std::to_string(p->Top) + "\r\nWidth=" + std::to_string(p->Width) +
              "\r\nHeight=" + std::to_string(p->Height) + "\r\n";
  Write(config / "mainform.ini", layout);

  const std::string artifacts = MRL_BINARY_DIR "/test-artifacts/windows";
  std::filesystem::create_directories(artifacts);
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  const auto driver = [](std::vector<std::string> aArgs) {
    aArgs.insert(aArgs.begin(), MRL_X11_DRIVER);
    return RunProcess(aArgs, 30s);
  };
  const char* asan = std::getenv("ASAN_OPTIONS");
  TChild desktop({folder.Binary(), "-portable", "-nosplash", "-english"},
                 {{"DISPLAY", xvfb.Display()},
                  {"QT_QPA_PLATFORM", "xcb"},
                  {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":strict_string_checks=0"},
                  {"LSAN_OPTIONS", "suppressions=" MRL_SOURCE_DIR "/tests/shell/lsan_qt_xcb.supp"}});
  ASSERT_TRUE(desktop.Started());
  ASSERT_TRUE(desktop.WaitFor("main form shown", 30s)) << desktop.Output();
  // Each window opens in its own detached window, titled with its caption.
  for (const TPlace* p : {&kGrid, &kSummary, &kJournal})
    ASSERT_EQ(driver({"wait", p->Caption, "20000"}).exitCode, 0) << p->Caption << "\n" << desktop.Output();
  // Each is transient for the main window, so a window manager keeps it
  // above the main window when that is clicked.
  for (const TPlace* p : {&kGrid, &kSummary, &kJournal}) {
    const TProcessResult owner = driver({"transientfor", p->Caption});
    EXPECT_EQ(owner.exitCode, 0) << p->Caption << " is transient for no window";
    EXPECT_EQ(owner.output, "Talvo Mirelon\n") << p->Caption;
  }

  // Readings arrive: the grid and the summary follow them.
  const auto database = config / "databases" / (device + ".sqlite3");
  ASSERT_TRUE(WaitUntil([&] { return CountRows(database, "STATISTIC") >= 2; }, 30s)) << desktop.Output();
  const std::string before = artifacts + "/desktop_windows_before.png";
  ASSERT_EQ(driver({"screenshot", before}).exitCode, 0);
  const int64_t rows = CountRows(database, "STATISTIC");
  ASSERT_TRUE(WaitUntil([&] { return CountRows(database, "STATISTIC") >= rows + 3; }, 30s)) << desktop.Output();
  // The journal reads on its update button, which has the focus in its window.
  ASSERT_EQ(driver({"key", kJournal.Caption, "space"}).exitCode, 0);
  ::poll(nullptr, 0, 1500);  // the last readings reach the screen; nothing to wait on in another process
  const std::string after = artifacts + "/desktop_windows.png";
  ASSERT_EQ(driver({"screenshot", after}).exitCode, 0);
  EXPECT_NE(Region(before, kGrid), Region(after, kGrid)) << "the grid did not follow the readings";
  EXPECT_NE(Region(before, kSummary), Region(after, kSummary)) << "the summary did not follow the readings";
  EXPECT_NE(Region(before, kJournal), Region(after, kJournal)) << "the journal showed no entries";

  // Closing a detached window brings it back as a tab; then the program
  // closes on its window's request.
  ASSERT_EQ(driver({"close", kGrid.Caption}).exitCode, 0);
  ASSERT_EQ(driver({"close", "Talvo Mirelon"}).exitCode, 0);
  ASSERT_EQ(driver({"wait", "Warning", "10000"}).exitCode, 0) << desktop.Output();
  ASSERT_EQ(driver({"key", "Warning", "y"}).exitCode, 0);
  int status = 0;
  ASSERT_TRUE(desktop.WaitForExit(10s, status)) << desktop.Output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << desktop.Output();
  // The grid came back as a tab and the layout says so.
  std::ifstream saved(config / "mainform.ini");
  const std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  const std::size_t tabs = text.find("[TabItems]"), windows = text.find("[Window0]");
  const std::size_t grid = text.find(kGrid.GUID);
  EXPECT_TRUE(tabs != std::string::npos && grid > tabs && grid < windows) << text;
}

}  // namespace
}  // namespace mrl::windowsrun
