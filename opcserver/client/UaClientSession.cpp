#include "opcserver/client/UaClientSession.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <chrono>

#include "opcserver/client/UaClientCodec.h"
#include "opcserver/ua/UaClientChannel.h"
#include "opcserver/ua/UaSecurityPolicy.h"

namespace mrl::ua {

namespace {

constexpr const char* kPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";
constexpr const char* kPolicyBasic256Sha256 = "http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256";
constexpr const char* kRsaOaep = "http://www.w3.org/2001/04/xmlenc#rsa-oaep";
constexpr const char* kRsaSha256 = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";

// Encoding ids of the requests and answers.
constexpr uint32_t kServiceFault = 397, kFindServersRequest = 422, kFindServersResponse = 425,
                   kGetEndpointsRequest = 428, kGetEndpointsResponse = 431, kCreateSessionRequest = 461,
                   kCreateSessionResponse = 464, kActivateSessionRequest = 467, kActivateSessionResponse = 470,
                   kCloseSessionRequest = 473, kCloseSessionResponse = 476, kBrowseRequest = 527,
                   kBrowseResponse = 530, kBrowseNextRequest = 533, kBrowseNextResponse = 536, kReadRequest = 631,
                   kReadResponse = 634, kHistoryReadRequest = 664, kHistoryReadResponse = 667,
                   kAnonymousIdentityToken = 321, kUserNameIdentityToken = 324, kReadRawModifiedDetails = 649,
                   kHistoryData = 658;
// Hierarchical references, and the most references one browse answer brings.
constexpr uint32_t kHierarchicalReferences = 33, kBrowsePage = 1000;
// Values a history answer brings per node; the rest follows continuation points.
constexpr uint32_t kHistoryPage = 1000;
// Browse pages and history pages one call follows at most.
constexpr int kMaxPages = 10000;

struct TUserTokenPolicy {
  std::string PolicyId;
  uint32_t TokenType = 0;  // 0 anonymous, 1 user name
  std::string SecurityPolicyUri;
};

struct TEndpoint {
  std::string URL;
  std::vector<uint8_t> ServerCertificate;
  uint32_t Mode = 0;
  std::string SecurityPolicyUri;
  std::vector<TUserTokenPolicy> Tokens;
};

struct TApplication {
  std::string Uri, Name;
  std::vector<std::string> DiscoveryURLs;
};

std::vector<std::string> Strings(TUaClientReader& r) {
  std::vector<std::string> out;
  for (std::size_t i = 0, n = r.ArrayLength(4); i < n; ++i) out.push_back(r.String());
  return out;
}

TApplication ReadApplication(TUaClientReader& r) {
  TApplication a;
  a.Uri = r.String();
  r.String();  // product
  a.Name = r.LocalizedText();
  r.UInt32();  // type
  r.String();  // gateway
  r.String();  // discovery profile
  a.DiscoveryURLs = Strings(r);
  return a;
}

TEndpoint ReadEndpoint(TUaClientReader& r) {
  TEndpoint e;
  e.URL = r.String();
  ReadApplication(r);
  e.ServerCertificate = r.ByteString();
  e.Mode = r.UInt32();
  e.SecurityPolicyUri = r.String();
  for (std::size_t i = 0, n = r.ArrayLength(4); i < n; ++i) {
    TUserTokenPolicy t;
    t.PolicyId = r.String();
    t.TokenType = r.UInt32();
    r.String();
    r.String();
    t.SecurityPolicyUri = r.String();
    e.Tokens.push_back(std::move(t));
  }
  r.String();  // transport profile
  r.Byte();    // security level
  return e;
}

std::vector<TEndpoint> ReadEndpoints(TUaClientReader& r) {
  std::vector<TEndpoint> out;
  for (std::size_t i = 0, n = r.ArrayLength(4); i < n; ++i) out.push_back(ReadEndpoint(r));
  return out;
}

// The response header; a bad service result throws.
void ReadResponseHeader(TUaClientReader& r, const char* aService) {
  r.Int64();
  r.UInt32();
  const uint32_t status = r.StatusCode();
  r.DiagnosticInfo();
  Strings(r);
  std::vector<uint8_t> ignored;
  r.ExtensionObject(ignored);
  if (UaIsBad(status)) {
    std::string name = UaStatusName(status);
    throw EUaClientError(status, std::string(aService) + ": " + (name.empty() ? "refused" : name));
  }
}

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
  const uint32_t code = aStatus & 0xFFFF0000u;
  static const char* const kDigits = "0123456789ABCDEF";
  for (int i = 0; i < 8; ++i) hex[i] = kDigits[(code >> (28 - 4 * i)) & 15];
  hex[8] = 0;
  for (const auto& row : kStatusNames)
    if (std::string_view(row[0]) == hex) return row[1];
  return code == 0 ? "Good" : std::string();
}

TUaClientSecurityMode UaClientSecurityModeFromText(const std::string& aText) {
  if (aText == "None") return TUaClientSecurityMode::None;
  if (aText == "Sign") return TUaClientSecurityMode::Sign;
  return TUaClientSecurityMode::SignAndEncrypt;
}

std::string UaClientSecurityModeText(TUaClientSecurityMode aMode) {
  switch (aMode) {
    case TUaClientSecurityMode::None: return "None";
    case TUaClientSecurityMode::Sign: return "Sign";
    case TUaClientSecurityMode::SignAndEncrypt: return "SignAndEncrypt";
  }
  return "SignAndEncrypt";
}

bool ParseUaEndpointURL(const std::string& aURL, std::string& aHost, uint16_t& aPort) {
  static constexpr std::string_view kScheme = "opc.tcp://";
  if (aURL.size() <= kScheme.size() || aURL.compare(0, kScheme.size(), kScheme) != 0) return false;
  std::string_view rest = std::string_view(aURL).substr(kScheme.size());
  rest = rest.substr(0, rest.find('/'));
  std::string_view host, port;
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos) return false;
    host = rest.substr(1, close - 1);
    rest.remove_prefix(close + 1);
    if (!rest.empty() && rest.front() != ':') return false;
    port = rest.empty() ? std::string_view() : rest.substr(1);
  } else {
    const std::size_t colon = rest.rfind(':');
    host = rest.substr(0, colon);
    port = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  }
  if (host.empty()) return false;
  unsigned value = 4840;
  if (!port.empty()) {
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (error != std::errc() || end != port.data() + port.size() || value == 0 || value > 65535) return false;
  }
  aHost = std::string(host);
  aPort = static_cast<uint16_t>(value);
  return true;
}

struct TUaClientSession::TImpl {
  TUaClientChannel Channel;
  std::mutex CallLock;
  std::atomic<bool> Aborted{false};
  bool Active = false;
  TUaClientNodeId AuthenticationToken;
  uint32_t RequestHandle = 0;
  std::vector<uint8_t> ServerNonce;
  std::vector<uint8_t> ServerCertificate;

  std::vector<uint8_t> Header() {
    TUaClientWriter w;
    w.NodeId(AuthenticationToken);
    w.Int64(UaDateTimeFromUnixMs(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count()));
    w.UInt32(++RequestHandle);
    w.UInt32(0);
    w.NullString();
    w.UInt32(10000);
    w.EmptyExtensionObject();
    return w.Bytes();
  }

  // One call: the answer's body after its header (checked), or a throw.
  // A failure on the link leaves the session closed.
  std::vector<uint8_t> Call(uint32_t aRequest, uint32_t aResponse, TUaClientWriter& aBody, const char* aService,
                            const TDeadline& aDeadline) {
    uint32_t type = 0;
    std::vector<uint8_t> answer;
    try {
      answer = Channel.Call(aRequest, aBody.Bytes(), type, aDeadline);
    } catch (const EUaClientError&) {
      Active = false;
      throw;
    }
    if (type != aResponse && type != kServiceFault) {
      Drop();
      throw EUaClientError(kUaBadDecodingError, std::string(aService) + ": unexpected answer");
    }
    return answer;
  }

  void Drop() {
    Active = false;
    Channel.Close(TDeadline());
  }
};

TUaClientSession::TUaClientSession(TUaClientSettings aSettings)
    : FSettings(std::move(aSettings)), FImpl(std::make_unique<TImpl>()) {}

TUaClientSession::~TUaClientSession() {
  try {
    Close(TDeadline::InMs(200));
  } catch (...) {
  }
}

bool TUaClientSession::Connected() const { return FImpl->Active && FImpl->Channel.IsOpen(); }

uint32_t TUaClientSession::TokenCount() const { return FImpl->Channel.TokenCount(); }

void TUaClientSession::Abort() {
  FImpl->Aborted = true;
  FImpl->Channel.Abort();
}

namespace {

// Decoding errors of an answer are the server's fault: the link goes, the
// call fails with BadDecodingError.
template <class F>
auto Decode(TUaClientSession::TImpl& aImpl, const char* aService, F&& aRead) -> decltype(aRead()) {
  try {
    return aRead();
  } catch (const EUaDecodingError& e) {
    aImpl.Drop();
    throw EUaClientError(kUaBadDecodingError, std::string(aService) + ": " + e.what());
  }
}

}  // namespace

void TUaClientSession::Connect(const TDeadline& aDeadline) {
  std::lock_guard lock(FImpl->CallLock);
  TImpl& impl = *FImpl;
  if (impl.Aborted) throw EUaClientError(kUaBadConnectionClosed, "the session was ended");
  if (impl.Active && impl.Channel.IsOpen()) return;
  impl.Active = false;
  impl.Channel.Close(TDeadline());
  impl.AuthenticationToken = TUaClientNodeId();

  const bool secured = FSettings.Mode != TUaClientSecurityMode::None;
  TUaClientIdentity identity;
  std::vector<uint8_t> serverCertificate;
  if (secured) {
    identity = UaLoadOrCreateClientIdentity(FSettings.PkiFolder);
    // The server's certificate comes from its endpoints, asked over a
    // channel without security.
    impl.Channel.Open(FSettings.EndpointURL, TUaClientSecurityMode::None, {}, nullptr, 600000, aDeadline);
    TUaClientWriter w;
    const std::vector<uint8_t> header = impl.Header();
    w.Raw(header.data(), header.size());
    w.String(FSettings.EndpointURL);
    w.Int32(0);
    w.Int32(0);
    const std::vector<uint8_t> answer = impl.Call(kGetEndpointsRequest, kGetEndpointsResponse, w, "GetEndpoints", aDeadline);
    const std::vector<TEndpoint> endpoints = Decode(impl, "GetEndpoints", [&] {
      TUaClientReader r(answer);
      ReadResponseHeader(r, "GetEndpoints");
      return ReadEndpoints(r);
    });
    impl.Channel.Close(aDeadline);
    for (const TEndpoint& e : endpoints)
      if (e.Mode == static_cast<uint32_t>(FSettings.Mode) && e.SecurityPolicyUri == kPolicyBasic256Sha256)
        serverCertificate = e.ServerCertificate;
    if (serverCertificate.empty())
      throw EUaClientError(kUaBadSecurityModeRejected, "the server offers no Basic256Sha256 endpoint of this mode");
  }
  impl.Channel.Open(FSettings.EndpointURL, FSettings.Mode, serverCertificate, secured ? &identity : nullptr,
                    FSettings.ChannelLifetimeMs, aDeadline);

  // CreateSession.
  const std::vector<uint8_t> clientNonce = UaRandomBytes(32);
  TUaClientWriter create;
  std::vector<uint8_t> header = impl.Header();
  create.Raw(header.data(), header.size());
  create.String(secured ? identity.ApplicationUri : "urn:TalvoMirelon:Client");
  create.String("urn:TalvoMirelon");
  create.Byte(0x02);
  create.String("TalvoMirelon");
  create.UInt32(1);  // client
  create.NullString();
  create.NullString();
  create.Int32(0);
  create.NullString();  // server URI
  create.String(FSettings.EndpointURL);
  create.String("TalvoMirelon");
  create.ByteString(clientNonce);
  create.ByteString(secured ? identity.Certificate->Der() : std::vector<uint8_t>());
  create.Double(60000.0);
  create.UInt32(0);
  const std::vector<uint8_t> created = impl.Call(kCreateSessionRequest, kCreateSessionResponse, create, "CreateSession", aDeadline);
  struct TCreated {
    TUaClientNodeId Token;
    std::vector<uint8_t> Nonce, Certificate;
    std::vector<TEndpoint> Endpoints;
    std::string Algorithm;
    std::vector<uint8_t> Signature;
  };
  const TCreated session = Decode(impl, "CreateSession", [&] {
    TUaClientReader r(created);
    ReadResponseHeader(r, "CreateSession");
    TCreated c;
    r.NodeId();
    c.Token = r.NodeId();
    r.Double();
    c.Nonce = r.ByteString();
    c.Certificate = r.ByteString();
    c.Endpoints = ReadEndpoints(r);
    for (std::size_t i = 0, n = r.ArrayLength(8); i < n; ++i) {
      r.ByteString();
      r.ByteString();
    }
    c.Algorithm = r.String();
    c.Signature = r.ByteString();
    r.UInt32();
    return c;
  });
  impl.AuthenticationToken = session.Token;
  impl.ServerNonce = session.Nonce;
  impl.ServerCertificate = session.Certificate.empty() ? serverCertificate : session.Certificate;
  if (secured) {
    // The server proves it holds its certificate's key.
    std::vector<uint8_t> proof = identity.Certificate->Der();
    proof.insert(proof.end(), clientNonce.begin(), clientNonce.end());
    if (session.Certificate != serverCertificate || !UaVerifyWithCertificate(serverCertificate, proof, session.Signature)) {
      impl.Drop();
      throw EUaClientError(kUaBadSecurityChecksFailed, "the server's session signature does not match its certificate");
    }
  }

  // The token policy of our endpoint in what the session lists.
  const uint32_t wantedType = FSettings.UserNameToken ? 1 : 0;
  const std::string channelPolicy = secured ? kPolicyBasic256Sha256 : kPolicyNone;
  const TUserTokenPolicy* policy = nullptr;
  std::vector<uint8_t> tokenCertificate = impl.ServerCertificate;
  for (const TEndpoint& e : session.Endpoints) {
    if (e.Mode != static_cast<uint32_t>(FSettings.Mode) || e.SecurityPolicyUri != channelPolicy) continue;
    for (const TUserTokenPolicy& t : e.Tokens)
      if (t.TokenType == wantedType && (policy == nullptr || (policy->SecurityPolicyUri.empty() && !t.SecurityPolicyUri.empty()))) {
        policy = &t;
        if (tokenCertificate.empty()) tokenCertificate = e.ServerCertificate;
      }
  }
  if (policy == nullptr) {
    impl.Drop();
    throw EUaClientError(kUaBadIdentityTokenRejected, FSettings.UserNameToken ? "the server takes no user-name log-on here"
                                                                           : "the server takes no anonymous log-on here");
  }

  TUaClientWriter token;
  token.String(policy->PolicyId);
  if (FSettings.UserNameToken) {
    const std::string tokenPolicy = policy->SecurityPolicyUri.empty() ? channelPolicy : policy->SecurityPolicyUri;
    token.String(FSettings.Username);
    if (tokenPolicy == kPolicyNone || tokenPolicy.empty()) {
      // A password in clear only inside a channel that enciphers it.
      if (FSettings.Mode != TUaClientSecurityMode::SignAndEncrypt) {
        impl.Drop();
        throw EUaClientError(kUaBadSecurityModeRejected, "the server would take the password in clear");
      }
      token.ByteString(std::vector<uint8_t>(FSettings.Password.begin(), FSettings.Password.end()));
      token.NullString();
    } else if (tokenPolicy == kPolicyBasic256Sha256) {
      if (tokenCertificate.empty()) {
        impl.Drop();
        throw EUaClientError(kUaBadSecurityChecksFailed, "the server gave no certificate for the password");
      }
      std::vector<uint8_t> secret;
      const uint32_t length = static_cast<uint32_t>(FSettings.Password.size() + impl.ServerNonce.size());
      secret.resize(4);
      std::memcpy(secret.data(), &length, 4);
      secret.insert(secret.end(), FSettings.Password.begin(), FSettings.Password.end());
      secret.insert(secret.end(), impl.ServerNonce.begin(), impl.ServerNonce.end());
      const std::vector<uint8_t> cipher = UaEncryptForCertificate(tokenCertificate, secret);
      std::fill(secret.begin(), secret.end(), 0);
      token.ByteString(cipher);
      token.String(kRsaOaep);
    } else {
      impl.Drop();
      throw EUaClientError(kUaBadSecurityPolicyRejected, "the server asks for a password policy this program lacks");
    }
  }

  TUaClientWriter activate;
  header = impl.Header();
  activate.Raw(header.data(), header.size());
  if (secured) {
    std::vector<uint8_t> proof = impl.ServerCertificate;
    proof.insert(proof.end(), impl.ServerNonce.begin(), impl.ServerNonce.end());
    activate.String(kRsaSha256);
    activate.ByteString(UaSignWithKey(identity, proof));
  } else {
    activate.NullString();
    activate.Int32(-1);
  }
  activate.Int32(0);  // software certificates
  activate.Int32(0);  // locales
  activate.ExtensionObject(FSettings.UserNameToken ? kUserNameIdentityToken : kAnonymousIdentityToken, token.Bytes());
  activate.NullString();
  activate.Int32(-1);
  const std::vector<uint8_t> activated =
      impl.Call(kActivateSessionRequest, kActivateSessionResponse, activate, "ActivateSession", aDeadline);
  try {
    Decode(impl, "ActivateSession", [&] {
      TUaClientReader r(activated);
      ReadResponseHeader(r, "ActivateSession");
      impl.ServerNonce = r.ByteString();
      return 0;
    });
  } catch (const EUaClientError&) {
    impl.Drop();
    throw;
  }
  impl.Active = true;
}

void TUaClientSession::Close(const TDeadline& aDeadline) {
  std::unique_lock lock(FImpl->CallLock, std::try_to_lock);
  TImpl& impl = *FImpl;
  if (!lock.owns_lock()) {
    // A call is under way on another thread: it ends at once.
    Abort();
    return;
  }
  if (impl.Active && impl.Channel.IsOpen()) {
    TUaClientWriter w;
    const std::vector<uint8_t> header = impl.Header();
    w.Raw(header.data(), header.size());
    w.Boolean(true);
    try {
      impl.Call(kCloseSessionRequest, kCloseSessionResponse, w, "CloseSession", aDeadline);
    } catch (const EUaClientError&) {
    }
  }
  impl.Active = false;
  impl.Channel.Close(aDeadline);
}

std::vector<TUaReference> TUaClientSession::Browse(const std::string& aNodeId, const TDeadline& aDeadline) {
  TUaClientNodeId node;
  if (!ParseUaNodeId(aNodeId, node)) throw EUaClientError(kUaBadNodeIdUnknown, "not a node id: " + aNodeId);
  Connect(aDeadline);
  std::lock_guard lock(FImpl->CallLock);
  TImpl& impl = *FImpl;
  std::vector<TUaReference> references;
  std::vector<uint8_t> continuation;
  auto readResult = [&](TUaClientReader& r) {
    const uint32_t status = r.StatusCode();
    continuation = r.ByteString();
    for (std::size_t i = 0, n = r.ArrayLength(8); i < n; ++i) {
      TUaReference ref;
      r.NodeId();
      const bool forward = r.Boolean();
      ref.NodeId = UaNodeIdText(r.ExpandedNodeId());
      ref.BrowseName = r.QualifiedName();
      ref.DisplayName = r.LocalizedText();
      ref.NodeClass = r.UInt32();
      r.ExpandedNodeId();
      if (forward && references.size() < TUaClientReader::kMaxArray) references.push_back(std::move(ref));
    }
    return status;
  };
  TUaClientWriter w;
  std::vector<uint8_t> header = impl.Header();
  w.Raw(header.data(), header.size());
  w.NodeId(TUaClientNodeId());
  w.Int64(0);
  w.UInt32(0);
  w.UInt32(kBrowsePage);
  w.Int32(1);
  w.NodeId(node);
  w.UInt32(0);  // forward
  w.NodeId(TUaClientNodeId::Number(kHierarchicalReferences));
  w.Boolean(true);
  w.UInt32(0);
  w.UInt32(0x3F);
  std::vector<uint8_t> answer = impl.Call(kBrowseRequest, kBrowseResponse, w, "Browse", aDeadline);
  uint32_t status = Decode(impl, "Browse", [&] {
    TUaClientReader r(answer);
    ReadResponseHeader(r, "Browse");
    if (r.ArrayLength(4) != 1) throw EUaDecodingError("one result was asked for");
    return readResult(r);
  });
  for (int page = 0; !UaIsBad(status) && !continuation.empty() && page < kMaxPages; ++page) {
    TUaClientWriter next;
    header = impl.Header();
    next.Raw(header.data(), header.size());
    next.Boolean(false);
    next.Int32(1);
    next.ByteString(continuation);
    answer = impl.Call(kBrowseNextRequest, kBrowseNextResponse, next, "BrowseNext", aDeadline);
    status = Decode(impl, "BrowseNext", [&] {
      TUaClientReader r(answer);
      ReadResponseHeader(r, "BrowseNext");
      if (r.ArrayLength(4) != 1) throw EUaDecodingError("one result was asked for");
      return readResult(r);
    });
  }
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
  std::vector<TUaDataValue> values(aItems.size());
  // A text that is no node id is that item's error, not the whole read's.
  std::vector<std::size_t> asked;
  TUaClientWriter w;
  const std::vector<uint8_t> header = impl.Header();
  w.Raw(header.data(), header.size());
  w.Double(0.0);
  w.UInt32(0);  // source time stamps
  std::vector<TUaClientNodeId> nodes;
  for (std::size_t i = 0; i < aItems.size(); ++i) {
    TUaClientNodeId node;
    if (ParseUaNodeId(aItems[i].NodeId, node)) {
      asked.push_back(i);
      nodes.push_back(std::move(node));
    } else {
      values[i].Status = 0x80330000;  // BadNodeIdInvalid
    }
  }
  if (asked.empty()) return values;
  w.Int32(static_cast<int32_t>(asked.size()));
  for (std::size_t k = 0; k < asked.size(); ++k) {
    w.NodeId(nodes[k]);
    w.UInt32(aItems[asked[k]].AttributeId);
    w.NullString();
    w.QualifiedNameNull();
  }
  const std::vector<uint8_t> answer = impl.Call(kReadRequest, kReadResponse, w, "Read", aDeadline);
  Decode(impl, "Read", [&] {
    TUaClientReader r(answer);
    ReadResponseHeader(r, "Read");
    if (r.ArrayLength(1) != asked.size()) throw EUaDecodingError("the server answered another number of values");
    for (std::size_t k = 0; k < asked.size(); ++k) values[asked[k]] = r.DataValue();
    return 0;
  });
  return values;
}

std::vector<TUaHistory> TUaClientSession::HistoryReadRaw(const std::vector<std::string>& aNodeIds, int64_t aStartMs,
                                                         int64_t aEndMs, std::size_t aMaxValues,
                                                         const TDeadline& aDeadline,
                                                         const std::function<bool()>& aCancelled) {
  Connect(aDeadline);
  std::lock_guard lock(FImpl->CallLock);
  TImpl& impl = *FImpl;
  std::vector<TUaHistory> out(aNodeIds.size());
  TUaClientWriter details;
  details.Boolean(false);
  details.Int64(UaDateTimeFromUnixMs(aStartMs));
  details.Int64(UaDateTimeFromUnixMs(aEndMs));
  details.UInt32(kHistoryPage);
  details.Boolean(false);
  std::vector<TUaClientNodeId> nodes(aNodeIds.size());
  std::vector<std::vector<uint8_t>> continuation(aNodeIds.size());
  std::vector<bool> open(aNodeIds.size(), false);
  for (std::size_t i = 0; i < aNodeIds.size(); ++i) {
    if (ParseUaNodeId(aNodeIds[i], nodes[i]))
      open[i] = true;
    else
      out[i].Status = 0x80330000;
  }
  const int timeout = FSettings.CallTimeoutMs;
  bool first = true;
  for (int page = 0; page < kMaxPages; ++page) {
    std::vector<std::size_t> asked;
    for (std::size_t i = 0; i < aNodeIds.size(); ++i)
      if (open[i] && (first || !continuation[i].empty())) asked.push_back(i);
    if (asked.empty()) break;
    const bool cancel = aCancelled && aCancelled();
    TUaClientWriter w;
    const std::vector<uint8_t> header = impl.Header();
    w.Raw(header.data(), header.size());
    w.ExtensionObject(kReadRawModifiedDetails, details.Bytes());
    w.UInt32(0);  // source time stamps
    w.Boolean(cancel);  // a cancelled download lets the server free its points
    w.Int32(static_cast<int32_t>(asked.size()));
    for (std::size_t i : asked) {
      w.NodeId(nodes[i]);
      w.NullString();
      w.QualifiedNameNull();
      w.ByteString(continuation[i]);
    }
    // Each page has its own time-out.
    const TDeadline deadline = first ? aDeadline : TDeadline::InMs(timeout);
    const std::vector<uint8_t> answer = impl.Call(kHistoryReadRequest, kHistoryReadResponse, w, "HistoryRead", deadline);
    if (cancel) throw EUaClientError(kUaBadRequestCancelledByClient, "the history download was cancelled");
    Decode(impl, "HistoryRead", [&] {
      TUaClientReader r(answer);
      ReadResponseHeader(r, "HistoryRead");
      if (r.ArrayLength(1) != asked.size()) throw EUaDecodingError("the server answered another number of nodes");
      for (std::size_t i : asked) {
        TUaHistory& history = out[i];
        history.Status = r.StatusCode();
        continuation[i] = r.ByteString();
        std::vector<uint8_t> body;
        const uint32_t type = r.ExtensionObject(body);
        if (UaIsBad(history.Status)) {
          open[i] = false;
          continue;
        }
        if (type == kHistoryData && !body.empty()) {
          TUaClientReader data(body);
          for (std::size_t k = 0, n = data.ArrayLength(1); k < n; ++k) {
            TUaDataValue value = data.DataValue();
            if (history.Values.size() < aMaxValues) history.Values.push_back(std::move(value));
          }
        }
        if (history.Values.size() >= aMaxValues) {
          // Enough of this node: its point is let go with the next request.
          open[i] = false;
        }
      }
      return 0;
    });
    first = false;
  }
  // Points of nodes that reached the cap are released.
  std::vector<std::size_t> release;
  for (std::size_t i = 0; i < aNodeIds.size(); ++i)
    if (!continuation[i].empty() && !open[i] && !UaIsBad(out[i].Status)) release.push_back(i);
  if (!release.empty()) {
    TUaClientWriter w;
    const std::vector<uint8_t> header = impl.Header();
    w.Raw(header.data(), header.size());
    w.ExtensionObject(kReadRawModifiedDetails, details.Bytes());
    w.UInt32(0);
    w.Boolean(true);
    w.Int32(static_cast<int32_t>(release.size()));
    for (std::size_t i : release) {
      w.NodeId(nodes[i]);
      w.NullString();
      w.QualifiedNameNull();
      w.ByteString(continuation[i]);
    }
    try {
      impl.Call(kHistoryReadRequest, kHistoryReadResponse, w, "HistoryRead", TDeadline::InMs(timeout));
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
  TUaClientWriter w;
  TUaClientNodeId none;
  w.NodeId(none);
  w.Int64(0);
  w.UInt32(1);
  w.UInt32(0);
  w.NullString();
  w.UInt32(10000);
  w.EmptyExtensionObject();
  w.String(FSettings.EndpointURL);
  w.Int32(0);
  w.Int32(0);
  uint32_t type = 0;
  const std::vector<uint8_t> answer = channel.Call(kFindServersRequest, w.Bytes(), type, aDeadline);
  channel.Close(aDeadline);
  if (type != kFindServersResponse && type != kServiceFault)
    throw EUaClientError(kUaBadDecodingError, "FindServers: unexpected answer");
  try {
    TUaClientReader r(answer);
    ReadResponseHeader(r, "FindServers");
    std::vector<TServer> servers;
    for (std::size_t i = 0, n = r.ArrayLength(8); i < n; ++i) {
      TApplication a = ReadApplication(r);
      servers.push_back({a.Name, a.Uri, a.DiscoveryURLs.empty() ? std::string() : a.DiscoveryURLs.front()});
    }
    return servers;
  } catch (const EUaDecodingError& e) {
    throw EUaClientError(kUaBadDecodingError, std::string("FindServers: ") + e.what());
  }
}

}  // namespace mrl::ua
