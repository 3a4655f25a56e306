#include "communication/ModbusTCP.h"

#include <algorithm>

#include "platform/PortLock.h"

namespace mrl {

std::atomic<uint16_t> ModbusTCPTransactionID{0};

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
  TBytes& pending = aClient.Pending();
  // Every exchange starts with an empty buffer: surplus bytes of an earlier
  // reply are never read as this one. What the kernel still holds is not
  // drained (a system call per request for bytes that are seldom there): it
  // comes in front of the reply and is told apart by its identifier.
  pending.clear();
  const uint16_t transaction = ModbusTCPTransactionID.fetch_add(1);
  TBytes request = ModbusTCPHeader(transaction, 0, static_cast<uint16_t>(aBody.size()));
  request.insert(request.end(), aBody.begin(), aBody.end());
  std::vector<uint32_t>& sent = aClient.SentTags();
  if (sent.size() >= kModbusTCPRememberedRequests) sent.erase(sent.begin());
  sent.push_back(transaction);
  if (!aClient.Write(request)) return false;

  const TDeadline deadline = TDeadline::InMs(aClient.ReadTimeout());
  for (;;) {
    size_t frameSize = 0;
    const auto state = ModbusTCPFrameAt(pending.data(), pending.size(), frameSize);
    if (state == TModbusTCPFrameState::Bad) {
      // Out of step with the stream: nothing after this can be trusted.
      pending.clear();
      return false;
    }
    if (state == TModbusTCPFrameState::Complete) {
      const uint16_t id = ModbusTCPTransactionOf(pending.data());
      if (id == transaction) {
        aReply.assign(pending.begin() + kModbusTCPHeaderSize, pending.begin() + frameSize);
        // Nothing after the reply was asked for: stale, dropped.
        pending.clear();
        return true;
      }
      // A late answer to an earlier request of this connection is read past,
      // and so is any frame with bytes behind it: the peer sent it before
      // its answer, so it was stale. An identifier this connection never
      // sent, with nothing behind it, is the answer, and fails at once.
      const bool earlier = std::find(sent.begin(), sent.end() - 1, id) != sent.end() - 1;
      const bool followed = pending.size() > frameSize;
      pending.erase(pending.begin(), pending.begin() + frameSize);
      if (!earlier && !followed) {
        pending.clear();
        return false;
      }
      continue;
    }
    // One read takes a whole reply (the room is above the longest frame)
    // and whatever stale bytes came with it.
    if (deadline.Expired() || aClient.ReadReply(pending, 64 * 1024, deadline) != TLinkStatus::Ok) return false;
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
