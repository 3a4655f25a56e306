/*
 * Collects the addresses, numbers and hosts already taken by terminals, by reading the
 * process-wide device list afresh on each query. A query picks the terminals of one kind by
 * dynamic cast and either lists one value per terminal or groups the values under the connection
 * they share, such as a serial port or a host and port. Nothing is cached, so a result describes
 * the list at the time of the call. Group keys are compared exactly, so code that looks a group up
 * must build its key with the same key functions.
 */
#include "configui/tree/TerminalUsage.h"

#include <algorithm>

#include "communication/InternalTerminal.h"
#include "communication/ModbusTerminal.h"
#include "communication/PassiveJSON.h"
#include "communication/TalvoTerminal.h"
#include "core/Device.h"
#include "platform/Crypto.h"
#include "remote/devices/CommunicationTerminalMRLEthernet.h"
#include "remote/devices/MqttTerminal.h"

namespace mrl {

// Host "plant" with port 502 gives "plant:502". The host is taken as it is, so a different letter
// case gives a different key.
std::string HostPortUsageKey(const std::string& aHost, int aPort) { return aHost + ":" + std::to_string(aPort); }

std::string MRLMQTTUsageKey(const std::string& aHost, int aPort, const std::string& aUsername,
                            const std::string& aPassword) {
  return HostPortUsageKey(aHost, aPort) + ":" + aUsername + ":" + SHA1HexUpper(aPassword);
}

namespace {

// Walks the device list once, in order, with each device's terminal of kind T.
template <class T, class F>
void EachTerminal(F&& aVisit) {
  // A device without a terminal yields a null pointer, which the cast turns into null again, so it
  // is skipped. The cast also accepts classes derived from T. The reference given to aVisit is
  // meant for that visit only; the visitors below store values, not the terminal.
  for (TDevice* device : Devices().Snapshot()) {
    ICommunicationTerminalPtr terminal = device->CommunicationTerminal();
    if (const T* t = dynamic_cast<const T*>(terminal.get())) aVisit(*t);
  }
}

// Keys in the order they first appear; values in device-list order,
// duplicates kept.
template <class K, class V>
void AddTo(std::vector<std::pair<K, std::vector<V>>>& aMap, const K& aKey, const V& aValue) {
  // The pairs (COM1, 3), (COM2, 5), (COM1, 3) become COM1 with 3, 3 and COM2 with 5. A linear
  // search over a vector keeps the order of first appearance, which a sorted map would lose.
  auto it = std::find_if(aMap.begin(), aMap.end(), [&aKey](const auto& p) { return p.first == aKey; });
  if (it == aMap.end()) {
    aMap.push_back({aKey, {}});
    // push_back may move the storage and invalidate iterators, so the new entry is located again.
    it = aMap.end() - 1;
  }
  it->second.push_back(aValue);
}

}  // namespace

TRestrictedIntegers TDeviceListTerminalUsage::TCommunicationTerminalTalvoCOM_RestrictedAddresses() {
  TRestrictedIntegers result;
  // AddTo deduces its key and value types from both the map and the arguments, so the address has
  // to be exactly an int here; the cast ensures that.
  EachTerminal<TCommunicationTerminalTalvoCOM>(
      [&](const auto& t) { AddTo(result, t.Port(), static_cast<int>(t.Address())); });
  return result;
}

std::vector<std::string> TDeviceListTerminalUsage::TCommunicationTerminalTalvoUSB_RestrictedTechNumbers() {
  std::vector<std::string> result;
  EachTerminal<TCommunicationTerminalTalvoUSB>([&](const auto& t) { result.push_back(t.TechNumber()); });
  return result;
}

std::vector<std::string> TDeviceListTerminalUsage::TCommunicationTerminalTalvoUDP_RestrictedHosts() {
  std::vector<std::string> result;
  EachTerminal<TCommunicationTerminalTalvoUDP>(
      [&](const auto& t) { result.push_back(HostPortUsageKey(t.Host(), t.Port())); });
  return result;
}

std::vector<std::string> TDeviceListTerminalUsage::TCommunicationTerminalTalvoWiFi_RestrictedHosts() {
  std::vector<std::string> result;
  EachTerminal<TCommunicationTerminalTalvoWiFi>(
      [&](const auto& t) { result.push_back(HostPortUsageKey(t.Host(), t.Port())); });
  return result;
}

std::vector<std::string> TDeviceListTerminalUsage::TCommunicationTerminalTalvoBLE_RestrictedTechNumbers() {
  return {};
}

TRestrictedIntegers TDeviceListTerminalUsage::TCommunicationTerminalModbusCOM_RestrictedIdentifiers() {
  TRestrictedIntegers result;
  // EachTerminal takes one kind, and two walks would put all RTU identifiers before the ASCII
  // ones. This single loop keeps device-list order and merges both kinds under their port, while
  // other serial kinds are skipped.
  for (TDevice* device : Devices().Snapshot()) {
    ICommunicationTerminalPtr terminal = device->CommunicationTerminal();
    const auto* serial = dynamic_cast<const TCommunicationTerminalModbusSerial*>(terminal.get());
    if (serial == nullptr || (dynamic_cast<const TCommunicationTerminalModbusRTU*>(serial) == nullptr &&
                              dynamic_cast<const TCommunicationTerminalModbusASCII*>(serial) == nullptr))
      continue;
    AddTo(result, serial->Port(), static_cast<int>(serial->SlaveID()));
  }
  return result;
}

TRestrictedIntegers TDeviceListTerminalUsage::TCommunicationTerminalModbusTCP_RestrictedIdentifiers() {
  TRestrictedIntegers result;
  // Grouping by endpoint lets unit 1 on one host and unit 1 on another stand as separate uses.
  EachTerminal<TCommunicationTerminalModbusTCP>(
      [&](const auto& t) { AddTo(result, HostPortUsageKey(t.Host(), t.Port()), static_cast<int>(t.UnitID())); });
  return result;
}

TRestrictedGUIDIntegers TDeviceListTerminalUsage::TCommunicationTerminalMRLInternal_RestrictedAddresses() {
  TRestrictedGUIDIntegers result;
  EachTerminal<TCommunicationTerminalMRLInternal>(
      [&](const auto& t) { AddTo(result, t.DataSource(), static_cast<int>(t.ClientAddress())); });
  return result;
}

TRestrictedTexts TDeviceListTerminalUsage::TCommunicationTerminalMRLEthernet_RestrictedTechNumbers() {
  TRestrictedTexts result;
  EachTerminal<TCommunicationTerminalMRLEthernet>(
      [&](const auto& t) { AddTo(result, HostPortUsageKey(t.Host(), t.Port()), t.TechNumber()); });
  return result;
}

TRestrictedTexts TDeviceListTerminalUsage::TCommunicationTerminalMRLMQTT_RestrictedTechNumbers() {
  TRestrictedTexts result;
  // Terminals on the same broker but with different accounts fall into different groups, so equal
  // technological numbers there do not meet.
  EachTerminal<TCommunicationTerminalMRLMQTT>([&](const auto& t) {
    AddTo(result, MRLMQTTUsageKey(t.Host(), t.Port(), t.Username(), t.Password()), t.TechNumber());
  });
  return result;
}

std::vector<std::string> TDeviceListTerminalUsage::TCommunicationTerminalTalvoPassiveJSONWiFi_RestrictedTechNumbers() {
  std::vector<std::string> result;
  // The cast is to the common passive-JSON class, so the list is not limited to the Wi-Fi kind
  // that the method is named after.
  EachTerminal<TCommunicationTerminalTalvoPassiveJSON>([&](const auto& t) { result.push_back(t.TechNumber()); });
  return result;
}

}  // namespace mrl
