// Do the notification dialogs list a device's events in tree order, work on copies until OK, expand a group's list per
// device, and does the test button send a message made under the device's monitor without holding it over the send?
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimeEdit>
#include <fstream>
#include <thread>

#ifndef MRL_SMTP_TEST_SERVER
// Adjacent string literals are joined by the compiler, so MRL_SOURCE_DIR has to be a literal
// itself. A build that keeps the script elsewhere can define the whole path instead.
#define MRL_SMTP_TEST_SERVER MRL_SOURCE_DIR "/tests/peers/smtp_server.py"
#endif
#include "notifications/CommandLineNotification.h"
#include "notifications/EmailNotification.h"
#include "notifications/MessengerClient.h"
#include "notifications/MessengerNotification.h"
#include "notifications/NotificationClasses.h"
#include "notifications/SMTPClient.h"
#include "notifications/SoundNotification.h"
#include "notifications/ui/NotificationForms.h"
#include "notifications/ui/NotificationSettingsForm.h"
#include "platform/MainThread.h"
#include "platform/SecretStore.h"
#include "tests/notifications/NotificationTestSupport.h"
#include "tests/notifications/SMTPPeer.h"
#include "support/FormShots.h"
#include "widgets/Messages.h"
#include "widgets/QtTestEnvironment.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using E = TNotification::TEventType;
using TGroup = TNotificationSettingsModel::TCheckGroup;

// Answers the program's message boxes while it lives: the hook records the text and returns Answer
// without waiting for a user. The hook captures this, so the object has to stay where it was
// built.
struct TAnswers {
  TAnswers() {
    SetMessageHook([this](const TMessageRequest& aRequest) {
      Texts.push_back(aRequest.Text);
      return Answer;
    });
  }
  // Without this, the next message would call a hook that points into a destroyed object.
  ~TAnswers() { SetMessageHook(nullptr); }
  std::vector<std::string> Texts;
  // Read when a message comes, not when the hook is set, so a test may change it between two
  // messages.
  bool Answer = true;
};

// Keeps the order of the items and any repeated tags, so comparing the result checks the order as
// well: warnings of three objects give "warning" three times.
std::vector<std::string> Tags(const TNotificationSettingsModel& aModel, bool aCheckedOnly = false) {
  std::vector<std::string> tags;
  for (const auto& item : aModel.Items)
    if (!aCheckedOnly || item.Checked) tags.push_back(item.Tag);
  return tags;
}

class NotificationFormsTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterNotificationsClasses(); }
  // GoogleTest makes a new fixture object for each test, so changes to this device do not carry
  // over to the next one.
  test::TWatchedDevice W;
};

TEST_F(NotificationFormsTest, DeviceEventsInTreeOrderAndTheCheckMenus) {
  TDevice& d = *W.Device;
  TSoundNotification sound(&d);
  // The first pair matches an item of the tree. The second has a fresh GUID that no object of the
  // device bears, so it can neither show as an item nor survive the saving below.
  sound.Sources() = {{W.Temperature->GUID(), E::Warning}, {NewGUID(), E::Error}};  // the second object is gone
  sound.SetToleranceValue(0);
  TNotificationSettingsForm form(nullptr, &d, sound);
  const TNotificationSettingsModel& model = form.Model;
  // The expected order is depth first, a parent ahead of its children. Objects list their error
  // before their warning, while a threshold has one event: 6 objects * 2 + 1 = 13 items, with the
  // threshold at index 6.
  std::vector<TNotification::TPair> pairs;
  for (const auto& item : model.Items) pairs.push_back(item.Pair);
  const std::vector<TNotification::TPair> expected = {
      {d.GUID(), E::Error},
      {d.GUID(), E::Warning},
      {W.Channel0->GUID(), E::Error},
      {W.Channel0->GUID(), E::Warning},
      {W.Temperature->GUID(), E::Error},
      {W.Temperature->GUID(), E::Warning},
      {W.Low->GUID(), E::Threshold},
      {W.Counter->GUID(), E::Error},
      {W.Counter->GUID(), E::Warning},
      {W.Channel1->GUID(), E::Error},
      {W.Channel1->GUID(), E::Warning},
      {W.Pressure->GUID(), E::Error},
      {W.Pressure->GUID(), E::Warning},
  };
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(model.Items[0].Text, "Прибор \"Котёл\": ошибка");
  // rfind with position 0 looks at the start of the text alone, so 0 means "begins with" and a
  // mismatch gives npos.
  EXPECT_EQ(model.Items[6].Text.rfind("Параметр \"", 0), 0u);
  EXPECT_NE(model.Items[6].Text.find("нарушение порога"), std::string::npos);
  EXPECT_EQ(Tags(model, true), std::vector<std::string>{"warning"});
  EXPECT_EQ(form.ToleranceSpinBox->value(), 1) << "a stored 0 shows as 1";
  EXPECT_FALSE(form.NormalizationNotificationCheckBox->isEnabled());
  EXPECT_EQ(form.TabControl->count(), 1) << "the sound kind has no channel page";
  test::SaveFormShot(&form, "NotificationSettingsForm_Device");

  // Checking everything and then clearing the errors takes 6 of the 13 items away. The 6 warnings
  // and the threshold remain, the threshold in fourth place because it follows the temperature's
  // warning.
  form.CheckGroup(TGroup::All, true);
  form.CheckGroup(TGroup::Errors, false);
  EXPECT_EQ(Tags(model, true),
            (std::vector<std::string>{"warning", "warning", "warning", "threshold", "warning", "warning", "warning"}));
  form.CheckGroup(TGroup::All, false);
  EXPECT_FALSE(form.OKButton->isEnabled());
  // The tick goes through the list widget and not the model, so the path from the widget's change
  // to the OK button is tested too. Row 1 is the device's warning.
  form.EventsListBox->item(1)->setCheckState(Qt::Checked);
  EXPECT_TRUE(form.OKButton->isEnabled());
  form.CooldownTimeEdit->setTime(QTime(0, 0));
  // Until this call the notification keeps its old values. Saving writes what the form shows, so
  // the stored tolerance 0 becomes the displayed 1, and the sources shrink to the one ticked item.
  form.Settings().SetSettings(sound);
  EXPECT_EQ(sound.Sources(), (TNotification::TSources{{d.GUID(), E::Warning}})) << "the missing object is dropped";
  EXPECT_EQ(sound.ToleranceValue(), 1);
  EXPECT_EQ(sound.Cooldown(), 0.0);

  // The command-line page must name a program before OK is offered.
  TCommandLineNotification command(&d);
  // With a source already chosen, the empty program name is the one thing left that can keep OK
  // disabled.
  command.Sources() = {{d.GUID(), E::Error}};
  TNotificationSettingsForm commandForm(nullptr, &d, command);
  EXPECT_EQ(commandForm.TabControl->count(), 2);
  EXPECT_FALSE(commandForm.OKButton->isEnabled());
  commandForm.CommandLineEdit->setText("/usr/bin/true");
  EXPECT_TRUE(commandForm.OKButton->isEnabled());
  commandForm.TabControl->setCurrentIndex(1);
  test::SaveFormShot(&commandForm, "NotificationSettingsForm_CommandLine");
}

TEST_F(NotificationFormsTest, GroupModeListsTheNinePseudoSources) {
  // A notification without an owner and a form without a device select the group mode, where items
  // stand for kinds of objects and not for single ones.
  TEmailNotification email(nullptr);
  const auto& groups = NotificationGroupSources();
  // Indices 0 and 8 are the first and last pseudo-sources. They have to come back as the ticks on
  // "device-errors" and "high-thresholds".
  email.Sources() = {{groups[0].GUID, E::Error}, {groups[8].GUID, E::Threshold}};
  TNotificationSettingsForm form(nullptr, nullptr, email);
  EXPECT_EQ(Tags(form.Model), (std::vector<std::string>{"device-errors", "device-warnings", "channels-errors",
                                                        "channels-warnings", "parameters-errors", "parameters-warnings",
                                                        "low-thresholds", "medium-thresholds", "high-thresholds"}));
  EXPECT_EQ(Tags(form.Model, true), (std::vector<std::string>{"device-errors", "high-thresholds"}));
  EXPECT_EQ(form.Model.Items[0].Text, "Прибор: ошибки");
  EXPECT_EQ(form.Model.Items[6].Text.rfind("Параметры: пороги (", 0), 0u);
  EXPECT_TRUE(form.NormalizationNotificationCheckBox->isEnabled());
  test::SaveFormShot(&form, "NotificationSettingsForm_Group");
  // Ticking a group adds to what is already ticked: "device-errors" stays and the two missing
  // thresholds join the high one.
  form.CheckGroup(TGroup::Thresholds, true);
  EXPECT_EQ(Tags(form.Model, true),
            (std::vector<std::string>{"device-errors", "low-thresholds", "medium-thresholds", "high-thresholds"}));
}

TEST_F(NotificationFormsTest, CancelAfterEditsLeavesTheNotificationAndTheDeviceUnchanged) {
  TDevice& d = *W.Device;
  auto stored = std::make_unique<TSoundNotification>(&d);
  stored->Sources() = {{d.GUID(), E::Error}};
  TNotification* original = stored.get();
  // Copied by value because the last part of the test replaces the device's notification objects,
  // after which original must no longer be followed.
  const TGUID originalGUID = original->GUID();
  d.Notifications().push_back(std::move(stored));

  // Arranged before EditNotification, which does not return until its dialog closes. The test has
  // no pointer to that dialog, so the callback finds the controls by their object names.
  test::OnNextModal([](QWidget* aModal) {
    aModal->findChild<QListWidget*>("EventsListBox")->item(1)->setCheckState(Qt::Checked);
    aModal->findChild<QCheckBox*>("StrictConditionCheckBox")->setChecked(true);
    // Ends the modal loop as Cancel would. Without it the call below would keep waiting.
    static_cast<QDialog*>(aModal)->reject();
  });
  EXPECT_FALSE(EditNotification(nullptr, &d, *original));
  EXPECT_EQ(original->Sources().size(), 1u);
  EXPECT_FALSE(original->StrictCondition());

  // The notifications dialog: add, remove, uncheck, then Cancel.
  {
    // This form is destroyed without its model being written to the device, which is what Cancel
    // comes down to. The additions and the removal must therefore stay in the model's copies.
    TNotficationsForm form(nullptr, std::make_unique<TNotificationsFormModel>(d));
    // Takes the place of the settings dialog that Add would open. Returning true counts as OK, and
    // the source makes the new notification a usable one.
    form.EditNotificationHook = [](TNotification& aNotification) {
      aNotification.Sources() = {{aNotification.Owner()->GUID(), E::Warning}};
      return true;
    };
    form.Add(TSoundNotification::StaticClass());
    form.Add(TCommandLineNotification::StaticClass());
    ASSERT_EQ(form.NotificationsListBox->count(), 3);
    test::SaveFormShot(&form, "NotficationsForm");
    // Installed after the two additions, so the one recorded text is the question asked by
    // RemoveSelected, and Answer confirms it.
    TAnswers messages;
    messages.Answer = true;
    form.NotificationsListBox->setCurrentRow(0);
    form.RemoveSelected();
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0].rfind("Удалить оповещение \"", 0), 0u);
    form.NotificationsListBox->item(0)->setCheckState(Qt::Unchecked);
  }
  ASSERT_EQ(d.Notifications().size(), 1u);
  EXPECT_EQ(d.Notifications()[0].get(), original);
  EXPECT_TRUE(original->Active());

  // OK without changes: new objects, the same settings.
  TNotficationsForm form(nullptr, std::make_unique<TNotificationsFormModel>(d));
  form.NotificationsListBox->item(0)->setCheckState(Qt::Unchecked);
  // The device's list is replaced by new objects built from the model's copies. The new GUID
  // proves the replacement, while the equal sources and the cleared Active show that both old
  // settings and the edit came through.
  form.Model->SetDeviceNotifications(d);
  ASSERT_EQ(d.Notifications().size(), 1u);
  EXPECT_NE(d.Notifications()[0]->GUID(), originalGUID);
  EXPECT_EQ(d.Notifications()[0]->Sources(), (TNotification::TSources{{d.GUID(), E::Error}}));
  EXPECT_FALSE(d.Notifications()[0]->Active());
}

TEST_F(NotificationFormsTest, GroupListIsExpandedForEachDevice) {
  test::TWatchedDevice second;  // two channels
  // The extra channel makes three here against two on the other device, so the same group entry
  // must expand to a different number of sources.
  test::AddChannel(*second.Device, "Резерв");
  // This one has to be gone afterwards: the group's list replaces what a device had, so the size
  // expected below is 1 and not 2.
  second.Device->Notifications().push_back(std::make_unique<TSoundNotification>(second.Device.get()));
  TNotficationsForm form(nullptr, std::make_unique<TNotificationsFormModel>());
  EXPECT_EQ(form.NotificationsListBox->count(), 0) << "the group's notifications are not shown";
  form.EditNotificationHook = [](TNotification& aNotification) {
    // Index 2 is "channels-errors". On writing, it becomes one error source for each channel of
    // the device: 2 for the first device, 3 for the second.
    aNotification.Sources() = {{NotificationGroupSources()[2].GUID, E::Error}};  // channels' errors
    return true;
  };
  form.Add(TSoundNotification::StaticClass());
  form.Model->SetDevicesNotifications({W.Device.get(), second.Device.get()});
  ASSERT_EQ(W.Device->Notifications().size(), 1u);
  ASSERT_EQ(second.Device->Notifications().size(), 1u);
  EXPECT_EQ(W.Device->Notifications()[0]->Sources().size(), 2u);
  EXPECT_EQ(second.Device->Notifications()[0]->Sources().size(), 3u);
  // The notification in the form belongs to no device, so the copy given to a device must name
  // that device as its owner.
  EXPECT_EQ(W.Device->Notifications()[0]->Owner(), W.Device.get());
}

TEST_F(NotificationFormsTest, EmailTestButtonEndToEnd) {
  MRL_REQUIRE_SMTP_PEER();
  test::TTestCertificates certificates;
  test::TSMTPPeer peer;
  ASSERT_TRUE(peer.Start(certificates, "plain"));
  auto client = std::make_shared<TSMTPClient>();
  client->FServer = "127.0.0.1";
  // The port is known once the peer has started, so it is read after Start.
  client->FPort = peer.Port;
  client->FEmail = "station@example.com";
  client->FEmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
  client->FEmailRecipientsLists[0]->SetName("Дежурные");
  client->FEmailRecipientsLists[0]->Emails() = {"ops@example.com"};
  // The form gets no client through its constructor, so the shared client with its recipient list
  // has to be in place before the form is built.
  SetSMTPClient(client);
  TEmailNotification email(W.Device.get());
  // The source is set in advance so that OK depends on the recipient list alone.
  email.Sources() = {{W.Device->GUID(), E::Error}};
  TNotificationSettingsForm form(nullptr, W.Device.get(), email);
  EXPECT_FALSE(form.OKButton->isEnabled()) << "no list chosen";
  ASSERT_EQ(form.RecipientsListsListBox->count(), 1);
  form.RecipientsListsListBox->item(0)->setCheckState(Qt::Checked);
  EXPECT_TRUE(form.OKButton->isEnabled());
  form.TabControl->setCurrentIndex(1);
  test::SaveFormShot(&form, "NotificationSettingsForm_Email");
  // Set just before the click, so the closing message is recorded and does not wait for a user.
  TAnswers messages;
  form.TestButtonClick();
  EXPECT_EQ(messages.Texts, std::vector<std::string>{"Проверка оповещения завершена"});
  const auto received = peer.WaitMessages(1);
  ASSERT_EQ(received.size(), 1u);
  // The list was ticked in the form and its settings were not written back, so the test message
  // must have been built from a copy of the notification.
  EXPECT_TRUE(email.NotificationRecipientsLists().empty()) << "the test used a copy";
  // The client is shared by the whole program and would otherwise stay in place for later tests.
  SetSMTPClient(nullptr);
}

#ifdef MRL_TEST_ENDPOINTS
// The send runs on a second thread against a server that delays its answer by two seconds. That
// leaves this thread time to try the device's monitor while the request is still under way.
TEST_F(NotificationFormsTest, TheTestSendRunsWithTheDeviceMonitorFree) {
  test::TTestCertificates certificates;
  const std::string dir = certificates.Folder.string();
  SetSecretKeyPath(dir + "/secret.key");
  test::TPeerProcess mock;
  // The server answers after two seconds.
  ASSERT_TRUE(
      mock.Start({"/usr/bin/python3", MRL_SOURCE_DIR "/tests/peers/messenger_mock.py", certificates.Path("server.pem"),
                  certificates.Path("server.key"), dir + "/requests.log",
                  "[[200," + nlohmann::json("{\"ok\":true,\"result\":{}}").dump() + ",2]]", "--seconds", "60"}));
  // The mock prints its port once it listens, so the endpoint address can be put together only
  // after this line has arrived.
  std::string port;
  ASSERT_TRUE(mock.WaitForPrefix("port ", port, 20s)) << mock.Output();
  SetMessengerTestEndpoints("https://localhost:" + port, "", certificates.Path("ca.pem"));
  auto client = std::make_shared<TTelegramClient>();
  client->SetToken("1:token");
  client->RecipientsLists().push_back(std::make_unique<TTelegramRecipients>());
  // The chat number is looked up in the server's log at the end, as proof that the request was
  // made for this recipient.
  client->RecipientsLists()[0]->Chats() = {{"111", ""}};
  SetTelegramClient(client);

  TTelegramNotification telegram(W.Device.get());
  telegram.Sources() = {{W.Channel0->GUID(), E::Error}};
  telegram.NotificationRecipientsLists() = {client->RecipientsLists()[0]->GUID()};
  const TNotificationSettingsModel model(W.Device.get(), telegram);
  // Both threads use the flag while the send runs, so it is atomic. The exception pointer can be a
  // plain variable because it is read after the join.
  std::atomic<bool> done{false};
  std::exception_ptr failure;
  std::thread tester([&] {
    // An exception that leaves a thread's function ends the process, so it is carried over to the
    // main thread and checked there.
    try {
      RunNotificationTest(model);
    } catch (...) {
      failure = std::current_exception();
    }
    done = true;
  });
  // Once the request is at the server, the device's poll may run.
  ASSERT_TRUE(WaitUntil(
      [&] {
        // A log with content is the sign that the request has arrived. The existence test has to
        // come first, since file_size throws for a missing file.
        return std::filesystem::exists(dir + "/requests.log") && std::filesystem::file_size(dir + "/requests.log") > 0;
      },
      20s));
  // Shows that the send is still waiting for its answer. A free monitor found after the send had
  // ended would prove nothing.
  EXPECT_FALSE(done.load());
  // Tried from a thread other than the sender's, so a monitor held over the send makes this fail.
  // If it succeeds, the lock has to be given back for the sender to finish.
  const bool free = W.Device->Monitor().try_lock();
  if (free) W.Device->Monitor().unlock();
  EXPECT_TRUE(free) << "the send held the device's monitor";
  ASSERT_TRUE(WaitUntil([&] { return done.load(); }, 30s));
  tester.join();
  EXPECT_FALSE(failure);
  std::ifstream in(dir + "/requests.log");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  const std::string text = nlohmann::json::parse(all.substr(0, all.find('\n'))).dump();
  EXPECT_NE(text.find("111"), std::string::npos) << text;
  EXPECT_NE(text.find("Котёл"), std::string::npos) << "the device line of the test message: " << text;
  SetTelegramClient(nullptr);
  SetMessengerTestEndpoints("", "", "");
  mock.Stop();
}
#endif

}  // namespace
}  // namespace mrl
