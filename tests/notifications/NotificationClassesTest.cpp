// Does the one registration call make every notification kind of the library findable, each once, under its own identifier?
#include <gtest/gtest.h>

#include <set>

#include "notifications/NotificationClasses.h"

namespace mrl {
namespace {

TEST(NotificationClasses, EveryKindIsFoundOnce) {
  RegisterNotificationsClasses();
  RegisterNotificationsClasses();  // a second call adds nothing
  std::set<std::string> names;
  std::set<std::string> identifiers;
  for (TNotificationClass c : NotificationsKinds()) {
    SCOPED_TRACE(c->ClassName);
    EXPECT_EQ(FindNotificationClass(c->Identifier), c);
    EXPECT_TRUE(names.insert(c->ClassName).second);
    EXPECT_TRUE(identifiers.insert(GUIDToString(c->Identifier)).second);
    // The class reference builds its own kind, which reports that class.
    EXPECT_EQ(c->Create(nullptr)->ClassType(), c);
  }
  const auto& registered = NotificationClasses();
  for (TNotificationClass c : NotificationsKinds())
    EXPECT_EQ(std::count(registered.begin(), registered.end(), c), 1) << c->ClassName;
  EXPECT_EQ(names, (std::set<std::string>{"TSoundNotification", "TCommandLineNotification", "TEmailNotification"}));
}

}  // namespace
}  // namespace mrl
