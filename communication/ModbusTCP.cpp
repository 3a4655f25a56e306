#include "communication/ModbusTCP.h"

#include <chrono>

#include "platform/PortLock.h"

namespace mrl {

std::atomic<uint16_t> ModbusTCPTransactionID{0};

namespace {

using TClock = std::chrono::steady_clock;

int RemainingMs(TClock::time_point aDeadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - TClock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::unique_ptr<TTcpClient> ModbusTCPConnect(const std::string& aHost, uint16_t aPort,
                                             int aConnectTimeout, int aReadTimeout) {
  auto client = std::make_unique<TTcpClient>();
  client->SetConnectTimeout(aConnectTimeout);
  client->SetReadTimeout(aReadTimeout);
  if (!client->Connect(aHost, aPort)) return nullptr;
  return client;
}

void ModbusTCPDisconnect(std::unique_ptr<TTcpClient>& aClient) {
  if (!aClient) return;
  aClient->Disconnect();
  aClient.reset();
}

bool ModbusTCPExchange(TTcpClient& aClient, const TBytes& aBody, TBytes& aReply) {
  aReply.clear();
  const uint16_t transaction = ModbusTCPTransactionID.fetch_add(1);
  TBytes request = ModbusTCPHeader(transaction, 0, static_cast<uint16_t>(aBody.size()));
  request.insert(request.end(), aBody.begin(), aBody.end());
  if (!aClient.Write(request)) return false;

  // What the connection already holds may start with the rest of a reply
  // that an earlier exchange gave up on; it is read past like any other.
  TBytes& pending = aClient.Pending();
  const auto deadline = TClock::now() + std::chrono::milliseconds(aClient.ReadTimeout());
  for (;;) {
    size_t frameSize = 0;
    const auto state = ModbusTCPFrameAt(pending.data(), pending.size(), frameSize);
    if (state == TModbusTCPFrameState::Bad) {
      // Out of step with the stream: nothing after this can be trusted.
      pending.clear();
      return false;
    }
    if (state == TModbusTCPFrameState::Complete) {
      const bool ours = ModbusTCPTransactionOf(pending.data()) == transaction;
      if (ours)
        aReply.assign(pending.begin() + kModbusTCPHeaderSize, pending.begin() + frameSize);
      pending.erase(pending.begin(), pending.begin() + frameSize);
      if (ours) return true;
      continue;
    }
    const int left = RemainingMs(deadline);
    if (left == 0 || !aClient.ReadSome(pending, left)) return false;
  }
}

bool ModbusTCPReadConnected(TTcpClient* aClient, uint8_t aUnitID, uint8_t aFunction,
                            uint16_t aRegister, uint16_t aCount, TBytes& aData) {
  aData.clear();
  if (!aClient) return false;
  TBytes body;
  if (!ModbusTCPExchange(*aClient, ModbusTCPBody(aUnitID, aFunction, aRegister, aCount), body))
    return false;
  TModbusReply reply = ModbusTCPCheckReply(body.data(), body.size(), aUnitID, aFunction, aCount);
  if (reply.Kind == TModbusReplyKind::Data) {
    aData = std::move(reply.Data);
    return true;
  }
  if (reply.Kind == TModbusReplyKind::Exception) aData = std::move(reply.Data);
  return false;
}

bool ModbusTCPRead(const std::string& aHost, uint16_t aPort, uint8_t aUnitID, uint8_t aFunction,
                   uint16_t aRegister, uint8_t aCount, TBytes& aData) {
  aData.clear();
  TExchangeLock lock(ModbusTCPResourceIdentifier(aHost, aPort));
  auto client = ModbusTCPConnect(aHost, aPort, kModbusTCPTimeoutMs, kModbusTCPTimeoutMs);
  if (!client) return false;
  const bool ok = ModbusTCPReadConnected(client.get(), aUnitID, aFunction, aRegister, aCount, aData);
  ModbusTCPDisconnect(client);
  return ok;
}

std::string ModbusTCPResourceIdentifier(const std::string& aHost, uint16_t aPort) {
  return "TCP_" + aHost + ":" + std::to_string(aPort);
}

}  // namespace mrl
