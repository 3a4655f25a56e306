// Does the MQTT codec frame, split and check packets as MQTT 3.1.1 lays them out, and do the topic rules hold?
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "remote/mqtt/MqttPacket.h"

namespace mrl {
namespace {

// Checks the MQTT codec against literal bytes and exact error texts. Encoders turn publications
// and requests into wire bytes and throw EMQTTProtocolViolation for requests that break a rule;
// the reader cuts a byte stream back into packets, which the Decode functions then check and
// unpack. The topic tests run the matching and validation functions on plain strings. Many rules
// sit in tables with one row per case, and the tests share no state.
TEST(MqttPacket, RemainingLengthTakesAtMostFourBytes) {
  struct {
    uint64_t Length;
    std::vector<uint8_t> Bytes;
  } cases[] = {{0, {0x00}},
               {127, {0x7F}},
               {128, {0x80, 0x01}},
               {16383, {0xFF, 0x7F}},
               {16384, {0x80, 0x80, 0x01}},
               {268435455, {0xFF, 0xFF, 0xFF, 0x7F}}};
  // Each byte holds seven bits, lowest first, and its top bit says that another follows: 128 is 0
  // + 1 * 128, so 0x80 then 0x01.
  for (const auto& c : cases) EXPECT_EQ(EncodeRemainingLength(c.Length), c.Bytes) << c.Length;
  try {
    // This is 128 to the fourth power, the first length that four bytes cannot hold.
    EncodeRemainingLength(268435456);
    FAIL();
  } catch (const EMQTTProtocolViolation& e) {
    EXPECT_STREQ(e.what(), "Remaining Size Length > 4");
  }
}

TEST(MqttPacket, ReaderWaitsForSplitPacketsAndRefusesLongLengths) {
  TMQTTPublication p{"a/b", TMQTTPublication::EncodeUTF8String("hello"), 1, true, false};
  // The PUBLISH takes 14 bytes: 2 of fixed header, 5 for the topic with its length prefix, 2 for
  // the identifier and 5 of payload. With the 2 of the PINGREQ, the cuts run from 0 to 16.
  TMQTTBytes wire = EncodePublish(p, 7);
  const TMQTTBytes ping = EncodePingreq();
  wire.insert(wire.end(), ping.begin(), ping.end());
  // Every split point gives the same two packets.
  for (std::size_t cut = 0; cut <= wire.size(); ++cut) {
    TMQTTPacketReader reader;
    std::vector<TMQTTPacket> got;
    TMQTTPacket packet;
    reader.Feed(wire.data(), cut);
    while (reader.Next(packet)) got.push_back(packet);
    reader.Feed(wire.data() + cut, wire.size() - cut);
    while (reader.Next(packet)) got.push_back(packet);
    ASSERT_EQ(got.size(), 2u) << cut;
    TMQTTPublication back;
    uint16_t id = 0;
    DecodePublish(got[0], back, id);
    EXPECT_EQ(back.TopicName, "a/b");
    EXPECT_EQ(back.PayloadAsString(), "hello");
    EXPECT_EQ(id, 7);
    EXPECT_TRUE(back.Retain);
    EXPECT_EQ(got[1].Type, mqttPINGREQ);
  }
  // A fifth length byte.
  TMQTTPacketReader reader;
  // All four 0xFF bytes have the continuation bit set, so the length runs into a fifth byte.
  const uint8_t five[] = {0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
  reader.Feed(five, sizeof five);
  TMQTTPacket packet;
  try {
    reader.Next(packet);
    FAIL();
  } catch (const EMQTTProtocolViolation& e) {
    EXPECT_STREQ(e.what(), "Remainig Size Length > 4");
  }
  // Above the receive cap, refused before the body arrives.
  TMQTTPacketReader small(100);
  // 0xE5 0x00 reads as 101 + 0 * 128, one more than the 100 this reader accepts.
  const uint8_t big[] = {0x30, 0xE5, 0x00};
  small.Feed(big, sizeof big);
  EXPECT_THROW(small.Next(packet), EMQTTProtocolViolation);
}

TEST(MqttPacket, ConnectCarriesCredentialsOnlyAsTheRulesAllow) {
  // The flags follow the type byte, one length byte, the six bytes of the prefixed name MQTT and
  // the level byte. The index holds only while the remaining length is below 128 and fits one
  // byte.
  auto flags = [](const TMQTTBytes& b) { return b[9]; };
  EXPECT_EQ(flags(EncodeConnect("id", "", "", true, 60)), 0x02);
  EXPECT_EQ(flags(EncodeConnect("id", "user", "", false, 60)), 0x80);
  EXPECT_EQ(flags(EncodeConnect("id", "", "secret", true, 60)), 0x02);  // a password alone is not sent
  const TMQTTBytes both = EncodeConnect("id", "user", "pw", true, 0x1234);
  // User name 0x80, password 0x40 and clean session 0x02 together.
  EXPECT_EQ(flags(both), 0xC2);
  EXPECT_EQ(both[10], 0x12);
  EXPECT_EQ(both[11], 0x34);
  const std::string text(both.begin(), both.end());
  EXPECT_NE(text.find("user"), std::string::npos);
  EXPECT_NE(text.find("pw"), std::string::npos);
  EXPECT_EQ(text.find("secret"), std::string::npos);
}

TEST(MqttPacket, ReceivedPacketChecksNameTheBrokenRule) {
  struct {
    // The whole first byte: the type in the high four bits, the flags in the low four. 0x36 is
    // thus a PUBLISH with QoS 3, and 0x38 one with DUP set at QoS 0.
    uint8_t Header;
    TMQTTBytes Body;
    const char* Text;
  } cases[] = {
      {0x36, {0, 1, 'a', 0, 1}, "MQTT-3.3.1-4 Violation"},
      {0x38, {0, 1, 'a'}, "MQTT-3.3.1-2 Violation"},
      {0x30, {0, 3, 'a', '/', '#'}, "MQTT-3.3.2-2 Violation"},
      {0x30, {0, 0}, "MQTT-4.7.3-1 Violation"},
      {0x30, {0, 9, 'a'}, "Invalid PUBLISH Remaining Size"},
  };
  for (const auto& c : cases) {
    TMQTTPacket packet{static_cast<uint8_t>(c.Header >> 4), static_cast<uint8_t>(c.Header & 15), c.Body};
    TMQTTPublication p;
    uint16_t id;
    try {
      DecodePublish(packet, p, id);
      ADD_FAILURE() << c.Text;
    } catch (const EMQTTProtocolViolation& e) {
      EXPECT_STREQ(e.what(), c.Text);
    }
  }
  // A PUBREL must have flags 2 and the other types here 0; the body is the two-byte identifier and
  // nothing else.
  struct {
    TMQTTPacketType Type;
    uint8_t Flags;
    TMQTTBytes Body;
    const char* Text;
  } acks[] = {
      {mqttPUBACK, 1, {0, 1}, "Invalid PUBACK Reserved Field"},
      {mqttPUBACK, 0, {0}, "Invalid PUBACK Remaining Size"},
      {mqttPUBREC, 2, {0, 1}, "Invalid PUBREC Reserved"},
      {mqttPUBREL, 0, {0, 1}, "MQTT-3.6.1-1 Violation"},
      {mqttPUBCOMP, 0, {0, 1, 2}, "Invalid PUBCOMP Remaining Size"},
      {mqttUNSUBACK, 4, {0, 1}, "Invalid UNSUBACK Reserved Field"},
  };
  for (const auto& c : acks) {
    try {
      DecodeAcknowledge(TMQTTPacket{c.Type, c.Flags, c.Body}, c.Type);
      ADD_FAILURE() << c.Text;
    } catch (const EMQTTProtocolViolation& e) {
      EXPECT_STREQ(e.what(), c.Text);
    }
  }
  EXPECT_EQ(DecodeAcknowledge(TMQTTPacket{mqttPUBREL, 2, {0x12, 0x34}}, mqttPUBREL), 0x1234);
}

TEST(MqttPacket, RequestsBreakingTheRulesAreRefusedWhenBuilt) {
  EXPECT_THROW(EncodeSubscribe(1, {}), EMQTTProtocolViolation);
  EXPECT_THROW(EncodeSubscribe(1, {{"a", 3}}), EMQTTProtocolViolation);
  EXPECT_THROW(EncodeUnsubscribe(1, {}), EMQTTProtocolViolation);
  EXPECT_THROW(EncodePublish({"a", {}, 0, false, true}, 0), EMQTTProtocolViolation);
  EXPECT_THROW(EncodePublish({"a", {}, 3, false, false}, 0), EMQTTProtocolViolation);
  // QoS 0 carries no identifier.
  EXPECT_EQ(EncodePublish({"a", {'x'}, 0, false, false}, 99), (TMQTTBytes{0x30, 4, 0, 1, 'a', 'x'}));
}

// A # also matches its parent level, so a/# takes a. A + stands for exactly one level, which may
// be empty, as in a//b.
TEST(MqttTopic, MatchingFollowsTheLevels) {
  struct {
    const char* Name;
    const char* Filter;
    bool Match;
  } cases[] = {
      {"a", "a/#", true},      {"a/b", "a/#", true},  {"a/b/c", "a/#", true},   {"a/b", "a/+", true},
      {"a", "a/+", false},     {"a/b/c", "a/+", false}, {"a", "a/b", false},   {"anything/x", "#", true},
      {"a/b", "+/+", true},    {"a//b", "a/+/b", true}, {"A/b", "a/b", false}, {"a/b", "a/b/c", false},
      {"TALVO/7/full", "TALVO/+/full", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(MQTTTopicNameMatchesTopicFilter(c.Name, c.Filter), c.Match) << c.Name << " ~ " << c.Filter;
}

TEST(MqttTopic, FiltersAndNamesAreValidated) {
  struct {
    const char* Filter;
    const char* Text;  // null: valid
  } filters[] = {{"a/+b", "MQTT-4.7.1-3 Violation"}, {"+a", "MQTT-4.7.1-3 Violation"},
                 {"a/#/b", "MQTT-4.7.1-2 Violation"}, {"#/a", "MQTT-4.7.1-2 Violation"},
                 {"a#", "MQTT-4.7.1-2 Violation"},   {"", "MQTT-4.7.3-1 Violation"},
                 {"#", nullptr},                     {"+", nullptr},
                 {"a/+/c", nullptr},                 {"a/#", nullptr}};
  for (const auto& c : filters) {
    if (c.Text == nullptr) {
      EXPECT_NO_THROW(MQTTValidateTopicFilter(c.Filter)) << c.Filter;
      continue;
    }
    try {
      MQTTValidateTopicFilter(c.Filter);
      ADD_FAILURE() << c.Filter;
    } catch (const EMQTTProtocolViolation& e) {
      EXPECT_STREQ(e.what(), c.Text) << c.Filter;
    }
  }
  EXPECT_THROW(MQTTValidateTopicName("a/+/c"), EMQTTProtocolViolation);
  // One byte more than the two-byte length prefix can express, 65535.
  EXPECT_THROW(MQTTValidateTopicFilter(std::string(65536, 'a')), EMQTTProtocolViolation);
  std::string level;
  // Levels are counted from 1.
  EXPECT_TRUE(MQTTGetSubTopic("TALVO/42/full", 2, level));
  EXPECT_EQ(level, "42");
  // An empty level counts as found; only a level past the end gives false.
  EXPECT_TRUE(MQTTGetSubTopic("a//b", 2, level));
  EXPECT_EQ(level, "");
  EXPECT_FALSE(MQTTGetSubTopic("a/b", 3, level));
}

}  // namespace
}  // namespace mrl
