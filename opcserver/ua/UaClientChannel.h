#pragma once
// The client side of an opc.tcp secure channel: Hello/Acknowledge, the
// opening of the channel (security None, or Basic256Sha256 with Sign or
// SignAndEncrypt), the renewal of its token before it runs out, requests
// sent as chunks within what the server acknowledged, answers assembled
// within our own limits, and the close. A call waits at most until its
// deadline; any failure on the link closes the channel.
//
// One thread calls at a time; Abort() may come from any thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "opcserver/client/UaClientSession.h"
#include "platform/Deadline.h"

namespace mrl {
class TTcpClient;
}

namespace mrl::ua {

struct TUaClientChannelSecurity;

// What the client accepts of one answer: its chunks, their count and the
// whole message, whatever the server announces.
struct TUaClientChannelLimits {
  uint32_t ReceiveBufferSize = 65536;
  uint32_t SendBufferSize = 65536;
  uint32_t MaxMessageSize = 16u << 20;
  uint32_t MaxChunkCount = 1024;
};

class TUaCertificate;
class TUaPrivateKey;

// This program's application instance certificate and key for a secured
// channel, and the URI its certificate names.
struct TUaClientIdentity {
  std::shared_ptr<const TUaCertificate> Certificate;
  std::shared_ptr<const TUaPrivateKey> PrivateKey;
  std::string ApplicationUri;
};

// Basic256Sha256 as the session needs it: RSA-OAEP of aData for the holder
// of aCertificate (DER), as a user-name token's password travels; a
// signature with this program's key, and its check with a DER certificate.
// Throw EUaClientError.
std::vector<uint8_t> UaEncryptForCertificate(const std::vector<uint8_t>& aCertificate, const std::vector<uint8_t>& aData);
std::vector<uint8_t> UaSignWithKey(const TUaClientIdentity& aIdentity, const std::vector<uint8_t>& aData);
bool UaVerifyWithCertificate(const std::vector<uint8_t>& aCertificate, const std::vector<uint8_t>& aData,
                             const std::vector<uint8_t>& aSignature);
// The station's application instance certificate in aPkiFolder/own/ (made
// there at first use, as the endpoint makes it).
TUaClientIdentity UaLoadOrCreateClientIdentity(const std::string& aPkiFolder);

class TUaClientChannel {
 public:
  TUaClientChannel();
  ~TUaClientChannel();
  TUaClientChannel(const TUaClientChannel&) = delete;
  TUaClientChannel& operator=(const TUaClientChannel&) = delete;

  // Connects and opens the channel. For Sign and SignAndEncrypt
  // aServerCertificate (DER, from GetEndpoints) and aIdentity are needed.
  // Throws EUaClientError.
  void Open(const std::string& aEndpointURL, TUaClientSecurityMode aMode, const std::vector<uint8_t>& aServerCertificate,
            const TUaClientIdentity* aIdentity, uint32_t aRequestedLifetimeMs, const TDeadline& aDeadline);
  bool IsOpen() const;
  // One service call: the request's encoding id and its body (from the
  // request header on); the answer's encoding id and body. Renews the
  // token first when three quarters of its life are gone.
  std::vector<uint8_t> Call(uint32_t aRequestEncodingId, const std::vector<uint8_t>& aBody,
                            uint32_t& aResponseEncodingId, const TDeadline& aDeadline);
  // CloseSecureChannel (nothing is answered), then the socket goes.
  void Close(const TDeadline& aDeadline);
  void Abort();

  TUaClientSecurityMode Mode() const { return FMode; }
  // The nonces of the current token (for the session's signatures).
  const std::vector<uint8_t>& ServerCertificate() const { return FServerCertificate; }
  uint32_t TokenId() const { return FTokenId; }
  uint32_t ChannelId() const { return FChannelId; }
  // How many tokens the channel had (1 after Open; each renewal adds one).
  uint32_t TokenCount() const { return FTokenCount; }
  const TUaClientChannelLimits& ServerLimits() const { return FServerLimits; }

 private:
  void Fail(uint32_t aStatus, const std::string& aText);
  void SendMessage(const char* aType, uint32_t aRequestId, uint32_t aEncodingId, const std::vector<uint8_t>& aBody,
                   const TDeadline& aDeadline);
  // Reads chunks until the final one of aRequestId; its body.
  std::vector<uint8_t> ReceiveMessage(uint32_t aRequestId, const char* aType, const TDeadline& aDeadline);
  std::vector<uint8_t> ReadChunk(const TDeadline& aDeadline);
  void OpenSecureChannel(bool aRenew, const TDeadline& aDeadline);
  std::vector<uint8_t> RequestHeader(uint32_t aHandle) const;

  std::mutex FLinkLock;  // guards FLink against Abort from another thread
  std::unique_ptr<TTcpClient> FLink;
  std::atomic<bool> FAborted{false};
  std::string FEndpointURL;
  TUaClientSecurityMode FMode = TUaClientSecurityMode::None;
  std::vector<uint8_t> FServerCertificate;
  std::unique_ptr<TUaClientChannelSecurity> FSecurity;
  TUaClientChannelLimits FLimits;
  TUaClientChannelLimits FServerLimits;
  uint32_t FChannelId = 0;
  uint32_t FTokenId = 0;
  uint32_t FTokenCount = 0;
  uint32_t FSequenceNumber = 0;
  uint32_t FRequestId = 0;
  uint32_t FRequestedLifetimeMs = 600000;
  uint32_t FRevisedLifetimeMs = 0;
  std::chrono::steady_clock::time_point FTokenCreated;
  std::vector<uint8_t> FPending;
};

}  // namespace mrl::ua
