/*
 * Wraps one playback of the process-wide sound client in a delivery and passes it to RunDelivery.
 */
#include "notifications/SoundNotification.h"

#include <stdexcept>

#include "notifications/NotificationDelivery.h"
#include "notifications/SoundClient.h"

namespace mrl {

TGUID TSoundNotification::Identifier() {
  static const TGUID id = StringToGUID("{EE696296-5905-4C52-A29D-27C75A054DA0}");
  return id;
}

void TSoundNotification::Notify(TNotificationType aNotificationType) {
  TDelivery delivery;
  delivery.Type = aNotificationType;
  // The subject stays empty for a test or without an owner.
  if (aNotificationType != TNotificationType::Test && FOwner != nullptr) delivery.Subject = JournalSubject();
  RunDelivery(delivery, [] {
    // The shared pointer keeps the client alive while it plays, even if SetSoundClient replaces
    // it.
    const std::shared_ptr<TSoundClient> client = SoundClient();
    if (client == nullptr) throw std::runtime_error(LoadResString(rsSoundFileNotLoaded));
    client->PlaySound();
  });
}

}  // namespace mrl
