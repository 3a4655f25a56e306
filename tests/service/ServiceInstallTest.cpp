// Guards the systemd installation: the unit text byte for byte, the argument vectors install and uninstall run (stop awaited before the unit goes), elevation through pkexec and its refusal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "service/ServiceInstall.h"

namespace mrl {
namespace {

using Argv = std::vector<std::string>;

TEST(ServiceInstall, UnitTextForEachPathAndPortableSwitch) {
  const std::string head =
      "[Unit]\nDescription=Служба Talvo Mirelon\nAfter=network-online.target\nWants=network-online.target\n\n"
      "[Service]\nType=notify\n";
  const std::string tail =
      "User=talvomirelon\nGroup=talvomirelon\nSupplementaryGroups=dialout\nStateDirectory=talvomirelon\n"
      "Restart=on-failure\nTimeoutStopSec=30\n\n[Install]\nWantedBy=multi-user.target\n";
  struct TCase {
    std::string Path;
    bool Portable;
    std::string ExecStart;
  };
  const std::vector<TCase> cases = {
      {"/opt/talvomirelon/MRLService", false, "ExecStart=/opt/talvomirelon/MRLService\n"},
      {"/opt/talvomirelon/MRLService", true, "ExecStart=/opt/talvomirelon/MRLService -portable\n"},
      {"/opt/Talvo Mirelon 100%/MRLService", false, "ExecStart=\"/opt/Talvo Mirelon 100%%/MRLService\"\n"},
      {"/opt/Talvo \"M\"/MRLService", true, "ExecStart=\"/opt/Talvo \\\"M\\\"/MRLService\" -portable\n"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ServiceUnitText(c.Path, c.Portable), head + c.ExecStart + tail) << c.Path;
}

class ServiceInstallRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mrl_install_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    context_.Executable = "/opt/talvomirelon/MRLService";
    context_.UnitFile = dir_ + "/TalvoMirelonService.service";
    context_.UdevRuleFile = dir_ + "/60-talvomirelon-hidraw.rules";
    context_.IsRoot = true;
    context_.UserExists = [this](const std::string&) { return userExists_; };
    context_.HasProgram = [](const std::string&) { return true; };
    context_.Message = [this](const std::string& aText) { messages_.push_back(aText); };
    context_.Run = [this](const Argv& aArgv, std::chrono::milliseconds) {
      runs_.push_back(aArgv);
      // What the disk holds when each program runs tells the order apart.
      unitPresentAt_.push_back(FileExists(context_.UnitFile));
      TProcessResult r;
      r.started = true;
      r.exitCode = aArgv == failing_ ? failCode_ : 0;
      return r;
    };
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  TServiceInstallContext context_;
  bool userExists_ = false;
  std::vector<Argv> runs_;
  std::vector<bool> unitPresentAt_;
  std::vector<std::string> messages_;
  Argv failing_;
  int failCode_ = 1;
};

TEST_F(ServiceInstallRuns, RootInstallWritesUnitRuleAndEnablesIt) {
  EXPECT_EQ(InstallService(false, true, context_), 0);
  const std::vector<Argv> expected = {
      {"useradd", "--system", "--user-group", "--no-create-home", "--home-dir", "/var/lib/talvomirelon", "--shell",
       "/usr/sbin/nologin", "talvomirelon"},
      {"udevadm", "control", "--reload-rules"},
      {"udevadm", "trigger", "--subsystem-match=hidraw"},
      {"systemctl", "daemon-reload"},
      {"systemctl", "enable", "TalvoMirelonService.service"},
  };
  EXPECT_EQ(runs_, expected);
  EXPECT_EQ(ReadFileBytes(context_.UnitFile), ServiceUnitText(context_.Executable, true));
  EXPECT_EQ(ReadFileBytes(context_.UdevRuleFile), ReadFileBytes(MRL_SOURCE_DIR "/tools/udev/60-talvomirelon-hidraw.rules"));
  EXPECT_NE(ServiceUdevRuleText().find("ATTRS{idVendor}==\"3412\", GROUP=\"talvomirelon\""), std::string::npos);
  // An existing user is kept.
  runs_.clear();
  userExists_ = true;
  EXPECT_EQ(PerformInstall(true, false, context_), 0);
  EXPECT_EQ(runs_.front(), (Argv{"udevadm", "control", "--reload-rules"}));
}

TEST_F(ServiceInstallRuns, UninstallStopsAndWaitsBeforeRemovingTheUnit) {
  ASSERT_EQ(PerformInstall(true, false, context_), 0);
  runs_.clear();
  unitPresentAt_.clear();
  EXPECT_EQ(UninstallService(false, context_), 0);
  const std::vector<Argv> expected = {
      {"systemctl", "stop", "TalvoMirelonService.service"},
      {"systemctl", "disable", "TalvoMirelonService.service"},
      {"systemctl", "daemon-reload"},
      {"udevadm", "control", "--reload-rules"},
  };
  EXPECT_EQ(runs_, expected);
  EXPECT_EQ(unitPresentAt_, (std::vector<bool>{true, true, false, false}));
  EXPECT_FALSE(FileExists(context_.UnitFile));
  EXPECT_FALSE(FileExists(context_.UdevRuleFile));
}

TEST_F(ServiceInstallRuns, AFailingStepIsReportedUnlessSilentAndEndsWithOne) {
  failing_ = {"systemctl", "daemon-reload"};
  EXPECT_EQ(PerformInstall(false, false, context_), 1);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("systemctl daemon-reload"), std::string::npos) << messages_[0];
  messages_.clear();
  EXPECT_EQ(PerformInstall(true, false, context_), 1);
  EXPECT_TRUE(messages_.empty());
  // A stop that fails leaves the unit in place.
  failing_ = {"systemctl", "stop", "TalvoMirelonService.service"};
  EXPECT_EQ(PerformUninstall(true, context_), 1);
  EXPECT_TRUE(FileExists(context_.UnitFile));
}

TEST_F(ServiceInstallRuns, UserLevelRunsElevateThroughPkexec) {
  context_.IsRoot = false;
  struct TCase {
    bool Install, Silent, Portable;
    Argv Expected;
  };
  const std::vector<TCase> cases = {
      {true, false, false, {"pkexec", "/opt/talvomirelon/MRLService", "/install"}},
      {true, true, true, {"pkexec", "/opt/talvomirelon/MRLService", "/install", "/silent", "/portable"}},
      {false, true, false, {"pkexec", "/opt/talvomirelon/MRLService", "/uninstall", "/silent"}},
  };
  for (const TCase& c : cases) {
    runs_.clear();
    const int code = c.Install ? InstallService(c.Silent, c.Portable, context_) : UninstallService(c.Silent, context_);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(runs_, std::vector<Argv>{c.Expected});
  }
  // Refused elevation: a message and exit 1; with silent, no message.
  failing_ = {"pkexec", "/opt/talvomirelon/MRLService", "/install"};
  failCode_ = 126;
  EXPECT_EQ(InstallService(false, false, context_), 1);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("refused"), std::string::npos);
  messages_.clear();
  failing_.push_back("/silent");
  EXPECT_EQ(InstallService(true, false, context_), 1);
  EXPECT_TRUE(messages_.empty());
  // The elevated copy itself refuses to work without root.
  EXPECT_EQ(PerformInstall(false, false, context_), 1);
  EXPECT_FALSE(FileExists(context_.UnitFile));
}

}  // namespace
}  // namespace mrl

namespace mrl {
namespace {

// Only where systemd runs as PID 1: the real install, start, stop and
// uninstall, leaving no unit file behind.
TEST(ServiceUnderSystemd, InstallStartStopUninstall) {
  if (!std::filesystem::exists("/run/systemd/system") || ::geteuid() != 0)
    GTEST_SKIP() << "systemd is not PID 1 here (no /run/systemd/system) or not root";
  TServiceInstallContext context = DefaultServiceInstallContext();
  context.Executable = MRL_BINARY_DIR "/service/MRLService";
  ASSERT_EQ(PerformInstall(true, false, context), 0);
  const auto run = [](const std::vector<std::string>& aArgv) { return RunProcess(aArgv, std::chrono::seconds(60)); };
  EXPECT_EQ(run({"systemctl", "start", "TalvoMirelonService.service"}).exitCode, 0);
  EXPECT_EQ(run({"systemctl", "is-active", "TalvoMirelonService.service"}).output, "active\n");
  EXPECT_NE(run({"journalctl", "-t", "TalvoMirelonService", "-n", "50", "--no-pager"}).exitCode, -1);
  EXPECT_EQ(PerformUninstall(true, context), 0);
  EXPECT_FALSE(std::filesystem::exists(context.UnitFile));
}

}  // namespace
}  // namespace mrl
