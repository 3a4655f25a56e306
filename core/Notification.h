#pragma once
// A device's notification and the notification-class registry. The channels
// (e-mail, SMS, messengers, sound, command line) derive from TNotification
// and register their classes; the device model only loads, saves, copies and
// resets them and calls Proceed after a poll.
//
// Ownership: a device owns its notifications (TDevice::Notifications) and a
// notification keeps a plain pointer to its device.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Guid.h"

namespace mrl {

class TDevice;
class TMemIniFile;
class TNotification;

struct TNotificationClassInfo {
  const char* ClassName;
  TGUID Identifier;  // the "Identifier" key of the notification's section
  std::unique_ptr<TNotification> (*Create)(TDevice* aOwner);
};
using TNotificationClass = const TNotificationClassInfo*;

// Declares the class reference of a notification kind inside its class; the
// kind also declares `static TGUID Identifier();`.
#define MRL_NOTIFICATION_CLASS(T)                                              \
 public:                                                                       \
  static ::mrl::TNotificationClass StaticClass() {                             \
    static const ::mrl::TNotificationClassInfo info{                           \
        #T, T::Identifier(),                                                   \
        [](::mrl::TDevice* aOwner) -> std::unique_ptr<::mrl::TNotification> {  \
          return std::make_unique<T>(aOwner);                                  \
        }};                                                                    \
    return &info;                                                              \
  }                                                                            \
  ::mrl::TNotificationClass ClassType() const override { return StaticClass(); }

class TNotification {
 public:
  explicit TNotification(TDevice* aOwner) : FOwner(aOwner) {}
  virtual ~TNotification() = default;
  TNotification(const TNotification&) = delete;
  TNotification& operator=(const TNotification&) = delete;

  virtual TNotificationClass ClassType() const = 0;
  TDevice* Owner() const { return FOwner; }

  // Writes the class's Identifier first, then the kind's keys.
  virtual void SaveNotification(TMemIniFile& aMemIniFile, const std::string& aSection) const;
  virtual void LoadNotification(const TMemIniFile& aMemIniFile, const std::string& aSection);
  virtual void Assign(const TNotification& aNotification);
  // At least one recipient.
  virtual bool HasRecipients() const { return false; }
  // One line summarising the watched events and settings.
  virtual std::string Description() const { return {}; }
  // Judges the notification's events after a poll and notifies; may throw.
  virtual void Proceed() {}

  bool Active() const { return FActive; }
  void SetActive(bool aValue) { FActive = aValue; }

  // Run-time state the device resets when polling starts.
  bool FActive = false;
  int32_t FToleranceCounter = 0;
  double FLastEvent = 0.0;  // local date-time as a day count
  bool FNotifyWhenNormalized = false;

 protected:
  TDevice* FOwner;
};

using TNotificationList = std::vector<std::unique_ptr<TNotification>>;

void RegisterNotificationClass(TNotificationClass aClass);
std::size_t NotificationClassCount();
// Drops the classes registered after the first aCount (see core/Kinds.h).
void CutNotificationClassesBackTo(std::size_t aCount);
// The first registered class with that identifier; null when none.
TNotificationClass FindNotificationClass(const TGUID& aIdentifier);

}  // namespace mrl
