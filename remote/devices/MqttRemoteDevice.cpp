/*
 * Plugs the MQTT terminal into the remote device as a transport made of four plain functions. The
 * start and end of polling connect and disconnect the terminal; the two fetches turn its Boolean
 * answer and text into a TRemoteFetch. Registration hands them over as function pointers together
 * with the terminal's class.
 */
#include "remote/devices/MqttRemoteDevice.h"

#include <exception>
#include <mutex>

#include "core/Journal.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/devices/MqttTerminal.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{{&rsRemoteMQTTReceiveError, "Error receiving data from MQTT broker!"}};

TRemoteFetch Document(bool aReceived, std::string aText) {
  TRemoteFetch fetch;
  fetch.Success = aReceived;
  fetch.Text = std::move(aText);
  fetch.Enveloped = false;  // the document itself, with its own "timestamp"
  if (!aReceived) fetch.FailureText = LoadResString(rsRemoteMQTTReceiveError);
  return fetch;
}

TRemoteFetch MqttPoll(ICommunicationTerminal& aTerminal, bool) {
  // The cast to a reference throws std::bad_cast for a terminal of another kind, so these
  // functions depend on being called with an instance of the TerminalClass they are registered
  // with.
  auto& terminal = dynamic_cast<TCommunicationTerminalMRLMQTT&>(aTerminal);
  std::string document;
  const bool received = terminal.Retrieve(document);
  return Document(received, std::move(document));
}

// Goes through ColdStartRetrieve, which acquires a client reference of its own, so the structure
// can be fetched without MqttStartPoll having run; Retrieve would return false at once in that
// state.
TRemoteFetch MqttStructure(ICommunicationTerminal& aTerminal) {
  auto& terminal = dynamic_cast<TCommunicationTerminalMRLMQTT&>(aTerminal);
  std::string document;
  const bool received = terminal.ColdStartRetrieve(document);
  return Document(received, std::move(document));
}

void MqttStartPoll(ICommunicationTerminal& aTerminal) {
  try {
    dynamic_cast<TCommunicationTerminalMRLMQTT&>(aTerminal).Connect();
  } catch (const std::exception& e) {
    // A technological number that is no valid topic: the device reads
    // nothing and shows its receive error at each poll.
    if (Journal != nullptr) Journal->JournalMQTTClientException(e.what());
  }
}

void MqttEndPoll(ICommunicationTerminal& aTerminal) { dynamic_cast<TCommunicationTerminalMRLMQTT&>(aTerminal).Disconnect(); }

}  // namespace

void RegisterRemoteMqttClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterDeviceMRLRemote();
    RegisterCommunicationTerminalMRLMQTT();
    TRemoteDeviceTransport mqtt;
    mqtt.TerminalClass = TCommunicationTerminalMRLMQTT::StaticClass();
    mqtt.Poll = &MqttPoll;
    mqtt.Structure = &MqttStructure;
    mqtt.StartPoll = &MqttStartPoll;
    mqtt.EndPoll = &MqttEndPoll;
    RegisterRemoteDeviceTransport(mqtt);
  });
}

}  // namespace mrl
