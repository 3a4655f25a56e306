#pragma once
// MRLService (or another built program) as a child process of a test: a copy
// of the built binary in a folder of its own (so the portable configuration
// folder is the test's), its output on pipes, waits with deadlines, and the
// journal read back.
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
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Sqlite.h"

extern char** environ;

namespace mrl {

using SteadyClock = std::chrono::steady_clock;

// A copy of the built binary (MRLService unless named) in a folder of its
// own, so that the portable configuration folder next to it is the test's.
class TStationFolder {
 public:
  explicit TStationFolder(const std::string& aBuilt = MRL_BINARY_DIR "/service/MRLService") {
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_station_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FRoot = pattern;
    FBinary = FRoot / std::filesystem::path(aBuilt).filename();
    std::filesystem::copy_file(aBuilt, FBinary);
    std::filesystem::create_directories(FRoot / "talvomirelon" / "devices");
  }
  ~TStationFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }
  TStationFolder(const TStationFolder&) = delete;
  TStationFolder& operator=(const TStationFolder&) = delete;
  std::string Binary() const { return FBinary.string(); }
  std::filesystem::path Config() const { return FRoot / "talvomirelon"; }
  // The PDF fonts beside the program, where an installation puts them.
  void AddFonts() const {
    for (const char* font : {"dejavusans.ttf", "dejavusansbd.ttf", "dejavusansmono.ttf", "dejavusansmonobd.ttf"})
      std::filesystem::copy_file(std::filesystem::path(MRL_BINARY_DIR) / "service" / font, FBinary.parent_path() / font);
  }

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
  std::filesystem::path FBinary;
};

// How the child's standard streams are set up.
enum class TChildStreams {
  Separate,  // output and errors on pipes of their own; the input is the test's
  Merged,    // output and errors on one pipe (Output); the input is /dev/null
};

// A program as a child process with its output on pipes.
class TStationProcess {
 public:
  // aEnvironment entries ("NAME=value") are added to this process's own and
  // win over them.
  TStationProcess(const std::string& aBinary, const std::vector<std::string>& aArguments,
                  const std::vector<std::string>& aEnvironment = {},
                  TChildStreams aStreams = TChildStreams::Separate) {
    const bool merged = aStreams == TChildStreams::Merged;
    int out[2], err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    if (!merged && ::pipe2(err, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, merged ? out[1] : err[1], 2);
    if (merged) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    std::vector<std::string> store{aBinary};
    store.insert(store.end(), aArguments.begin(), aArguments.end());
    std::vector<char*> argv;
    for (auto& a : store) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore(aEnvironment);
    for (char** e = environ; *e != nullptr; ++e) envStore.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawn(&FPid, aBinary.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) FPid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (err[1] >= 0) ::close(err[1]);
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

  // The child's process id (its /proc entry for the memory tests).
  pid_t Pid() const { return FPid; }
  bool WaitForOutput(const std::string& aText, std::chrono::milliseconds aTimeout) {
    const auto deadline = SteadyClock::now() + aTimeout;
    while (FStdout.find(aText) == std::string::npos)
      if (!ReadSome(FOut, FStdout, deadline)) return false;
    return true;
  }
  // Reads the output until a whole line containing aText has arrived; the
  // lines up to it (and it) are taken off the output.
  bool WaitForLine(const std::string& aText, std::chrono::milliseconds aTimeout, std::string& aLine) {
    const auto deadline = SteadyClock::now() + aTimeout;
    for (;;) {
      for (std::size_t eol; (eol = FStdout.find('\n')) != std::string::npos;) {
        aLine = FStdout.substr(0, eol);
        FStdout.erase(0, eol + 1);
        if (aLine.find(aText) != std::string::npos) return true;
      }
      if (!ReadSome(FOut, FStdout, deadline)) return false;
    }
  }
  // Waits for the exit; false when the process is still running at the
  // deadline. The end of its output is the sign that it is ending.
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
  // Appends what the pipe has; false at its end, at the deadline or with no
  // pipe.
  static bool ReadSome(int aFd, std::string& aInto, SteadyClock::time_point aDeadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - SteadyClock::now());
    if (left.count() <= 0 || aFd < 0) return false;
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

inline std::vector<std::string> JournalTexts(const std::filesystem::path& aFile) {
  TSQLiteConnection connection(aFile.string());
  TSQLiteStatement query = connection.Prepare("SELECT Text FROM Events ORDER BY DateTime, rowid");
  std::vector<std::string> texts;
  while (query.Step()) texts.push_back(query.ColumnText(0));
  return texts;
}

// The files a folder holds that their writer has finished: a file being
// written is a hidden temporary one until it is renamed into place.
inline std::vector<std::filesystem::path> FinishedFiles(const std::filesystem::path& aFolder) {
  std::vector<std::filesystem::path> files;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(aFolder, error))
    if (entry.is_regular_file() && entry.path().filename().string().front() != '.') files.push_back(entry.path());
  return files;
}

// The rows a device database holds so far; 0 while it cannot be read.
inline int64_t StoredStatisticRows(const std::filesystem::path& aFile) {
  try {
    TSQLiteConnection c(aFile.string(), {.readOnly = true, .create = false});
    TSQLiteStatement q = c.Prepare("SELECT COUNT(*) FROM STATISTIC");
    return q.Step() ? q.ColumnInt64(0) : 0;
  } catch (...) {
    return 0;
  }
}

// Waits (at most aTimeout, reading the station's output meanwhile) until
// each database holds aRows rows; whether they all did.
inline bool WaitForStoredRows(TStationProcess& aStation, const std::vector<std::filesystem::path>& aFiles,
                              int64_t aRows, std::chrono::milliseconds aTimeout) {
  using namespace std::chrono_literals;
  const auto until = std::chrono::steady_clock::now() + aTimeout;
  for (;;) {
    bool all = true;
    for (const auto& f : aFiles) all = all && StoredStatisticRows(f) >= aRows;
    if (all) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    aStation.WaitForOutput("\x01never", 200ms);
  }
}

// SIGTERM, then the program must be gone within five seconds, by itself,
// with exit code 0 and no sanitizer report.
inline void ExpectCleanStopOnSigterm(TStationProcess& aStation) {
  using namespace std::chrono_literals;
  aStation.Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(aStation.WaitForExit(5s, status)) << "still running five seconds after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << aStation.Errors();
  EXPECT_EQ(WEXITSTATUS(status), 0) << aStation.Errors();
  EXPECT_EQ(aStation.Errors().find("Sanitizer"), std::string::npos) << aStation.Errors();
  EXPECT_EQ(aStation.Errors().find("runtime error"), std::string::npos) << aStation.Errors();
}

// Runs the program once, until each database holds a row, and stops it: the
// databases are then there as the program makes them, for a test to fill
// with history before the run it looks at.
inline void RunUntilStored(const TStationFolder& aFolder, const std::vector<std::filesystem::path>& aDatabases) {
  using namespace std::chrono_literals;
  TStationProcess first(aFolder.Binary(), {"-portable"});
  ASSERT_TRUE(first.Started());
  ASSERT_TRUE(WaitForStoredRows(first, aDatabases, 1, 30s)) << first.Output() << first.Errors();
  ExpectCleanStopOnSigterm(first);
}

}  // namespace mrl
