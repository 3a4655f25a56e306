// Does an e-mail notification build its message from the device's state, collect the addresses of its lists without side effects, and deliver on its own thread from a snapshot that outlives the device?
#include <gtest/gtest.h>

#include "core/IniFiles.h"
#include "notifications/EmailNotification.h"
#include "notifications/NotificationMessages.h"
#include "notifications/NotificationTestSupport.h"
#include "notifications/SMTPClient.h"
#include "notifications/SMTPPeer.h"

namespace mrl::test {
namespace {

using E = TNotification::TEventType;
using N = TNotification::TNotificationType;
using Lines = std::vector<std::string>;
using json = nlohmann::json;

// 2026-12-16 04:20:30.6 in Moscow: shown as 04:20:31.
constexpr int64_t kPollTime = 1'797'384'030'600;
const char* const kPolled = "Опрос прибора от 16.12.2026 04:20:31";

// The expected texts are whole lines, so the language and the poll time are fixed before each
// test.
class EmailMessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TLanguageManager::GetInstance().SetRussianLanguage();
    w_.Device->SetCurrentDataTimestamp(kPollTime);
  }
  TWatchedDevice w_;
};

// The error text appears in the disturbance only. A device's line starts with its bare name,
// whereas lines of channels and parameters start with a path that includes the number in braces.
TEST_F(EmailMessageTest, DisturbanceAndReassuranceOfADeviceError) {
  TEmailNotification n(w_.Device.get());
  n.Sources().push_back({w_.Device->GUID(), E::Error});
  w_.Device->SetError(true);
  w_.Device->SetErrorString("Нет ответа");
  EXPECT_EQ(DisturbanceMessage(n), (Lines{"Котёл {0042}", kPolled, "---", "Котёл: Ошибка! (Нет ответа)"}));
  w_.Device->DropErrors();
  EXPECT_EQ(ReassuranceMessage(n), (Lines{"Котёл {0042}", kPolled, "---", "Котёл не имеет ошибок."}));
}

// Of an AND rule only the cleared source is reported as cleared; thresholds
// carry the value and their description; parameters and channels their paths.
TEST_F(EmailMessageTest, LinesOfEveryKindOfSource) {
  TEmailNotification n(w_.Device.get());
  // The device is listed as a source but has no error yet, so the disturbance has three lines
  // below the separator, in the order of the sources.
  n.Sources() = {{w_.Low->GUID(), E::Threshold},
                 {w_.Channel0->GUID(), E::Warning},
                 {w_.Temperature->GUID(), E::Error},
                 {w_.Device->GUID(), E::Error}};
  n.SetStrictCondition(true);
  w_.SetTemperature(5.0);
  w_.Channel0->SetWarningString("питание");
  w_.Temperature->SetError(true);
  w_.Temperature->SetErrorString("обрыв");
  const std::string path = "Котёл {0042}/Вход/";
  const std::string threshold = w_.Low->SymbolicDescription();
  EXPECT_EQ(DisturbanceMessage(n),
            (Lines{"Котёл {0042}", kPolled, "---",
                   path + "T1: Нарушение порогового значения! [5.0 °C @ " + threshold + "]",
                   "Котёл {0042}/Вход: Предупреждение! (питание)", path + "T1: Ошибка! (обрыв)"}));
  // Now the parameter's error is cleared and 20.0 no longer violates the threshold, while 5.0 did.
  // The channel keeps its warning, so like the failing device it gets no line.
  w_.Temperature->SetError(false);
  w_.Temperature->SetErrorString("");
  w_.SetTemperature(20.0);
  w_.Device->SetError(true);  // still failing: no line
  EXPECT_EQ(ReassuranceMessage(n),
            (Lines{"Котёл {0042}", kPolled, "---",
                   path + "T1 не нарушает порогового значения [20.0 °C @ " + threshold + "]",
                   path + "T1 не имеет ошибок."}));
}

TEST_F(EmailMessageTest, TestMessagesOfADeviceAndOfAGroup) {
  TLanguageManager::GetInstance().SetEnglishLanguage();
  w_.Pressure->SetSymbol("P");
  TEmailNotification n(w_.Device.get());
  // A test message names each source without looking at its state: none of these is set to fail,
  // yet all three get a line after the title, the poll time and the separator. The threshold is
  // called a violation although its source type is Error, and the pressure is shown by its symbol
  // P.
  n.Sources() = {{w_.Device->GUID(), E::Warning}, {w_.Pressure->GUID(), E::Error}, {w_.Low->GUID(), E::Error}};
  const Lines lines = TestMessage(n);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Котёл {0042}");
  EXPECT_EQ(lines[1].rfind("Device polled at ", 0), 0u);
  EXPECT_EQ(lines[3], "Device \"Котёл\": warning");
  EXPECT_EQ(lines[4], "Parameter \"Котёл/Выход/P\": error");
  EXPECT_EQ(lines[5], "Parameter \"Котёл/Вход/T1\": threshold violation");

  TLanguageManager::GetInstance().SetRussianLanguage();
  // A notification without a device stands for the group, so its message has no poll time. The two
  // sources are added in the reverse of the order in which the message must list them.
  TEmailNotification group(nullptr);
  group.Sources() = {{NotificationGroupSources()[6].GUID, E::Threshold}, {NotificationGroupSources()[0].GUID, E::Error}};
  EXPECT_EQ(TestMessage(group),
            (Lines{"Группа приборов", "---", "Приборы: ошибка", "Нарушение порогов низкой значимости"}));
}

TEST(EmailNotification, SectionRoundTripAndAssign) {
  TWatchedDevice w;
  TEmailNotification n(w.Device.get());
  // The lists are saved under numbered keys starting at 0, so three lists end with the suffix 2.
  n.NotificationRecipientsLists() = {NewGUID(), NewGUID(), NewGUID()};
  TMemIniFile ini;
  n.SaveNotification(ini, "S");
  EXPECT_EQ(ini.ReadSection("S").back(), "NotificationRecipientsList2");
  TEmailNotification back(w.Device.get());
  back.LoadNotification(ini, "S");
  EXPECT_EQ(back.NotificationRecipientsLists(), n.NotificationRecipientsLists());
  // With key 1 gone, loading stops at the gap: only list 0 is found, and list 2 is not read
  // although its key is still there.
  ini.DeleteKey("S", "NotificationRecipientsList1");
  TEmailNotification gap(w.Device.get());
  gap.LoadNotification(ini, "S");
  EXPECT_EQ(gap.NotificationRecipientsLists().size(), 1u);
  // From another kind only the model's part is copied.
  TRecordingNotification other(w.Device.get());
  // The source is a different notification class, so it has no recipient lists to give. The
  // comment must be taken over and the lists must stay as they were.
  other.SetComment("x");
  back.Assign(other);
  EXPECT_EQ(back.NotificationRecipientsLists(), n.NotificationRecipientsLists());
  EXPECT_EQ(back.Comment(), "x");
}

// Each test gets a new client, installed as the one notifications use, along with its own peer and
// journal. Recipient lists belong to the client, and a notification refers to them only by GUID.
class EmailDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TLanguageManager::GetInstance().SetEnglishLanguage();
    client_ = std::make_shared<TSMTPClient>();
    client_->FServer = "127.0.0.1";
    client_->FEmail = "station@example.org";
    SetSMTPClient(client_);
  }
  void TearDown() override {
    // The stop comes before the members are destroyed, so deliveries are ended while the peer and
    // the journal catcher still exist.
    if (client_) client_->Stop(std::chrono::seconds(5));
    SetSMTPClient(nullptr);
  }
  // Returns the GUID of the new list, which a test puts into a notification to refer to it.
  TGUID AddList(std::vector<std::string> aEmails) {
    client_->FEmailRecipientsLists.push_back(std::make_unique<TEmailRecipients>());
    client_->FEmailRecipientsLists.back()->Emails() = std::move(aEmails);
    return client_->FEmailRecipientsLists.back()->GUID();
  }
  void StartPeer(const std::string& aMode = "plain") {
    MRL_REQUIRE_SMTP_PEER();
    // The port is known only once the peer has started, so it is passed to the client afterwards.
    // A failed ASSERT leaves only this function, not the calling test.
    ASSERT_TRUE(peer_.Start(certificates_, aMode)) << peer_.Peer.Output();
    client_->FPort = peer_.Port;
  }
  static std::vector<std::string> Texts(const std::vector<TJournalEntry>& aEntries) {
    std::vector<std::string> texts;
    for (const auto& e : aEntries) texts.push_back(e.Text);
    return texts;
  }
  std::shared_ptr<TSMTPClient> client_;
  TTestCertificates certificates_;
  TSMTPPeer peer_;
  TJournalCatcher journal_;
};

// Asking whether there are recipients journals nothing; the lists of a
// notification are collected with their duplicates, a missing one reported
// once when it notifies.
TEST_F(EmailDeliveryTest, CollectingHasNoSideEffectsUntilItNotifies) {
  StartPeer();
  TWatchedDevice w;
  TEmailNotification none(w.Device.get());
  TEmailNotification n(w.Device.get());
  const TGUID first = AddList({"a@example.org", "b@example.org"});
  const TGUID second = AddList({"b@example.org"});
  n.NotificationRecipientsLists() = {first, NewGUID(), second, NewGUID()};
  // Any entry journalled by these hundred calls would come before the three expected ones and
  // break the comparison below.
  for (int i = 0; i < 50; ++i) {
    EXPECT_FALSE(none.HasRecipients());
    EXPECT_TRUE(n.HasRecipients());
  }
  // Without recipients nothing is sent and only the warning about the empty list is written, so
  // the peer's one message comes from the other notification.
  none.Notify(N::Disturbance);
  n.Sources().push_back({w.Device->GUID(), E::Error});
  n.Notify(N::Disturbance);
  const auto messages = peer_.WaitMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["rcpt_tos"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"a@example.org", "b@example.org", "b@example.org"}));
  EXPECT_EQ(messages[0]["subject"], "Notification from Talvo Mirelon");
  const auto entries = journal_.WaitFor(3);
  const std::string d = n.Description();
  EXPECT_EQ(Texts(entries),
            (std::vector<std::string>{
                "Recipient list for notification \"" + none.Description() + "\" of device \"Котёл\" {0042} is empty",
                "One or more recipient lists for notification \"" + d + "\" from device \"Котёл\" {0042} were not found",
                "Email notification \"" + d + "\" of device \"Котёл\" {0042} executed"}));
  EXPECT_EQ(entries[0].Severity, TSeverity::Warning);
}

// An address with a line break never reaches the envelope: it is dropped with
// a warning and the others still get the message.
TEST_F(EmailDeliveryTest, AnAddressWithControlCharactersIsDropped) {
  StartPeer();
  TWatchedDevice w;
  TEmailNotification n(w.Device.get());
  // The second address carries a line break followed by an SMTP command, which would add another
  // recipient if it were sent as it stands.
  n.NotificationRecipientsLists() = {AddList({"ok@example.org", "evil@example.org>\r\nRCPT TO:<x@example.org"})};
  n.Notify(N::Disturbance);
  const auto messages = peer_.WaitMessages(1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["rcpt_tos"].get<std::vector<std::string>>(), (std::vector<std::string>{"ok@example.org"}));
  const auto entries = journal_.WaitFor(2);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Severity, TSeverity::Warning);
  EXPECT_NE(entries[0].Text.find("evil@example.org>??RCPT"), std::string::npos) << entries[0].Text;
}

// A failed send is journalled by the delivery thread; a Test lets it reach the
// caller and journals nothing.
TEST_F(EmailDeliveryTest, AFailedSendIsJournalledATestRaises) {
  TWatchedDevice w;
  TEmailNotification n(w.Device.get());
  n.NotificationRecipientsLists() = {AddList({"a@example.org"})};
  client_->FPort = 1;  // nothing listens there
  // The exception reaches the caller directly, so a Test does its sending before Notify returns.
  EXPECT_THROW(n.Notify(N::Test), std::runtime_error);
  n.Notify(N::Disturbance);
  // Exactly two entries, both from the Disturbance, show that the Test before it wrote nothing.
  // "Executed" is journalled first, and the failure follows from the delivery thread.
  const auto entries = journal_.WaitFor(2);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].Severity, TSeverity::Info);
  EXPECT_EQ(entries[1].Severity, TSeverity::Error);
  EXPECT_EQ(entries[1].Text.rfind("An error occurred while executing notification", 0), 0u) << entries[1].Text;
  EXPECT_EQ(entries[1].Source, w.Device->GUID());
}

// The delivery holds a snapshot and the client: the notification and its
// device may go while it runs; the stop then ends it in time.
TEST_F(EmailDeliveryTest, ADeliveryOutlivesItsNotificationAndDevice) {
  // In this mode the delivery is still running when the block below checks it, so the device is
  // certain to be destroyed in the middle of a delivery.
  StartPeer("silent");
  TGUID deviceGUID;
  {
    TWatchedDevice w;
    // The GUID is saved now because the device no longer exists when the journal entry's source is
    // compared with it.
    deviceGUID = w.Device->GUID();
    auto n = std::make_unique<TEmailNotification>(w.Device.get());
    n->NotificationRecipientsLists() = {AddList({"a@example.org"})};
    n->Notify(N::Disturbance);
    ASSERT_EQ(client_->Deliveries().Running(), 1u);
  }
  client_->FEmailRecipientsLists.clear();  // the settings form replaced the lists
  const auto started = std::chrono::steady_clock::now();
  // Stop returns true when the deliveries have ended within the limit; the clock check confirms
  // that it did not use up the full five seconds.
  EXPECT_TRUE(client_->Stop(std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  const auto entries = journal_.WaitFor(2);
  ASSERT_EQ(entries.size(), 2u);
  // The device's name and number in this entry must come from the snapshot, since the device was
  // destroyed before the stop.
  EXPECT_NE(entries[1].Text.find("\"Котёл\" {0042}"), std::string::npos);
  EXPECT_EQ(entries[1].Source, deviceGUID);
}

}  // namespace
}  // namespace mrl::test
