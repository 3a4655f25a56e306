// Guards the order of the service's subsystems (the station's composition for the service): started in the service's order, stopped in its own order, a failing start stops exactly those started before it; error entries alone reach the event log, as their text.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Journal.h"
#include "service/ServiceModule.h"
#include "service/ServiceSystemd.h"
#include "station/Station.h"

namespace mrl {
namespace {

// The service's own composition with every start and stop recorded; the
// start of aFailing throws.
std::vector<std::string> RunServiceSteps(const std::string& aFailing, bool& aThrew) {
  TStation station(TStationProgram::Service, {});
  TProcessSteps steps;
  station.AddSteps(steps);
  std::vector<std::string> events;
  // The recorder holds events by reference, so it may run only while this function's locals live.
  TProcessSteps recorder = steps.Recorder([&events, aFailing](const std::string& aEvent) {
    // Throwing before the push keeps the failed step out of the list: with "devices" failing,
    // "start OPC server" is followed directly by "stop OPC server".
    if (aEvent == "start " + aFailing) throw std::runtime_error(aFailing + " failed");
    events.push_back(aEvent);
  });
  aThrew = false;
  try {
    recorder.StartAll();
    // Not reached when StartAll throws, so the stops recorded in a failing run come from
    // StartAll's own rollback.
    recorder.StopAll();
  } catch (const std::runtime_error&) {
    aThrew = true;
  }
  return events;
}

TEST(ServiceOrder, StartsAndStopsInTheServiceOrder) {
  bool threw = false;
  // The stop order is not the start order reversed: the journal starts eighth but stops last but
  // one, and the OPC server, started before the devices, stops well ahead of them.
  const std::vector<std::string> expected = {
      "start users", "start sound client", "start e-mail client", "start GSM client", "start Telegram client",
      "start MQTT exporter", "start threads", "start journal", "start OPC server", "start devices", "start devices trees", "start windows", "start scheduler",
      "start web server", "start TCP server",
      "stop scheduler", "stop OPC server", "stop TCP server", "stop web server", "stop windows",
      "stop devices trees", "stop devices", "stop threads", "stop sound client",
      "stop e-mail client", "stop GSM client", "stop Telegram client", "stop MQTT exporter", "stop journal",
      "stop users"};
  EXPECT_EQ(RunServiceSteps("", threw), expected);
  EXPECT_FALSE(threw);
}

TEST(ServiceOrder, AFailingStartStopsWhatStartedBeforeItInStopOrder) {
  bool threw = false;
  // Nine steps start before the devices, and the same nine stop, in the order of the full stop
  // list with the steps that never started left out.
  const std::vector<std::string> expected = {
      "start users", "start sound client", "start e-mail client", "start GSM client", "start Telegram client",
      "start MQTT exporter", "start threads", "start journal", "start OPC server",
      "stop OPC server", "stop threads", "stop sound client", "stop e-mail client", "stop GSM client", "stop Telegram client",
      "stop MQTT exporter", "stop journal", "stop users"};
  EXPECT_EQ(RunServiceSteps("devices", threw), expected);
  EXPECT_TRUE(threw);
}

TEST(ServiceOrder, TheDesktopsOwnClientIsLeftOut) {
  TStation station(TStationProgram::Service, {});
  TProcessSteps steps;
  station.AddSteps(steps);
  const std::vector<std::string> names = steps.Names();
  // The names are read without starting anything. The Telegram count of 1 below shows that the
  // list is filled, so this zero is not that of an empty list.
  EXPECT_EQ(std::count(names.begin(), names.end(), "Viber client"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "Telegram client"), 1);
}

TEST(ServiceEventLog, OnlyErrorEntriesArriveAsTheirTextAlone) {
  std::vector<std::string> sink;
  SetEventLogSink([&sink](const std::string& aText) { sink.push_back(aText); });
  TTalvoMirelonService service;
  service.JournalEventToEventLog(TJournalEntry::Create(TSeverity::Warning, "a warning"));
  service.JournalEventToEventLog(TJournalEntry::Create(TSeverity::Info, "an info"));
  // The percent signs must arrive as they are, which shows that the text is not taken for a format
  // string.
  service.JournalEventToEventLog(TJournalEntry::Create(TSeverity::Error, "Ошибка связи! %s %n"));
  // The sink is set outside the service object and refers to a local vector, so it is removed
  // before that vector goes away.
  SetEventLogSink(nullptr);
  EXPECT_EQ(sink, std::vector<std::string>{"Ошибка связи! %s %n"});
}

}  // namespace
}  // namespace mrl
