// Does the built TalvoMirelon refuse a second copy, and under Xvfb log in, poll its calculator devices, show its main form and close cleanly on the window's close request; do its device trees start and stop polling, rename a device and come back the same?
#include <gtest/gtest.h>

#include <fcntl.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "shell/DesktopSession.h"
#include "shell/XvfbDisplay.h"
#include "core/Users.h"
#include "platform/Process.h"
#include "platform/Sqlite.h"
#include "peers/MosquittoBroker.h"
#include "peers/PeerProcess.h"
#include "support/StationDatabase.h"
#include "support/StationProcess.h"
#include "support/UnreachableDevice.h"

namespace mrl {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

using test::CIRun;
using test::OwnNetworkNamespace;
using TChild = test::TDesktopChild;

// A copy of the program in a folder of its own, so that its portable
// configuration folder is the test's.
class TDesktopFolder : public TStationFolder {
 public:
  TDesktopFolder() : TStationFolder(MRL_DESKTOP_BINARY) {}
  void AddCalculator(const std::string& aGUID, const std::string& aName, const std::string& aParameterGUID,
                     const std::string& aFormula) {
    std::ofstream ini(Config() / "devices" / (aGUID + ".ini"), std::ios::binary);
    ini << "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=" << aName
        << "\r\nTechNumber=1\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\n"
        << "Active=1\r\n\r\n[Channel0]\r\nGUID=" << aParameterGUID.substr(0, 25) << "111111111111}\r\nName=Расчёт\r\n"
        << "Active=1\r\n\r\n[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID="
        << aParameterGUID << "\r\nName=Значение\r\nSymbol=V\r\nDescription=\r\nActive=1\r\nFormula=" << aFormula
        << "\r\nUnits=\r\nDecimal=2\r\n";
  }
  void AddUser(const std::string& aName, const std::string& aPassword) {
    std::ofstream ini(Config() / "users.ini", std::ios::binary);
    ini << "[User0]\r\nGUID={11111111-2222-4333-8444-555555555555}\r\nName=" << aName
        << "\r\nPasswordHash=" << TUser::HashPassword(aPassword) << "\r\nAdmin=1\r\n";
  }
};

using test::CountRows;
using test::WaitUntil;

TEST(DesktopRun, SecondCopyIsRefusedWithTheLockText) {
  OwnNetworkNamespace();
  TDesktopFolder first, second;
  const std::map<std::string, std::string> env{{"QT_QPA_PLATFORM", "offscreen"}};
  TChild a({first.Binary(), "-portable", "-nosplash"}, env);
  ASSERT_TRUE(a.Started());
  ASSERT_TRUE(a.WaitFor("main form shown", 30s)) << a.Output();
  TChild b({second.Binary(), "-portable", "-nosplash", "-english"}, env);
  ASSERT_TRUE(b.WaitFor("main form shown (locked)", 30s)) << b.Output();
  EXPECT_NE(b.Output().find("The program mutex already exists!\nOnly one copy of Talvo Mirelon can be running on one "
                            "computer at a time!"),
            std::string::npos)
      << b.Output();
  // Nothing was started by the second copy: no journal of its own.
  EXPECT_FALSE(std::filesystem::exists(second.Config() / "databases" / "journal.sqlite3"));
  // Both end within 5 s of SIGTERM, the second with its message box open.
  for (TChild* c : {&b, &a}) {
    c->Signal(SIGTERM);
    int status = 0;
    ASSERT_TRUE(c->WaitForExit(5s, status)) << c->Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << c->Output();
  }
}

TEST(DesktopRun, SplashHandsOverToTheMainFormAndSilentRegistrationFailsVisibly) {
  OwnNetworkNamespace();
  TDesktopFolder folder;
  const std::map<std::string, std::string> env{{"QT_QPA_PLATFORM", "offscreen"}};
  const auto start = Clock::now();
  TChild desktop({folder.Binary(), "-portable"}, env);
  ASSERT_TRUE(desktop.WaitFor("main form shown", 30s)) << desktop.Output();
  // One second on screen and one second of fade come first.
  EXPECT_GE(Clock::now() - start, 2s);
  desktop.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(desktop.WaitForExit(5s, status)) << desktop.Output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << desktop.Output();
  // A silent registration shows nothing and needs no display; its failure
  // code (4096) cannot be an exit status, so the program ends with 255.
  for (const char* registrationSwitch : {"/RegServer", "-unregserver"}) {
    TChild registration({folder.Binary(), registrationSwitch, "/Silent"}, {{"DISPLAY", ""}, {"QT_QPA_PLATFORM", "xcb"}});
    ASSERT_TRUE(registration.WaitForExit(10s, status)) << registration.Output();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << registrationSwitch << " " << status
                                                                 << registration.Output();
    EXPECT_EQ(registration.Output(), "") << registrationSwitch;
  }
}

using TXvfb = test::TXvfbDisplay;

using test::XcbEnvironment;

TEST(DesktopXvfb, LogsInPollsShowsTheMainFormAndClosesOnRequest) {
  OwnNetworkNamespace();
  MRL_REQUIRE_XVFB();
  TXvfb xvfb;
  ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
  const std::string display = xvfb.Display();

  TDesktopFolder folder;
  const std::string first = "{0000000A-0000-4000-8000-00000000000A}";
  const std::string second = "{0000000B-0000-4000-8000-00000000000B}";
  folder.AddCalculator("{00000001-0000-4000-8000-000000000001}", "Первый", first, "2+3");
  folder.AddCalculator("{00000002-0000-4000-8000-000000000002}", "Второй", second, "7*6");
  folder.AddUser("Operator", "");
  const std::string artifacts = MRL_BINARY_DIR "/test-artifacts/desktop";
  std::filesystem::create_directories(artifacts);
  setenv("DISPLAY", display.c_str(), 1);
  const auto driver = [](std::vector<std::string> aArgs) {
    aArgs.insert(aArgs.begin(), MRL_X11_DRIVER);
    return RunProcess(aArgs, 30s);
  };

  TChild desktop({folder.Binary(), "-portable", "-nosplash", "-english"}, XcbEnvironment(display));
  ASSERT_TRUE(desktop.Started());
  // The login dialog (a user exists): screenshot, then log in with Enter.
  // What the program printed, for a failure's message.
  const auto output = [&] {
    desktop.WaitFor("\x01", 1s);
    return desktop.Output();
  };
  ASSERT_EQ(driver({"wait", "Log in", "30000"}).exitCode, 0) << output();
  EXPECT_EQ(driver({"screenshot", artifacts + "/login.png"}).exitCode, 0);
  ASSERT_EQ(driver({"key", "Log in", "Return"}).exitCode, 0);
  ASSERT_TRUE(desktop.WaitFor("main form shown", 30s)) << desktop.Output();

  // Both calculators are polled into their databases.
  const auto databases = folder.Config() / "databases";
  EXPECT_TRUE(WaitUntil(
      [&] {
        return CountRows(databases / "{00000001-0000-4000-8000-000000000001}.sqlite3", "STATISTIC") >= 2 &&
               CountRows(databases / "{00000002-0000-4000-8000-000000000002}.sqlite3", "STATISTIC") >= 2;
      },
      30s))
      << desktop.Output();
  ASSERT_EQ(driver({"wait", "Talvo Mirelon", "10000"}).exitCode, 0);
  EXPECT_EQ(driver({"screenshot", artifacts + "/mainform.png"}).exitCode, 0);
  // The login was saved with the layout.
  std::ifstream mainform(folder.Config() / "mainform.ini");
  const std::string layout((std::istreambuf_iterator<char>(mainform)), std::istreambuf_iterator<char>());
  EXPECT_NE(layout.find("LastUser=Operator"), std::string::npos) << layout;

  // The window's close request asks first; Yes ends the program cleanly.
  ASSERT_EQ(driver({"close", "Talvo Mirelon"}).exitCode, 0);
  ASSERT_EQ(driver({"wait", "Warning", "10000"}).exitCode, 0) << output();
  EXPECT_EQ(driver({"screenshot", artifacts + "/closequestion.png"}).exitCode, 0);
  ASSERT_EQ(driver({"key", "Warning", "y"}).exitCode, 0);
  int status = 0;
  ASSERT_TRUE(desktop.WaitForExit(10s, status)) << desktop.Output();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << desktop.Output();
  EXPECT_NE(desktop.Output().find("stopped"), std::string::npos);
  // Start, log-in and stop are in the journal.
  EXPECT_GE(CountRows(databases / "journal.sqlite3", "Events"), 3) << desktop.Output();
  for (const char* shot : {"login.png", "mainform.png", "closequestion.png"})
    EXPECT_GT(std::filesystem::file_size(std::filesystem::path(artifacts) / shot), 1000u) << shot;
}

using test::NewestMeasure;

using test::FileText;

// The desktop runs the whole station: a calculator exported to the broker,
// a remote device mirroring it from there, and an SMS through the modem when
// a device cannot be polled; SIGTERM then stops it in order, journalled.
TEST(DesktopXvfb, RunsTheExporterARemoteDeviceAndSMSAndStopsOnSIGTERM) {
  OwnNetworkNamespace();
  MRL_REQUIRE_XVFB();
  if (!std::filesystem::exists("/usr/sbin/mosquitto")) {
    if (CIRun()) FAIL() << "mosquitto is not installed (tools/deps.sh)";
    GTEST_SKIP() << "mosquitto is not installed";
  }
  if (!std::filesystem::exists("/usr/bin/socat")) MRL_PEER_MISSING("socat is not installed");
  TXvfb xvfb;
  ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
  test::TMosquittoBroker broker;
  ASSERT_TRUE(broker.Start()) << broker.Output();
  const uint16_t port = broker.PlainPort();
  test::TPtyPair pty;
  ASSERT_TRUE(pty.Start());
  TDesktopFolder folder;
  const std::string modemLog = (folder.Config() / "modem.log").string();
  test::TPeerProcess modem;
  ASSERT_TRUE(modem.Start({"/usr/bin/python3", MRL_SOURCE_DIR "/tests/peers/gsm_modem.py", pty.B(), modemLog,
                           "--seconds", "120"}));
  std::string rest;
  ASSERT_TRUE(modem.WaitForPrefix("ready", rest, 20s)) << modem.Output();

  const auto devices = folder.Config() / "devices";
  std::ofstream(folder.Config() / "mqttexporter.ini", std::ios::binary)
      << "[MQTTExporter]\r\nHost=127.0.0.1\r\nPort=" << port << "\r\nUseSSL=0\r\nUsername=\r\nPassword=\r\n";
  const std::string calculator = "{D0000000-0000-4000-8000-000000000001}";
  std::ofstream(devices / (calculator + ".ini"), std::ios::binary)
      << "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=Источник\r\nTechNumber=A1"
      << "\r\nPollPeriod=1000\r\nWriteStatistic=0\r\nAutostart=1\r\nActive=1\r\nDataExportMQTT=1"
      << "\r\nDataExportMQTTQoS=1\r\n\r\n[Channel0]\r\nGUID={C0000001-0000-4000-8000-000000000000}\r\nName=Расчёт"
      << "\r\nActive=1\r\n\r\n[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\n"
      << "GUID={A0000001-0000-4000-8000-000000000000}\r\nName=Значение\r\nSymbol=V\r\nDescription=\r\nActive=1"
      << "\r\nFormula=42.5\r\nUnits=\r\nDecimal=2\r\n";
  const std::string mirror = "{E0000000-0000-4000-8000-000000000001}";
  std::ofstream(devices / (mirror + ".ini"), std::ios::binary)
      << "[Device]\r\nIdentifier={18D6A374-A751-461E-BC65-E6E8472578C5}\r\nName=Зеркало\r\nTechNumber=B1"
      << "\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
      << "[CommunicationTerminal]\r\nTerminal=TCommunicationTerminalMRLMQTT\r\nHost=127.0.0.1\r\nPort=" << port
      << "\r\nUseSSL=0\r\nUsername=\r\nPassword=\r\nTechNumber=A1\r\n\r\n[MRLRemote]\r\nInitialized=0\r\n";
  // A Modbus TCP device whose slave is not there: every poll is an error,
  // which its SMS notification sends to the list of the GSM client.
  const std::string pump = kUnreachableDevice;
  const std::string list = "{0000B001-0000-4000-8000-0000000000E1}";
  std::ofstream(devices / (pump + ".ini"), std::ios::binary)
      << UnreachableModbusDevice()
      << "[Notification0]\r\nIdentifier={6FF53768-E4F2-421A-BAAE-5EA0C5C2153D}\r\nActive=1\r\nSourceObject0="
      << pump << "\r\nSourceEvent0=0\r\nNotificationRecipientsList0=" << list << "\r\n";
  std::ofstream(folder.Config() / "gsmclient.ini", std::ios::binary)
      << "[GSMClient]\r\nCOMPort=" << pty.A() << "\r\nCOMSpeed=115200\r\nPDUDataEncoding=1\r\n\r\n"
      << "[SMSRecipientsList0]\r\nGUID=" << list << "\r\nName=Дежурные\r\nNumber0=+71234567890\r\n";

  TChild desktop({folder.Binary(), "-portable", "-nosplash", "-russian"}, XcbEnvironment(xvfb.Display()));
  ASSERT_TRUE(desktop.Started());
  ASSERT_TRUE(desktop.WaitFor("main form shown", 30s)) << desktop.Output();
  // The main thread carries the program's name (what ps and pgrep see).
  const TProcessResult found =
      RunProcess({"/usr/bin/pgrep", "-x", "-P", std::to_string(::getpid()), "TalvoMirelon"}, 10s);
  EXPECT_EQ(found.exitCode, 0) << found.output;

  // The remote device holds what the exporter published for the calculator.
  double mirrored = 0;
  EXPECT_TRUE(WaitUntil(
      [&] { return NewestMeasure(folder.Config() / "databases" / (mirror + ".sqlite3"), "A0000001", mirrored); }, 30s))
      << desktop.Output();
  EXPECT_DOUBLE_EQ(mirrored, 42.5);
  // The pump's poll error went out as an SMS to the list's number.
  EXPECT_TRUE(WaitUntil(
      [&] {
        const std::string log = FileText(modemLog);
        return log.find("AT+CMGS=") != std::string::npos && log.find("BODY ") != std::string::npos;
      },
      30s))
      << desktop.Output() << FileText(modemLog);

  // SIGTERM under X runs the orderly stop within 5 s; the sanitizers' own
  // checks at the exit may take longer on a loaded machine.
  const auto stopping = Clock::now();
  desktop.Signal(SIGTERM);
  EXPECT_TRUE(desktop.WaitFor("TalvoMirelon: stopped", 5s)) << desktop.Output();
  EXPECT_LT(Clock::now() - stopping, 5s);
  ASSERT_NO_FATAL_FAILURE(test::ExpectCleanExit(desktop, 30s));
  const std::vector<std::string> journal = JournalTexts(folder.Config() / "databases" / "journal.sqlite3");
  ASSERT_FALSE(journal.empty());
  // The program-stopped entry, after everything else.
  EXPECT_EQ(journal.back(), "Выход из программы") << desktop.Output();
  modem.Stop();
  pty.Stop();
}

// Three devices in two trees: polling started and stopped from the first
// tree's tool bar, a device renamed from its node's menu, and the trees
// coming back the same at the next start; a device left out of every tree
// then lands in the lost-and-found window. The pointer positions are those
// of the English main form at the top left of the 1280 x 1024 screen
// (no window manager): the screenshots show them.
TEST(DesktopXvfb, TreesStartAndStopPollingRenameADeviceAndComeBackTheSame) {
  OwnNetworkNamespace();
  MRL_REQUIRE_XVFB();
  TXvfb xvfb;
  ASSERT_FALSE(xvfb.Display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", xvfb.Display().c_str(), 1);
  const auto driver = [](std::vector<std::string> aArgs) {
    aArgs.insert(aArgs.begin(), MRL_X11_DRIVER);
    return RunProcess(aArgs, 30s).exitCode;
  };
  const std::string artifacts = MRL_BINARY_DIR "/test-artifacts/desktop";
  std::filesystem::create_directories(artifacts);

  TDesktopFolder folder;
  const auto config = folder.Config();
  const std::string oven = "{00000001-0000-4000-8000-000000000001}", dryer = "{00000002-0000-4000-8000-000000000002}",
                    store = "{00000003-0000-4000-8000-000000000003}";
  int number = 0;
  for (const auto& [guid, name] : std::vector<std::pair<std::string, std::string>>{
           {oven, "Oven"}, {dryer, "Dryer"}, {store, "Store"}}) {
    ++number;
    std::ofstream(config / "devices" / (guid + ".ini"), std::ios::binary)
        << "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=" << name << "\r\nTechNumber=1000000"
        << number << "\r\nPollPeriod=1000\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=0\r\nActive=1"
        << "\r\n\r\n[Channel0]\r\nGUID={0000000" << number << "-0000-4000-8000-111111111111}\r\nName=Channel\r\n"
        << "Active=1\r\n\r\n[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID={0000000"
        << number << "-0000-4000-8000-222222222222}\r\nName=Value\r\nSymbol=V\r\nDescription=\r\nActive=1\r\n"
        << "Formula=2+3\r\nUnits=\r\nDecimal=2\r\n";
  }
  const auto trees = config / "devicestrees";
  std::filesystem::create_directories(trees);
  const auto hall1 = trees / "{0000FFF1-0000-4000-8000-00000000FFF1}.ini";
  const auto hall2 = trees / "{0000FFF2-0000-4000-8000-00000000FFF2}.ini";
  std::ofstream(hall1, std::ios::binary)
      << "[AttachableFrame]\r\nGUID={0000FFF1-0000-4000-8000-00000000FFF1}\r\nCaption=Hall 1\r\nWidth=800\r\n"
      << "Height=600\r\n\r\n[Device0]\r\nGUID=" << oven << "\r\n\r\n[Device1]\r\nGUID=" << dryer << "\r\n";
  std::ofstream(hall2, std::ios::binary)
      << "[AttachableFrame]\r\nGUID={0000FFF2-0000-4000-8000-00000000FFF2}\r\nCaption=Hall 2\r\nWidth=800\r\n"
      << "Height=600\r\n\r\n[Device0]\r\nGUID=" << store << "\r\n";
  const auto databases = config / "databases";
  const auto rows = [&](const std::string& aDevice) { return CountRows(databases / (aDevice + ".sqlite3"), "STATISTIC"); };
  const auto journalled = [&](const std::string& aText) {
    for (const std::string& t : JournalTexts(databases / "journal.sqlite3"))
      if (t == aText) return true;
    return false;
  };

  {
    TChild desktop({folder.Binary(), "-portable", "-nosplash", "-english"}, XcbEnvironment(xvfb.Display()));
    ASSERT_TRUE(desktop.WaitFor("main form shown", 30s)) << desktop.Output();
    ASSERT_EQ(driver({"wait", "Talvo Mirelon", "10000"}), 0);
    // The "Hall 1" tab, then its tool bar's start button: its two devices poll.
    ASSERT_EQ(driver({"click", "49", "33"}), 0);
    ASSERT_EQ(driver({"click", "75", "60"}), 0);
    EXPECT_TRUE(WaitUntil([&] { return rows(oven) >= 2 && rows(dryer) >= 2; }, 30s)) << desktop.Output();
    EXPECT_EQ(driver({"screenshot", artifacts + "/trees_polling.png"}), 0);
    // The stop button: both stop (journalled); the other tree's device never polled.
    ASSERT_EQ(driver({"click", "46", "60"}), 0);
    EXPECT_TRUE(WaitUntil(
        [&] {
          return journalled("Device \"Oven\" {10000001} poll stopped") &&
                 journalled("Device \"Dryer\" {10000002} poll stopped");
        },
        30s))
        << desktop.Output();
    const int64_t ovenRows = rows(oven), dryerRows = rows(dryer);
    EXPECT_EQ(rows(store), 0);

    // The first device's menu, "Settings", "Common settings": renamed to Kiln.
    ASSERT_EQ(driver({"click", "69", "110", "3"}), 0);
    ASSERT_EQ(driver({"popupat", "118", "234", "10000"}), 0);
    ASSERT_EQ(driver({"click", "118", "234"}), 0);
    ASSERT_EQ(driver({"popupat", "451", "236", "10000"}), 0);
    EXPECT_EQ(driver({"screenshot", artifacts + "/trees_device_menu.png"}), 0);
    ASSERT_EQ(driver({"click", "451", "236"}), 0);
    ASSERT_EQ(driver({"wait", "Device \"Oven\" common settings", "10000"}), 0) << desktop.Output();
    ASSERT_EQ(driver({"key", "Device \"Oven\" common settings", "ctrl+a"}), 0);
    ASSERT_EQ(driver({"type", "Device \"Oven\" common settings", "Kiln"}), 0);
    EXPECT_EQ(driver({"screenshot", artifacts + "/trees_rename.png"}), 0);
    ASSERT_EQ(driver({"click", "516", "428"}), 0);  // OK
    EXPECT_TRUE(WaitUntil([&] { return FileText(config / "devices" / (oven + ".ini")).find("Name=Kiln\r\n") != std::string::npos; },
                          10s))
        << FileText(config / "devices" / (oven + ".ini"));
    EXPECT_EQ(driver({"screenshot", artifacts + "/trees_renamed.png"}), 0);

    ASSERT_NO_FATAL_FAILURE(test::StopDesktop(desktop));
    // Nothing polled after the stop but a poll already under way.
    EXPECT_LE(rows(oven), ovenRows + 1);
    EXPECT_LE(rows(dryer), dryerRows + 1);
  }
  const std::string hall1Text = FileText(hall1), hall2Text = FileText(hall2);
  EXPECT_NE(hall1Text.find("Caption=Hall 1"), std::string::npos) << hall1Text;

  // The next start shows the same trees and adds none.
  const auto treeFiles = [&] {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(trees)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  const std::vector<std::string> before = treeFiles();
  EXPECT_EQ(before.size(), 2u);
  const auto run = [&](const std::string& aShot, const std::string& aLanguage) {
    TChild desktop({folder.Binary(), "-portable", "-nosplash", aLanguage}, XcbEnvironment(xvfb.Display()));
    ASSERT_TRUE(desktop.WaitFor("main form shown", 30s)) << desktop.Output();
    ASSERT_EQ(driver({"wait", "Talvo Mirelon", "10000"}), 0);
    EXPECT_EQ(driver({"screenshot", artifacts + "/" + aShot}), 0);
    ASSERT_NO_FATAL_FAILURE(test::StopDesktop(desktop));
  };
  run("trees_second_start.png", "-english");
  EXPECT_EQ(treeFiles(), before);
  EXPECT_EQ(FileText(hall1), hall1Text);
  EXPECT_EQ(FileText(hall2), hall2Text);
  EXPECT_NE(FileText(config / "devices" / (oven + ".ini")).find("Name=Kiln\r\n"), std::string::npos);

  // The store's entry goes from its tree: it comes back in the lost-and-found window.
  std::ofstream(hall2, std::ios::binary)
      << "[AttachableFrame]\r\nGUID={0000FFF2-0000-4000-8000-00000000FFF2}\r\nCaption=Hall 2\r\nWidth=800\r\n"
      << "Height=600\r\n";
  run("trees_lost_and_found.png", "-russian");
  std::string lost;
  for (const auto& e : std::filesystem::directory_iterator(trees))
    if (FileText(e.path()).find("Caption=Потерянные и найденные приборы") != std::string::npos) lost = FileText(e.path());
  EXPECT_NE(lost.find("GUID=" + store), std::string::npos) << lost;
  EXPECT_EQ(lost.find("GUID=" + oven), std::string::npos) << lost;
}

}  // namespace
}  // namespace mrl
