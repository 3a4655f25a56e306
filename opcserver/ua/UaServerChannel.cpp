/*
 * Runs the server side of one OPC UA binary connection: bytes handed in come out as encoded
 * answers in an output buffer, and nothing here touches the socket. Chunks pass through a state
 * machine (Hello, then OpenSecureChannel, then messages), which checks security, sequence and
 * tokens before a request is assembled. Discovery requests are answered on the spot, and other
 * requests go to the services object, whose answers return through a mutex-guarded outbox with an
 * eventfd to wake the connection's loop. That loop must then call TakeAnswers to encode them, and
 * CheckTime to enforce the deadlines. A protocol error queues one error message and closes the
 * channel.
 */
#include "opcserver/ua/UaServerChannel.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace mrl::ua {

namespace {

constexpr std::string_view kBinaryTransportProfile = "http://opcfoundation.org/UA-Profile/Transport/uatcp-uasc-uabinary";
// In milliseconds, so 10 minutes; used when a client asks for a lifetime of 0, and still clamped
// to the configured range.
constexpr uint32_t kDefaultTokenLifetime = 600000;

using TClock = std::chrono::steady_clock;

bool Offers(const std::vector<TMessageSecurityMode>& aModes, TMessageSecurityMode aMode) {
  return std::find(aModes.begin(), aModes.end(), aMode) != aModes.end();
}

// A channel without security is always taken for discovery (a client
// fetches the server's certificate that way); it serves more only when None
// is offered.
bool OffersPolicy(const std::vector<TMessageSecurityMode>& aModes, const TUaSecurityPolicy& aPolicy) {
  if (aPolicy.IsNone()) return true;
  // Either signing mode is enough to accept the policy here; the mode the client really asks for
  // is checked later in OpenRequest, once the request is decoded.
  return Offers(aModes, TMessageSecurityMode::Sign) || Offers(aModes, TMessageSecurityMode::SignAndEncrypt);
}

void Append(TByteString& aOut, const std::vector<TByteString>& aChunks) {
  for (const TByteString& chunk : aChunks) aOut.insert(aOut.end(), chunk.begin(), chunk.end());
}

// The request handle in an encoded response (behind the encoding id and the
// header's timestamp); 0 when the bytes are too short.
uint32_t ResponseHandle(const TByteString& aMessage) {
  try {
    std::size_t offset = 0;
    PeekMessageType(aMessage.data(), aMessage.size(), offset);
    TUaReader reader(aMessage.data() + offset, aMessage.size() - offset);
    TDateTime timestamp;
    uint32_t handle = 0;
    reader.Read(timestamp);
    reader.Read(handle);
    return handle;
  } catch (const EUaError&) {
    return 0;
  }
}

}  // namespace

// --- outbox -----------------------------------------------------------------------

TUaOutbox::TUaOutbox(std::size_t aMaxBytes) : maxBytes_(aMaxBytes), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TUaOutbox::~TUaOutbox() {
  if (wake_ >= 0) ::close(wake_);
}

// Takes a finished answer from whichever thread produced it. The in-flight count drops even when
// the answer is refused, since the request is over either way. With a limit of 1000 bytes and 900
// queued, an answer of 200 is dropped and marks the overflow; into an empty queue even 5000 bytes
// would go. The overflow mark is not reset, so later calls return false too.
bool TUaOutbox::Push(uint32_t aRequestId, TByteString aMessage) {
  std::lock_guard lock(mutex_);
  if (inFlight_ > 0) --inFlight_;
  if (closed_) return false;
  // One answer always fits, so a large answer to an idle peer goes out.
  if (!answers_.empty() && bytes_ + aMessage.size() > maxBytes_) {
    overflowed_ = true;
  } else {
    bytes_ += aMessage.size();
    answers_.push_back(TAnswer{aRequestId, std::move(aMessage)});
  }
  // The wake-up is sent on overflow as well, because the loop has to notice the overflow and end
  // the connection.
  if (wake_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_, &one, sizeof one);
  }
  return !overflowed_;
}

// Hands over the whole queue and resets the byte count. Reading the eventfd sets its counter back
// to zero, so several pushes cost one wake-up. As both read and write happen under the mutex, an
// answer queued after this call signals anew and cannot be missed.
std::deque<TUaOutbox::TAnswer> TUaOutbox::Take() {
  std::lock_guard lock(mutex_);
  if (wake_ >= 0) {
    uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake_, &count, sizeof count);
  }
  bytes_ = 0;
  return std::exchange(answers_, {});
}

// Drops what is queued and makes later pushes return false, so a service that finishes late does
// no harm to a closed channel. The overflow mark and in-flight count stay as they are.
void TUaOutbox::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  answers_.clear();
  bytes_ = 0;
}

bool TUaOutbox::Overflowed() const {
  std::lock_guard lock(mutex_);
  return overflowed_;
}

std::size_t TUaOutbox::InFlight() const {
  std::lock_guard lock(mutex_);
  return inFlight_;
}

// Counts a request as in flight; Push takes it off again. It must run before the request is handed
// out, see Request.
void TUaOutbox::Dispatched() {
  std::lock_guard lock(mutex_);
  ++inFlight_;
}

// --- channel ----------------------------------------------------------------------

TUaServerChannel::TUaServerChannel(const TUaChannelSettings& aSettings,
                                   std::shared_ptr<const TUaServerIdentity> aIdentity, TUaPki* aPki,
                                   IUaServices* aServices, std::string aPeerAddress,
                                   std::function<uint32_t()> aNextChannelId)
    : settings_(aSettings),
      identity_(std::move(aIdentity)),
      pki_(aPki),
      services_(aServices),
      peer_(std::move(aPeerAddress)),
      nextChannelId_(std::move(aNextChannelId)),
      outbox_(std::make_shared<TUaOutbox>(aSettings.MaxPendingOutput)),
      reader_(aSettings.Limits.ReceiveBufferSize),
      assembler_(aSettings.Limits.MaxMessageSize, aSettings.Limits.MaxChunkCount, aSettings.AssemblyBudget),
      deadline_(aSettings.Now() + aSettings.HelloTimeout) {}

TUaServerChannel::~TUaServerChannel() { Close(); }

// How many bytes the caller may read from the peer now. Returning 0 while too much output is
// pending stops the intake, so a client that sends requests without reading answers is slowed down
// instead of growing the buffer.
std::size_t TUaServerChannel::Room() const {
  if (closing_ || output_.size() > settings_.MaxPendingOutput) return 0;
  return reader_.Room();
}

// Feeds the bytes in and handles the chunks that are complete; a partial chunk stays in the reader
// for the next call. The loop rechecks closing_ because handling a chunk can close the channel,
// after which the rest of the input is ignored. Returns false once the channel is closing, though
// output may still hold an error message to send.
bool TUaServerChannel::Received(const uint8_t* aData, std::size_t aSize) {
  if (closing_) return false;
  try {
    reader_.Feed(aData, aSize);
    TUaChunk chunk;
    while (!closing_ && reader_.Next(chunk)) Chunk(chunk);
  } catch (const EUaError& e) {
    Fail(e.Code(), e.what());
  }
  return !closing_;
}

void TUaServerChannel::Chunk(const TUaChunk& aChunk) {
  // Hello is accepted in this state alone; a second one falls through to the unexpected-message
  // error below.
  if (state_ == TState::Hello) {
    if (!aChunk.Is("HEL")) throw EUaError(status::BadTcpMessageTypeInvalid, "the first message must be a Hello");
    Hello(aChunk);
    return;
  }
  if (aChunk.Is("OPN")) {
    Open(aChunk);
  } else if (aChunk.Is("MSG") || aChunk.Is("CLO")) {
    Message(aChunk);
  } else {
    throw EUaError(status::BadTcpMessageTypeInvalid, std::string("unexpected ") + aChunk.Type + " message");
  }
}

void TUaServerChannel::Hello(const TUaChunk& aChunk) {
  const TUaHello hello = DecodeHello(aChunk);
  TUaAcknowledge acknowledge;
  // The agreed limits replace the configured ones for all that follows, so the reader and the
  // assembler are set to them before the next chunk is taken.
  limits_ = NegotiateHello(hello, settings_.Limits, acknowledge);
  reader_.SetMaxChunkSize(limits_.ReceiveBufferSize);
  assembler_ = TUaMessageAssembler(limits_.MaxReceiveMessage, limits_.MaxReceiveChunks, settings_.AssemblyBudget);
  const TByteString bytes = EncodeAcknowledge(acknowledge);
  output_.insert(output_.end(), bytes.begin(), bytes.end());
  state_ = TState::Open;
  // The clock starts afresh: the client gets another HelloTimeout to open its secure channel.
  deadline_ = settings_.Now() + settings_.HelloTimeout;
}

// Handles one OPN chunk, for a first issue as well as a renewal. The checks that need just the
// plain header come first, then the chunk is opened with the keys, and then trust and sequence are
// checked.
void TUaServerChannel::Open(const TUaChunk& aChunk) {
  const TUaAsymmetricPrefix prefix = ReadUaAsymmetricPrefix(aChunk);
  const TUaSecurityPolicy* policy = TUaSecurityPolicy::Find(prefix.Header.SecurityPolicyUri);
  if (!policy || !OffersPolicy(settings_.SecurityModes, *policy))
    throw EUaError(status::BadSecurityPolicyRejected, "security policy not offered");
  // A renewal may not change the channel id or the policy. Policies are compared by address.
  if (state_ == TState::Secured && (prefix.ChannelId != channelId_ || policy != keys_.Policy))
    throw EUaError(status::BadSecurityChecksFailed, "a renewal that does not match the channel");
  // Work on a copy: keys_ takes the new values further down, after the chunk has opened and passed
  // its checks, so a throw before that leaves the channel's keys as they were.
  TUaChannelKeys keys = keys_;
  keys.Policy = policy;
  std::shared_ptr<const TUaCertificate> client;
  if (!policy->IsNone()) {
    if (!pki_ || !identity_->PrivateKey) throw EUaError(status::BadInternalError, "no server key");
    if (prefix.Header.ReceiverCertificateThumbprint != pki_->Certificate()->Thumbprint())
      throw EUaError(status::BadSecurityChecksFailed, "encrypted for another certificate");
    client = TUaCertificate::FromDer(prefix.Header.SenderCertificate);
    // RemoteCertificate is set here, since a secured channel has the same policy as this chunk,
    // and a policy other than None stored a certificate at the first issue.
    if (state_ == TState::Secured && client->Der() != keys_.RemoteCertificate->Der())
      throw EUaError(status::BadSecurityChecksFailed, "a renewal with another certificate");
    if (!policy->KeyBitsAllowed(client->KeyBits()))
      throw EUaError(status::BadCertificateInvalid, "client key size not allowed");
    keys.LocalKey = identity_->PrivateKey;
    keys.LocalCertificate = pki_->Certificate();
    keys.RemoteCertificate = client;
  }
  const TUaOpenedChunk opened = OpenUaAsymmetricChunk(aChunk, prefix, keys);
  // Trust is decided while the channel is first opened; a renewal has to bring the same
  // certificate and is not checked again. Validity dates are calendar time, hence the system clock
  // and not settings_.Now().
  if (state_ == TState::Open && !policy->IsNone()) {
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const TStatusCode trust = pki_->CheckClient(client->Der(), now);
    if (trust != status::Good) throw EUaError(trust, "client certificate refused");
  }
  // OPN and MSG chunks share this one counter, so a renewal in the middle of the traffic must
  // continue the same numbering.
  if (!UaSequenceFollows(receivedSequence_, opened.Sequence.SequenceNumber))
    throw EUaError(status::BadSequenceNumberInvalid, "sequence number out of order");
  receivedSequence_ = opened.Sequence.SequenceNumber;
  keys_ = keys;
  TByteString message;
  if (assembler_.Add(aChunk.ChunkType, opened.Sequence.RequestId, opened.Body.data(), opened.Body.size(), message))
    OpenRequest(message, opened.Sequence.RequestId);
}

// Issues or renews a token from an assembled OPN message. Open has already stored the policy and
// certificates in keys_, which the checks and the response rely on.
void TUaServerChannel::OpenRequest(const TByteString& aMessage, uint32_t aRequestId) {
  std::size_t offset = 0;
  if (PeekMessageType(aMessage.data(), aMessage.size(), offset) != TOpenSecureChannelRequest::kTypeId)
    throw EUaError(status::BadRequestTypeInvalid, "an OPN message that is no OpenSecureChannel");
  const auto request = Decode<TOpenSecureChannelRequest>(aMessage.data() + offset, aMessage.size() - offset);
  const bool renew = request.RequestType == TSecurityTokenRequestType::Renew;
  // Issue is valid just before the channel is secured and Renew just after; the other two
  // combinations are refused.
  if (renew != (state_ == TState::Secured))
    throw EUaError(status::BadRequestTypeInvalid, renew ? "renewal of no channel" : "second issue on a channel");
  const TUaSecurityPolicy& policy = *keys_.Policy;
  const bool modeFits = policy.IsNone() ? request.SecurityMode == TMessageSecurityMode::None
                                        : request.SecurityMode != TMessageSecurityMode::None &&
                                              Offers(settings_.SecurityModes, request.SecurityMode);
  // Policy None goes with mode None and no other, while a signing policy needs a mode that is
  // configured. A renewal must also keep the mode of the first issue.
  if (!modeFits || (renew && request.SecurityMode != keys_.Mode))
    throw EUaError(status::BadSecurityModeRejected, "security mode not offered with this policy");
  if (request.ClientNonce.size() != policy.NonceLength() && !policy.IsNone())
    throw EUaError(status::BadNonceInvalid, "client nonce of the wrong length");
  keys_.Mode = request.SecurityMode;
  // A renewal keeps the channel id, as sessions and services know the channel by it.
  if (!renew) channelId_ = nextChannelId_();
  const uint32_t asked = request.RequestedLifetime == 0 ? kDefaultTokenLifetime : request.RequestedLifetime;
  // std::clamp needs MinTokenLifetime to be no greater than MaxTokenLifetime.
  const uint32_t lifetime = std::clamp(asked, settings_.MinTokenLifetime, settings_.MaxTokenLifetime);
  const TByteString serverNonce = UaRandomBytes(policy.NonceLength());
  TToken token;
  token.Id = nextTokenId_++;
  // The token is honoured for a quarter longer than the client is told, which leaves time for a
  // late renewal: a lifetime of 600000 ms expires here after 750000 ms.
  token.Expires = settings_.Now() + std::chrono::milliseconds(lifetime + lifetime / 4);
  // The two calls swap secret and seed, giving each direction its own keys. Swapping them the
  // wrong way round would leave both sides unable to read each other.
  token.Sending = policy.DeriveKeys(request.ClientNonce, serverNonce);
  token.Receiving = policy.DeriveKeys(serverNonce, request.ClientNonce);
  tokens_.push_back(token);
  // At most two tokens are kept, oldest first. With tokens 1 and 2 held and 3 just added, 1 is
  // erased, and if answers were still sent under 1 they now use 2.
  if (tokens_.size() > 2) {
    // Renewed twice before the client used the first renewal: the oldest
    // goes, and answers move on to the next.
    if (tokens_.front().Id == sendToken_) sendToken_ = tokens_[1].Id;
    tokens_.erase(tokens_.begin());
  }
  // After a renewal, answers stay on the old token until the client sends something under the new
  // one, which shows that it has the new keys.
  if (!renew) sendToken_ = token.Id;

  TOpenSecureChannelResponse response;
  response.ResponseHeader.RequestHandle = request.RequestHeader.RequestHandle;
  response.ResponseHeader.Timestamp = TDateTime::Now();
  response.SecurityToken.ChannelId = channelId_;
  response.SecurityToken.TokenId = token.Id;
  response.SecurityToken.CreatedAt = response.ResponseHeader.Timestamp;
  response.SecurityToken.RevisedLifetime = lifetime;
  response.ServerNonce = serverNonce;
  Append(output_, EncodeUaAsymmetricChunks(keys_, channelId_, aRequestId, sentSequence_, EncodeMessage(response),
                                           limits_));
  // Renewing does not extend the idle time; requests do. A client that merely renews its token
  // still runs into the idle timeout.
  if (!renew) idleUntil_ = settings_.Now() + settings_.IdleTimeout;
  state_ = TState::Secured;
  deadline_ = token.Expires;
}

// Returns a pointer into tokens_, so it is invalid after tokens_ is changed; nullptr when no token
// has the id.
const TUaServerChannel::TToken* TUaServerChannel::FindToken(uint32_t aId) const {
  for (const TToken& token : tokens_)
    if (token.Id == aId) return &token;
  return nullptr;
}

// Handles one MSG or CLO chunk: finds the token it names, opens it with that token's receiving
// keys, and passes the message on when its last chunk is in.
void TUaServerChannel::Message(const TUaChunk& aChunk) {
  if (state_ != TState::Secured) throw EUaError(status::BadTcpSecureChannelUnknown, "no secure channel is open");
  const TUaSymmetricPrefix prefix = ReadUaSymmetricPrefix(aChunk);
  if (prefix.ChannelId != channelId_) throw EUaError(status::BadTcpSecureChannelUnknown, "another channel's id");
  const TToken* token = FindToken(prefix.TokenId);
  if (!token || settings_.Now() >= token->Expires)
    throw EUaError(status::BadSecureChannelTokenUnknown, "unknown or expired token");
  const TUaOpenedChunk opened = OpenUaSymmetricChunk(aChunk, keys_, token->Receiving);
  if (!UaSequenceFollows(receivedSequence_, opened.Sequence.SequenceNumber))
    throw EUaError(status::BadSequenceNumberInvalid, "sequence number out of order");
  receivedSequence_ = opened.Sequence.SequenceNumber;
  // This waits until the chunk has opened and its sequence number fits, so naming a new token id
  // is not enough to retire the old token. The id is copied before the erase, which invalidates
  // the token pointer.
  if (token->Id != sendToken_ && token->Id == tokens_.back().Id) {
    // The client uses the renewed token: so do we, and the old one ends.
    sendToken_ = token->Id;
    tokens_.erase(tokens_.begin(), tokens_.end() - 1);
  }
  const bool close = aChunk.Is("CLO");
  TByteString message;
  if (!assembler_.Add(aChunk.ChunkType, opened.Sequence.RequestId, opened.Body.data(), opened.Body.size(), message))
    return;
  // A CLO message gets no response; its content is not looked at.
  if (close) {
    Close();
    return;
  }
  Request(std::move(message), opened.Sequence.RequestId);
}

// Answers directly into the output, past the outbox, so these answers do not count as in flight
// and cannot overflow the queue.
template <CUaEncodable T>
void TUaServerChannel::AnswerNow(uint32_t aRequestId, uint32_t aHandle, T aResponse) {
  aResponse.ResponseHeader.RequestHandle = aHandle;
  aResponse.ResponseHeader.Timestamp = TDateTime::Now();
  Answer(aRequestId, EncodeMessage(aResponse));
}

// Answers discovery itself and dispatches the rest. Errors at this level go back as a ServiceFault
// for the one request and leave the channel open, unlike the errors thrown in Message, which end
// it.
void TUaServerChannel::Request(TByteString aMessage, uint32_t aRequestId) {
  idleUntil_ = settings_.Now() + settings_.IdleTimeout;
  TUaRequest request;
  try {
    request.TypeId = PeekMessageType(aMessage.data(), aMessage.size(), request.BodyOffset);
    TUaReader reader(aMessage.data() + request.BodyOffset, aMessage.size() - request.BodyOffset);
    reader.Read(request.Header);
  } catch (const EUaError& e) {
    TServiceFault fault;
    fault.ResponseHeader.ServiceResult = e.Code();
    AnswerNow(aRequestId, request.Header.RequestHandle, fault);
    return;
  }
  const uint32_t handle = request.Header.RequestHandle;
  try {
    switch (request.TypeId) {
      case TGetEndpointsRequest::kTypeId: {
        // BodyOffset counts from the start of the whole message, so the message is moved in before
        // decoding. The cases that move it also return or throw, which leaves aMessage intact for
        // the dispatch below.
        request.Message = std::move(aMessage);
        const auto get = request.Decode<TGetEndpointsRequest>();
        TGetEndpointsResponse response;
        // An empty profile list means no filter. If the list names other transports alone, the
        // response is sent with no endpoints.
        const bool binary = get.ProfileUris.empty() ||
                            std::find(get.ProfileUris.begin(), get.ProfileUris.end(), kBinaryTransportProfile) !=
                                get.ProfileUris.end();
        if (binary) response.Endpoints = identity_->Endpoints;
        // The address the client used reaches us; a configured host name
        // may not resolve where the client is.
        if (get.EndpointUrl.rfind("opc.tcp://", 0) == 0 && get.EndpointUrl.size() <= kUaMaxEndpointUrlLength)
          for (TEndpointDescription& endpoint : response.Endpoints) {
            // These are copies in the response; the shared identity keeps its configured URLs.
            endpoint.EndpointUrl = get.EndpointUrl;
            endpoint.Server.DiscoveryUrls = {get.EndpointUrl};
          }
        AnswerNow(aRequestId, handle, std::move(response));
        return;
      }
      case TFindServersRequest::kTypeId: {
        request.Message = std::move(aMessage);
        const auto find = request.Decode<TFindServersRequest>();
        TFindServersResponse response;
        TApplicationDescription server;
        if (!identity_->Endpoints.empty()) server = identity_->Endpoints.front().Server;
        if (find.ServerUris.empty() ||
            std::find(find.ServerUris.begin(), find.ServerUris.end(), server.ApplicationUri) != find.ServerUris.end())
          response.Servers.push_back(server);
        AnswerNow(aRequestId, handle, std::move(response));
        return;
      }
      case TOpenSecureChannelRequest::kTypeId:
      case TCloseSecureChannelRequest::kTypeId:
        // Thrown to reach the handler below, which turns it into a fault.
        throw EUaError(status::BadRequestTypeInvalid, "a channel request inside a message");
      default: break;
    }
  } catch (const EUaError& e) {
    TServiceFault fault;
    fault.ResponseHeader.ServiceResult = e.Code();
    AnswerNow(aRequestId, handle, fault);
    return;
  }
  // Discovery was answered above, so this is where an unsecured channel stops when None is not
  // offered.
  if (keys_.Policy->IsNone() && !Offers(settings_.SecurityModes, TMessageSecurityMode::None)) {
    TServiceFault fault;
    fault.ResponseHeader.ServiceResult = status::BadSecurityPolicyRejected;
    AnswerNow(aRequestId, handle, fault);
    return;
  }
  if (!services_) {
    TServiceFault fault;
    fault.ResponseHeader.ServiceResult = status::BadServiceUnsupported;
    AnswerNow(aRequestId, handle, fault);
    return;
  }
  // With a limit of 10 and 10 requests unanswered, the next one gets a fault at once and is not
  // dispatched.
  if (outbox_->InFlight() >= settings_.MaxRequestsInFlight) {
    TServiceFault fault;
    fault.ResponseHeader.ServiceResult = status::BadTooManyOperations;
    AnswerNow(aRequestId, handle, fault);
    return;
  }
  request.Message = std::move(aMessage);
  TUaCallContext context;
  context.ChannelId = channelId_;
  context.SecurityMode = keys_.Mode;
  context.SecurityPolicyUri = std::string(keys_.Policy->Uri());
  if (keys_.RemoteCertificate) context.ClientCertificate = keys_.RemoteCertificate->Der();
  context.PeerAddress = peer_;
  context.AuthenticationToken = request.Header.AuthenticationToken;
  context.Server = identity_;
  // The responder may outlive the channel. A weak pointer lets the outbox go with the channel, and
  // a late answer then finds nothing to lock and is dropped with false.
  std::weak_ptr<TUaOutbox> outbox = outbox_;
  // Counted before the call, because the service may answer before Call returns. Push does not go
  // below zero, so counting afterwards would leave such a request in flight for good and use up
  // the limit.
  outbox_->Dispatched();
  auto responder = std::make_shared<TUaResponder>(handle, [outbox, aRequestId](TByteString aAnswer) {
    const std::shared_ptr<TUaOutbox> box = outbox.lock();
    return box && box->Push(aRequestId, std::move(aAnswer));
  });
  // A service that throws still has to produce an answer, or the client would wait and the
  // in-flight count would not drop.
  try {
    services_->Call(context, request, responder);
  } catch (const EUaError& e) {
    responder->Fault(e.Code());
  } catch (const std::exception&) {
    responder->Fault(status::BadInternalError);
  }
}

// Encodes one answer with the keys of the current sending token; without such a token the answer
// is dropped.
void TUaServerChannel::Answer(uint32_t aRequestId, const TByteString& aMessage) {
  const TToken* token = FindToken(sendToken_);
  if (!token) return;
  keys_.Sending = token->Sending;
  try {
    Append(output_, EncodeUaSymmetricChunks(keys_, "MSG", channelId_, token->Id, aRequestId, sentSequence_, aMessage,
                                            limits_));
  } catch (const EUaError& e) {
    // An answer beyond the client's limits is replaced by a small fault. Its handle is read back
    // from the encoded bytes, as nothing else here carries it. Other errors go up to the caller,
    // which fails the channel.
    if (e.Code() != status::BadResponseTooLarge) throw;
    TServiceFault fault;
    fault.ResponseHeader.RequestHandle = ResponseHandle(aMessage);
    fault.ResponseHeader.Timestamp = TDateTime::Now();
    fault.ResponseHeader.ServiceResult = status::BadResponseTooLarge;
    Append(output_, EncodeUaSymmetricChunks(keys_, "MSG", channelId_, token->Id, aRequestId, sentSequence_,
                                            EncodeMessage(fault), limits_));
  }
}

// To be called when the outbox signals. Sequence numbers are given out here and not in Push, so
// the order of encoding is the order on the wire whatever thread answered.
bool TUaServerChannel::TakeAnswers() {
  if (closing_) return false;
  try {
    for (TUaOutbox::TAnswer& answer : outbox_->Take())
      if (state_ == TState::Secured) Answer(answer.RequestId, answer.Message);
    // Checked after the answers taken have been encoded, so these still precede the error message.
    // An overflow ends the connection because an answer was discarded that the client would
    // otherwise wait for.
    if (outbox_->Overflowed()) Fail(status::BadTcpNotEnoughResources, "the client does not read its answers");
  } catch (const EUaError& e) {
    Fail(e.Code(), e.what());
  }
  return !closing_;
}

// Returns false when the channel is closing or a deadline has just closed it.
bool TUaServerChannel::CheckTime() {
  if (closing_) return false;
  const auto now = settings_.Now();
  if (now < NextDeadline()) return true;
  switch (state_) {
    case TState::Hello: Fail(status::BadTimeout, "no Hello in time"); break;
    case TState::Open: Fail(status::BadTimeout, "no OpenSecureChannel in time"); break;
    default:
      // Two deadlines apply to a secured channel, token expiry and idleness; if both have passed,
      // the expired token is reported.
      if (now >= deadline_)
        Fail(status::BadSecureChannelClosed, "the security token expired");
      else
        Fail(status::BadTimeout, "no request in time");
      break;
  }
  return false;
}

// The first failure wins: once closing, later ones add no second error message. The message is
// appended before Close, which leaves the output in place for sending.
void TUaServerChannel::Fail(TStatusCode aCode, const std::string& aReason) {
  if (closing_) return;
  const TByteString error = EncodeError(aCode, aReason);
  output_.insert(output_.end(), error.begin(), error.end());
  Close();
}

// Can be called repeatedly, and the destructor does so. A channel id of 0 means none was issued,
// so the services have nothing to release.
void TUaServerChannel::Close() {
  closing_ = true;
  state_ = TState::Closed;
  outbox_->Close();
  if (!notified_ && channelId_ != 0 && services_) {
    // Set before the call, so that a Close arriving from within ChannelClosed does not notify
    // twice.
    notified_ = true;
    services_->ChannelClosed(channelId_);
  }
}

}  // namespace mrl::ua
