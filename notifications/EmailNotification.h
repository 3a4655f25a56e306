#pragma once
// The e-mail notification: one plain-text message, built on the polling
// thread from the device's state, to every address of the chosen e-mail
// recipient lists of the process-wide SMTP client, sent on a delivery thread.
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "notifications/RecipientsListNotification.h"
#include "platform/Guid.h"

namespace mrl {

class TSMTPClient;

MRL_RESOURCESTRING(rsEmailNotificationSubject, "Оповещение от Talvo Mirelon");
MRL_RESOURCESTRING(rsEmailNotificationTestSubject, "Проверочное оповещение от Talvo Mirelon");

// The addresses of a notification's lists as the client holds them now.
struct TEmailAddresses {
  std::vector<std::string> Addresses;  // in list order, duplicates kept
  std::vector<std::string> Dropped;    // holding control characters
  bool ListMissing = false;            // a chosen list no longer exists
};
// Copies under the client's monitor; journals nothing.
TEmailAddresses CollectEmailAddresses(const TSMTPClient* aClient, const std::vector<TGUID>& aLists);

class TEmailNotification : public TRecipientsListNotification {
  MRL_NOTIFICATION_CLASS(TEmailNotification)
 public:
  explicit TEmailNotification(TDevice* aOwner) : TRecipientsListNotification(aOwner) {}
  static TGUID Identifier();

  void Notify(TNotificationType aNotificationType) override;
  // Some chosen list holds an address; journals nothing (the device tree asks
  // at every refresh).
  bool HasRecipients() const override;


  // The addresses to send to; journals missing lists, no lists and dropped
  // addresses (when the notification has a device).
  std::vector<std::string> GetEmailAddresses() const;
};

}  // namespace mrl
