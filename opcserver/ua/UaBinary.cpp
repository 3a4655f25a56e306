/*
 * Turns OPC UA built-in values into little-endian bytes and back. On the writing side compound
 * values break down into smaller Write calls that end in Little, Append or a single pushed byte;
 * the reading side mirrors them field by field, and its cursor moves in Take, which checks the
 * bytes left. Optional fields are announced by a mask byte, so both sides must agree on the bits
 * and on the field order. A reader carries its nesting depth and its element total through nested
 * calls, so one reader should serve one message. Errors are raised as EUaError and may leave a
 * half-written buffer or a half-filled target behind.
 */
#include "opcserver/ua/UaBinary.h"

#include <bit>
#include <chrono>
#include <cstring>

namespace mrl::ua {

namespace {

// Used where the bytes themselves are malformed, as opposed to Limit, which reports a value that
// this reader's limits do not admit.
[[noreturn]] void Fail(const char* aText) { throw EUaError(status::BadDecodingError, aText); }
[[noreturn]] void Limit(const char* aText) { throw EUaError(status::BadEncodingLimitsExceeded, aText); }

// NodeId encoding bytes.
constexpr uint8_t kTwoByte = 0, kFourByte = 1, kNumeric = 2, kString = 3, kGuid = 4, kOpaque = 5;
// These two flags share one byte with the encoding number, which sits in the low six bits: a
// string id that carries a namespace URI starts with 3 | 0x80 = 0x83.
constexpr uint8_t kUriFlag = 0x80, kServerFlag = 0x40;

}  // namespace

// One microsecond is ten ticks of 100 ns, so 1.5 s after the Unix epoch gives 1,500,000 µs and
// adds 15,000,000 ticks to the epoch's own count.
TDateTime TDateTime::Now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return TDateTime{kUnixEpochTicks + std::chrono::duration_cast<std::chrono::microseconds>(since).count() * 10};
}

// --- writer -----------------------------------------------------------------

void TUaWriter::Write(float aValue) { Little(std::bit_cast<uint32_t>(aValue), 4); }
// The bit pattern is sent unchanged, low byte first: 1.0 is 0x3FF0000000000000 and goes out as six
// zero bytes, then F0 3F.
void TUaWriter::Write(double aValue) { Little(std::bit_cast<uint64_t>(aValue), 8); }

// The length prefix counts bytes, not characters, and is a signed 32-bit number, hence the upper
// bound. "ab" becomes 02 00 00 00 61 62.
void TUaWriter::Write(const std::string& aValue) {
  if (aValue.size() > 0x7FFFFFFFu) throw EUaError(status::BadEncodingLimitsExceeded, "string too long");
  Write(static_cast<int32_t>(aValue.size()));
  Append(reinterpret_cast<const uint8_t*>(aValue.data()), aValue.size());
}

void TUaWriter::Write(const TByteString& aValue) {
  // The length -1 goes out as FF FF FF FF with no data behind it. The reader maps both -1 and 0 to
  // empty, so the difference does not survive a round trip.
  if (aValue.empty()) {
    Write(int32_t{-1});
    return;
  }
  if (aValue.size() > 0x7FFFFFFFu) throw EUaError(status::BadEncodingLimitsExceeded, "byte string too long");
  Write(static_cast<int32_t>(aValue.size()));
  Append(aValue.data(), aValue.size());
}

// The first three fields are integers and go out low byte first, while Data4 is a plain byte
// sequence and keeps its stored order.
void TUaWriter::Write(const TGuid& aValue) {
  Write(aValue.Data1);
  Write(aValue.Data2);
  Write(aValue.Data3);
  Append(aValue.Data4.data(), aValue.Data4.size());
}

namespace {

// Writes the id in the shortest form that holds it, with aFlags merged into the encoding byte. In
// namespace 0, id 255 takes two bytes (00 FF) and id 256 takes four (01 00 00 01); id 70000
// exceeds 16 bits and needs the full numeric form.
void WriteNodeId(TUaWriter& aWriter, const TNodeId& aValue, uint8_t aFlags) {
  switch (aValue.Kind) {
    case TNodeId::TKind::Numeric:
      // The range tests run from the narrowest form to the widest, and they are what keeps the
      // narrowing casts below from losing bits.
      if (aValue.Namespace == 0 && aValue.Numeric <= 0xFF) {
        aWriter.Write(static_cast<uint8_t>(kTwoByte | aFlags));
        aWriter.Write(static_cast<uint8_t>(aValue.Numeric));
      } else if (aValue.Namespace <= 0xFF && aValue.Numeric <= 0xFFFF) {
        aWriter.Write(static_cast<uint8_t>(kFourByte | aFlags));
        aWriter.Write(static_cast<uint8_t>(aValue.Namespace));
        aWriter.Write(static_cast<uint16_t>(aValue.Numeric));
      } else {
        aWriter.Write(static_cast<uint8_t>(kNumeric | aFlags));
        aWriter.Write(aValue.Namespace);
        aWriter.Write(aValue.Numeric);
      }
      return;
    case TNodeId::TKind::String:
      aWriter.Write(static_cast<uint8_t>(kString | aFlags));
      aWriter.Write(aValue.Namespace);
      aWriter.Write(aValue.String);
      return;
    case TNodeId::TKind::Guid:
      aWriter.Write(static_cast<uint8_t>(kGuid | aFlags));
      aWriter.Write(aValue.Namespace);
      aWriter.Write(aValue.Guid);
      return;
    case TNodeId::TKind::Opaque:
      aWriter.Write(static_cast<uint8_t>(kOpaque | aFlags));
      aWriter.Write(aValue.Namespace);
      aWriter.Write(aValue.Opaque);
      return;
  }
  // Each case above returns, so control gets here just when Kind holds a value outside the
  // enumeration.
  throw EUaError(status::BadEncodingError, "node id of no kind");
}

}  // namespace

void TUaWriter::Write(const TNodeId& aValue) { WriteNodeId(*this, aValue, 0); }

// The flags must be known before the id is written because they live in its first byte. With a URI
// and a server index, id 85 of namespace 0 starts with C0 55, followed by the URI and then the
// index; the reader expects that order.
void TUaWriter::Write(const TExpandedNodeId& aValue) {
  uint8_t flags = 0;
  if (!aValue.NamespaceUri.empty()) flags |= kUriFlag;
  if (aValue.ServerIndex != 0) flags |= kServerFlag;
  WriteNodeId(*this, aValue.NodeId, flags);
  if (!aValue.NamespaceUri.empty()) Write(aValue.NamespaceUri);
  if (aValue.ServerIndex != 0) Write(aValue.ServerIndex);
}

void TUaWriter::Write(const TQualifiedName& aValue) {
  Write(aValue.Namespace);
  // An empty name is the null name: peers read an empty one as a name they
  // do not know (a data encoding of that name).
  Write(TNullableString{aValue.Name});
}

void TUaWriter::Write(const TLocalizedText& aValue) {
  // An empty part is left out rather than sent with length 0. Text without a locale gives mask
  // 0x02, and a wholly empty value is the single byte 0.
  const uint8_t mask = (aValue.Locale.empty() ? 0 : 0x01) | (aValue.Text.empty() ? 0 : 0x02);
  Write(mask);
  if (mask & 0x01) Write(aValue.Locale);
  if (mask & 0x02) Write(aValue.Text);
}

void TUaWriter::Write(const TExtensionObject& aValue) {
  Write(aValue.TypeId);
  Write(static_cast<uint8_t>(aValue.Encoding));
  // Without a body the encoding byte is the last one: no length follows, and whatever Body holds
  // is not sent.
  if (aValue.Encoding == TExtensionObject::TEncoding::None) return;
  if (aValue.Body.size() > 0x7FFFFFFFu) throw EUaError(status::BadEncodingLimitsExceeded, "body too long");
  // The length is written by hand because the byte string overload would turn an empty body into
  // -1; here it goes out as 0.
  Write(static_cast<int32_t>(aValue.Body.size()));
  Append(aValue.Body.data(), aValue.Body.size());
}

// The wire order is not the order of the mask bits: the source picoseconds (0x10) go before the
// server timestamp (0x08). Mask 0x1C is therefore followed by source time, source picoseconds,
// server time.
void TUaWriter::Write(const TDataValue& aValue) {
  uint8_t mask = 0;
  if (aValue.Value) mask |= 0x01;
  if (aValue.Status) mask |= 0x02;
  if (aValue.SourceTimestamp) mask |= 0x04;
  if (aValue.ServerTimestamp) mask |= 0x08;
  if (aValue.SourcePicoseconds) mask |= 0x10;
  if (aValue.ServerPicoseconds) mask |= 0x20;
  Write(mask);
  if (aValue.Value) Write(*aValue.Value);
  if (aValue.Status) Write(*aValue.Status);
  if (aValue.SourceTimestamp) Write(*aValue.SourceTimestamp);
  if (aValue.SourcePicoseconds) Write(*aValue.SourcePicoseconds);
  if (aValue.ServerTimestamp) Write(*aValue.ServerTimestamp);
  if (aValue.ServerPicoseconds) Write(*aValue.ServerPicoseconds);
}

void TUaWriter::WriteScalar(TBuiltin aType, const TScalar& aValue) {
  // This relies on each TBuiltin number being the index of its alternative in TScalar. A type
  // added to one must take the same position in the other, or valid elements are refused here.
  if (static_cast<std::size_t>(aType) != aValue.index())
    throw EUaError(status::BadEncodingError, "variant element of another type");
  std::visit(
      [this](const auto& aElement) {
        using E = std::decay_t<decltype(aElement)>;
        if constexpr (std::is_same_v<E, std::monostate>) {
        } else if constexpr (std::is_same_v<E, std::shared_ptr<TDataValue>> ||
                             std::is_same_v<E, std::shared_ptr<TVariant>>) {
          // Nested data values and variants are held by pointer, so an element can have the right
          // type and still hold nothing to write.
          if (!aElement) throw EUaError(status::BadEncodingError, "empty nested value");
          Write(*aElement);
        } else {
          Write(aElement);
        }
      },
      aValue);
}

void TUaWriter::Write(const TVariant& aValue) {
  // A null variant is one zero byte; Values, IsArray and Dimensions are ignored.
  if (aValue.Type == TBuiltin::Null) {
    Write(uint8_t{0});
    return;
  }
  // The low six bits hold the type, 0x80 marks an array and 0x40 marks dimensions. Int32 is type
  // 6, so an Int32 array with dimensions starts with 0xC6.
  uint8_t mask = static_cast<uint8_t>(aValue.Type);
  if (!aValue.IsArray) {
    if (aValue.Values.size() != 1) throw EUaError(status::BadEncodingError, "scalar variant without one value");
    Write(mask);
    WriteScalar(aValue.Type, aValue.Values.front());
    return;
  }
  mask |= 0x80;
  if (!aValue.Dimensions.empty()) mask |= 0x40;
  Write(mask);
  if (aValue.Values.size() > 0x7FFFFFFFu) throw EUaError(status::BadEncodingLimitsExceeded, "array too long");
  Write(static_cast<int32_t>(aValue.Values.size()));
  for (const TScalar& element : aValue.Values) WriteScalar(aValue.Type, element);
  // The product of the dimensions is not compared with the element count here, but the reader
  // refuses a mismatch, so the caller has to keep the two in step.
  if (!aValue.Dimensions.empty()) Write(aValue.Dimensions);
}

// As with data values, bits and wire order differ: Locale (0x08) is written before LocalizedText
// (0x04). Inner comes last and recurses through this same method.
void TUaWriter::Write(const TDiagnosticInfo& aValue) {
  uint8_t mask = 0;
  if (aValue.SymbolicId) mask |= 0x01;
  if (aValue.NamespaceUri) mask |= 0x02;
  if (aValue.LocalizedText) mask |= 0x04;
  if (aValue.Locale) mask |= 0x08;
  if (aValue.AdditionalInfo) mask |= 0x10;
  if (aValue.InnerStatusCode) mask |= 0x20;
  if (aValue.Inner) mask |= 0x40;
  Write(mask);
  if (aValue.SymbolicId) Write(*aValue.SymbolicId);
  if (aValue.NamespaceUri) Write(*aValue.NamespaceUri);
  if (aValue.Locale) Write(*aValue.Locale);
  if (aValue.LocalizedText) Write(*aValue.LocalizedText);
  if (aValue.AdditionalInfo) Write(*aValue.AdditionalInfo);
  if (aValue.InnerStatusCode) Write(*aValue.InnerStatusCode);
  if (aValue.Inner) Write(*aValue.Inner);
}

// --- reader -----------------------------------------------------------------

const uint8_t* TUaReader::Take(std::size_t aCount) {
  // Comparing counts before moving avoids forming a pointer beyond the buffer. The returned
  // pointer refers into the caller's bytes, which must outlive its use.
  if (Remaining() < aCount) Fail("message ends inside a value");
  const uint8_t* at = at_;
  at_ += aCount;
  return at;
}

// Folds the bytes from the last to the first, so the result does not depend on the host's byte
// order: 34 12 gives 0x12, then 0x1234.
uint64_t TUaReader::Little(int aBytes) {
  const uint8_t* p = Take(static_cast<std::size_t>(aBytes));
  uint64_t value = 0;
  for (int i = aBytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

void TUaReader::ExpectEnd() const {
  if (at_ != end_) Fail("bytes left behind a structure");
}

// One counter covers variants, data values and diagnostics together. With the default limit of 16,
// sixteen nested values pass and the seventeenth is refused.
TUaReader::TDepth::TDepth(TUaReader& aReader) : reader_(aReader) {
  if (++reader_.depth_ > reader_.limits_.MaxDepth) {
    // A constructor that throws gets no destructor call, so the increment has to be taken back by
    // hand here.
    --reader_.depth_;
    Limit("values nested too deep");
  }
}

void TUaReader::Read(float& aValue) { aValue = std::bit_cast<float>(static_cast<uint32_t>(Little(4))); }
void TUaReader::Read(double& aValue) { aValue = std::bit_cast<double>(Little(8)); }

void TUaReader::Read(std::string& aValue) {
  int32_t length = 0;
  Read(length);
  if (length < -1) Fail("negative string length");
  // Clearing before the early return keeps a reused target from holding its old text when the
  // string is null or empty.
  aValue.clear();
  if (length <= 0) return;
  // The length is positive by now, so the cast to an unsigned type cannot turn a negative number
  // into a huge one.
  if (static_cast<std::size_t>(length) > limits_.MaxStringLength) Limit("string too long");
  const uint8_t* p = Take(static_cast<std::size_t>(length));
  aValue.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(length));
}

void TUaReader::Read(TByteString& aValue) {
  int32_t length = 0;
  Read(length);
  if (length < -1) Fail("negative byte string length");
  aValue.clear();
  if (length <= 0) return;
  if (static_cast<std::size_t>(length) > limits_.MaxStringLength) Limit("byte string too long");
  const uint8_t* p = Take(static_cast<std::size_t>(length));
  aValue.assign(p, p + length);
}

void TUaReader::Read(TGuid& aValue) {
  Read(aValue.Data1);
  Read(aValue.Data2);
  Read(aValue.Data3);
  const uint8_t* p = Take(8);
  std::memcpy(aValue.Data4.data(), p, 8);
}

namespace {

// Reads the id and returns the two flag bits, leaving it to the caller to refuse them or to read
// the fields they announce.
uint8_t ReadNodeId(TUaReader& aReader, TNodeId& aValue) {
  uint8_t encoding = 0;
  aReader.Read(encoding);
  // The numeric cases do not set Kind, and the two-byte form sets no namespace either; they depend
  // on the defaults restored here.
  aValue = TNodeId();
  switch (encoding & 0x3F) {
    case kTwoByte: {
      uint8_t id = 0;
      aReader.Read(id);
      aValue.Numeric = id;
      break;
    }
    case kFourByte: {
      uint8_t ns = 0;
      uint16_t id = 0;
      aReader.Read(ns);
      aReader.Read(id);
      aValue.Namespace = ns;
      aValue.Numeric = id;
      break;
    }
    case kNumeric:
      aReader.Read(aValue.Namespace);
      aReader.Read(aValue.Numeric);
      break;
    case kString:
      aValue.Kind = TNodeId::TKind::String;
      aReader.Read(aValue.Namespace);
      aReader.Read(aValue.String);
      break;
    case kGuid:
      aValue.Kind = TNodeId::TKind::Guid;
      aReader.Read(aValue.Namespace);
      aReader.Read(aValue.Guid);
      break;
    case kOpaque:
      aValue.Kind = TNodeId::TKind::Opaque;
      aReader.Read(aValue.Namespace);
      aReader.Read(aValue.Opaque);
      break;
    default: Fail("unknown node id encoding");
  }
  return encoding & 0xC0;
}

}  // namespace

void TUaReader::Read(TNodeId& aValue) {
  // A flag announces a URI or server index behind the id. A plain node id has no place for them,
  // and reading on would take those bytes for the next field.
  if (ReadNodeId(*this, aValue) != 0) Fail("node id with expanded flags");
}

void TUaReader::Read(TExpandedNodeId& aValue) {
  const uint8_t flags = ReadNodeId(*this, aValue.NodeId);
  // ReadNodeId resets just the inner id, so these two are reset here for the case that their flags
  // are absent.
  aValue.NamespaceUri.clear();
  aValue.ServerIndex = 0;
  if (flags & kUriFlag) Read(aValue.NamespaceUri);
  if (flags & kServerFlag) Read(aValue.ServerIndex);
}

void TUaReader::Read(TQualifiedName& aValue) {
  Read(aValue.Namespace);
  Read(aValue.Name);
}

void TUaReader::Read(TLocalizedText& aValue) {
  uint8_t mask = 0;
  Read(mask);
  // An unknown bit could announce a field of unknown length, after which the rest of the message
  // could not be located.
  if (mask & ~0x03) Fail("unknown localized text mask bits");
  aValue = TLocalizedText();
  if (mask & 0x01) Read(aValue.Locale);
  if (mask & 0x02) Read(aValue.Text);
}

void TUaReader::Read(TExtensionObject& aValue) {
  Read(aValue.TypeId);
  uint8_t encoding = 0;
  Read(encoding);
  // Checked before the cast, so Encoding receives just the numbers 0 to 2.
  if (encoding > 2) Fail("unknown extension object encoding");
  aValue.Encoding = static_cast<TExtensionObject::TEncoding>(encoding);
  aValue.Body.clear();
  if (encoding == 0) return;
  int32_t length = 0;
  Read(length);
  if (length < -1) Fail("negative extension object length");
  if (length <= 0) return;
  // The body is bounded by the bytes left, not by MaxStringLength. It is kept undecoded;
  // ExtensionObjectOf later decodes it with a fresh reader that has its own depth and element
  // counts.
  if (static_cast<std::size_t>(length) > Remaining()) Fail("message ends inside an extension object");
  const uint8_t* p = Take(static_cast<std::size_t>(length));
  aValue.Body.assign(p, p + length);
}

void TUaReader::Read(TDataValue& aValue) {
  TDepth depth(*this);
  uint8_t mask = 0;
  Read(mask);
  if (mask & 0xC0) Fail("unknown data value mask bits");
  aValue = TDataValue();
  if (mask & 0x01) Read(aValue.Value.emplace());
  if (mask & 0x02) Read(aValue.Status.emplace());
  if (mask & 0x04) Read(aValue.SourceTimestamp.emplace());
  // Bit 0x10 is handled before bit 0x08 to match the order in which the writer sends the fields.
  if (mask & 0x10) Read(aValue.SourcePicoseconds.emplace());
  if (mask & 0x08) Read(aValue.ServerTimestamp.emplace());
  if (mask & 0x20) Read(aValue.ServerPicoseconds.emplace());
}

std::size_t TUaReader::ArrayLength() {
  int32_t length = 0;
  Read(length);
  if (length < -1) Fail("negative array length");
  if (length <= 0) return 0;
  const auto count = static_cast<std::size_t>(length);
  if (count > limits_.MaxArrayLength) Limit("array too long");
  // This comes before the caller allocates, so a short message that claims a huge count fails
  // without reserving memory for it.
  if (count > Remaining()) Fail("array longer than the message");
  // The total runs over the whole life of the reader and does not go down again. With the default
  // limits, eight arrays of 131,072 elements reach exactly 1,048,576 and pass; one more element is
  // refused.
  elements_ += count;
  if (elements_ > limits_.MaxTotalElements) Limit("too many array elements in one message");
  return count;
}

TScalar TUaReader::ReadScalar(TBuiltin aType) {
  // The tag argument names T, so the value is read by the overload for exactly that type and
  // stored under the matching alternative, which WriteScalar later checks by index.
  auto read = [this]<class T>(std::in_place_type_t<T>) -> TScalar {
    T value{};
    Read(value);
    return TScalar(std::move(value));
  };
  switch (aType) {
    case TBuiltin::Null: return TScalar();
    case TBuiltin::Boolean: return read(std::in_place_type<bool>);
    case TBuiltin::SByte: return read(std::in_place_type<int8_t>);
    case TBuiltin::Byte: return read(std::in_place_type<uint8_t>);
    case TBuiltin::Int16: return read(std::in_place_type<int16_t>);
    case TBuiltin::UInt16: return read(std::in_place_type<uint16_t>);
    case TBuiltin::Int32: return read(std::in_place_type<int32_t>);
    case TBuiltin::UInt32: return read(std::in_place_type<uint32_t>);
    case TBuiltin::Int64: return read(std::in_place_type<int64_t>);
    case TBuiltin::UInt64: return read(std::in_place_type<uint64_t>);
    case TBuiltin::Float: return read(std::in_place_type<float>);
    case TBuiltin::Double: return read(std::in_place_type<double>);
    case TBuiltin::String: return read(std::in_place_type<std::string>);
    case TBuiltin::DateTime: return read(std::in_place_type<TDateTime>);
    case TBuiltin::Guid: return read(std::in_place_type<TGuid>);
    case TBuiltin::ByteString: return read(std::in_place_type<TByteString>);
    case TBuiltin::XmlElement: return read(std::in_place_type<TXmlElement>);
    case TBuiltin::NodeId: return read(std::in_place_type<TNodeId>);
    case TBuiltin::ExpandedNodeId: return read(std::in_place_type<TExpandedNodeId>);
    case TBuiltin::StatusCode: return read(std::in_place_type<TStatus>);
    case TBuiltin::QualifiedName: return read(std::in_place_type<TQualifiedName>);
    case TBuiltin::LocalizedText: return read(std::in_place_type<TLocalizedText>);
    case TBuiltin::ExtensionObject: return read(std::in_place_type<TExtensionObject>);
    case TBuiltin::DataValue: {
      auto value = std::make_shared<TDataValue>();
      Read(*value);
      return TScalar(std::move(value));
    }
    case TBuiltin::Variant: {
      auto value = std::make_shared<TVariant>();
      Read(*value);
      return TScalar(std::move(value));
    }
    case TBuiltin::DiagnosticInfo: return read(std::in_place_type<TDiagnosticInfo>);
  }
  // Read(TVariant) has already refused numbers above DiagnosticInfo; this catches a number that no
  // case covers. Fail does not return, so no result is needed.
  Fail("unknown variant type");
}

void TUaReader::Read(TVariant& aValue) {
  TDepth depth(*this);
  uint8_t mask = 0;
  Read(mask);
  const uint8_t type = mask & 0x3F;
  if (type > static_cast<uint8_t>(TBuiltin::DiagnosticInfo)) Fail("unknown variant type");
  aValue = TVariant();
  aValue.Type = static_cast<TBuiltin>(type);
  if ((mask & 0x80) == 0) {
    // Dimensions describe an array's shape, so bit 0x40 is valid only together with 0x80.
    if (mask & 0x40) Fail("dimensions on a scalar variant");
    // A scalar variant cannot hold a variant (that would nest without end).
    if (aValue.Type == TBuiltin::Variant) Fail("scalar variant in a variant");
    if (aValue.Type != TBuiltin::Null) aValue.Values.push_back(ReadScalar(aValue.Type));
    return;
  }
  aValue.IsArray = true;
  // ArrayLength has checked the count against the limits and the bytes left, which is what makes
  // the reserve below bounded.
  const std::size_t count = ArrayLength();
  aValue.Values.reserve(count);
  for (std::size_t i = 0; i < count; ++i) aValue.Values.push_back(ReadScalar(aValue.Type));
  if (mask & 0x40) {
    Read(aValue.Dimensions);
    // For six elements, the dimensions 2 and 3 give 2, then 6, and match. A flagged but empty list
    // leaves the product at 1 and so fits just an array of one element.
    uint64_t product = 1;
    for (int32_t dimension : aValue.Dimensions) {
      if (dimension < 0) Fail("negative array dimension");
      product *= static_cast<uint64_t>(dimension);
      // Stopping as soon as the product exceeds count keeps it from overflowing: before each
      // multiplication it is at most count, and both factors are below 2^31.
      if (product > count) break;
    }
    if (product != count) Fail("array dimensions do not match its length");
  }
}

void TUaReader::Read(TDiagnosticInfo& aValue) {
  TDepth depth(*this);
  uint8_t mask = 0;
  Read(mask);
  if (mask & 0x80) Fail("unknown diagnostic mask bits");
  aValue = TDiagnosticInfo();
  if (mask & 0x01) Read(aValue.SymbolicId.emplace());
  if (mask & 0x02) Read(aValue.NamespaceUri.emplace());
  if (mask & 0x08) Read(aValue.Locale.emplace());
  if (mask & 0x04) Read(aValue.LocalizedText.emplace());
  if (mask & 0x10) Read(aValue.AdditionalInfo.emplace());
  if (mask & 0x20) Read(aValue.InnerStatusCode.emplace());
  if (mask & 0x40) {
    aValue.Inner = std::make_shared<TDiagnosticInfo>();
    // The recursion takes another TDepth, so a chain of inner diagnostics ends at MaxDepth.
    Read(*aValue.Inner);
  }
}

uint32_t PeekMessageType(const uint8_t* aData, std::size_t aSize, std::size_t& aBodyOffset) {
  TUaReader reader(aData, aSize);
  TNodeId type;
  reader.Read(type);
  // Set even when the result is 0, but left untouched if the id does not decode and Read throws.
  // The bytes 01 00 F4 01 give the result 500 and the offset 4.
  aBodyOffset = aSize - reader.Remaining();
  if (type.Kind != TNodeId::TKind::Numeric || type.Namespace != 0) return 0;
  return type.Numeric;
}

}  // namespace mrl::ua
