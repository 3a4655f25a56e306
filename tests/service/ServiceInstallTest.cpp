// Guards the systemd installation: the unit text byte for byte, the argument vectors install and uninstall run (stop awaited before the unit goes), the portable folder shared with the service user (or refused), a failed install undone, elevation through pkexec and its refusal.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "service/ServiceInstall.h"
#include "support/NotifySocket.h"
#include "support/StationProcess.h"

namespace mrl {
namespace {

using Argv = std::vector<std::string>;

// ServiceUnitText is compared as a whole string: a fixed head and tail around the one line that
// depends on the path and the switch. A change to any other unit setting therefore fails all four
// cases at once.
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
  // A plain path stays bare. A space or a quote puts the path in double quotes, an inner quote
  // gets a backslash, and a percent sign is doubled because systemd expands % specifiers: "100%"
  // becomes "100%%". The switch stays outside the quotes, or systemd would take it as part of the
  // program's path.
  const std::vector<TCase> cases = {
      {"/opt/talvomirelon/MRLService", false, "ExecStart=/opt/talvomirelon/MRLService\n"},
      {"/opt/talvomirelon/MRLService", true, "ExecStart=/opt/talvomirelon/MRLService -portable\n"},
      {"/opt/Talvo Mirelon 100%/MRLService", false, "ExecStart=\"/opt/Talvo Mirelon 100%%/MRLService\"\n"},
      {"/opt/Talvo \"M\"/MRLService", true, "ExecStart=\"/opt/Talvo \\\"M\\\"/MRLService\" -portable\n"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ServiceUnitText(c.Path, c.Portable), head + c.ExecStart + tail) << c.Path;
}

// Runs the install code against a context whose system calls are replaced: programs are recorded
// instead of started, and account lookups are answered from the fields. Files are real but lie
// under a temporary folder, so modes, groups and leftovers can be checked on disk.
class ServiceInstallRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/mrl_install_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::filesystem::create_directories(dir_ + "/opt/talvomirelon");
    context_.Executable = dir_ + "/opt/talvomirelon/MRLService";
    // The portable folder lies beside the executable. SetUp makes only its parent, so a test that
    // starts without the folder sees the install create it.
    folder_ = dir_ + "/opt/talvomirelon/talvomirelon";
    context_.UnitFile = dir_ + "/TalvoMirelonService.service";
    context_.UdevRuleFile = dir_ + "/60-talvomirelon-hidraw.rules";
    context_.IsRoot = true;
    // The lambdas read the fields when called, so a test can change userExists_, checkWhy_ or
    // failing_ between two installs without building the context again.
    context_.UserExists = [this](const std::string&) { return userExists_; };
    context_.HasProgram = [](const std::string&) { return true; };
    // The service user is this process's user (and, as root, the group
    // nogroup, so that a changed group shows); the check as that user says
    // what the test wants.
    account_ = {::getuid(), ::geteuid() == 0 ? static_cast<gid_t>(65534) : ::getgid()};
    context_.LookupAccount = [this](const std::string&) -> std::optional<TServiceAccount> { return account_; };
    // Each check is kept as "executable folder gid", so one comparison shows how often it ran and
    // with what. An empty checkWhy_ grants access; any text refuses it and becomes the reason.
    context_.CheckAccess = [this](const TServiceAccount& aAccount, const std::string& aExecutable,
                                  const std::string& aFolder, std::string& aWhy) {
      checks_.push_back(aExecutable + " " + aFolder + " " + std::to_string(aAccount.Gid));
      aWhy = checkWhy_;
      return checkWhy_.empty();
    };
    context_.Message = [this](const std::string& aText) { messages_.push_back(aText); };
    // No process starts: the command is noted and an exit code made up. The time-out is ignored.
    context_.Run = [this](const Argv& aArgv, std::chrono::milliseconds) {
      runs_.push_back(aArgv);
      // What the disk holds when each program runs tells the order apart.
      unitPresentAt_.push_back(FileExists(context_.UnitFile));
      TProcessResult r;
      r.started = true;
      // The whole argument vector has to match. With failTimes_ at 1 the first match fails and the
      // count drops to 0, so the same command succeeds when repeated; -1 is never decremented and
      // fails each time.
      const bool fail = aArgv == failing_ && failTimes_ != 0;
      if (fail && failTimes_ > 0) --failTimes_;
      r.exitCode = fail ? failCode_ : 0;
      return r;
    };
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string dir_;
  std::string folder_;
  TServiceInstallContext context_;
  TServiceAccount account_;
  std::vector<std::string> checks_;
  std::string checkWhy_;
  bool userExists_ = false;
  std::vector<Argv> runs_;
  std::vector<bool> unitPresentAt_;
  std::vector<std::string> messages_;
  // Empty by default, which equals no real command, so every run succeeds until a test names one.
  Argv failing_;
  int failTimes_ = -1;  // how often failing_ fails (-1: always)
  int failCode_ = 1;
};

TEST_F(ServiceInstallRuns, RootInstallWritesUnitRuleAndEnablesIt) {
  // With IsRoot set, InstallService does the work itself: no pkexec appears among the runs.
  EXPECT_EQ(InstallService(false, true, context_), 0);
  // The order matters: the user and its group come first because the udev rule names that group,
  // and systemd rereads its units before one is enabled. Nothing here starts the service.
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
  // The rule text built into the program has to equal the file in the source tree, so an edit to
  // one needs the same edit to the other.
  EXPECT_EQ(ReadFileBytes(context_.UdevRuleFile), ReadFileBytes(MRL_SOURCE_DIR "/tools/udev/60-talvomirelon-hidraw.rules"));
  EXPECT_NE(ServiceUdevRuleText().find("ATTRS{idVendor}==\"3412\", GROUP=\"talvomirelon\""), std::string::npos);
  // The portable folder, made for the service group and tried as its user.
  struct stat st {};
  ASSERT_EQ(::lstat(folder_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // The set-group-ID bit makes new entries inherit the service group, whoever creates them. A
  // folder the install makes itself gives others no access, unlike an existing one, whose bits for
  // others are kept.
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(st.st_gid, account_.Gid);
  EXPECT_EQ(checks_, (std::vector<std::string>{context_.Executable + " " + folder_ + " " + std::to_string(account_.Gid)}));
  // An existing user is kept.
  runs_.clear();
  userExists_ = true;
  // This second install runs over the first, silently and without the portable switch. Its first
  // command is the udev reload, so useradd was left out.
  EXPECT_EQ(PerformInstall(true, false, context_), 0);
  EXPECT_EQ(runs_.front(), (Argv{"udevadm", "control", "--reload-rules"}));
}

TEST_F(ServiceInstallRuns, UninstallStopsAndWaitsBeforeRemovingTheUnit) {
  ASSERT_EQ(PerformInstall(true, false, context_), 0);
  runs_.clear();
  unitPresentAt_.clear();
  EXPECT_EQ(UninstallService(false, context_), 0);
  // There is no userdel in the list: uninstalling leaves the service user on the machine.
  const std::vector<Argv> expected = {
      {"systemctl", "stop", "TalvoMirelonService.service"},
      {"systemctl", "disable", "TalvoMirelonService.service"},
      {"systemctl", "daemon-reload"},
      {"udevadm", "control", "--reload-rules"},
  };
  EXPECT_EQ(runs_, expected);
  // One entry per command above: the unit file is still there for stop and disable, which need it,
  // and gone by daemon-reload, so that systemd forgets the unit.
  EXPECT_EQ(unitPresentAt_, (std::vector<bool>{true, true, false, false}));
  EXPECT_FALSE(FileExists(context_.UnitFile));
  EXPECT_FALSE(FileExists(context_.UdevRuleFile));
}

TEST_F(ServiceInstallRuns, AFailingStepIsReportedUnlessSilentAndEndsWithOne) {
  // failTimes_ is still -1, so the command also fails when the install is being undone; even then
  // there is one message, not two.
  failing_ = {"systemctl", "daemon-reload"};
  EXPECT_EQ(PerformInstall(false, false, context_), 1);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("systemctl daemon-reload"), std::string::npos) << messages_[0];
  messages_.clear();
  EXPECT_EQ(PerformInstall(true, false, context_), 1);
  EXPECT_TRUE(messages_.empty());
  // A stop that fails leaves the unit in place.
  failing_.clear();
  // The two failed installs must not stand in the way of a later good one, which also supplies the
  // unit for the uninstall below.
  ASSERT_EQ(PerformInstall(true, false, context_), 0);
  failing_ = {"systemctl", "stop", "TalvoMirelonService.service"};
  EXPECT_EQ(PerformUninstall(true, context_), 1);
  EXPECT_TRUE(FileExists(context_.UnitFile));
}

TEST_F(ServiceInstallRuns, AFailedInstallUndoesWhatItHadDone) {
  const std::string unit = "TalvoMirelonService.service";
  const Argv useradd = {"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                        "/var/lib/talvomirelon", "--shell", "/usr/sbin/nologin", "talvomirelon"};
  const Argv udevReload = {"udevadm", "control", "--reload-rules"};
  const Argv udevTrigger = {"udevadm", "trigger", "--subsystem-match=hidraw"};
  const Argv daemonReload = {"systemctl", "daemon-reload"};
  const Argv enable = {"systemctl", "enable", unit};
  const Argv userdel = {"userdel", "talvomirelon"};
  // Runs holds the complete sequence: the commands up to and including the failing one, then those
  // that undo the work.
  struct TCase {
    const char* Name;
    Argv Failing;
    bool UserExisted;
    std::string UnitBefore;  // "" when there was none
    std::vector<Argv> Runs;
  };
  // Undoing goes backwards through the steps. When daemon-reload fails, it is run again once the
  // unit is gone, then the rules are reloaded, then the user is deleted. A user who existed before
  // is kept, a failed enable is still followed by disable, and a failed useradd leaves no command
  // to undo.
  const std::vector<TCase> cases = {
      {"udev trigger", udevTrigger, false, "", {useradd, udevReload, udevTrigger, udevReload, userdel}},
      {"daemon-reload", daemonReload, false, "",
       {useradd, udevReload, udevTrigger, daemonReload, daemonReload, udevReload, userdel}},
      {"enable, over an older unit, with the user there before",
       enable,
       true,
       "[Unit]\nDescription=older\n",
       {udevReload, udevTrigger, daemonReload, enable, {"systemctl", "disable", unit}, daemonReload, udevReload}},
      {"useradd", useradd, false, "", {useradd}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    runs_.clear();
    messages_.clear();
    checks_.clear();
    failing_ = c.Failing;
    // Set again for each case, since the previous one used it up. One failure is needed because
    // undoing may repeat the failing command, which must then succeed for the message to be free
    // of "not undone".
    failTimes_ = 1;
    userExists_ = c.UserExisted;
    if (!c.UnitBefore.empty()) AtomicWriteFile(context_.UnitFile, c.UnitBefore);
    EXPECT_EQ(PerformInstall(false, true, context_), 1);
    EXPECT_EQ(runs_, c.Runs);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find(c.Failing[0] + " " + c.Failing[1]), std::string::npos) << messages_[0];
    EXPECT_EQ(messages_[0].find("not undone"), std::string::npos) << messages_[0];
    // Undoing means going back to the earlier state: no unit where there was none, otherwise the
    // older unit byte for byte.
    if (c.UnitBefore.empty())
      EXPECT_FALSE(FileExists(context_.UnitFile));
    else
      EXPECT_EQ(ReadFileBytes(context_.UnitFile), c.UnitBefore);
    EXPECT_FALSE(FileExists(context_.UdevRuleFile));
    // The cases install with the portable switch, so a folder made on the way has to go as well,
    // though no command in runs_ shows it.
    EXPECT_FALSE(std::filesystem::exists(folder_));
    // Clears away the older unit that was put back, so the next case starts without one.
    std::filesystem::remove(context_.UnitFile);
  }
  // What cannot be undone is said.
  runs_.clear();
  messages_.clear();
  userExists_ = false;
  failing_ = daemonReload;
  failTimes_ = -1;  // fails again when undone
  EXPECT_EQ(PerformInstall(false, false, context_), 1);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("(not undone: \"systemctl daemon-reload\" failed"), std::string::npos) << messages_[0];
  // A step that cannot be undone does not end the undoing: the user is still deleted last.
  EXPECT_EQ(runs_.back(), userdel);
}

TEST_F(ServiceInstallRuns, APortableFolderTheServiceUserCannotUseIsRefusedAndPutBack) {
  // A folder in use by the desktop program: a file, a subfolder, and a link
  // to a file outside the tree, which the install never touches.
  std::filesystem::create_directories(folder_ + "/devices");
  AtomicWriteFile(folder_ + "/devices/a.ini", "[Device]\r\n");
  AtomicWriteFile(dir_ + "/outside.txt", "outside");
  // The modes are set by chmod so that the umask has no part in them. Each differs from what
  // sharing would give, so both the change and its reversal show.
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((folder_ + "/devices").c_str(), 0700), 0);
  ASSERT_EQ(::chmod((folder_ + "/devices/a.ini").c_str(), 04755), 0);
  ASSERT_EQ(::chmod((dir_ + "/outside.txt").c_str(), 0600), 0);
  // A chmod or chown that followed this link would alter the outside file, whose mode 0600 is
  // compared both during and after the install.
  std::filesystem::create_symlink(dir_ + "/outside.txt", folder_ + "/link");
  struct TSeen {
    mode_t Mode;
    gid_t Gid;
    bool operator==(const TSeen& o) const { return Mode == o.Mode && Gid == o.Gid; }
  };
  // lstat describes the entry itself, and the mask keeps the set-ID bits along with the
  // permissions, so a lost 04000 is noticed.
  const auto seen = [](const std::string& aPath) {
    struct stat st {};
    EXPECT_EQ(::lstat(aPath.c_str(), &st), 0) << aPath;
    return TSeen{static_cast<mode_t>(st.st_mode & 07777), st.st_gid};
  };
  // The outside file has to stay last: before[3] refers to it by position.
  const std::vector<std::string> paths = {folder_, folder_ + "/devices", folder_ + "/devices/a.ini",
                                          dir_ + "/outside.txt"};
  std::vector<TSeen> before;
  for (const auto& p : paths) before.push_back(seen(p));

  // Shared with the service group while it is tried as that user: folders
  // set-group-ID, files group-writable and no longer set-user-ID.
  context_.CheckAccess = [&](const TServiceAccount&, const std::string&, const std::string& aFolder,
                             std::string& aWhy) {
    EXPECT_EQ(aFolder, folder_);
    // In all three entries the group ends up with the owner's bits while the bits for others stay:
    // 0755 becomes 02775, 0700 becomes 02770, and the file's 04755 becomes 0775. Only folders get
    // 02000.
    EXPECT_EQ(seen(folder_), (TSeen{02775, account_.Gid}));
    EXPECT_EQ(seen(folder_ + "/devices"), (TSeen{02770, account_.Gid}));
    EXPECT_EQ(seen(folder_ + "/devices/a.ini"), (TSeen{0775, account_.Gid}));
    EXPECT_EQ(seen(dir_ + "/outside.txt"), before[3]);
    aWhy = "\"/home/someone\" cannot be entered";
    return false;
  };
  EXPECT_EQ(PerformInstall(false, true, context_), 1);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0],
            "the service could not be installed: the service user talvomirelon cannot use the portable folder \"" +
                folder_ +
                "\": \"/home/someone\" cannot be entered; put the program where that user may enter every folder "
                "above it (under /opt, for example) or install the service without the portable switch");
  // Nothing of the install is left: no unit, no rule, no user, the tree as it was.
  EXPECT_EQ(runs_, (std::vector<Argv>{{"useradd", "--system", "--user-group", "--no-create-home", "--home-dir",
                                       "/var/lib/talvomirelon", "--shell", "/usr/sbin/nologin", "talvomirelon"},
                                      {"userdel", "talvomirelon"}}));
  EXPECT_FALSE(FileExists(context_.UnitFile));
  EXPECT_FALSE(FileExists(context_.UdevRuleFile));
  // Modes and groups both have to return, including the file's set-user-ID bit. Linux can clear
  // that bit when a file's group changes, so the mode has to be restored after the group.
  for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(seen(paths[i]), before[i]) << paths[i];

  // A link in the folder's place is refused before anything is changed.
  std::filesystem::remove_all(folder_);
  // The link leads to a real folder, so a test that followed links would accept it and then share
  // everything under dir_.
  std::filesystem::create_directory_symlink(dir_, folder_);
  runs_.clear();
  messages_.clear();
  userExists_ = true;
  EXPECT_EQ(PerformInstall(false, true, context_), 1);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("is not a folder"), std::string::npos) << messages_[0];
  // Not even the udev reload ran, so the refusal comes before the first command.
  EXPECT_TRUE(runs_.empty());
  EXPECT_EQ(seen(dir_ + "/outside.txt"), before[3]);
}

TEST_F(ServiceInstallRuns, UserLevelRunsElevateThroughPkexec) {
  context_.IsRoot = false;
  struct TCase {
    bool Install, Silent, Portable;
    Argv Expected;
  };
  const std::string& exe = context_.Executable;
  // The switches are passed on in a fixed order, each only when set, so the elevated copy does the
  // same job as the one that was asked.
  const std::vector<TCase> cases = {
      {true, false, false, {"pkexec", exe, "/install"}},
      {true, true, true, {"pkexec", exe, "/install", "/silent", "/portable"}},
      {false, true, false, {"pkexec", exe, "/uninstall", "/silent"}},
  };
  for (const TCase& c : cases) {
    runs_.clear();
    const int code = c.Install ? InstallService(c.Silent, c.Portable, context_) : UninstallService(c.Silent, context_);
    EXPECT_EQ(code, 0);
    // pkexec is the only command: the unprivileged process takes no install step of its own.
    EXPECT_EQ(runs_, std::vector<Argv>{c.Expected});
  }
  // Refused elevation: a message and exit 1; with silent, no message.
  failing_ = {"pkexec", exe, "/install"};
  // pkexec ends with 126 when the user dismisses the authorization. The caller still gets 1, not
  // this code.
  failCode_ = 126;
  EXPECT_EQ(InstallService(false, false, context_), 1);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_NE(messages_[0].find("refused"), std::string::npos);
  messages_.clear();
  // failing_ is matched against the whole command, so it needs the extra switch to catch the
  // silent run too.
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
  // The real context, with its own unit path and real commands; only the program is taken from the
  // build folder.
  TServiceInstallContext context = DefaultServiceInstallContext();
  context.Executable = MRL_BINARY_DIR "/service/MRLService";
  ASSERT_EQ(PerformInstall(true, false, context), 0);
  const auto run = [](const std::vector<std::string>& aArgv) { return RunProcess(aArgv, std::chrono::seconds(60)); };
  // The unit is of Type=notify, so start returns only once the service has reported itself ready.
  // That is why is-active can be asked at once, without polling.
  EXPECT_EQ(run({"systemctl", "start", "TalvoMirelonService.service"}).exitCode, 0);
  EXPECT_EQ(run({"systemctl", "is-active", "TalvoMirelonService.service"}).output, "active\n");
  EXPECT_NE(run({"journalctl", "-t", "TalvoMirelonService", "-n", "50", "--no-pager"}).exitCode, -1);
  // The service is still running here, so the uninstall has to stop it before removing the unit.
  EXPECT_EQ(PerformUninstall(true, context), 0);
  EXPECT_FALSE(std::filesystem::exists(context.UnitFile));
}

// The program installed with the portable switch into a temporary root and
// started as the service user would be (the user "nobody" stands in for the
// service user, so the test adds no user to the machine): before the install
// it cannot start, after it it starts, writes its folder and stops cleanly.
TEST(ServicePortableInstall, TheServiceUserStartsTheInstalledProgram) {
  const passwd* nobody = ::getpwnam("nobody");
  if (::geteuid() != 0 || nobody == nullptr || !FileExists("/usr/bin/setpriv"))
    GTEST_SKIP() << "needs root, the user nobody and setpriv";
  // getpwnam returns storage that a later lookup may overwrite, so the two ids are copied out at
  // once.
  const TServiceAccount account{nobody->pw_uid, nobody->pw_gid};
  char pattern[] = "/tmp/mrl_portable_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string root = pattern;
  // Removes the tree however the test ends, as a failed ASSERT returns early. It is declared
  // before the socket and the processes and so is destroyed after them.
  struct TRemove {
    std::string Path;
    ~TRemove() { std::filesystem::remove_all(Path); }
  } remove{root};
  // mkdtemp makes the folder 0700. Left so, the user could not even reach the program, and the
  // first start would fail for the wrong reason.
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  const std::string programs = root + "/opt/talvomirelon";
  std::filesystem::create_directories(programs);
  std::filesystem::create_directories(root + "/etc");
  const std::string executable = programs + "/MRLService";
  std::filesystem::copy_file(MRL_BINARY_DIR "/service/MRLService", executable);
  // A folder left by the desktop program, as root made it.
  const std::string folder = programs + "/talvomirelon";
  std::filesystem::create_directories(folder + "/devices");
  AtomicWriteFile(folder + "/language.ini", "[Language]\r\n");
  ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(::chmod((folder + "/language.ini").c_str(), 0644), 0);

  // setpriv changes the ids and then becomes the program, so signals reach the service directly.
  // Clearing the supplementary groups keeps root's groups from granting access that the real
  // service user would lack.
  const auto startAsServiceUser = [&](const std::string& aNotify) {
    return std::make_unique<TStationProcess>(
        "/usr/bin/setpriv",
        std::vector<std::string>{"--reuid=" + std::to_string(account.Uid), "--regid=" + std::to_string(account.Gid),
                                 "--clear-groups", "--", executable, "-portable"},
        std::vector<std::string>{"NOTIFY_SOCKET=" + aNotify, "HOME=/nonexistent"});
  };
  test::TNotifySocket notify(root + "/notify.sock", true);
  ASSERT_TRUE(notify.Bound());
  {
    // What the unit met before: the folder is not the service user's.
    auto service = startAsServiceUser(root + "/notify.sock");
    ASSERT_TRUE(service->Started());
    int status = 0;
    ASSERT_TRUE(service->WaitForExit(std::chrono::seconds(30), status)) << service->Output();
    ASSERT_TRUE(WIFEXITED(status));
    // An ordinary exit with 1, not a crash. It also shows that the later start succeeds because of
    // the install and not because the folder was usable before.
    EXPECT_EQ(WEXITSTATUS(status), 1) << service->Errors();
  }

  // CheckAccess is left as the default one, so the real check runs as the given account; the
  // replacements below keep the install off the machine's units, rules and users.
  TServiceInstallContext context = DefaultServiceInstallContext();
  context.Executable = executable;
  context.UnitFile = root + "/etc/TalvoMirelonService.service";
  context.UdevRuleFile = root + "/etc/60-talvomirelon-hidraw.rules";
  context.IsRoot = true;
  // An existing user means no useradd, and the lookup below gives the service user's name the ids
  // of nobody.
  context.UserExists = [](const std::string&) { return true; };
  context.LookupAccount = [&](const std::string& aName) -> std::optional<TServiceAccount> {
    EXPECT_EQ(aName, "talvomirelon");
    return account;
  };
  context.HasProgram = [](const std::string&) { return false; };
  std::vector<std::vector<std::string>> runs;
  // Commands are only recorded, so neither systemctl nor udevadm touches the machine; the changes
  // to files and modes are real.
  context.Run = [&](const std::vector<std::string>& aArgv, std::chrono::milliseconds) {
    runs.push_back(aArgv);
    TProcessResult r;
    r.started = true;
    r.exitCode = 0;
    return r;
  };
  std::vector<std::string> messages;
  context.Message = [&](const std::string& aText) { messages.push_back(aText); };
  struct stat st {};
  // A folder above that the service user may not enter: refused, as tried
  // by that user, and the folder is as it was.
  ASSERT_EQ(::chmod(root.c_str(), 0700), 0);
  EXPECT_EQ(PerformInstall(false, true, context), 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("\"" + executable + "\" cannot be run by it: Permission denied"), std::string::npos)
      << messages[0];
  EXPECT_FALSE(FileExists(context.UnitFile));
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // The refused install has taken back both the set-group-ID mode and the group.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(st.st_gid, 0u);
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);
  messages.clear();
  // The refused attempt left its own entries; without this, runs and messages would mix the two
  // installs.
  runs.clear();

  ASSERT_EQ(PerformInstall(false, true, context), 0) << (messages.empty() ? "" : messages.back());
  EXPECT_EQ(ReadFileBytes(context.UnitFile), ServiceUnitText(executable, true));
  EXPECT_EQ(runs.back(), (std::vector<std::string>{"systemctl", "enable", "TalvoMirelonService.service"}));
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  // 0755 has become 02775: the group may now write, and what is made inside inherits the group.
  // The file below goes from 0644 to 0664, without the set-group-ID bit.
  EXPECT_EQ(st.st_mode & 07777, 02775u);
  EXPECT_EQ(st.st_gid, account.Gid);
  ASSERT_EQ(::stat((folder + "/language.ini").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0664u);

  auto service = startAsServiceUser(root + "/notify.sock");
  ASSERT_TRUE(service->Started());
  // Waiting for readiness keeps the look at the databases folder below from racing the start.
  ASSERT_EQ(notify.Receive(std::chrono::seconds(30)), "READY=1") << service->Errors();
  // The station made its journal there as the service user; files it makes
  // belong to the service group.
  ASSERT_EQ(::stat((folder + "/databases").c_str(), &st), 0) << service->Errors();
  EXPECT_EQ(st.st_uid, account.Uid);
  EXPECT_EQ(st.st_gid, account.Gid);
  service->Signal(SIGTERM);
  int status = 0;
  ASSERT_TRUE(service->WaitForExit(std::chrono::seconds(5), status)) << "still running 5 s after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << service->Errors();
  // A sanitizer build writes its findings to the error output under a name that contains this
  // word, so such a finding fails the test whatever the exit code.
  EXPECT_EQ(service->Errors().find("Sanitizer"), std::string::npos) << service->Errors();
}

}  // namespace
}  // namespace mrl
