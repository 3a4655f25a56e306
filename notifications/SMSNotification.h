#pragma once
// The SMS notification: the device's events as an SMS to the numbers of the
// chosen lists of the GSM client. The style follows the client's format when
// it fires: informative (UCS2, the device's own texts) or economy (text mode,
// short English words, transliterated when sent).
#include <string>
#include <vector>

#include "core/LanguageManager.h"
#include "notifications/RecipientsListNotification.h"

namespace mrl {

class TGSMClient;

class TSMSNotification : public TRecipientsListNotification {
  MRL_NOTIFICATION_CLASS(TSMSNotification)
 public:
  using TRecipientsListNotification::TRecipientsListNotification;
  static TGUID Identifier();

  void Notify(TNotificationType aNotificationType) override;
  // Some chosen list holds a number.
  bool HasRecipients() const override;
  // The numbers of the chosen lists, duplicates kept; journals missing and
  // empty lists.
  std::vector<std::string> CollectNumbers() const;

  // The message lines of a type in one style, built from the device's state
  // now; aTime is the "HH:mm:ss" first line. Throws "Ошибка формирования СМС!"
  // when the device's line cannot be found.
  std::vector<std::string> Message(TNotificationType aNotificationType, bool aEconomy, const std::string& aTime) const;
};

MRL_RESOURCESTRING(rsSMSError, "ошибка");
MRL_RESOURCESTRING(rsSMSWarning, "предупреждение");
MRL_RESOURCESTRING(rsSMSNoErrors, "нет ошибок");
MRL_RESOURCESTRING(rsSMSNoWarnings, "нет предупреждений");
MRL_RESOURCESTRING(rsSMSNoViolation, "не нарушен");
MRL_RESOURCESTRING(rsSMSErrors, "ошибки");
MRL_RESOURCESTRING(rsSMSWarnings, "предупреждения");
MRL_RESOURCESTRING(rsSMSDevices, "приборы");
MRL_RESOURCESTRING(rsSMSChannels, "каналы");
MRL_RESOURCESTRING(rsSMSParameters, "параметры");
MRL_RESOURCESTRING(rsSMSThresholds, "пороги");
MRL_RESOURCESTRING(rsSMSSignificance, "значимость");
MRL_RESOURCESTRING(rsSMSFormatError, "Ошибка формирования СМС!");

}  // namespace mrl
