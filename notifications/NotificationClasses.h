#pragma once
// Every notification kind of this library, registered in one call so that a
// program linking the static library keeps them.
#include <vector>

#include "core/Notification.h"

namespace mrl {

// The kinds in registry order: one line per kind in NotificationClasses.cpp.
const std::vector<TNotificationClass>& NotificationsKinds();
// Registers every kind once (a second call adds nothing).
void RegisterNotificationsClasses();

}  // namespace mrl
