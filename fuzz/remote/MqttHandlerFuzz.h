#pragma once
// One fuzz target per received packet type: the input is the flags nibble
// and the body of one packet of that type, handed to a connected session
// that has requests of every kind in flight, so each handler meets known and
// unknown identifiers alike.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "remote/mqtt/MqttSession.h"

namespace mrl::fuzz {

inline int FuzzMQTTHandler(uint8_t aType, const uint8_t* aData, std::size_t aSize) {
  if (aSize < 1 || aSize > 4096) return 0;
  TMQTTLimits limits;
  limits.MaxPacket = 8192;
  limits.InboxPerTopic = 4;
  limits.InboxBytes = 16384;
  limits.MaxAwaitingRelease = 8;
  TMQTTSession session(limits);
  int64_t now = 0;
  try {
    session.Subscribe("TALVO/+/full", 2);
    session.Unsubscribe("TALVO/9/full");
    session.Publish("TALVO/1/full", {'x'}, 1, false);
    session.Publish("TALVO/2/full", {'y'}, 2, false);
    session.Begin(now);
    if (aType != mqttCONNACK) {
      const uint8_t connack[] = {0x20, 0x02, 0x00, 0x00};
      session.Receive(connack, sizeof connack, now);
      session.Pass(now);
    }
    const TMQTTBytes body(aData + 1, aData + aSize);
    const TMQTTBytes packet = EncodePacket(aType, aData[0] & 0x0F, body);
    // Twice: the second meets the state the first one left.
    for (int i = 0; i < 2; ++i) {
      session.Receive(packet.data(), packet.size(), now);
      now += 1000;
      session.Pass(now);
      session.TakeOutput();
    }
    session.ExtractPublications("#");
  } catch (const EMQTTProtocolViolation&) {
  } catch (const EMQTTConnectionRejected&) {
  }
  return 0;
}

}  // namespace mrl::fuzz
