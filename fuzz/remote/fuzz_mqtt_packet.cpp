// Fuzzes the MQTT packet decoder and the checks of every received packet kind.
#include <cstddef>
#include <cstdint>

#include "remote/mqtt/MqttPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  mrl::TMQTTPacketReader reader(4096);
  // The whole input goes in at once, and the loop below takes packets out until the reader has no
  // complete one left.
  reader.Feed(data, size);
  mrl::TMQTTPacket packet;
  try {
    while (reader.Next(packet)) {
      // The inner try lets the loop go on to the next packet when one body is refused. An error
      // from Next itself reaches the outer catch and ends the input.
      try {
        mrl::TMQTTPublication publication;
        uint16_t id = 0;
        std::vector<uint8_t> codes;
        switch (packet.Type) {
          case mrl::mqttCONNACK: mrl::DecodeConnack(packet); break;
          case mrl::mqttPUBLISH: mrl::DecodePublish(packet, publication, id); break;
          case mrl::mqttSUBACK: mrl::DecodeSuback(packet, codes); break;
          case mrl::mqttPINGRESP: mrl::DecodePingresp(packet); break;
          case mrl::mqttPUBACK:
          case mrl::mqttPUBREC:
          case mrl::mqttPUBREL:
          case mrl::mqttPUBCOMP:
          case mrl::mqttUNSUBACK:
            // The five acknowledgements share one decoder, which is passed the packet's own type
            // as the expected one.
            mrl::DecodeAcknowledge(packet, static_cast<mrl::TMQTTPacketType>(packet.Type));
            break;
          default: break;
        }
      } catch (const mrl::EMQTTProtocolViolation&) {
      }
    }
  } catch (const mrl::EMQTTProtocolViolation&) {
  }
  return 0;
}
