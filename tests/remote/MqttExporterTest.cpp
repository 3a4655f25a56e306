// Do the MQTT exporter, the MQTT terminal and the journalling of client failures share clients, bound what they keep, store passwords protected, take the newest document and give a mirror the retained one at the first poll of every polling period?
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/IniFiles.h"
#include "peers/MosquittoBroker.h"
#include "platform/Files.h"
#include "platform/SecretStore.h"
#include "remote/mqtt/MqttDiagnostics.h"
#include "remote/mqtt/MqttExporter.h"
#include "remote/mqtt/MqttPool.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/devices/MqttRemoteDevice.h"
#include "remote/devices/MqttTerminal.h"
#include "tests/remote/MqttTestSupport.h"
#include "tests/remote/RemoteFixtures.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using test::TDiagnostics;
using test::TMosquittoBroker;
using test::WaitUntil;

class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_mqtt_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    SetSecretKeyPath((path_ / "secret.key").string());
  }
  ~TTempFolder() {
    SetSecretKeyPath("");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& aName) const { return (path_ / aName).string(); }

 private:
  std::filesystem::path path_;
};

TEST(MqttJournal, OneEntryPerOutageAndRepeatsWithTheirCount) {
  test::TSharedFakeClock clock;
  std::vector<std::string> entries;
  auto diag = MQTTJournalDiagnostic(&clock, [&](const std::string& t) { entries.push_back(t); });
  for (int i = 0; i < 300; ++i) {  // five minutes of attempts about a second apart
    diag("Could not connect to broker:1883: Connection refused", TMQTTDiagnosticLevel::Failure);
    diag(MQTTText(rsMQTTConnecting), TMQTTDiagnosticLevel::Progress);
    clock.Advance(1100);
  }
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0], "Could not connect to broker:1883: Connection refused");
  for (int i = 0; i < 300; ++i) {  // past ten minutes: the repeat with its count
    diag("Could not connect to broker:1883: Connection refused", TMQTTDiagnosticLevel::Failure);
    clock.Advance(1100);
  }
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1], MQTTText(rsMQTTRepeated, {"Could not connect to broker:1883: Connection refused", "546"}));
  // A broker that accepts and fails again at once, however often, is the
  // same outage.
  for (int i = 0; i < 20; ++i) {
    diag(MQTTText(rsMQTTConnackReceived, {MQTTConnackReturnString(0)}), TMQTTDiagnosticLevel::Progress);
    clock.Advance(200);
    diag(MQTTText(rsMQTTSendingPingreq), TMQTTDiagnosticLevel::Progress);
    diag("Invalid MQTT Command Received: 15", TMQTTDiagnosticLevel::Failure);
    diag(MQTTText(rsMQTTDisconnecting), TMQTTDiagnosticLevel::Progress);
    clock.Advance(1000);
  }
  ASSERT_EQ(entries.size(), 2u);
  // The link comes back and lasts: the rest of the count, then a new outage
  // is news again.
  diag(MQTTText(rsMQTTConnackReceived, {MQTTConnackReturnString(0)}), TMQTTDiagnosticLevel::Progress);
  clock.Advance(kMQTTLastingConnectionMs - 1);
  diag(MQTTText(rsMQTTSendingPingreq), TMQTTDiagnosticLevel::Progress);
  ASSERT_EQ(entries.size(), 2u);
  clock.Advance(1);
  diag(MQTTText(rsMQTTSendingPingreq), TMQTTDiagnosticLevel::Progress);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[2], MQTTText(rsMQTTRepeated, {"Invalid MQTT Command Received: 15", "73"}));
  diag("Connection Closed Gracefully.", TMQTTDiagnosticLevel::Failure);
  ASSERT_EQ(entries.size(), 4u);
  // A link this side closes in good order (no failure first) ends it too.
  diag("Connection Closed Gracefully.", TMQTTDiagnosticLevel::Failure);
  diag(MQTTText(rsMQTTConnackReceived, {MQTTConnackReturnString(0)}), TMQTTDiagnosticLevel::Progress);
  diag(MQTTText(rsMQTTDisconnecting), TMQTTDiagnosticLevel::Progress);
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[4], MQTTText(rsMQTTRepeated, {"Connection Closed Gracefully.", "1"}));
}

TEST(MqttExporter, SettingsFileHoldsOneSectionAndAProtectedPassword) {
  TTempFolder folder;
  const std::string file = folder.File("mqttexporter.ini");
  TMQTTExporter exporter;
  exporter.SetHost("broker.local");
  exporter.SetPort(8883);
  exporter.SetUseSSL(true);
  exporter.SetUsername("station");
  exporter.SetPassword("pa55word");
  exporter.SaveMQTTExporter(file);
  const std::string text = ReadFileBytes(file);
  EXPECT_EQ(text.find("pa55word"), std::string::npos);
  TMemIniFile ini(file);
  EXPECT_EQ(ini.ReadString("MQTTExporter", "Password", "").rfind("enc1:", 0), 0u);
  EXPECT_EQ(ini.ReadSections(), std::vector<std::string>{"MQTTExporter"});
  EXPECT_EQ(ini.ReadSection("MQTTExporter"), (std::vector<std::string>{"Host", "Port", "UseSSL", "Username", "Password"}));
  TMQTTExporter back;
  back.LoadMQTTExporter(file);
  EXPECT_EQ(back.Host(), "broker.local");
  EXPECT_EQ(back.Port(), 8883);
  EXPECT_TRUE(back.UseSSL());
  EXPECT_EQ(back.Password(), "pa55word");
  // A password stored in clear by an older version is still read; missing
  // keys keep the current values.
  std::ofstream(file, std::ios::trunc) << "[MQTTExporter]\r\nPassword=plain\r\n";
  back.LoadMQTTExporter(file);
  EXPECT_EQ(back.Password(), "plain");
  EXPECT_EQ(back.Host(), "broker.local");
}

TEST(MqttExporter, DevicesShareOneClientAndSettingsChangesSwitchIt) {
  TMQTTExporter exporter;
  exporter.SetHost("127.0.0.1");
  exporter.SetPort(test::FreeLoopbackPort());  // nobody listens: acquiring never waits
  exporter.Publish("TALVO/1/full", "{}", 0, true);  // no device exports: nothing happens
  EXPECT_EQ(exporter.Client(), nullptr);
  exporter.Acquire();
  exporter.Acquire();
  auto first = exporter.Client();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->UseCount(), 1);  // one pool user: the exporter
  exporter.SetPort(exporter.Port() + 1);
  exporter.Reacquire();
  EXPECT_EQ(exporter.UseCount(), 2);
  EXPECT_NE(exporter.Client(), first);
  EXPECT_EQ(exporter.Client()->MQTTPort(), exporter.Port());
  exporter.Leave();
  EXPECT_NE(exporter.Client(), nullptr);
  exporter.Leave();
  EXPECT_EQ(exporter.Client(), nullptr);
  exporter.Reacquire();  // no device exports: nothing taken
  EXPECT_EQ(exporter.Client(), nullptr);
  EXPECT_EQ(MQTTPooledClients(), 0u);
  // A technological number that breaks the topic rules is refused.
  exporter.Acquire();
  EXPECT_THROW(exporter.Publish("TALVO/a+b/full", "{}", 1, true), EMQTTProtocolViolation);
  exporter.Leave();
  ShutdownMQTTClientPool(2000);
}

class MqttTerminalBroker : public ::testing::Test {
 protected:
  void SetUp() override {
    MRL_REQUIRE_MOSQUITTO();
    broker_ = std::make_unique<TMosquittoBroker>();
    ASSERT_TRUE(broker_->Start()) << broker_->Output();
    publisher_ = std::make_unique<TMQTTClient>(false, "127.0.0.1", broker_->PlainPort(), false, "", "", true,
                                               diag_.Procedure());
  }
  void TearDown() override {
    publisher_.reset();
    ShutdownMQTTClientPool(2000);
  }
  std::shared_ptr<TCommunicationTerminalMRLMQTT> Terminal(const std::string& aTechNumber) {
    auto t = std::make_shared<TCommunicationTerminalMRLMQTT>();
    t->SetHost("127.0.0.1");
    t->SetPort(broker_->PlainPort());
    t->SetTechNumber(aTechNumber);
    return t;
  }
  void Publish(const std::string& aTechNumber, const std::string& aDocument, bool aRetain = true) {
    publisher_->Publish("TALVO/" + aTechNumber + "/full", TMQTTPublication::EncodeUTF8String(aDocument), 1, aRetain);
  }
  std::unique_ptr<TMosquittoBroker> broker_;
  TDiagnostics diag_;
  std::unique_ptr<TMQTTClient> publisher_;
};

TEST_F(MqttTerminalBroker, RetrieveTakesTheNewestAndLeavesOtherTopics) {
  std::string doc;
  auto t = Terminal("100");
  EXPECT_FALSE(t->Retrieve(doc));  // not connected: at once
  EXPECT_EQ(doc, "");
  Publish("100", "{\"v\":0}");
  t->Connect();
  ASSERT_TRUE(t->Retrieve(doc));  // the retained document of the moment polling starts
  EXPECT_EQ(doc, "{\"v\":0}");
  auto client = t->Client();
  // Not retained: a publisher keeps only the newest unsent retained one per topic.
  for (int i = 1; i <= 3; ++i) Publish("100", "{\"v\":" + std::to_string(i) + "}", false);
  Publish("200", "{\"other\":1}");
  ASSERT_TRUE(WaitUntil([&] { return client->PeekPublications("TALVO/100/full") == 3; }));
  ASSERT_TRUE(t->Retrieve(doc));
  EXPECT_EQ(doc, "{\"v\":3}");  // the newest, so the mirror shows fresh values
  EXPECT_EQ(client->PeekPublications("TALVO/100/full"), 0);
  ASSERT_TRUE(WaitUntil([&] { return client->PeekPublications("TALVO/200/full") == 0; }));  // never subscribed
  t->Disconnect();
  EXPECT_FALSE(t->Connected());
}

TEST_F(MqttTerminalBroker, RetrieveWaitsOnlyInTheFirstSecondsAfterConnect) {
  test::TSharedFakeClock clock;
  auto t = Terminal("300");
  t->SetClock(&clock);
  t->Connect();
  std::string doc;
  clock.Advance(5000);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(t->Retrieve(doc));  // 5 s after Connect: no wait
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  t->Disconnect();
  t->Connect();
  // Retained, so it comes whether it reaches the broker before or after the
  // subscription; the guard ends the wait should it never come.
  std::thread late([&] { Publish("300", "{\"late\":true}", true); });
  std::atomic<bool> done{false};
  std::thread guard([&] {
    WaitUntil([&] { return done.load(); }, 15s);
    clock.Advance(10000);
  });
  EXPECT_TRUE(t->Retrieve(doc));  // within the first 3 s: waits for it
  done = true;
  late.join();
  guard.join();
  EXPECT_EQ(doc, "{\"late\":true}");
  t->Disconnect();
  EXPECT_EQ(Terminal("")->Topic(), "TALVO//full");
  auto bad = Terminal("a#b");
  EXPECT_THROW(bad->Connect(), EMQTTProtocolViolation);
  bad->Disconnect();  // the client taken before the refusal goes back
  EXPECT_EQ(MQTTPooledClients(), 0u);
}

TEST_F(MqttTerminalBroker, SharedClientUnsubscribesAtTheLastUser) {
  auto a = Terminal("400");
  auto b = Terminal("400");
  auto c = Terminal("401");
  a->Connect();
  b->Connect();
  c->Connect();
  EXPECT_EQ(a->Client(), b->Client());
  EXPECT_EQ(a->Client(), c->Client());
  auto client = a->Client();
  EXPECT_EQ(client->UseCount(), 3);
  a->Disconnect();
  std::string doc;
  ASSERT_TRUE(WaitUntil([&] {  // once the subscriptions are made
    Publish("400", "{\"n\":1}", false);
    return client->PeekPublications("TALVO/400/full") > 0;
  }));
  EXPECT_TRUE(b->Retrieve(doc));  // the other still receives
  // Every "400" of the loop above has arrived once a "401" sent after them
  // has (one publisher's order), so none lands after the inbox is cleared.
  Publish("401", "{\"marker\":true}", false);
  ASSERT_TRUE(WaitUntil([&] { return client->PeekPublications("TALVO/401/full") > 0; }));
  client->ExtractPublications("TALVO/401/full");
  b->Disconnect();
  EXPECT_EQ(client->PeekPublications("TALVO/400/full"), 0);
  // Nobody reads 400 any more: the broker stops sending it, while 401 goes on.
  ASSERT_TRUE(WaitUntil([&] {
    Publish("400", "{\"n\":2}", false);
    Publish("401", "{\"m\":1}", false);
    return client->PeekPublications("TALVO/401/full") >= 3;
  }));
  // Once the UNSUBSCRIBE has been handled, a "400" sent before a "401" never
  // comes (the broker keeps one publisher's order).
  client->ExtractPublications("TALVO/400/full");
  client->ExtractPublications("TALVO/401/full");
  Publish("400", "{\"n\":3}", false);
  Publish("401", "{\"m\":2}", false);
  ASSERT_TRUE(WaitUntil([&] {
    for (const auto& p : client->ExtractPublications("TALVO/401/full"))
      if (p.PayloadAsString() == "{\"m\":2}") return true;
    return false;
  }));
  for (const auto& p : client->ExtractPublications("TALVO/400/full")) EXPECT_NE(p.PayloadAsString(), "{\"n\":3}");
  c->Disconnect();
  EXPECT_EQ(MQTTPooledClients(), 0u);
}

// A publisher that restarts leaves its last document retained on the broker;
// a mirror that starts polling then must show it (stale) at its first poll,
// never the broker error, and keep receiving what comes after, also when its
// polling restarts at once on a client another user keeps.
TEST_F(MqttTerminalBroker, MirrorsFirstPollAfterPublisherRestartsShowsTheRetainedDocument) {
  test::TTempConfig config;
  RegisterRemoteMqttClasses();
  auto made = std::make_unique<TDeviceMRLRemote>();
  made->SetName("Mirror");
  made->SetPollPeriod(1000);
  auto terminal = Terminal("600");
  made->SetCommunicationTerminal(terminal);
  made->BuildDevice({});
  auto* mirror = static_cast<TDeviceMRLRemote*>(Devices().Add(std::move(made)));
  auto keeper = Terminal("601");  // another user of the same pooled client
  auto poll = [&] {
    std::string error;
    test::OffMain([&] {
      TMonitorLock lock(mirror->Monitor());
      mirror->PollDevice();
      error = mirror->ErrorString();
    });
    return error;
  };
  auto document = [](int aRound, int64_t aTime) {
    return "{\"id\":1,\"timestamp\":" + std::to_string(aTime) + ",\"channels\":[{\"id\":7,\"parameters\":" +
           "[{\"id\":70,\"type\":\"integer\",\"name\":\"N\",\"value\":" + std::to_string(aRound) + "}]}]}";
  };
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const bool shared = round % 2 == 1;
    if (shared) {
      keeper->Connect();
      mirror->OnStartPoll(nullptr);
    }
    {
      // The publisher comes, leaves its document retained at QoS 2, and goes.
      TMQTTClient publisher(false, "127.0.0.1", broker_->PlainPort(), false, "", "", true, nullptr);
      publisher.Publish("TALVO/600/full",
                        TMQTTPublication::EncodeUTF8String(document(round, Clock().NowUnixMs() - 5000)), 2, true);
      publisher.Abandon(true);
      ASSERT_TRUE(publisher.WaitForEnd(10000));
    }
    if (shared) mirror->OnEndPoll();  // and its polling starts again at once
    mirror->OnStartPoll(nullptr);
    const std::string first = poll();
    EXPECT_EQ(first.rfind("Данные от ", 0), 0u) << first;
    // What comes next reaches the mirror too (not retained, so that the
    // broker keeps the restarted publisher's document for the next round;
    // sent once the subscription is granted, as a live one is not kept).
    ASSERT_TRUE(WaitUntil([&] { return !terminal->Client()->Settling("TALVO/600/full"); }, 10s));
    auto publishLive = [&] {
      publisher_->Publish("TALVO/600/full",
                          TMQTTPublication::EncodeUTF8String(document(100 + round, Clock().NowUnixMs() + 600000)), 1,
                          false);
    };
    publishLive();
    // A copy of the stale one may still come after it (it was sent live and
    // again on each new subscription, and a poll shows the newest arrival),
    // so a poll that still shows stale data is answered with the live
    // document again.
    const std::string brokerError = "Ошибка получения данных от MQTT-брокера!";
    std::string later;
    ASSERT_TRUE(WaitUntil(
        [&] {
          if (terminal->Client()->PeekPublications("TALVO/600/full") == 0) return false;
          later = poll();
          EXPECT_NE(later, brokerError);
          if (!later.empty()) publishLive();
          return later.empty();
        },
        20s))
        << later;
    mirror->OnEndPoll();
    if (shared) keeper->Disconnect();
  }
}

TEST_F(MqttTerminalBroker, ColdStartRetrieveWorksConnectedOrNot) {
  Publish("500", "{\"cold\":1}");
  auto t = Terminal("500");
  std::string doc;
  ASSERT_TRUE(WaitUntil([&] { return t->ColdStartRetrieve(doc); }));
  EXPECT_EQ(doc, "{\"cold\":1}");
  EXPECT_TRUE(WaitUntil([] { return MQTTPooledClients() == 0 && MQTTFinishingClients() == 0; }));
  // Connected long ago: no wait.
  test::TSharedFakeClock clock;
  t->SetClock(&clock);
  auto other = Terminal("501");
  other->SetClock(&clock);
  other->Connect();
  clock.Advance(10000);
  const auto start = std::chrono::steady_clock::now();
  other->ColdStartRetrieve(doc);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  other->Disconnect();
}

TEST_F(MqttTerminalBroker, PasswordIsStoredProtectedInTheDeviceFile) {
  TTempFolder folder;
  auto t = Terminal("600");
  t->SetUsername("u");
  t->SetPassword("hunter2");
  TMemIniFile ini;
  t->Save(ini, "CommunicationTerminal");
  EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Terminal", ""), "TCommunicationTerminalMRLMQTT");
  EXPECT_EQ(ini.ReadString("CommunicationTerminal", "Password", "").rfind("enc1:", 0), 0u);
  TCommunicationTerminalMRLMQTT back;
  back.Load(ini, "CommunicationTerminal");
  EXPECT_EQ(back.Password(), "hunter2");
  EXPECT_EQ(back.TechNumber(), "600");
  EXPECT_EQ(back.Port(), broker_->PlainPort());
  ini.WriteString("CommunicationTerminal", "Password", "clear");
  back.Load(ini, "CommunicationTerminal");
  EXPECT_EQ(back.Password(), "clear");
}

}  // namespace
}  // namespace mrl
