#pragma once
// A device's notification rule and the notification-class registry. The
// channels (sound, command line, e-mail, SMS, messengers) derive from
// TNotification and register their classes; the device loads, saves, copies
// and resets them and calls Proceed after every poll.
//
// Ownership: a device owns its notifications (TDevice::Notifications) and a
// notification keeps a plain pointer to its device (none for a notification
// of a device group under edit). Proceed and the run-time fields belong to
// the device's polling thread, under the device's monitor. A delivery handed
// to another thread takes a TNotificationJournalSubject snapshot, never a
// pointer to the notification or its device.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "platform/Guid.h"

namespace mrl {

class TChannel;
class IGUIDAble;
class TDevice;
class TMemIniFile;
class TNotification;
class TParameter;
class TThreshold;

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

// Texts of the model (labels of events and lines of test messages).
MRL_RESOURCESTRING(rsNotificationDeviceError, "Прибор \"%s\": ошибка");
MRL_RESOURCESTRING(rsNotificationDeviceWarning, "Прибор \"%s\": предупреждение");
MRL_RESOURCESTRING(rsNotificationChannelError, "Канал \"%s\": ошибка");
MRL_RESOURCESTRING(rsNotificationChannelWarning, "Канал \"%s\": предупреждение");
MRL_RESOURCESTRING(rsNotificationParameterError, "Параметр \"%s\": ошибка");
MRL_RESOURCESTRING(rsNotificationParameterWarning, "Параметр \"%s\": предупреждение");
MRL_RESOURCESTRING(rsNotificationParameterThreshold, "Параметр \"%s\": нарушение порога \"%s\"");
MRL_RESOURCESTRING(rsNotificationDeviceGroup, "Группа приборов");
MRL_RESOURCESTRING(rsNotificationDevicesError, "Приборы: ошибка");
MRL_RESOURCESTRING(rsNotificationDevicesWarning, "Приборы: предупреждение");
MRL_RESOURCESTRING(rsNotificationChannelsError, "Каналы: ошибка");
MRL_RESOURCESTRING(rsNotificationChannelsWarning, "Каналы: предупреждение");
MRL_RESOURCESTRING(rsNotificationParametersError, "Параметры: ошибка");
MRL_RESOURCESTRING(rsNotificationParametersWarning, "Параметры: предупреждение");
MRL_RESOURCESTRING(rsNotificationLowThresholds, "Нарушение порогов низкой значимости");
MRL_RESOURCESTRING(rsNotificationMediumThresholds, "Нарушение порогов средней значимости");
MRL_RESOURCESTRING(rsNotificationHighThresholds, "Нарушение порогов высокой значимости");

// What the journal needs to name a notification and its device, taken as
// values so that a delivery on another thread never reads the model.
struct TNotificationJournalSubject {
  TGUID NotificationGUID;  // tells the notification's deliveries apart; not journalled
  TGUID DeviceGUID;
  std::string DeviceName;
  std::string TechNumber;
  std::string Description;
  TNotificationClass Class = nullptr;  // picks the text of the queued entry
};

class TNotification {
 public:
  enum class TNotificationType : uint8_t { Disturbance = 0, Reassurance = 1, Test = 2 };
  // Stored by ordinal; a stored value outside 0..2 is kept (it matches no
  // event and is saved back as read).
  enum class TEventType : uint8_t { Error = 0, Warning = 1, Threshold = 2 };

  struct TPair {
    TGUID Key;
    TEventType Value = TEventType::Error;
    friend bool operator==(const TPair& a, const TPair& b) { return a.Key == b.Key && a.Value == b.Value; }
  };
  using TSources = std::vector<TPair>;

  // A source found on the owning device: exactly one of the four pointers is
  // set.
  struct TResolvedSource {
    TDevice* Device = nullptr;
    TChannel* Channel = nullptr;
    TParameter* Parameter = nullptr;
    TThreshold* Threshold = nullptr;
    TEventType EventType = TEventType::Error;
    const IGUIDAble* Object() const;
  };
  using TResolvedSources = std::vector<TResolvedSource>;

  // 5 minutes as a day fraction.
  static constexpr double kDefaultCooldown = 5.0 / (24.0 * 60.0);

  // A new random GUID, active, no sources, a 5-minute cooldown.
  explicit TNotification(TDevice* aOwner);
  virtual ~TNotification() = default;
  TNotification(const TNotification&) = delete;
  TNotification& operator=(const TNotification&) = delete;

  virtual TNotificationClass ClassType() const = 0;
  TDevice* Owner() const { return FOwner; }
  const TGUID& GUID() const { return FGUID; }

  // Delivers through the channel. Disturbance and Reassurance journal their
  // own failures; a Test lets them propagate.
  virtual void Notify(TNotificationType aNotificationType) = 0;
  // The notification can reach somebody. Never journals: the device tree asks
  // it at every refresh.
  virtual bool HasRecipients() const { return true; }
  // One line summarising the watched events and settings.
  virtual std::string Description() const;
  // Erases the section and writes "Identifier" and the model's keys; kinds
  // append theirs after calling this.
  virtual void SaveNotification(TMemIniFile& aMemIniFile, const std::string& aSection) const;
  virtual void LoadNotification(const TMemIniFile& aMemIniFile, const std::string& aSection);
  // The settings, sources mapped onto this notification's device; never the
  // GUID, the owner or the run-time state.
  virtual void Assign(const TNotification& aSource);
  // Judges the rule after a poll and notifies when due; an error of Notify
  // passes out.
  virtual void Proceed();

  bool ContainsEvent(const TGUID& aObject, TEventType aEventType) const;
  TResolvedSources ResolveSources() const;
  TResolvedSources ActiveEvents() const;
  // The most severe double and integer threshold per parameter and direction;
  // other elements stay, in their order.
  static TResolvedSources ReduceThresholdEvents(const TResolvedSources& aEvents);
  // The state of a resolved pair: none when the pair takes no part in the rule.
  static std::optional<bool> EventState(const TResolvedSource& aSource);

  // What a delivery on another thread journals with.
  TNotificationJournalSubject JournalSubject() const;

  bool Active() const { return FActive; }
  void SetActive(bool aValue) { FActive = aValue; }
  TSources& Sources() { return FSources; }
  const TSources& Sources() const { return FSources; }
  bool StrictCondition() const { return FStrictCondition; }
  void SetStrictCondition(bool aValue) { FStrictCondition = aValue; }
  int32_t ToleranceValue() const { return FToleranceValue; }
  void SetToleranceValue(int32_t aValue) { FToleranceValue = aValue; }
  int32_t ToleranceCounter() const { return FToleranceCounter; }
  double Cooldown() const { return FCooldown; }
  void SetCooldown(double aValue) { FCooldown = aValue; }
  bool NormalizationNotification() const { return FNormalizationNotification; }
  void SetNormalizationNotification(bool aValue) { FNormalizationNotification = aValue; }
  const std::string& Comment() const { return FComment; }
  void SetComment(const std::string& aValue) { FComment = aValue; }
  void SetNotifyWhenNormalized(bool aValue) { FNotifyWhenNormalized = aValue; }

  // Forgets the run-time state (the device does so when polling starts).
  void DropRunTimeState();

  // Run-time state: written by Proceed only. What a rule of a quiet device
  // reads to find it has nothing to do comes first, beside the owner, so
  // that it takes one cache line rather than two or three per rule.
  bool FActive = true;
  bool FNotifyWhenNormalized = false;
  int32_t FToleranceCounter = 0;

 protected:
  TDevice* FOwner;

 public:
  // The steady clock (Clock().MonotonicMs()) at the last Disturbance; none
  // before the first, so the first is never held back. A steady clock keeps
  // the cooldown right across clock changes.
  std::optional<int64_t> FLastEvent;

  // Where each source was found on the owner at the last Proceed, one per
  // source: looking a source up walks the whole device, while checking the
  // object at a known place is a few loads. Written by Proceed only.
  struct TSourcePlace {
    enum class TKind : uint8_t { None, Device, Channel, Parameter, Threshold };
    TKind Kind = TKind::None;
    uint32_t Channel = 0;
    uint32_t Parameter = 0;
    uint32_t Threshold = 0;
  };
  std::vector<TSourcePlace> FSourcePlaces;

 protected:
  TGUID FGUID;
  TSources FSources;
  bool FStrictCondition = false;
  int32_t FToleranceValue = 0;
  double FCooldown = kDefaultCooldown;  // days
  bool FNormalizationNotification = false;
  std::string FComment;
};

using TNotificationList = std::vector<std::unique_ptr<TNotification>>;

// The nine group pseudo-sources of a device group's notification.
struct TNotificationGroupSource {
  TGUID GUID;
  TNotification::TEventType EventType;
  const char* Tag;
  const TResourceString* Text;
};
const std::vector<TNotificationGroupSource>& NotificationGroupSources();

void RegisterNotificationClass(TNotificationClass aClass);
std::size_t NotificationClassCount();
// Drops the classes registered after the first aCount (see core/Kinds.h).
void CutNotificationClassesBackTo(std::size_t aCount);
// The first registered class with that identifier; null when none.
TNotificationClass FindNotificationClass(const TGUID& aIdentifier);
const std::vector<TNotificationClass>& NotificationClasses();

// The first 32-bit field of a GUID: the object's id in JSON documents.
inline uint32_t JSONIdOf(const TGUID& aGUID) { return aGUID.D1; }

}  // namespace mrl
