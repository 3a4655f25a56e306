/*
 * Sets out value types that copy, compare and nest without knowing how they are sent. TScalar is
 * the hinge: its alternative index equals the TBuiltin number, a TVariant holds a list of such
 * scalars, and a TDataValue adds status and timestamps to a variant; both can return as elements
 * of another variant through shared pointers. Failures are expressed as a TStatusCode, tested with
 * IsBad and IsGood, or carried by EUaError. The numbers in the enumerations and in the id, attr
 * and browsemask namespaces are fixed by the OPC UA standard, so they must keep their values.
 */
#pragma once
// The built-in types of the OPC UA binary transport as plain values: node
// identifiers, names, texts, variants, data values, diagnostics, extension
// objects and the status codes the endpoint and its services answer with.
// No encoding here (UaBinary.h), no socket, no thread.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mrl::ua {

using TByteString = std::vector<uint8_t>;

// A status code is its 32 bits; the top two bits give the severity.
using TStatusCode = uint32_t;

namespace status {
// The first three are bare severities: top bits 00, 01 and 10. The codes after them add a number
// in the upper half and leave the low 16 bits zero: 0x80340000 is the bad severity with number
// 0x34.
inline constexpr TStatusCode Good = 0x00000000;
inline constexpr TStatusCode Uncertain = 0x40000000;
inline constexpr TStatusCode Bad = 0x80000000;
inline constexpr TStatusCode BadUnexpectedError = 0x80010000;
inline constexpr TStatusCode BadInternalError = 0x80020000;
inline constexpr TStatusCode BadOutOfMemory = 0x80030000;
inline constexpr TStatusCode BadResourceUnavailable = 0x80040000;
inline constexpr TStatusCode BadCommunicationError = 0x80050000;
inline constexpr TStatusCode BadEncodingError = 0x80060000;
inline constexpr TStatusCode BadDecodingError = 0x80070000;
inline constexpr TStatusCode BadEncodingLimitsExceeded = 0x80080000;
// The list is not sorted strictly by value: 0x80B8 stands before 0x8009. Search for the number
// before adding a code, as the compiler accepts two constants with the same value.
inline constexpr TStatusCode BadRequestTooLarge = 0x80B80000;
inline constexpr TStatusCode BadResponseTooLarge = 0x80B90000;
inline constexpr TStatusCode BadUnknownResponse = 0x80090000;
inline constexpr TStatusCode BadTimeout = 0x800A0000;
inline constexpr TStatusCode BadServiceUnsupported = 0x800B0000;
inline constexpr TStatusCode BadShutdown = 0x800C0000;
inline constexpr TStatusCode BadServerNotConnected = 0x800D0000;
inline constexpr TStatusCode BadServerHalted = 0x800E0000;
inline constexpr TStatusCode BadNothingToDo = 0x800F0000;
inline constexpr TStatusCode BadTooManyOperations = 0x80100000;
inline constexpr TStatusCode BadDataTypeIdUnknown = 0x80110000;
inline constexpr TStatusCode BadCertificateInvalid = 0x80120000;
inline constexpr TStatusCode BadSecurityChecksFailed = 0x80130000;
inline constexpr TStatusCode BadCertificateTimeInvalid = 0x80140000;
inline constexpr TStatusCode BadCertificateUriInvalid = 0x80170000;
inline constexpr TStatusCode BadCertificateUntrusted = 0x801A0000;
inline constexpr TStatusCode BadUserAccessDenied = 0x801F0000;
inline constexpr TStatusCode BadIdentityTokenInvalid = 0x80200000;
inline constexpr TStatusCode BadIdentityTokenRejected = 0x80210000;
inline constexpr TStatusCode BadSecureChannelIdInvalid = 0x80220000;
inline constexpr TStatusCode BadInvalidTimestamp = 0x80230000;
inline constexpr TStatusCode BadNonceInvalid = 0x80240000;
inline constexpr TStatusCode BadSessionIdInvalid = 0x80250000;
inline constexpr TStatusCode BadSessionClosed = 0x80260000;
inline constexpr TStatusCode BadSessionNotActivated = 0x80270000;
inline constexpr TStatusCode BadSubscriptionIdInvalid = 0x80280000;
inline constexpr TStatusCode BadRequestHeaderInvalid = 0x802A0000;
inline constexpr TStatusCode BadTimestampsToReturnInvalid = 0x802B0000;
inline constexpr TStatusCode BadRequestCancelledByClient = 0x802C0000;
// These four have both severity bits clear yet differ from Good. Test success with IsGood; a
// comparison with Good would turn down GoodClamped, 0x00300000.
inline constexpr TStatusCode GoodSubscriptionTransferred = 0x002D0000;
inline constexpr TStatusCode GoodCompletesAsynchronously = 0x002E0000;
inline constexpr TStatusCode GoodOverload = 0x002F0000;
inline constexpr TStatusCode GoodClamped = 0x00300000;
inline constexpr TStatusCode BadNoCommunication = 0x80310000;
inline constexpr TStatusCode BadWaitingForInitialData = 0x80320000;
inline constexpr TStatusCode BadNodeIdInvalid = 0x80330000;
inline constexpr TStatusCode BadNodeIdUnknown = 0x80340000;
inline constexpr TStatusCode BadAttributeIdInvalid = 0x80350000;
inline constexpr TStatusCode BadIndexRangeInvalid = 0x80360000;
inline constexpr TStatusCode BadIndexRangeNoData = 0x80370000;
inline constexpr TStatusCode BadDataEncodingInvalid = 0x80380000;
inline constexpr TStatusCode BadDataEncodingUnsupported = 0x80390000;
inline constexpr TStatusCode BadNotReadable = 0x803A0000;
inline constexpr TStatusCode BadNotWritable = 0x803B0000;
inline constexpr TStatusCode BadOutOfRange = 0x803C0000;
inline constexpr TStatusCode BadNotSupported = 0x803D0000;
inline constexpr TStatusCode BadNotFound = 0x803E0000;
inline constexpr TStatusCode BadObjectDeleted = 0x803F0000;
inline constexpr TStatusCode BadNotImplemented = 0x80400000;
inline constexpr TStatusCode BadMonitoringModeInvalid = 0x80410000;
inline constexpr TStatusCode BadMonitoredItemIdInvalid = 0x80420000;
inline constexpr TStatusCode BadMonitoredItemFilterInvalid = 0x80430000;
inline constexpr TStatusCode BadMonitoredItemFilterUnsupported = 0x80440000;
inline constexpr TStatusCode BadFilterNotAllowed = 0x80450000;
inline constexpr TStatusCode BadStructureMissing = 0x80460000;
inline constexpr TStatusCode BadEventFilterInvalid = 0x80470000;
inline constexpr TStatusCode BadContentFilterInvalid = 0x80480000;
inline constexpr TStatusCode BadFilterOperandInvalid = 0x80490000;
inline constexpr TStatusCode BadContinuationPointInvalid = 0x804A0000;
inline constexpr TStatusCode BadNoContinuationPoints = 0x804B0000;
inline constexpr TStatusCode BadReferenceTypeIdInvalid = 0x804C0000;
inline constexpr TStatusCode BadBrowseDirectionInvalid = 0x804D0000;
inline constexpr TStatusCode BadNodeNotInView = 0x804E0000;
inline constexpr TStatusCode BadServerUriInvalid = 0x804F0000;
inline constexpr TStatusCode BadServerNameMissing = 0x80500000;
inline constexpr TStatusCode BadDiscoveryUrlMissing = 0x80510000;
inline constexpr TStatusCode BadSempahoreFileMissing = 0x80520000;
inline constexpr TStatusCode BadRequestTypeInvalid = 0x80530000;
inline constexpr TStatusCode BadSecurityModeRejected = 0x80540000;
inline constexpr TStatusCode BadSecurityPolicyRejected = 0x80550000;
inline constexpr TStatusCode BadTooManySessions = 0x80560000;
inline constexpr TStatusCode BadUserSignatureInvalid = 0x80570000;
inline constexpr TStatusCode BadApplicationSignatureInvalid = 0x80580000;
inline constexpr TStatusCode BadNoValidCertificates = 0x80590000;
inline constexpr TStatusCode BadRequestCancelledByRequest = 0x805A0000;
inline constexpr TStatusCode BadParentNodeIdInvalid = 0x805B0000;
inline constexpr TStatusCode BadBrowseNameInvalid = 0x80600000;
inline constexpr TStatusCode BadNoMatch = 0x806F0000;
inline constexpr TStatusCode BadMaxAgeInvalid = 0x80700000;
inline constexpr TStatusCode BadHistoryOperationInvalid = 0x80710000;
inline constexpr TStatusCode BadHistoryOperationUnsupported = 0x80720000;
inline constexpr TStatusCode BadWriteNotSupported = 0x80730000;
inline constexpr TStatusCode BadTypeMismatch = 0x80740000;
inline constexpr TStatusCode BadMethodInvalid = 0x80750000;
inline constexpr TStatusCode BadArgumentsMissing = 0x80760000;
inline constexpr TStatusCode BadTooManySubscriptions = 0x80770000;
inline constexpr TStatusCode BadTooManyPublishRequests = 0x80780000;
inline constexpr TStatusCode BadNoSubscription = 0x80790000;
inline constexpr TStatusCode BadSequenceNumberUnknown = 0x807A0000;
inline constexpr TStatusCode BadMessageNotAvailable = 0x807B0000;
inline constexpr TStatusCode BadInsufficientClientProfile = 0x807C0000;
inline constexpr TStatusCode BadTcpServerTooBusy = 0x807D0000;
inline constexpr TStatusCode BadTcpMessageTypeInvalid = 0x807E0000;
inline constexpr TStatusCode BadTcpSecureChannelUnknown = 0x807F0000;
inline constexpr TStatusCode BadTcpMessageTooLarge = 0x80800000;
inline constexpr TStatusCode BadTcpNotEnoughResources = 0x80810000;
inline constexpr TStatusCode BadTcpInternalError = 0x80820000;
inline constexpr TStatusCode BadTcpEndpointUrlInvalid = 0x80830000;
inline constexpr TStatusCode BadRequestInterrupted = 0x80840000;
// A different value from BadTimeout (0x800A0000), so a check for one does not catch the other.
inline constexpr TStatusCode BadRequestTimeout = 0x80850000;
inline constexpr TStatusCode BadSecureChannelClosed = 0x80860000;
inline constexpr TStatusCode BadSecureChannelTokenUnknown = 0x80870000;
inline constexpr TStatusCode BadSequenceNumberInvalid = 0x80880000;
inline constexpr TStatusCode BadProtocolVersionUnsupported = 0x80BE0000;
inline constexpr TStatusCode BadConfigurationError = 0x80890000;
inline constexpr TStatusCode BadNotConnected = 0x808A0000;
inline constexpr TStatusCode BadDeviceFailure = 0x808B0000;
inline constexpr TStatusCode BadSensorFailure = 0x808C0000;
inline constexpr TStatusCode BadOutOfService = 0x808D0000;
inline constexpr TStatusCode BadDeadbandFilterInvalid = 0x808E0000;
// Codes that start with 0x4 carry the uncertain severity, for which both IsBad and IsGood return
// false.
inline constexpr TStatusCode UncertainNoCommunicationLastUsableValue = 0x408F0000;
inline constexpr TStatusCode UncertainLastUsableValue = 0x40900000;
inline constexpr TStatusCode UncertainSubstituteValue = 0x40910000;
inline constexpr TStatusCode UncertainInitialValue = 0x40920000;
inline constexpr TStatusCode UncertainSensorNotAccurate = 0x40930000;
inline constexpr TStatusCode UncertainEngineeringUnitsExceeded = 0x40940000;
inline constexpr TStatusCode UncertainSubNormal = 0x40950000;
inline constexpr TStatusCode GoodLocalOverride = 0x00960000;
inline constexpr TStatusCode BadRefreshInProgress = 0x80970000;
inline constexpr TStatusCode BadConditionAlreadyDisabled = 0x80980000;
inline constexpr TStatusCode BadConditionDisabled = 0x80990000;
inline constexpr TStatusCode BadEventIdUnknown = 0x809A0000;
inline constexpr TStatusCode BadNoData = 0x809B0000;
inline constexpr TStatusCode BadDataLost = 0x809D0000;
inline constexpr TStatusCode BadDataUnavailable = 0x809E0000;
inline constexpr TStatusCode BadEntryExists = 0x809F0000;
inline constexpr TStatusCode BadNoEntryExists = 0x80A00000;
inline constexpr TStatusCode BadTimestampNotSupported = 0x80A10000;
inline constexpr TStatusCode GoodEntryInserted = 0x00A20000;
inline constexpr TStatusCode GoodEntryReplaced = 0x00A30000;
inline constexpr TStatusCode UncertainDataSubNormal = 0x40A40000;
// Not the counterpart of BadNoData by number: that is 0x809B0000, and this one passes IsGood.
inline constexpr TStatusCode GoodNoData = 0x00A50000;
inline constexpr TStatusCode GoodMoreData = 0x00A60000;
inline constexpr TStatusCode BadAggregateListMismatch = 0x80D40000;
inline constexpr TStatusCode BadAggregateNotSupported = 0x80D50000;
inline constexpr TStatusCode BadAggregateInvalidInputs = 0x80D60000;
inline constexpr TStatusCode GoodCommunicationEvent = 0x00A70000;
inline constexpr TStatusCode GoodShutdownEvent = 0x00A80000;
inline constexpr TStatusCode GoodCallAgain = 0x00A90000;
inline constexpr TStatusCode GoodNonCriticalTimeout = 0x00AA0000;
inline constexpr TStatusCode BadInvalidArgument = 0x80AB0000;
inline constexpr TStatusCode BadConnectionRejected = 0x80AC0000;
inline constexpr TStatusCode BadDisconnect = 0x80AD0000;
inline constexpr TStatusCode BadConnectionClosed = 0x80AE0000;
inline constexpr TStatusCode BadInvalidState = 0x80AF0000;
inline constexpr TStatusCode BadEndOfStream = 0x80B00000;
inline constexpr TStatusCode BadNoDataAvailable = 0x80B10000;
inline constexpr TStatusCode BadWaitingForResponse = 0x80B20000;
inline constexpr TStatusCode BadOperationAbandoned = 0x80B30000;
inline constexpr TStatusCode BadExpectedStreamToBlock = 0x80B40000;
inline constexpr TStatusCode BadWouldBlock = 0x80B50000;
inline constexpr TStatusCode BadSyntaxError = 0x80B60000;
inline constexpr TStatusCode BadMaxConnectionsReached = 0x80B70000;
// An alias, not a code of its own. StatusCodeName prints it as "BadNotReadable", and a switch
// cannot have a case for both names.
inline constexpr TStatusCode BadUserAccessDeniedOrNotReadable = BadNotReadable;
inline constexpr TStatusCode BadFilterOperatorInvalid = 0x80C10000;
inline constexpr TStatusCode BadFilterOperatorUnsupported = 0x80C20000;
inline constexpr TStatusCode BadFilterOperandCountMismatch = 0x80C30000;
inline constexpr TStatusCode BadFilterElementInvalid = 0x80C40000;
inline constexpr TStatusCode BadFilterLiteralInvalid = 0x80C50000;
inline constexpr TStatusCode BadTooManyMonitoredItems = 0x80DB0000;
}  // namespace status

// Tests the top bit alone. An uncertain code such as 0x40900000 is not bad, so a negated IsBad
// does not mean good.
inline bool IsBad(TStatusCode aCode) { return (aCode & 0x80000000u) != 0; }
// Both severity bits must be clear, which accepts Good and the other Good codes, whatever their
// lower bits hold.
inline bool IsGood(TStatusCode aCode) { return (aCode & 0xC0000000u) == 0; }
// The symbolic name of a code the endpoint uses ("BadTcpMessageTooLarge"),
// else its value in hexadecimal.
std::string StatusCodeName(TStatusCode aCode);

// Raised for bytes that do not decode, limits that are exceeded and values
// that cannot be encoded; the status code says which.
class EUaError : public std::runtime_error {
 public:
  // The text is what what() returns and is independent of the code; the constructor does not add
  // the code's name to it. A handler for std::runtime_error catches this type too, so one that
  // needs Code() has to come first.
  EUaError(TStatusCode aCode, const std::string& aText) : std::runtime_error(aText), code_(aCode) {}
  TStatusCode Code() const { return code_; }

 private:
  TStatusCode code_;
};

// 100 ns ticks since 1601-01-01 UTC; 0 is "no time".
struct TDateTime {
  // Signed, so the defaulted comparison orders times chronologically and puts "no time" before the
  // present era.
  int64_t Ticks = 0;
  auto operator<=>(const TDateTime&) const = default;
  // The ticks of 1970-01-01.
  static constexpr int64_t kUnixEpochTicks = 116444736000000000LL;
  // A millisecond is 10000 ticks of 100 ns: 1 ms after the Unix epoch gives 116444736000010000.
  static TDateTime FromUnixMs(int64_t aMs) { return TDateTime{kUnixEpochTicks + aMs * 10000}; }
  // The division drops fractions of a millisecond towards zero, so a round trip through
  // milliseconds loses them. Ticks of 0 gives -11644473600000 and not 0, so a caller has to test
  // for "no time" before converting.
  int64_t ToUnixMs() const { return (Ticks - kUnixEpochTicks) / 10000; }
  static TDateTime Now();
};

// The first three parts are numbers, the last is eight bytes in the order they are written. The
// defaulted comparison goes through them in declaration order, which TNodeId::operator< relies on
// for GUID ids.
struct TGuid {
  uint32_t Data1 = 0;
  uint16_t Data2 = 0;
  uint16_t Data3 = 0;
  std::array<uint8_t, 8> Data4{};
  auto operator<=>(const TGuid&) const = default;
};

// Distinct from a string only in its type id inside a variant.
struct TXmlElement {
  // The wrapper is needed because std::get by type, as SameScalar uses it, requires a type to
  // occur once in TScalar; a second std::string would not compile there.
  std::string Xml;
  auto operator<=>(const TXmlElement&) const = default;
};

// A status code as a variant value (a bare uint32 is a UInt32).
struct TStatus {
  // TStatusCode is an alias of uint32_t, so without this struct TScalar would list the same type
  // twice and could not tell a status from a number.
  TStatusCode Code = 0;
  auto operator<=>(const TStatus&) const = default;
};

// Kind says which of the four value fields holds the identifier. Code that fills a field by hand
// must set Kind with it, or comparison and printing will look at another field. A
// default-constructed id is "i=0", the null id.
struct TNodeId {
  // The order of the enumerators is part of the sort order of node ids.
  enum class TKind : uint8_t { Numeric, String, Guid, Opaque };
  uint16_t Namespace = 0;
  TKind Kind = TKind::Numeric;
  uint32_t Numeric = 0;
  std::string String;  // the text of a string id
  TGuid Guid;
  TByteString Opaque;

  TNodeId() = default;
  // Kind stays Numeric through its member initializer. TNodeId(0, 85) prints as "i=85".
  TNodeId(uint16_t aNamespace, uint32_t aNumeric) : Namespace(aNamespace), Numeric(aNumeric) {}
  static TNodeId Numeric0(uint32_t aId) { return TNodeId(0, aId); }
  // The text is taken without a check. An empty one in namespace 0 makes a null id, and Parse
  // refuses the "s=" that such an id prints.
  static TNodeId Text(uint16_t aNamespace, std::string aText) {
    TNodeId id;
    id.Namespace = aNamespace;
    id.Kind = TKind::String;
    id.String = std::move(aText);
    return id;
  }
  bool IsNull() const;
  bool operator==(const TNodeId& aOther) const;
  // Lets ids serve as keys of std::map and std::set. The result is consistent with operator==: two
  // ids are equal exactly when neither is less than the other.
  bool operator<(const TNodeId& aOther) const;
  // "i=85", "ns=1;s=DEV.1.T", "ns=2;g=…", "ns=3;b=<base64>".
  std::string ToString() const;
  // The text forms ToString gives (GUID digits in either case); false for
  // anything else.
  static bool Parse(std::string_view aText, TNodeId& aId);
};

// Equality compares the three parts as they stand. An id given by namespace URI and the same id
// given by index count as different, because nothing here looks the URI up.
struct TExpandedNodeId {
  TNodeId NodeId;
  std::string NamespaceUri;  // empty when the index in NodeId holds
  uint32_t ServerIndex = 0;
  bool operator==(const TExpandedNodeId&) const = default;
};

// A string that goes out as null (length -1) when empty, for fields where
// a peer takes an empty string as a value of its own (an index range).
struct TNullableString {
  // Empty and null are one state in this type, so code holding it cannot tell which of the two a
  // peer sent.
  std::string Value;
  bool operator==(const TNullableString&) const = default;
};

// The namespace is part of the name: equal texts from two namespaces are different names.
struct TQualifiedName {
  uint16_t Namespace = 0;
  std::string Name;
  bool operator==(const TQualifiedName&) const = default;
};

// Equality includes the locale, so the same text marked with two locales is not equal.
struct TLocalizedText {
  std::string Locale;
  std::string Text;
  bool operator==(const TLocalizedText&) const = default;
};

// A structure carried in its encoded form; UaStructures.h decodes and makes
// the known ones (ExtensionObjectOf, MakeExtensionObject).
struct TExtensionObject {
  enum class TEncoding : uint8_t { None = 0, Binary = 1, Xml = 2 };
  // Tells a reader how Body is to be decoded. It names the encoding of the structure, which in OPC
  // UA is a node apart from the structure's data type.
  TNodeId TypeId;  // the binary (or xml) encoding id
  TEncoding Encoding = TEncoding::None;
  // Kept as bytes, so two extension objects are equal when their encoded forms match, without
  // decoding either.
  TByteString Body;
  bool operator==(const TExtensionObject&) const = default;
};

// A chain of diagnostics linked through Inner. Presence is part of the value: an absent SymbolicId
// and a SymbolicId of 0 are unequal.
struct TDiagnosticInfo {
  // In OPC UA these four are indexes into the string table of the response header, not the texts
  // themselves.
  std::optional<int32_t> SymbolicId;
  std::optional<int32_t> NamespaceUri;
  std::optional<int32_t> Locale;
  std::optional<int32_t> LocalizedText;
  std::optional<std::string> AdditionalInfo;
  std::optional<TStatusCode> InnerStatusCode;
  // Held by pointer because a struct cannot contain itself. Copies of the outer object share the
  // nested one, so a change made through one copy shows in the others.
  std::shared_ptr<TDiagnosticInfo> Inner;
  // Looks at presence, not content: an Inner that is itself empty, or an AdditionalInfo holding an
  // empty string, makes this false.
  bool IsEmpty() const {
    return !SymbolicId && !NamespaceUri && !Locale && !LocalizedText && !AdditionalInfo && !InnerStatusCode && !Inner;
  }
  bool operator==(const TDiagnosticInfo& aOther) const;
};

// The built-in type ids of a variant.
enum class TBuiltin : uint8_t {
  // The numbers serve twice, as type ids and as the alternative indexes of TScalar. The TVariant
  // constructor casts one to the other, so a change here needs the same change in the order of
  // TScalar.
  Null = 0,
  Boolean = 1,
  SByte = 2,
  Byte = 3,
  Int16 = 4,
  UInt16 = 5,
  Int32 = 6,
  UInt32 = 7,
  Int64 = 8,
  UInt64 = 9,
  Float = 10,
  Double = 11,
  String = 12,
  DateTime = 13,
  Guid = 14,
  ByteString = 15,
  XmlElement = 16,
  NodeId = 17,
  ExpandedNodeId = 18,
  StatusCode = 19,
  QualifiedName = 20,
  LocalizedText = 21,
  ExtensionObject = 22,
  DataValue = 23,
  Variant = 24,
  DiagnosticInfo = 25,
};

// Declared ahead because TScalar refers to both while both are built from TScalar. A shared_ptr
// accepts a type that is not complete yet, which breaks the circle.
struct TDataValue;
struct TVariant;

// One element of a variant; the alternative's index is the built-in type id
// (index 0 is Null). A nested data value or variant sits behind a pointer.
using TScalar = std::variant<std::monostate, bool, int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t,
                             uint64_t, float, double, std::string, TDateTime, TGuid, TByteString, TXmlElement,
                             TNodeId, TExpandedNodeId, TStatus, TQualifiedName, TLocalizedText, TExtensionObject,
                             std::shared_ptr<TDataValue>, std::shared_ptr<TVariant>, TDiagnosticInfo>;

// A value of any built-in type, scalar or array (with dimensions for a
// matrix). All elements of an array share the type.
struct TVariant {
  // Kept beside the elements because an empty array has none to read the type from.
  TBuiltin Type = TBuiltin::Null;
  // Needed because the element count does not settle it: an array of one element and a scalar both
  // have one entry in Values.
  bool IsArray = false;
  // Empty for a null variant as well as for an empty array; Scalar() then returns a null scalar
  // instead of failing.
  std::vector<TScalar> Values;        // one for a scalar
  // The elements stay in one flat list, and this gives its shape: a 2x3 matrix has six Values and
  // the dimensions 2 and 3. Array() leaves it empty, so whoever builds a matrix fills it in and
  // keeps the product equal to the element count.
  std::vector<int32_t> Dimensions;    // empty unless a matrix

  TVariant() = default;
  // A scalar; the type follows from the value's alternative.
  explicit TVariant(TScalar aValue);
  // An array of the given type (each element of that alternative).
  static TVariant Array(TBuiltin aType, std::vector<TScalar> aValues);
  // Goes by Type and not by Values, so an empty array of Int32 is not null.
  bool IsNull() const { return Type == TBuiltin::Null; }
  // Returns a reference, not a copy. To read one type from it, check Type or the alternative
  // first, since std::get throws on a mismatch.
  const TScalar& Scalar() const;
  bool operator==(const TVariant& aOther) const;
};

// Each part can be missing on its own, and a missing part differs from a zero one: a value without
// Status is not equal to one whose Status is Good, though OPC UA reads an absent status as good.
struct TDataValue {
  // No value at all is a different state from a present variant that is null, and the two compare
  // unequal.
  std::optional<TVariant> Value;
  std::optional<TStatusCode> Status;
  std::optional<TDateTime> SourceTimestamp;
  // Refines the timestamp below its 100 ns step, so it has meaning next to SourceTimestamp;
  // nothing here ties the two together.
  std::optional<uint16_t> SourcePicoseconds;
  std::optional<TDateTime> ServerTimestamp;
  std::optional<uint16_t> ServerPicoseconds;
  bool operator==(const TDataValue&) const = default;
};

// Well-known numeric node ids of namespace 0 the endpoint and its services use.
namespace id {
// Plain numbers, to be wrapped by TNodeId::Numeric0 where an id is wanted. From 1 to 25 they agree
// with TBuiltin, so a variant's type number is also the node id of its data type; 22 is called
// Structure here and ExtensionObject there, 24 BaseDataType and Variant.
inline constexpr uint32_t Boolean = 1, SByte = 2, Byte = 3, Int16 = 4, UInt16 = 5, Int32 = 6, UInt32 = 7,
                          Int64 = 8, UInt64 = 9, Float = 10, Double = 11, String = 12, DateTime = 13, Guid = 14,
                          ByteString = 15, XmlElement = 16, NodeId = 17, ExpandedNodeId = 18, StatusCode = 19,
                          QualifiedName = 20, LocalizedText = 21, Structure = 22, DataValue = 23, BaseDataType = 24,
                          DiagnosticInfo = 25, Number = 26, Integer = 27, UInteger = 28, Enumeration = 29;
// Reference types form a tree in the address space: HasComponent and HasProperty are kinds of
// Aggregates, which descends from HierarchicalReferences. The numbers do not show this, so a range
// test cannot replace a walk along HasSubtype.
inline constexpr uint32_t References = 31, NonHierarchicalReferences = 32, HierarchicalReferences = 33,
                          HasChild = 34, Organizes = 35, HasEventSource = 36, HasModellingRule = 37,
                          HasEncoding = 38, HasDescription = 39, HasTypeDefinition = 40, GeneratesEvent = 41,
                          Aggregates = 44, HasSubtype = 45, HasProperty = 46, HasComponent = 47, HasNotifier = 48;
inline constexpr uint32_t BaseObjectType = 58, FolderType = 61, BaseVariableType = 62, BaseDataVariableType = 63,
                          PropertyType = 68, DataTypeDescriptionType = 69, ModellingRuleMandatory = 78;
// The entry points for browsing: Root holds the Objects, Types and Views folders.
// TNodeId::Numeric0(ObjectsFolder) is "i=85".
inline constexpr uint32_t RootFolder = 84, ObjectsFolder = 85, TypesFolder = 86, ViewsFolder = 87,
                          ObjectTypesFolder = 88, VariableTypesFolder = 89, DataTypesFolder = 90,
                          ReferenceTypesFolder = 91;
inline constexpr uint32_t Duration = 290, UtcTime = 294, LocaleId = 295;
inline constexpr uint32_t BaseEventType = 2041, ServerType = 2004, ServerStatusType = 2138,
                          ServerStatusDataType = 862, BuildInfo = 338, ServerState = 852;
// The underscores follow the path from the Server object down. Numbers along a path need not be
// adjacent: State is 2259 and SecondsTillShutdown 2992, so an id cannot be computed from its
// neighbour.
inline constexpr uint32_t Server = 2253, Server_ServerArray = 2254, Server_NamespaceArray = 2255,
                          Server_ServerStatus = 2256, Server_ServerStatus_StartTime = 2257,
                          Server_ServerStatus_CurrentTime = 2258, Server_ServerStatus_State = 2259,
                          Server_ServerStatus_BuildInfo = 2260, Server_ServiceLevel = 2267,
                          Server_ServerCapabilities = 2268, Server_ServerStatus_SecondsTillShutdown = 2992,
                          Server_ServerStatus_ShutdownReason = 2993, Server_Auditing = 2994;
// The fields declared on the base event type. Source, time, message and severity of an event are
// selected through these, and 2048 and 2049 are not among them.
inline constexpr uint32_t BaseEventType_EventId = 2042, BaseEventType_EventType = 2043,
                          BaseEventType_SourceNode = 2044, BaseEventType_SourceName = 2045,
                          BaseEventType_Time = 2046, BaseEventType_ReceiveTime = 2047,
                          BaseEventType_Message = 2050, BaseEventType_Severity = 2051;
inline constexpr uint32_t EUInformation = 887, Range = 884;
inline constexpr uint32_t AnalogItemType = 2368, DataItemType = 2365;
}  // namespace id

// The attribute ids of Read and of an operand.
namespace attr {
// The ids run from 1 to 22 without a gap, so a range test covers the set and 0 lies outside it.
// Several names occur in id too with other values: attr::NodeId is 1, id::NodeId is 17. Keep the
// qualifier, since importing both namespaces makes such names ambiguous.
inline constexpr uint32_t NodeId = 1, NodeClass = 2, BrowseName = 3, DisplayName = 4, Description = 5,
                          WriteMask = 6, UserWriteMask = 7, IsAbstract = 8, Symmetric = 9, InverseName = 10,
                          ContainsNoLoops = 11, EventNotifier = 12, Value = 13, DataType = 14, ValueRank = 15,
                          ArrayDimensions = 16, AccessLevel = 17, UserAccessLevel = 18,
                          MinimumSamplingInterval = 19, Historizing = 20, Executable = 21, UserExecutable = 22;
}  // namespace attr

// Beyond zero the values are single bits, so classes can be joined into a mask: Object and
// Variable together are 3. As a scoped enumeration it needs a cast to an integer for that.
enum class TNodeClass : int32_t {
  Unspecified = 0,
  Object = 1,
  Variable = 2,
  Method = 4,
  ObjectType = 8,
  VariableType = 16,
  ReferenceType = 32,
  DataType = 64,
  View = 128,
};

// The fixed int32_t type, here and in the enumerations below, lets a received number be cast
// without loss even when no enumerator matches, so a switch must expect other values. Zero is
// Invalid here, so a value-initialized mode does not pass for None.
enum class TMessageSecurityMode : int32_t { Invalid = 0, None = 1, Sign = 2, SignAndEncrypt = 3 };
enum class TApplicationType : int32_t { Server = 0, Client = 1, ClientAndServer = 2, DiscoveryServer = 3 };
// Zero is Anonymous, so a value-initialized token type already names a real kind and does not
// reveal a field left unset.
enum class TUserTokenType : int32_t { Anonymous = 0, UserName = 1, Certificate = 2, IssuedToken = 3 };
enum class TSecurityTokenRequestType : int32_t { Issue = 0, Renew = 1 };
enum class TBrowseDirection : int32_t { Forward = 0, Inverse = 1, Both = 2 };
// Unlike the security mode, Invalid is 4 here and zero means Source. Both is 2, not a combination
// of bits.
enum class TTimestampsToReturn : int32_t { Source = 0, Server = 1, Both = 2, Neither = 3, Invalid = 4 };
enum class TMonitoringMode : int32_t { Disabled = 0, Sampling = 1, Reporting = 2 };
// The numbers are consecutive and not bits, so operators cannot be joined in a mask. Zero is
// Equals, a valid operator, and does not stand for "none".
enum class TFilterOperator : int32_t {
  Equals = 0,
  IsNull = 1,
  GreaterThan = 2,
  LessThan = 3,
  GreaterThanOrEqual = 4,
  LessThanOrEqual = 5,
  Like = 6,
  Not = 7,
  Between = 8,
  InList = 9,
  And = 10,
  Or = 11,
  Cast = 12,
  InView = 13,
  OfType = 14,
  RelatedTo = 15,
  BitwiseAnd = 16,
  BitwiseOr = 17,
};

// The browse result mask bits.
namespace browsemask {
// All is the sum of the six bits, 1 + 2 + 4 + 8 + 16 + 32 = 63; a new bit has to be added to it as
// well. NodeClass here is the bit that asks for the field, not a class from TNodeClass.
inline constexpr uint32_t ReferenceType = 1, IsForward = 2, NodeClass = 4, BrowseName = 8, DisplayName = 16,
                          TypeDefinition = 32, All = 63;
}  // namespace browsemask

}  // namespace mrl::ua
