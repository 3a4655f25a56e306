// Does the MQTT client work with a real mosquitto: QoS flows both ways, retained delivery, the topic rules, CONNACK codes, TLS host checks, keep-alive, reconnects and resumed sessions?
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "peers/MosquittoBroker.h"
#include "remote/mqtt/MqttClient.h"
#include "tests/remote/MqttTestSupport.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using test::RunProgram;
using test::TDiagnostics;
using test::TMosquittoBroker;
using test::WaitUntil;

// Each test gets its own broker, while diag_ collects the messages of all the clients that
// Client() makes. A count or search in diag_ therefore covers them together, and a test that needs
// one client's messages gives it a TDiagnostics of its own. Clients are locals of the test body,
// so they are gone before broker_ and diag_.
class MqttMosquitto : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on a started
  // broker.
  void SetUp() override {
    MRL_REQUIRE_MOSQUITTO();
    broker_ = std::make_unique<TMosquittoBroker>();
    ASSERT_TRUE(broker_->Start()) << broker_->Output();
    // The test CA stands in for the system's trust store.
    ::setenv("SSL_CERT_FILE", broker_->CAFile().c_str(), 1);
  }
  // Runs after a failed assertion too, so a CA path changed halfway through a test does not leak
  // into the next one.
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // The client comes back started but not necessarily connected, so callers wait for MQTTConnected
  // or for an effect of the connection. With aClean false it asks the broker to keep its session
  // across connections.
  std::unique_ptr<TMQTTClient> Client(uint16_t aPort, bool aTLS = false, const std::string& aHost = "127.0.0.1",
                                      const std::string& aUser = "", const std::string& aPassword = "",
                                      bool aClean = true, const IClock* aClock = nullptr) {
    auto c = std::make_unique<TMQTTClient>(true, aHost, aPort, aTLS, aUser, aPassword, aClean, diag_.Procedure(),
                                           TMQTTLimits{}, aClock);
    c->Start();
    return c;
  }
  // Publishes from a separate program over the plain port, so the client is also checked against a
  // foreign MQTT 3.1.1 implementation. The tests take 0 as success.
  int Pub(const std::string& aTopic, const std::string& aMessage, int aQoS, bool aRetain = false) {
    std::vector<std::string> argv{"mosquitto_pub", "-h", "127.0.0.1", "-p", std::to_string(broker_->PlainPort()),
                                  "-V", "mqttv311", "-q", std::to_string(aQoS), "-t", aTopic, "-m", aMessage};
    if (aRetain) argv.push_back("-r");
    return RunProgram(argv);
  }

  std::unique_ptr<TMosquittoBroker> broker_;
  TDiagnostics diag_;
};

TEST_F(MqttMosquitto, QoS1And2BothWaysAndRetainedDelivery) {
  auto publisher = Client(broker_->PlainPort());
  auto subscriber = Client(broker_->PlainPort());
  // The broker delivers at the lower of the published and the granted QoS. Subscribing at 2 lets
  // each publication keep its own, which the comparison of got[0].QoS relies on.
  subscriber->Subscribe("flows/#", 2);
  ASSERT_TRUE(WaitUntil([&] { return subscriber->MQTTConnected() && publisher->MQTTConnected(); }));
  // Ours to ours at each QoS; the subscription is granted before the publications.
  ASSERT_TRUE(WaitUntil([&] { return diag_.HasProgress("SUBACK"); }));
  for (uint8_t qos : {0, 1, 2})
    publisher->Publish("flows/q" + std::to_string(qos), TMQTTPublication::EncodeUTF8String("v" + std::to_string(qos)),
                       qos, false);
  ASSERT_TRUE(WaitUntil([&] { return subscriber->PeekPublications("flows/#") == 3; })) << diag_.All();
  for (uint8_t qos : {0, 1, 2}) {
    // Extracting empties the inbox of these three. Otherwise the later count on "flows/+" would be
    // 5 instead of 2.
    auto got = subscriber->ExtractPublications("flows/q" + std::to_string(qos));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].PayloadAsString(), "v" + std::to_string(qos));
    EXPECT_EQ(got[0].QoS, qos);
  }
  // mosquitto_pub to ours at QoS 1 and 2.
  ASSERT_EQ(Pub("flows/ext1", "e1", 1), 0);
  ASSERT_EQ(Pub("flows/ext2", "e2", 2), 0);
  ASSERT_TRUE(WaitUntil([&] { return subscriber->PeekPublications("flows/+") == 2; }));
  // A retained document reaches a subscriber that comes later, flagged retained.
  // This publication's own PUBCOMP (an earlier flow's does not count): only
  // then does the broker hold it as retained.
  const int completed = diag_.CountProgress("PUBCOMP");
  publisher->Publish("TALVO/r1/full", TMQTTPublication::EncodeUTF8String("{\"id\":5}"), 2, true);
  ASSERT_TRUE(WaitUntil([&] { return diag_.CountProgress("PUBCOMP") > completed; }));
  auto late = Client(broker_->PlainPort());
  late->Subscribe("TALVO/+/full", 2);
  ASSERT_TRUE(WaitUntil([&] { return late->PeekPublications("TALVO/r1/full") == 1; })) << diag_.All();
  // Only a publication flagged as retained is taken here. Had it come as a live one, the list
  // would be empty and at(0) would throw, failing the test.
  EXPECT_EQ(late->ExtractRetainedPublications("TALVO/#").at(0).PayloadAsString(), "{\"id\":5}");
  EXPECT_TRUE(diag_.Failures().empty()) << diag_.All();
}

// Uses the broker as the reference for TopicNameMatchesTopicFilter. For example, "m/#" takes "m"
// itself as well as "m/b/c/d", "m/+" takes "m/b" but not "m", and "m/+/c" takes "m//c" because an
// empty level counts as a level.
TEST_F(MqttMosquitto, TopicRulesAgreeWithTheBroker) {
  const std::vector<std::string> filters{"m/#", "m/+", "m/+/c", "+/b", "m/b/c", "x/+/+/#"};
  const std::vector<std::string> names{"m", "m/b", "m/b/c", "m/b/c/d", "q/b", "m//c", "x/1/2", "x/1/2/3"};
  // One client per filter keeps the inboxes apart. On a shared client, "m/b" could have come
  // through "m/#", "m/+" or "+/b" without showing which.
  std::vector<std::unique_ptr<TMQTTClient>> subscribers;
  for (const auto& f : filters) {
    subscribers.push_back(Client(broker_->PlainPort()));
    subscribers.back()->Subscribe(f, 1);
  }
  // Every subscription granted before anything is published.
  ASSERT_TRUE(WaitUntil([&] { return diag_.CountProgress("SUBACK") == static_cast<int>(filters.size()); }));
  auto publisher = Client(broker_->PlainPort());
  for (const auto& n : names) publisher->Publish(n, TMQTTPublication::EncodeUTF8String(n), 1, false);
  // The last name goes to every "#"-style filter: wait for it on "m/#".
  ASSERT_TRUE(WaitUntil([&] { return subscribers[0]->PeekPublications("m/b/c/d") == 1; })) << diag_.All();
  // Waits for the expected arrivals first, since a count of 0 says nothing while deliveries are
  // still under way.
  for (std::size_t i = 0; i < filters.size(); ++i) {
    for (const auto& n : names) {
      const bool expected = TMQTTClient::TopicNameMatchesTopicFilter(n, filters[i]);
      if (expected) ASSERT_TRUE(WaitUntil([&] { return subscribers[i]->PeekPublications(n) == 1; })) << n << " " << filters[i];
    }
  }
  // What the matcher refuses never came (every expected one has arrived by now).
  for (std::size_t i = 0; i < filters.size(); ++i)
    for (const auto& n : names)
      EXPECT_EQ(subscribers[i]->PeekPublications(n), TMQTTClient::TopicNameMatchesTopicFilter(n, filters[i]) ? 1 : 0)
          << n << " ~ " << filters[i];
}

TEST_F(MqttMosquitto, ConnackCodesAndCredentials) {
  // An accepted login on the same port shows that the refusals below come from the credentials and
  // not from the listener.
  auto good = Client(broker_->PasswordPort(), false, "127.0.0.1", TMosquittoBroker::kUser, TMosquittoBroker::kPassword);
  ASSERT_TRUE(WaitUntil([&] { return good->MQTTConnected(); })) << diag_.All();
  EXPECT_EQ(good->MQTTConnackReturnCode(), 0);
  // The cases are a known user with a wrong password, no credentials at all, and the right
  // password without a user.
  for (const auto& [user, password] : std::vector<std::pair<std::string, std::string>>{
           {TMosquittoBroker::kUser, "wrong"}, {"", ""}, {"", TMosquittoBroker::kPassword}}) {
    TDiagnostics diag;
    TMQTTClient bad(true, "127.0.0.1", broker_->PasswordPort(), false, user, password, true, diag.Procedure());
    bad.StartInTestMode();
    // In test mode the client is expected to end by itself after the refusal, so the checks below
    // read a final state.
    ASSERT_TRUE(bad.WaitForEnd(15000));
    EXPECT_FALSE(bad.MQTTConnected());
    EXPECT_TRUE(diag.HasFailure("MQTT Connection Rejected: ")) << diag.All();
    // The password never shows in a message.
    for (const auto& f : diag.Failures()) EXPECT_EQ(f.find(TMosquittoBroker::kPassword), std::string::npos);
  }
}

TEST_F(MqttMosquitto, TLSChecksTheBrokersNameAndCertificate) {
  // The certificate has to hold for a host name as well as for an IP address.
  for (const std::string host : {"localhost", "127.0.0.1"}) {
    auto c = Client(broker_->TLSPort(), true, host);
    ASSERT_TRUE(WaitUntil([&] { return c->MQTTConnected(); })) << host << diag_.All();
    EXPECT_TRUE(c->MQTTSSL());
  }
  // A null CAFile keeps the test CA from SetUp, so the first row can fail only on the host name.
  // The second uses the good port with an empty trust store.
  struct {
    uint16_t Port;
    bool TLS;
    const char* CAFile;
  } refused[] = {
      {broker_->WrongHostPort(), true, nullptr},  // signed by the CA, for another host
      {broker_->TLSPort(), true, "/dev/null"},    // a CA we do not trust
  };
  for (const auto& r : refused) {
    if (r.CAFile != nullptr) ::setenv("SSL_CERT_FILE", r.CAFile, 1);
    TDiagnostics diag;
    TMQTTClient c(true, "localhost", r.Port, r.TLS, "", "", true, diag.Procedure());
    c.StartInTestMode();
    ASSERT_TRUE(c.WaitForEnd(15000));
    // The refusal has to come during the TLS handshake, before any MQTT session exists.
    EXPECT_EQ(c.MQTTSessions(), 0u);
    EXPECT_TRUE(diag.HasFailure("certificate verification")) << diag.All();
    ::setenv("SSL_CERT_FILE", broker_->CAFile().c_str(), 1);
  }
}

TEST_F(MqttMosquitto, KeepAlivePingsAreAnswered) {
  test::TSharedFakeClock clock;
  // Built directly because Client() starts the client at once, and here the interval is set before
  // Start.
  auto c = std::make_unique<TMQTTClient>(true, "127.0.0.1", broker_->PlainPort(), false, "", "", true,
                                         diag_.Procedure(), TMQTTLimits{}, &clock);
  c->SetKeepAliveInterval(15);
  c->Start();
  ASSERT_TRUE(WaitUntil([&] { return c->MQTTConnected(); }));
  for (int i = 0; i < 3; ++i) {
    // 16 s is one second past the 15 s interval, so a ping falls due without any real waiting.
    clock.Advance(16000);  // the broker itself sees a link that talks in time
    ASSERT_TRUE(WaitUntil([&] { return diag_.HasProgress("PINGRESP"); }));
  }
  clock.Advance(16000);
  EXPECT_TRUE(WaitUntil([&] { return c->MQTTConnected(); }));
  // MQTTConnected alone would also be true after a drop and a reconnect, but then the count would
  // be 2.
  EXPECT_EQ(c->MQTTSessions(), 1u);  // never reconnected
  EXPECT_TRUE(diag_.Failures().empty()) << diag_.All();
}

TEST_F(MqttMosquitto, ReconnectResubscribesAndAKeptSessionResumes) {
  auto fresh = Client(broker_->PlainPort());
  auto kept = Client(broker_->PlainPort(), false, "127.0.0.1", "", "", false);
  fresh->Subscribe("again/#", 1);
  kept->Subscribe("kept/#", 1);
  ASSERT_TRUE(WaitUntil([&] { return fresh->MQTTConnected() && kept->MQTTConnected(); }));
  ASSERT_TRUE(WaitUntil([&] { return diag_.HasProgress("SUBACK #"); }));
  // Publishes again on each try, because a message that reaches the broker before the subscription
  // is granted is not delivered later. Its arrival proves that the kept session holds the
  // subscription before the broker stops.
  ASSERT_TRUE(WaitUntil([&] {
    Pub("kept/probe", "p", 1);
    return kept->PeekPublications("kept/probe") > 0 && fresh->MQTTConnected();
  }));
  EXPECT_FALSE(kept->MQTTSessionResumed());
  broker_->Stop();
  // Both clients must have noticed the loss before the broker returns.
  ASSERT_TRUE(WaitUntil([&] { return !fresh->MQTTConnected() && !kept->MQTTConnected(); }));
  // The clients keep the port they were built with, so the restarted broker has to listen on the
  // same one.
  ASSERT_TRUE(broker_->Start()) << broker_->Output();
  ASSERT_TRUE(WaitUntil([&] { return fresh->MQTTSessions() == 2 && kept->MQTTSessions() == 2; })) << diag_.All();
  EXPECT_TRUE(kept->MQTTSessionResumed());  // persisted by the broker across its restart
  EXPECT_FALSE(fresh->MQTTSessionResumed());
  // The broker forgot this clean session's subscription, so a message arrives only once the client
  // has subscribed again. Several tries may get through, hence more than 0 and not exactly 1.
  ASSERT_TRUE(WaitUntil([&] {
    Pub("again/x", "1", 1);
    return fresh->PeekPublications("again/x") > 0;
  }));
  ASSERT_TRUE(WaitUntil([&] {
    Pub("kept/x", "1", 1);
    return kept->PeekPublications("kept/x") > 0;
  }));
}

}  // namespace
}  // namespace mrl
