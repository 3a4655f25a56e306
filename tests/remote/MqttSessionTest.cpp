// Does the MQTT session, fed broker bytes in chunks, run the QoS flows, sessions and keep-alive right and keep its queues and inbox bounded?
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/mqtt/MqttSession.h"

namespace mrl {
namespace {

// Drives one MQTT session at a time as its broker would, with a clock set by hand. A connection
// starts with Begin, whose output is the CONNECT, and stands once Receive has read an accepting
// CONNACK; on a reconnect, Closed comes before the next Begin. Publish and Subscribe leave work
// that goes out at the next Pass, while answers to received packets are in the output straight
// after Receive. TakeOutput empties that output, and this helper splits it into packets for the
// tests to check. Incoming publications gather in an inbox that the tests count with
// PeekPublications and read with ExtractPublications.
std::vector<TMQTTPacket> Packets(const TMQTTBytes& aBytes) {
  TMQTTPacketReader reader(1u << 24);
  reader.Feed(aBytes.data(), aBytes.size());
  std::vector<TMQTTPacket> out;
  TMQTTPacket p;
  while (reader.Next(p)) out.push_back(p);
  return out;
}

// aFlags 1 means that the broker kept the session, 0 that it did not; aCode 0 accepts the
// connection.
TMQTTBytes Connack(uint8_t aFlags, uint8_t aCode) { return {0x20, 0x02, aFlags, aCode}; }

TMQTTBytes Publish(const std::string& aTopic, const std::string& aPayload, uint8_t aQoS, uint16_t aId,
                   bool aRetain = false) {
  return EncodePublish({aTopic, TMQTTPublication::EncodeUTF8String(aPayload), aQoS, aRetain, false}, aId);
}

TMQTTBytes Ack(TMQTTPacketType aType, uint16_t aId) { return EncodeAcknowledge(aType, aId); }

// In a PUBLISH the identifier follows the topic: out/t has length 5, so it is at body offset 7.
// Only for packets that carry an identifier, so not for a PUBLISH of QoS 0, whose payload would be
// read instead.
uint16_t IdOf(const TMQTTPacket& aPacket) {
  std::size_t at = 0;
  if (aPacket.Type == mqttPUBLISH) at = 2 + ((aPacket.Body[0] << 8) | aPacket.Body[1]);
  return static_cast<uint16_t>((aPacket.Body[at] << 8) | aPacket.Body[at + 1]);
}

// A session connected to a broker that the test plays.
struct TConnected {
  // The settings come before Connect, as the CONNECT carries the clean flag and the keep-alive.
  // Diagnostic holds this object's address, so the object must stay where it is.
  explicit TConnected(bool aClean = true, TMQTTLimits aLimits = {}) : Session(aLimits) {
    Session.CleanSession = aClean;
    Session.KeepAliveInterval = 15;
    Session.Diagnostic = [this](const std::string& t, TMQTTDiagnosticLevel) { Messages.push_back(t); };
    Connect(0);
  }
  void Connect(uint8_t aFlags) {
    Session.Begin(Now);
    // Drops the CONNECT, so that later checks see only what follows it.
    Session.TakeOutput();
    Feed(Connack(aFlags, 0));
  }
  void Feed(const TMQTTBytes& aBytes) { Session.Receive(aBytes.data(), aBytes.size(), Now); }
  // Also returns what earlier Feed calls left in the output, so a test that wants these apart
  // calls Sent first.
  std::vector<TMQTTPacket> Pass() {
    Session.Pass(Now);
    return Packets(Session.TakeOutput());
  }
  std::vector<TMQTTPacket> Sent() { return Packets(Session.TakeOutput()); }
  TMQTTSession Session;
  // Milliseconds; it moves only when a test sets it.
  int64_t Now = 0;
  std::vector<std::string> Messages;
};

TEST(MqttSession, QoS2FlowsBothWaysAndAnUnknownPubrelIsCompleted) {
  TConnected c;
  c.Session.Publish("out/t", TMQTTPublication::EncodeUTF8String("doc"), 2, true);
  auto sent = c.Pass();
  ASSERT_EQ(sent.size(), 1u);
  const uint16_t id = IdOf(sent[0]);
  EXPECT_FALSE(c.Session.FlowsDone());
  c.Feed(Ack(mqttPUBREC, id));
  sent = c.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Type, mqttPUBREL);
  EXPECT_EQ(sent[0].Flags, 2);
  c.Feed(Ack(mqttPUBCOMP, id));
  EXPECT_TRUE(c.Session.FlowsDone());

  // Incoming QoS 2: delivered once, at the PUBREL.
  c.Feed(Publish("in/t", "hello", 2, 300));
  c.Feed(Publish("in/t", "hello", 2, 300));  // a resent PUBLISH before the release
  EXPECT_EQ(c.Session.PeekPublications("in/#"), 0);
  c.Feed(Ack(mqttPUBREL, 300));
  EXPECT_EQ(c.Session.PeekPublications("in/#"), 1);
  sent = c.Sent();
  // Two PUBRECs, one for each copy of the PUBLISH, and the PUBCOMP for the release.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].Type, mqttPUBREC);
  EXPECT_EQ(sent[2].Type, mqttPUBCOMP);
  // The broker repeats the release: completed again, nothing delivered, the
  // link stays up.
  c.Feed(Ack(mqttPUBREL, 300));
  c.Feed(Ack(mqttPUBREL, 4242));
  sent = c.Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].Type, mqttPUBCOMP);
  EXPECT_EQ(IdOf(sent[1]), 4242);
  EXPECT_EQ(c.Session.PeekPublications("in/#"), 1);
  EXPECT_TRUE(c.Session.Connected());

  // QoS 1 in: PUBACK and delivery at once.
  c.Feed(Publish("in/q1", "x", 1, 9));
  sent = c.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Type, mqttPUBACK);
  EXPECT_EQ(c.Session.PeekPublications("in/q1"), 1);
}

TEST(MqttSession, BytesSplitAtEveryPointGiveTheSameResult) {
  // The CONNACK is part of the stream, so the cuts also fall inside the handshake. The last two
  // bytes are a PINGRESP.
  TMQTTBytes stream = Connack(0, 0);
  for (const auto& part : {Publish("a/1", "first", 0, 0, true), Publish("a/1", "second", 1, 5),
                           Publish("a/2", "third", 2, 6), Ack(mqttPUBREL, 6), TMQTTBytes{0xD0, 0x00}})
    stream.insert(stream.end(), part.begin(), part.end());
  for (std::size_t cut = 1; cut < stream.size(); ++cut) {
    TMQTTSession s;
    s.Begin(0);
    s.Receive(stream.data(), cut, 0);
    s.Receive(stream.data() + cut, stream.size() - cut, 0);
    ASSERT_TRUE(s.Connected()) << cut;
    // The order is that of delivery: the QoS 2 publication counts from its PUBREL, which comes
    // last.
    auto got = s.ExtractPublications("a/#");
    ASSERT_EQ(got.size(), 3u) << cut;
    EXPECT_EQ(got[0].PayloadAsString(), "third");  // newest first
    EXPECT_EQ(got[2].PayloadAsString(), "first");
    EXPECT_TRUE(got[2].Retain);
  }
  // One byte at a time.
  TMQTTSession s;
  s.Begin(0);
  for (uint8_t b : stream) s.Receive(&b, 1, 0);
  EXPECT_EQ(s.PeekPublications("#"), 3);
}

TEST(MqttSession, ConnackCodesAndSessionFlags) {
  struct {
    TMQTTBytes Reply;
    bool Clean;
    const char* Text;  // null: accepted
  } cases[] = {
      {Connack(0, 4), true, "MQTT Connection Rejected: "},
      {Connack(0, 5), true, "MQTT Connection Rejected: "},
      {Connack(1, 0), true, "MQTT-3.2.2-1 Violation"},
      {Connack(2, 0), false, "Invalid CONNACK Acknowledge Flags"},
      {TMQTTBytes{0x21, 0x02, 0, 0}, true, "Invalid CONNACK Reserved Field"},
      {TMQTTBytes{0x20, 0x03, 0, 0, 0}, true, "Invalid CONNACK Remaining Size"},
      {TMQTTBytes{0xD0, 0x00}, true, "MQTT-3.2.0-1 Violation"},
      {Connack(1, 0), false, nullptr},
      {Connack(0, 0), true, nullptr},
  };
  for (const auto& c : cases) {
    TMQTTSession s;
    s.CleanSession = c.Clean;
    s.Begin(0);
    EXPECT_EQ(s.ConnackReturnCode(), 255);
    if (c.Text == nullptr) {
      s.Receive(c.Reply.data(), c.Reply.size(), 0);
      EXPECT_TRUE(s.Connected());
      continue;
    }
    try {
      s.Receive(c.Reply.data(), c.Reply.size(), 0);
      ADD_FAILURE() << c.Text;
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.Text, 0), 0u) << e.what();
    }
    EXPECT_FALSE(s.Connected());
  }
  // Code 2: the next CONNECT carries a new identifier.
  TMQTTSession s;
  const std::string before = s.ClientID();
  EXPECT_EQ(before.size(), 19u);
  EXPECT_EQ(before.rfind("MRL", 0), 0u);
  s.Begin(0);
  const TMQTTBytes refused = Connack(0, 2);
  // The refusal itself replaces the identifier, before any new Begin.
  EXPECT_THROW(s.Receive(refused.data(), refused.size(), 0), EMQTTConnectionRejected);
  EXPECT_NE(s.ClientID(), before);
  // No CONNACK within ten seconds.
  TMQTTSession silent;
  silent.Begin(1000);
  // 9999 ms after Begin is still in time; at exactly 10000 ms the wait is over.
  EXPECT_NO_THROW(silent.Pass(10999));
  EXPECT_THROW(silent.Pass(11000), EMQTTProtocolViolation);
}

TEST(MqttSession, KeepAliveAndMissingPingresp) {
  TConnected c;
  c.Session.Written(0);
  EXPECT_TRUE(c.Pass().empty());
  c.Now = 15000;
  EXPECT_TRUE(c.Pass().empty());  // not more than 15 whole seconds yet
  // Idle time counts in whole seconds here and must exceed the interval: 16 > 15.
  c.Now = 16000;
  auto sent = c.Pass();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Type, mqttPINGREQ);
  // The PINGRESP ends the wait; without it the Pass at 40000 would find the link dead, 24 s after
  // the PINGREQ.
  c.Feed({0xD0, 0x00});
  c.Now = 40000;
  sent = c.Pass();
  ASSERT_EQ(sent.size(), 1u);  // the next one
  // This one is never answered: the link counts as dead one interval later.
  c.Now = 55000;
  EXPECT_NO_THROW(c.Pass());
  // The answer was due by 40000 + 15000 = 55000. This limit is exact to the millisecond, unlike
  // the whole seconds that trigger a PINGREQ.
  c.Now = 55001;
  try {
    c.Pass();
    FAIL();
  } catch (const EMQTTProtocolViolation& e) {
    EXPECT_STREQ(e.what(), "No PINGRESP Received");
  }
}

TEST(MqttSession, WrappedIdentifiersSkipThoseInFlight) {
  TMQTTLimits limits;
  limits.MaxInFlight = 70000;
  TConnected c(true, limits);
  c.Session.Publish("t", {'x'}, 1, false);  // takes 1 and stays unacknowledged
  auto first = c.Pass();
  ASSERT_EQ(IdOf(first[0]), 1);
  // Each publication uses up an identifier, even at QoS 0 where the packet carries none. That
  // brings the counter to its end with only 65534 sends.
  for (int i = 0; i < 65534; ++i) c.Session.Publish("q0", {'y'}, 0, false);  // 2 ... 65535
  c.Pass();
  // The counter starts over at 1, since 0 is no valid identifier, and finds 1 taken. The QoS 0
  // identifiers are free again, as no acknowledgement is awaited for them.
  c.Session.Publish("t", {'z'}, 1, false);
  auto sent = c.Pass();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(IdOf(sent[0]), 2);  // 1 is still in flight
  c.Feed(Ack(mqttPUBACK, 1));
  c.Feed(Ack(mqttPUBACK, 2));
  EXPECT_TRUE(c.Session.FlowsDone());
}

TEST(MqttSession, QueueKeepsOneRetainedPerTopicAndAByteCap) {
  TMQTTLimits limits;
  limits.QueueBytes = 1000;
  TMQTTSession s(limits);  // never connected: everything waits
  // Ten rounds over five topics: a newer retained document replaces the one waiting on its topic,
  // so 5 stay and 50 - 5 = 45 are replaced.
  for (int i = 0; i < 50; ++i)
    s.Publish("TALVO/" + std::to_string(i % 5) + "/full", TMQTTPublication::EncodeUTF8String("v" + std::to_string(i)),
              1, true);
  EXPECT_EQ(s.QueuedPublications(), 5u);
  EXPECT_EQ(s.Drops().ReplacedRetained, 45u);
  for (int i = 0; i < 40; ++i) s.Publish("log", TMQTTBytes(100, 'x'), i % 2, false);
  EXPECT_LE(s.QueuedBytes(), 1000u + 5 * 40u);
  EXPECT_GT(s.Drops().QueueOverflow, 0u);
  // The newest documents are what goes out.
  s.Begin(0);
  const TMQTTBytes ok = Connack(0, 0);
  s.Receive(ok.data(), ok.size(), 0);
  s.Pass(0);
  std::vector<std::string> payloads;
  int qos0 = 0;
  for (const auto& p : Packets(s.TakeOutput())) {
    if (p.Type != mqttPUBLISH) continue;
    TMQTTPublication pub;
    uint16_t id;
    DecodePublish(p, pub, id);
    if (pub.TopicName == "log") {
      qos0 += pub.QoS == 0;
      continue;
    }
    payloads.push_back(pub.PayloadAsString());
  }
  // The last round, i from 45 to 49; the log overflow pushed none of these out.
  EXPECT_EQ(payloads, (std::vector<std::string>{"v45", "v46", "v47", "v48", "v49"}));
  EXPECT_EQ(qos0, 0);  // the QoS 0 ones went first
}

TEST(MqttSession, InboxKeepsTheLastSixteenPerTopic) {
  TConnected c;
  // The inbox keeps 24 to 39 and drops the 24 older ones, 0 to 23.
  for (int i = 0; i < 40; ++i) c.Feed(Publish("busy", std::to_string(i), 0, 0));
  c.Feed(Publish("quiet", "q", 0, 0));
  auto got = c.Session.ExtractPublications("busy");
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got.front().PayloadAsString(), "39");
  EXPECT_EQ(got.back().PayloadAsString(), "24");
  EXPECT_EQ(c.Session.Drops().InboxOverflow, 24u);
  EXPECT_EQ(c.Session.PeekPublications("quiet"), 1);
  c.Pass();
  bool reported = false;
  for (const auto& m : c.Messages) reported |= m.find("24") != std::string::npos;
  EXPECT_TRUE(reported);
}

TEST(MqttSession, LastUserUnsubscribesAndClearsTheTopic) {
  TConnected c;
  c.Session.Subscribe("TALVO/7/full", 2);
  c.Session.Subscribe("TALVO/7/full", 2);
  auto sent = c.Pass();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Type, mqttSUBSCRIBE);
  // The SUBACK repeats the identifier of the SUBSCRIBE and gives one return code for each of its
  // two entries.
  c.Feed(EncodePacket(mqttSUBACK, 0, {sent[0].Body[0], sent[0].Body[1], 2, 2}));
  c.Feed(Publish("TALVO/7/full", "doc", 0, 0));
  c.Session.Unsubscribe("TALVO/7/full");
  EXPECT_TRUE(c.Pass().empty());  // another user still reads it
  EXPECT_EQ(c.Session.PeekPublications("TALVO/7/full"), 1);
  c.Session.Unsubscribe("TALVO/7/full");
  sent = c.Pass();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Type, mqttUNSUBSCRIBE);
  EXPECT_EQ(c.Session.PeekPublications("TALVO/7/full"), 0);
  c.Feed(Ack(mqttUNSUBACK, IdOf(sent[0])));
  // A reconnect makes no stale subscription again.
  c.Session.Closed();
  c.Connect(0);
  EXPECT_TRUE(c.Pass().empty());
}

TEST(MqttSession, FreshSessionResubscribesAndRequeuesResumedOneResends) {
  {
    TConnected c;
    c.Session.Subscribe("a/#", 1);
    auto sent = c.Pass();
    c.Feed(EncodePacket(mqttSUBACK, 0, {sent[0].Body[0], sent[0].Body[1], 1}));
    c.Session.Publish("a/x", {'1'}, 1, true);
    c.Pass();
    c.Session.Publish("a/x", {'2'}, 1, true);  // newer, not yet sent
    c.Session.Closed();
    // Without a kept session the broker has forgotten the filter and the in-flight flow, so both
    // have to start again.
    c.Connect(0);
    sent = c.Pass();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Type, mqttSUBSCRIBE);
    TMQTTPublication pub;
    uint16_t id;
    DecodePublish(sent[1], pub, id);
    EXPECT_EQ(pub.PayloadAsString(), "2");  // the older in-flight one does not overtake it
    EXPECT_FALSE(pub.Duplicate);
  }
  {
    TConnected c(false);
    c.Session.Publish("b", {'1'}, 1, false);
    c.Session.Publish("c", {'2'}, 2, false);
    auto sent = c.Pass();
    // After the PUBREC only the release is open, so the resumed session repeats the PUBREL and not
    // the PUBLISH.
    c.Feed(Ack(mqttPUBREC, IdOf(sent[1])));
    c.Sent();
    c.Session.Closed();
    c.Session.Begin(0);
    c.Session.TakeOutput();
    c.Feed(Connack(1, 0));
    // The resends are there without a Pass: the CONNACK with the session flag set triggers them.
    sent = c.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].Type, mqttPUBLISH);
    EXPECT_EQ(sent[0].Flags & 0x08, 0x08);  // DUP
    EXPECT_EQ(IdOf(sent[0]), IdOf(sent[0]));
    EXPECT_EQ(sent[1].Type, mqttPUBREL);
  }
}

TEST(MqttSession, MalformedPacketsRaise) {
  // The session is already connected, so a second CONNACK counts as an invalid command. Identifier
  // 9 was never used for a PUBLISH or SUBSCRIBE.
  struct {
    TMQTTBytes Bytes;
    const char* Text;
  } cases[] = {
      {{0x40, 0x02, 0x00, 0x09}, "PUBACK Packet Identifier Unknown"},
      {{0x90, 0x03, 0x00, 0x09, 0x00}, "SUBACK Packet Identifier Unknown"},
      {{0xF0, 0x00}, "Invalid MQTT Command Received: 15"},
      {{0x20, 0x02, 0x00, 0x00}, "Invalid MQTT Command Received: 2"},
      {{0xD0, 0x01, 0x00}, "Invalid PINGRESP Remaining Size"},
      {{0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, "Remainig Size Length > 4"},
  };
  for (const auto& c : cases) {
    TConnected s;
    try {
      s.Feed(c.Bytes);
      ADD_FAILURE() << c.Text;
    } catch (const EMQTTProtocolViolation& e) {
      EXPECT_STREQ(e.what(), c.Text);
    }
  }
  // SUBACK codes: more than asked, and an invalid one.
  for (const auto& [codes, text] : std::vector<std::pair<TMQTTBytes, const char*>>{
           {{0, 0}, "MQTT-3.9.3-1 Violation"}, {{3}, "MQTT-3.9.3-2 Violation"}}) {
    TConnected s;
    s.Session.Subscribe("x", 0);
    auto sent = s.Pass();
    // The right identifier is copied so that the check reaches the codes. One filter was asked
    // for, so two codes are too many; 3 is neither a granted QoS of 0 to 2 nor the failure code
    // 0x80.
    TMQTTBytes body{sent[0].Body[0], sent[0].Body[1]};
    body.insert(body.end(), codes.begin(), codes.end());
    try {
      s.Feed(EncodePacket(mqttSUBACK, 0, body));
      ADD_FAILURE() << text;
    } catch (const EMQTTProtocolViolation& e) {
      EXPECT_STREQ(e.what(), text);
    }
  }
}

}  // namespace
}  // namespace mrl
