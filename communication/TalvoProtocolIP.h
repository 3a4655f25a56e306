#pragma once
// The maker's binary protocol over IP: UDP (one datagram per request, the
// broadcast search) and Wi-Fi TCP (one kept connection per host and port).
// Both run the maker's exchange of TalvoExchange.h with their own table.
//
// Every operation takes the port lock of its host and port ("UDP_host:port",
// "WiFi_host:port"). Failures give false; nothing raises. Areas: R, F, I; any
// other fails before the lock is taken.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mrl {

class TTcpClient;

bool ExchangeUDPRead(const std::string& aHost, uint16_t aPort, char aMem, uint32_t aAddr, uint8_t* aData,
                     uint32_t aCount);
bool ExchangeUDPWrite(const std::string& aHost, uint16_t aPort, char aMem, uint32_t aAddr, const uint8_t* aData,
                      uint32_t aCount);
// Sends aLen bytes of command data; on success aLen is the reply length and
// the reply is in aData, which has room for aRoom bytes (a longer reply fails).
bool ExchangeUDPCommand(const std::string& aHost, uint16_t aPort, uint8_t aCommand, uint8_t* aData, uint32_t& aLen,
                        uint32_t aRoom);
// The identification text (UTF-8 from code page 1251), zero bytes as spaces.
bool ExchangeUDPIDRead(const std::string& aHost, uint16_t aPort, std::string& aIDString);

// The broadcast search: one identification request from every local IPv4
// network to port 1337, then aWaitMs of collecting; one pair (peer address,
// identification text) per reply that counts, in arrival order, so an
// instrument reachable over two networks appears twice. aPort names the lock.
std::vector<std::pair<std::string, std::string>> FindUDPDevices(uint16_t aPort, int aWaitMs = 3000);

bool ExchangeWiFiRead(const std::string& aHost, uint16_t aPort, char aMem, uint32_t aAddr, uint8_t* aData,
                      uint32_t aCount);
bool ExchangeWiFiWrite(const std::string& aHost, uint16_t aPort, char aMem, uint32_t aAddr, const uint8_t* aData,
                       uint32_t aCount);
bool ExchangeWiFiCommand(const std::string& aHost, uint16_t aPort, uint8_t aCommand, uint8_t* aData, uint32_t& aLen,
                         uint32_t aRoom);
bool ExchangeWiFiIDRead(const std::string& aHost, uint16_t aPort, std::string& aIDString);

// The process-wide connection table: the client of "host:port", created when
// missing (connect 2000 ms, read 3000 ms) and connected when not connected.
// The caller holds the port lock of that host and port.
std::shared_ptr<TTcpClient> GetWiFiClient(const std::string& aHost, uint16_t aPort);
// Disconnects and connects again; after a connection, the instrument's pause.
bool ReconnectWiFiClient(TTcpClient& aClient);
// Closes and forgets every connection (tests; at the end of the program).
void CloseWiFiClients();
// How many connections the table holds.
std::size_t WiFiClientCount();

}  // namespace mrl
