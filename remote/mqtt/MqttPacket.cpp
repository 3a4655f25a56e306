/*
 * Converts between MQTT messages and their bytes on the wire. Outgoing packets are assembled by
 * the Encode functions, which refuse invalid requests by exception before returning any bytes.
 * Incoming bytes are collected by Feed and cut into packets by Next; the caller then passes each
 * packet to the decoder for its type, which checks type, flags and size before it reads a field.
 * The reader's buffer and start offset are the state kept between calls, and they have no lock of
 * their own. The topic functions at the end serve both directions.
 */
#include "remote/mqtt/MqttPacket.h"

#include <cstring>

namespace mrl {

namespace {

// Being noreturn, it can end a branch such as the default case in DecodeAcknowledge without a
// return after it.
[[noreturn]] void Violation(const char* aText) { throw EMQTTProtocolViolation(aText); }

// High byte first, as MQTT sends its integers: 1883 goes out as 0x07 0x5B.
void PutUInt16(TMQTTBytes& aOut, uint16_t aValue) {
  aOut.push_back(static_cast<uint8_t>(aValue >> 8));
  aOut.push_back(static_cast<uint8_t>(aValue & 0xFF));
}

void PutString(TMQTTBytes& aOut, std::string_view aText) {
  // The length prefix has 16 bits and counts bytes, not characters. Without this check a text of
  // 65536 bytes would be announced with length 0.
  if (aText.size() > 65535) Violation("MQTT-1.5.3 Violation");
  PutUInt16(aOut, static_cast<uint16_t>(aText.size()));
  aOut.insert(aOut.end(), aText.begin(), aText.end());
}

// Does no bounds check: the caller must know that aAt + 1 lies inside the body, which is why the
// decoders test the size first.
uint16_t GetUInt16(const TMQTTBytes& aBody, std::size_t aAt) {
  return static_cast<uint16_t>((aBody[aAt] << 8) | aBody[aAt + 1]);
}

}  // namespace

// Copies the bytes unchanged and does not check that they are valid UTF-8.
TMQTTBytes TMQTTPublication::EncodeUTF8String(std::string_view aString) {
  return TMQTTBytes(aString.begin(), aString.end());
}

std::string TMQTTPublication::PayloadAsString() const { return std::string(Payload.begin(), Payload.end()); }

TMQTTBytes EncodeRemainingLength(uint64_t aLength) {
  if (aLength > kMQTTMaxRemainingLength) Violation("Remaining Size Length > 4");
  TMQTTBytes out;
  // The loop body runs at least once, so length 0 still yields one zero byte. For 321 the first
  // digit is 65 with the continuation bit, 0xC1, and the second is 2.
  do {
    uint8_t digit = static_cast<uint8_t>(aLength % 128);
    aLength /= 128;
    if (aLength > 0) digit |= 0x80;
    out.push_back(digit);
  } while (aLength > 0);
  return out;
}

TMQTTBytes EncodePacket(uint8_t aType, uint8_t aFlags, const TMQTTBytes& aBody) {
  TMQTTBytes out;
  out.reserve(aBody.size() + 5);
  // The type fills the high four bits and the flags the low four: SUBSCRIBE (8) with flags 2 gives
  // 0x82.
  out.push_back(static_cast<uint8_t>((aType << 4) | (aFlags & 0x0F)));
  const TMQTTBytes length = EncodeRemainingLength(aBody.size());
  out.insert(out.end(), length.begin(), length.end());
  out.insert(out.end(), aBody.begin(), aBody.end());
  return out;
}

// --- decoder ----------------------------------------------------------------

void TMQTTPacketReader::Feed(const uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) return;
  // Consumed bytes are dropped before the buffer grows, so it never holds
  // more than one partial packet plus one read.
  if (start_ > 0 && (start_ == buffer_.size() || start_ > 65536)) {
    // Erasing shifts the remaining bytes down, so it waits until everything is consumed or more
    // than 65536 bytes are; a run of small packets then does not pay for a shift each. start_
    // indexes this buffer and must be reset with it.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), aData, aData + aSize);
}

// start_ moves only once a whole packet has been copied out. After a false the header is therefore
// parsed again from its first byte, and after a violation the same bytes raise again.
bool TMQTTPacketReader::Next(TMQTTPacket& aPacket) {
  const std::size_t available = buffer_.size() - start_;
  // The shortest packet is a type byte and one length byte.
  if (available < 2) return false;
  const uint8_t* p = buffer_.data() + start_;
  uint64_t length = 0;
  std::size_t used = 1;
  for (int i = 0;; ++i) {
    if (used >= available) return false;  // the length itself is not complete
    const uint8_t digit = p[used++];
    // Each byte adds 7 bits above the previous ones: 0xC1 0x02 gives 65 + (2 << 7) = 321.
    length |= static_cast<uint64_t>(digit & 0x7F) << (7 * i);
    if ((digit & 0x80) == 0) break;
    // Reached only when the fourth length byte still asks for another; a fourth byte without the
    // continuation bit has already left the loop.
    if (i == 3) Violation("Remainig Size Length > 4");
  }
  if (length > maxRemaining_) throw EMQTTProtocolViolation("Packet Size " + std::to_string(length) + " Exceeds Limit");
  // The subtraction cannot wrap, because the loop reads a byte only while used is below available.
  if (available - used < length) return false;
  aPacket.Type = static_cast<uint8_t>(p[0] >> 4);
  aPacket.Flags = static_cast<uint8_t>(p[0] & 0x0F);
  // A copy, so the packet stays valid when a later Feed moves or reallocates the buffer.
  aPacket.Body.assign(p + used, p + used + length);
  start_ += used + static_cast<std::size_t>(length);
  return true;
}

// Needed before bytes of another connection are fed: a partial packet left here would be joined to
// them. The size limit is kept.
void TMQTTPacketReader::Clear() {
  buffer_.clear();
  start_ = 0;
}

// --- packets sent -----------------------------------------------------------

TMQTTBytes EncodeConnect(std::string_view aClientID, std::string_view aUsername, std::string_view aPassword,
                         bool aCleanSession, uint16_t aKeepAlive) {
  TMQTTBytes body;
  PutString(body, "MQTT");
  // The protocol level that stands for MQTT 3.1.1.
  body.push_back(4);
  uint8_t flags = 0;
  if (aCleanSession) flags |= 0x02;
  const bool withUser = !aUsername.empty();
  // MQTT 3.1.1 forbids a password without a user name, so a password given alone is left out. User
  // name, password and clean session together give flags 0xC2.
  const bool withPassword = withUser && !aPassword.empty();
  if (withPassword) flags |= 0x40;
  if (withUser) flags |= 0x80;
  body.push_back(flags);
  PutUInt16(body, aKeepAlive);
  // The order is fixed by the protocol: client ID, user name, password. The flags tell the broker
  // which of the last two follow, so the conditions here must match those that set the bits.
  PutString(body, aClientID);
  if (withUser) PutString(body, aUsername);
  if (withPassword) PutString(body, aPassword);
  return EncodePacket(mqttCONNECT, 0, body);
}

TMQTTBytes EncodeSubscribe(uint16_t aIdentifier, const std::vector<TMQTTSubscription>& aSubscriptions) {
  if (aSubscriptions.empty()) Violation("MQTT-3.8.3-3 Violation");
  TMQTTBytes body;
  PutUInt16(body, aIdentifier);
  for (const auto& s : aSubscriptions) {
    MQTTValidateTopicFilter(s.TopicFilter);
    if (s.QoS > 2) Violation("MQTT-3-8.3-4 Violation");
    PutString(body, s.TopicFilter);
    body.push_back(s.QoS);
  }
  // MQTT prescribes flags 2 for SUBSCRIBE and UNSUBSCRIBE; a broker must close the connection on
  // other values.
  return EncodePacket(mqttSUBSCRIBE, 2, body);
}

TMQTTBytes EncodeUnsubscribe(uint16_t aIdentifier, const std::vector<TMQTTSubscription>& aRequests) {
  if (aRequests.empty()) Violation("MQTT-3.10.3-2 Violation");
  TMQTTBytes body;
  PutUInt16(body, aIdentifier);
  // The QoS of an entry is neither checked nor sent, so the 255 that marks an unsubscribe request
  // does no harm here.
  for (const auto& s : aRequests) {
    MQTTValidateTopicFilter(s.TopicFilter);
    PutString(body, s.TopicFilter);
  }
  return EncodePacket(mqttUNSUBSCRIBE, 2, body);
}

// Writes header and body into one buffer instead of going through EncodePacket, which spares a
// second copy of the payload.
TMQTTBytes EncodePublish(const TMQTTPublication& aPublication, uint16_t aIdentifier) {
  if (aPublication.QoS > 2) Violation("MQTT-3.3.1-4 Violation");
  if (aPublication.QoS == 0 && aPublication.Duplicate) Violation("MQTT-3.3.1-2 Violation");
  MQTTValidateTopicName(aPublication.TopicName);
  // Must equal the number of bytes appended after the length, or the receiver loses its place in
  // the stream. Topic "a/b" at QoS 1 with 5 payload bytes gives 2 + 3 + 2 + 5 = 12.
  const std::size_t size = 2 + aPublication.TopicName.size() + (aPublication.QoS > 0 ? 2 : 0) +
                           aPublication.Payload.size();
  const TMQTTBytes length = EncodeRemainingLength(size);
  TMQTTBytes out;
  out.reserve(1 + length.size() + size);
  // QoS sits in bits 1 and 2, between retain and duplicate: a retained QoS 1 message starts with
  // 0x33.
  uint8_t flags = static_cast<uint8_t>(aPublication.QoS << 1);
  if (aPublication.Duplicate) flags |= 0x08;
  if (aPublication.Retain) flags |= 0x01;
  out.push_back(static_cast<uint8_t>((mqttPUBLISH << 4) | flags));
  out.insert(out.end(), length.begin(), length.end());
  PutString(out, aPublication.TopicName);
  if (aPublication.QoS > 0) PutUInt16(out, aIdentifier);
  out.insert(out.end(), aPublication.Payload.begin(), aPublication.Payload.end());
  return out;
}

TMQTTBytes EncodeAcknowledge(TMQTTPacketType aType, uint16_t aIdentifier) {
  TMQTTBytes body;
  PutUInt16(body, aIdentifier);
  // The result is four bytes; PUBREL for identifier 10 is 0x62 0x02 0x00 0x0A.
  return EncodePacket(aType, aType == mqttPUBREL ? 2 : 0, body);
}

TMQTTBytes EncodePingreq() { return {static_cast<uint8_t>(mqttPINGREQ << 4), 0}; }
TMQTTBytes EncodeDisconnect() { return {static_cast<uint8_t>(mqttDISCONNECT << 4), 0}; }

// --- packets received -------------------------------------------------------

TMQTTConnack DecodeConnack(const TMQTTPacket& aPacket) {
  if (aPacket.Type != mqttCONNACK) Violation("Packet is not a CONNACK packet");
  if (aPacket.Flags != 0) Violation("Invalid CONNACK Reserved Field");
  // Has to precede the two index accesses below.
  if (aPacket.Body.size() != 2) Violation("Invalid CONNACK Remaining Size");
  return {aPacket.Body[0], aPacket.Body[1]};
}

void DecodePublish(const TMQTTPacket& aPacket, TMQTTPublication& aPublication, uint16_t& aIdentifier) {
  if (aPacket.Type != mqttPUBLISH) Violation("Packet is not a PUBLISH packet");
  // Flags 0x0B, for example, mean duplicate, QoS 1 and retain.
  const uint8_t qos = static_cast<uint8_t>((aPacket.Flags >> 1) & 0x03);
  const bool dup = (aPacket.Flags & 0x08) != 0;
  if (qos == 3) Violation("MQTT-3.3.1-4 Violation");
  if (dup && qos == 0) Violation("MQTT-3.3.1-2 Violation");
  const TMQTTBytes& body = aPacket.Body;
  if (body.size() < 2) Violation("Invalid PUBLISH Remaining Size");
  const std::size_t topicLength = GetUInt16(body, 0);
  // The offset just behind the topic. With topic "a/b" it is 5, so a QoS 1 body needs at least 7
  // bytes to hold the identifier too.
  std::size_t at = 2 + topicLength;
  if (body.size() < at + (qos > 0 ? 2 : 0)) Violation("Invalid PUBLISH Remaining Size");
  std::string topic(reinterpret_cast<const char*>(body.data()) + 2, topicLength);
  MQTTValidateTopicName(topic);
  // QoS 0 carries no identifier; 0 can stand for that because MQTT does not allow it as a real
  // one.
  aIdentifier = 0;
  if (qos > 0) {
    aIdentifier = GetUInt16(body, at);
    at += 2;
  }
  // The outputs are written after the last check, so a violation leaves the caller's publication
  // and identifier as they were.
  aPublication.TopicName = std::move(topic);
  aPublication.Payload.assign(body.begin() + static_cast<std::ptrdiff_t>(at), body.end());
  aPublication.QoS = qos;
  aPublication.Retain = (aPacket.Flags & 0x01) != 0;
  aPublication.Duplicate = dup;
}

uint16_t DecodeAcknowledge(const TMQTTPacket& aPacket, TMQTTPacketType aType) {
  struct TTexts {
    const char* NotA;
    const char* Flags;
    const char* Size;
  };
  TTexts t{};
  uint8_t flags = 0;
  // Picks the error texts and the required flags for the expected type; PUBREL alone needs flags
  // 2. SUBACK is not handled here because return codes follow its identifier.
  switch (aType) {
    case mqttPUBACK:
      t = {"Packet is not a PUBACK packet", "Invalid PUBACK Reserved Field", "Invalid PUBACK Remaining Size"};
      break;
    case mqttPUBREC:
      t = {"Packet is not a PUBREC packet", "Invalid PUBREC Reserved", "Invalid PUBREC Remaining Size"};
      break;
    case mqttPUBREL:
      t = {"Packet is not a PUBREL packet", "MQTT-3.6.1-1 Violation", "Invalid PUBREL Remaining Size"};
      flags = 2;
      break;
    case mqttPUBCOMP:
      t = {"Packet is not a PUBCOMP packet", "Invalid PUBCOMP Reserved Field", "Invalid PUBCOMP Remaining Size"};
      break;
    case mqttUNSUBACK:
      t = {"Packet is not a UNSUBACK packet", "Invalid UNSUBACK Reserved Field", "Invalid UNSUBACK Remaining Size"};
      break;
    default:
      Violation("Packet is not an acknowledgement");
  }
  if (aPacket.Type != aType) Violation(t.NotA);
  if (aPacket.Flags != flags) Violation(t.Flags);
  if (aPacket.Body.size() != 2) Violation(t.Size);
  return GetUInt16(aPacket.Body, 0);
}

uint16_t DecodeSuback(const TMQTTPacket& aPacket, std::vector<uint8_t>& aCodes) {
  if (aPacket.Type != mqttSUBACK) Violation("Packet is not a SUBACK packet");
  if (aPacket.Flags != 0) Violation("Invalid SUBACK Reserved Field");
  if (aPacket.Body.size() < 2) Violation("Invalid SUBACK Remaining Size");
  // A body of just the identifier passes and leaves aCodes empty, so the caller has to compare the
  // number of codes with its request.
  aCodes.assign(aPacket.Body.begin() + 2, aPacket.Body.end());
  return GetUInt16(aPacket.Body, 0);
}

void DecodePingresp(const TMQTTPacket& aPacket) {
  if (aPacket.Type != mqttPINGRESP) Violation("Packet is not a PINGRESP packet");
  if (aPacket.Flags != 0) Violation("Invalid PINGRESP Reserved Field");
  if (!aPacket.Body.empty()) Violation("Invalid PINGRESP Remaining Size");
}

// --- topics -----------------------------------------------------------------

bool MQTTGetSubTopic(std::string_view aFullTopic, int aLevel, std::string& aSubTopic) {
  // On false aSubTopic is left untouched. In "a//c" level 2 is found and is empty, level 3 is "c",
  // and level 4 does not exist.
  if (aLevel < 1) return false;
  std::size_t start = 0;
  for (int level = 1;; ++level) {
    const std::size_t slash = aFullTopic.find('/', start);
    if (level == aLevel) {
      aSubTopic = std::string(aFullTopic.substr(start, slash == std::string_view::npos ? std::string_view::npos
                                                                                        : slash - start));
      return true;
    }
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

bool MQTTTopicNameMatchesTopicFilter(std::string_view aTopicName, std::string_view aTopicFilter) {
  // n and f mark the start of the current level in name and filter; both advance one level per
  // round.
  std::size_t n = 0, f = 0;
  for (;;) {
    const std::size_t fEnd = std::min(aTopicFilter.find('/', f), aTopicFilter.size());
    const std::string_view filterLevel = aTopicFilter.substr(f, fEnd - f);
    // Tested before the name's level is read, since "#" accepts whatever remains.
    if (filterLevel == "#") return true;
    if (n > aTopicName.size()) return false;  // the name has no level left
    const std::size_t nEnd = std::min(aTopicName.find('/', n), aTopicName.size());
    const std::string_view nameLevel = aTopicName.substr(n, nEnd - n);
    // "+" stands for exactly one level, which may be empty: "a/+" matches "a/" but not "a".
    if (filterLevel != "+" && filterLevel != nameLevel) return false;
    const bool filterLast = fEnd == aTopicFilter.size();
    const bool nameLast = nEnd == aTopicName.size();
    if (filterLast && nameLast) return true;
    if (filterLast) return false;  // the name has more levels
    // Stays within the filter, as a further "/" was found. For filter "a/#" and name "a" the rest
    // is "#", so the parent level matches as well.
    f = fEnd + 1;
    if (nameLast) {
      // The name ended: only a following "#" as the filter's last level matches.
      return aTopicFilter.substr(f) == "#";
    }
    n = nEnd + 1;
  }
}

void MQTTValidateTopicFilter(std::string_view aTopicFilter) {
  if (aTopicFilter.empty()) Violation("MQTT-4.7.3-1 Violation");
  if (aTopicFilter.size() > 65535) Violation("MQTT-4.7.3-3 Violation");
  const std::size_t size = aTopicFilter.size();
  for (std::size_t i = 0; i < size; ++i) {
    if (aTopicFilter[i] != '+') continue;
    // "+" must fill its whole level: "a/+/b" passes, "a+/b" does not.
    const bool first = i == 0 || aTopicFilter[i - 1] == '/';
    const bool last = i + 1 == size || aTopicFilter[i + 1] == '/';
    if (!first || !last) Violation("MQTT-4.7.1-3 Violation");
  }
  for (std::size_t i = 0; i < size; ++i) {
    if (aTopicFilter[i] != '#') continue;
    // "#" must be the last character and alone in its level: "#" and "a/#" pass, "a#" and "#/a" do
    // not.
    if (i + 1 != size || (i > 0 && aTopicFilter[i - 1] != '/')) Violation("MQTT-4.7.1-2 Violation");
  }
}

void MQTTValidateTopicName(std::string_view aTopicName) {
  if (aTopicName.empty()) Violation("MQTT-4.7.3-1 Violation");
  if (aTopicName.size() > 65535) Violation("MQTT-4.7.3-3 Violation");
  // Wildcards belong to filters; a message is published to one concrete topic. DecodePublish
  // applies the same rule to what the broker sends.
  if (aTopicName.find_first_of("+#") != std::string_view::npos) Violation("MQTT-3.3.2-2 Violation");
}

}  // namespace mrl
