// Do the notification forms read in English when the program runs in English?
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTabWidget>

#include "core/LanguageManager.h"
#include "notifications/NotificationClasses.h"
#include "notifications/SoundNotification.h"
#include "notifications/ui/ChannelSettingsForms.h"
#include "notifications/ui/NotificationSettingsForm.h"
#include "notifications/ui/RecipientsForm.h"
#include "tests/notifications/NotificationTestSupport.h"
#include "support/FormShots.h"
#include "widgets/QtTestEnvironment.h"
#include "widgets/ShellTexts.h"

namespace mrl {
namespace {

TEST(EnglishNotificationForms, CaptionsAndLabelsHaveTheirTwins) {
  RegisterNotificationsClasses();
  test::TWatchedDevice watched;
  RegisterShellTexts();  // the shared twins, as the programs register them
  TLanguageManager::GetInstance().SetEnglishLanguage();
  struct TRestore {
    ~TRestore() { TLanguageManager::GetInstance().SetRussianLanguage(); }
  } restore;

  TSMTPClient smtp;
  smtp.FIdUseTLS = 2;
  TSMTPSettingsForm email(nullptr, smtp);
  EXPECT_EQ(email.windowTitle().toStdString(), "Email notifications settings");
  EXPECT_EQ(email.UseTLSComboBox->currentText().toStdString(), "STARTTLS (port 587)");
  test::SaveFormShot(&email, "SMTPSettingsForm_en");
  TGSMClient gsm;
  TGSMSettingsForm sms(nullptr, gsm);
  EXPECT_EQ(sms.windowTitle().toStdString(), "SMS notifications settings");
  test::SaveFormShot(&sms, "GSMSettingsForm_en");
  TViberClient viber;
  TMessengerSettingsForm messenger(nullptr, TMessengerSettingsModel::TKind::Viber, viber);
  EXPECT_EQ(messenger.windowTitle().toStdString(), "Viber notifications settings");
  EXPECT_EQ(messenger.TokenLabel->text().toStdString(), "Authorization token");
  EXPECT_EQ(messenger.CancelButton->text().toStdString(), "Cancel");
  test::SaveFormShot(&messenger, "ViberSettingsForm_en");
  TEmailRecipients list;
  list.Emails() = {"ops@example.com"};
  TRecipientsForm recipients(nullptr, list);
  EXPECT_EQ(recipients.windowTitle().toStdString(), "Recipient list");
  test::SaveFormShot(&recipients, "RecipientsForm_en");
  TSoundNotification sound(watched.Device.get());
  TNotificationSettingsForm settings(nullptr, watched.Device.get(), sound);
  EXPECT_EQ(settings.windowTitle().toStdString(), "Sound notification settings");
  EXPECT_EQ(settings.Model.Items[0].Text.substr(0, 6), "Device");
  test::SaveFormShot(&settings, "NotificationSettingsForm_en");
  TNotficationsForm notifications(nullptr, std::make_unique<TNotificationsFormModel>(*watched.Device));
  EXPECT_EQ(notifications.windowTitle().toStdString(), "Device \"Котёл\" notifications settings");
  test::SaveFormShot(&notifications, "NotficationsForm_en");
}

}  // namespace
}  // namespace mrl
