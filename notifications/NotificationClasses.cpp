/*
 * Keeps the table of notification kinds and hands each one to the class registry, once per
 * process.
 */
#include "notifications/NotificationClasses.h"

#include <mutex>

#include "notifications/CommandLineNotification.h"
#include "notifications/EmailNotification.h"
#include "notifications/SoundNotification.h"


namespace mrl {

const std::vector<TNotificationClass>& NotificationsKinds() {
  static const std::vector<TNotificationClass> kinds{
      TSoundNotification::StaticClass(),
      TCommandLineNotification::StaticClass(),
      TEmailNotification::StaticClass(),
  };
  return kinds;
}

void RegisterNotificationsClasses() {
  static std::once_flag once;
  // Threads that arrive during the first call wait here until it ends, so none returns before the
  // kinds are registered.
  std::call_once(once, [] {
    for (TNotificationClass c : NotificationsKinds()) RegisterNotificationClass(c);
  });
}

}  // namespace mrl
