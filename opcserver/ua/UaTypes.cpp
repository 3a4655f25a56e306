/*
 * Gives the OPC UA value types their names, comparisons and text forms. A node id is tested,
 * compared and printed through the one field its Kind selects, and Parse reads back the notation
 * that ToString writes, with the digit, hex and base64 helpers between them. Variants compare
 * element by element through SameScalar, which follows nested variants and data values by content,
 * so these comparisons can recurse. Apart from constants, nothing is shared between calls.
 */
#include "opcserver/ua/UaTypes.h"

#include <cstdio>
#include <cstring>
#include <tuple>

namespace mrl::ua {

// The table is searched from the top for a match of the full 32 bits. A declared code without a
// row comes out as a number, so BadOutOfRange gives "0x803C0000", and so does a listed code with
// extra bits set in its low half.
std::string StatusCodeName(TStatusCode aCode) {
  struct TName {
    TStatusCode Code;
    const char* Name;
  };
  static constexpr TName kNames[] = {
      {status::Good, "Good"},
      {status::BadUnexpectedError, "BadUnexpectedError"},
      {status::BadInternalError, "BadInternalError"},
      {status::BadOutOfMemory, "BadOutOfMemory"},
      {status::BadEncodingError, "BadEncodingError"},
      {status::BadDecodingError, "BadDecodingError"},
      {status::BadEncodingLimitsExceeded, "BadEncodingLimitsExceeded"},
      {status::BadRequestTooLarge, "BadRequestTooLarge"},
      {status::BadResponseTooLarge, "BadResponseTooLarge"},
      {status::BadTimeout, "BadTimeout"},
      {status::BadServiceUnsupported, "BadServiceUnsupported"},
      {status::BadShutdown, "BadShutdown"},
      {status::BadNothingToDo, "BadNothingToDo"},
      {status::BadTooManyOperations, "BadTooManyOperations"},
      {status::BadCertificateInvalid, "BadCertificateInvalid"},
      {status::BadSecurityChecksFailed, "BadSecurityChecksFailed"},
      {status::BadCertificateUntrusted, "BadCertificateUntrusted"},
      {status::BadUserAccessDenied, "BadUserAccessDenied"},
      {status::BadIdentityTokenInvalid, "BadIdentityTokenInvalid"},
      {status::BadIdentityTokenRejected, "BadIdentityTokenRejected"},
      {status::BadSecureChannelIdInvalid, "BadSecureChannelIdInvalid"},
      {status::BadNonceInvalid, "BadNonceInvalid"},
      {status::BadSessionIdInvalid, "BadSessionIdInvalid"},
      {status::BadSessionClosed, "BadSessionClosed"},
      {status::BadSessionNotActivated, "BadSessionNotActivated"},
      {status::BadSubscriptionIdInvalid, "BadSubscriptionIdInvalid"},
      {status::BadNodeIdUnknown, "BadNodeIdUnknown"},
      {status::BadAttributeIdInvalid, "BadAttributeIdInvalid"},
      {status::BadNotReadable, "BadNotReadable"},
      {status::BadNotSupported, "BadNotSupported"},
      {status::BadContinuationPointInvalid, "BadContinuationPointInvalid"},
      {status::BadSecurityModeRejected, "BadSecurityModeRejected"},
      {status::BadSecurityPolicyRejected, "BadSecurityPolicyRejected"},
      {status::BadTooManySessions, "BadTooManySessions"},
      {status::BadRequestTypeInvalid, "BadRequestTypeInvalid"},
      {status::BadTcpServerTooBusy, "BadTcpServerTooBusy"},
      {status::BadTcpMessageTypeInvalid, "BadTcpMessageTypeInvalid"},
      {status::BadTcpSecureChannelUnknown, "BadTcpSecureChannelUnknown"},
      {status::BadTcpMessageTooLarge, "BadTcpMessageTooLarge"},
      {status::BadTcpNotEnoughResources, "BadTcpNotEnoughResources"},
      {status::BadTcpInternalError, "BadTcpInternalError"},
      {status::BadTcpEndpointUrlInvalid, "BadTcpEndpointUrlInvalid"},
      {status::BadRequestTimeout, "BadRequestTimeout"},
      {status::BadSecureChannelClosed, "BadSecureChannelClosed"},
      {status::BadSecureChannelTokenUnknown, "BadSecureChannelTokenUnknown"},
      {status::BadSequenceNumberInvalid, "BadSequenceNumberInvalid"},
      {status::BadProtocolVersionUnsupported, "BadProtocolVersionUnsupported"},
      {status::BadMaxConnectionsReached, "BadMaxConnectionsReached"},
      {status::BadConnectionClosed, "BadConnectionClosed"},
      {status::BadInvalidState, "BadInvalidState"},
      {status::BadNoData, "BadNoData"},
      {status::GoodNoData, "GoodNoData"},
      {status::GoodMoreData, "GoodMoreData"},
  };
  for (const TName& name : kNames)
    if (name.Code == aCode) return name.Name;
  // "0x", eight digits and the terminator take 11 of the 16 characters.
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", aCode);
  return text;
}

// Null needs namespace 0 as well as a zero or empty value: "i=0" is null, "ns=1;i=0" is not.
bool TNodeId::IsNull() const {
  if (Namespace != 0) return false;
  switch (Kind) {
    case TKind::Numeric: return Numeric == 0;
    case TKind::String: return String.empty();
    case TKind::Guid: return Guid == TGuid{};
    case TKind::Opaque: return Opaque.empty();
  }
  return false;
}

// The fields that Kind does not select are ignored, so leftovers in them do not make two ids
// differ. operator< looks at the same fields; the two must stay in step for ordered containers to
// find what they hold.
bool TNodeId::operator==(const TNodeId& aOther) const {
  if (Namespace != aOther.Namespace || Kind != aOther.Kind) return false;
  switch (Kind) {
    case TKind::Numeric: return Numeric == aOther.Numeric;
    case TKind::String: return String == aOther.String;
    case TKind::Guid: return Guid == aOther.Guid;
    case TKind::Opaque: return Opaque == aOther.Opaque;
  }
  return false;
}

// Namespace first, then kind, then value: a string id in namespace 0 sorts before a numeric one in
// namespace 1. Kinds compare in the order TKind declares them, so reordering that enumeration
// reorders sorted containers.
bool TNodeId::operator<(const TNodeId& aOther) const {
  if (Namespace != aOther.Namespace) return Namespace < aOther.Namespace;
  if (Kind != aOther.Kind) return Kind < aOther.Kind;
  switch (Kind) {
    case TKind::Numeric: return Numeric < aOther.Numeric;
    case TKind::String: return String < aOther.String;
    case TKind::Guid: return Guid < aOther.Guid;
    case TKind::Opaque: return Opaque < aOther.Opaque;
  }
  return false;
}

namespace {

// Three bytes form a 24-bit number that is cut into four 6-bit digits from the top: 01 02 03 gives
// 0, 16, 8, 3, which is "AQID".
std::string Base64(const TByteString& aBytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // The addition stands on the left because size() is unsigned: size() - 2 would wrap around for
  // an empty or one-byte input.
  for (; i + 2 < aBytes.size(); i += 3) {
    const uint32_t v = (aBytes[i] << 16) | (aBytes[i + 1] << 8) | aBytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 63];
  }
  // One or two bytes are left over. Missing bits are zero and '=' fills the group to four
  // characters: 01 gives "AQ==", 01 02 gives "AQI=".
  if (i < aBytes.size()) {
    uint32_t v = aBytes[i] << 16;
    if (i + 1 < aBytes.size()) v |= aBytes[i + 1] << 8;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < aBytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Takes decimal digits without sign or blanks; aValue is written on success only.
bool ParseNumber(std::string_view aText, uint32_t& aValue) {
  // Ten digits are enough for 4294967295, and the cap keeps the 64-bit sum from overflowing.
  if (aText.empty() || aText.size() > 10) return false;
  uint64_t value = 0;
  for (char c : aText) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  // "4294967296" has ten digits and passes the loop, but no longer fits 32 bits.
  if (value > 0xFFFFFFFFu) return false;
  aValue = static_cast<uint32_t>(value);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The inverse of kDigits in Base64; the two must agree. '=' is no digit here, so FromBase64 deals
// with padding itself.
int Base64Digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Wants whole groups of four characters without blanks. Empty text succeeds with no bytes. After a
// failure aOut may hold the groups decoded so far, so the caller has to discard it.
bool FromBase64(std::string_view aText, TByteString& aOut) {
  if (aText.size() % 4 != 0) return false;
  aOut.clear();
  for (std::size_t i = 0; i < aText.size(); i += 4) {
    int d[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = aText[i + k];
      // Padding is accepted in the last two places of the last group. Once pad is set a further
      // digit is refused, so "AQ=D" fails.
      if (c == '=' && i + 4 == aText.size() && k >= 2) {
        d[k] = 0;
        ++pad;
      } else if (pad != 0 || (d[k] = Base64Digit(c)) < 0) {
        return false;
      }
    }
    // "AQI=" gives the digits 0, 16, 8 and a padded 0, so v is 0x010200; with one pad character
    // the bytes 01 02 are kept and the third is dropped.
    const uint32_t v = (uint32_t(d[0]) << 18) | (uint32_t(d[1]) << 12) | (uint32_t(d[2]) << 6) | uint32_t(d[3]);
    aOut.push_back(static_cast<uint8_t>(v >> 16));
    if (pad < 2) aOut.push_back(static_cast<uint8_t>(v >> 8));
    if (pad < 1) aOut.push_back(static_cast<uint8_t>(v));
  }
  return true;
}

}  // namespace

// The result is built in a local id and moved to aId at the end, so a false return leaves the
// caller's id as it was.
bool TNodeId::Parse(std::string_view aText, TNodeId& aId) {
  TNodeId id;
  if (aText.starts_with("ns=")) {
    const std::size_t semi = aText.find(';');
    uint32_t ns = 0;
    // In "ns=1;s=DEV.1.T" the semicolon is at 4, so the number is the one character from 3. The
    // first semicolon ends the prefix; later ones belong to the identifier.
    if (semi == std::string_view::npos || !ParseNumber(aText.substr(3, semi - 3), ns) || ns > 0xFFFF) return false;
    id.Namespace = static_cast<uint16_t>(ns);
    aText.remove_prefix(semi + 1);
  }
  if (aText.size() < 2 || aText[1] != '=') return false;
  const std::string_view value = aText.substr(2);
  switch (aText[0]) {
    case 'i':
      if (!ParseNumber(value, id.Numeric)) return false;
      break;
    case 's':
      if (value.empty()) return false;
      id.Kind = TKind::String;
      id.String = std::string(value);
      break;
    case 'g': {
      // 8-4-4-4-12 hex digits.
      if (value.size() != 36) return false;
      uint8_t b[16];
      int n = 0;
      for (std::size_t i = 0; i < value.size(); ++i) {
        // The dashes split the 32 digits into groups of even length, so a pair of digits does not
        // straddle a dash.
        if (i == 8 || i == 13 || i == 18 || i == 23) {
          if (value[i] != '-') return false;
          continue;
        }
        const int hi = HexDigit(value[i]), lo = i + 1 < value.size() ? HexDigit(value[i + 1]) : -1;
        if (hi < 0 || lo < 0) return false;
        b[n++] = static_cast<uint8_t>(hi * 16 + lo);
        // Steps over the second digit of the pair; the loop's own increment steps over the first.
        ++i;
      }
      if (n != 16) return false;
      id.Kind = TKind::Guid;
      // The bytes are joined in the order they are written: "00112233-4455-" gives Data1
      // 0x00112233 and Data2 0x4455.
      id.Guid.Data1 = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
      id.Guid.Data2 = static_cast<uint16_t>((b[4] << 8) | b[5]);
      id.Guid.Data3 = static_cast<uint16_t>((b[6] << 8) | b[7]);
      for (int k = 0; k < 8; ++k) id.Guid.Data4[k] = b[8 + k];
      break;
    }
    case 'b':
      if (!FromBase64(value, id.Opaque) || id.Opaque.empty()) return false;
      id.Kind = TKind::Opaque;
      break;
    default: return false;
  }
  aId = std::move(id);
  return true;
}

// Namespace 0 has no prefix, which Parse reads back as 0. A string is written without escaping,
// since Parse takes the whole rest of the text as the value.
std::string TNodeId::ToString() const {
  std::string out = Namespace != 0 ? "ns=" + std::to_string(Namespace) + ";" : "";
  switch (Kind) {
    case TKind::Numeric: return out + "i=" + std::to_string(Numeric);
    case TKind::String: return out + "s=" + String;
    case TKind::Guid: {
      // 32 digits, four dashes and the terminator take 37 characters.
      char text[40];
      std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1, Guid.Data2,
                    Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3], Guid.Data4[4],
                    Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
      return out + "g=" + text;
    }
    case TKind::Opaque: return out + "b=" + Base64(Opaque);
  }
  return out;
}

// The flat fields are compared first, then the nested diagnostics by content, level by level. A
// defaulted operator would compare the Inner pointers and call two equal copies different.
bool TDiagnosticInfo::operator==(const TDiagnosticInfo& aOther) const {
  if (std::tie(SymbolicId, NamespaceUri, Locale, LocalizedText, AdditionalInfo, InnerStatusCode) !=
      std::tie(aOther.SymbolicId, aOther.NamespaceUri, aOther.Locale, aOther.LocalizedText, aOther.AdditionalInfo,
               aOther.InnerStatusCode))
    return false;
  if (!Inner || !aOther.Inner) return !Inner && !aOther.Inner;
  return *Inner == *aOther.Inner;
}

// The cast relies on TBuiltin being numbered like the alternatives of TScalar: a uint32_t has
// index 7, which is UInt32. A monostate adds no element, so the result equals a
// default-constructed variant.
TVariant::TVariant(TScalar aValue) {
  Type = static_cast<TBuiltin>(aValue.index());
  if (Type != TBuiltin::Null) Values.push_back(std::move(aValue));
}

// The type is stored without a look at the elements, so the caller must pass matching ones. An
// empty list still keeps its type.
TVariant TVariant::Array(TBuiltin aType, std::vector<TScalar> aValues) {
  TVariant variant;
  variant.Type = aType;
  variant.IsArray = true;
  variant.Values = std::move(aValues);
  return variant;
}

// For an array this is the first element. The reference points into Values and ends with a change
// to that vector.
const TScalar& TVariant::Scalar() const {
  static const TScalar kNull;
  return Values.empty() ? kNull : Values.front();
}

namespace {

// Values of different alternatives are unequal even when the numbers agree, and the index test
// also keeps std::get from throwing. Since floating-point values compare by their bits, 0.0 and
// -0.0 differ.
bool SameScalar(const TScalar& aLeft, const TScalar& aRight) {
  if (aLeft.index() != aRight.index()) return false;
  return std::visit(
      [&aRight](const auto& aValue) -> bool {
        using E = std::decay_t<decltype(aValue)>;
        const E& other = std::get<E>(aRight);
        if constexpr (std::is_same_v<E, std::shared_ptr<TDataValue>> || std::is_same_v<E, std::shared_ptr<TVariant>>) {
          if (!aValue || !other) return !aValue && !other;
          return *aValue == *other;
        } else if constexpr (std::is_same_v<E, float> || std::is_same_v<E, double>) {
          // Bit for bit, so that a NaN survives a round trip as equal.
          return std::memcmp(&aValue, &other, sizeof(E)) == 0;
        } else {
          return aValue == other;
        }
      },
      aLeft);
}

}  // namespace

// The sizes are compared before the loop indexes both vectors. A scalar differs from an array of
// one, and a 2x3 matrix from a 3x2 one with the same six elements.
bool TVariant::operator==(const TVariant& aOther) const {
  if (Type != aOther.Type || IsArray != aOther.IsArray || Dimensions != aOther.Dimensions ||
      Values.size() != aOther.Values.size())
    return false;
  for (std::size_t i = 0; i < Values.size(); ++i)
    if (!SameScalar(Values[i], aOther.Values[i])) return false;
  return true;
}

}  // namespace mrl::ua
