#pragma once
// The diagnostic procedure with which the exporter and the MQTT terminals
// journal their client's failures: the first failure of an outage is one
// error entry; further failures of the same outage are counted and journalled
// again, with their count, at most once every ten minutes and once when the
// connection is back. The connection is back when it has lasted
// (kMQTTLastingConnectionMs after its CONNACK) or was closed by this side in
// good order; a peer that accepts and fails again at once, however often,
// stays in the same outage. Progress messages are otherwise dropped.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Clock.h"
#include "remote/mqtt/MqttSession.h"

namespace mrl {

inline constexpr int64_t kMQTTFailureRepeatMs = 10 * 60 * 1000;

// aClock and aJournal (tests) pace the repeats and take the entries; by
// default the process clock and the event journal.
TMQTTDiagnosticProcedure MQTTJournalDiagnostic(const IClock* aClock = nullptr,
                                               std::function<void(const std::string&)> aJournal = {});

}  // namespace mrl
