// The notification library's part of the station: its process-wide clients,
// each loading its own file; they stop after the devices that notify.
#include "notifications/NotificationClients.h"
#include "station/Station.h"

namespace mrl {

namespace {

// Lower ranks stop first, so these four values put the clients after the threads (30) and before
// the MQTT exporter (50) and the journal (60).
constexpr int kStopSound = 40;
constexpr int kStopSMTP = 41;
constexpr int kStopGSM = 42;
constexpr int kStopTelegram = 43;
constexpr int kStopViber = 44;

}  // namespace

void TStation::AddNotificationSteps(TProcessSteps& aSteps, const TProgramSteps& aHook) {
  // The hook is optional and may be empty. It runs just before each step is added, so whatever the
  // program adds there starts ahead of that step.
  const auto hook = [&](const std::string& aBefore) {
    if (aHook) aHook(aBefore, aSteps);
  };
  hook("sound client");
  aSteps.Add("sound client", [] { StartSoundClient(); }, [] { StopSoundClient(); }, kStopSound);
  hook("e-mail client");
  aSteps.Add(
      "e-mail client",
      [this] {
        // A start that meets problems still completes the step: each returned text goes to the
        // error sink, and the station carries on with the next client.
        for (const std::string& problem : StartSMTPClient()) Error(problem);
      },
      [this] {
        // StopError falls back to the ordinary error sink when the program gave none for stopping.
        if (!StopSMTPClient()) StopError("e-mail deliveries did not end in time");
      },
      kStopSMTP);
  hook("GSM client");
  aSteps.Add(
      "GSM client", [] { StartGSMClient(); },
      [this] {
        if (!StopGSMClient()) StopError("SMS deliveries did not end in time");
      },
      kStopGSM);
  hook("Telegram client");
  aSteps.Add(
      "Telegram client",
      [this] {
        for (const std::string& problem : StartTelegramClient()) Error(problem);
      },
      [this] {
        if (!StopTelegramClient()) StopError("Telegram deliveries did not end in time");
      },
      kStopTelegram);
  // The service sends no Viber messages.
  if (program_ != TStationProgram::Desktop) return;
  // The return above also skips this hook, so a service program never sees the name "Viber
  // client".
  hook("Viber client");
  aSteps.Add(
      "Viber client",
      [this] {
        for (const std::string& problem : StartViberClient()) Error(problem);
      },
      [this] {
        if (!StopViberClient()) StopError("Viber deliveries did not end in time");
      },
      kStopViber);
}

}  // namespace mrl
