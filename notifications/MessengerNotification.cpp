/*
 * Turns a fired notification into one text and a list of chats, then hands both to the client's
 * delivery threads as plain values. Notify runs on the calling thread up to Deliver; the job it
 * passes holds its own reference to the client and never touches the notification or its device.
 * Telegram and Viber differ here only in their identifier and in the process-wide client they
 * return.
 */
#include "notifications/MessengerNotification.h"

#include <stdexcept>

#include "core/Journal.h"
#include "notifications/MessengerClient.h"
#include "notifications/NotificationDelivery.h"
#include "notifications/NotificationMessages.h"

namespace mrl {

namespace {

TCollectedRecipients<TRecipientChat> Collect(const TMessengerClient* aClient, const std::vector<TGUID>& aLists) {
  return CollectRecipients<TRecipientChat>(
      aClient, aLists, [](const TMessengerClient& aOwner, const TGUID& aGUID) -> const std::vector<TRecipientChat>* {
        // The pointer leads into the client's own list, so it may be used only while the client's
        // Monitor() is held.
        const TChatRecipients* list = aOwner.FindRecipients(aGUID);
        return list != nullptr ? &list->Chats() : nullptr;
      });
}

}  // namespace

std::vector<TRecipientChat> TMessengerNotification::CollectChats() const {
  const std::shared_ptr<TMessengerClient> client = Client();
  auto collected = Collect(client.get(), FNotificationRecipientsLists);
  JournalListProblems(collected.ListMissing);
  // A member of a local is not moved by a plain return; without std::move the vector would be
  // copied.
  return std::move(collected.Entries);
}

bool TMessengerNotification::HasRecipients() const {
  const std::shared_ptr<TMessengerClient> client = Client();
  // Unlike CollectChats this journals nothing, so asking leaves no entries behind.
  return !Collect(client.get(), FNotificationRecipientsLists).Entries.empty();
}

void TMessengerNotification::Notify(TNotificationType aNotificationType) {
  std::vector<TRecipientChat> chats = CollectChats();
  if (chats.empty()) return;
  // Fetched anew, as the client may have been dropped since the chats were collected.
  const std::shared_ptr<TMessengerClient> client = Client();
  if (client == nullptr) return;
  std::string message;
  for (const std::string& line : MessageFor(*this, aNotificationType)) message += line + "\r\n";
  TDelivery delivery;
  delivery.Type = aNotificationType;
  if (FOwner != nullptr) delivery.Subject = JournalSubject();
  // Every chat is tried; one entry (or one error for a Test) names each chat
  // that failed.
  Deliver(client->Deliveries(), delivery, [client, chats = std::move(chats), message = std::move(message)] {
    std::string failures;
    for (const TRecipientChat& chat : chats) {
      try {
        client->SendMessage(chat.ChatID, message);
      } catch (const std::exception& e) {
        // Failures are joined into one text, such as "A: timed out; B: refused", and thrown only
        // after the last chat.
        if (!failures.empty()) failures += "; ";
        failures += chat.Description() + ": " + e.what();
      }
    }
    if (!failures.empty()) throw std::runtime_error(failures);
  });
}

TGUID TTelegramNotification::Identifier() {
  static const TGUID id = StringToGUID("{D0D3AEFD-BE92-428B-9613-ED07A246D25E}");
  return id;
}

std::shared_ptr<TMessengerClient> TTelegramNotification::Client() const { return TelegramClient(); }

TGUID TViberNotification::Identifier() {
  static const TGUID id = StringToGUID("{A570222F-F12F-45AD-AC43-58A1B6B2946B}");
  return id;
}

std::shared_ptr<TMessengerClient> TViberNotification::Client() const { return ViberClient(); }

}  // namespace mrl
