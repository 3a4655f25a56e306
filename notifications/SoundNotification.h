#pragma once
// The sound notification: plays the station's notification sound on the
// polling thread. It has no settings of its own.
#include "core/Notification.h"

namespace mrl {

class TSoundNotification : public TNotification {
  MRL_NOTIFICATION_CLASS(TSoundNotification)
 public:
  explicit TSoundNotification(TDevice* aOwner) : TNotification(aOwner) {}
  static TGUID Identifier();
  void Notify(TNotificationType aNotificationType) override;
};

}  // namespace mrl
