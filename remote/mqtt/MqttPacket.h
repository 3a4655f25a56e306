#pragma once
// MQTT 3.1.1 framing as pure functions: the packets the client sends, the
// decoder of received bytes (fed in any chunks, a packet split across reads
// waits for its rest) and the checks of the received packets. No socket, no
// thread, no clock.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

// A malformed or unexpected packet, or a request that breaks a protocol rule;
// the text names the broken rule.
class EMQTTProtocolViolation : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// The broker refused the connection or answered with an impossible session
// state.
class EMQTTConnectionRejected : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TMQTTBytes = std::vector<uint8_t>;

struct TMQTTSubscription {
  std::string TopicFilter;
  uint8_t QoS = 0;  // requested maximum, granted QoS, or 255 for an unsubscribe request
};

struct TMQTTPublication {
  std::string TopicName;
  TMQTTBytes Payload;
  uint8_t QoS = 0;
  bool Retain = false;
  bool Duplicate = false;

  // The UTF-8 bytes of a text (no byte-order mark, no length prefix).
  static TMQTTBytes EncodeUTF8String(std::string_view aString);
  std::string PayloadAsString() const;
};

enum TMQTTPacketType : uint8_t {
  mqttCONNECT = 1,
  mqttCONNACK = 2,
  mqttPUBLISH = 3,
  mqttPUBACK = 4,
  mqttPUBREC = 5,
  mqttPUBREL = 6,
  mqttPUBCOMP = 7,
  mqttSUBSCRIBE = 8,
  mqttSUBACK = 9,
  mqttUNSUBSCRIBE = 10,
  mqttUNSUBACK = 11,
  mqttPINGREQ = 12,
  mqttPINGRESP = 13,
  mqttDISCONNECT = 14,
};

// One received packet: the fixed header's type and flags, and the bytes
// behind the Remaining Length.
struct TMQTTPacket {
  uint8_t Type = 0;
  uint8_t Flags = 0;
  TMQTTBytes Body;
};

// The largest Remaining Length a received packet may carry unless the user
// of the decoder says otherwise.
inline constexpr std::size_t kMQTTDefaultMaxPacket = 1u << 20;
// The largest value four Remaining Length bytes hold.
inline constexpr uint32_t kMQTTMaxRemainingLength = 268435455u;

// 1 to 4 bytes, 7 bits each, least significant group first.
TMQTTBytes EncodeRemainingLength(uint64_t aLength);

// Splits received bytes into packets.
class TMQTTPacketReader {
 public:
  explicit TMQTTPacketReader(std::size_t aMaxRemainingLength = kMQTTDefaultMaxPacket)
      : maxRemaining_(aMaxRemainingLength) {}
  void Feed(const uint8_t* aData, std::size_t aSize);
  // True with the next whole packet; false while its bytes have not all
  // arrived. Raises EMQTTProtocolViolation for a Remaining Length of more
  // than four bytes or above the limit; the reader is then unusable until
  // Clear.
  bool Next(TMQTTPacket& aPacket);
  void Clear();
  std::size_t Buffered() const { return buffer_.size() - start_; }
  // How many more bytes a read may hand in: the rest of the largest packet
  // the reader accepts (its header and body) behind what it holds. Reading
  // no more than that bounds the reader, and a header that announces more
  // is refused before its body is read.
  std::size_t Room() const {
    const std::size_t most = maxRemaining_ + kMQTTMaxHeader;
    return Buffered() < most ? most - Buffered() : 1;
  }
  // The type byte and four length bytes.
  static constexpr std::size_t kMQTTMaxHeader = 5;

 private:
  std::size_t maxRemaining_;
  TMQTTBytes buffer_;
  std::size_t start_ = 0;
};

// Packets the client sends. Each raises EMQTTProtocolViolation for what the
// standard forbids.
TMQTTBytes EncodeConnect(std::string_view aClientID, std::string_view aUsername, std::string_view aPassword,
                         bool aCleanSession, uint16_t aKeepAlive);
TMQTTBytes EncodeSubscribe(uint16_t aIdentifier, const std::vector<TMQTTSubscription>& aSubscriptions);
TMQTTBytes EncodeUnsubscribe(uint16_t aIdentifier, const std::vector<TMQTTSubscription>& aRequests);
// The identifier goes out only with QoS 1 and 2.
TMQTTBytes EncodePublish(const TMQTTPublication& aPublication, uint16_t aIdentifier);
// PUBACK, PUBREC, PUBREL (flags 2) and PUBCOMP.
TMQTTBytes EncodeAcknowledge(TMQTTPacketType aType, uint16_t aIdentifier);
TMQTTBytes EncodePingreq();
TMQTTBytes EncodeDisconnect();
// Some brokers close the link on a packet they did not expect, so a test
// broker can also build the replies.
TMQTTBytes EncodePacket(uint8_t aType, uint8_t aFlags, const TMQTTBytes& aBody);

// Received packets.
struct TMQTTConnack {
  uint8_t AcknowledgeFlags = 0;
  uint8_t ReturnCode = 0;
};
// Checks type, flags and length (not the return code).
TMQTTConnack DecodeConnack(const TMQTTPacket& aPacket);
// A PUBLISH: its publication and (QoS 1, 2) identifier.
void DecodePublish(const TMQTTPacket& aPacket, TMQTTPublication& aPublication, uint16_t& aIdentifier);
// PUBACK, PUBREC, PUBREL, PUBCOMP, UNSUBACK: the identifier after the checks
// of flags and length.
uint16_t DecodeAcknowledge(const TMQTTPacket& aPacket, TMQTTPacketType aType);
// A SUBACK: its identifier and return codes (codes checked by the session,
// which knows the request).
uint16_t DecodeSuback(const TMQTTPacket& aPacket, std::vector<uint8_t>& aCodes);
void DecodePingresp(const TMQTTPacket& aPacket);

// Topic rules. Levels are the pieces between "/" (an empty piece is a level),
// numbered from 1.
bool MQTTGetSubTopic(std::string_view aFullTopic, int aLevel, std::string& aSubTopic);
bool MQTTTopicNameMatchesTopicFilter(std::string_view aTopicName, std::string_view aTopicFilter);
void MQTTValidateTopicFilter(std::string_view aTopicFilter);
void MQTTValidateTopicName(std::string_view aTopicName);

}  // namespace mrl
