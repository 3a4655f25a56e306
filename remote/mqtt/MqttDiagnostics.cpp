#include "remote/mqtt/MqttDiagnostics.h"

#include <memory>
#include <mutex>
#include <string>

#include "core/Journal.h"
#include "remote/mqtt/MqttTexts.h"

namespace mrl {

namespace {

struct TOutage {
  std::mutex Lock;
  bool Down = false;
  std::string LastText;
  int64_t Repeats = 0;
  int64_t LastEntryMs = 0;
  // An accepted CONNACK during the outage: the link is back on trial until
  // it has lasted, or until this side leaves it in good order.
  int64_t UpSinceMs = -1;
};

void JournalFailure(const std::string& aText) {
  if (Journal != nullptr) Journal->JournalMQTTClientException(aText);
}

std::string Repeated(const TOutage& aOutage) {
  return MQTTText(rsMQTTRepeated, {aOutage.LastText, std::to_string(aOutage.Repeats)});
}

}  // namespace

TMQTTDiagnosticProcedure MQTTJournalDiagnostic(const IClock* aClock,
                                               std::function<void(const std::string&)> aJournal) {
  auto outage = std::make_shared<TOutage>();
  if (!aJournal) aJournal = &JournalFailure;
  return [outage, aClock, JournalFailure = std::move(aJournal)](const std::string& aText, TMQTTDiagnosticLevel aLevel) {
    const IClock& clock = aClock != nullptr ? *aClock : Clock();
    std::lock_guard lock(outage->Lock);
    const int64_t now = clock.MonotonicMs();
    if (aLevel != TMQTTDiagnosticLevel::Failure) {
      if (!outage->Down) return;
      if (aText == MQTTText(rsMQTTConnackReceived, {MQTTConnackReturnString(0)})) {
        if (outage->UpSinceMs < 0) outage->UpSinceMs = now;
        return;
      }
      // A broker that accepts and then fails at once keeps its outage: it
      // ends only with a connection that lasted, or that this side closed
      // with a DISCONNECT and no failure before it.
      const bool lasted = outage->UpSinceMs >= 0 && now - outage->UpSinceMs >= kMQTTLastingConnectionMs;
      const bool leftInOrder = outage->UpSinceMs >= 0 && aText == MQTTText(rsMQTTDisconnecting);
      if (lasted || leftInOrder) {
        if (outage->Repeats > 0) JournalFailure(Repeated(*outage));
        outage->Down = false;
        outage->Repeats = 0;
        outage->UpSinceMs = -1;
      }
      return;
    }
    outage->UpSinceMs = -1;
    if (!outage->Down) {
      outage->Down = true;
      outage->LastText = aText;
      outage->Repeats = 0;
      outage->LastEntryMs = now;
      JournalFailure(aText);
      return;
    }
    outage->LastText = aText;
    ++outage->Repeats;
    if (now - outage->LastEntryMs >= kMQTTFailureRepeatMs) {
      JournalFailure(Repeated(*outage));
      outage->Repeats = 0;
      outage->LastEntryMs = now;
    }
  };
}

}  // namespace mrl
