/*
 * Runs the binary exchange over UDP and over Wi-Fi TCP, and searches the local networks by
 * broadcast. Both links follow one pattern: a wrapper takes the lock of the link, host and port,
 * fills a session and runs the caller's lambda, which starts the shared exchange with the matching
 * transport. A UDP link lives for one operation, while TCP clients stay in a process-wide table
 * and are reused by later operations. Identification goes through the command operation of the
 * same link and converts its reply to text.
 */
#include "communication/TalvoProtocolIP.h"

#include <map>
#include <mutex>

#include "communication/TalvoExchange.h"
#include "communication/TalvoFrames.h"
#include "platform/PortLock.h"
#include "platform/TcpClient.h"
#include "platform/Text.h"
#include "platform/UdpLink.h"

namespace mrl {

namespace {

constexpr uint16_t kSearchPort = 1337;
constexpr std::size_t kSearchReplyRoom = 1032;
constexpr std::size_t kSearchMaxReplies = 1024;

std::string HostPort(const std::string& aHost, uint16_t aPort) { return aHost + ":" + std::to_string(aPort); }

// Only the verdict of TalvoAreaNumber counts here; the area number is discarded. The USB
// operations pass true as the second argument, so the two sets of areas are asked for separately.
bool AreaTaken(char aMem) {
  uint8_t area = 0;
  return TalvoAreaNumber(aMem, false, area);
}

// The identification text of a command reply: zero bytes as spaces.
std::string IdentificationText(const uint8_t* aData, std::size_t aLength) {
  // Built with the explicit length, so text after a zero byte is kept: the bytes 'A', 0, 'B'
  // become "A B" and do not end at "A".
  std::string text(reinterpret_cast<const char*>(aData), aLength);
  for (char& c : text)
    if (c == '\0') c = ' ';
  return CP1251ToUTF8(text);
}

template <class F>
bool WithUDP(const std::string& aHost, uint16_t aPort, F&& aBody) {
  TExchangeLock lock("UDP_" + HostPort(aHost, aPort));
  // Declared after the lock, so the link is destroyed before the lock is released.
  TUdpLink link(aHost, aPort);
  if (!link.Open()) return false;
  TTalvoSession session;
  session.Link = &link;
  session.Resource = "UDP_" + HostPort(aHost, aPort);
  return aBody(session);
}

// Lock guards only the map. The use of a client is guarded by the port lock of its host and port,
// so an exchange with one instrument does not hold up the lookup of another.
struct TWiFiTable {
  std::mutex Lock;
  std::map<std::string, std::shared_ptr<TTcpClient>> Clients;
};

// The table is never destroyed, so a thread still running at exit cannot meet a dead mutex or map.
TWiFiTable& WiFiTable() {
  static TWiFiTable* table = new TWiFiTable;  // lives to the end of the process
  return *table;
}

template <class F>
bool WithWiFi(const std::string& aHost, uint16_t aPort, F&& aBody) {
  const std::string resource = "WiFi_" + HostPort(aHost, aPort);
  TExchangeLock lock(resource);
  // This shared pointer keeps the client alive to the end of the operation, even if
  // CloseWiFiClients empties the table meanwhile.
  std::shared_ptr<TTcpClient> client = GetWiFiClient(aHost, aPort);
  if (!client->Connected()) return false;
  TTalvoSession session;
  session.Link = client.get();
  session.Resource = resource;
  // Capturing by reference works because the session ends before client does. Reopening acts on
  // the same object, so the table entry stays valid.
  session.Reopen = [&client] { return ReconnectWiFiClient(*client); };
  return aBody(session);
}

// aData serves as both command data and reply buffer, so a reply overwrites what was sent. aLen
// changes only on success: 4 bytes sent and 10 received leave it at 10, while a failure leaves it
// at 4.
bool Command(const TTalvoTransport& aTransport, TTalvoSession& aSession, uint8_t aCommand, uint8_t* aData,
             uint32_t& aLen, uint32_t aRoom) {
  std::size_t length = 0;
  if (!TalvoExchangeCommand(aTransport, aSession, aCommand, aData, aLen, aData, aRoom, length)) return false;
  aLen = static_cast<uint32_t>(length);
  return true;
}

}  // namespace

// --- UDP

bool ExchangeUDPRead(const std::string& aHost, uint16_t aPort, char aMem, uint32_t aAddr, uint8_t* aData,
                     uint32_t aCount) {
  if (!AreaTaken(aMem) || aData == nullptr) return false;
  return WithUDP(aHost, aPort, [&](TTalvoSession& s) {
    return TalvoExchangeRead(TalvoUDPTransport(), s, aMem, aAddr, aData, aCount);
  });
}

bool ExchangeUDPWrite(const std::string& aHost, uint16_t aPort, char aMem, uint32_t aAddr, const uint8_t* aData,
                      uint32_t aCount) {
  if (!AreaTaken(aMem) || aData == nullptr) return false;
  return WithUDP(aHost, aPort, [&](TTalvoSession& s) {
    return TalvoExchangeWrite(TalvoUDPTransport(), s, aMem, aAddr, aData, aCount);
  });
}

bool ExchangeUDPCommand(const std::string& aHost, uint16_t aPort, uint8_t aCommand, uint8_t* aData, uint32_t& aLen,
                        uint32_t aRoom) {
  return WithUDP(aHost, aPort, [&](TTalvoSession& s) { return Command(TalvoUDPTransport(), s, aCommand, aData, aLen, aRoom); });
}

bool ExchangeUDPIDRead(const std::string& aHost, uint16_t aPort, std::string& aIDString) {
  aIDString.clear();
  uint8_t buffer[kTalvoIdentificationRoom + 1] = {};
  uint32_t length = 0;
  if (!ExchangeUDPCommand(aHost, aPort, kTalvoIdentifyCommand, buffer, length, kTalvoIdentificationRoom)) return false;
  aIDString = IdentificationText(buffer, length);
  return true;
}

std::vector<std::pair<std::string, std::string>> FindUDPDevices(uint16_t aPort, int aWaitMs) {
  // Held for the whole collecting time, so a second search with the same aPort waits for the first
  // to end.
  TExchangeLock lock("UDP_255.255.255.255:" + std::to_string(aPort));
  const TTalvoFrame request = TalvoIPCommandRequest(kTalvoIdentifyCommand, nullptr, 0);
  const auto datagrams = BroadcastAndCollect(LocalIPv4Bindings(), kSearchPort, request, TDeadline::InMs(aWaitMs),
                                             kSearchMaxReplies, kSearchReplyRoom);
  std::vector<std::pair<std::string, std::string>> found;
  for (const TDatagram& d : datagrams) {
    std::string text;
    // A datagram that does not decode is skipped without failing the search; an empty list
    // therefore covers both silence and unusable replies.
    if (TalvoDecodeSearchReply(d.Data.data(), d.Data.size(), text)) found.emplace_back(d.PeerIP, text);
  }
  return found;
}

// --- Wi-Fi

std::shared_ptr<TTcpClient> GetWiFiClient(const std::string& aHost, uint16_t aPort) {
  std::shared_ptr<TTcpClient> client;
  {
    // The table's mutex is released before connecting. A connection attempt may last up to its
    // 2000 ms timeout and would otherwise block the lookups for all other hosts.
    TWiFiTable& table = WiFiTable();
    std::lock_guard<std::mutex> guard(table.Lock);
    auto& slot = table.Clients[HostPort(aHost, aPort)];
    if (!slot) {
      slot = std::make_shared<TTcpClient>(aHost, aPort);
      slot->SetConnectTimeout(2000);
      slot->SetReadTimeout(3000);
    }
    client = slot;
  }
  // The result is not passed on: the client is returned even when connecting failed, so the caller
  // must ask Connected() itself, as WithWiFi does.
  if (!client->Connected()) ReconnectWiFiClient(*client);
  return client;
}

bool ReconnectWiFiClient(TTcpClient& aClient) {
  // The old connection is dropped first, since this also serves as the session's Reopen in the
  // middle of an exchange.
  aClient.Disconnect();
  if (!aClient.Open()) return false;
  // The instrument's pause after a connection (with the other pacing).
  if (const int pause = TalvoWiFiTransport().PauseAfterOperationMs(); pause > 0) PauseMs(pause);
  return true;
}

void CloseWiFiClients() {
  TWiFiTable& table = WiFiTable();
  std::lock_guard<std::mutex> guard(table.Lock);
  // Drops only the table's references; a client in use by a running operation lives until that
  // operation lets go of it.
  table.Clients.clear();
}

std::size_t WiFiClientCount() {
  TWiFiTable& table = WiFiTable();
  std::lock_guard<std::mutex> guard(table.Lock);
  // Counts entries, not live connections: a client whose connection failed keeps its slot.
  return table.Clients.size();
}

bool ExchangeWiFiRead(const std::string& aHost, uint16_t aPort, char aMem, uint32_t aAddr, uint8_t* aData,
                      uint32_t aCount) {
  if (!AreaTaken(aMem) || aData == nullptr) return false;
  return WithWiFi(aHost, aPort, [&](TTalvoSession& s) {
    return TalvoExchangeRead(TalvoWiFiTransport(), s, aMem, aAddr, aData, aCount);
  });
}

bool ExchangeWiFiWrite(const std::string& aHost, uint16_t aPort, char aMem, uint32_t aAddr, const uint8_t* aData,
                       uint32_t aCount) {
  if (!AreaTaken(aMem) || aData == nullptr) return false;
  return WithWiFi(aHost, aPort, [&](TTalvoSession& s) {
    return TalvoExchangeWrite(TalvoWiFiTransport(), s, aMem, aAddr, aData, aCount);
  });
}

bool ExchangeWiFiCommand(const std::string& aHost, uint16_t aPort, uint8_t aCommand, uint8_t* aData, uint32_t& aLen,
                         uint32_t aRoom) {
  return WithWiFi(aHost, aPort, [&](TTalvoSession& s) { return Command(TalvoWiFiTransport(), s, aCommand, aData, aLen, aRoom); });
}

bool ExchangeWiFiIDRead(const std::string& aHost, uint16_t aPort, std::string& aIDString) {
  aIDString.clear();
  // The text is cut by the reply length, not by a terminator, so zero bytes inside the reply reach
  // IdentificationText.
  uint8_t buffer[kTalvoIdentificationRoom + 1] = {};
  uint32_t length = 0;
  if (!ExchangeWiFiCommand(aHost, aPort, kTalvoIdentifyCommand, buffer, length, kTalvoIdentificationRoom)) return false;
  aIDString = IdentificationText(buffer, length);
  return true;
}

}  // namespace mrl
