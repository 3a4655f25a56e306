#pragma once
// The messenger notifications, Telegram and Viber: the message built on the
// polling thread from the device's state, sent to every chat of the chosen
// lists of the channel's client on a delivery thread of that client.
#include <string>
#include <vector>

#include "notifications/Recipients.h"
#include "notifications/RecipientsListNotification.h"

namespace mrl {

class TMessengerClient;

class TMessengerNotification : public TRecipientsListNotification {
 public:
  using TRecipientsListNotification::TRecipientsListNotification;

  void Notify(TNotificationType aNotificationType) override;
  // Some chosen list holds a chat.
  bool HasRecipients() const override;
  // The chats of the chosen lists, duplicates kept; journals missing and
  // empty lists.
  std::vector<TRecipientChat> CollectChats() const;

 protected:
  virtual std::shared_ptr<TMessengerClient> Client() const = 0;
};

class TTelegramNotification : public TMessengerNotification {
  MRL_NOTIFICATION_CLASS(TTelegramNotification)
 public:
  using TMessengerNotification::TMessengerNotification;
  static TGUID Identifier();

 protected:
  std::shared_ptr<TMessengerClient> Client() const override;
};

class TViberNotification : public TMessengerNotification {
  MRL_NOTIFICATION_CLASS(TViberNotification)
 public:
  using TMessengerNotification::TMessengerNotification;
  static TGUID Identifier();

 protected:
  std::shared_ptr<TMessengerClient> Client() const override;
};

}  // namespace mrl
