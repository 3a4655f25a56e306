/*
 * Sends one message about a device to the e-mail addresses of the chosen recipient lists. Notify
 * collects the addresses, builds subject and body at once, and hands a job to the client's own
 * deliveries. CollectEmailAddresses does the gathering for both the real send and the
 * HasRecipients check, and splits off unusable addresses; only GetEmailAddresses reports these and
 * missing lists to the journal, so the check stays silent.
 */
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


}  // namespace

TEmailAddresses CollectEmailAddresses(const TSMTPClient* aClient, const std::vector<TGUID>& aLists) {
  auto collected = CollectRecipients<std::string>(
      aClient, aLists, [](const TSMTPClient& aOwner, const TGUID& aGUID) -> const std::vector<std::string>* {
        const TEmailRecipients* list = aOwner.FindEmailRecipients(aGUID);
        return list != nullptr ? &list->Emails() : nullptr;
      });
  TEmailAddresses result;
  result.ListMissing = collected.ListMissing;
  // A line break inside an address would break up the lines of the SMTP dialogue, so entries with
  // control characters are set apart; the order within each group is kept.
  for (std::string& address : collected.Entries)
    (HasControlCharacter(address) ? result.Dropped : result.Addresses).push_back(std::move(address));
  return result;
}

TGUID TEmailNotification::Identifier() {
  static const TGUID id = StringToGUID("{3EA04BDC-E12A-4991-A83E-9F4B2DE04082}");
  return id;
}

bool TEmailNotification::HasRecipients() const {
  // The shared pointer keeps the client alive for the call, even if the process-wide client is
  // replaced meanwhile.
  const std::shared_ptr<TSMTPClient> client = SMTPClient();
  return !CollectEmailAddresses(client.get(), FNotificationRecipientsLists).Addresses.empty();
}

std::vector<std::string> TEmailNotification::GetEmailAddresses() const {
  const std::shared_ptr<TSMTPClient> client = SMTPClient();
  TEmailAddresses collected = CollectEmailAddresses(client.get(), FNotificationRecipientsLists);
  JournalListProblems(collected.ListMissing);
  if (FOwner != nullptr && Journal != nullptr) {
    if (!collected.Dropped.empty()) {
      const TNotificationJournalSubject subject = JournalSubject();
      for (const std::string& address : collected.Dropped) {
        // The journal shows the address with its control characters made visible.
        std::string shown;
        // The unsigned type matters: as negative chars, the bytes of non-ASCII UTF-8 letters would
        // count as below 0x20 and turn into "?". An address with a tab between a and b shows as
        // "a?b".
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
  // The job owns its addresses, subject and body and a share of the client, since it may run after
  // this notification has changed or gone.
  Deliver(client->Deliveries(), delivery,
          [client, addresses = std::move(addresses), subject = std::move(subject), body = std::move(body)] {
            client->SendEmail(addresses, subject, body);
          });
}

}  // namespace mrl
