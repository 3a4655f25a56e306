// Guards the SMS texts in both styles (golden lines of the device's events, tests and group tests) and the delivery of SMS and messenger notifications: lists collected with their warnings, every chat tried and the failed ones named once.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "notifications/GSMClient.h"
#include "notifications/MessengerClient.h"
#include "notifications/MessengerNotification.h"
#include "notifications/NotificationTestSupport.h"
#include "notifications/SMSNotification.h"
#include "notifications/SMTPPeer.h"
#include "peers/PeerProcess.h"
#include "platform/SecretStore.h"

namespace mrl::test {
namespace {

using E = TNotification::TEventType;
using N = TNotification::TNotificationType;
using Lines = std::vector<std::string>;
using json = nlohmann::json;
using namespace std::chrono_literals;

// The language manager is a singleton, so a language chosen by an earlier test would carry over;
// SetUp fixes Russian before each test because the expected lines are compared word for word. The
// short style still gives English words such as "error". Each test gets a fresh device.
class SMSText : public ::testing::Test {
 protected:
  void SetUp() override { TLanguageManager::GetInstance().SetRussianLanguage(); }
  TWatchedDevice w;
};

TEST_F(SMSText, DisturbanceInBothStyles) {
  TSMSNotification n(w.Device.get());
  // A source pairs an object's GUID with the event to watch on it. The threshold is named by its
  // own GUID, but its text appears on the line of the parameter it belongs to.
  n.Sources() = {{w.Device->GUID(), E::Error}, {w.Low->GUID(), E::Threshold}};
  // The threshold is judged while the device is still well.
  w.SetTemperature(5.0);
  w.Device->SetError(true);
  w.Device->SetErrorString("Ошибка связи!");
  // The threshold's wording is taken from the object itself, so the lines below pin only what
  // surrounds it: the value, the brackets and the ending.
  const std::string sms = w.Low->SMSDescription();
  // The lines run from the time to the device, the channel and the parameter. The long style adds
  // the number in braces and the error's own text; the short one drops the number and puts the
  // word "error" in place of the text.
  EXPECT_EQ(n.Message(N::Disturbance, false, "12:00:00"),
            (Lines{"12:00:00", "Котёл {0042}: Ошибка связи!", "Вход", "T1: 5.0 (" + sms + ")"}));
  EXPECT_EQ(n.Message(N::Disturbance, true, "12:00:00"),
            (Lines{"12:00:00", "Котёл: error", "Вход", "T1: 5.0 (" + sms + ")"}));
  // Reassurance once all is well again.
  w.Device->SetError(false);
  w.Device->SetErrorString("");
  // The device's error is cleared first, so that the threshold is again evaluated on a well
  // device. 20.0 lies above the limit of 10, so the threshold is no longer violated.
  w.SetTemperature(20.0);
  EXPECT_EQ(n.Message(N::Reassurance, false, "12:00:00"),
            (Lines{"12:00:00", "Котёл {0042}: нет ошибок", "Вход", "T1: 20.0 (" + sms + " не нарушен)"}));
  EXPECT_EQ(n.Message(N::Reassurance, true, "12:00:00"),
            (Lines{"12:00:00", "Котёл: no errors", "Вход", "T1: 20.0 (" + sms + " ok)"}));
}

TEST_F(SMSText, TextsOfOneObjectShareItsLine) {
  TSMSNotification n(w.Device.get());
  // The texts on one line follow the order of the sources, not their severity: the parameter lists
  // its warning first and gives "дрейф; обрыв", the channel lists its error first and gives "нет
  // связи; питание". The device is no source here, so its line is a bare heading.
  n.Sources() = {{w.Temperature->GUID(), E::Warning}, {w.Temperature->GUID(), E::Error},
                 {w.Channel1->GUID(), E::Error},      {w.Channel1->GUID(), E::Warning}};
  w.Temperature->SetWarningString("дрейф");
  w.Temperature->SetError(true);
  w.Temperature->SetErrorString("обрыв");
  w.Channel1->SetError(true);
  w.Channel1->SetErrorString("нет связи");
  w.Channel1->SetWarningString("питание");
  EXPECT_EQ(n.Message(N::Disturbance, false, "t"),
            (Lines{"t", "Котёл {0042}", "Вход", "T1: 20.0 (дрейф; обрыв)", "Выход: нет связи; питание"}));
  // A one-channel device has no channel line.
  TWatchDevice single;
  single.SetName("Шкаф");
  single.SetTechNumber("7");
  TChannel* channel = AddChannel(single, "К");
  auto* value = AddParameter<TTestDoubleParameter>(*channel, "V");
  value->SetSymbol("V");
  value->FValue = 3.5;
  value->SetWarningString("мало");
  TSMSNotification one(&single);
  one.Sources() = {{value->GUID(), E::Warning}};
  EXPECT_EQ(one.Message(N::Disturbance, false, "t"), (Lines{"t", "Шкаф {7}", "V: 3.5 (мало)"}));
  // The warning still stands, so a reassurance has nothing good to report on this parameter and
  // drops its line. Once the warning text is emptied below, the line returns with "no warnings".
  EXPECT_EQ(one.Message(N::Reassurance, true, "t"), (Lines{"t", "Шкаф"}));
  value->SetWarningString("");
  EXPECT_EQ(one.Message(N::Reassurance, true, "t"), (Lines{"t", "Шкаф", "V: 3.5 (no warnings)"}));
}

TEST_F(SMSText, TestsOfADeviceAndOfAGroup) {
  w.Pressure->SetSymbol("P");
  TSMSNotification n(w.Device.get());
  n.Sources() = {{w.Device->GUID(), E::Warning}, {w.Pressure->GUID(), E::Error}, {w.Low->GUID(), E::Threshold}};
  // A test message names the watched kinds of event, not the present state: nothing is wrong here,
  // and the parameter lines show no values. The channels follow the sources, so the second channel
  // comes before the first.
  EXPECT_EQ(n.Message(N::Test, true, "t"),
            (Lines{"t", "Котёл: warning", "Выход", "P: error", "Вход", "T1: " + w.Low->SMSDescription()}));
  // The sources are picked by position, so a change in their order breaks these expectations. By
  // the texts below, 0 and 1 are device errors and warnings, 4 and 5 the same for parameters, and
  // 6 to 8 the thresholds marked !, !! and !!!.
  const auto& groups = NotificationGroupSources();
  // A group notification has no owning device, hence the null owner and no device line in its
  // message.
  TSMSNotification group(nullptr);
  group.Sources() = {{groups[6].GUID, E::Threshold}, {groups[8].GUID, E::Threshold}};
  EXPECT_EQ(group.Message(N::Test, false, "t"), (Lines{"t", "параметры: пороги (значимость: !, !!!)"}));
  EXPECT_EQ(group.Message(N::Test, true, "t"), (Lines{"t", "parameters:thresholds(!/!!!)"}));
  // Seven sources fold into two lines, one for devices and one for parameters, with the three
  // threshold levels joined in one pair of brackets.
  group.Sources() = {{groups[0].GUID, E::Error}, {groups[1].GUID, E::Warning}, {groups[4].GUID, E::Error},
                     {groups[5].GUID, E::Warning}, {groups[6].GUID, E::Threshold}, {groups[7].GUID, E::Threshold},
                     {groups[8].GUID, E::Threshold}};
  EXPECT_EQ(group.Message(N::Test, false, "t"),
            (Lines{"t", "приборы: ошибки, предупреждения",
                   "параметры: ошибки, предупреждения, пороги (значимость: !, !!, !!!)"}));
}

TEST(SMSNotification, ListsSettingsAndWarnings) {
  TJournalCatcher journal;
  TWatchedDevice w;
  auto client = std::make_shared<TGSMClient>();
  auto list = std::make_unique<TSMSRecipients>();
  list->Numbers() = {"+71111111111", "+72222222222"};
  // The GUID is read before the list is moved into the client, since the pointer is null after the
  // move.
  const TGUID present = list->GUID();
  client->SMSRecipientsLists().push_back(std::move(list));
  SetGSMClient(client);
  TSMSNotification n(w.Device.get());
  EXPECT_FALSE(n.HasRecipients());
  EXPECT_TRUE(n.CollectNumbers().empty());  // journals the empty list
  n.NotificationRecipientsLists() = {present, NewGUID(), present};
  EXPECT_TRUE(n.HasRecipients());
  // The known list stands twice with two numbers, so 2 + 0 + 2 gives 4; the unknown GUID adds no
  // number, only its warning.
  EXPECT_EQ(n.CollectNumbers().size(), 4u);  // duplicates kept; one missing-list warning
  const auto entries = journal.WaitFor(2);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].Text.find("пуст"), std::string::npos) << entries[0].Text;
  EXPECT_NE(entries[1].Text.find("не найдены"), std::string::npos) << entries[1].Text;
  // Lists saved and loaded in order; Assign only from the same kind.
  TMemIniFile ini("");
  n.SaveNotification(ini, "Notification0");
  TSMSNotification loaded(w.Device.get());
  loaded.LoadNotification(ini, "Notification0");
  // The GUID without a list and the repeated one come back too: saving keeps the references as
  // they are and does not check them against the client.
  EXPECT_EQ(loaded.NotificationRecipientsLists(), n.NotificationRecipientsLists());
  TTelegramNotification other(w.Device.get());
  // The other notification has no lists, so an Assign that copied across kinds would leave 0 here
  // instead of 3.
  loaded.Assign(other);
  EXPECT_EQ(loaded.NotificationRecipientsLists().size(), 3u);
  SetGSMClient(nullptr);
}

TEST(MessengerNotification, EveryChatIsTriedAndTheFailedOnesNamedOnce) {
#ifndef MRL_TEST_ENDPOINTS
  GTEST_SKIP() << "built without MRL_TEST_ENDPOINTS";
#else
  TTestCertificates certificates;
  SetSecretKeyPath(certificates.Path("secret.key"));
  TPeerProcess mock;
  // The second request is refused, and every one from the fourth on.
  const json replies = json::array({json::array({200, "{\"ok\":true}", 0}),
                                    json::array({200, "{\"ok\":false}", 0}),
                                    json::array({200, "{\"ok\":true}", 0}),
                                    json::array({200, "{\"ok\":false}", 0})});
  ASSERT_TRUE(mock.Start({"/usr/bin/python3", MRL_SOURCE_DIR "/tests/peers/messenger_mock.py",
                          certificates.Path("server.pem"), certificates.Path("server.key"),
                          certificates.Path("requests.log"), replies.dump(), "--seconds", "60"}));
  std::string port;
  // The mock prints the port it listens on, and the endpoint below cannot be built until that line
  // has arrived.
  ASSERT_TRUE(mock.WaitForPrefix("port ", port, 20s)) << mock.Output();
  SetMessengerTestEndpoints("https://localhost:" + port, "", certificates.Path("ca.pem"));
  TJournalCatcher journal;
  TWatchedDevice w;
  auto client = std::make_shared<TTelegramClient>();
  auto list = std::make_unique<TTelegramRecipients>();
  list->Chats() = {{"1", "первый"}, {"2", "второй"}, {"3", ""}};
  const TGUID guid = list->GUID();
  client->RecipientsLists().push_back(std::move(list));
  SetTelegramClient(client);
  TTelegramNotification n(w.Device.get());
  n.NotificationRecipientsLists() = {guid};
  n.Sources() = {{w.Device->GUID(), E::Error}};
  w.Device->SetError(true);
  w.Device->SetErrorString("X");
  n.Notify(N::Disturbance);
  // Notify hands a disturbance to the client's delivery queue, so the journal and the request log
  // are complete only once the queue is idle.
  ASSERT_TRUE(client->Deliveries().WaitIdle(30s));
  const auto entries = journal.WaitFor(2);
  // Three chats give two entries: one that the notification fired, and one failure that names only
  // the second chat. Its refusal does not keep the third from being tried.
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_NE(entries[0].Text.find("Сработало Телеграм-оповещение"), std::string::npos) << entries[0].Text;
  EXPECT_NE(entries[1].Text.find("второй [2]: Сервер Телеграм отказался"), std::string::npos) << entries[1].Text;
  EXPECT_EQ(entries[1].Text.find("первый"), std::string::npos);
  // All three chats got the message, lines ended by CR LF.
  std::ifstream in(certificates.Path("requests.log"));
  int requests = 0;
  // The log holds one JSON object per line, and the loop's step counts them.
  for (std::string line; std::getline(in, line); ++requests) {
    const json request = json::parse(line);
    EXPECT_EQ(request["query"]["text"][0].get<std::string>().rfind("Котёл {0042}\r\n", 0), 0u);
  }
  // The count is taken before the Test below, which sends further requests; those fall on the last
  // reply, a refusal.
  EXPECT_EQ(requests, 3);
  // A Test lets the failure reach its caller.
  EXPECT_THROW(n.Notify(N::Test), std::runtime_error);
  SetTelegramClient(nullptr);
  SetMessengerTestEndpoints("", "", "");
#endif
}

TEST(MessengerNotification, ViberWithoutAClientWarnsAndSendsNothing) {
  TJournalCatcher journal;
  TWatchedDevice w;
  // With no client, the list's GUID cannot be resolved: HasRecipients is false although a list is
  // set, and Notify returns without throwing and leaves one warning.
  SetViberClient(nullptr);
  TViberNotification n(w.Device.get());
  n.NotificationRecipientsLists() = {NewGUID()};
  EXPECT_FALSE(n.HasRecipients());
  n.Notify(N::Disturbance);
  const auto entries = journal.WaitFor(1);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_NE(entries[0].Text.find("не найдены"), std::string::npos);
}

}  // namespace
}  // namespace mrl::test
