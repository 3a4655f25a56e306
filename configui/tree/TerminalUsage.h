#pragma once
// What the terminal settings frames learn about the ports, addresses,
// technological numbers and hosts that devices already use, so they can warn
// about or refuse a value taken by another device. Every list covers the
// whole program's device list (not one window's), in device-list order,
// duplicates kept: a frame that edits an existing terminal takes one
// occurrence of its own value out itself.
#include <string>
#include <utility>
#include <vector>

#include "platform/Guid.h"

namespace mrl {

using TRestrictedIntegers = std::vector<std::pair<std::string, std::vector<int>>>;
using TRestrictedTexts = std::vector<std::pair<std::string, std::vector<std::string>>>;
using TRestrictedGUIDIntegers = std::vector<std::pair<TGUID, std::vector<int>>>;

class ICommunicationTerminalSettingsFrameHelper {
 public:
  virtual ~ICommunicationTerminalSettingsFrameHelper() = default;
  // Serial port → Talvo addresses.
  virtual TRestrictedIntegers TCommunicationTerminalTalvoCOM_RestrictedAddresses() = 0;
  virtual std::vector<std::string> TCommunicationTerminalTalvoUSB_RestrictedTechNumbers() = 0;
  // "host:port".
  virtual std::vector<std::string> TCommunicationTerminalTalvoUDP_RestrictedHosts() = 0;
  virtual std::vector<std::string> TCommunicationTerminalTalvoWiFi_RestrictedHosts() = 0;
  // Always empty.
  virtual std::vector<std::string> TCommunicationTerminalTalvoBLE_RestrictedTechNumbers() = 0;
  // Serial port → slave identifiers of the RTU and the ASCII kinds together.
  virtual TRestrictedIntegers TCommunicationTerminalModbusCOM_RestrictedIdentifiers() = 0;
  // "host:port" → unit identifiers.
  virtual TRestrictedIntegers TCommunicationTerminalModbusTCP_RestrictedIdentifiers() = 0;
  // Data-source device → client addresses.
  virtual TRestrictedGUIDIntegers TCommunicationTerminalMRLInternal_RestrictedAddresses() = 0;
  // "host:port" → remote technological numbers.
  virtual TRestrictedTexts TCommunicationTerminalMRLEthernet_RestrictedTechNumbers() = 0;
  // MRLMQTTUsageKey → remote technological numbers.
  virtual TRestrictedTexts TCommunicationTerminalMRLMQTT_RestrictedTechNumbers() = 0;
  // Every passive-JSON kind (UDP and Wi-Fi).
  virtual std::vector<std::string> TCommunicationTerminalTalvoPassiveJSONWiFi_RestrictedTechNumbers() = 0;
};

// "host:port", the port in decimal.
std::string HostPortUsageKey(const std::string& aHost, int aPort);
// The key of a broker account: "host:port:user:" and a digest of the
// password, so two accounts that differ only in the password still give two
// keys while the password itself is never part of a text that could be
// shown or logged.
std::string MRLMQTTUsageKey(const std::string& aHost, int aPort, const std::string& aUsername,
                            const std::string& aPassword);

// The lists over the process-wide device list (main thread).
class TDeviceListTerminalUsage : public ICommunicationTerminalSettingsFrameHelper {
 public:
  TRestrictedIntegers TCommunicationTerminalTalvoCOM_RestrictedAddresses() override;
  std::vector<std::string> TCommunicationTerminalTalvoUSB_RestrictedTechNumbers() override;
  std::vector<std::string> TCommunicationTerminalTalvoUDP_RestrictedHosts() override;
  std::vector<std::string> TCommunicationTerminalTalvoWiFi_RestrictedHosts() override;
  std::vector<std::string> TCommunicationTerminalTalvoBLE_RestrictedTechNumbers() override;
  TRestrictedIntegers TCommunicationTerminalModbusCOM_RestrictedIdentifiers() override;
  TRestrictedIntegers TCommunicationTerminalModbusTCP_RestrictedIdentifiers() override;
  TRestrictedGUIDIntegers TCommunicationTerminalMRLInternal_RestrictedAddresses() override;
  TRestrictedTexts TCommunicationTerminalMRLEthernet_RestrictedTechNumbers() override;
  TRestrictedTexts TCommunicationTerminalMRLMQTT_RestrictedTechNumbers() override;
  std::vector<std::string> TCommunicationTerminalTalvoPassiveJSONWiFi_RestrictedTechNumbers() override;
};

}  // namespace mrl
