/*
 * Converts OPC UA values between the binary wire form, text and the client's own types. Node ids
 * go both ways: ParseUaNodeId and UaNodeIdText handle the text, the writer and the reader handle
 * the wire, and a GUID stays in wire byte order in between. The reader moves FPos through one
 * buffer, so a method has to consume its whole field even when the value is dropped, or everything
 * after it is misread. Variant, Scalar, DataValue and DiagnosticInfo call one another with a
 * growing depth that is checked against kMaxDepth. Bad text makes the parser return false, while
 * bad messages throw EUaDecodingError.
 */
#include "opcserver/client/UaClientCodec.h"

#include <bit>
#include <charconv>


namespace mrl::ua {

static_assert(std::endian::native == std::endian::little, "the wire numbers are copied as they are in memory");

namespace {

// Ticks from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochTicks = 116444736000000000LL;

// The whole text must be a decimal number that fits 32 bits: "12x", "-1" and "4294967296" are all
// refused.
bool ParseNumber(std::string_view aText, uint32_t& aValue) {
  if (aText.empty()) return false;
  const auto [end, error] = std::from_chars(aText.data(), aText.data() + aText.size(), aValue);
  return error == std::errc() && end == aText.data() + aText.size();
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr const char* kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Base64Encode(const std::string& aBytes) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (unsigned char c : aBytes) {
    bits = (bits << 8) | c;
    count += 8;
    // Only the low count bits are still pending; older ones stay above them and are masked off.
    while (count >= 6) {
      count -= 6;
      out += kBase64[(bits >> count) & 63];
    }
  }
  // Leftover bits are padded with zeros on the right. The single byte 0x4D gives 010011 (T), then
  // 01 becomes 010000 (Q), and the padding makes it "TQ==".
  if (count > 0) out += kBase64[(bits << (6 - count)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return out;
}

bool Base64Decode(std::string_view aText, std::string& aOut) {
  aOut.clear();
  uint32_t bits = 0;
  int count = 0;
  std::size_t i = 0;
  for (; i < aText.size() && aText[i] != '='; ++i) {
    const char* at = std::strchr(kBase64, aText[i]);
    // strchr also finds the table's terminating zero, so a zero character in the text needs its
    // own test.
    if (at == nullptr || aText[i] == '\0') return false;
    bits = (bits << 6) | static_cast<uint32_t>(at - kBase64);
    count += 6;
    // Fewer than eight bits left at the end are dropped: "TQ==" collects 12 bits, yields 0x4D and
    // leaves four zeros. Text without the padding decodes the same way.
    if (count >= 8) {
      count -= 8;
      aOut += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  // After the first '=' nothing but further '=' may follow.
  for (; i < aText.size(); ++i)
    if (aText[i] != '=') return false;
  return true;
}

}  // namespace

// Zero means "no time" on both sides and is not shifted. A tick is 100 ns, so 1 ms after 1970
// becomes 116444736000010000.
int64_t UaDateTimeFromUnixMs(int64_t aMs) { return aMs == 0 ? 0 : kEpochTicks + aMs * 10000; }

int64_t UnixMsFromUaDateTime(int64_t aTicks) {
  // Zero, negative and maximum ticks all become 0, "no time"; times before 1970 come out negative.
  if (aTicks <= 0 || aTicks == INT64_MAX) return 0;
  return (aTicks - kEpochTicks) / 10000;
}

// Builds the result in a local id, so aId is untouched when the text is refused. For "ns=2;s=Tag"
// the semicolon is at 4, the namespace text is "2", and "s=Tag" remains for the switch.
bool ParseUaNodeId(const std::string& aText, TUaClientNodeId& aId) {
  std::string_view text = aText;
  TUaClientNodeId id;
  if (text.starts_with("ns=")) {
    const std::size_t semi = text.find(';');
    uint32_t ns = 0;
    // The namespace index has 16 bits on the wire, so a larger number is refused, not cut.
    if (semi == std::string_view::npos || !ParseNumber(text.substr(3, semi - 3), ns) || ns > 0xFFFF) return false;
    id.Namespace = static_cast<uint16_t>(ns);
    text.remove_prefix(semi + 1);
  }
  if (text.size() < 2 || text[1] != '=') return false;
  const std::string_view value = text.substr(2);
  switch (text[0]) {
    case 'i':
      id.Kind = TUaClientNodeId::TKind::Numeric;
      if (!ParseNumber(value, id.Numeric)) return false;
      break;
    case 's':
      id.Kind = TUaClientNodeId::TKind::String;
      if (value.empty()) return false;
      id.Text = std::string(value);
      break;
    case 'g': {
      // 8-4-4-4-12 hex digits; the first three groups little-endian on the wire.
      if (value.size() != 36) return false;
      std::string hex;
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
          if (value[i] != '-') return false;
          continue;
        }
        if (HexDigit(value[i]) < 0) return false;
        hex += value[i];
      }
      // The 36 characters less four dashes leave exactly 32 digits, so the indexes below stay in
      // range.
      uint8_t b[16];
      for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(HexDigit(hex[2 * i]) * 16 + HexDigit(hex[2 * i + 1]));
      // For text starting 00112233-4455-6677 the wire bytes start 33 22 11 00 55 44 77 66; the
      // last eight keep their order.
      const uint8_t wire[16] = {b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6],
                                b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
      id.Kind = TUaClientNodeId::TKind::Guid;
      id.Text.assign(reinterpret_cast<const char*>(wire), 16);
      break;
    }
    case 'b': {
      std::string bytes;
      if (!Base64Decode(value, bytes) || bytes.empty()) return false;
      id.Kind = TUaClientNodeId::TKind::Opaque;
      id.Text = std::move(bytes);
      break;
    }
    default: return false;
  }
  aId = std::move(id);
  return true;
}

std::string UaNodeIdText(const TUaClientNodeId& aId) {
  std::string out = aId.Namespace != 0 ? "ns=" + std::to_string(aId.Namespace) + ";" : std::string();
  switch (aId.Kind) {
    case TUaClientNodeId::TKind::Numeric: return out + "i=" + std::to_string(aId.Numeric);
    case TUaClientNodeId::TKind::String: return out + "s=" + aId.Text;
    case TUaClientNodeId::TKind::Guid: {
      static const char* const kHex = "0123456789abcdef";
      // Text must hold 16 bytes here, as ParseUaNodeId and the reader leave it. The reordering is
      // the same as in parsing, because applying it twice restores the order.
      const auto* w = reinterpret_cast<const uint8_t*>(aId.Text.data());
      const uint8_t b[16] = {w[3], w[2], w[1], w[0], w[5], w[4], w[7], w[6],
                             w[8], w[9], w[10], w[11], w[12], w[13], w[14], w[15]};
      std::string g;
      for (int i = 0; i < 16; ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping that ParseUaNodeId
        // expects.
        if (i == 4 || i == 6 || i == 8 || i == 10) g += '-';
        g += kHex[b[i] >> 4];
        g += kHex[b[i] & 15];
      }
      return out + "g=" + g;
    }
    case TUaClientNodeId::TKind::Opaque:
      return out + "b=" + Base64Encode(aId.Text);
  }
  return out;
}

void TUaClientWriter::NodeId(const TUaClientNodeId& aId) {
  switch (aId.Kind) {
    case TUaClientNodeId::TKind::Numeric:
      // Takes the shortest numeric form that holds both parts: namespace 0 with 85 is sent as 00
      // 55, namespace 2 with 1001 as 01 02 E9 03. A namespace above 255 needs the long form even
      // for a small number.
      if (aId.Namespace == 0 && aId.Numeric <= 0xFF) {
        Byte(0);
        Byte(static_cast<uint8_t>(aId.Numeric));
      } else if (aId.Namespace <= 0xFF && aId.Numeric <= 0xFFFF) {
        Byte(1);
        Byte(static_cast<uint8_t>(aId.Namespace));
        UInt16(static_cast<uint16_t>(aId.Numeric));
      } else {
        Byte(2);
        UInt16(aId.Namespace);
        UInt32(aId.Numeric);
      }
      return;
    case TUaClientNodeId::TKind::String:
      Byte(3);
      UInt16(aId.Namespace);
      String(aId.Text);
      return;
    case TUaClientNodeId::TKind::Guid:
      Byte(4);
      UInt16(aId.Namespace);
      // The bytes are already in wire order and have a fixed size, so they go out without the
      // length that String ids carry.
      Raw(aId.Text.data(), 16);
      return;
    case TUaClientNodeId::TKind::Opaque:
      Byte(5);
      UInt16(aId.Namespace);
      String(aId.Text);
      return;
  }
}

std::string TUaClientReader::String() {
  const int32_t length = Int32();
  // A null string (length -1) and an empty one both come back empty.
  if (length <= 0) return {};
  // The length comes from the message, so the limit and Need come before the copy from the buffer.
  if (static_cast<std::size_t>(length) > kMaxString) throw EUaDecodingError("An OPC UA string is too long");
  Need(static_cast<std::size_t>(length));
  std::string out(reinterpret_cast<const char*>(FData + FPos), static_cast<std::size_t>(length));
  FPos += static_cast<std::size_t>(length);
  return out;
}

std::vector<uint8_t> TUaClientReader::ByteString() {
  const int32_t length = Int32();
  if (length <= 0) return {};
  if (static_cast<std::size_t>(length) > kMaxString) throw EUaDecodingError("An OPC UA byte string is too long");
  Need(static_cast<std::size_t>(length));
  std::vector<uint8_t> out(FData + FPos, FData + FPos + length);
  FPos += static_cast<std::size_t>(length);
  return out;
}

// aMinElement is the fewest bytes one element can take, which keeps the count within what the
// message could hold. With 20 bytes left and a minimum of 4, a count of 5 passes and 6 throws. A
// minimum of 0 is treated as 1 to avoid dividing by zero.
std::size_t TUaClientReader::ArrayLength(std::size_t aMinElement) {
  const int32_t length = Int32();
  if (length <= 0) return 0;
  const auto count = static_cast<std::size_t>(length);
  if (count > kMaxArray || count > Left() / (aMinElement == 0 ? 1 : aMinElement))
    throw EUaDecodingError("An OPC UA array is longer than its message");
  return count;
}

TUaClientNodeId TUaClientReader::NodeId() {
  TUaClientNodeId id;
  const uint8_t encoding = Byte();
  // The low six bits choose the form; the two high bits are flags. The numeric forms set no Kind
  // and rely on the default of a new id.
  switch (encoding & 0x3F) {
    case 0: id.Numeric = Byte(); break;
    case 1:
      id.Namespace = Byte();
      id.Numeric = UInt16();
      break;
    case 2:
      id.Namespace = UInt16();
      id.Numeric = UInt32();
      break;
    case 3:
      id.Kind = TUaClientNodeId::TKind::String;
      id.Namespace = UInt16();
      id.Text = String();
      break;
    case 4:
      id.Kind = TUaClientNodeId::TKind::Guid;
      id.Namespace = UInt16();
      Need(16);
      id.Text.assign(reinterpret_cast<const char*>(FData + FPos), 16);
      FPos += 16;
      break;
    case 5:
      id.Kind = TUaClientNodeId::TKind::Opaque;
      id.Namespace = UInt16();
      id.Text = String();
      break;
    default: throw EUaDecodingError("An OPC UA node id has an unknown encoding");
  }
  // The flags of an expanded node id are read by ExpandedNodeId.
  FLastNodeIdFlags = encoding & 0xC0;
  return id;
}

TUaClientNodeId TUaClientReader::ExpandedNodeId() {
  TUaClientNodeId id = NodeId();
  // Has to be taken right after NodeId(), which overwrites the field on each call.
  const uint8_t flags = FLastNodeIdFlags;
  // The namespace URI and the server index are read only to move past them, in this order.
  if ((flags & 0x80) != 0) String();
  if ((flags & 0x40) != 0) UInt32();
  return id;
}

std::string TUaClientReader::QualifiedName() {
  // The namespace index is dropped; callers get the name alone.
  UInt16();
  return String();
}

std::string TUaClientReader::LocalizedText() {
  const uint8_t mask = Byte();
  // The locale comes first if present and is dropped. A text without the second bit is empty.
  if ((mask & 0x01) != 0) String();
  return (mask & 0x02) != 0 ? String() : std::string();
}

void TUaClientReader::DiagnosticInfo(int aDepth) {
  // An inner diagnostic can cost a single byte, so without this limit a message could drive the
  // recursion very deep.
  if (aDepth > kMaxDepth) throw EUaDecodingError("An OPC UA diagnostic nests too deep");
  const uint8_t mask = Byte();
  if ((mask & 0x01) != 0) Int32();  // symbolic id
  if ((mask & 0x02) != 0) Int32();  // namespace URI
  if ((mask & 0x08) != 0) Int32();  // locale
  if ((mask & 0x04) != 0) Int32();  // localized text
  if ((mask & 0x10) != 0) String();  // additional info
  if ((mask & 0x20) != 0) UInt32();  // inner status
  if ((mask & 0x40) != 0) DiagnosticInfo(aDepth + 1);
}

uint32_t TUaClientReader::ExtensionObject(std::vector<uint8_t>& aBody) {
  const TUaClientNodeId type = NodeId();
  aBody.clear();
  const uint8_t encoding = Byte();
  // Encodings 1 (binary) and 2 (XML) both carry a length before the body, so one read serves both;
  // 0 means no body.
  if (encoding == 1 || encoding == 2) {
    aBody = ByteString();
  } else if (encoding != 0) {
    throw EUaDecodingError("An OPC UA extension object has an unknown encoding");
  }
  // Only a numeric type id in namespace 0 is reported; another type returns 0, though its body is
  // still filled in.
  return type.Kind == TUaClientNodeId::TKind::Numeric && type.Namespace == 0 ? type.Numeric : 0;
}

// Decodes one value of a built-in type. With aKeep false the bytes are still consumed but aValue
// stays as it is, which Variant uses for array elements after the first.
void TUaClientReader::Scalar(uint8_t aType, TUaValue& aValue, bool aKeep, int aDepth) {
  TUaValue::TData data;
  switch (aType) {
    case 1: data = Boolean(); break;
    // The step through int8_t keeps the sign: 0xFF becomes -1, not 255. Int16 is handled likewise.
    case 2: data = static_cast<int64_t>(static_cast<int8_t>(Byte())); break;
    case 3: data = static_cast<int64_t>(Byte()); break;
    case 4: data = static_cast<int64_t>(static_cast<int16_t>(UInt16())); break;
    case 5: data = static_cast<int64_t>(UInt16()); break;
    case 6: data = static_cast<int64_t>(Int32()); break;
    case 7: data = static_cast<int64_t>(UInt32()); break;
    case 8: data = Int64(); break;
    case 9: data = UInt64(); break;
    case 10: data = static_cast<double>(Float()); break;
    case 11: data = Double(); break;
    case 12: data = String(); break;
    case 13: data = static_cast<int64_t>(UnixMsFromUaDateTime(DateTime())); break;
    // A GUID is stepped over, leaving the data at its default; byte strings and extension objects
    // also leave no data.
    case 14: Skip(16); break;
    case 15:
    case 16: {
      const std::vector<uint8_t> bytes = ByteString();
      // Only an XML element (16) is kept as text; a byte string (15) shares the read but not the
      // result.
      if (aType == 16) data = std::string(bytes.begin(), bytes.end());
      break;
    }
    case 17: data = UaNodeIdText(NodeId()); break;
    case 18: data = UaNodeIdText(ExpandedNodeId()); break;
    case 19: data = static_cast<int64_t>(StatusCode()); break;
    case 20: data = QualifiedName(); break;
    case 21: data = LocalizedText(); break;
    case 22: {
      std::vector<uint8_t> body;
      ExtensionObject(body);
      break;
    }
    // Nested values are decoded for their length alone. The depth passed on here is what stops a
    // variant that contains itself many times over.
    case 23: DataValue(aDepth + 1); break;
    case 24: Variant(aDepth + 1); break;
    case 25: DiagnosticInfo(aDepth + 1); break;
    default: throw EUaDecodingError("An OPC UA variant has an unknown type");
  }
  if (aKeep) aValue.Data = std::move(data);
}

TUaValue TUaClientReader::Variant(int aDepth) {
  if (aDepth > kMaxDepth) throw EUaDecodingError("An OPC UA variant nests too deep");
  TUaValue value;
  const uint8_t mask = Byte();
  // The low six bits are the type, 0x80 marks an array and 0x40 its dimensions: 0x86 is an array
  // of type 6 (Int32), and 0xC6 has dimensions after the elements.
  const uint8_t type = mask & 0x3F;
  value.BuiltInType = type;
  // Type 0 is a null value with no bytes after the mask.
  if (type == 0) {
    if ((mask & 0xC0) != 0) throw EUaDecodingError("An OPC UA variant has an empty array");
    return value;
  }
  if ((mask & 0x80) != 0) {
    value.IsArray = true;
    // Each element takes at least one byte, which bounds the loop by the bytes left.
    const std::size_t count = ArrayLength(1);
    // The first element stands for the array (the device takes no arrays;
    // the properties list shows it).
    for (std::size_t i = 0; i < count; ++i) Scalar(type, value, i == 0, aDepth);
    if ((mask & 0x40) != 0) {
      // The dimensions, four bytes each, follow the elements and are dropped, so a matrix appears
      // as a plain array.
      const std::size_t dimensions = ArrayLength(4);
      for (std::size_t i = 0; i < dimensions; ++i) Int32();
    }
  } else {
    Scalar(type, value, true, aDepth);
  }
  return value;
}

TUaDataValue TUaClientReader::DataValue(int aDepth) {
  if (aDepth > kMaxDepth) throw EUaDecodingError("An OPC UA data value nests too deep");
  TUaDataValue value;
  // Each bit announces one field; an absent field keeps its default. Mask 0x0D carries a value, a
  // source time and a server time, but no status.
  const uint8_t mask = Byte();
  if ((mask & 0x01) != 0) value.Value = Variant(aDepth + 1);
  if ((mask & 0x02) != 0) value.Status = StatusCode();
  if ((mask & 0x04) != 0) value.SourceTimeMs = UnixMsFromUaDateTime(DateTime());
  // The fields don't follow the bit order: the source picoseconds (0x10) come before the server
  // time (0x08). Swapping these two reads would shift the server time by two bytes whenever both
  // are present.
  if ((mask & 0x10) != 0) UInt16();
  if ((mask & 0x08) != 0) value.ServerTimeMs = UnixMsFromUaDateTime(DateTime());
  if ((mask & 0x20) != 0) UInt16();
  return value;
}

}  // namespace mrl::ua
