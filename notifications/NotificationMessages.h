#pragma once
// The message texts that the e-mail kind (and the messenger kinds) send: the
// lines of a Disturbance, a Reassurance and a Test, built on the polling
// thread from the device's current state.
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "core/Notification.h"

namespace mrl {

MRL_RESOURCESTRING(rsNotificationDevicePolledAt, "Опрос прибора от %s");
MRL_RESOURCESTRING(rsNotificationError, "Ошибка!");
MRL_RESOURCESTRING(rsNotificationWarning, "Предупреждение!");
MRL_RESOURCESTRING(rsNotificationThresholdViolation, "Нарушение порогового значения!");
MRL_RESOURCESTRING(rsNotificationNoErrors, "не имеет ошибок.");
MRL_RESOURCESTRING(rsNotificationNoWarnings, "не имеет предупреждений.");
MRL_RESOURCESTRING(rsNotificationNoThresholdViolation, "не нарушает порогового значения");

// "dd.mm.yyyy HH:mm:ss" in local time of Unix milliseconds rounded to the
// second.
std::string NotificationDateTime(int64_t aUnixMs);

std::vector<std::string> DisturbanceMessage(const TNotification& aNotification);
std::vector<std::string> ReassuranceMessage(const TNotification& aNotification);
std::vector<std::string> TestMessage(const TNotification& aNotification);
// The lines for the type.
std::vector<std::string> MessageFor(const TNotification& aNotification,
                                    TNotification::TNotificationType aNotificationType);

}  // namespace mrl
