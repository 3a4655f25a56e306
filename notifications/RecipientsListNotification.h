#pragma once
// A notification kind that sends to recipient lists of its channel's client,
// chosen by GUID ("NotificationRecipientsList0", 1, ... in the notification's
// section, read up to the first gap). A list that no longer exists stays
// until the user edits the notification.
#include <string>
#include <vector>

#include "core/Notification.h"
#include "platform/Guid.h"
#include "platform/Sync.h"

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

// The entries of the chosen lists as a client holds them now, duplicates
// kept, copied under the client's monitor so a replacement of its lists
// cannot free one between the lookup and the copy. aEntriesOf gives a list's
// entries, or null for a GUID the client does not hold. Journals nothing.
template <class TEntry>
struct TCollectedRecipients {
  std::vector<TEntry> Entries;
  bool ListMissing = false;
};

template <class TEntry, class TClient, class TEntriesOf>
TCollectedRecipients<TEntry> CollectRecipients(const TClient* aClient, const std::vector<TGUID>& aLists,
                                               TEntriesOf&& aEntriesOf) {
  TCollectedRecipients<TEntry> result;
  if (aLists.empty()) return result;
  if (aClient == nullptr) {
    result.ListMissing = true;
    return result;
  }
  TMonitorLock lock(aClient->Monitor());
  for (const TGUID& guid : aLists) {
    const std::vector<TEntry>* entries = aEntriesOf(*aClient, guid);
    if (entries == nullptr)
      result.ListMissing = true;
    else
      result.Entries.insert(result.Entries.end(), entries->begin(), entries->end());
  }
  return result;
}

}  // namespace mrl
