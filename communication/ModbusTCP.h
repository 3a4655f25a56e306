#pragma once
// Modbus TCP reads as a read-only master, over a connection the caller holds
// or over one opened for a single read.
//
// Results of a read: True with the data bytes; False with one byte (the
// slave's exception code); False with no data. Nothing raises.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "communication/ModbusFraming.h"
#include "platform/TcpClient.h"

namespace mrl {

// The process-wide transaction counter; every exchange takes the next value
// (65535 wraps to 0), whatever its outcome.
extern std::atomic<uint16_t> ModbusTCPTransactionID;

constexpr int kModbusTCPTimeoutMs = 3000;
// How many of a connection's latest request identifiers count as its own.
constexpr size_t kModbusTCPRememberedRequests = 64;

// A connected client, or null when the connection failed.
std::unique_ptr<TTcpClient> ModbusTCPConnect(const std::string& aHost, uint16_t aPort,
                                             int aConnectTimeout, int aReadTimeout);
// Disconnects and frees a client that is not null; the reference is cleared.
void ModbusTCPDisconnect(std::unique_ptr<TTcpClient>& aClient);

// Sends the body under the next transaction identifier and receives the
// reply to it. What the connection held before the request is stale and never
// taken for the reply: it is read with the reply, a frame in front of the
// reply is read past and what follows the reply is dropped. A reply that
// arrives in pieces is put together up to the length of its header, within
// the read time-out; a reply to an earlier request of this connection (a late
// answer) is read past; any other identifier, with nothing behind it, fails
// the exchange at once. aReply receives what follows the header.
bool ModbusTCPExchange(TTcpClient& aClient, const TBytes& aBody, TBytes& aReply);
// One read over an open connection; a null client fails.
bool ModbusTCPReadConnected(TTcpClient* aClient, uint8_t aUnitID, uint8_t aFunction,
                            uint16_t aRegister, uint16_t aCount, TBytes& aData);
// A read on a connection of its own, under the port lock "TCP_host:port".
// The count travels as one byte.
bool ModbusTCPRead(const std::string& aHost, uint16_t aPort, uint8_t aUnitID, uint8_t aFunction,
                   uint16_t aRegister, uint8_t aCount, TBytes& aData);

// The port-lock identifier of a Modbus TCP host.
std::string ModbusTCPResourceIdentifier(const std::string& aHost, uint16_t aPort);

}  // namespace mrl
