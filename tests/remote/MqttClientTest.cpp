// Does the MQTT client thread survive a hostile broker (malformed, split, unknown or missing replies) by reconnecting, and does the pool share and end its clients?
#include <gtest/gtest.h>

#include <atomic>

#include <memory>
#include <string>

#include "peers/MqttFakeBroker.h"
#include "remote/mqtt/MqttClient.h"
#include "remote/mqtt/MqttPool.h"
#include "tests/remote/MqttTestSupport.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;
using test::TDiagnostics;
using test::TFakeBroker;
using test::TFakeBrokerConnection;
using test::WaitUntil;

// A CONNACK packet: type byte, remaining length 2, no session flag, return code 0 for accepted.
const TMQTTBytes kAccepted{0x20, 0x02, 0x00, 0x00};

std::string ClientIdOf(const TMQTTPacket& aConnect) {
  // protocol name (6), level, flags, keep-alive: then the identifier.
  const std::size_t at = 10;
  // The length is stored high byte first, so the bytes 0x00 0x17 mean 23 characters. The packet
  // has to be a complete CONNECT, as the offsets are used without looking at the size.
  const std::size_t n = (aConnect.Body[at] << 8) | aConnect.Body[at + 1];
  return std::string(aConnect.Body.begin() + at + 2, aConnect.Body.begin() + at + 2 + n);
}

// The client is created idle and runs once Start is called, which lets a test change settings such
// as the keep-alive first. A clock passed in is used through its pointer and has to outlive the
// client.
std::unique_ptr<TMQTTClient> Client(uint16_t aPort, TDiagnostics& aDiag, const IClock* aClock = nullptr) {
  return std::make_unique<TMQTTClient>(true, "127.0.0.1", aPort, false, "", "", true, aDiag.Procedure(),
                                       TMQTTLimits{}, aClock);
}

TEST(MqttClient, MalformedRepliesCloseTheLinkAndTheClientComesBack) {
  // First, a remaining length whose fourth byte still announces another. Then a PUBACK for
  // identifier 0x0063, 99, which was never sent. Then type 14, DISCONNECT, which a broker may not
  // send. Last, a QoS 1 PUBLISH of 5 bytes: 2 for the topic length and 3 for the topic, which
  // leaves none for the packet identifier. The failure texts are compared as the client spells
  // them.
  struct {
    TMQTTBytes Reply;
    const char* Failure;
  } cases[] = {
      {{0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, "Remainig Size Length > 4"},
      {{0x40, 0x02, 0x00, 0x63}, "PUBACK Packet Identifier Unknown"},
      {{0xE0, 0x00}, "Invalid MQTT Command Received: 14"},
      {{0x33, 0x05, 0x00, 0x03, 'a', '/', '#'}, "Invalid PUBLISH Remaining Size"},
  };
  for (const auto& c : cases) {
    TFakeBroker broker([&](TFakeBrokerConnection& link, int index) {
      if (!link.ReadType(mqttCONNECT)) return;
      link.Send(kAccepted);
      // Only the first connection gets the bad reply. The second is accepted and left alone, so
      // the client must settle on it.
      if (index == 0) link.Send(c.Reply);
      // The broker keeps its end open, so that the link is closed by the client and not from this
      // side.
      link.WaitClosed(20s);
    });
    // Declared before the client, which reports to it from its own thread; locals are destroyed in
    // reverse order, so the client goes first.
    TDiagnostics diag;
    auto client = Client(broker.Port(), diag);
    client->Start();
    ASSERT_TRUE(broker.WaitConnections(2)) << c.Failure;
    EXPECT_TRUE(diag.HasFailure(c.Failure)) << diag.All();
    EXPECT_TRUE(WaitUntil([&] { return client->MQTTConnected(); }));
  }
}

TEST(MqttClient, RepliesSentByteByByteAreDecoded) {
  TFakeBroker broker([&](TFakeBrokerConnection& link, int) {
    if (!link.ReadType(mqttCONNECT)) return;
    TMQTTBytes all = kAccepted;
    const TMQTTBytes publish =
        EncodePublish({"TALVO/1/full", TMQTTPublication::EncodeUTF8String("{\"id\":1}"), 1, true, false}, 513);
    all.insert(all.end(), publish.begin(), publish.end());
    // Sent one byte at a time, the packets can be split inside the header, the length, the topic
    // or the payload, and the client has to keep what it has until the rest arrives.
    for (uint8_t b : all) link.Send({b});
    auto ack = link.ReadType(mqttPUBACK);
    // Sent only after the PUBACK, so once "done" is seen, the QoS 1 message has been decoded,
    // stored and acknowledged.
    if (ack) link.Send(EncodePublish({"done", {}, 0, false, false}, 0));
    link.WaitClosed(20s);
  });
  TDiagnostics diag;
  auto client = Client(broker.Port(), diag);
  client->Start();
  ASSERT_TRUE(WaitUntil([&] { return client->PeekPublications("done") == 1; })) << diag.All();
  // The plus sign stands for exactly one topic level, here the "1" in the middle.
  auto got = client->ExtractPublications("TALVO/+/full");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].PayloadAsString(), "{\"id\":1}");
  EXPECT_EQ(broker.Connections(), 1);
}

TEST(MqttClient, UnknownPubrelIsCompletedWithoutReconnecting) {
  std::atomic<bool> completed{false};
  TFakeBroker broker([&](TFakeBrokerConnection& link, int) {
    if (!link.ReadType(mqttCONNECT)) return;
    link.Send(kAccepted);
    // No publication 77 was ever sent. The client still has to answer with a PUBCOMP carrying 77,
    // since a broker that gets none would keep the exchange open.
    link.Send(EncodeAcknowledge(mqttPUBREL, 77));
    auto comp = link.ReadType(mqttPUBCOMP);
    completed = comp && comp->Body == TMQTTBytes{0, 77};
    link.WaitClosed(20s);
  });
  TDiagnostics diag;
  auto client = Client(broker.Port(), diag);
  client->Start();
  ASSERT_TRUE(WaitUntil([&] { return completed.load(); })) << diag.All();
  client->Ping();
  EXPECT_TRUE(WaitUntil([&] { return diag.HasProgress("PINGREQ") || diag.HasProgress("PINGREQ"); }));
  // One connection and no failure show that the stray packet was handled on the same link and not
  // by reconnecting.
  EXPECT_EQ(broker.Connections(), 1);
  EXPECT_TRUE(diag.Failures().empty()) << diag.All();
}

TEST(MqttClient, MissingPingrespMakesTheClientReconnect) {
  test::TSharedFakeClock clock;
  std::atomic<int> pings{0};
  TFakeBroker broker([&](TFakeBrokerConnection& link, int index) {
    if (!link.ReadType(mqttCONNECT)) return;
    link.Send(kAccepted);
    // Taking the ping without answering leaves the client waiting; a later connection is not
    // counted.
    if (index == 0 && link.ReadType(mqttPINGREQ, 20s)) ++pings;  // never answered
    link.WaitClosed(30s);
  });
  TDiagnostics diag;
  auto client = Client(broker.Port(), diag, &clock);
  client->SetKeepAliveInterval(10);
  // An interval of 10 is raised to 15, so all the times below count from 15 s.
  EXPECT_EQ(client->KeepAliveInterval(), 15);
  client->Start();
  // The clock may move only after this. A jump of 16 s during the handshake would run into the
  // time-out for the CONNACK instead.
  ASSERT_TRUE(WaitUntil([&] { return client->MQTTConnected(); }));
  // 16 s is just past the 15 s interval, so a PINGREQ is due.
  clock.Advance(16000);
  ASSERT_TRUE(WaitUntil([&] { return pings.load() == 1; }));
  EXPECT_EQ(broker.Connections(), 1);
  // Exactly 15 s after the ping is not yet too late. The 300 ms below are real time, to give a
  // wrong reconnect the chance to show. The next step brings the total to 16,001 ms, and then the
  // failure must come.
  clock.Advance(15000);
  EXPECT_FALSE(broker.WaitConnections(2, 300ms));  // not before the interval has passed
  clock.Advance(1001);
  // The reconnect waits on the same clock.
  ASSERT_TRUE(WaitUntil([&] { return client->ReconnectAtMs() != 0; })) << diag.All();
  // Moves the clock by just what is left until the planned reconnect, so the test does not depend
  // on how long the client chooses to wait.
  clock.Advance(client->ReconnectAtMs() - clock.MonotonicMs());
  ASSERT_TRUE(broker.WaitConnections(2));
  EXPECT_TRUE(diag.HasFailure("No PINGRESP Received")) << diag.All();
}

TEST(MqttClient, RejectedIdentifierIsReplacedAndConnackTimeOut) {
  std::vector<std::string> ids;
  // The list is filled in the broker's callback and read by the test, so both sides take this
  // lock.
  std::mutex m;
  TFakeBroker broker([&](TFakeBrokerConnection& link, int index) {
    auto connect = link.ReadType(mqttCONNECT);
    if (!connect) return;
    {
      std::lock_guard lock(m);
      ids.push_back(ClientIdOf(*connect));
    }
    // Return code 2 means that the identifier was rejected. Retrying with the same one would be
    // refused again, so the client has to make up a new one before it reconnects.
    link.Send(index == 0 ? TMQTTBytes{0x20, 0x02, 0x00, 0x02} : kAccepted);
    link.WaitClosed(20s);
  });
  TDiagnostics diag;
  auto client = Client(broker.Port(), diag);
  client->Start();
  ASSERT_TRUE(WaitUntil([&] { return client->MQTTConnected(); })) << diag.All();
  std::lock_guard lock(m);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_EQ(client->MQTTClientID(), ids[1]);
  EXPECT_TRUE(diag.HasFailure("MQTT Connection Rejected: ")) << diag.All();

  // A broker that never answers CONNECT.
  test::TSharedFakeClock clock;
  // The clock moves only once the CONNECT has arrived: its send time is then taken.
  std::atomic<bool> connectHeard{false};
  TFakeBroker silent([&](TFakeBrokerConnection& link, int) {
    if (link.ReadType(mqttCONNECT)) connectHeard.store(true);
    link.WaitClosed(30s);
  });
  TDiagnostics diag2;
  auto quiet = Client(silent.Port(), diag2, &clock);
  quiet->StartInTestMode();
  ASSERT_TRUE(WaitUntil([&] { return connectHeard.load(); }));
  // 255 stands for no answer yet; it differs from 0, which would mean accepted.
  EXPECT_EQ(quiet->MQTTConnackReturnCode(), 255);
  // The full 10 s pass on the fake clock at once, while the wait in the next line is measured in
  // real time.
  clock.Advance(10000);
  ASSERT_TRUE(quiet->WaitForEnd(10000));  // test mode: ends after the first failure
  EXPECT_TRUE(diag2.HasFailure("No CONNACK Received")) << diag2.All();
}

TEST(MqttClient, TerminateEndsAClientStuckConnecting) {
  // A listener that never accepts: the connect itself waits.
  TDiagnostics diag;
  // Passing false starts the client without a call to Start, so it is already running when
  // Terminate is called.
  auto client = std::make_unique<TMQTTClient>(false, "10.255.255.1", 9, false, "", "", true, diag.Procedure());
  const auto start = std::chrono::steady_clock::now();
  client->Terminate();
  EXPECT_TRUE(client->WaitForEnd(2000));
  // Terminate has to break off the pending connect; sitting out a connect time-out would take
  // longer than this allows.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST(MqttPool, SharedClientUseCountsAndLastReleaseAbandons) {
  std::atomic<int> received{0};
  std::atomic<bool> disconnected{false};
  TFakeBroker broker([&](TFakeBrokerConnection& link, int) {
    if (!link.ReadType(mqttCONNECT)) return;
    link.Send(kAccepted);
    bool published = false;  // the clients with other settings end here too
    // The loop ends when the link closes or stays silent for 20 s.
    while (auto p = link.Read(20s)) {
      if (p->Type == mqttPUBLISH) {
        TMQTTPublication pub;
        uint16_t id;
        try {
          DecodePublish(*p, pub, id);
        } catch (const std::exception&) {
          return;  // the TLS client's handshake read as packets: not a client of this test
        }
        published = true;
        ++received;
        if (pub.QoS == 1) link.Send(EncodeAcknowledge(mqttPUBACK, id));
      }
      if (p->Type == mqttDISCONNECT) {
        // Clients with other settings may disconnect too. Only the link that carried the
        // publication counts, or the flag could be set too early.
        if (published) disconnected = true;
        return;
      }
    }
  });
  TDiagnostics diag;
  const uint16_t port = broker.Port();
  auto a = AcquireMQTTClient("127.0.0.1", port, false, "u", "p", true, diag.Procedure());
  // The diagnostic procedure differs from the first call's and the client is shared all the same,
  // so it is not one of the settings compared.
  auto b = AcquireMQTTClient("127.0.0.1", port, false, "u", "p", true, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->UseCount(), 2);
  // Any difference in the settings is another client.
  for (auto other : {AcquireMQTTClient("127.0.0.1", port, false, "u", "other", true, nullptr),
                     AcquireMQTTClient("127.0.0.1", port, true, "u", "p", true, nullptr),
                     AcquireMQTTClient("127.0.0.1", port, false, "u", "p", false, nullptr),
                     AcquireMQTTClient("LOCALHOST", port, false, "u", "p", true, nullptr)}) {
    // The host counts as text: LOCALHOST gets a client of its own even though it leads to the same
    // broker. Each one is released at once, so that only the shared client is left in the pool
    // count below.
    EXPECT_NE(other, a);
    ReleaseMQTTClient(other);
  }
  // The fingerprint joins host, port, user and password; the 0 and the final 1 are the two flags,
  // false and true.
  EXPECT_EQ(a->MQTTFingerprint(), "127.0.0.1:" + std::to_string(port) + " 0 u:p 1");
  // A private client is not the pool's.
  auto lone = std::make_shared<TMQTTClient>(true, "127.0.0.1", port, false, "u", "p", true, nullptr);
  ReleaseMQTTClient(lone);
  // Releasing a client that the pool never handed out does not take its count below zero.
  EXPECT_EQ(lone->UseCount(), 0);

  ReleaseMQTTClient(a);
  // Both pointers name one client, so releasing the first brings the count seen through the second
  // from 2 to 1.
  EXPECT_EQ(b->UseCount(), 1);
  EXPECT_EQ(MQTTPooledClients(), 1u);
  // Published right before the last release, with no wait for a connection or an acknowledgement,
  // so the message may still be queued when the client is given up.
  b->Publish("TALVO/9/full", TMQTTPublication::EncodeUTF8String("last"), 1, true);
  ReleaseMQTTClient(b);
  // The pool forgets the client at once, while the client itself goes on until its queue is sent;
  // during that time it is counted among the finishing ones.
  EXPECT_EQ(MQTTPooledClients(), 0u);
  // The abandoned client still sends what was queued, then disconnects and ends.
  ASSERT_TRUE(WaitUntil([&] { return disconnected.load(); })) << diag.All();
  // Exactly one: the queued message must be neither lost nor sent twice.
  EXPECT_EQ(received.load(), 1);
  EXPECT_TRUE(WaitUntil([&] { return MQTTFinishingClients() == 0; }));
  // A new acquisition makes a new client.
  auto c = AcquireMQTTClient("127.0.0.1", port, false, "u", "p", true, nullptr);
  EXPECT_EQ(c->UseCount(), 1);
  // Shutdown ends clients that are still in use; this one was never released. The test's own
  // pointer keeps the object alive, so its state can still be read.
  ShutdownMQTTClientPool(2000);
  EXPECT_TRUE(c->Finished());
  EXPECT_EQ(MQTTPooledClients(), 0u);
}

}  // namespace
}  // namespace mrl
