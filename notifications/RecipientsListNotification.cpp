/*
 * Extends a notification with the GUIDs of its chosen lists: saving, loading and copying run the
 * base class step first and then treat the GUIDs. JournalListProblems turns the outcome of a
 * collection into journal warnings.
 */
#include "notifications/RecipientsListNotification.h"

#include "core/IniFiles.h"
#include "core/Journal.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

std::string ListKey(std::size_t aIndex) { return "NotificationRecipientsList" + UIntToStr(aIndex); }

}  // namespace

void TRecipientsListNotification::SaveNotification(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TNotification::SaveNotification(aMemIniFile, aSection);
  for (std::size_t i = 0; i < FNotificationRecipientsLists.size(); ++i)
    aMemIniFile.WriteGUID(aSection, ListKey(i), FNotificationRecipientsLists[i]);
}

void TRecipientsListNotification::LoadNotification(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TNotification::LoadNotification(aMemIniFile, aSection);
  for (std::size_t i = 0; aMemIniFile.ValueExists(aSection, ListKey(i)); ++i)
    FNotificationRecipientsLists.push_back(aMemIniFile.ReadGUID(aSection, ListKey(i), TGUID{}));
}

void TRecipientsListNotification::Assign(const TNotification& aSource) {
  TNotification::Assign(aSource);
  // The static_cast is unchecked, so this class comparison is what makes it valid; for another
  // kind, just the base part is copied.
  if (aSource.ClassType() == ClassType())
    FNotificationRecipientsLists = static_cast<const TRecipientsListNotification&>(aSource).FNotificationRecipientsLists;
}

void TRecipientsListNotification::JournalListProblems(bool aListMissing) const {
  if (FOwner == nullptr || Journal == nullptr) return;
  if (aListMissing) Journal->JournalNotificationRecipientsListNotFound(*FOwner, *this);
  // Empty means that no list is chosen at all; a chosen list without entries is not reported here.
  if (FNotificationRecipientsLists.empty()) Journal->JournalNotificationEmptyRecipientsList(*FOwner, *this);
}

}  // namespace mrl
