/*
 * Edits the broker account and device number of an MQTT terminal, and finds devices by listening
 * to the broker. A new frame starts from the shared last account; GetSettings replaces it with the
 * terminal's own, and SetSettings writes the terminal and then updates the shared account. Taken
 * numbers are grouped by a key made from the account, so a change of broker changes what counts as
 * in use without a reload. Discovery has two stages: DiscoverMQTTDevices collects raw texts and
 * DiscoveredDevices parses them into rows, one of which PickDevice can put into the frame.
 */
#include "configui/terminals/MQTTTerminalFrame.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "configui/tree/TerminalUsage.h"
#include "remote/devices/MqttTerminal.h"
#include "remote/mqtt/MqttClient.h"
#include "windows/TextReport.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsMQTTTechNumberLabel, "Device technological number"},
    {&rsMQTTTopicFilterLabel, "Topic filter"},
    {&rsMQTTDevicesList, "MQTT-broker device list"},
    {&rsMQTTBrokerHost, "Host"},
    {&rsMQTTBrokerPort, "Port"},
    {&rsMQTTBrokerSSL, "Use SSL/TLS"},
    {&rsMQTTBrokerUsername, "User name"},
    {&rsMQTTBrokerPassword, "Password"},
    {&rsMQTTDiscoveryCaption, "Devices on MQTT-broker"},
    {&rsMQTTDiscoveryConnecting, "Initializing connection to MQTT-broker..."},
    {&rsMQTTDiscoverySubscribing, "Subscribing and receiving broadcast..."},
    {&rsMQTTDiscoveryCount, "Publishes received: %d"},
    {&rsMQTTFoundDevices, "Found devices"},
    {&rsMQTTColumnDevice, "Device"},
    {&rsMQTTColumnTechNumber, "Technological number"},
    {&rsMQTTColumnDataTime, "Data datetime"},
};

// How often the connection and the inbox are looked at: short enough that a
// discovery of many documents is not paced by it.
constexpr auto kStep = std::chrono::milliseconds(10);
// A broker that never stops sending ends the collection here, not the
// station's memory.
constexpr std::size_t kMaxDocuments = 10000;

// Compares with plain ASCII digits, so the locale has no influence. 12345678 passes; 1234567 and
// 1234567a do not.
bool EightDigits(const std::string& aText) {
  if (aText.size() != 8) return false;
  for (char c : aText)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string Count(std::size_t aCount) {
  return FormatTexts(LoadResString(rsMQTTDiscoveryCount), {std::to_string(aCount)});
}

// UseSSL is not part of the key, so one account with and without TLS shares a single list of taken
// numbers. ApplyRestrictions uses the same key function; a different one here would make the
// lookup miss.
std::string Key(const TMQTTBrokerSettings& aBroker) {
  return MRLMQTTUsageKey(aBroker.Host, aBroker.Port, aBroker.Username, aBroker.Password);
}

}  // namespace

std::vector<std::string> DiscoverMQTTDevices(const TMQTTBrokerSettings& aBroker, const TMQTTDiscoveryEvents& aEvents,
                                             int64_t aQuietMs) {
  auto progress = [&](const std::string& aText) {
    if (aEvents.Progress) aEvents.Progress(aText);
  };
  auto cancelled = [&] { return aEvents.Cancelled && aEvents.Cancelled(); };
  std::vector<std::string> documents;
  // The client's own messages while it connects (it retries on its own).
  auto client = std::make_unique<TMQTTClient>(
      true, aBroker.Host, aBroker.Port, aBroker.UseSSL, aBroker.Username, aBroker.Password, true,
      [report = aEvents.Progress](const std::string& aText, TMQTTDiagnosticLevel) {
        if (report) report(aText);
      });
  client->Start();
  // The wait for the connection lies outside the quiet period, which starts after the
  // subscription, so a slow connection does not use it up.
  while (!client->MQTTConnected()) {
    if (cancelled()) return documents;
    std::this_thread::sleep_for(kStep);
  }
  // From here on progress comes from this function; the client's own messages would otherwise mix
  // with the running count.
  client->SetOnDiagnostic(nullptr);
  progress(LoadResString(rsMQTTDiscoverySubscribing));
  client->Subscribe(kMQTTDiscoveryTopicFilter, 2);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aQuietMs);
  progress(Count(0));
  // The deadline slides with each accepted document. With 3000 ms of quiet and the last document
  // 1200 ms after subscribing, the loop ends at about 4200 ms. The steady clock keeps a change of
  // the system time from stretching or cutting the wait. A cancel at this stage still returns what
  // was collected.
  while (std::chrono::steady_clock::now() < deadline && !cancelled() && documents.size() < kMaxDocuments) {
    for (const TMQTTPublication& publication : client->ExtractRetainedPublications(kMQTTDiscoveryTopicFilter)) {
      std::string number;
      // A single batch can reach the limit, so it is tested here as well; the outer condition then
      // ends the loop.
      if (documents.size() >= kMaxDocuments) break;
      // A skipped publication does not move the deadline, so unrelated topics cannot prolong the
      // discovery. In TALVO/12345678/full, level 2 is 12345678.
      if (!TMQTTClient::GetSubTopic(publication.TopicName, 2, number) || !EightDigits(number)) continue;
      documents.push_back(publication.PayloadAsString());
      progress(Count(documents.size()));
      deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(aQuietMs);
    }
    std::this_thread::sleep_for(kStep);
  }
  return documents;
}

std::vector<TMQTTDiscoveredDevice> DiscoveredDevices(const std::vector<std::string>& aDocuments) {
  std::vector<TMQTTDiscoveredDevice> devices;
  for (const std::string& text : aDocuments) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object,
    // so one bad document is skipped and the others still become rows.
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (!document.is_object()) continue;
    const auto name = document.find("name");
    const auto number = document.find("techNumber");
    const auto timestamp = document.find("timestamp");
    // Name and number may have any JSON type, but the timestamp must be an integer: get would
    // throw on a string and end the whole list.
    if (name == document.end() || number == document.end() || timestamp == document.end() ||
        !timestamp->is_number_integer())
      continue;
    // A string is taken directly because dump would put quotes around it. A techNumber sent as the
    // JSON number 12345678 becomes the same text as the string would.
    auto text_of = [](const nlohmann::json& aValue) {
      return aValue.is_string() ? aValue.get<std::string>() : aValue.dump();
    };
    const long long ms = timestamp->get<long long>();
    // Rounds to the nearest whole second before formatting: 1499 ms becomes 1000 and 1500 ms
    // becomes 2000.
    devices.push_back({text_of(*name), text_of(*number),
                       UnixMsToLocalText(static_cast<int64_t>(std::llround(static_cast<double>(ms) / 1000.0)) * 1000)});
  }
  return devices;
}

// The object is created on first use and not freed, so the reference stays valid until the process
// ends. The constructor copies from it, so a later write does not change a frame that is already
// open.
TMQTTBrokerSettings& TCommunicationTerminalMRLMQTTSettingsFrame::LastMQTTCredentials() {
  // No broker is proposed before the user names one.
  static TMQTTBrokerSettings* last = new TMQTTBrokerSettings;
  return *last;
}

TCommunicationTerminalMRLMQTTSettingsFrame::TCommunicationTerminalMRLMQTTSettingsFrame()
    : FBroker(LastMQTTCredentials()) {}

void TCommunicationTerminalMRLMQTTSettingsFrame::GetSettings(const TCommunicationTerminal& aTerminal) {
  const auto* terminal = dynamic_cast<const TCommunicationTerminalMRLMQTT*>(&aTerminal);
  if (terminal == nullptr) return;
  FBroker.Host = terminal->Host();
  FBroker.Port = static_cast<uint16_t>(terminal->Port());
  FBroker.UseSSL = terminal->UseSSL();
  FBroker.Username = terminal->Username();
  FBroker.Password = terminal->Password();
  FTechNumber = terminal->TechNumber();
}

void TCommunicationTerminalMRLMQTTSettingsFrame::SetSettings(TCommunicationTerminal& aTerminal) {
  if (auto* terminal = dynamic_cast<TCommunicationTerminalMRLMQTT*>(&aTerminal)) {
    terminal->SetHost(FBroker.Host);
    terminal->SetPort(FBroker.Port);
    terminal->SetUseSSL(FBroker.UseSSL);
    terminal->SetUsername(FBroker.Username);
    terminal->SetPassword(FBroker.Password);
    terminal->SetTechNumber(FTechNumber);
  }
  // This also runs when the terminal is of another type, so the next frame starts from this
  // account either way.
  LastMQTTCredentials() = FBroker;
}

void TCommunicationTerminalMRLMQTTSettingsFrame::ApplyRestrictions(TCommunicationTerminalClass,
                                                                   ICommunicationTerminalSettingsFrameHelper* aHelper) {
  // The map is rebuilt on each call, so numbers from an earlier call do not linger; the class
  // argument makes no difference.
  FRestrictedTechNumbers.clear();
  if (aHelper == nullptr) return;
  for (auto& [key, numbers] : aHelper->TCommunicationTerminalMRLMQTT_RestrictedTechNumbers())
    for (const std::string& number : numbers) FRestrictedTechNumbers[key].push_back(number);
}

void TCommunicationTerminalMRLMQTTSettingsFrame::ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                                                                   ICommunicationTerminalSettingsFrameHelper* aHelper) {
  // The refill must come first, because it would bring back the number removed below. That removal
  // keeps an edited terminal from being reported as a clash with itself.
  ApplyRestrictions(aTerminal.ClassType(), aHelper);
  if (const auto* terminal = dynamic_cast<const TCommunicationTerminalMRLMQTT*>(&aTerminal))
    RemoveOne(FRestrictedTechNumbers[MRLMQTTUsageKey(terminal->Host(), terminal->Port(), terminal->Username(),
                                                     terminal->Password())],
              terminal->TechNumber());
}

// Uses the account as it now stands in the frame, not the one the terminal was loaded with. An
// account without an entry has no taken numbers.
bool TCommunicationTerminalMRLMQTTSettingsFrame::TechNumberInUse() const {
  const auto it = FRestrictedTechNumbers.find(Key(FBroker));
  return it != FRestrictedTechNumbers.end() && Holds(it->second, FTechNumber);
}

// Several devices are covered by the wildcard filter; a single device with number 12345678 gives
// TALVO/12345678/full.
std::string TCommunicationTerminalMRLMQTTSettingsFrame::TopicFilter() const {
  return FMultiple ? std::string(kMQTTDiscoveryTopicFilter) : "TALVO/" + FTechNumber + "/full";
}

// Goes through SetTechNumber so that a picked number gets the same TechNumberText treatment as a
// typed one.
void TCommunicationTerminalMRLMQTTSettingsFrame::PickDevice(const TMQTTDiscoveredDevice& aDevice) {
  FDeviceName = aDevice.Name;
  SetTechNumber(aDevice.TechNumber);
}

TViewState TCommunicationTerminalMRLMQTTSettingsFrame::ViewState() const {
  TViewState s;
  s["TechNumberLabel"].Text = LoadResString(rsMQTTTechNumberLabel);
  s["TopicFilterLabel"].Text = LoadResString(rsMQTTTopicFilterLabel);
  s["TopicFilterEdit"].Text = TopicFilter();
  s["HostLabel"].Text = LoadResString(rsMQTTBrokerHost);
  s["HostEdit"].Text = FBroker.Host;
  s["PortLabel"].Text = LoadResString(rsMQTTBrokerPort);
  s["PortSpinBox"].Text = std::to_string(FBroker.Port);
  s["SSLCheckBox"].Text = LoadResString(rsMQTTBrokerSSL);
  s["SSLCheckBox"].Checked = FBroker.UseSSL;
  s["UsernameLabel"].Text = LoadResString(rsMQTTBrokerUsername);
  s["UsernameEdit"].Text = FBroker.Username;
  s["PasswordLabel"].Text = LoadResString(rsMQTTBrokerPassword);
  s["PasswordEdit"].Text = FBroker.Password;
  s["DevicesListSpeedButton"].Text = LoadResString(rsMQTTDevicesList);
  s["TechNumberEdit"].Text = FTechNumber;
  const bool inUse = TechNumberInUse();
  s["TechNumberEdit"].Color = TechNumberColor(FTechNumber, inUse);
  s["TechNumberExistsHintLabel"].Text = LoadResString(rsTechNumberExists);
  // The hint belongs to the number field, which is hidden for several devices, while the broker
  // fields stay visible because the account is common to them.
  s["TechNumberExistsHintLabel"].Visible = inUse && !FMultiple;
  s["TechNumberLabel"].Visible = !FMultiple;
  s["TechNumberLayout"].Visible = !FMultiple;
  return s;
}

void RegisterMQTTTerminalSettingsFrame() {
  RegisterCommunicationTerminalSettingsFrame(TCommunicationTerminalMRLMQTT::StaticClass(), [] {
    return std::make_unique<TCommunicationTerminalMRLMQTTSettingsFrame>();
  });
}

}  // namespace mrl::configui
