// Does the portable MRLService load its device folder, poll every autostart device at its period, journal it, and stop cleanly on SIGTERM?
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Sqlite.h"

extern char** environ;

namespace mrl {
namespace {

using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A copy of the built binary in a folder of its own, so that the portable
// configuration folder next to it is the test's.
class TStationFolder {
 public:
  TStationFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_station_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FRoot = pattern;
    std::filesystem::copy_file(MRL_BINARY_DIR "/service/MRLService", FRoot / "MRLService");
    std::filesystem::create_directories(FRoot / "talvomirelon" / "devices");
  }
  ~TStationFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }
  std::string Binary() const { return (FRoot / "MRLService").string(); }
  std::filesystem::path Config() const { return FRoot / "talvomirelon"; }

  // A calculator device that writes every poll, with one calculated
  // parameter over the parameters of other devices.
  struct TVariable {
    std::string Name, GUID;
  };
  void AddCalculator(const std::string& aGUID, const std::string& aName, int aPeriodMs,
                     const std::string& aParameterGUID, const std::string& aFormula,
                     const std::vector<TVariable>& aVariables) {
    std::ofstream ini(Config() / "devices" / (aGUID + ".ini"), std::ios::binary);
    ini << "[Device]\r\nIdentifier={9D4FABDF-0D76-492E-B440-5B17D2D97F8D}\r\nName=" << aName
        << "\r\nTechNumber=" << aPeriodMs << "\r\nPollPeriod=" << aPeriodMs
        << "\r\nWriteStatistic=1\r\nWriteStatisticPattern=0\r\nAutostart=1\r\nActive=1\r\n\r\n"
        << "[Channel0]\r\nGUID=" << aParameterGUID.substr(0, 25) << "111111111111}" << "\r\nName=Расчёт\r\nActive=1\r\n\r\n"
        << "[Channel0_Parameter0]\r\nIdentifier={5932A346-B174-4A34-8358-D327EF03C359}\r\nGUID=" << aParameterGUID
        << "\r\nName=Значение\r\nSymbol=V\r\nDescription=\r\nActive=1\r\n";
    for (std::size_t i = 0; i < aVariables.size(); ++i)
      ini << "VariableName" << i << "=" << aVariables[i].Name << "\r\nVariableGUID" << i << "=" << aVariables[i].GUID
          << "\r\n";
    ini << "Formula=" << aFormula << "\r\nUnits=\r\nDecimal=2\r\n";
  }

 private:
  std::filesystem::path FRoot;
};

// The service as a child process with its output on pipes.
class TStationProcess {
 public:
  TStationProcess(const std::string& aBinary, const std::vector<std::string>& aArguments) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> store{aBinary};
    store.insert(store.end(), aArguments.begin(), aArguments.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&FPid, aBinary.c_str(), &actions, nullptr, argv.data(), environ) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    FOut = out[0];
    FErr = err[0];
  }
  ~TStationProcess() {
    if (FPid > 0 && !FExited) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    if (FOut >= 0) ::close(FOut);
    if (FErr >= 0) ::close(FErr);
  }
  bool Started() const { return FPid > 0; }
  void Signal(int aSignal) { ::kill(FPid, aSignal); }

  bool WaitForOutput(const std::string& aText, std::chrono::milliseconds aTimeout) {
    const auto deadline = SteadyClock::now() + aTimeout;
    while (FStdout.find(aText) == std::string::npos)
      if (!ReadSome(FOut, FStdout, deadline)) return false;
    return true;
  }
  bool WaitForExit(std::chrono::milliseconds aTimeout, int& aStatus) {
    const auto deadline = SteadyClock::now() + aTimeout;
    while (ReadSome(FOut, FStdout, deadline)) {
    }
    while (ReadSome(FErr, FStderr, deadline)) {
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, FPid, 0));
    if (pidfd < 0) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    pollfd p{pidfd, POLLIN, 0};
    const bool ended = ::poll(&p, 1, std::max<int>(0, static_cast<int>(left.count()))) == 1;
    ::close(pidfd);
    if (!ended || ::waitpid(FPid, &aStatus, 0) != FPid) return false;
    FExited = true;
    return true;
  }
  const std::string& Output() const { return FStdout; }
  const std::string& Errors() const { return FStderr; }

 private:
  static bool ReadSome(int aFd, std::string& aInto, SteadyClock::time_point aDeadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - SteadyClock::now());
    if (left.count() <= 0) return false;
    pollfd p{aFd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(aFd, buffer, sizeof buffer);
    if (n <= 0) return false;
    aInto.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t FPid = -1;
  int FOut = -1, FErr = -1;
  bool FExited = false;
  std::string FStdout, FStderr;
};

std::vector<std::string> JournalTexts(const std::filesystem::path& aFile) {
  TSQLiteConnection connection(aFile.string());
  TSQLiteStatement query = connection.Prepare("SELECT Text FROM Events ORDER BY DateTime, rowid");
  std::vector<std::string> texts;
  while (query.Step()) texts.push_back(query.ColumnText(0));
  return texts;
}

// The rows of a device database, in order: DataDateTime and the value of the
// measure column (NaN for NULL).
std::vector<std::pair<int64_t, double>> Rows(const std::filesystem::path& aFile, const std::string& aParameterGUID) {
  TSQLiteConnection connection(aFile.string());
  TSQLiteStatement query =
      connection.Prepare("SELECT DataDateTime, [" + aParameterGUID + "__measure] FROM STATISTIC ORDER BY DataDateTime");
  std::vector<std::pair<int64_t, double>> rows;
  while (query.Step())
    rows.emplace_back(query.ColumnInt64(0), query.IsNull(1) ? std::nan("") : query.ColumnDouble(1));
  return rows;
}

TEST(Station, PollsItsCalculatorDevicesForTwelveSecondsAndStopsCleanly) {
  TStationFolder folder;
  // Each device computes from the ones before it: 5, 2 * 5, 5 + 10.
  struct TDevice {
    const char* GUID;
    const char* Name;
    int Period;
    const char* Parameter;
    const char* Formula;
    std::vector<TStationFolder::TVariable> Variables;
    double Value;
  };
  const char* const first = "{0000000A-0000-4000-8000-00000000000A}";
  const char* const second = "{0000000B-0000-4000-8000-00000000000B}";
  const std::vector<TDevice> devices = {
      {"{00000001-0000-4000-8000-000000000001}", "Каждую секунду", 1000, first, "2+3", {}, 5},
      {"{00000002-0000-4000-8000-000000000002}", "Каждые две", 2000, second, "X0*2", {{"X0", first}}, 10},
      {"{00000003-0000-4000-8000-000000000003}", "Каждые пять", 5000, "{0000000C-0000-4000-8000-00000000000C}",
       "X0+X1", {{"X0", first}, {"X1", second}}, 15},
  };
  for (const TDevice& d : devices) folder.AddCalculator(d.GUID, d.Name, d.Period, d.Parameter, d.Formula, d.Variables);

  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  ASSERT_TRUE(station.WaitForOutput("configuration folder", 20s)) << station.Output();
  // The run itself: twelve seconds of polling.
  std::this_thread::sleep_for(12s);
  station.Signal(SIGTERM);
  const auto signalled = SteadyClock::now();
  int status = 0;
  ASSERT_TRUE(station.WaitForExit(2s, status)) << "still running two seconds after SIGTERM";
  EXPECT_LE(SteadyClock::now() - signalled, 2s);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << station.Errors();
  EXPECT_EQ(WEXITSTATUS(status), 0) << station.Errors();
  EXPECT_NE(station.Output().find("MRLService: stopped"), std::string::npos) << station.Output();
  EXPECT_EQ(station.Errors().find("Sanitizer"), std::string::npos) << station.Errors();
  EXPECT_EQ(station.Errors().find("runtime error"), std::string::npos) << station.Errors();

  // A poll at the start, then one per period; each poll is written with its
  // computed value. The first poll of a device may come before the first
  // polls of the devices it reads, so its value is not checked.
  for (const TDevice& d : devices) {
    SCOPED_TRACE(d.Name);
    const auto rows = Rows(folder.Config() / "databases" / (std::string(d.GUID) + ".sqlite3"), d.Parameter);
    const int expectedRows = 12000 / d.Period + 1;
    EXPECT_GE(static_cast<int>(rows.size()), expectedRows - 1);
    EXPECT_LE(static_cast<int>(rows.size()), expectedRows + 1);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].first % 1000, 0);
      if (i > 0) {
        EXPECT_GE(rows[i].first - rows[i - 1].first, d.Period) << "row " << i;
        EXPECT_LE(rows[i].first - rows[i - 1].first, d.Period + 1000) << "row " << i;
        EXPECT_EQ(rows[i].second, d.Value) << "row " << i;
      }
    }
  }

  // Devices start in file order and stop last first.
  std::vector<std::string> expected{"Служба запущена"};
  for (const TDevice& d : devices)
    expected.push_back(std::string("Опрос прибора \"") + d.Name + "\" {" + std::to_string(d.Period) + "} запущен");
  for (auto d = devices.rbegin(); d != devices.rend(); ++d)
    expected.push_back(std::string("Опрос прибора \"") + d->Name + "\" {" + std::to_string(d->Period) +
                       "} остановлен");
  expected.push_back("Служба остановлена");
  EXPECT_EQ(JournalTexts(folder.Config() / "databases" / "journal.sqlite3"), expected);
}

}  // namespace
}  // namespace mrl
