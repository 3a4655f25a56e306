// Fuzzes the session's PINGRESP handler with one packet of that type (flags and body from the input).
#include "fuzz/remote/MqttHandlerFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return mrl::fuzz::FuzzMQTTHandler(mrl::mqttPINGRESP, data, size);
}
