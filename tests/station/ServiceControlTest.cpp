// Guards the desktop's service commands: the hand-over of devices and servers, the 30 s deadlines on the task's clock, elevation refusals, the pkexec argument vectors, and the panel's and submenu's states.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "station/ServiceControl.h"

namespace fs = std::filesystem;
using namespace mrl;
using namespace std::chrono_literals;

namespace {

// A service manager whose state follows a script on a clock that only the
// task's sleeps move.
struct TFakeService {
  // Begins at the clock's epoch, so time_since_epoch() reads directly as elapsed time; the stop
  // test relies on this.
  std::chrono::steady_clock::time_point now{};
  // Starts out stopped, not running. A test of stopping has to overwrite it with Running true and
  // Stopped false before it runs the task.
  TServiceView view{true, false, true};
  // Time after the request at which the service reaches its new state; none:
  // never.
  std::optional<std::chrono::milliseconds> changesAfter = 2s;
  // Set by an accepted request and cleared once State has applied the change; empty means no
  // change is pending.
  std::optional<std::chrono::steady_clock::time_point> changeAt;
  bool target = false;  // running once changed
  // Makes a request throw after it is logged but before the view changes, so a refused start still
  // leaves "start" in the log.
  bool refuse = false;
  std::vector<std::string> log;

  // The callbacks capture this object by pointer, so the fake must outlive the context and stay
  // where it is. All hand-over calls and requests go into the single log, which lets a test
  // compare their relative order.
  TServiceTaskContext Context() {
    TServiceTaskContext c;
    // The change is applied lazily, when the state is asked for after the clock has reached
    // changeAt. With the default 2 s, a request at 0 s gives "changing" up to 1.999 s and the
    // target state from 2 s on. A task that never polls would never see it.
    c.Manager.State = [this] {
      if (changeAt && now >= *changeAt) {
        view.Running = target;
        view.Stopped = !target;
        changeAt.reset();
      }
      return view;
    };
    auto request = [this](bool aRunning) {
      log.push_back(aRunning ? "start" : "stop");
      if (refuse) throw std::runtime_error("Request dismissed");
      view.Running = view.Stopped = false;  // changing
      target = aRunning;
      // With no delay given, changeAt stays empty and the view remains neither running nor
      // stopped, which is how a service that never answers is played.
      if (changesAfter) changeAt = now + *changesAfter;
      return true;
    };
    c.Manager.Start = [request] { return request(true); };
    c.Manager.Stop = [request] { return request(false); };
    c.StopAutostartDevices = [this] { log.push_back("devices stop"); };
    c.DeactivateServers = [this] { log.push_back("servers close"); };
    c.StartDevices = [this] { log.push_back("devices start"); };
    c.ActivateServers = [this] { log.push_back("servers open"); };
    c.Now = [this] { return now; };
    c.Sleep = [this](std::chrono::milliseconds d) { now += d; };
    return c;
  }
};

TEST(ServiceTasks, StartHandsOverThenWaitsForRunning) {
  TFakeService fake;
  TServiceTaskContext c = fake.Context();
  std::vector<std::string> texts;
  c.Progress = [&](const std::string& s) { texts.push_back(s); };
  RunServiceStartTask(c);
  // The order matters: devices and servers must be given up before the service is asked to start.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"devices stop", "servers close", "start"}));
  EXPECT_TRUE(fake.view.Running);
  EXPECT_EQ(texts[0], "Остановка автозапускаемых приборов...");
  // Three texts come before the countdown. It opens at 30 and, with the change due at 2 s, ends at
  // 28, so the number is the seconds left and the wait stops once the service runs.
  EXPECT_EQ(texts[3], "Запуск службы (30)...");
  EXPECT_EQ(texts.back(), "Запуск службы (28)...");
}

TEST(ServiceTasks, FailuresLeaveDevicesAndServersStopped) {
  struct TCase {
    const char* what;
    bool refuse;
    std::optional<std::chrono::milliseconds> after;
    bool cancel;
    const char* message;
  } cases[] = {
      {"elevation refused", true, 1s, false, "Request dismissed"},
      {"never running", false, std::nullopt, false, "Не удалось запустить службу Talvo Mirelon!"},
      {"running only after 31 s", false, 31s, false, "Не удалось запустить службу Talvo Mirelon!"},
      {"cancelled", false, 10s, true, "Не удалось запустить службу Talvo Mirelon!"},
  };
  for (const auto& k : cases) {
    TFakeService fake;
    fake.refuse = k.refuse;
    fake.changesAfter = k.after;
    TServiceTaskContext c = fake.Context();
    auto start = fake.now;
    // Only the last case cancels: its service would run at 10 s, but the flag rises once more than
    // 1 s has passed. The expected message is the same as for a timeout.
    c.Cancelled = [&] { return k.cancel && fake.now - start > 1s; };
    try {
      RunServiceStartTask(c);
      ADD_FAILURE() << k.what;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), k.message) << k.what;
    }
    EXPECT_EQ(std::vector<std::string>(fake.log.begin(), fake.log.begin() + 2),
              (std::vector<std::string>{"devices stop", "servers close"}))
        << k.what;
    // The third entry is the start request itself; a fourth would mean that devices or servers
    // were taken back after the failure.
    EXPECT_EQ(fake.log.size(), 3u) << k.what << ": nothing restarted";
    // The 100 ms leave room for a final sleep that steps past the deadline.
    if (!k.refuse && !k.cancel) EXPECT_LE(fake.now - start, 30s + 100ms) << k.what << ": the deadline holds";
  }
}

TEST(ServiceTasks, StopTakesDevicesAndServersBack) {
  TFakeService fake;
  fake.view = {true, true, false};
  TServiceTaskContext c = fake.Context();
  RunServiceStopTask(c);
  // Devices and servers come back only after the stop request, the reverse of the hand-over at
  // start.
  EXPECT_EQ(fake.log, (std::vector<std::string>{"stop", "devices start", "servers open"}));

  TFakeService slow;
  slow.view = {true, true, false};
  slow.changesAfter = std::nullopt;
  TServiceTaskContext s = slow.Context();
  EXPECT_THROW(RunServiceStopTask(s), std::runtime_error);
  // Without a confirmed stop nothing is taken back, so the request remains the only entry.
  EXPECT_EQ(slow.log, std::vector<std::string>{"stop"});
  EXPECT_EQ(slow.now.time_since_epoch(), 30s);
}

class ServiceInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/mrl-svc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  // Builds a context whose elevated child is simulated: Spawn only records the arguments, and the
  // child ends with aExitCode once the fixture's clock reaches 300 ms. That clock is shared by all
  // contexts of one test, so after a first run has passed 300 ms, later children are reported
  // ended at the first poll.
  TServiceTaskContext Context(int aExitCode, bool aEnds = true) {
    TServiceTaskContext c;
    c.Now = [this] { return now_; };
    c.Sleep = [this](std::chrono::milliseconds d) { now_ += d; };
    c.Elevated.Spawn = [this](const std::vector<std::string>& argv, std::string&) {
      argv_ = argv;
      return true;
    };
    c.Elevated.Poll = [this, aExitCode, aEnds](int& code) {
      code = aExitCode;
      // One that "never" ends still ends after ten minutes, so a missing
      // deadline fails the test instead of hanging it.
      return (aEnds && now_.time_since_epoch() >= 300ms) || now_.time_since_epoch() >= 10min;
    };
    c.Elevated.Abandon = [this] { abandoned_ = true; };
    return c;
  }
  fs::path root_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::string> argv_;
  bool abandoned_ = false;
};

TEST_F(ServiceInstall, RunsPkexecOnTheServiceBesideTheProgram) {
  const fs::path exe = root_ / "MRLService";
  // The path is derived by replacing the program's file name, and the service file need not exist
  // yet.
  EXPECT_EQ(ServiceExecutableBeside((root_ / "TalvoMirelon").string()), exe.string());

  // Has to run before the file is created below. The exit code of 0 would let the task succeed if
  // it skipped the existence check.
  TServiceTaskContext missing = Context(0);
  missing.ServiceExecutable = exe.string();
  try {
    RunServiceInstallTask(missing, true);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Исполняемый файл службы MRLService.exe не найден в папке с программой!");
  }
  EXPECT_TRUE(argv_.empty()) << "nothing run";

  std::ofstream(exe) << "#!/bin/sh\n";
  fs::permissions(exe, fs::perms::owner_all);
  // The portable switch is passed on only when installing: the last row sets it too, yet its
  // uninstall command does not carry it.
  struct TCase {
    bool install, portable;
    std::vector<std::string> argv;
  } cases[] = {
      {true, false, {"pkexec", exe.string(), "/install", "/silent"}},
      {true, true, {"pkexec", exe.string(), "/install", "/silent", "/portable"}},
      {false, true, {"pkexec", exe.string(), "/uninstall", "/silent"}},
  };
  for (const auto& k : cases) {
    TServiceTaskContext c = Context(0);
    c.ServiceExecutable = exe.string();
    c.Portable = k.portable;
    RunServiceInstallTask(c, k.install);
    EXPECT_EQ(argv_, k.argv);
  }

  // A child that ran but returned a nonzero code must surface as an exception.
  TServiceTaskContext failing = Context(127);
  failing.ServiceExecutable = exe.string();
  EXPECT_THROW(RunServiceInstallTask(failing, false), std::runtime_error);

  TServiceTaskContext cancelled = Context(0, false);
  cancelled.ServiceExecutable = exe.string();
  cancelled.Cancelled = [this] { return now_.time_since_epoch() > 1s; };
  EXPECT_THROW(RunServiceInstallTask(cancelled, true), EServiceTaskCancelled);
  EXPECT_TRUE(abandoned_);

  // A child that never ends is left to itself at the deadline.
  abandoned_ = false;
  // The cancelled run left the clock beyond 1 s. Without the reset, a 30 s wait would end past 31
  // s and break the upper bound checked below.
  now_ = {};
  TServiceTaskContext hung = Context(0, false);
  hung.ServiceExecutable = exe.string();
  try {
    RunServiceInstallTask(hung, false);
    ADD_FAILURE() << "no deadline";
  } catch (const EServiceTaskCancelled&) {
    // The cancel type is caught ahead of runtime_error, so a cancellation cannot pass for the
    // timeout even if it derives from that class.
    ADD_FAILURE() << "not a cancel";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Ошибка удаления службы!");
  }
  EXPECT_TRUE(abandoned_);
  EXPECT_GE(now_.time_since_epoch(), 30s);
  EXPECT_LE(now_.time_since_epoch(), 30s + 100ms);
}

TEST_F(ServiceInstall, RealChildIsPolledToItsEnd) {
  TElevatedRun run = ProcessElevatedRun();
  std::string error;
  ASSERT_TRUE(run.Spawn({"sh", "-c", "exit 3"}, error));
  // Starts at a value other than the expected 3, so the comparison can only succeed if Poll
  // delivered the child's exit code.
  int code = 0;
  // This test uses the real clock because a real process runs; the limit keeps a lost child from
  // hanging the suite.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!run.Poll(code) && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_EQ(code, 3);
  // A program that cannot be started is reported by Spawn itself, with a text in error, and not
  // later as an exit code.
  EXPECT_FALSE(run.Spawn({"/nonexistent/pkexec"}, error));
  EXPECT_FALSE(error.empty());
}

TEST(ServiceView, PanelAndSubmenu) {
  struct TCase {
    TServiceView view;
    bool visible, startButton, stopButton;
    const char* labelStart;
    bool start, stop, install, uninstall;
  } cases[] = {
      {{false, false, false}, false, false, false, "", false, false, true, false},
      {{true, false, true}, true, true, false, "Служба Talvo Mirelon остановлена", true, false, false, true},
      {{true, true, false}, true, false, true, "Служба Talvo Mirelon запущена", false, true, false, false},
      {{true, false, false}, true, false, false, "Состояние службы Talvo Mirelon изменяется", false, false, false, false},
  };
  for (const auto& k : cases) {
    TServicePanelState p = ServicePanelState(k.view);
    EXPECT_EQ(p.Visible, k.visible);
    EXPECT_EQ(p.StartEnabled, k.startButton);
    EXPECT_EQ(p.StopEnabled, k.stopButton);
    // rfind with position 0 tests for a prefix, so the label may continue after it; the empty
    // prefix of the first row accepts any label.
    EXPECT_EQ(p.Label.rfind(k.labelStart, 0), 0u) << p.Label;
    TServiceMenuState m = ServiceMenuState(k.view);
    EXPECT_EQ(m.Start, k.start);
    EXPECT_EQ(m.Stop, k.stop);
    EXPECT_EQ(m.Install, k.install);
    // Uninstall is offered only for a stopped service; while it runs or is changing, the entry
    // stays off.
    EXPECT_EQ(m.Uninstall, k.uninstall);
  }
}

TEST(ServiceView, StateIsAskedAtMostOncePerSecond) {
  int queries = 0;
  std::chrono::steady_clock::time_point now{};
  // The answer alternates with each query: running on the first, not running on the second. A
  // changed result therefore reveals a fresh query.
  TServiceStateCache cache([&] { return TServiceView{true, ++queries % 2 == 1, false}; }, [&] { return now; });
  EXPECT_TRUE(cache.Get().Running);
  now += 999ms;
  EXPECT_TRUE(cache.Get().Running);
  EXPECT_EQ(queries, 1);
  // Brings the age to exactly 1000 ms, at which the cached state already counts as expired.
  now += 1ms;
  EXPECT_FALSE(cache.Get().Running);
  // The clock stands still here, so the third query can only come from the invalidation.
  cache.Invalidate();
  cache.Get();
  EXPECT_EQ(queries, 3);
}

}  // namespace
