/*
 * Plain data carriers for the OPC UA services, with no logic beyond default values. A received
 * message is turned into one of the request types by TUaRequest::Decode, which first compares the
 * type's kTypeId with the received id. A handler fills the matching response type and passes it to
 * TUaResponder::Send, which writes into its ResponseHeader. Types without a kTypeId are nested as
 * members of others, while those meant for a TExtensionObject carry an id so the receiver can tell
 * which type is inside. Batch services pair requests and results by position alone, so a handler
 * must keep the order and count of the items.
 */
#pragma once
// The structures of the services the endpoint and its service handler
// speak, with their binary encoding ids (kTypeId) where they travel as a
// message or inside an extension object. Field order is the wire order.
#include <cstdint>
#include <string>
#include <vector>

#include "opcserver/ua/UaBinary.h"
#include "opcserver/ua/UaTypes.h"

namespace mrl::ua {

using TStrings = std::vector<std::string>;
using TStatusCodes = std::vector<TStatusCode>;
using TDiagnosticInfos = std::vector<TDiagnosticInfo>;

// --- headers ------------------------------------------------------------------

struct TRequestHeader {
  // Null until a session exists. It is the secret from TCreateSessionResponse, not the SessionId,
  // and reaches the handler as TUaCallContext::AuthenticationToken.
  TNodeId AuthenticationToken;
  TDateTime Timestamp;
  // Chosen by the client and echoed in the response header; TUaResponder keeps it so that a late
  // answer still carries the right handle.
  uint32_t RequestHandle = 0;
  // A bit mask of the diagnostics the client wants; 0 asks for none, so the DiagnosticInfos arrays
  // of the responses may stay empty.
  uint32_t ReturnDiagnostics = 0;
  std::string AuditEntryId;
  // In milliseconds, 0 for no timeout. It is a hint about how long the client will wait, which
  // matters most for a Publish that is held back.
  uint32_t TimeoutHint = 0;
  TExtensionObject AdditionalHeader;
  // The list repeats the members in declaration order. A new member must be added in both places
  // and at its position in the standard, or every field after it is read from the wrong bytes.
  MRL_UA_FIELDS(AuthenticationToken, Timestamp, RequestHandle, ReturnDiagnostics, AuditEntryId, TimeoutHint,
                AdditionalHeader)
};

struct TResponseHeader {
  // TUaResponder::Send sets the current time only while Ticks is 0, so a handler that sets its own
  // time keeps it.
  TDateTime Timestamp;
  // A value set by a handler is lost: TUaResponder::Send overwrites it with the handle of the
  // request.
  uint32_t RequestHandle = 0;
  // The outcome of the whole call. Single items can still fail under a Good result, each with its
  // own code in the Results of the response.
  TStatusCode ServiceResult = status::Good;
  TDiagnosticInfo ServiceDiagnostics;
  // Diagnostic infos refer to these strings by index, so reordering the table changes what they
  // say.
  TStrings StringTable;
  TExtensionObject AdditionalHeader;
  MRL_UA_FIELDS(Timestamp, RequestHandle, ServiceResult, ServiceDiagnostics, StringTable, AdditionalHeader)
};

// Replaces the normal response when a whole service call fails. TUaResponder::Fault puts the code
// in ServiceResult and sends it through Send, so it counts as the one answer of the request; a
// responder destroyed unanswered takes the same path.
struct TServiceFault {
  static constexpr uint32_t kTypeId = 397;
  TResponseHeader ResponseHeader;
  MRL_UA_FIELDS(ResponseHeader)
};

// --- secure channel -------------------------------------------------------------

struct TChannelSecurityToken {
  // Stays the same across renewals, while each renewal brings a new TokenId and new keys.
  uint32_t ChannelId = 0;
  uint32_t TokenId = 0;
  TDateTime CreatedAt;
  // The lifetime the server granted, which may differ from the one requested. With 3600000 the
  // channel closes 4500000 ms after an unrenewed token was issued, as it allows 1.25 lifetimes.
  uint32_t RevisedLifetime = 0;  // ms
  MRL_UA_FIELDS(ChannelId, TokenId, CreatedAt, RevisedLifetime)
};

struct TOpenSecureChannelRequest {
  static constexpr uint32_t kTypeId = 446;
  TRequestHeader RequestHeader;
  uint32_t ClientProtocolVersion = 0;
  // Issue opens a new channel; Renew asks for a fresh token on the existing one.
  TSecurityTokenRequestType RequestType = TSecurityTokenRequestType::Issue;
  TMessageSecurityMode SecurityMode = TMessageSecurityMode::None;
  // Random bytes that go into the symmetric keys together with the ServerNonce of the response, so
  // each renewal needs new ones on both sides.
  TByteString ClientNonce;
  // In milliseconds. The channel settings bound it between MinTokenLifetime and MaxTokenLifetime.
  uint32_t RequestedLifetime = 0;
  MRL_UA_FIELDS(RequestHeader, ClientProtocolVersion, RequestType, SecurityMode, ClientNonce, RequestedLifetime)
};

struct TOpenSecureChannelResponse {
  static constexpr uint32_t kTypeId = 449;
  TResponseHeader ResponseHeader;
  uint32_t ServerProtocolVersion = 0;
  TChannelSecurityToken SecurityToken;
  TByteString ServerNonce;
  MRL_UA_FIELDS(ResponseHeader, ServerProtocolVersion, SecurityToken, ServerNonce)
};

// Names no channel in its body: it applies to the channel it arrives on.
struct TCloseSecureChannelRequest {
  static constexpr uint32_t kTypeId = 452;
  TRequestHeader RequestHeader;
  MRL_UA_FIELDS(RequestHeader)
};

struct TCloseSecureChannelResponse {
  static constexpr uint32_t kTypeId = 455;
  TResponseHeader ResponseHeader;
  MRL_UA_FIELDS(ResponseHeader)
};

// --- discovery ------------------------------------------------------------------

struct TApplicationDescription {
  std::string ApplicationUri;
  std::string ProductUri;
  TLocalizedText ApplicationName;
  // Server suits the descriptions this endpoint gives of itself; in a CreateSession request the
  // decoded value describes the client instead.
  TApplicationType ApplicationType = TApplicationType::Server;
  std::string GatewayServerUri;
  std::string DiscoveryProfileUri;
  TStrings DiscoveryUrls;
  MRL_UA_FIELDS(ApplicationUri, ProductUri, ApplicationName, ApplicationType, GatewayServerUri, DiscoveryProfileUri,
                DiscoveryUrls)
};

struct TUserTokenPolicy {
  // The client repeats this id in its identity token, which tells the server which of the offered
  // policies the token follows. It must therefore be unique within an endpoint.
  std::string PolicyId;
  TUserTokenType TokenType = TUserTokenType::Anonymous;
  std::string IssuedTokenType;
  std::string IssuerEndpointUrl;
  // Governs how the token's secret is encrypted. When empty, the security policy of the endpoint
  // applies.
  std::string SecurityPolicyUri;
  MRL_UA_FIELDS(PolicyId, TokenType, IssuedTokenType, IssuerEndpointUrl, SecurityPolicyUri)
};

// One combination of address, security mode and policy. A server that offers two modes at one URL
// lists two descriptions. The same type serves GetEndpoints and CreateSession, so a client can
// compare both lists and notice a changed offer.
struct TEndpointDescription {
  std::string EndpointUrl;
  TApplicationDescription Server;
  TByteString ServerCertificate;
  TMessageSecurityMode SecurityMode = TMessageSecurityMode::None;
  std::string SecurityPolicyUri;
  std::vector<TUserTokenPolicy> UserIdentityTokens;
  std::string TransportProfileUri;
  // Ranks the endpoints of one server against each other, higher being stronger; it has no meaning
  // across servers.
  uint8_t SecurityLevel = 0;
  MRL_UA_FIELDS(EndpointUrl, Server, ServerCertificate, SecurityMode, SecurityPolicyUri, UserIdentityTokens,
                TransportProfileUri, SecurityLevel)
};

struct TGetEndpointsRequest {
  static constexpr uint32_t kTypeId = 428;
  TRequestHeader RequestHeader;
  std::string EndpointUrl;
  TStrings LocaleIds;
  // Transport profiles to filter by; an empty list asks for all endpoints.
  TStrings ProfileUris;
  MRL_UA_FIELDS(RequestHeader, EndpointUrl, LocaleIds, ProfileUris)
};

struct TGetEndpointsResponse {
  static constexpr uint32_t kTypeId = 431;
  TResponseHeader ResponseHeader;
  std::vector<TEndpointDescription> Endpoints;
  MRL_UA_FIELDS(ResponseHeader, Endpoints)
};

struct TFindServersRequest {
  static constexpr uint32_t kTypeId = 422;
  TRequestHeader RequestHeader;
  std::string EndpointUrl;
  TStrings LocaleIds;
  // Application URIs to filter by; an empty list asks for all known servers.
  TStrings ServerUris;
  MRL_UA_FIELDS(RequestHeader, EndpointUrl, LocaleIds, ServerUris)
};

struct TFindServersResponse {
  static constexpr uint32_t kTypeId = 425;
  TResponseHeader ResponseHeader;
  std::vector<TApplicationDescription> Servers;
  MRL_UA_FIELDS(ResponseHeader, Servers)
};

// --- sessions -------------------------------------------------------------------

struct TSignatureData {
  // The URI of the signature algorithm. Both fields are empty when the security mode calls for no
  // signature.
  std::string Algorithm;
  TByteString Signature;
  MRL_UA_FIELDS(Algorithm, Signature)
};

struct TSignedSoftwareCertificate {
  TByteString CertificateData;
  TByteString Signature;
  MRL_UA_FIELDS(CertificateData, Signature)
};

struct TCreateSessionRequest {
  static constexpr uint32_t kTypeId = 461;
  TRequestHeader RequestHeader;
  TApplicationDescription ClientDescription;
  std::string ServerUri;
  std::string EndpointUrl;
  std::string SessionName;
  // The server signs the client certificate followed by this nonce, and returns the result as
  // ServerSignature to prove that it holds its private key.
  TByteString ClientNonce;
  // TUaCallContext::ClientCertificate holds the one the channel was opened with, so a handler can
  // check that both name the same client.
  TByteString ClientCertificate;
  double RequestedSessionTimeout = 0;  // ms
  uint32_t MaxResponseMessageSize = 0;
  MRL_UA_FIELDS(RequestHeader, ClientDescription, ServerUri, EndpointUrl, SessionName, ClientNonce,
                ClientCertificate, RequestedSessionTimeout, MaxResponseMessageSize)
};

struct TCreateSessionResponse {
  static constexpr uint32_t kTypeId = 464;
  TResponseHeader ResponseHeader;
  // Identifies the session openly, for example in diagnostics. It gives no access, unlike
  // AuthenticationToken, which must not be shown to other clients.
  TNodeId SessionId;
  TNodeId AuthenticationToken;
  double RevisedSessionTimeout = 0;
  // The client signs the server certificate followed by this nonce in its first ActivateSession,
  // so the server has to keep it until then.
  TByteString ServerNonce;
  TByteString ServerCertificate;
  std::vector<TEndpointDescription> ServerEndpoints;
  std::vector<TSignedSoftwareCertificate> ServerSoftwareCertificates;
  TSignatureData ServerSignature;
  uint32_t MaxRequestMessageSize = 0;
  MRL_UA_FIELDS(ResponseHeader, SessionId, AuthenticationToken, RevisedSessionTimeout, ServerNonce,
                ServerCertificate, ServerEndpoints, ServerSoftwareCertificates, ServerSignature,
                MaxRequestMessageSize)
};

// Travels inside TActivateSessionRequest::UserIdentityToken, where kTypeId tells it apart from
// TUserNameIdentityToken.
struct TAnonymousIdentityToken {
  static constexpr uint32_t kTypeId = 321;
  std::string PolicyId;
  MRL_UA_FIELDS(PolicyId)
};

struct TUserNameIdentityToken {
  static constexpr uint32_t kTypeId = 324;
  std::string PolicyId;
  std::string UserName;
  // Encrypted with the server's key when EncryptionAlgorithm names a
  // method: a 4-byte length, the password, the server nonce.
  TByteString Password;
  // Empty means that Password holds the plain UTF-8 bytes. Otherwise the length in front of the
  // decrypted data counts the password and the nonce but not itself: 8 password bytes and a 32
  // byte nonce give a length of 40 and 44 bytes in all.
  std::string EncryptionAlgorithm;
  MRL_UA_FIELDS(PolicyId, UserName, Password, EncryptionAlgorithm)
};

// Binds a created session to a user and a channel. It may be sent again on a live session to
// change the user or to move the session to another channel.
struct TActivateSessionRequest {
  static constexpr uint32_t kTypeId = 467;
  TRequestHeader RequestHeader;
  TSignatureData ClientSignature;
  std::vector<TSignedSoftwareCertificate> ClientSoftwareCertificates;
  TStrings LocaleIds;
  TExtensionObject UserIdentityToken;
  TSignatureData UserTokenSignature;
  MRL_UA_FIELDS(RequestHeader, ClientSignature, ClientSoftwareCertificates, LocaleIds, UserIdentityToken,
                UserTokenSignature)
};

struct TActivateSessionResponse {
  static constexpr uint32_t kTypeId = 470;
  TResponseHeader ResponseHeader;
  // Replaces the nonce from CreateSession or the previous activation; the next ClientSignature
  // must cover this one, which stops a replayed signature.
  TByteString ServerNonce;
  TStatusCodes Results;
  TDiagnosticInfos DiagnosticInfos;
  MRL_UA_FIELDS(ResponseHeader, ServerNonce, Results, DiagnosticInfos)
};

struct TCloseSessionRequest {
  static constexpr uint32_t kTypeId = 473;
  TRequestHeader RequestHeader;
  // When false, the subscriptions outlive the session until their lifetime count runs out.
  bool DeleteSubscriptions = false;
  MRL_UA_FIELDS(RequestHeader, DeleteSubscriptions)
};

struct TCloseSessionResponse {
  static constexpr uint32_t kTypeId = 476;
  TResponseHeader ResponseHeader;
  MRL_UA_FIELDS(ResponseHeader)
};

// --- browse ---------------------------------------------------------------------

struct TViewDescription {
  // A null id means the whole address space rather than a view.
  TNodeId ViewId;
  TDateTime Timestamp;
  uint32_t ViewVersion = 0;
  MRL_UA_FIELDS(ViewId, Timestamp, ViewVersion)
};

struct TBrowseDescription {
  TNodeId NodeId;
  TBrowseDirection BrowseDirection = TBrowseDirection::Forward;
  // A null id follows references of every type, and IncludeSubtypes then has no effect.
  TNodeId ReferenceTypeId;
  bool IncludeSubtypes = false;
  // Adds up the node class values to return, 0 meaning all of them. Object is 1 and Variable is 2,
  // so 3 returns both and leaves out methods.
  uint32_t NodeClassMask = 0;
  // Selects which fields of TReferenceDescription are filled in; the fields not asked for still
  // travel, with null or default values.
  uint32_t ResultMask = 0;
  MRL_UA_FIELDS(NodeId, BrowseDirection, ReferenceTypeId, IncludeSubtypes, NodeClassMask, ResultMask)
};

struct TReferenceDescription {
  TNodeId ReferenceTypeId;
  bool IsForward = true;
  // An expanded id, because the target may live on another server.
  TExpandedNodeId NodeId;
  TQualifiedName BrowseName;
  TLocalizedText DisplayName;
  TNodeClass NodeClass = TNodeClass::Unspecified;
  TExpandedNodeId TypeDefinition;
  MRL_UA_FIELDS(ReferenceTypeId, IsForward, NodeId, BrowseName, DisplayName, NodeClass, TypeDefinition)
};

struct TBrowseResult {
  TStatusCode StatusCode = status::Good;
  // Empty when References is complete. Otherwise the client hands it back through BrowseNext to
  // get the rest, so the server must hold its state until it is used or released.
  TByteString ContinuationPoint;
  std::vector<TReferenceDescription> References;
  MRL_UA_FIELDS(StatusCode, ContinuationPoint, References)
};

struct TBrowseRequest {
  static constexpr uint32_t kTypeId = 527;
  TRequestHeader RequestHeader;
  TViewDescription View;
  // 0 means the client sets no limit; the server may still cut the list and return a continuation
  // point.
  uint32_t RequestedMaxReferencesPerNode = 0;
  std::vector<TBrowseDescription> NodesToBrowse;
  MRL_UA_FIELDS(RequestHeader, View, RequestedMaxReferencesPerNode, NodesToBrowse)
};

struct TBrowseResponse {
  static constexpr uint32_t kTypeId = 530;
  TResponseHeader ResponseHeader;
  std::vector<TBrowseResult> Results;
  TDiagnosticInfos DiagnosticInfos;
  MRL_UA_FIELDS(ResponseHeader, Results, DiagnosticInfos)
};

struct TBrowseNextRequest {
  static constexpr uint32_t kTypeId = 533;
  TRequestHeader RequestHeader;
  // When true, the points are freed and no references come back; when false, each point yields the
  // next part of its list.
  bool ReleaseContinuationPoints = false;
  std::vector<TByteString> ContinuationPoints;
  MRL_UA_FIELDS(RequestHeader, ReleaseContinuationPoints, ContinuationPoints)
};

struct TBrowseNextResponse {
  static constexpr uint32_t kTypeId = 536;
  TResponseHeader ResponseHeader;
  std::vector<TBrowseResult> Results;
  TDiagnosticInfos DiagnosticInfos;
  MRL_UA_FIELDS(ResponseHeader, Results, DiagnosticInfos)
};

struct TRelativePathElement {
  TNodeId ReferenceTypeId;
  bool IsInverse = false;
  bool IncludeSubtypes = false;
  // Matched against the browse name including its namespace index, not against the display name.
  TQualifiedName TargetName;
  MRL_UA_FIELDS(ReferenceTypeId, IsInverse, IncludeSubtypes, TargetName)
};

struct TRelativePath {
  std::vector<TRelativePathElement> Elements;
  MRL_UA_FIELDS(Elements)
};

struct TBrowsePath {
  TNodeId StartingNode;
  TRelativePath RelativePath;
  MRL_UA_FIELDS(StartingNode, RelativePath)
};

struct TBrowsePathTarget {
  TExpandedNodeId TargetId;
  // The default, the largest UInt32, says the whole path was followed. Another value is the index
  // of the first element not followed: 1 on a path of three elements leaves elements 1 and 2 to be
  // resolved on another server.
  uint32_t RemainingPathIndex = 0xFFFFFFFFu;
  MRL_UA_FIELDS(TargetId, RemainingPathIndex)
};

struct TBrowsePathResult {
  TStatusCode StatusCode = status::Good;
  // Can hold several entries, as browse names need not lead to a single node.
  std::vector<TBrowsePathTarget> Targets;
  MRL_UA_FIELDS(StatusCode, Targets)
};

struct TTranslateBrowsePathsToNodeIdsRequest {
  static constexpr uint32_t kTypeId = 554;
  TRequestHeader RequestHeader;
  std::vector<TBrowsePath> BrowsePaths;
  MRL_UA_FIELDS(RequestHeader, BrowsePaths)
};

struct TTranslateBrowsePathsToNodeIdsResponse {
  static constexpr uint32_t kTypeId = 557;
  TResponseHeader ResponseHeader;
  std::vector<TBrowsePathResult> Results;
  TDiagnosticInfos DiagnosticInfos;
  MRL_UA_FIELDS(ResponseHeader, Results, DiagnosticInfos)
};

// --- read -----------------------------------------------------------------------

struct TReadValueId {
  TNodeId NodeId;
  uint32_t AttributeId = attr::Value;
  // Selects part of an array, with zero-based inclusive bounds: "1:3" is three elements. Nullable,
  // so that an absent range can be told from an empty string.
  TNullableString IndexRange;
  TQualifiedName DataEncoding;
  MRL_UA_FIELDS(NodeId, AttributeId, IndexRange, DataEncoding)
};

struct TReadRequest {
  static constexpr uint32_t kTypeId = 631;
  TRequestHeader RequestHeader;
  // The oldest cached value the client accepts, in milliseconds; 0 asks for a fresh one from the
  // source.
  double MaxAge = 0;
  TTimestampsToReturn TimestampsToReturn = TTimestampsToReturn::Source;
  std::vector<TReadValueId> NodesToRead;
  MRL_UA_FIELDS(RequestHeader, MaxAge, TimestampsToReturn, NodesToRead)
};

struct TReadResponse {
  static constexpr uint32_t kTypeId = 634;
  TResponseHeader ResponseHeader;
  std::vector<TDataValue> Results;
  TDiagnosticInfos DiagnosticInfos;
  MRL_UA_FIELDS(ResponseHeader, Results, DiagnosticInfos)
};

// Values of the standard variables a server answers with.
struct TBuildInfo {
  static constexpr uint32_t kTypeId = 340;
  std::string ProductUri;
  std::string ManufacturerName;
  std::string ProductName;
  std::string SoftwareVersion;
  std::string BuildNumber;
  TDateTime BuildDate;
  MRL_UA_FIELDS(ProductUri, ManufacturerName, ProductName, SoftwareVersion, BuildNumber, BuildDate)
};

// Sent as an Int32, as all OPC UA enumerations are, so the numbers are part of the protocol and
// must not be renumbered.
enum class TServerState : int32_t { Running = 0, Failed = 1, NoConfiguration = 2, Suspended = 3, Shutdown = 4 };

struct TServerStatusDataType {
  static constexpr uint32_t kTypeId = 864;
  TDateTime StartTime;
  TDateTime CurrentTime;
  TServerState State = TServerState::Running;
  // Nested directly, so it is encoded in place without its own kTypeId; the id serves when the
  // build info is the value of a variable.
  TBuildInfo BuildInfo;
  uint32_t SecondsTillShutdown = 0;
  TLocalizedText ShutdownReason;
  MRL_UA_FIELDS(StartTime, CurrentTime, State, BuildInfo, SecondsTillShutdown, ShutdownReason)
};

struct TEUInformation {
  static constexpr uint32_t kTypeId = 889;
  std::string NamespaceUri;
  // -1 is the value for a unit that has no numeric code.
  int32_t UnitId = -1;
  TLocalizedText DisplayName;
  TLocalizedText Description;
  MRL_UA_FIELDS(NamespaceUri, UnitId, DisplayName, Description)
};

// As the engineering range of an analog variable it is the base of a percent deadband: with Low 0
// and High 200, a deadband of 5 percent is 10.
struct TRange {
  static constexpr uint32_t kTypeId = 886;
  double Low = 0;
  double High = 0;
  MRL_UA_FIELDS(Low, High)
};

// --- history --------------------------------------------------------------------

struct TReadRawModifiedDetails {
  static constexpr uint32_t kTypeId = 649;
  // False reads the raw history; true asks for values that were later changed or deleted.
  bool IsReadModified = false;
  TDateTime StartTime;
  TDateTime EndTime;
  // 0 means no limit per node. The client gives at least two of start, end and this count, and a
  // start later than the end asks for the values newest first.
  uint32_t NumValuesPerNode = 0;
  bool ReturnBounds = false;
  MRL_UA_FIELDS(IsReadModified, StartTime, EndTime, NumValuesPerNode, ReturnBounds)
};

struct THistoryReadValueId {
  TNodeId NodeId;
  TNullableString IndexRange;
  TQualifiedName DataEncoding;
  // Empty on the first read; afterwards the point from the previous THistoryReadResult for the
  // same node, sent with unchanged details.
  TByteString ContinuationPoint;
  MRL_UA_FIELDS(NodeId, IndexRange, DataEncoding, ContinuationPoint)
};

struct THistoryReadRequest {
  static constexpr uint32_t kTypeId = 664;
  TRequestHeader RequestHeader;
  // One set of details, such as a TReadRawModifiedDetails, applies to every node in NodesToRead.
  TExtensionObject HistoryReadDetails;
  TTimestampsToReturn TimestampsToReturn = TTimestampsToReturn::Source;
  bool ReleaseContinuationPoints = false;
  std::vector<THistoryReadValueId> NodesToRead;
  MRL_UA_FIELDS(RequestHeader, HistoryReadDetails, TimestampsToReturn, ReleaseContinuationPoints, NodesToRead)
};

struct THistoryData {
  static constexpr uint32_t kTypeId = 658;
  std::vector<TDataValue> DataValues;
  MRL_UA_FIELDS(DataValues)
};

struct THistoryReadResult {
  TStatusCode StatusCode = status::Good;
  TByteString ContinuationPoint;
  // An extension object that wraps a THistoryData for raw reads, not the struct itself.
  TExtensionObject HistoryData;
  MRL_UA_FIELDS(StatusCode, ContinuationPoint, HistoryData)
};

struct THistoryReadResponse {
  static constexpr uint32_t kTypeId = 667;
  TResponseHeader ResponseHeader;
  std::vector<THistoryReadResult> Results;
  TDiagnosticInfos DiagnosticInfos;
  MRL_UA_FIELDS(ResponseHeader, Results, DiagnosticInfos)
};

// --- subscriptions ----------------------------------------------------------------

struct TCreateSubscriptionRequest {
  static constexpr uint32_t kTypeId = 787;
  TRequestHeader RequestHeader;
  // In milliseconds. The two counts below are multiples of it: at 1000 with a keep-alive count of
  // 10 and a lifetime count of 30, an idle subscription reports after 10 s and ends after 30 s
  // without a Publish.
  double RequestedPublishingInterval = 0;
  uint32_t RequestedLifetimeCount = 0;
  uint32_t RequestedMaxKeepAliveCount = 0;
  // 0 means no limit. With a limit, the remainder follows in later messages, announced by
  // MoreNotifications.
  uint32_t MaxNotificationsPerPublish = 0;
  bool PublishingEnabled = false;
  uint8_t Priority = 0;
  MRL_UA_FIELDS(RequestHeader, RequestedPublishingInterval, RequestedLifetimeCount, RequestedMaxKeepAliveCount,
                MaxNotificationsPerPublish, PublishingEnabled, Priority)
};

struct TCreateSubscriptionResponse {
  static constexpr uint32_t kTypeId = 790;
  TResponseHeader ResponseHeader;
  uint32_t SubscriptionId = 0;
  double RevisedPublishingInterval = 0;
  // Must be at least three times the revised keep-alive count, so that one late Publish does not
  // end the subscription.
  uint32_t RevisedLifetimeCount = 0;
  uint32_t RevisedMaxKeepAliveCount = 0;
  MRL_UA_FIELDS(ResponseHeader, SubscriptionId, RevisedPublishingInterval, RevisedLifetimeCount,
                RevisedMaxKeepAliveCount)
};

// Has no PublishingEnabled, unlike the create request; that switch changes only through
// SetPublishingMode.
struct TModifySubscriptionRequest {
  static constexpr uint32_t kTypeId = 793;
  TRequestHeader RequestHeader;
  uint32_t SubscriptionId = 0;
  double RequestedPublishingInterval = 0;
  uint32_t RequestedLifetimeCount = 0;
  uint32_t RequestedMaxKeepAliveCount = 0;
  uint32_t MaxNotificationsPerPublish = 0;
  uint8_t Priority = 0;
  MRL_UA_FIELDS(RequestHeader, SubscriptionId, RequestedPublishingInterval, RequestedLifetimeCount,
                RequestedMaxKeepAliveCount, MaxNotificationsPerPublish, Priority)
};

struct TModifySubscriptionResponse {
  static constexpr uint32_t kTypeId = 796;
  TResponseHeader ResponseHeader;
  double RevisedPublishingInterval = 0;
  uint32_t RevisedLifetimeCount = 0;
  uint32_t RevisedMaxKeepAliveCount = 0;
  MRL_UA_FIELDS(ResponseHeader, RevisedPublishingInterval, RevisedLifetimeCount, RevisedMaxKeepAliveCount)
};

struct TSetPublishingModeRequest {
  static constexpr uint32_t kTypeId = 799;
  TRequestHeader RequestHeader;
  // When false, data and event notifications stop but keep-alive messages go on.
  bool PublishingEnabled = false;
  std::vector<uint32_t> SubscriptionIds;
  MRL_UA_FIELDS(RequestHeader, PublishingEnabled, SubscriptionIds)
};

struct TSetPublishingModeResponse {
  static constexpr uint32_t kTypeId = 802;
  TResponseHeader ResponseHeader;
  TStatusCodes Results;
  TDiagnosticInfos DiagnosticInfos;
  MRL_UA_FIELDS(ResponseHeader, Results, DiagnosticInfos)
};

struct TDeleteSubscriptionsRequest {
  static constexpr uint32_t kTypeId = 847;
  TRequestHeader RequestHeader;
  std::vector<uint32_t> SubscriptionIds;
  MRL_UA_FIELDS(RequestHeader, SubscriptionIds)
};

struct TDeleteSubscriptionsResponse {
  static constexpr uint32_t kTypeId = 850;
  TResponseHeader ResponseHeader;
  TStatusCodes Results;
  TDiagnosticInfos DiagnosticInfos;
  MRL_UA_FIELDS(ResponseHeader, Results, DiagnosticInfos)
};

// Tells the server that a notification message arrived, so it can drop the copy it keeps for
// Republish.
struct TSubscriptionAcknowledgement {
  uint32_t SubscriptionId = 0;
  uint32_t SequenceNumber = 0;
  MRL_UA_FIELDS(SubscriptionId, SequenceNumber)
};

struct TNotificationMessage {
  // Increases by one with each message that carries data. A keep-alive has empty NotificationData
  // and gives the number of the next message without using it up.
  uint32_t SequenceNumber = 0;
  TDateTime PublishTime;
  // DataChangeNotification, EventNotificationList, StatusChangeNotification.
  std::vector<TExtensionObject> NotificationData;
  MRL_UA_FIELDS(SequenceNumber, PublishTime, NotificationData)
};

// Usually held unanswered until some subscription has something to report. While it waits it
// counts towards MaxRequestsInFlight of the channel.
struct TPublishRequest {
  static constexpr uint32_t kTypeId = 826;
  TRequestHeader RequestHeader;
  std::vector<TSubscriptionAcknowledgement> SubscriptionAcknowledgements;
  MRL_UA_FIELDS(RequestHeader, SubscriptionAcknowledgements)
};

struct TPublishResponse {
  static constexpr uint32_t kTypeId = 829;
  TResponseHeader ResponseHeader;
  // A Publish names no subscription, so this field tells the client which one the message belongs
  // to.
  uint32_t SubscriptionId = 0;
  // Messages still kept for Republish, that is, sent but not yet acknowledged.
  std::vector<uint32_t> AvailableSequenceNumbers;
  bool MoreNotifications = false;
  TNotificationMessage NotificationMessage;
  // One code for each acknowledgement in the request, not for the notifications in this response.
  TStatusCodes Results;
  TDiagnosticInfos DiagnosticInfos;
  MRL_UA_FIELDS(ResponseHeader, SubscriptionId, AvailableSequenceNumbers, MoreNotifications, NotificationMessage,
                Results, DiagnosticInfos)
};

struct TRepublishRequest {
  static constexpr uint32_t kTypeId = 832;
  TRequestHeader RequestHeader;
  uint32_t SubscriptionId = 0;
  // The number missing from the sequence the client received; it can be answered only while the
  // server still keeps that message.
  uint32_t RetransmitSequenceNumber = 0;
  MRL_UA_FIELDS(RequestHeader, SubscriptionId, RetransmitSequenceNumber)
};

struct TRepublishResponse {
  static constexpr uint32_t kTypeId = 835;
  TResponseHeader ResponseHeader;
  TNotificationMessage NotificationMessage;
  MRL_UA_FIELDS(ResponseHeader, NotificationMessage)
};

struct TMonitoredItemNotification {
  // The client's own handle from TMonitoringParameters, not the MonitoredItemId.
  uint32_t ClientHandle = 0;
  TDataValue Value;
  MRL_UA_FIELDS(ClientHandle, Value)
};

struct TDataChangeNotification {
  static constexpr uint32_t kTypeId = 811;
  std::vector<TMonitoredItemNotification> MonitoredItems;
  TDiagnosticInfos DiagnosticInfos;
  MRL_UA_FIELDS(MonitoredItems, DiagnosticInfos)
};

struct TEventFieldList {
  uint32_t ClientHandle = 0;
  // In the order of the SelectClauses of the event filter. A field the event lacks stays as a null
  // variant, or the later ones would shift.
  std::vector<TVariant> EventFields;
  MRL_UA_FIELDS(ClientHandle, EventFields)
};

struct TEventNotificationList {
  static constexpr uint32_t kTypeId = 916;
  std::vector<TEventFieldList> Events;
  MRL_UA_FIELDS(Events)
};

// Reports a change of the subscription itself, such as its timeout, rather than of a monitored
// value.
struct TStatusChangeNotification {
  static constexpr uint32_t kTypeId = 820;
  TStatusCode Status = status::Good;
  TDiagnosticInfo DiagnosticInfo;
  MRL_UA_FIELDS(Status, DiagnosticInfo)
};

// --- monitored items --------------------------------------------------------------

struct TMonitoringParameters {
  uint32_t ClientHandle = 0;
  // In milliseconds; 0 asks for the fastest rate and a negative value for the publishing interval
  // of the subscription.
  double SamplingInterval = 0;
  // DataChangeFilter, EventFilter, or none.
  TExtensionObject Filter;
  uint32_t QueueSize = 0;
  // Decides what a full queue loses. With a size of 3 and samples 1, 2, 3, 4, true keeps 2, 3, 4,
  // while false replaces the newest entry and keeps 1, 2, 4.
  bool DiscardOldest = true;
  MRL_UA_FIELDS(ClientHandle, SamplingInterval, Filter, QueueSize, DiscardOldest)
};

struct TMonitoredItemCreateRequest {
  TReadValueId ItemToMonitor;
  TMonitoringMode MonitoringMode = TMonitoringMode::Reporting;
  TMonitoringParameters RequestedParameters;
  MRL_UA_FIELDS(ItemToMonitor, MonitoringMode, RequestedParameters)
};

struct TMonitoredItemCreateResult {
  TStatusCode StatusCode = status::Good;
  uint32_t MonitoredItemId = 0;
  double RevisedSamplingInterval = 0;
  uint32_t RevisedQueueSize = 0;
  // For an event filter this wraps a TEventFilterResult, which shows the clauses that were
  // rejected.
  TExtensionObject FilterResult;
  MRL_UA_FIELDS(StatusCode, MonitoredItemId, RevisedSamplingInterval, RevisedQueueSize, FilterResult)
};

struct TCreateMonitoredItemsRequest {
  static constexpr uint32_t kTypeId = 751;
  TRequestHeader RequestHeader;
  uint32_t SubscriptionId = 0;
  TTimestampsToReturn TimestampsToReturn = TTimestampsToReturn::Source;
  std::vector<TMonitoredItemCreateRequest> ItemsToCreate;
  MRL_UA_FIELDS(RequestHeader, SubscriptionId, TimestampsToReturn, ItemsToCreate)
};

struct TCreateMonitoredItemsResponse {
  static constexpr uint32_t kTypeId = 754;
  TResponseHeader ResponseHeader;
  std::vector<TMonitoredItemCreateResult> Results;
  TDiagnosticInfos DiagnosticInfos;
  MRL_UA_FIELDS(ResponseHeader, Results, DiagnosticInfos)
};

struct TMonitoredItemModifyRequest {
  uint32_t MonitoredItemId = 0;
  TMonitoringParameters RequestedParameters;
  MRL_UA_FIELDS(MonitoredItemId, RequestedParameters)
};

// Carries no item id, so the client finds the item through the position in ItemsToModify.
struct TMonitoredItemModifyResult {
  TStatusCode StatusCode = status::Good;
  double RevisedSamplingInterval = 0;
  uint32_t RevisedQueueSize = 0;
  TExtensionObject FilterResult;
  MRL_UA_FIELDS(StatusCode, RevisedSamplingInterval, RevisedQueueSize, FilterResult)
};

struct TModifyMonitoredItemsRequest {
  static constexpr uint32_t kTypeId = 763;
  TRequestHeader RequestHeader;
  uint32_t SubscriptionId = 0;
  TTimestampsToReturn TimestampsToReturn = TTimestampsToReturn::Source;
  std::vector<TMonitoredItemModifyRequest> ItemsToModify;
  MRL_UA_FIELDS(RequestHeader, SubscriptionId, TimestampsToReturn, ItemsToModify)
};

struct TModifyMonitoredItemsResponse {
  static constexpr uint32_t kTypeId = 766;
  TResponseHeader ResponseHeader;
  std::vector<TMonitoredItemModifyResult> Results;
  TDiagnosticInfos DiagnosticInfos;
  MRL_UA_FIELDS(ResponseHeader, Results, DiagnosticInfos)
};

struct TDeleteMonitoredItemsRequest {
  static constexpr uint32_t kTypeId = 781;
  TRequestHeader RequestHeader;
  uint32_t SubscriptionId = 0;
  std::vector<uint32_t> MonitoredItemIds;
  MRL_UA_FIELDS(RequestHeader, SubscriptionId, MonitoredItemIds)
};

struct TDeleteMonitoredItemsResponse {
  static constexpr uint32_t kTypeId = 784;
  TResponseHeader ResponseHeader;
  TStatusCodes Results;
  TDiagnosticInfos DiagnosticInfos;
  MRL_UA_FIELDS(ResponseHeader, Results, DiagnosticInfos)
};

// --- filters --------------------------------------------------------------------

enum class TDataChangeTrigger : int32_t { Status = 0, StatusValue = 1, StatusValueTimestamp = 2 };

struct TDataChangeFilter {
  static constexpr uint32_t kTypeId = 724;
  TDataChangeTrigger Trigger = TDataChangeTrigger::StatusValue;
  uint32_t DeadbandType = 0;  // 0 none, 1 absolute, 2 percent
  // Compared with the last reported value. With an absolute deadband of 0.5 and 20.0 reported
  // last, 20.5 is held back and 20.6 is sent. The percent form needs the engineering range of the
  // variable.
  double DeadbandValue = 0;
  MRL_UA_FIELDS(Trigger, DeadbandType, DeadbandValue)
};

struct TSimpleAttributeOperand {
  static constexpr uint32_t kTypeId = 603;
  TNodeId TypeDefinitionId;
  // Browse names only, followed down from the event type; an empty path means the type node
  // itself. TAttributeOperand takes a full TRelativePath instead.
  std::vector<TQualifiedName> BrowsePath;
  uint32_t AttributeId = attr::Value;
  TNullableString IndexRange;
  MRL_UA_FIELDS(TypeDefinitionId, BrowsePath, AttributeId, IndexRange)
};

struct TLiteralOperand {
  static constexpr uint32_t kTypeId = 597;
  TVariant Value;
  MRL_UA_FIELDS(Value)
};

struct TElementOperand {
  static constexpr uint32_t kTypeId = 594;
  // Points to another element of the same filter. It must be greater than the index of the element
  // that uses it, which rules out loops while the filter is evaluated.
  uint32_t Index = 0;
  MRL_UA_FIELDS(Index)
};

struct TAttributeOperand {
  static constexpr uint32_t kTypeId = 600;
  TNodeId NodeId;
  std::string Alias;
  TRelativePath BrowsePath;
  uint32_t AttributeId = attr::Value;
  TNullableString IndexRange;
  MRL_UA_FIELDS(NodeId, Alias, BrowsePath, AttributeId, IndexRange)
};

struct TContentFilterElement {
  TFilterOperator FilterOperator = TFilterOperator::Equals;
  // ElementOperand, LiteralOperand, AttributeOperand, SimpleAttributeOperand.
  std::vector<TExtensionObject> FilterOperands;
  MRL_UA_FIELDS(FilterOperator, FilterOperands)
};

struct TContentFilter {
  // A flat tree whose root is element 0: an And at 0 with element operands 1 and 2 joins those two
  // conditions. An empty list lets every event pass.
  std::vector<TContentFilterElement> Elements;
  MRL_UA_FIELDS(Elements)
};

struct TEventFilter {
  static constexpr uint32_t kTypeId = 727;
  // Chooses which fields each event reports, while WhereClause chooses which events are reported
  // at all.
  std::vector<TSimpleAttributeOperand> SelectClauses;
  TContentFilter WhereClause;
  MRL_UA_FIELDS(SelectClauses, WhereClause)
};

struct TContentFilterElementResult {
  TStatusCode StatusCode = status::Good;
  TStatusCodes OperandStatusCodes;
  TDiagnosticInfos OperandDiagnosticInfos;
  MRL_UA_FIELDS(StatusCode, OperandStatusCodes, OperandDiagnosticInfos)
};

struct TContentFilterResult {
  std::vector<TContentFilterElementResult> ElementResults;
  TDiagnosticInfos ElementDiagnosticInfos;
  MRL_UA_FIELDS(ElementResults, ElementDiagnosticInfos)
};

struct TEventFilterResult {
  static constexpr uint32_t kTypeId = 736;
  // One code per select clause, in the same order, so a client can tell which of its fields will
  // stay null.
  TStatusCodes SelectClauseResults;
  TDiagnosticInfos SelectClauseDiagnosticInfos;
  TContentFilterResult WhereClauseResult;
  MRL_UA_FIELDS(SelectClauseResults, SelectClauseDiagnosticInfos, WhereClauseResult)
};

}  // namespace mrl::ua
