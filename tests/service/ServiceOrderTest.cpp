// Guards the order of the service's subsystems: started in the service's order, stopped in its own order, a failing start stops exactly those started before it; error entries alone reach the event log, as their text.
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Journal.h"
#include "service/ServiceModule.h"
#include "service/ServiceSubsystems.h"
#include "service/ServiceSystemd.h"

namespace mrl {
namespace {

std::map<std::string, TServiceSubsystem> Recorders(std::vector<std::string>& aEvents, const std::string& aFailing) {
  std::map<std::string, TServiceSubsystem> subsystems;
  for (const std::string& name : ServiceStartOrder())
    subsystems[name] = {[&aEvents, name, aFailing] {
                          if (name == aFailing) throw std::runtime_error(name + " failed");
                          aEvents.push_back("start " + name);
                        },
                        [&aEvents, name] { aEvents.push_back("stop " + name); }};
  return subsystems;
}

TEST(ServiceOrder, StartsAndStopsInTheServiceOrder) {
  std::vector<std::string> events;
  TProcessSteps steps;
  AddServiceSubsystems(steps, Recorders(events, ""));
  steps.StartAll();
  steps.StopAll();
  const std::vector<std::string> expected = {
      "start users", "start sound client", "start e-mail client", "start GSM client", "start Telegram client",
      "start MQTT exporter", "start threads", "start journal", "start devices", "start web server",
      "start TCP server",
      "stop TCP server", "stop web server", "stop devices", "stop threads", "stop sound client",
      "stop e-mail client", "stop GSM client", "stop Telegram client", "stop MQTT exporter", "stop journal",
      "stop users"};
  EXPECT_EQ(events, expected);
}

TEST(ServiceOrder, AFailingStartStopsWhatStartedBeforeItInStopOrder) {
  std::vector<std::string> events;
  TProcessSteps steps;
  AddServiceSubsystems(steps, Recorders(events, "devices"));
  EXPECT_THROW(steps.StartAll(), std::runtime_error);
  const std::vector<std::string> expected = {
      "start users", "start sound client", "start e-mail client", "start GSM client", "start Telegram client",
      "start MQTT exporter", "start threads", "start journal",
      "stop threads", "stop sound client", "stop e-mail client", "stop GSM client", "stop Telegram client",
      "stop MQTT exporter", "stop journal", "stop users"};
  EXPECT_EQ(events, expected);
}

TEST(ServiceOrder, SubsystemsNotBuiltAreLeftOut) {
  std::vector<std::string> events;
  auto subsystems = Recorders(events, "");
  for (const char* absent : {"sound client", "web server", "MQTT exporter"}) subsystems.erase(absent);
  TProcessSteps steps;
  AddServiceSubsystems(steps, subsystems);
  EXPECT_EQ(steps.Names(), (std::vector<std::string>{"users", "e-mail client", "GSM client", "Telegram client",
                                                     "threads", "journal", "devices", "TCP server"}));
}

TEST(ServiceEventLog, OnlyErrorEntriesArriveAsTheirTextAlone) {
  std::vector<std::string> sink;
  SetEventLogSink([&sink](const std::string& aText) { sink.push_back(aText); });
  TTalvoMirelonService service;
  service.JournalEventToEventLog(TJournalEntry::Create(TSeverity::Warning, "a warning"));
  service.JournalEventToEventLog(TJournalEntry::Create(TSeverity::Info, "an info"));
  service.JournalEventToEventLog(TJournalEntry::Create(TSeverity::Error, "Ошибка связи! %s %n"));
  SetEventLogSink(nullptr);
  EXPECT_EQ(sink, std::vector<std::string>{"Ошибка связи! %s %n"});
}

}  // namespace
}  // namespace mrl
