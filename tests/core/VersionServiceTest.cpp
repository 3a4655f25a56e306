// Guards the compiled-in version and its comparison, and the service-state helpers over systemctl.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/IniFiles.h"
#include "core/ServiceState.h"
#include "core/Version.h"

namespace mrl {
namespace {

// Checks the version helpers against fixed numbers and INI text, and the service-state helpers
// against canned systemctl results. The service tests put a FakeSystemctl in place of the command
// runner; the helpers under test then call it, it records each argument vector, and its answer
// goes back to be parsed. The runner is shared by the whole process, so a fake must live for as
// long as the helpers are called and is removed when its scope ends. The last test depends on
// that, because it uses the helpers with no fake installed.
TEST(VersionTest, CompiledInResourceIsThisRelease) {
  EXPECT_EQ(ProgramMajorVersion(), 6);
  EXPECT_EQ(ProgramMinorVersion(), 5);
  EXPECT_EQ(ProgramMicroVersion(), 2);
  EXPECT_EQ(ProgramLiteralVersion(), "");
}

TEST(VersionTest, CompareVersionWithTheRunningOne) {
  const struct {
    int a, b, c, expected;
  } cases[] = {{6, 5, 3, 1},  {6, 4, 9, -1}, {6, 5, 2, 0},  {6, 5, 1, -1}, {6, 6, 0, 1},
               {7, 0, 0, 1},  {5, 9, 9, -1},    {0, 0, 0, -1}, {6, 5, 10, 1}};
  for (const auto& c : cases)
    EXPECT_EQ(CompareVersion(c.a, c.b, c.c), c.expected) << c.a << '.' << c.b << '.' << c.c;
}

TEST(VersionTest, ReadVersionInfoDefaultsMissingKeys) {
  TMemIniFile ini;
  ini.SetText("[VersionInfo]\r\nMajorVersion=7\r\nLiteralVersion=beta 2\r\n");
  TVersionInfo v = ReadVersionInfo(ini);
  EXPECT_EQ(v.Major, 7);
  EXPECT_EQ(v.Minor, 0);
  EXPECT_EQ(v.Micro, 0);
  EXPECT_EQ(v.Literal, "beta 2");

  // The second SetText replaces the first text, and the same key under another section must not
  // count, so Major falls back to 0.
  ini.SetText("[Other]\r\nMajorVersion=7\r\n");
  v = ReadVersionInfo(ini);
  EXPECT_EQ(v.Major, 0);
  EXPECT_EQ(v.Literal, "");
}

// Plays systemd: records each command and answers with a canned result.
class FakeSystemctl {
 public:
  // The lambda holds this, so the object must stay where it was built while the runner is
  // installed; a copy would still record into the original.
  explicit FakeSystemctl(TProcessResult answer) : answer_(std::move(answer)) {
    SetServiceCommandRunner([this](const std::vector<std::string>& argv) {
      calls.push_back(argv);
      return answer_;
    });
  }
  // Without this the runner would keep a dangling pointer and the next query would write into a
  // destroyed vector.
  ~FakeSystemctl() { SetServiceCommandRunner({}); }
  std::vector<std::vector<std::string>> calls;

 private:
  TProcessResult answer_;
};

// Builds the result of a command that did run; a default TProcessResult stands for one that did
// not start.
TProcessResult Answer(int exitCode, std::string output) {
  TProcessResult r;
  r.started = true;
  r.exitCode = exitCode;
  r.output = std::move(output);
  return r;
}

// Properties are found by name, as the second row has LoadState last. A failed unit counts as
// stopped (1) and a reloading one as running (4). An unknown ActiveState gives 0 though the unit
// exists, and a not-found unit gives 0 even though it reports inactive.
TEST(ServiceStateTest, SystemdStatesMapToServiceStates) {
  const struct {
    const char* output;
    bool exists;
    uint32_t state;
    bool running, stopped;
  } cases[] = {
      {"LoadState=loaded\nActiveState=active\nSubState=running\n", true, 4, true, false},
      {"ActiveState=inactive\nSubState=dead\nLoadState=loaded\n", true, 1, false, true},
      {"LoadState=loaded\nActiveState=failed\nSubState=failed\n", true, 1, false, true},
      {"LoadState=loaded\nActiveState=activating\nSubState=start\n", true, 2, false, false},
      {"LoadState=loaded\nActiveState=deactivating\nSubState=stop-sigterm\n", true, 3, false, false},
      {"LoadState=loaded\nActiveState=reloading\nSubState=reload\n", true, 4, true, false},
      {"LoadState=loaded\nActiveState=maintenance\nSubState=x\n", true, 0, false, false},
      {"LoadState=not-found\nActiveState=inactive\nSubState=dead\n", false, 0, false, false},
      {"Failed to connect to bus\n", false, 0, false, false},
  };
  for (const auto& c : cases) {
    FakeSystemctl fake(Answer(0, c.output));
    EXPECT_EQ(ServiceExists(ProgramServiceName), c.exists) << c.output;
    EXPECT_EQ(IsServiceInstalled(), c.exists) << c.output;
    EXPECT_EQ(GetServiceState(ProgramServiceName), c.state) << c.output;
    EXPECT_EQ(IsServiceRunning(), c.running) << c.output;
    EXPECT_EQ(IsServiceStopped(), c.stopped) << c.output;
  }
}

TEST(ServiceStateTest, QueriesAskSystemctlWithAnArgumentVector) {
  FakeSystemctl fake(Answer(0, "LoadState=loaded\nActiveState=active\nSubState=running\n"));
  EXPECT_EQ(GetServiceState("TalvoMirelonService"), 4u);
  // Fatal on a mismatch, because the next check indexes calls[0].
  ASSERT_EQ(fake.calls.size(), 1u);
  EXPECT_EQ(fake.calls[0], (std::vector<std::string>{"systemctl", "show", "TalvoMirelonService.service",
                                                     "--property=LoadState,ActiveState,SubState"}));

  // Names that systemctl would read as options or patterns are never passed on.
  for (const char* bad : {"", "-H", "--host=x", "a b", "svc;rm", "x*"}) {
    EXPECT_FALSE(ServiceExists(bad)) << bad;
    EXPECT_EQ(GetServiceState(bad), 0u) << bad;
  }
  // Still the one call from above: six bad names, two queries each, added none.
  EXPECT_EQ(fake.calls.size(), 1u);
}

// Two of the answers carry text that would parse as a running service, so only a check of the
// timeout and the exit code can give false and 0.
TEST(ServiceStateTest, FailedQueriesGiveFalseAndZero) {
  TProcessResult notStarted;
  TProcessResult timedOut = Answer(-1, "LoadState=loaded\nActiveState=active\n");
  timedOut.timedOut = true;
  for (const TProcessResult& r : {notStarted, timedOut, Answer(1, "LoadState=loaded\nActiveState=active\n")}) {
    FakeSystemctl fake(r);
    EXPECT_FALSE(ServiceExists(ProgramServiceName));
    EXPECT_EQ(GetServiceState(ProgramServiceName), 0u);
    EXPECT_FALSE(IsServiceRunning());
  }
}

TEST(ServiceStateTest, StartAndStopQueueAJobAndReportRefusals) {
  {
    FakeSystemctl fake(Answer(0, ""));
    EXPECT_TRUE(StartProgramService());
    EXPECT_TRUE(StopProgramService());
    ASSERT_EQ(fake.calls.size(), 2u);
    EXPECT_EQ(fake.calls[0],
              (std::vector<std::string>{"systemctl", "--no-block", "start", "TalvoMirelonService.service"}));
    EXPECT_EQ(fake.calls[1],
              (std::vector<std::string>{"systemctl", "--no-block", "stop", "TalvoMirelonService.service"}));
  }
  {
    FakeSystemctl fake(Answer(1, "Failed to start TalvoMirelonService.service: Access denied\n"));
    try {
      StartProgramService();
      FAIL() << "a refused start must throw";
    } catch (const std::runtime_error& e) {
      // The exception carries the command's own output without its trailing newline.
      EXPECT_STREQ(e.what(), "Failed to start TalvoMirelonService.service: Access denied");
    }
  }
  {
    FakeSystemctl fake(TProcessResult{});
    EXPECT_THROW(StopProgramService(), std::runtime_error);
  }
}

// This machine runs no systemd and has no such unit: the real helpers answer
// without a service and refuse to start one.
TEST(ServiceStateTest, WithoutTheUnitNothingIsInstalled) {
  EXPECT_FALSE(ServiceExists(ProgramServiceName));
  EXPECT_EQ(GetServiceState(ProgramServiceName), 0u);
  EXPECT_FALSE(IsServiceInstalled());
  EXPECT_FALSE(IsServiceRunning());
  EXPECT_FALSE(IsServiceStopped());
  EXPECT_THROW(StartProgramService(), std::runtime_error);
}

}  // namespace
}  // namespace mrl
