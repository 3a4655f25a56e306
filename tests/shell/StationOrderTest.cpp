// Do both programs compose one station in their own orders: the service's start and stop, and the desktop's with its user-interface steps among the station's (clients, exporter, servers included)?
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "shell/MainForm.h"
#include "widgets/WidgetsTestSupport.h"
#include "widgets/ShellTexts.h"
#include "station/Station.h"

namespace mrl {
namespace {

// Compares the order in which the service and the desktop start and stop their steps with lists
// written out by hand. RecordedRun asks a step list for a recorder, starts and stops everything on
// it and returns the events as strings. Prefixed and Joined build the expected events in the same
// form, so a single vector comparison covers both directions. The service test fills its step list
// from a station, the desktop test takes the list of a real main form.
std::vector<std::string> RecordedRun(const TProcessSteps& aSteps) {
  std::vector<std::string> events;
  TProcessSteps recorder = aSteps.Recorder([&events](const std::string& aEvent) { events.push_back(aEvent); });
  recorder.StartAll();
  recorder.StopAll();
  return events;
}

// Keeps the order of the names: "start " with {"users", "threads"} gives "start users", "start
// threads", the form in which the recorder reports events.
std::vector<std::string> Prefixed(const std::string& aPrefix, const std::vector<std::string>& aNames) {
  std::vector<std::string> events;
  for (const std::string& name : aNames) events.push_back(aPrefix + name);
  return events;
}

// Takes the starts by value, so they can be extended and returned without touching the caller's
// list.
std::vector<std::string> Joined(std::vector<std::string> aStarts, const std::vector<std::string>& aStops) {
  aStarts.insert(aStarts.end(), aStops.begin(), aStops.end());
  return aStarts;
}

TEST(StationOrder, TheServiceStartsAndStopsInItsOrder) {
  TStation station(TStationProgram::Service, {});
  TProcessSteps steps;
  station.AddSteps(steps);
  // The stop order isn't the start order reversed. The scheduler and the OPC server go first, the
  // clients stop in the order they started, and the journal and the users outlast everything else.
  const std::vector<std::string> expected = Joined(
      Prefixed("start ", {"users", "sound client", "e-mail client", "GSM client", "Telegram client", "MQTT exporter",
                          "threads", "journal", "OPC server", "devices", "devices trees", "windows", "scheduler", "web server",
                          "TCP server"}),
      Prefixed("stop ", {"scheduler", "OPC server", "TCP server", "web server", "windows", "devices trees", "devices", "threads", "sound client", "e-mail client",
                         "GSM client", "Telegram client", "MQTT exporter", "journal", "users"}));
  EXPECT_EQ(RecordedRun(steps), expected);
}

TEST(StationOrder, TheDesktopRunsTheSameStationWithViberAndItsOwnStepsBetween) {
  RegisterShellTexts();
  test::TTempConfig config;
  TMainFormOptions options;
  // The process id keeps this form's lock apart from that of another test run on the same machine.
  options.SingleInstanceName = "station-order-test-" + std::to_string(::getpid());
  options.CommandLine.Russian = true;
  options.ServiceRunning = [] { return false; };
  options.QuitOnClose = false;
  options.Report = [](const std::string&) {};
  TMainForm form(options);
  ASSERT_FALSE(form.Locked()) << form.LockText();
  // The station's steps keep the service's relative order, with Viber after Telegram. The
  // desktop's own steps sit between them, "handlers" enclosing the whole run. Some starts, such as
  // "language" and "layout", have no stop event.
  const std::vector<std::string> expected = Joined(
      Prefixed("start ", {"handlers", "language", "single instance", "service state", "users", "sound client",
                          "e-mail client", "GSM client", "Telegram client", "Viber client", "MQTT exporter",
                          "threads", "journal", "restored backup", "OPC server", "devices", "devices trees", "restored backup notice", "windows",
                          "scheduler", "autobackup", "desktop windows", "web server", "TCP server",
                          "server indicators", "notification indicators", "layout", "window connections",
                          "translation"}),
      Prefixed("stop ", {"notification indicators", "scheduler", "OPC server", "TCP server", "web server", "autobackup",
                         "windows", "devices trees", "devices",
                         "threads", "sound client", "e-mail client",
                         "GSM client", "Telegram client", "Viber client", "MQTT exporter", "journal", "users",
                         "desktop windows", "handlers"}));
  EXPECT_EQ(RecordedRun(form.Steps()), expected);
  // Every step of the real list started.
  EXPECT_EQ(form.Steps().StartedCount(), form.Steps().Names().size());
  // The language manager is one object for the whole process, so the language is set back for the
  // tests that run after this one.
  TLanguageManager::GetInstance().SetRussianLanguage();
}

}  // namespace
}  // namespace mrl
