/*
 * Speaks the client side of the OPC UA binary protocol over TCP, plain, signed, or signed and
 * encrypted. Open connects, trades Hello for Acknowledge and runs OpenSecureChannel; Call renews
 * the token when due, sends through SendMessage and collects the answer with ReceiveMessage, which
 * takes whole chunks from ReadChunk. FPending, the counters and the keys in FSecurity carry over
 * between calls without a lock, so one thread at a time drives a channel, while FLinkLock lets
 * Abort come from another. Fail disconnects before it throws, so an error raised through it ends
 * the channel.
 */
#include "opcserver/ua/UaClientChannel.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "opcserver/ua/UaBinary.h"
#include "opcserver/ua/UaCertificates.h"
#include "opcserver/ua/UaSecurityPolicy.h"
#include "opcserver/ua/UaStructures.h"
#include "platform/TcpClient.h"

namespace mrl::ua {

namespace {

constexpr const char* kPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
constexpr const char* kPolicyBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
// Three letters of message type, one byte of chunk kind, then four bytes of size that count the
// whole chunk, header included.
constexpr std::size_t kHeaderSize = 8;

const TUaSecurityPolicy& Basic256Sha256() { return TUaSecurityPolicy::Basic256Sha256(); }

// The primitives raise EUaError; the client's callers take EUaClientError.
template <class F>
auto Secured(const char* aWhat, F&& aStep) -> decltype(aStep()) {
  try {
    return aStep();
  } catch (const EUaError& e) {
    // Code 0 means Good in OPC UA, so an error that carries no code is given a bad one; a caller
    // that looks only at the status would otherwise take the failure for success.
    throw EUaClientError(e.Code() != 0 ? e.Code() : kUaBadSecurityChecksFailed, std::string(aWhat) + ": " + e.what());
  }
}

// The key's length in bytes is compared with 256 further down: a longer key has blocks whose
// padding count may not fit in one byte.
std::size_t KeyBytes(const TUaCertificate& aCertificate) { return static_cast<std::size_t>(aCertificate.KeyBits() / 8); }
std::size_t KeyBytes(const TUaPrivateKey& aKey) { return static_cast<std::size_t>(aKey.Bits() / 8); }

// Parses the server's certificate and checks its key size in one place, so Open,
// UaEncryptForCertificate and UaVerifyWithCertificate refuse the same certificates. Open calls it
// before connecting, so a bad certificate costs no connection.
std::shared_ptr<const TUaCertificate> CertificateOf(const std::vector<uint8_t>& aDer) {
  auto certificate = Secured("the server's certificate", [&] { return TUaCertificate::FromDer(aDer); });
  if (!Basic256Sha256().KeyBitsAllowed(certificate->KeyBits()))
    throw EUaClientError(kUaBadSecurityChecksFailed, "the server's key size is outside what the policy allows");
  return certificate;
}

// The protocol is little-endian and the value is copied in the host's byte order, so this and
// GetUInt32 hold on little-endian machines. The four bytes at aAt must already exist: callers
// write a zero there first and patch it once the size is known.
void PutUInt32(std::vector<uint8_t>& aBytes, std::size_t aAt, uint32_t aValue) { std::memcpy(&aBytes[aAt], &aValue, 4); }

// Turns the reader's output parameter into a return value. A reader that runs short raises
// EUaError, which is why the callers that parse wire data wrap it in a try block.
template <class T>
T Get(TUaReader& aReader) {
  T value{};
  aReader.Read(value);
  return value;
}

uint32_t GetUInt32(const uint8_t* aAt) {
  uint32_t v;
  std::memcpy(&v, aAt, 4);
  return v;
}


}  // namespace

// Encrypts the bytes just as they are handed over; a length or nonce that has to go with the
// password must already be in aData.
std::vector<uint8_t> UaEncryptForCertificate(const std::vector<uint8_t>& aCertificate, const std::vector<uint8_t>& aData) {
  const auto certificate = CertificateOf(aCertificate);
  return Secured("the password", [&] { return Basic256Sha256().AsymmetricEncrypt(*certificate, aData.data(), aData.size()); });
}

// Precondition: aIdentity.PrivateKey is set. The signature is made with the same policy the
// channel uses.
std::vector<uint8_t> UaSignWithKey(const TUaClientIdentity& aIdentity, const std::vector<uint8_t>& aData) {
  return Secured("the session's signature",
                 [&] { return Basic256Sha256().AsymmetricSign(*aIdentity.PrivateKey, aData.data(), aData.size()); });
}

// A signature that does not match comes back as false, while a certificate that cannot be parsed
// or has a refused key size raises EUaClientError, so callers have two outcomes to handle.
bool UaVerifyWithCertificate(const std::vector<uint8_t>& aCertificate, const std::vector<uint8_t>& aData,
                             const std::vector<uint8_t>& aSignature) {
  const auto certificate = CertificateOf(aCertificate);
  return Secured("the server's signature", [&] {
    return Basic256Sha256().AsymmetricVerify(*certificate, aData.data(), aData.size(), aSignature.data(), aSignature.size());
  });
}

TUaClientIdentity UaLoadOrCreateClientIdentity(const std::string& aPkiFolder) {
  // The polls and a history download may start together: one of them makes
  // the certificate, the others take it.
  static std::mutex lock;
  static std::string loadedFolder;
  static TUaClientIdentity loaded;
  std::lock_guard guard(lock);
  // One identity is kept, that of the last folder loaded. The second test matters before the first
  // load: loadedFolder is then empty and would match an empty aPkiFolder, handing out an identity
  // without a certificate.
  if (loadedFolder == aPkiFolder && loaded.Certificate) return loaded;
  const TUaApplicationNames names = UaStationApplicationNames();
  try {
    TUaPki pki(aPkiFolder, names);
    TUaClientIdentity identity;
    identity.Certificate = pki.Certificate();
    identity.PrivateKey = pki.PrivateKey();
    // The certificate's own URI goes first because a server compares the URI the client states
    // with the one in its certificate; the program's name is used only when the certificate gives
    // none.
    identity.ApplicationUri = identity.Certificate->ApplicationUri();
    if (identity.ApplicationUri.empty()) identity.ApplicationUri = names.ApplicationUri;
    // The cache is filled only after every step has succeeded, so a failed load leaves it as it
    // was and the next call tries again.
    loadedFolder = aPkiFolder;
    loaded = identity;
    return identity;
  } catch (const EUaError& e) {
    // Caught ahead of the general handler so that the error keeps its own status code; TUaPki's
    // std::runtime_error has none and gets the security code below.
    throw EUaClientError(e.Code(), std::string("this program's certificate: ") + e.what());
  } catch (const std::exception& e) {
    throw EUaClientError(kUaBadSecurityChecksFailed, std::string("this program's certificate: ") + e.what());
  }
}

// The keys and certificates of a secured channel.
struct TUaClientChannelSecurity {
  // The two keys of the opening exchange: OwnKey signs our OPN and decrypts the server's, and
  // ServerCertificate encrypts ours and verifies the server's.
  std::shared_ptr<const TUaPrivateKey> OwnKey;
  std::shared_ptr<const TUaCertificate> ServerCertificate;
  // Both go into the header of each secured OPN chunk: our certificate, so the server can verify
  // the signature, and the thumbprint of the server's, so it knows which key to decrypt with.
  std::vector<uint8_t> OwnCertificate;
  std::vector<uint8_t> ServerThumbprint;
  std::vector<uint8_t> ClientNonce, ServerNonce;
  // Sending signs and encrypts our MSG and CLO chunks, and Receiving opens the server's. Each
  // opening or renewal replaces both.
  TUaSymmetricKeys Sending, Receiving;
  // The keys of the token before the last renewal: answers already on the
  // way may still use it.
  uint32_t PreviousTokenId = 0;
  TUaSymmetricKeys PreviousReceiving;
};

// Constructor and destructor are defined here because TUaClientChannelSecurity is complete only in
// this file, and destroying a unique_ptr to it needs the full type.
TUaClientChannel::TUaClientChannel() = default;
TUaClientChannel::~TUaClientChannel() = default;

bool TUaClientChannel::IsOpen() const { return FLink != nullptr && FLink->Connected() && !FAborted; }

// Never returns. It takes FLinkLock itself, so a caller must not hold that lock when it gets here.
// The link object stays in place, disconnected, until Close or the next Open replaces it.
void TUaClientChannel::Fail(uint32_t aStatus, const std::string& aText) {
  {
    std::lock_guard lock(FLinkLock);
    if (FLink) FLink->Disconnect();
  }
  throw EUaClientError(aStatus, aText);
}

void TUaClientChannel::Abort() {
  // Set before the lock is taken, so ReadChunk sees it at its next turn even while this thread
  // still waits for the lock.
  FAborted = true;
  std::lock_guard lock(FLinkLock);
  // Wakes a read under way on the calling thread; the descriptor itself
  // goes with that thread's next step.
  if (FLink && FLink->Connected()) ::shutdown(FLink->Handle(), SHUT_RDWR);
}

void TUaClientChannel::Open(const std::string& aEndpointURL, TUaClientSecurityMode aMode,
                            const std::vector<uint8_t>& aServerCertificate, const TUaClientIdentity* aIdentity,
                            uint32_t aRequestedLifetimeMs, const TDeadline& aDeadline) {
  std::string host;
  uint16_t port = 0;
  // Checked before any member changes, so a malformed URL leaves the channel as it was.
  if (!ParseUaEndpointURL(aEndpointURL, host, port))
    throw EUaClientError(kUaBadTcpEndpointUrlInvalid, "the endpoint URL is not opc.tcp://host:port");
  FEndpointURL = aEndpointURL;
  FMode = aMode;
  FServerCertificate = aServerCertificate;
  FRequestedLifetimeMs = aRequestedLifetimeMs;
  // Keys, leftover bytes and counters belong to one connection. Bytes left in FPending would
  // otherwise be read as the start of the new server's Acknowledge.
  FSecurity.reset();
  FPending.clear();
  FSequenceNumber = 0;
  FRequestId = 0;
  FTokenCount = 0;
  if (aMode != TUaClientSecurityMode::None) {
    if (aIdentity == nullptr || aServerCertificate.empty())
      throw EUaClientError(kUaBadSecurityChecksFailed, "a secured channel needs both certificates");
    auto security = std::make_unique<TUaClientChannelSecurity>();
    security->OwnKey = aIdentity->PrivateKey;
    security->OwnCertificate = aIdentity->Certificate->Der();
    security->ServerCertificate = CertificateOf(aServerCertificate);
    security->ServerThumbprint = security->ServerCertificate->Thumbprint();
    FSecurity = std::move(security);
  }

  auto link = std::make_unique<TTcpClient>();
  // A deadline that has already passed still gives a timeout of 1 ms, never zero or a negative
  // one.
  link->SetConnectTimeout(std::max(1, aDeadline.RemainingMs()));
  if (!link->Connect(host, port)) throw EUaClientError(kUaBadCommunicationError, "the server does not answer the connection");
  {
    std::lock_guard lock(FLinkLock);
    FLink = std::move(link);
    FAborted = false;
  }

  // Hello: what we take in, what we send, the whole message's cap.
  TByteString helloBytes;
  TUaWriter hello(helloBytes);
  hello.Append(reinterpret_cast<const uint8_t*>("HELF"), 4);
  hello.Write(uint32_t{0});
  hello.Write(uint32_t{0});  // protocol version
  hello.Write(FLimits.ReceiveBufferSize);
  hello.Write(FLimits.SendBufferSize);
  hello.Write(FLimits.MaxMessageSize);
  hello.Write(FLimits.MaxChunkCount);
  hello.Write(aEndpointURL);
  // The size counts the whole Hello, header included, and the URL's length varies, so the zero
  // written at offset 4 is replaced once everything is in.
  PutUInt32(helloBytes, 4, static_cast<uint32_t>(helloBytes.size()));
  if (FLink->Write(helloBytes, aDeadline) != TLinkStatus::Ok)
    Fail(kUaBadCommunicationError, "the server took no Hello");
  const std::vector<uint8_t> ack = ReadChunk(aDeadline);
  if (std::memcmp(ack.data(), "ERR", 3) == 0) {
    uint32_t status = kUaBadCommunicationError;
    std::string reason;
    // The status is read first, so if the reason is cut short the server's code is still reported,
    // with an empty text; if the code itself is missing, the communication error stands.
    try {
      TUaReader r(ack.data() + kHeaderSize, ack.size() - kHeaderSize);
      status = Get<uint32_t>(r);
      reason = Get<std::string>(r);
    } catch (const EUaError&) {
    }
    Fail(status, "the server refused the connection: " + reason);
  }
  if (std::memcmp(ack.data(), "ACK", 3) != 0) Fail(kUaBadCommunicationError, "the server answered Hello with something else");
  try {
    TUaReader r(ack.data() + kHeaderSize, ack.size() - kHeaderSize);
    Get<uint32_t>(r);
    // The limits are named from the server's side: its receive size bounds the chunks SendMessage
    // builds, and its send size bounds the chunks ReadChunk will meet.
    FServerLimits.ReceiveBufferSize = Get<uint32_t>(r);
    FServerLimits.SendBufferSize = Get<uint32_t>(r);
    FServerLimits.MaxMessageSize = Get<uint32_t>(r);
    FServerLimits.MaxChunkCount = Get<uint32_t>(r);
  } catch (const EUaError&) {
    Fail(kUaBadCommunicationError, "the server's acknowledgement is short");
  }
  // The lower bound keeps room for headers, padding and signature when SendMessage does its
  // subtraction. The upper one is needed because ReadChunk refuses any chunk larger than our own
  // receive buffer.
  if (FServerLimits.ReceiveBufferSize < 8192 || FServerLimits.SendBufferSize > FLimits.ReceiveBufferSize)
    Fail(kUaBadCommunicationError, "the server's buffer sizes are out of range");
  OpenSecureChannel(false, aDeadline);
}

std::vector<uint8_t> TUaClientChannel::RequestHeader(uint32_t aHandle) const {
  TRequestHeader header;
  header.Timestamp = TDateTime::Now();
  header.RequestHandle = aHandle;
  header.TimeoutHint = 10000;
  return Encode(header);
}

// Issues the first token or renews the current one. Both travel as OPN messages, which on a
// secured channel use the certificates' keys rather than the derived ones, so a renewal does not
// depend on the keys it replaces.
void TUaClientChannel::OpenSecureChannel(bool aRenew, const TDeadline& aDeadline) {
  TOpenSecureChannelRequest request;
  request.RequestHeader.Timestamp = TDateTime::Now();
  request.RequestHeader.RequestHandle = ++FRequestId;
  request.RequestHeader.TimeoutHint = 10000;
  request.RequestType = aRenew ? TSecurityTokenRequestType::Renew : TSecurityTokenRequestType::Issue;
  request.SecurityMode = static_cast<TMessageSecurityMode>(FMode);
  std::vector<uint8_t> clientNonce;
  if (FSecurity) clientNonce = Secured("the channel's nonce", [] { return UaRandomBytes(32); });
  request.ClientNonce = clientNonce;
  request.RequestedLifetime = FRequestedLifetimeMs;
  const uint32_t requestId = FRequestId;
  SendMessage("OPN", requestId, TOpenSecureChannelRequest::kTypeId, Encode(request), aDeadline);
  const std::vector<uint8_t> answer = ReceiveMessage(requestId, "OPN", aDeadline);
  TOpenSecureChannelResponse response;
  try {
    std::size_t bodyAt = 0;
    const uint32_t type = PeekMessageType(answer.data(), answer.size(), bodyAt);
    TUaReader r(answer.data() + bodyAt, answer.size() - bodyAt);
    // A ServiceFault and a proper response both begin with a response header, so it can be read
    // before the two are told apart. Any other type leaves the status at 0 and is refused by the
    // type check below.
    if (type == TServiceFault::kTypeId || type == TOpenSecureChannelResponse::kTypeId) r.Read(response.ResponseHeader);
    const uint32_t status = response.ResponseHeader.ServiceResult;
    if (type == TServiceFault::kTypeId || UaIsBad(status))
      Fail(status != 0 ? status : kUaBadSecurityChecksFailed, "the server refused to open the channel");
    if (type != TOpenSecureChannelResponse::kTypeId)
      Fail(kUaBadDecodingError, "the server answered the opening with something else");
    r.Read(response.ServerProtocolVersion);
    r.Read(response.SecurityToken);
    r.Read(response.ServerNonce);
  } catch (const EUaError&) {
    Fail(kUaBadDecodingError, "the server's opening answer cannot be read");
  }
  FChannelId = response.SecurityToken.ChannelId;
  const uint32_t tokenId = response.SecurityToken.TokenId;
  FRevisedLifetimeMs = response.SecurityToken.RevisedLifetime;
  const std::vector<uint8_t>& serverNonce = response.ServerNonce;
  if (FSecurity) {
    if (serverNonce.size() < 32) Fail(kUaBadSecurityChecksFailed, "the server's nonce is too short");
    // The order matters: the old token id and receiving keys are saved before the lines below
    // overwrite them. Only one earlier generation is kept, and at the first opening the saved keys
    // are empty.
    FSecurity->PreviousTokenId = FTokenId;
    FSecurity->PreviousReceiving = FSecurity->Receiving;
    FSecurity->ClientNonce = clientNonce;
    FSecurity->ServerNonce = serverNonce;
    // The two calls take the nonces in opposite order, which gives each direction its own keys.
    // The server derives the mirror image, so swapping them would make each side check signatures
    // with the wrong keys.
    FSecurity->Sending = Basic256Sha256().DeriveKeys(serverNonce, clientNonce);
    FSecurity->Receiving = Basic256Sha256().DeriveKeys(clientNonce, serverNonce);
  }
  FTokenId = tokenId;
  // Taken from the steady clock, so setting the computer's time neither hastens nor delays the
  // renewal in Call.
  FTokenCreated = std::chrono::steady_clock::now();
  ++FTokenCount;
}

// Puts the type id in front of the body, splits the result into chunks the server can take, and
// pads, signs, encrypts and writes each in turn. OPN uses the certificates' keys, other types the
// derived symmetric keys.
void TUaClientChannel::SendMessage(const char* aType, uint32_t aRequestId, uint32_t aEncodingId,
                                   const std::vector<uint8_t>& aBody, const TDeadline& aDeadline) {
  TByteString bytes;
  TUaWriter payload(bytes);
  payload.Write(TNodeId(0, aEncodingId));
  payload.Append(aBody.data(), aBody.size());
  const bool asymmetric = std::strcmp(aType, "OPN") == 0;
  const bool secured = FSecurity != nullptr;
  // An OPN is encrypted even when the mode only signs, because the nonces it carries are what the
  // symmetric keys are made from.
  const bool encrypt = secured && (asymmetric || FMode == TUaClientSecurityMode::SignAndEncrypt);
  const TUaSecurityPolicy& policy = Basic256Sha256();
  const int serverBits = secured ? FSecurity->ServerCertificate->KeyBits() : 0;
  // The signature is as long as the key that makes it, ours, while the blocks below follow the key
  // that encrypts, the server's. ReceiveMessage has the two the other way round.
  const std::size_t signatureSize = !secured ? 0
                                    : asymmetric ? policy.AsymmetricSignatureSize(FSecurity->OwnKey->Bits())
                                                 : policy.SymmetricSignatureSize();
  // Without encryption both block sizes are 1, so the arithmetic below works unchanged and rounds
  // nothing.
  const std::size_t plainBlock = !encrypt ? 1 : asymmetric ? policy.AsymmetricPlainBlockSize(serverBits) : policy.SymmetricBlockSize();
  const std::size_t cipherBlock = !encrypt ? 1 : asymmetric ? policy.AsymmetricCipherBlockSize(serverBits) : policy.SymmetricBlockSize();
  const bool extraPadding = encrypt && asymmetric && KeyBytes(*FSecurity->ServerCertificate) > 256;

  // The security header, then as much of the body per chunk as the
  // server's buffer takes once padded, signed and enciphered.
  TByteString securityBytes;
  TUaWriter securityHeader(securityBytes);
  if (asymmetric) {
    securityHeader.Write(std::string(secured ? kPolicyBasic256Sha256 : kPolicyNone));
    securityHeader.Write(secured ? FSecurity->OwnCertificate : TByteString());
    securityHeader.Write(secured ? FSecurity->ServerThumbprint : TByteString());
  } else {
    securityHeader.Write(FTokenId);
  }
  const std::size_t fixed = 12 + securityBytes.size();
  const std::size_t room = FServerLimits.ReceiveBufferSize - fixed;
  // Whole cipher blocks that fit, counted as plain bytes, less the sequence header, signature and
  // worst-case padding. Signed and encrypted MSG with an 8192-byte buffer: fixed is 16, room 8176,
  // or 511 blocks of 16, and 8176 - 8 - 32 - 18 leaves 8118.
  std::size_t maxBody = room / cipherBlock * plainBlock - 8 - signatureSize - (encrypt ? plainBlock + 2 : 0);
  // The subtraction is unsigned, so a result below zero wraps to a huge number. A real result
  // cannot exceed room, which is how the wrap is recognised.
  if (maxBody > room) maxBody = 0;
  if (maxBody < 256) Fail(kUaBadCommunicationError, "the server's buffer takes no message");
  // Rounds up: 10000 bytes at 8118 per chunk give (10000 + 8117) / 8118 = 2, the second chunk
  // carrying 1882. A server limit of 0 means it sets none.
  const std::size_t chunks = (bytes.size() + maxBody - 1) / maxBody;
  if (FServerLimits.MaxChunkCount != 0 && chunks > FServerLimits.MaxChunkCount)
    Fail(kUaBadResponseTooLarge, "the request is longer than the server takes");

  for (std::size_t at = 0; at < bytes.size() || at == 0; at += maxBody) {
    const std::size_t part = std::min(maxBody, bytes.size() - at);
    const bool last = at + part >= bytes.size();
    TByteString data;
    TUaWriter chunk(data);
    chunk.Append(reinterpret_cast<const uint8_t*>(aType), 3);
    chunk.Write(static_cast<uint8_t>(last ? 'F' : 'C'));
    chunk.Write(uint32_t{0});  // size, set below
    chunk.Write(FChannelId);
    chunk.Append(securityBytes.data(), securityBytes.size());
    const std::size_t plainStart = data.size();
    // Counts chunks, not messages, and runs on across token renewals, while the request id stays
    // the same for all chunks of one message.
    chunk.Write(++FSequenceNumber);
    chunk.Write(aRequestId);
    chunk.Append(bytes.data() + at, part);
    if (encrypt) {
      const std::size_t used = data.size() - plainStart + 1 + (extraPadding ? 1 : 0) + signatureSize;
      // With a 100-byte part in AES blocks, used is 8 + 100 + 1 + 32 = 141, so padding is 3. The
      // loop writes four bytes of value 3, the count and three fillers, and the signed text fills
      // 144 bytes, nine blocks.
      const std::size_t padding = (plainBlock - used % plainBlock) % plainBlock;
      for (std::size_t i = 0; i <= padding; ++i) chunk.Write(static_cast<uint8_t>(padding & 0xFF));
      // High byte of the count for keys over 2048 bits. A padding of 300 is written as 301 bytes
      // of 44 and then a 1, since 300 = 1 * 256 + 44.
      if (extraPadding) chunk.Write(static_cast<uint8_t>(padding >> 8));
    }
    const std::size_t plainSize = data.size() - plainStart + signatureSize;
    // RSA makes the text longer: a 2048-bit key takes 214 plain bytes per block and gives 256, so
    // 1712 plain bytes become 2048. Symmetric blocks keep their size.
    const std::size_t total = plainStart + (encrypt ? plainSize / plainBlock * cipherBlock : plainSize);
    // Must come before signing: the signature covers the header, and the receiver checks it
    // against the size as sent, which is the size after encryption.
    PutUInt32(data, 4, static_cast<uint32_t>(total));
    if (secured) {
      const std::vector<uint8_t> signature = Secured("the request's signature", [&] {
        return asymmetric ? policy.AsymmetricSign(*FSecurity->OwnKey, data.data(), data.size())
                          : policy.SymmetricSign(FSecurity->Sending, data.data(), data.size());
      });
      data.insert(data.end(), signature.begin(), signature.end());
    }
    if (encrypt) {
      Secured("the request's cipher", [&] {
        if (asymmetric) {
          const std::vector<uint8_t> cipher =
              policy.AsymmetricEncrypt(*FSecurity->ServerCertificate, data.data() + plainStart, data.size() - plainStart);
          data.resize(plainStart);
          data.insert(data.end(), cipher.begin(), cipher.end());
        } else {
          policy.SymmetricEncrypt(FSecurity->Sending, data.data() + plainStart, data.size() - plainStart);
        }
        return 0;
      });
    }
    if (data.size() != total) Fail(kUaBadSecurityChecksFailed, "the channel's message came out at the wrong size");
    TLinkStatus status;
    {
      // The write keeps the lock, so an Abort from another thread waits until it returns. The lock
      // is released before the status is looked at, because Fail takes it again.
      std::lock_guard lock(FLinkLock);
      status = FLink ? FLink->Write(data, aDeadline) : TLinkStatus::Closed;
    }
    if (status != TLinkStatus::Ok)
      Fail(status == TLinkStatus::TimedOut ? kUaBadTimeout : kUaBadConnectionClosed, "the server took no request");
    if (last) break;
  }
}

// Returns one whole chunk of at least kHeaderSize bytes, which is what lets callers look at the
// type and skip the header unchecked. A chunk already in FPending is returned even when the
// deadline has passed.
std::vector<uint8_t> TUaClientChannel::ReadChunk(const TDeadline& aDeadline) {
  for (;;) {
    if (FAborted) Fail(kUaBadConnectionClosed, "the connection was ended");
    if (FPending.size() >= kHeaderSize) {
      const uint32_t size = GetUInt32(FPending.data() + 4);
      // Checked as soon as the header is there, so a wrong size fails at once rather than after
      // waiting for bytes that may never come.
      if (size < kHeaderSize || size > FLimits.ReceiveBufferSize)
        Fail(kUaBadCommunicationError, "the server sent a chunk of a size we did not agree");
      if (FPending.size() >= size) {
        std::vector<uint8_t> chunk(FPending.begin(), FPending.begin() + size);
        // One read may bring several chunks or parts of them. With 30 bytes pending and a size of
        // 20, the last 10 stay for the next call.
        FPending.erase(FPending.begin(), FPending.begin() + size);
        return chunk;
      }
    }
    if (aDeadline.Expired()) Fail(kUaBadTimeout, "the server did not answer in time");
    TLinkStatus status;
    {
      // Only the descriptor's existence is guarded; the read itself is this thread's.
      std::unique_lock lock(FLinkLock);
      if (!FLink || !FLink->Connected()) {
        // Fail takes FLinkLock too, so it has to be released first or this thread would wait for
        // itself.
        lock.unlock();
        Fail(kUaBadConnectionClosed, "the connection is closed");
      }
    }
    // Read outside the lock, so that Abort can get the lock and shut the socket down while this
    // thread is waiting.
    status = FLink->ReadReply(FPending, FLimits.ReceiveBufferSize, aDeadline);
    if (status == TLinkStatus::TimedOut) Fail(kUaBadTimeout, "the server did not answer in time");
    if (status != TLinkStatus::Ok) Fail(kUaBadConnectionClosed, "the server closed the connection");
  }
}

// Collects the chunks that carry aRequestId until the final one and returns their bodies joined,
// type id first. Each chunk is decrypted, verified and stripped of its padding before its request
// id is looked at.
std::vector<uint8_t> TUaClientChannel::ReceiveMessage(uint32_t aRequestId, const char* aType, const TDeadline& aDeadline) {
  std::vector<uint8_t> message;
  uint32_t chunks = 0;
  for (;;) {
    std::vector<uint8_t> chunk = ReadChunk(aDeadline);
    if (std::memcmp(chunk.data(), "ERR", 3) == 0) {
      TUaReader r(chunk.data() + kHeaderSize, chunk.size() - kHeaderSize);
      const uint32_t status = r.Remaining() >= 4 ? Get<uint32_t>(r) : 0;
      // Some servers put other bytes under this header; only a bad code is
      // taken as the reason.
      if (!UaIsBad(status)) Fail(kUaBadCommunicationError, "the server ended the channel");
      std::string reason;
      try {
        reason = Get<std::string>(r);
      } catch (const EUaError&) {
      }
      Fail(status, "the server ended the channel: " + reason);
    }
    const bool asymmetric = std::memcmp(chunk.data(), "OPN", 3) == 0;
    if (!asymmetric && std::memcmp(chunk.data(), "MSG", 3) != 0 && std::memcmp(chunk.data(), "CLO", 3) != 0)
      Fail(kUaBadCommunicationError, "the server sent a message of an unknown type");
    // 12 bytes of header and channel id plus 8 more, so the reader below starts inside the chunk.
    if (chunk.size() < 12 + 8) Fail(kUaBadDecodingError, "the server sent a short chunk");
    std::size_t at = 12;
    const TUaSymmetricKeys* keys = FSecurity ? &FSecurity->Receiving : nullptr;
    try {
      TUaReader r(chunk.data() + at, chunk.size() - at);
      if (asymmetric) {
        // The policy URI and two byte strings of the asymmetric header vary in length; reading
        // past them finds where the sequence header or cipher text begins.
        Get<std::string>(r);
        Get<TByteString>(r);
        Get<TByteString>(r);
      } else {
        const uint32_t token = Get<uint32_t>(r);
        if (FSecurity && token != FTokenId) {
          // Before the first renewal the previous keys are empty, and the second test keeps a
          // matching old id from selecting them.
          if (token != FSecurity->PreviousTokenId || FSecurity->PreviousReceiving.SigningKey.empty())
            Fail(kUaBadSecurityChecksFailed, "the server answered under a token we do not know");
          keys = &FSecurity->PreviousReceiving;
        }
      }
      at = static_cast<std::size_t>(r.Position() - chunk.data());
    } catch (const EUaError&) {
      Fail(kUaBadDecodingError, "the server's chunk header cannot be read");
    }
    std::vector<uint8_t> plain;
    if (FSecurity) {
      const TUaSecurityPolicy& policy = Basic256Sha256();
      const bool decrypt = asymmetric || FMode == TUaClientSecurityMode::SignAndEncrypt;
      // The signature covers the chunk from its first byte, so the clear header is put back in
      // front of the decrypted part before verifying.
      std::vector<uint8_t> whole(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(at));
      if (decrypt) {
        Secured("the answer's cipher", [&] {
          if (asymmetric) {
            const std::vector<uint8_t> opened = policy.AsymmetricDecrypt(*FSecurity->OwnKey, chunk.data() + at, chunk.size() - at);
            whole.insert(whole.end(), opened.begin(), opened.end());
          } else {
            if ((chunk.size() - at) % policy.SymmetricBlockSize() != 0)
              throw EUaError(kUaBadSecurityChecksFailed, "the cipher text does not fill its blocks");
            whole.insert(whole.end(), chunk.begin() + static_cast<std::ptrdiff_t>(at), chunk.end());
            policy.SymmetricDecrypt(*keys, whole.data() + at, whole.size() - at);
          }
          return 0;
        });
      } else {
        whole.insert(whole.end(), chunk.begin() + static_cast<std::ptrdiff_t>(at), chunk.end());
      }
      const std::size_t signatureSize = asymmetric ? policy.AsymmetricSignatureSize(FSecurity->ServerCertificate->KeyBits())
                                                   : policy.SymmetricSignatureSize();
      // Also makes the unsigned arithmetic below hold: after it, end - at - 8 cannot drop below
      // zero and the last padding byte lies inside the buffer.
      if (whole.size() < at + 8 + signatureSize) Fail(kUaBadSecurityChecksFailed, "the server's chunk has no signature");
      const std::size_t signedSize = whole.size() - signatureSize;
      // The size in the header is what was signed, as it was sent.
      const bool good = Secured("the answer's signature", [&] {
        return asymmetric ? policy.AsymmetricVerify(*FSecurity->ServerCertificate, whole.data(), signedSize,
                                                    whole.data() + signedSize, signatureSize)
                          : policy.SymmetricVerify(*keys, whole.data(), signedSize, whole.data() + signedSize);
      });
      if (!good) Fail(kUaBadSecurityChecksFailed, "the server's signature does not match");
      std::size_t end = signedSize;
      if (decrypt) {
        const bool extra = asymmetric && KeyBytes(*FSecurity->OwnKey) > 256;
        // Read only after the signature has matched. The count sits last, or, for own keys over
        // 2048 bits, its high byte last and low byte before it: 1 and 44 give 300, and strip
        // becomes 302.
        std::size_t padding = whole[end - 1];
        if (extra) padding = (padding << 8) | whole[end - 2];
        const std::size_t strip = padding + 1 + (extra ? 1 : 0);
        if (strip > end - at - 8) Fail(kUaBadSecurityChecksFailed, "the server's padding is out of range");
        end -= strip;
      }
      plain.assign(whole.begin() + static_cast<std::ptrdiff_t>(at), whole.begin() + static_cast<std::ptrdiff_t>(end));
    } else {
      plain.assign(chunk.begin() + static_cast<std::ptrdiff_t>(at), chunk.end());
    }
    if (plain.size() < 8) Fail(kUaBadDecodingError, "the server's chunk has no sequence header");
    const uint32_t requestId = GetUInt32(plain.data() + 4);
    const char kind = static_cast<char>(chunk[3]);
    // An abort chunk ends only the message it names: one for an older request is skipped, one for
    // ours ends the channel.
    if (kind == 'A') {
      if (requestId == aRequestId) Fail(kUaBadCommunicationError, "the server gave up its answer");
      continue;
    }
    // An answer to an earlier request that timed out is not ours.
    if (requestId != aRequestId) continue;
    // The 8 bytes of sequence header do not count towards the message. Checked before appending,
    // so the joined message never grows beyond MaxMessageSize.
    if (++chunks > FLimits.MaxChunkCount || message.size() + plain.size() - 8 > FLimits.MaxMessageSize)
      Fail(kUaBadResponseTooLarge, "the server's answer is longer than we take");
    message.insert(message.end(), plain.begin() + 8, plain.end());
    if (kind == 'F') break;
    if (kind != 'C') Fail(kUaBadCommunicationError, "the server sent a chunk of an unknown kind");
  }
  (void)aType;
  return message;
}

// Sends one request and waits for its answer. The response's type goes to aResponseEncodingId and
// the body is returned without it; a ServiceFault comes back like any other type, for the caller
// to recognise.
std::vector<uint8_t> TUaClientChannel::Call(uint32_t aRequestEncodingId, const std::vector<uint8_t>& aBody,
                                            uint32_t& aResponseEncodingId, const TDeadline& aDeadline) {
  if (!IsOpen()) throw EUaClientError(kUaBadConnectionClosed, "the channel is closed");
  // Renewed with a quarter of its life left, so no request goes out under
  // a token the server has dropped.
  if (FRevisedLifetimeMs != 0 &&
      std::chrono::steady_clock::now() - FTokenCreated > std::chrono::milliseconds(FRevisedLifetimeMs) * 3 / 4)
    OpenSecureChannel(true, aDeadline);
  const uint32_t requestId = ++FRequestId;
  SendMessage("MSG", requestId, aRequestEncodingId, aBody, aDeadline);
  std::vector<uint8_t> answer = ReceiveMessage(requestId, "MSG", aDeadline);
  std::size_t bodyAt = 0;
  try {
    aResponseEncodingId = PeekMessageType(answer.data(), answer.size(), bodyAt);
  } catch (const EUaError&) {
    Fail(kUaBadDecodingError, "the server's answer cannot be read");
  }
  answer.erase(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(bodyAt));
  return answer;
}

// Says goodbye if the link is still up, then drops it in any case. A failed send is ignored
// because the connection ends here anyway.
void TUaClientChannel::Close(const TDeadline& aDeadline) {
  if (IsOpen()) {
    try {
      // The request consists of a header alone, so the encoded header is the whole body. No answer
      // is awaited, as the protocol has none for it.
      SendMessage("CLO", ++FRequestId, TCloseSecureChannelRequest::kTypeId, RequestHeader(FRequestId), aDeadline);
    } catch (const EUaClientError&) {
    }
  }
  std::lock_guard lock(FLinkLock);
  if (FLink) FLink->Disconnect();
  // Reset under the lock, so Abort finds either a complete link or none.
  FLink.reset();
}

}  // namespace mrl::ua
