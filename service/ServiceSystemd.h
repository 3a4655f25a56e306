#pragma once
// What the service tells systemd (readiness, stopping) and where its error
// entries go: journald when its socket is there, standard error otherwise.
#include <functional>
#include <string>
#include <string_view>

namespace mrl {

// The identifier journald files the service's entries under.
inline constexpr std::string_view kServiceJournalIdentifier = "TalvoMirelonService";

// Sends a state ("READY=1", "STOPPING=1") to $NOTIFY_SOCKET; nothing when the
// service was not started by systemd.
void NotifyServiceManager(const std::string& aState);

// An error entry of the event log. The text is one field value, never a
// format, so "%s" in a journal text stays as it is.
void EventLogError(const std::string& aText);

// Tests put a fake sink in place of journald and standard error.
using TEventLogSink = std::function<void(const std::string& aText)>;
void SetEventLogSink(TEventLogSink aSink);

}  // namespace mrl
