#include "notifications/EmailNotification.h"

#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/Journal.h"
#include "notifications/NotificationDelivery.h"
#include "notifications/NotificationMessages.h"
#include "notifications/SMTPClient.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsEmailNotificationSubject, "Notification from Talvo Mirelon"},
    {&rsEmailNotificationTestSubject, "Test notification from Talvo Mirelon"},
};

std::string ListKey(std::size_t aIndex) { return "NotificationRecipientsList" + UIntToStr(aIndex); }

}  // namespace

TEmailAddresses CollectEmailAddresses(const TSMTPClient* aClient, const std::vector<TGUID>& aLists) {
  TEmailAddresses result;
  if (aLists.empty()) return result;
  if (aClient == nullptr) {
    result.ListMissing = true;
    return result;
  }
  TMonitorLock lock(aClient->Monitor());
  for (const TGUID& guid : aLists) {
    const TEmailRecipients* list = aClient->FindEmailRecipients(guid);
    if (list == nullptr) {
      result.ListMissing = true;
      continue;
    }
    for (const std::string& address : list->Emails()) {
      if (HasControlCharacter(address))
        result.Dropped.push_back(address);
      else
        result.Addresses.push_back(address);
    }
  }
  return result;
}

TGUID TEmailNotification::Identifier() {
  static const TGUID id = StringToGUID("{3EA04BDC-E12A-4991-A83E-9F4B2DE04082}");
  return id;
}

bool TEmailNotification::HasRecipients() const {
  const std::shared_ptr<TSMTPClient> client = SMTPClient();
  return !CollectEmailAddresses(client.get(), FNotificationRecipientsLists).Addresses.empty();
}

std::vector<std::string> TEmailNotification::GetEmailAddresses() const {
  const std::shared_ptr<TSMTPClient> client = SMTPClient();
  TEmailAddresses collected = CollectEmailAddresses(client.get(), FNotificationRecipientsLists);
  if (FOwner != nullptr && Journal != nullptr) {
    if (collected.ListMissing) Journal->JournalNotificationRecipientsListNotFound(*FOwner, *this);
    if (FNotificationRecipientsLists.empty()) Journal->JournalNotificationEmptyRecipientsList(*FOwner, *this);
    if (!collected.Dropped.empty()) {
      const TNotificationJournalSubject subject = JournalSubject();
      for (const std::string& address : collected.Dropped) {
        // The journal shows the address with its control characters made visible.
        std::string shown;
        for (unsigned char c : address) shown += c < 0x20 || c == 0x7F ? std::string("?") : std::string(1, char(c));
        Journal->JournalNotificationAddressDropped(subject, shown);
      }
    }
  }
  return std::move(collected.Addresses);
}

void TEmailNotification::Notify(TNotificationType aNotificationType) {
  std::vector<std::string> addresses = GetEmailAddresses();
  if (addresses.empty()) return;
  const std::shared_ptr<TSMTPClient> client = SMTPClient();
  if (client == nullptr) return;
  std::vector<std::string> body = MessageFor(*this, aNotificationType);
  std::string subject = LoadResString(aNotificationType == TNotificationType::Test ? rsEmailNotificationTestSubject
                                                                                  : rsEmailNotificationSubject);
  TDelivery delivery;
  delivery.Type = aNotificationType;
  if (FOwner != nullptr) delivery.Subject = JournalSubject();
  Deliver(client->Deliveries(), delivery,
          [client, addresses = std::move(addresses), subject = std::move(subject), body = std::move(body)] {
            client->SendEmail(addresses, subject, body);
          });
}

void TEmailNotification::SaveNotification(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TNotification::SaveNotification(aMemIniFile, aSection);
  for (std::size_t i = 0; i < FNotificationRecipientsLists.size(); ++i)
    aMemIniFile.WriteGUID(aSection, ListKey(i), FNotificationRecipientsLists[i]);
}

void TEmailNotification::LoadNotification(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TNotification::LoadNotification(aMemIniFile, aSection);
  for (std::size_t i = 0; aMemIniFile.ValueExists(aSection, ListKey(i)); ++i)
    FNotificationRecipientsLists.push_back(aMemIniFile.ReadGUID(aSection, ListKey(i), TGUID{}));
}

void TEmailNotification::Assign(const TNotification& aSource) {
  TNotification::Assign(aSource);
  if (const auto* source = dynamic_cast<const TEmailNotification*>(&aSource))
    FNotificationRecipientsLists = source->FNotificationRecipientsLists;
}

}  // namespace mrl
