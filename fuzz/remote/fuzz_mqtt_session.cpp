// Fuzzes the MQTT client session: a CONNACK, then broker bytes fed in chunks whose sizes the input chooses.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "remote/mqtt/MqttSession.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  mrl::TMQTTLimits limits;
  limits.MaxPacket = 4096;
  limits.InboxPerTopic = 4;
  limits.InboxBytes = 8192;
  limits.QueueBytes = 8192;
  limits.MaxInFlight = 8;
  mrl::TMQTTSession session(limits);
  session.CleanSession = (data[0] & 1) != 0;
  // Gives chunks of 1 to 16 bytes: a second byte of 31 leaves 15 and so makes 16. Both control
  // bytes are then skipped.
  const std::size_t chunk = (data[1] % 16) + 1;
  data += 2;
  size -= 2;
  int64_t now = 0;
  try {
    // Requests made before Begin, so that a subscription and publications at QoS 1 and 2 are
    // already waiting when the input's bytes arrive as broker answers.
    session.Subscribe("TALVO/+/full", 2);
    session.Publish("TALVO/1/full", {'x'}, 1, true);
    session.Publish("TALVO/2/full", {'y'}, 2, false);
    session.Begin(now);
    const uint8_t connack[] = {0x20, 0x02, 0x00, 0x00};
    session.Receive(connack, sizeof connack, now);
    session.Pass(now);
    for (std::size_t at = 0; at < size; at += chunk) {
      // The last chunk may be shorter. Time moves on by a fixed step after each one, and output
      // and publications are taken every round so that neither builds up.
      session.Receive(data + at, std::min(chunk, size - at), now);
      now += 500;
      session.Pass(now);
      session.TakeOutput();
      session.ExtractPublications("#");
    }
  } catch (const mrl::EMQTTProtocolViolation&) {
  } catch (const mrl::EMQTTConnectionRejected&) {
  }
  return 0;
}
