/*
 * Runs an OPC UA client session over one secure channel: it opens the channel, logs on, browses,
 * reads values and history, and converts the server's types to the client's plain ones. Browse,
 * Read and HistoryReadRaw first go through Connect, which returns at once when the session is up
 * and otherwise builds it anew. They then take the call lock, since Connect takes and frees the
 * same lock itself. Requests pass through Exchange, which turns refusals and malformed answers
 * into EUaClientError and lets the caller drop the link. FindServers stands apart, with a channel
 * of its own and no session.
 */
#include "opcserver/client/UaClientSession.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <type_traits>
#include <variant>

#include "opcserver/ua/UaBinary.h"
#include "opcserver/ua/UaClientChannel.h"
#include "opcserver/ua/UaStructures.h"
#include "opcserver/ua/UaSecurityPolicy.h"

namespace mrl::ua {

namespace {

// Policy URIs are compared with the server's endpoint and token policies as exact text, so a
// changed letter here would make no endpoint match.
constexpr const char* kPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
constexpr const char* kPolicyBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
constexpr const char* kRsaOaep = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";

// Hierarchical references, and the most references one browse answer brings.
constexpr uint32_t kHierarchicalReferences = 33, kBrowsePage = 1000;
// Values a history answer brings per node; the rest follows continuation points.
constexpr uint32_t kHistoryPage = 1000;
// Browse pages and history pages one call follows at most.
constexpr int kMaxPages = 10000;
// References one browse keeps at most.
constexpr std::size_t kMaxReferences = 1u << 20;

// Unix ms of a time stamp; 0 and the extremes stay "absent" (0).
int64_t UnixMs(TDateTime aTime) {
  // Zero, negative and INT64_MAX ticks are turned away before the conversion, so a server's "no
  // time" or "end of time" does not show up as a real date.
  if (aTime.Ticks <= 0 || aTime.Ticks == INT64_MAX) return 0;
  return aTime.ToUnixMs();
}
// The reverse of the rule above: 0 ms becomes a default TDateTime and not 1 January 1970, so a
// history bound of 0 goes out as unset.
TDateTime UaTime(int64_t aMs) { return aMs == 0 ? TDateTime{} : TDateTime::FromUnixMs(aMs); }

// A value as the device takes it: the first element of an array stands for
// the array (the device takes no arrays; the properties list shows it).
TUaValue ClientValue(const TVariant& aVariant) {
  TUaValue value;
  // Type and array flag are set before the empty check, so an empty array still reports what it
  // would have held. The type also tells a time stamp or status from a plain integer, as they all
  // end up as int64_t in Data.
  value.BuiltInType = static_cast<uint8_t>(aVariant.Type);
  value.IsArray = aVariant.IsArray;
  if (aVariant.Values.empty()) return value;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // Signed and small unsigned integers widen to int64_t and float to double, while uint64_t
        // keeps its own type because its upper half would not fit. A type that no branch names
        // leaves Data at its default, with BuiltInType still telling what came.
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> ||
                      std::is_same_v<T, double> || std::is_same_v<T, std::string>)
          value.Data = v;
        else if constexpr (std::is_same_v<T, int8_t> || std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> ||
                           std::is_same_v<T, uint16_t> || std::is_same_v<T, int32_t> || std::is_same_v<T, uint32_t>)
          value.Data = static_cast<int64_t>(v);
        else if constexpr (std::is_same_v<T, float>)
          value.Data = static_cast<double>(v);
        else if constexpr (std::is_same_v<T, TDateTime>)
          value.Data = UnixMs(v);
        else if constexpr (std::is_same_v<T, TXmlElement>)
          value.Data = v.Xml;
        else if constexpr (std::is_same_v<T, TNodeId>)
          value.Data = v.ToString();
        else if constexpr (std::is_same_v<T, TExpandedNodeId>)
          value.Data = v.NodeId.ToString();
        else if constexpr (std::is_same_v<T, TStatus>)
          value.Data = static_cast<int64_t>(v.Code);
        else if constexpr (std::is_same_v<T, TQualifiedName>)
          value.Data = v.Name;
        else if constexpr (std::is_same_v<T, TLocalizedText>)
          value.Data = v.Text;
      },
      aVariant.Values.front());
  return value;
}

TUaDataValue ClientDataValue(const TDataValue& aValue) {
  TUaDataValue value;
  if (aValue.Value) value.Value = ClientValue(*aValue.Value);
  // OPC UA leaves the status out of a data value when it is Good, so a missing one is read as
  // kUaGood. Missing time stamps keep the field's default.
  value.Status = aValue.Status.value_or(kUaGood);
  if (aValue.SourceTimestamp) value.SourceTimeMs = UnixMs(*aValue.SourceTimestamp);
  if (aValue.ServerTimestamp) value.ServerTimeMs = UnixMs(*aValue.ServerTimestamp);
  return value;
}

// UaStatusName compares the whole first column as text, so a new row needs eight upper-case hex
// digits with the last four zero. The rows for plain "Uncertain" and "Bad" match only those exact
// codes and are no fallback for other codes of that severity.
const char* const kStatusNames[][2] = {
    {"80010000", "BadUnexpectedError"},         {"80020000", "BadInternalError"},
    {"80030000", "BadOutOfMemory"},             {"80050000", "BadCommunicationError"},
    {"80060000", "BadEncodingError"},           {"80070000", "BadDecodingError"},
    {"80080000", "BadEncodingLimitsExceeded"},  {"800A0000", "BadTimeout"},
    {"800B0000", "BadServiceUnsupported"},      {"800C0000", "BadShutdown"},
    {"800D0000", "BadServerNotConnected"},      {"800E0000", "BadServerHalted"},
    {"80100000", "BadNothingToDo"},             {"80130000", "BadSecurityChecksFailed"},
    {"80140000", "BadCertificateTimeInvalid"},  {"80170000", "BadCertificateUntrusted"},
    {"801A0000", "BadCertificateInvalid"},      {"801F0000", "BadUserAccessDenied"},
    {"80200000", "BadIdentityTokenInvalid"},    {"80210000", "BadIdentityTokenRejected"},
    {"80220000", "BadSecureChannelIdInvalid"},  {"80250000", "BadSessionIdInvalid"},
    {"80260000", "BadSessionClosed"},           {"80270000", "BadSessionNotActivated"},
    {"80280000", "BadSubscriptionIdInvalid"},   {"802C0000", "BadRequestCancelledByClient"},
    {"80310000", "BadNoCommunication"},         {"80320000", "BadWaitingForInitialData"},
    {"80330000", "BadNodeIdInvalid"},           {"80340000", "BadNodeIdUnknown"},
    {"80350000", "BadAttributeIdInvalid"},      {"803A0000", "BadNotReadable"},
    {"80540000", "BadSecurityModeRejected"},    {"80550000", "BadSecurityPolicyRejected"},
    {"80560000", "BadTooManySessions"},         {"80590000", "BadNoDataAvailable"},
    {"80830000", "BadTcpEndpointUrlInvalid"},   {"80860000", "BadSecureChannelClosed"},
    {"80870000", "BadSecureChannelTokenUnknown"}, {"80890000", "BadConfigurationError"},
    {"808A0000", "BadNotConnected"},            {"808B0000", "BadDeviceFailure"},
    {"808C0000", "BadSensorFailure"},           {"808D0000", "BadOutOfService"},
    {"809B0000", "BadNoData"},                  {"80AB0000", "BadInvalidArgument"},
    {"80AC0000", "BadConnectionRejected"},      {"80AD0000", "BadDisconnect"},
    {"80AE0000", "BadConnectionClosed"},        {"80B90000", "BadResponseTooLarge"},
    {"807D0000", "BadHistoryOperationUnsupported"}, {"80790000", "BadContinuationPointInvalid"},
    {"40000000", "Uncertain"},                  {"80000000", "Bad"},
};

}  // namespace

std::string UaStatusName(uint32_t aStatus) {
  char hex[9];
  // The low 16 bits hold flags and details, not the code, and are cut off before the search. For
  // 0x80340005 this leaves 0x80340000, which gives the text "80340000" and the name
  // "BadNodeIdUnknown".
  const uint32_t code = aStatus & 0xFFFF0000u;
  static const char* const kDigits = "0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) hex[i] = kDigits[(code >> (28 - 4 * i)) & 15];
  hex[8] = 0;
  for (const auto& row : kStatusNames)
    if (std::string_view(row[0]) == hex) return row[1];
  // An empty string means the code is not in the table; callers put their own word, such as
  // "refused", in its place.
  return code == 0 ? "Good" : std::string();
}

TUaClientSecurityMode UaClientSecurityModeFromText(const std::string& aText) {
  if (aText == "None") return TUaClientSecurityMode::None;
  if (aText == "Sign") return TUaClientSecurityMode::Sign;
  // Text that is neither "None" nor "Sign", including an empty or differently cased one, falls to
  // the strictest mode, so a typing error cannot turn protection off.
  return TUaClientSecurityMode::SignAndEncrypt;
}

std::string UaClientSecurityModeText(TUaClientSecurityMode aMode) {
  switch (aMode) {
    case TUaClientSecurityMode::None: return "None";
    case TUaClientSecurityMode::Sign: return "Sign";
    case TUaClientSecurityMode::SignAndEncrypt: return "SignAndEncrypt";
  }
  // Reached only by a value cast from outside the enum; it gets the same strict default as unknown
  // text.
  return "SignAndEncrypt";
}

bool ParseUaEndpointURL(const std::string& aURL, std::string& aHost, uint16_t& aPort) {
  static constexpr std::string_view kScheme = "opc.tcp://";
  if (aURL.size() <= kScheme.size() || aURL.compare(0, kScheme.size(), kScheme) != 0) return false;
  std::string_view rest = std::string_view(aURL).substr(kScheme.size());
  rest = rest.substr(0, rest.find('/'));
  std::string_view host, port;
  // Brackets mark an IPv6 address, whose own colons must not be taken for the port separator:
  // "[::1]:4841" gives host "::1" and port 4841. After the bracket only a colon or the end is
  // allowed.
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? std::string_view() : rest.substr(1);
  } else {
    const std::size_t colon = rest.rfind(':');
    // Without a colon, rfind gives npos and substr then takes the whole rest as the host.
    host = rest.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  if (host.empty()) return false;
  unsigned value = 4840;
  if (!port.empty()) {
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars stops at the first character that is no digit, so the end is checked too: "4840x"
    // fails, as do 0, 65536 and a number too large for unsigned.
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return false;
  }
  aHost = std::string(host);
  aPort = static_cast<uint16_t>(value);
  return true;
}

// The state behind a session. CallLock lets one call at a time use the channel and the request
// counter; Aborted is atomic because Abort sets it without that lock.
struct TUaClientSession::TImpl {
  TUaClientChannel Channel;
  std::mutex CallLock;
  // Not cleared again once set, so an aborted session object refuses every later Connect that gets
  // past the lock.
  std::atomic<bool> Aborted{false};
  // True only after ActivateSession has succeeded; a failed call clears it, which makes the next
  // Connect start over.
  bool Active = false;
  TNodeId AuthenticationToken;
  uint32_t RequestHandle = 0;
  // The newest nonce from the server: CreateSession brings the first, which goes into the
  // encrypted password and our signature, and ActivateSession replaces it.
  TByteString ServerNonce;
  TByteString ServerCertificate;

  TRequestHeader Header() {
    TRequestHeader header;
    // Null until CreateSession has answered, as Connect resets it. GetEndpoints and CreateSession
    // therefore go out without a token, and later requests carry the session's.
    header.AuthenticationToken = AuthenticationToken;
    header.Timestamp = TDateTime::Now();
    header.RequestHandle = ++RequestHandle;
    header.TimeoutHint = 10000;
    return header;
  }

  // Ends the link without telling the server, for when its answers can no longer be relied on. The
  // token stays behind until the next Connect clears it.
  void Drop() {
    Active = false;
    Channel.Close(TDeadline());
  }
};

namespace {

// A bad service result of an answer's header throws.
void CheckHeader(const TResponseHeader& aHeader, const char* aService) {
  if (UaIsBad(aHeader.ServiceResult)) {
    // The exception carries the full status code; only the message falls back to "refused" when
    // the code has no name here.
    const std::string name = UaStatusName(aHeader.ServiceResult);
    throw EUaClientError(aHeader.ServiceResult, std::string(aService) + ": " + (name.empty() ? "refused" : name));
  }
}

// One request over aChannel and its answer, decoded. A service fault or a
// bad service result throws its status; an answer of another type or one
// that does not decode is the server's fault (BadDecodingError). aDrop runs
// before a decoding error is thrown.
template <CUaEncodable TResponse, CUaEncodable TRequest, class D>
TResponse Exchange(TUaClientChannel& aChannel, const TRequest& aRequest, const char* aService,
                   const TDeadline& aDeadline, D&& aDrop) {
  uint32_t type = 0;
  // This call stands outside the try block, so what it throws passes straight to the caller and
  // aDrop does not run for it.
  const TByteString answer = aChannel.Call(TRequest::kTypeId, Encode(aRequest), type, aDeadline);
  if (type != TResponse::kTypeId && type != TServiceFault::kTypeId) {
    aDrop();
    throw EUaClientError(kUaBadDecodingError, std::string(aService) + ": unexpected answer");
  }
  try {
    TUaReader reader(answer);
    // A server may answer any request with a ServiceFault instead of the expected response, so the
    // type id decides which structure is decoded.
    if (type == TServiceFault::kTypeId) {
      TServiceFault fault;
      reader.Read(fault);
      CheckHeader(fault.ResponseHeader, aService);
      // A fault whose status is not bad contradicts itself. It is thrown as EUaError so that the
      // catch below handles it like a broken answer and drops the link.
      throw EUaError(status::BadDecodingError, "a service fault without a bad status");
    }
    TResponse response;
    reader.Read(response);
    CheckHeader(response.ResponseHeader, aService);
    return response;
  } catch (const EUaError& e) {
    aDrop();
    throw EUaClientError(kUaBadDecodingError, std::string(aService) + ": " + e.what());
  }
}

// A decoding error of what an answer holds: the link goes, the call fails.
[[noreturn]] void Undecodable(TUaClientSession::TImpl& aImpl, const char* aService, const char* aWhat) {
  // Meant for answers that decoded but do not fit the request, such as a wrong number of results.
  // The link goes first, because the exception leaves at once.
  aImpl.Drop();
  throw EUaClientError(kUaBadDecodingError, std::string(aService) + ": " + aWhat);
}

}  // namespace

TUaClientSession::TUaClientSession(TUaClientSettings aSettings)
    : FSettings(std::move(aSettings)), FImpl(std::make_unique<TImpl>()) {}

TUaClientSession::~TUaClientSession() {
  try {
    // The server gets a deadline of 200 ms for the goodbye, so destroying a session does not hang
    // on a dead link. Nothing may leave a destructor as an exception, hence the catch around it.
    Close(TDeadline::InMs(200));
  } catch (...) {
  }
}

// Both parts are needed: a refused service clears Active while the channel is still open, and the
// channel can close while Active is still set.
bool TUaClientSession::Connected() const { return FImpl->Active && FImpl->Channel.IsOpen(); }

uint32_t TUaClientSession::TokenCount() const { return FImpl->Channel.TokenCount(); }

// Takes no CallLock, because the thread it is meant to interrupt holds it. The flag is set before
// the channel is aborted, so a Connect that starts afterwards is refused and does not reopen the
// link.
void TUaClientSession::Abort() {
  FImpl->Aborted = true;
  FImpl->Channel.Abort();
}

// Brings the session up in order: find the server's certificate when secured, open the channel,
// create the session, check the server's proof, choose a log-on policy and activate. A session
// already up returns at once, so callers may call it before each request.
void TUaClientSession::Connect(const TDeadline& aDeadline) {
  std::lock_guard lock(FImpl->CallLock);
  TImpl& impl = *FImpl;
  if (impl.Aborted) throw EUaClientError(kUaBadConnectionClosed, "the session was ended");
  if (impl.Active && impl.Channel.IsOpen()) return;
  // What an earlier failure left behind is cleared before anything is sent; an old token in a new
  // session's first requests would belong to a session the server may no longer know.
  impl.Active = false;
  impl.Channel.Close(TDeadline());
  impl.AuthenticationToken = TNodeId();
  // A failure on the link leaves the session closed.
  auto call = [&]<CUaEncodable TResponse>(const auto& aRequest, const char* aService) {
    try {
      return Exchange<TResponse>(impl.Channel, aRequest, aService, aDeadline, [&] { impl.Drop(); });
    } catch (const EUaClientError&) {
      impl.Active = false;
      throw;
    }
  };

  const bool secured = FSettings.Mode != TUaClientSecurityMode::None;
  // The cast relies on both enums giving the same number to the same mode; renumbering one of them
  // would pick the wrong endpoints.
  const auto mode = static_cast<TMessageSecurityMode>(FSettings.Mode);
  TUaClientIdentity identity;
  TByteString serverCertificate;
  if (secured) {
    identity = UaLoadOrCreateClientIdentity(FSettings.PkiFolder);
    // The server's certificate comes from its endpoints, asked over a
    // channel without security.
    impl.Channel.Open(FSettings.EndpointURL, TUaClientSecurityMode::None, {}, nullptr, 600000, aDeadline);
    TGetEndpointsRequest request;
    request.RequestHeader = impl.Header();
    request.EndpointUrl = FSettings.EndpointURL;
    // The response type appears only as the result, so it cannot be deduced and has to be named
    // through operator().
    const auto endpoints = call.template operator()<TGetEndpointsResponse>(request, "GetEndpoints");
    impl.Channel.Close(aDeadline);
    // Mode and policy must both match; if several endpoints do, the last one's certificate is
    // taken.
    for (const TEndpointDescription& e : endpoints.Endpoints)
      if (e.SecurityMode == mode && e.SecurityPolicyUri == kPolicyBasic256Sha256) serverCertificate = e.ServerCertificate;
    if (serverCertificate.empty())
      throw EUaClientError(kUaBadSecurityModeRejected, "the server offers no Basic256Sha256 endpoint of this mode");
  }
  // Without security the certificate is empty and the identity null. With it, the channel is built
  // on the certificate just fetched, which the session answer must repeat below.
  impl.Channel.Open(FSettings.EndpointURL, FSettings.Mode, serverCertificate, secured ? &identity : nullptr,
                    FSettings.ChannelLifetimeMs, aDeadline);

  // Random for each session, so that a server signature made for an earlier session does not
  // verify for this one.
  const TByteString clientNonce = UaRandomBytes(32);
  TCreateSessionRequest create;
  create.RequestHeader = impl.Header();
  create.ClientDescription.ApplicationUri = secured ? identity.ApplicationUri : "urn:TalvoMirelon:Client";
  create.ClientDescription.ProductUri = "urn:TalvoMirelon";
  create.ClientDescription.ApplicationName.Text = "TalvoMirelon";
  create.ClientDescription.ApplicationType = TApplicationType::Client;
  create.EndpointUrl = FSettings.EndpointURL;
  create.SessionName = "TalvoMirelon";
  create.ClientNonce = clientNonce;
  if (secured) create.ClientCertificate = identity.Certificate->Der();
  create.RequestedSessionTimeout = 60000.0;
  const auto session = call.template operator()<TCreateSessionResponse>(create, "CreateSession");
  // From here on Header() puts this token into the requests, so ActivateSession must be built
  // after this line.
  impl.AuthenticationToken = session.AuthenticationToken;
  impl.ServerNonce = session.ServerNonce;
  impl.ServerCertificate = session.ServerCertificate.empty() ? serverCertificate : session.ServerCertificate;
  if (secured) {
    // The server proves it holds its certificate's key.
    TByteString proof = identity.Certificate->Der();
    // The server signs our certificate followed by our nonce, so the same bytes in the same order
    // are needed to verify it.
    proof.insert(proof.end(), clientNonce.begin(), clientNonce.end());
    // The certificate is compared first: a valid signature by another key would not tie the
    // session to the server at the other end of the channel.
    if (session.ServerCertificate != serverCertificate ||
        !UaVerifyWithCertificate(serverCertificate, proof, session.ServerSignature.Signature)) {
      impl.Drop();
      throw EUaClientError(kUaBadSecurityChecksFailed, "the server's session signature does not match its certificate");
    }
  }

  // The token policy of our endpoint in what the session lists.
  const TUserTokenType wantedType = FSettings.UserNameToken ? TUserTokenType::UserName : TUserTokenType::Anonymous;
  const std::string channelPolicy = secured ? kPolicyBasic256Sha256 : kPolicyNone;
  // Points into session.ServerEndpoints, so session must stay alive and unchanged until the token
  // has been built.
  const TUserTokenPolicy* policy = nullptr;
  TByteString tokenCertificate = impl.ServerCertificate;
  for (const TEndpointDescription& e : session.ServerEndpoints) {
    if (e.SecurityMode != mode || e.SecurityPolicyUri != channelPolicy) continue;
    // The first policy of the wanted type is kept, unless it names no security policy and a later
    // one does. With user-name policies "" and then Basic256Sha256, the second wins; a third would
    // not replace it.
    for (const TUserTokenPolicy& t : e.UserIdentityTokens)
      if (t.TokenType == wantedType &&
          (policy == nullptr || (policy->SecurityPolicyUri.empty() && !t.SecurityPolicyUri.empty()))) {
        policy = &t;
        if (tokenCertificate.empty()) tokenCertificate = e.ServerCertificate;
      }
  }
  if (policy == nullptr) {
    impl.Drop();
    throw EUaClientError(kUaBadIdentityTokenRejected, FSettings.UserNameToken ? "the server takes no user-name log-on here"
                                                                           : "the server takes no anonymous log-on here");
  }

  TActivateSessionRequest activate;
  if (FSettings.UserNameToken) {
    TUserNameIdentityToken token;
    token.PolicyId = policy->PolicyId;
    token.UserName = FSettings.Username;
    // A token policy without a URI takes over the channel's policy, so a blank one on a
    // Basic256Sha256 channel still encrypts the password.
    const std::string tokenPolicy = policy->SecurityPolicyUri.empty() ? channelPolicy : policy->SecurityPolicyUri;
    if (tokenPolicy == kPolicyNone || tokenPolicy.empty()) {
      // A password in clear only inside a channel that enciphers it.
      if (FSettings.Mode != TUaClientSecurityMode::SignAndEncrypt) {
        impl.Drop();
        throw EUaClientError(kUaBadSecurityModeRejected, "the server would take the password in clear");
      }
      token.Password.assign(FSettings.Password.begin(), FSettings.Password.end());
    } else if (tokenPolicy == kPolicyBasic256Sha256) {
      if (tokenCertificate.empty()) {
        impl.Drop();
        throw EUaClientError(kUaBadSecurityChecksFailed, "the server gave no certificate for the password");
      }
      TByteString secret;
      // The block is a 4-byte length, the password and the server's nonce; the length counts only
      // the last two. An 8-byte password with a 32-byte nonce gives length 40 and a block of 44
      // bytes. The nonce ties the encrypted password to this session.
      const uint32_t length = static_cast<uint32_t>(FSettings.Password.size() + impl.ServerNonce.size());
      TUaWriter(secret).Write(length);
      secret.insert(secret.end(), FSettings.Password.begin(), FSettings.Password.end());
      secret.insert(secret.end(), impl.ServerNonce.begin(), impl.ServerNonce.end());
      token.Password = UaEncryptForCertificate(tokenCertificate, secret);
      // The block holds the password in clear, so it is overwritten as soon as the encrypted form
      // exists.
      std::fill(secret.begin(), secret.end(), 0);
      token.EncryptionAlgorithm = kRsaOaep;
    } else {
      impl.Drop();
      throw EUaClientError(kUaBadSecurityPolicyRejected, "the server asks for a password policy this program lacks");
    }
    activate.UserIdentityToken = MakeExtensionObject(token);
    // Must come after MakeExtensionObject, which still needs the password; in the clear-text case
    // these bytes are the password itself.
    std::fill(token.Password.begin(), token.Password.end(), 0);
  } else {
    TAnonymousIdentityToken token;
    token.PolicyId = policy->PolicyId;
    activate.UserIdentityToken = MakeExtensionObject(token);
  }
  activate.RequestHeader = impl.Header();
  if (secured) {
    // The mirror of the server's proof: its certificate followed by its latest nonce, signed with
    // our key, shows that we hold the key of the certificate sent in CreateSession.
    TByteString proof = impl.ServerCertificate;
    proof.insert(proof.end(), impl.ServerNonce.begin(), impl.ServerNonce.end());
    activate.ClientSignature.Algorithm = kRsaSha256;
    activate.ClientSignature.Signature = UaSignWithKey(identity, proof);
  }
  try {
    const auto activated = call.template operator()<TActivateSessionResponse>(activate, "ActivateSession");
    // The encoded token may contain the password, so it is wiped once the answer is in, and
    // likewise in the catch below when the call fails.
    std::fill(activate.UserIdentityToken.Body.begin(), activate.UserIdentityToken.Body.end(), 0);
    impl.ServerNonce = activated.ServerNonce;
  } catch (const EUaClientError&) {
    std::fill(activate.UserIdentityToken.Body.begin(), activate.UserIdentityToken.Body.end(), 0);
    impl.Drop();
    throw;
  }
  // Set last, so that a failure in any step above leaves the session counted as not connected.
  impl.Active = true;
}

void TUaClientSession::Close(const TDeadline& aDeadline) {
  // Only tries the lock: waiting for it would make Close last as long as the call under way. In
  // that case it aborts, which also bars later connects; a normal close leaves the object able to
  // connect again.
  std::unique_lock lock(FImpl->CallLock, std::try_to_lock);
  TImpl& impl = *FImpl;
  if (!lock.owns_lock()) {
    // A call is under way on another thread: it ends at once.
    Abort();
    return;
  }
  if (impl.Active && impl.Channel.IsOpen()) {
    TCloseSessionRequest request;
    request.RequestHeader = impl.Header();
    request.DeleteSubscriptions = true;
    try {
      // The drop action is empty and a client error is ignored, because the channel is closed
      // right after whatever the server answers.
      Exchange<TCloseSessionResponse>(impl.Channel, request, "CloseSession", aDeadline, [] {});
    } catch (const EUaClientError&) {
    }
  }
  impl.Active = false;
  impl.Channel.Close(aDeadline);
}

namespace {

// One call of an open session; a failure on the link leaves it closed.
template <CUaEncodable TResponse, CUaEncodable TRequest>
TResponse SessionCall(TUaClientSession::TImpl& aImpl, const TRequest& aRequest, const char* aService,
                      const TDeadline& aDeadline) {
  try {
    // A service the server merely refuses clears Active too, though the channel may stay open; the
    // next Connect then closes it and logs on afresh.
    return Exchange<TResponse>(aImpl.Channel, aRequest, aService, aDeadline, [&] { aImpl.Drop(); });
  } catch (const EUaClientError&) {
    aImpl.Active = false;
    throw;
  }
}

}  // namespace

std::vector<TUaReference> TUaClientSession::Browse(const std::string& aNodeId, const TDeadline& aDeadline) {
  TNodeId node;
  // Checked before Connect, so a malformed id costs no network traffic.
  if (!TNodeId::Parse(aNodeId, node)) throw EUaClientError(kUaBadNodeIdUnknown, "not a node id: " + aNodeId);
  Connect(aDeadline);
  std::lock_guard lock(FImpl->CallLock);
  TImpl& impl = *FImpl;
  std::vector<TUaReference> references;
  TByteString continuation;
  // Shared by the first answer and the following pages: it checks that one result came, stores the
  // continuation point for the loop and appends the references.
  auto take = [&](const std::vector<TBrowseResult>& aResults, const char* aService) {
    if (aResults.size() != 1) Undecodable(impl, aService, "one result was asked for");
    const TBrowseResult& result = aResults.front();
    continuation = result.ContinuationPoint;
    // Past kMaxReferences further references are dropped without an error, so a very large node
    // gives a shortened list.
    for (const TReferenceDescription& r : result.References)
      if (r.IsForward && references.size() < kMaxReferences)
        references.push_back({r.NodeId.NodeId.ToString(), r.BrowseName.Name, r.DisplayName.Text,
                              static_cast<uint32_t>(r.NodeClass)});
    return result.StatusCode;
  };
  TBrowseRequest request;
  request.RequestHeader = impl.Header();
  request.RequestedMaxReferencesPerNode = kBrowsePage;
  TBrowseDescription what;
  what.NodeId = node;
  what.BrowseDirection = TBrowseDirection::Forward;
  what.ReferenceTypeId = TNodeId(0, kHierarchicalReferences);
  // Servers mostly use subtypes such as Organizes or HasComponent, which a search for the base
  // type alone would miss.
  what.IncludeSubtypes = true;
  what.ResultMask = 0x3F;
  request.NodesToBrowse.push_back(what);
  uint32_t status = take(SessionCall<TBrowseResponse>(impl, request, "Browse", aDeadline).Results, "Browse");
  // An empty continuation point means the server has sent everything. With full pages, 2500
  // references take one Browse and two BrowseNext calls: 1000, 1000 and 500.
  for (int page = 0; !UaIsBad(status) && !continuation.empty() && page < kMaxPages; ++page) {
    TBrowseNextRequest next;
    next.RequestHeader = impl.Header();
    next.ContinuationPoints.push_back(continuation);
    status = take(SessionCall<TBrowseNextResponse>(impl, next, "BrowseNext", aDeadline).Results, "BrowseNext");
  }
  // A bad status on a later page also throws, and the references gathered so far are not returned.
  if (UaIsBad(status)) {
    const std::string name = UaStatusName(status);
    throw EUaClientError(status, "Browse " + aNodeId + ": " + (name.empty() ? "refused" : name));
  }
  return references;
}

std::vector<TUaDataValue> TUaClientSession::Read(const std::vector<TUaReadItem>& aItems, const TDeadline& aDeadline) {
  Connect(aDeadline);
  std::lock_guard lock(FImpl->CallLock);
  TImpl& impl = *FImpl;
  // One slot per item, in the caller's order, so results and per-item errors line up with aItems.
  std::vector<TUaDataValue> values(aItems.size());
  // A text that is no node id is that item's error, not the whole read's.
  std::vector<std::size_t> asked;
  TReadRequest request;
  request.RequestHeader = impl.Header();
  request.TimestampsToReturn = TTimestampsToReturn::Source;
  for (std::size_t i = 0; i < aItems.size(); ++i) {
    TReadValueId item;
    if (TNodeId::Parse(aItems[i].NodeId, item.NodeId)) {
      item.AttributeId = aItems[i].AttributeId;
      // Remembers which item each request entry belongs to. With items valid, malformed, valid,
      // asked holds 0 and 2, and the server's second result goes to values[2].
      asked.push_back(i);
      request.NodesToRead.push_back(std::move(item));
    } else {
      values[i].Status = 0x80330000;  // BadNodeIdInvalid
    }
  }
  // With no valid id left there is nothing to ask, and an empty read would itself be an error to
  // the server.
  if (asked.empty()) return values;
  const auto response = SessionCall<TReadResponse>(impl, request, "Read", aDeadline);
  // The loop below indexes both lists together, so a shorter answer would be read past its end.
  if (response.Results.size() != asked.size())
    Undecodable(impl, "Read", "the server answered another number of values");
  for (std::size_t k = 0; k < asked.size(); ++k) values[asked[k]] = ClientDataValue(response.Results[k]);
  return values;
}

std::vector<TUaHistory> TUaClientSession::HistoryReadRaw(const std::vector<std::string>& aNodeIds, int64_t aStartMs,
                                                         int64_t aEndMs, std::size_t aMaxValues,
                                                         const TDeadline& aDeadline,
                                                         const std::function<bool()>& aCancelled) {
  Connect(aDeadline);
  std::lock_guard lock(FImpl->CallLock);
  TImpl& impl = *FImpl;
  // out, nodes, continuation and open share the index of aNodeIds. open[i] means node i may still
  // be asked; it is cleared by a bad status or once the node has enough values.
  std::vector<TUaHistory> out(aNodeIds.size());
  TReadRawModifiedDetails details;
  details.StartTime = UaTime(aStartMs);
  details.EndTime = UaTime(aEndMs);
  details.NumValuesPerNode = kHistoryPage;
  std::vector<TNodeId> nodes(aNodeIds.size());
  std::vector<TByteString> continuation(aNodeIds.size());
  std::vector<bool> open(aNodeIds.size(), false);
  for (std::size_t i = 0; i < aNodeIds.size(); ++i) {
    if (TNodeId::Parse(aNodeIds[i], nodes[i]))
      open[i] = true;
    else
      out[i].Status = 0x80330000;
  }
  auto request = [&](const std::vector<std::size_t>& aNodes, bool aRelease) {
    THistoryReadRequest r;
    r.RequestHeader = impl.Header();
    r.HistoryReadDetails = MakeExtensionObject(details);
    r.TimestampsToReturn = TTimestampsToReturn::Source;
    // With this set the server frees the continuation points in the request and returns no values.
    r.ReleaseContinuationPoints = aRelease;
    for (std::size_t i : aNodes) {
      THistoryReadValueId node;
      node.NodeId = nodes[i];
      node.ContinuationPoint = continuation[i];
      r.NodesToRead.push_back(std::move(node));
    }
    return r;
  };
  const int timeout = FSettings.CallTimeoutMs;
  bool first = true;
  for (int page = 0; page < kMaxPages; ++page) {
    std::vector<std::size_t> asked;
    // The first round asks each valid node without a point; later rounds ask only those the server
    // gave one for, so finished nodes fall out by themselves.
    for (std::size_t i = 0; i < aNodeIds.size(); ++i)
      if (open[i] && (first || !continuation[i].empty())) asked.push_back(i);
    if (asked.empty()) break;
    // A cancelled download lets the server free its points.
    const bool cancel = aCancelled && aCancelled();
    // Each page has its own time-out.
    const TDeadline deadline = first ? aDeadline : TDeadline::InMs(timeout);
    const auto response = SessionCall<THistoryReadResponse>(impl, request(asked, cancel), "HistoryRead", deadline);
    // Thrown only after the release request has been answered and outside SessionCall, so the
    // session stays usable after a cancel.
    if (cancel) throw EUaClientError(kUaBadRequestCancelledByClient, "the history download was cancelled");
    if (response.Results.size() != asked.size())
      Undecodable(impl, "HistoryRead", "the server answered another number of nodes");
    for (std::size_t k = 0; k < asked.size(); ++k) {
      const THistoryReadResult& result = response.Results[k];
      const std::size_t i = asked[k];
      TUaHistory& history = out[i];
      // Each page overwrites the status, so the last one stands. A node that fails on a later page
      // keeps the values of its earlier pages next to the bad status.
      history.Status = result.StatusCode;
      continuation[i] = result.ContinuationPoint;
      if (UaIsBad(history.Status)) {
        open[i] = false;
        continue;
      }
      // A result may come without data, for example when the range is empty; its continuation
      // point, if there is one, is still followed.
      if (IsExtensionObjectOf<THistoryData>(result.HistoryData) && !result.HistoryData.Body.empty()) {
        THistoryData data;
        try {
          TUaReader reader(result.HistoryData.Body);
          reader.Read(data);
        } catch (const EUaError& e) {
          Undecodable(impl, "HistoryRead", e.what());
        }
        // Pages are cut at the caller's limit. With aMaxValues 2500 and full pages of 1000, the
        // third page adds 500 values, the rest is dropped and the node is closed.
        for (const TDataValue& value : data.DataValues)
          if (history.Values.size() < aMaxValues) history.Values.push_back(ClientDataValue(value));
      }
      // Enough of this node: its point is let go with the next request.
      if (history.Values.size() >= aMaxValues) open[i] = false;
    }
    first = false;
  }
  // Points of nodes that reached the cap are released.
  std::vector<std::size_t> release;
  // Picks nodes closed by the cap while the server still holds a point for them; nodes that failed
  // are left out.
  for (std::size_t i = 0; i < aNodeIds.size(); ++i)
    if (!continuation[i].empty() && !open[i] && !UaIsBad(out[i].Status)) release.push_back(i);
  if (!release.empty()) {
    try {
      // The values are already in hand, so a failed release does not fail the download. It does
      // clear Active, and the next call then reconnects.
      SessionCall<THistoryReadResponse>(impl, request(release, true), "HistoryRead", TDeadline::InMs(timeout));
    } catch (const EUaClientError&) {
    }
  }
  return out;
}

std::vector<TUaClientSession::TServer> TUaClientSession::FindServers(const TDeadline& aDeadline) {
  std::lock_guard lock(FImpl->CallLock);
  // Discovery needs no session: a channel without security of its own.
  TUaClientChannel channel;
  channel.Open(FSettings.EndpointURL, TUaClientSecurityMode::None, {}, nullptr, 600000, aDeadline);
  TFindServersRequest request;
  // The header is filled by hand because TImpl's Header() would add the session's token, which has
  // no meaning on this separate channel.
  request.RequestHeader.RequestHandle = 1;
  request.RequestHeader.TimeoutHint = 10000;
  request.EndpointUrl = FSettings.EndpointURL;
  TFindServersResponse response;
  try {
    response = Exchange<TFindServersResponse>(channel, request, "FindServers", aDeadline, [] {});
  } catch (...) {
    // The local channel is closed on any exception before it is passed on, just as it is after a
    // good answer.
    channel.Close(aDeadline);
    throw;
  }
  channel.Close(aDeadline);
  std::vector<TServer> servers;
  // Only the first discovery URL of a server is kept; a server that lists none gets an empty
  // string.
  for (const TApplicationDescription& a : response.Servers)
    servers.push_back({a.ApplicationName.Text, a.ApplicationUri, a.DiscoveryUrls.empty() ? std::string() : a.DiscoveryUrls.front()});
  return servers;
}

}  // namespace mrl::ua
