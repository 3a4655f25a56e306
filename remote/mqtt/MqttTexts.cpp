/*
 * Holds the English wording of the MQTT client's messages and turns a message with its arguments
 * into text. MQTTText loads the resource string and hands it to MQTTFormat, which fills the
 * placeholders from left to right; MQTTConnackReturnString picks the resource for a CONNACK code
 * and goes the same way.
 */
#include "remote/mqtt/MqttTexts.h"

namespace mrl {

namespace {

// Arguments are filled in by position, so a twin needs the same placeholders in the same order as
// its Russian text: in rsMQTTDropped the queued count comes first and the received count second in
// both.
const TEnglishTwins kTwins{
    {&rsMQTTConnecting, "Connecting to MQTT-broker..."},
    {&rsMQTTSendingSubscribe, "Sending SUBSCRIBE #%d..."},
    {&rsMQTTSendingUnsubscribe, "Sending UNSUBSCRIBE #%d..."},
    {&rsMQTTSendingPublishId, "Sending PUBLISH #%d..."},
    {&rsMQTTSendingPublish, "Sending PUBLISH..."},
    {&rsMQTTSendingPuback, "Sending PUBACK #%d..."},
    {&rsMQTTSendingPubrec, "Sending PUBREC #%d..."},
    {&rsMQTTSendingPubrel, "Sending PUBREL #%d..."},
    {&rsMQTTSendingPubcomp, "Sending PUBCOMP #%d..."},
    {&rsMQTTSendingPingreq, "Sendnig PINGREQ..."},
    {&rsMQTTDisconnecting, "Disconnecting from MQTT-broker..."},
    {&rsMQTTResolving, "Resolving host IP-address..."},
    {&rsMQTTEstablishing, "Establishing a TCP-connection..."},
    {&rsMQTTEstablished, "TCP-connection established"},
    {&rsMQTTClosing, "Closing TCP-connection..."},
    {&rsMQTTClosed, "TCP-connection closed"},
    {&rsMQTTPublishReceived, "PUBLISH received"},
    {&rsMQTTPublishReceivedId, "PUBLISH received #%d"},
    {&rsMQTTPubackReceived, "PUBACK received #%d"},
    {&rsMQTTPubrecReceived, "PUBREC received #%d"},
    {&rsMQTTPubrelReceived, "PUBREL received #%d"},
    {&rsMQTTPubcompReceived, "PUBCOMP received #%d"},
    {&rsMQTTSubackReceived, "SUBACK received #%d"},
    {&rsMQTTUnsubackReceived, "UNSUBACK received #%d"},
    {&rsMQTTPingrespReceived, "PINGRESP received"},
    {&rsMQTTConnackReceived, "CONNACK received(%s)"},
    {&rsMQTTConnack0, "Connection accepted"},
    {&rsMQTTConnack1, "Connection rejected for unsupported protocol version"},
    {&rsMQTTConnack2, "Connection rejected for rejected client ID"},
    {&rsMQTTConnack3, "Connection rejected for unavailable server"},
    {&rsMQTTConnack4, "Connection rejected for bad username or password"},
    {&rsMQTTConnack5, "Connection rejected for unauthorized"},
    {&rsMQTTConnack255, "Server did not respond"},
    {&rsMQTTConnackUnknown, "Unknown MQTT-broker error code: %d"},
    {&rsMQTTDiscoveryInitializing, "Initializing connection to MQTT-broker..."},
    {&rsMQTTDiscoverySubscribing, "Subscribing and receiving broadcast..."},
    {&rsMQTTDiscoveryFound, "Publishes received: %d"},
    {&rsMQTTDropped, "Publications dropped: queued %d, received %d"},
    {&rsMQTTRepeated, "%s (repeated %d times)"},
};

}  // namespace

// One pass copies the pattern and inserts arguments as it goes, so a percent sign inside an
// argument is not read as a placeholder. The pattern "%s (repeated %d times)" with "Write timed
// out" and "3" gives "Write timed out (repeated 3 times)". Surplus arguments are ignored.
std::string MQTTFormat(std::string_view aPattern, std::initializer_list<std::string_view> aArguments) {
  std::string out;
  out.reserve(aPattern.size() + 16);
  auto next = aArguments.begin();
  for (std::size_t i = 0; i < aPattern.size(); ++i) {
    const char c = aPattern[i];
    if (c == '%' && i + 1 < aPattern.size()) {
      const char k = aPattern[i + 1];
      if (k == '%') {
        out += '%';
        ++i;
        continue;
      }
      // Both letters insert the argument text as it is. Once the arguments have run out, the
      // placeholder falls through to the plain copy and stays in the result.
      if ((k == 's' || k == 'd') && next != aArguments.end()) {
        out += *next++;
        ++i;
        continue;
      }
    }
    out += c;
  }
  return out;
}

std::string MQTTText(const TResourceString& aText, std::initializer_list<std::string_view> aArguments) {
  return MQTTFormat(LoadResString(aText), aArguments);
}

std::string MQTTConnackReturnString(uint8_t aCode) {
  switch (aCode) {
    case 0: return MQTTText(rsMQTTConnack0);
    case 1: return MQTTText(rsMQTTConnack1);
    case 2: return MQTTText(rsMQTTConnack2);
    case 3: return MQTTText(rsMQTTConnack3);
    case 4: return MQTTText(rsMQTTConnack4);
    case 5: return MQTTText(rsMQTTConnack5);
    case 255: return MQTTText(rsMQTTConnack255);
    // The temporary string lives until the end of the full expression, so the view of it stays
    // valid during the call.
    default: return MQTTText(rsMQTTConnackUnknown, {std::to_string(aCode)});
  }
}

}  // namespace mrl
