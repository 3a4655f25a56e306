#include "core/Notification.h"

#include "core/IniFiles.h"

namespace mrl {

namespace {

std::vector<TNotificationClass>& NotificationClassList() {
  static std::vector<TNotificationClass> list;
  return list;
}

}  // namespace

void TNotification::SaveNotification(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  aMemIniFile.WriteGUID(aSection, "Identifier", ClassType()->Identifier);
}

void TNotification::LoadNotification(const TMemIniFile& aMemIniFile, const std::string& aSection) {}

void TNotification::Assign(const TNotification& aNotification) { FActive = aNotification.FActive; }

void RegisterNotificationClass(TNotificationClass aClass) { NotificationClassList().push_back(aClass); }

std::size_t NotificationClassCount() { return NotificationClassList().size(); }

void CutNotificationClassesBackTo(std::size_t aCount) {
  if (aCount < NotificationClassList().size()) NotificationClassList().resize(aCount);
}

TNotificationClass FindNotificationClass(const TGUID& aIdentifier) {
  for (TNotificationClass c : NotificationClassList())
    if (c->Identifier == aIdentifier) return c;
  return nullptr;
}

}  // namespace mrl
