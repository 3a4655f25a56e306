#pragma once
// A notification kind that sends to recipient lists of its channel's client,
// chosen by GUID ("NotificationRecipientsList0", 1, ... in the notification's
// section, read up to the first gap). A list that no longer exists stays
// until the user edits the notification.
#include <string>
#include <vector>

#include "core/Notification.h"
#include "platform/Guid.h"

namespace mrl {

class TRecipientsListNotification : public TNotification {
 public:
  explicit TRecipientsListNotification(TDevice* aOwner) : TNotification(aOwner) {}

  void SaveNotification(TMemIniFile& aMemIniFile, const std::string& aSection) const override;
  // Appends the stored lists to those held (an unreadable value is the empty
  // GUID).
  void LoadNotification(const TMemIniFile& aMemIniFile, const std::string& aSection) override;
  // The lists are copied only from a notification of the same kind.
  void Assign(const TNotification& aSource) override;

  std::vector<TGUID>& NotificationRecipientsLists() { return FNotificationRecipientsLists; }
  const std::vector<TGUID>& NotificationRecipientsLists() const { return FNotificationRecipientsLists; }

 protected:
  // Journals the missing-list (once) and the empty-list warnings for the
  // owning device; nothing without one.
  void JournalListProblems(bool aListMissing) const;

  std::vector<TGUID> FNotificationRecipientsLists;
};

}  // namespace mrl
