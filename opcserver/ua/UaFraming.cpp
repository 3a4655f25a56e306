/*
 * Turns transport messages into bytes and back, settles the limits of a connection, and rebuilds
 * messages from a byte stream. Received bytes go through Feed and Next of the chunk reader, which
 * yields whole chunks; the chunk bodies then go through Add of the assembler, which yields whole
 * messages. Sizes and counts are checked against the limits before data is copied out or gathered.
 * Assemblers may share a byte budget, so what one takes for a partial message must be given back
 * exactly once, on completion or in Clear.
 */
#include "opcserver/ua/UaFraming.h"

#include <algorithm>
#include <cstring>

#include "opcserver/ua/UaBinary.h"

namespace mrl::ua {

namespace {

// The largest Hello: the header, five numbers and the longest URL.
constexpr uint32_t kMaxHelloSize = kUaChunkHeaderSize + 5 * 4 + 4 + kUaMaxEndpointUrlLength;

// The size field counts the header too and goes out lowest byte first: an Acknowledge body of 20
// bytes gives 28, sent as 1C 00 00 00. The chunk type is fixed to 'F' because transport messages
// are not split.
TByteString Frame(const char* aType, const TByteString& aBody) {
  TByteString out;
  out.reserve(kUaChunkHeaderSize + aBody.size());
  out.insert(out.end(), aType, aType + 3);
  out.push_back('F');
  const uint32_t size = static_cast<uint32_t>(kUaChunkHeaderSize + aBody.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(size >> (8 * i)));
  out.insert(out.end(), aBody.begin(), aBody.end());
  return out;
}

TUaReader BodyReader(const TUaChunk& aChunk, const char* aType) {
  // The length check also keeps the subtraction below from wrapping around.
  if (!aChunk.Is(aType) || aChunk.ChunkType != 'F' || aChunk.Bytes.size() < kUaChunkHeaderSize)
    throw EUaError(status::BadTcpMessageTypeInvalid, std::string("not a ") + aType + " message");
  return TUaReader(aChunk.Bytes.data() + kUaChunkHeaderSize, aChunk.Bytes.size() - kUaChunkHeaderSize);
}

// Zero from the peer means no limit, so a plain minimum would wrongly give 0. With ours at 512, a
// peer's 0 gives 512, 100 gives 100 and 1000 gives 512.
uint32_t Within(uint32_t aPeer, uint32_t aOurs) { return aPeer == 0 ? aOurs : std::min(aPeer, aOurs); }

}  // namespace

TUaConnectionLimits NegotiateHello(const TUaHello& aHello, const TUaTransportLimits& aOurs,
                                   TUaAcknowledge& aAcknowledge) {
  // Zero is refused here too: for buffers, unlike the message limits, it does not mean unlimited.
  if (aHello.ReceiveBufferSize < kUaMinBufferSize || aHello.SendBufferSize < kUaMinBufferSize)
    throw EUaError(status::BadTcpMessageTypeInvalid, "buffer sizes below 8192");
  TUaConnectionLimits limits;
  // We receive what the client sends, in chunks no larger than both allow.
  limits.ReceiveBufferSize = std::min(aHello.SendBufferSize, aOurs.ReceiveBufferSize);
  // The directions cross: what we send must fit what the client receives. A client buffer of 16384
  // against our 65536 gives chunks of at most 16384.
  limits.SendBufferSize = std::min(aHello.ReceiveBufferSize, aOurs.SendBufferSize);
  // The Hello's message limits concern what the client accepts, so they bind only our sending; for
  // receiving, our own maxima hold.
  limits.MaxReceiveMessage = aOurs.MaxMessageSize;
  limits.MaxReceiveChunks = aOurs.MaxChunkCount;
  limits.MaxSendMessage = Within(aHello.MaxMessageSize, aOurs.MaxMessageSize);
  limits.MaxSendChunks = Within(aHello.MaxChunkCount, aOurs.MaxChunkCount);
  aAcknowledge.ProtocolVersion = 0;
  // Written from the server's side, so the client learns the reduced sizes and the message limits
  // its requests must keep.
  aAcknowledge.ReceiveBufferSize = limits.ReceiveBufferSize;
  aAcknowledge.SendBufferSize = limits.SendBufferSize;
  aAcknowledge.MaxMessageSize = limits.MaxReceiveMessage;
  aAcknowledge.MaxChunkCount = limits.MaxReceiveChunks;
  return limits;
}

// The client's mirror of NegotiateHello: the server's send size bounds our receiving and its
// receive size our sending. The minimum with our own values holds even if the server answers with
// more than the Hello offered.
TUaConnectionLimits NegotiateAcknowledge(const TUaAcknowledge& aAcknowledge, const TUaTransportLimits& aOurs) {
  if (aAcknowledge.ReceiveBufferSize < kUaMinBufferSize || aAcknowledge.SendBufferSize < kUaMinBufferSize)
    throw EUaError(status::BadTcpMessageTypeInvalid, "buffer sizes below 8192");
  TUaConnectionLimits limits;
  limits.ReceiveBufferSize = std::min(aAcknowledge.SendBufferSize, aOurs.ReceiveBufferSize);
  limits.SendBufferSize = std::min(aAcknowledge.ReceiveBufferSize, aOurs.SendBufferSize);
  limits.MaxReceiveMessage = aOurs.MaxMessageSize;
  limits.MaxReceiveChunks = aOurs.MaxChunkCount;
  limits.MaxSendMessage = Within(aAcknowledge.MaxMessageSize, aOurs.MaxMessageSize);
  limits.MaxSendChunks = Within(aAcknowledge.MaxChunkCount, aOurs.MaxChunkCount);
  return limits;
}

TByteString EncodeHello(const TUaHello& aHello) {
  TByteString body;
  TUaWriter writer(body);
  // The order of the writes is the wire format, and DecodeHello reads in the same order.
  writer.Write(aHello.ProtocolVersion);
  writer.Write(aHello.ReceiveBufferSize);
  writer.Write(aHello.SendBufferSize);
  writer.Write(aHello.MaxMessageSize);
  writer.Write(aHello.MaxChunkCount);
  writer.Write(aHello.EndpointUrl);
  return Frame("HEL", body);
}

TByteString EncodeAcknowledge(const TUaAcknowledge& aAcknowledge) {
  TByteString body;
  TUaWriter writer(body);
  writer.Write(aAcknowledge.ProtocolVersion);
  writer.Write(aAcknowledge.ReceiveBufferSize);
  writer.Write(aAcknowledge.SendBufferSize);
  writer.Write(aAcknowledge.MaxMessageSize);
  writer.Write(aAcknowledge.MaxChunkCount);
  return Frame("ACK", body);
}

TByteString EncodeError(TStatusCode aError, std::string_view aReason) {
  TByteString body;
  TUaWriter writer(body);
  writer.Write(aError);
  // Cut to 4096 bytes, the longest reason the protocol allows in an Error message.
  writer.Write(std::string(aReason.substr(0, 4096)));
  return Frame("ERR", body);
}

TUaHello DecodeHello(const TUaChunk& aChunk) {
  TUaReader reader = BodyReader(aChunk, "HEL");
  TUaHello hello;
  reader.Read(hello.ProtocolVersion);
  reader.Read(hello.ReceiveBufferSize);
  reader.Read(hello.SendBufferSize);
  reader.Read(hello.MaxMessageSize);
  reader.Read(hello.MaxChunkCount);
  int32_t length = 0;
  // Reads the length on a copy, so the real reader still stands before the string. The URL is thus
  // measured before it is decoded, and one that is too long gets its own status code.
  TUaReader peek = reader;
  peek.Read(length);
  // A null string has the length -1 in OPC UA binary and passes this signed comparison.
  if (length > static_cast<int32_t>(kUaMaxEndpointUrlLength))
    throw EUaError(status::BadTcpEndpointUrlInvalid, "endpoint URL too long");
  reader.Read(hello.EndpointUrl);
  reader.ExpectEnd();
  return hello;
}

TUaAcknowledge DecodeAcknowledge(const TUaChunk& aChunk) {
  TUaReader reader = BodyReader(aChunk, "ACK");
  TUaAcknowledge acknowledge;
  reader.Read(acknowledge.ProtocolVersion);
  reader.Read(acknowledge.ReceiveBufferSize);
  reader.Read(acknowledge.SendBufferSize);
  reader.Read(acknowledge.MaxMessageSize);
  reader.Read(acknowledge.MaxChunkCount);
  reader.ExpectEnd();
  return acknowledge;
}

// Unlike the other decoders it does not ask for the end of the body, so extra bytes behind the
// reason do not hide the peer's error.
TUaErrorMessage DecodeError(const TUaChunk& aChunk) {
  TUaReader reader = BodyReader(aChunk, "ERR");
  TUaErrorMessage error;
  reader.Read(error.Error);
  reader.Read(error.Reason);
  return error;
}

void TUaChunkReader::Feed(const uint8_t* aData, std::size_t aSize) {
  if (aSize == 0) return;
  // Consumed bytes are dropped before the buffer grows, so it holds at most
  // one partial chunk plus one read.
  if (start_ > 0 && (start_ == buffer_.size() || start_ > 65536)) {
    // Erasing moves the unread rest to the front, so it waits until nothing is left to move or
    // more than 65536 bytes are consumed, instead of running after every small chunk.
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), aData, aData + aSize);
}

// Judges a chunk by its first eight bytes, before the rest has arrived, so a bad type or size
// fails early. Nothing is consumed until the chunk is whole; after a false the next call checks
// the same header again. One Feed may bring several chunks, so call it until it returns false.
bool TUaChunkReader::Next(TUaChunk& aChunk) {
  const std::size_t available = buffer_.size() - start_;
  if (available < kUaChunkHeaderSize) return false;
  const uint8_t* p = buffer_.data() + start_;
  const std::string_view type(reinterpret_cast<const char*>(p), 3);
  static constexpr std::string_view kTypes[] = {"HEL", "ACK", "ERR", "RHE", "OPN", "MSG", "CLO"};
  if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes))
    throw EUaError(status::BadTcpMessageTypeInvalid, "unknown message type");
  const char chunkType = static_cast<char>(p[3]);
  if (chunkType != 'F' && chunkType != 'C' && chunkType != 'A')
    throw EUaError(status::BadTcpMessageTypeInvalid, "unknown chunk type");
  // Lowest byte first; the casts keep a top byte of 128 or more from being shifted into the sign
  // of an int.
  const uint32_t size = static_cast<uint32_t>(p[4]) | (static_cast<uint32_t>(p[5]) << 8) |
                        (static_cast<uint32_t>(p[6]) << 16) | (static_cast<uint32_t>(p[7]) << 24);
  // Without this a size of 0 would never move start_ on, and a caller's loop would get the same
  // chunk forever.
  if (size < kUaChunkHeaderSize) throw EUaError(status::BadTcpMessageTypeInvalid, "chunk shorter than its header");
  // A Hello is held to 8 + 20 + 4 + 4096 = 4128 bytes, or to max_ if that is smaller.
  const uint32_t most = type == "HEL" ? std::min(max_, kMaxHelloSize) : max_;
  if (size > most) throw EUaError(status::BadTcpMessageTooLarge, "chunk of " + std::to_string(size) + " bytes");
  if (available < size) return false;
  std::memcpy(aChunk.Type, p, 3);
  aChunk.Type[3] = 0;
  aChunk.ChunkType = chunkType;
  // A copy, so the chunk stays valid when a later Feed moves or grows the buffer.
  aChunk.Bytes.assign(p, p + size);
  start_ += size;
  return true;
}

// The checks come before any change, so a refused chunk leaves the gathered bytes and their share
// of the budget as they were, until Clear or the destructor returns them.
bool TUaMessageAssembler::Add(char aChunkType, uint32_t aRequestId, const uint8_t* aBody, std::size_t aSize,
                              TByteString& aMessage) {
  if (aChunkType != 'F' && aChunkType != 'C' && aChunkType != 'A')
    throw EUaError(status::BadTcpMessageTypeInvalid, "unknown chunk type");
  // chunks_ tells whether a message is under way; requestId_ cannot, as it means nothing between
  // messages.
  if (chunks_ > 0 && aRequestId != requestId_)
    throw EUaError(status::BadTcpMessageTypeInvalid, "chunks of two requests interleaved");
  if (aChunkType == 'A') {
    Clear();
    return false;
  }
  if (chunks_ + 1 > maxChunks_) throw EUaError(status::BadTcpMessageTooLarge, "too many chunks in one message");
  if (message_.size() + aSize > maxSize_) throw EUaError(status::BadTcpMessageTooLarge, "message too large");
  // The last check, so a chunk refused for its count or size has taken nothing from the budget.
  if (budget_ && !budget_->Take(aSize))
    throw EUaError(status::BadTcpNotEnoughResources, "the server holds too many partial messages");
  requestId_ = aRequestId;
  ++chunks_;
  message_.insert(message_.end(), aBody, aBody + aSize);
  if (aChunkType == 'C') return false;
  // Returns in one go what the chunks took one by one: 8000 + 8000 + 500 taken, 16500 given. It
  // must come before the move, which takes the size away with the bytes.
  if (budget_) budget_->Give(message_.size());
  aMessage = std::move(message_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly for the next
  // message.
  message_.clear();
  chunks_ = 0;
  requestId_ = 0;
  return true;
}

TUaMessageAssembler& TUaMessageAssembler::operator=(TUaMessageAssembler&& aOther) noexcept {
  if (this == &aOther) return *this;
  // Gives our own partial message back to our old budget before budget_ is replaced.
  Clear();
  maxSize_ = aOther.maxSize_;
  maxChunks_ = aOther.maxChunks_;
  budget_ = aOther.budget_;
  message_ = std::move(aOther.message_);
  chunks_ = aOther.chunks_;
  requestId_ = aOther.requestId_;
  // The gathered bytes and the duty to give them back now belong to this object; left empty, the
  // other one returns 0 bytes when it is destroyed.
  aOther.message_.clear();
  aOther.chunks_ = 0;
  return *this;
}

// Also run by the destructor, so a connection that ends in the middle of a message returns its
// share. A second call gives back 0, as the message is already empty.
void TUaMessageAssembler::Clear() {
  if (budget_) budget_->Give(message_.size());
  message_.clear();
  // Asks for the memory to be released as well, since clear alone keeps the capacity of a large
  // partial message.
  message_.shrink_to_fit();
  chunks_ = 0;
  requestId_ = 0;
}

}  // namespace mrl::ua
