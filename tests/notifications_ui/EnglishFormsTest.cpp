// Do the notification forms read in English when the program runs in English, does every label reach its control by a mnemonic of its own in both languages, and is the e-mail form wide enough for its title?
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>

#include <map>
#include <string>

#include "core/LanguageManager.h"
#include "notifications/NotificationClasses.h"
#include "notifications/SoundNotification.h"
#include "notifications/ui/ChannelSettingsForms.h"
#include "notifications/ui/NotificationSettingsForm.h"
#include "notifications/ui/RecipientsForm.h"
#include "tests/notifications/NotificationTestSupport.h"
#include "support/FormShots.h"
#include "widgets/QtTestEnvironment.h"
#include "widgets/FormKit.h"
#include "widgets/ShellTexts.h"

namespace mrl {
namespace {

// The language is switched before the first form is built, so the forms take their captions in
// English from the start. Each client, list or notification is declared ahead of the form made
// from it and therefore outlives it.
TEST(EnglishNotificationForms, CaptionsAndLabelsHaveTheirTwins) {
  RegisterNotificationsClasses();
  test::TWatchedDevice watched;
  RegisterShellTexts();  // the shared twins, as the programs register them
  TLanguageManager::GetInstance().SetEnglishLanguage();
  // The language manager is a single instance shared by the whole process. A destructor switches
  // it back to Russian even if something below throws, so later tests find the language they
  // expect.
  struct TRestore {
    ~TRestore() { TLanguageManager::GetInstance().SetRussianLanguage(); }
  } restore;

  TSMTPClient smtp;
  // Set before the form is built, since the combo box takes its entry from the client: 2 has to
  // show as "STARTTLS (port 587)".
  smtp.FIdUseTLS = 2;
  TSMTPSettingsForm email(nullptr, smtp);
  EXPECT_EQ(email.windowTitle().toStdString(), "Email notifications settings");
  EXPECT_EQ(email.UseTLSComboBox->currentText().toStdString(), "STARTTLS (port 587)");
  EXPECT_EQ(email.Model.TestRefusal(), "The email server is not specified");
  test::SaveFormShot(&email, "SMTPSettingsForm_en");
  TGSMClient gsm;
  TGSMSettingsForm sms(nullptr, gsm);
  EXPECT_EQ(sms.windowTitle().toStdString(), "SMS notifications settings");
  test::SaveFormShot(&sms, "GSMSettingsForm_en");
  TViberClient viber;
  TMessengerSettingsForm messenger(nullptr, TMessengerSettingsModel::TKind::Viber, viber);
  EXPECT_EQ(messenger.windowTitle().toStdString(), "Viber notifications settings");
  // The label's text carries an & that marks its mnemonic. It is removed so that the check holds
  // whichever letter is chosen.
  EXPECT_EQ(messenger.TokenLabel->text().remove('&').toStdString(), "Authorization token");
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
  // "Device" has six letters, so the cut leaves the kind of object and drops the device's own
  // name, which is data and not translated.
  EXPECT_EQ(settings.Model.Items[0].Text.substr(0, 6), "Device");
  test::SaveFormShot(&settings, "NotificationSettingsForm_en");
  TNotficationsForm notifications(nullptr, std::make_unique<TNotificationsFormModel>(*watched.Device));
  EXPECT_EQ(notifications.windowTitle().toStdString(), "Device \"Котёл\" notifications settings");
  test::SaveFormShot(&notifications, "NotficationsForm_en");
}

// Every label with a buddy, check box and radio button carries a mnemonic,
// and no two controls of the window share one.
void ExpectMnemonics(QWidget& aForm) {
  SCOPED_TRACE(aForm.objectName().toStdString());
  // Maps a mnemonic to the text of the first control that claimed it. The map is local, so letters
  // have to be unique within one form and may repeat in another.
  std::map<QChar, std::string> owners;
  const auto check = [&](QWidget* aControl, const QString& aText) {
    const QChar m = ui::MnemonicOf(aText);
    EXPECT_FALSE(m.isNull()) << aControl->objectName().toStdString() << " \"" << aText.toStdString() << "\"";
    // EXPECT_FALSE does not end the check. Without this return, two controls with no mnemonic
    // would also be reported as sharing the null character.
    if (m.isNull()) return;
    // emplace leaves an existing entry alone, so on a clash it->second is still the earlier
    // control's text and the message can name both.
    auto [it, fresh] = owners.emplace(m, aText.toStdString());
    EXPECT_TRUE(fresh) << aText.toStdString() << " and " << it->second << " share a mnemonic";
  };
  // The search is recursive and so reaches controls on tab pages that are not showing. A label
  // without a buddy is skipped, because its mnemonic would have no control to move the focus to.
  for (QLabel* l : aForm.findChildren<QLabel*>())
    if (l->buddy()) check(l, l->text());
  // Push buttons are abstract buttons too but pass neither cast, so they stay out of the
  // comparison.
  for (QAbstractButton* b : aForm.findChildren<QAbstractButton*>())
    if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) check(b, b->text());
}

// Runs aCheck once in each language (the shared twins registered, as the
// programs do), Russian again afterwards.
template <class TCheck>
void InBothLanguages(TCheck&& aCheck) {
  RegisterNotificationsClasses();
  RegisterShellTexts();
  struct TRestore {
    ~TRestore() { TLanguageManager::GetInstance().SetRussianLanguage(); }
  } restore;
  // Callers build their forms inside aCheck, so each pass constructs them in its own language. The
  // last pass leaves English on, which the destructor above undoes.
  for (bool english : {false, true}) {
    SCOPED_TRACE(english ? "English" : "Russian");
    if (english)
      TLanguageManager::GetInstance().SetEnglishLanguage();
    else
      TLanguageManager::GetInstance().SetRussianLanguage();
    aCheck(english);
  }
}

// A window manager sets the title in a bold face beside an icon and three
// buttons of about 40 px each.
TEST(NotificationFormsTitles, TheEmailFormIsWideEnoughForItsTitleInBothLanguages) {
  InBothLanguages([](bool aEnglish) {
    TSMTPClient smtp;
    TSMTPSettingsForm email(nullptr, smtp);
    // The form's own font in bold stands for the title font. The 4 * 40 = 160 px cover the icon
    // and three buttons: a title 300 px wide needs a minimum width of at least 460.
    QFont bold = email.font();
    bold.setBold(true);
    EXPECT_GE(email.minimumWidth(), QFontMetrics(bold).horizontalAdvance(email.windowTitle()) + 4 * 40)
        << email.windowTitle().toStdString();
    email.adjustSize();
    EXPECT_GE(email.width(), email.minimumWidth());
    test::SaveFormShot(&email, aEnglish ? "SMTPSettingsForm_title_en" : "SMTPSettingsForm_title");
  });
}

TEST(NotificationFormsKeyboard, EveryLabelAndCheckBoxHasAMnemonicOfItsOwnInBothLanguages) {
  // InBothLanguages registers the classes as well, but not until the watched device has been
  // built, so they are registered here first.
  RegisterNotificationsClasses();
  test::TWatchedDevice watched;
  InBothLanguages([&watched](bool) {
    TSMTPClient smtp;
    TSMTPSettingsForm email(nullptr, smtp);
    ExpectMnemonics(email);
    TGSMClient gsm;
    TGSMSettingsForm sms(nullptr, gsm);
    ExpectMnemonics(sms);
    TTelegramClient telegram;
    TMessengerSettingsForm messenger(nullptr, TMessengerSettingsModel::TKind::Telegram, telegram);
    ExpectMnemonics(messenger);
    TEmailRecipients list;
    TRecipientsForm recipients(nullptr, list);
    ExpectMnemonics(recipients);
    TSoundNotification sound(watched.Device.get());
    TNotificationSettingsForm settings(nullptr, watched.Device.get(), sound);
    ExpectMnemonics(settings);
    TNotficationsForm notifications(nullptr, std::make_unique<TNotificationsFormModel>(*watched.Device));
    ExpectMnemonics(notifications);
  });
}

}  // namespace
}  // namespace mrl
