#pragma once
// opc.tcp framing as pure functions: the transport messages (Hello,
// Acknowledge, Error), the splitting of received bytes into chunks (fed in
// any pieces; a chunk split across reads waits for its rest) and the assembly
// of chunk bodies into messages, all within fixed maxima of ours whatever a
// Hello announces. No socket, no thread, no clock.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "opcserver/ua/UaTypes.h"

namespace mrl::ua {

// Our side's maxima. A Hello may lower them, never raise them.
struct TUaTransportLimits {
  uint32_t ReceiveBufferSize = 64 * 1024;
  uint32_t SendBufferSize = 64 * 1024;
  uint32_t MaxMessageSize = 16 * 1024 * 1024;
  uint32_t MaxChunkCount = 512;
};

// The smallest buffer a peer may announce, and the longest endpoint URL.
inline constexpr uint32_t kUaMinBufferSize = 8192;
inline constexpr std::size_t kUaMaxEndpointUrlLength = 4096;
// Message type (3), chunk type (1), message size (4).
inline constexpr std::size_t kUaChunkHeaderSize = 8;

struct TUaHello {
  uint32_t ProtocolVersion = 0;
  uint32_t ReceiveBufferSize = 0;
  uint32_t SendBufferSize = 0;
  uint32_t MaxMessageSize = 0;  // 0: no limit
  uint32_t MaxChunkCount = 0;   // 0: no limit
  std::string EndpointUrl;
};

struct TUaAcknowledge {
  uint32_t ProtocolVersion = 0;
  uint32_t ReceiveBufferSize = 0;
  uint32_t SendBufferSize = 0;
  uint32_t MaxMessageSize = 0;
  uint32_t MaxChunkCount = 0;
};

struct TUaErrorMessage {
  TStatusCode Error = status::Good;
  std::string Reason;
};

// What one side uses once Hello and Acknowledge are through.
struct TUaConnectionLimits {
  uint32_t ReceiveBufferSize = 0;   // the largest chunk we accept
  uint32_t MaxReceiveMessage = 0;   // bytes of one message's bodies we accept
  uint32_t MaxReceiveChunks = 0;
  uint32_t SendBufferSize = 0;      // the largest chunk we send
  uint32_t MaxSendMessage = 0;      // what the peer accepts (ours when it named no limit)
  uint32_t MaxSendChunks = 0;
};

// A server's answer to a Hello: the limits both sides then keep. Raises
// EUaError (BadTcpMessageTypeInvalid for buffers below the minimum).
TUaConnectionLimits NegotiateHello(const TUaHello& aHello, const TUaTransportLimits& aOurs,
                                   TUaAcknowledge& aAcknowledge);
// A client's view of the server's Acknowledge to its Hello built from aOurs.
TUaConnectionLimits NegotiateAcknowledge(const TUaAcknowledge& aAcknowledge, const TUaTransportLimits& aOurs);

TByteString EncodeHello(const TUaHello& aHello);
TByteString EncodeAcknowledge(const TUaAcknowledge& aAcknowledge);
TByteString EncodeError(TStatusCode aError, std::string_view aReason);

// One received chunk, header included.
struct TUaChunk {
  char Type[4] = {0, 0, 0, 0};  // "HEL", "ACK", "ERR", "OPN", "MSG", "CLO"
  char ChunkType = 0;           // 'F', 'C', 'A'
  TByteString Bytes;
  bool Is(std::string_view aType) const { return aType == std::string_view(Type, 3); }
};

// The bodies of the transport messages; raise EUaError (BadDecodingError,
// BadTcpEndpointUrlInvalid for a URL beyond the maximum).
TUaHello DecodeHello(const TUaChunk& aChunk);
TUaAcknowledge DecodeAcknowledge(const TUaChunk& aChunk);
TUaErrorMessage DecodeError(const TUaChunk& aChunk);

// Splits received bytes into chunks.
class TUaChunkReader {
 public:
  explicit TUaChunkReader(uint32_t aMaxChunkSize) : max_(aMaxChunkSize) {}
  // Until the Hello, the first chunk may be no larger than a Hello with the
  // longest URL; afterwards the negotiated receive buffer holds.
  void SetMaxChunkSize(uint32_t aMax) { max_ = aMax; }
  void Feed(const uint8_t* aData, std::size_t aSize);
  // True with the next whole chunk; false while its bytes have not all
  // arrived. Raises EUaError for an unknown message or chunk type
  // (BadTcpMessageTypeInvalid) or a size beyond the maximum
  // (BadTcpMessageTooLarge); the reader is then unusable.
  bool Next(TUaChunk& aChunk);
  std::size_t Buffered() const { return buffer_.size() - start_; }
  // How many bytes a read may hand in: the rest of the largest chunk behind
  // what is held. Reading no more bounds the reader's buffer.
  std::size_t Room() const { return Buffered() < max_ ? max_ - Buffered() : 1; }

 private:
  uint32_t max_;
  TByteString buffer_;
  std::size_t start_ = 0;
};

// Bytes that many assemblers share: the partial messages of all connections
// together stay within it, however many peers send endless chunks at once.
class TUaByteBudget {
 public:
  explicit TUaByteBudget(std::size_t aLimit) : limit_(aLimit) {}
  bool Take(std::size_t aBytes) {
    std::size_t used = used_.load();
    do {
      if (aBytes > limit_ - used) return false;
    } while (!used_.compare_exchange_weak(used, used + aBytes));
    return true;
  }
  void Give(std::size_t aBytes) { used_.fetch_sub(aBytes); }
  std::size_t Used() const { return used_.load(); }

 private:
  const std::size_t limit_;
  std::atomic<std::size_t> used_{0};
};

// Joins the bodies of a message's chunks. One message at a time: a chunk of
// another request before the final one is refused.
class TUaMessageAssembler {
 public:
  // With aBudget, what it gathers is also taken from the shared budget
  // (BadTcpNotEnoughResources when it is spent).
  TUaMessageAssembler(uint32_t aMaxMessageSize, uint32_t aMaxChunkCount,
                      std::shared_ptr<TUaByteBudget> aBudget = nullptr)
      : maxSize_(aMaxMessageSize), maxChunks_(aMaxChunkCount), budget_(std::move(aBudget)) {}
  ~TUaMessageAssembler() { Clear(); }
  TUaMessageAssembler(const TUaMessageAssembler&) = delete;
  TUaMessageAssembler& operator=(const TUaMessageAssembler&) = delete;
  TUaMessageAssembler& operator=(TUaMessageAssembler&& aOther) noexcept;
  // True with the whole message in aMessage after a final chunk; false
  // after an intermediate one or an abort ('A' drops what was gathered).
  // Raises EUaError (BadTcpMessageTooLarge) when the bodies pass the
  // message size or the chunk count, and BadTcpMessageTypeInvalid for an
  // unknown chunk type or an interleaved request.
  bool Add(char aChunkType, uint32_t aRequestId, const uint8_t* aBody, std::size_t aSize, TByteString& aMessage);
  std::size_t Buffered() const { return message_.size(); }
  void Clear();

 private:
  uint32_t maxSize_;
  uint32_t maxChunks_;
  std::shared_ptr<TUaByteBudget> budget_;
  TByteString message_;
  uint32_t chunks_ = 0;
  uint32_t requestId_ = 0;
};

}  // namespace mrl::ua
