// The OPC UA binary codec: built-in types encode to the bytes peers expect and back, service messages survive the round trip, and hostile bytes are refused within the limits.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "opcserver/ua/UaBinary.h"
#include "opcserver/ua/UaStructures.h"

namespace mrl::uabinarytest {
namespace {

using namespace mrl::ua;
using ua::TDateTime;

// Keeps the hex digits and drops everything else, so the tables below may space their bytes
// freely. Two digits make one byte, high half first: "E8 03" becomes 0xE8, 0x03. An odd digit at
// the end is dropped without a word, and a text without digits gives no bytes.
TByteString Hex(const std::string& aText) {
  TByteString bytes;
  std::string digits;
  for (char c : aText)
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  return bytes;
}

// Prints upper-case pairs with one space between them, so two byte strings can be compared as text
// and a mismatch shows readable bytes. 0xE8 gives index 14 for the high half and 8 for the low
// one, hence "E8".
std::string HexOf(const TByteString& aBytes) {
  static const char* kDigits = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : aBytes) {
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// One built-in value: how to write it, the bytes, and how to read it back
// and compare.
struct TVector {
  const char* Name;
  std::function<void(TUaWriter&)> WriteValue;
  // Hex text for Hex(), in wire order; the spacing does not matter.
  std::string Bytes;
  // Reads one value from the reader and says whether it equals the one that was written.
  std::function<bool(TUaReader&)> ReadsBack;
};

// T is deduced from the argument and picks both the Write and the Read overload, so the argument's
// exact type matters: int8_t{-1} is one byte where a bare -1 would be an int, and
// std::string("abc") is needed because a bare literal would be a const char*. Both lambdas hold
// their own copy of the value, as they run after this call has returned. T needs a default value
// and operator==.
template <class T>
TVector Case(const char* aName, T aValue, std::string aBytes) {
  return TVector{aName, [aValue](TUaWriter& aWriter) { aWriter.Write(aValue); }, std::move(aBytes),
                 [aValue](TUaReader& aReader) {
                   T read{};
                   aReader.Read(read);
                   return read == aValue;
                 }};
}

// The parts differ in byte order on the wire. The first three fields go out low byte first,
// 0x72962B91 as 91 2B 96 72, while the last eight bytes keep the order they have here.
TGuid SampleGuid() {
  return TGuid{0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
}

TEST(UaBinaryVectors, BuiltInTypesEncodeToTheirWireBytesAndBack) {
  // Both optional parts are set, so the first wire byte is C1: 0x80 for the namespace URI, 0x40
  // for the server index and 0x01 for the four-byte id form. The id 2255 is 0x08CF and follows as
  // CF 08.
  TExpandedNodeId expanded;
  expanded.NodeId = TNodeId(0, 2255);
  expanded.NamespaceUri = "u";
  expanded.ServerIndex = 2;
  TNodeId guidId;
  guidId.Namespace = 4;
  guidId.Kind = TNodeId::TKind::Guid;
  guidId.Guid = SampleGuid();
  TNodeId opaque;
  opaque.Namespace = 1;
  opaque.Kind = TNodeId::TKind::Opaque;
  opaque.Opaque = {0xAB, 0xCD};
  // Value, status, source timestamp and server picoseconds are set and the other fields left out,
  // which gives the mask 0x01 + 0x02 + 0x04 + 0x20 = 0x27. A field that is not in the mask takes
  // no bytes at all.
  TDataValue value;
  value.Value = TVariant(TScalar(int32_t{5}));
  value.Status = status::BadNodeIdUnknown;
  value.SourceTimestamp = TDateTime{1};
  value.ServerPicoseconds = 7;
  // The mask is 0x01 + 0x04 + 0x08 + 0x10 + 0x40 = 0x5D. The locale goes out before the localized
  // text although its bit is the higher one, so the wire shows 2 and then 3. The inner info
  // follows last with a mask of its own, 0x20 for its status code.
  TDiagnosticInfo diagnostic;
  diagnostic.SymbolicId = 1;
  diagnostic.Locale = 2;
  diagnostic.LocalizedText = 3;
  diagnostic.AdditionalInfo = "x";
  diagnostic.Inner = std::make_shared<TDiagnosticInfo>();
  diagnostic.Inner->InnerStatusCode = status::BadTimeout;
  // Four elements in a two by two shape: the type byte is 0x80 for an array, 0x40 for dimensions
  // and 6 for Int32, together C6. The dimensions come after the elements as a counted array, and
  // their product has to equal the element count.
  TVariant matrix = TVariant::Array(TBuiltin::Int32, {int32_t{1}, int32_t{2}, int32_t{3}, int32_t{4}});
  matrix.Dimensions = {2, 2};
  TVariant strings = TVariant::Array(TBuiltin::String, {std::string("a"), std::string()});
  TExtensionObject object = MakeExtensionObject(TAnonymousIdentityToken{"anon"});

  // Numeric node ids take the shortest form that holds them: 85 in namespace 0 fits two bytes,
  // 1000 in namespace 1 fits four, and 70000 in namespace 300 needs the full form. An empty string
  // is written with length 0, an empty byte string with length -1, so the two must not share one
  // rule.
  const TVector kVectors[] = {
      Case("Boolean", true, "01"),
      Case("SByte", int8_t{-1}, "FF"),
      Case("Int16", int16_t{-2}, "FE FF"),
      Case("UInt32", uint32_t{0x01020304}, "04 03 02 01"),
      Case("Int64", int64_t{-2}, "FE FF FF FF FF FF FF FF"),
      Case("Double", 1.0, "00 00 00 00 00 00 F0 3F"),
      Case("Float", -2.5f, "00 00 20 C0"),
      Case("String", std::string("abc"), "03 00 00 00 61 62 63"),
      Case("EmptyString", std::string(), "00 00 00 00"),
      Case("ByteString", TByteString{1, 2}, "02 00 00 00 01 02"),
      Case("EmptyByteStringIsNull", TByteString{}, "FF FF FF FF"),
      Case("DateTime", TDateTime::FromUnixMs(0), "00 80 3E D5 DE B1 9D 01"),
      Case("Guid", SampleGuid(), "91 2B 96 72 75 FA E6 4A 8D 28 B4 04 DC 7D AF 63"),
      Case("TwoByteNodeId", TNodeId(0, 85), "00 55"),
      Case("FourByteNodeId", TNodeId(1, 1000), "01 01 E8 03"),
      Case("NumericNodeId", TNodeId(300, 70000), "02 2C 01 70 11 01 00"),
      Case("StringNodeId", TNodeId::Text(1, "A"), "03 01 00 01 00 00 00 41"),
      Case("GuidNodeId", guidId, "04 04 00 91 2B 96 72 75 FA E6 4A 8D 28 B4 04 DC 7D AF 63"),
      Case("OpaqueNodeId", opaque, "05 01 00 02 00 00 00 AB CD"),
      Case("ExpandedNodeId", expanded, "C1 00 CF 08 01 00 00 00 75 02 00 00 00"),
      Case("QualifiedName", TQualifiedName{1, "X"}, "01 00 01 00 00 00 58"),
      Case("LocalizedText", TLocalizedText{"en", "Hi"}, "03 02 00 00 00 65 6E 02 00 00 00 48 69"),
      Case("LocalizedTextOnlyText", TLocalizedText{"", "Hi"}, "02 02 00 00 00 48 69"),
      Case("ExtensionObject", object, "01 00 41 01 01 08 00 00 00 04 00 00 00 61 6E 6F 6E"),
      Case("NullVariant", TVariant(), "00"),
      Case("ScalarVariant", TVariant(TScalar(uint16_t{7})), "05 07 00"),
      Case("StatusVariant", TVariant(TScalar(TStatus{status::BadTimeout})), "13 00 00 0A 80"),
      Case("StringArrayVariant", strings, "8C 02 00 00 00 01 00 00 00 61 00 00 00 00"),
      Case("MatrixVariant", matrix,
           "C6 04 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 02 00 00 00 02 00 00 00 02 00 00 00"),
      Case("DataValue", value, "27 06 05 00 00 00 00 00 34 80 01 00 00 00 00 00 00 00 07 00"),
      Case("DiagnosticInfo", diagnostic, "5D 01 00 00 00 02 00 00 00 03 00 00 00 01 00 00 00 78 20 00 00 0A 80"),
  };
  for (const TVector& vector : kVectors) {
    SCOPED_TRACE(vector.Name);
    TByteString bytes;
    TUaWriter writer(bytes);
    vector.WriteValue(writer);
    // Both sides pass through HexOf, so the table's spacing and letter case cannot cause a
    // difference.
    EXPECT_EQ(HexOf(bytes), HexOf(Hex(vector.Bytes)));
    const TByteString wire = Hex(vector.Bytes);
    // Reads the table's bytes and not the writer's output. A mistake made alike in writer and
    // reader would otherwise cancel out and pass.
    TUaReader reader(wire);
    EXPECT_TRUE(vector.ReadsBack(reader));
    // A value can compare equal while bytes stay unread; in a longer message the next field would
    // then start at the wrong place.
    EXPECT_EQ(reader.Remaining(), 0u);
  }
}

// Bytes a hostile or broken peer sends, each refused with the code that
// names the fault instead of reading past the end or allocating what the
// lengths announce.
TEST(UaBinaryVectors, MalformedValuesAreRefusedWithTheirCode) {
  // What the bytes are read as.
  enum TAs { Int32, String, NodeId, Variant };
  struct TBad {
    const char* Name;
    TAs As;
    std::string Bytes;
    TStatusCode Code;
  };
  // The nesting has to go through arrays, type byte 98 being 0x80 plus 24, because a scalar
  // variant inside a variant is refused by itself, as a row below shows.
  std::string deep;
  for (int i = 0; i < 40; ++i) deep += "98 01 00 00 00 ";  // an array of one variant holding an array of one...
  // The innermost variant is a null one, which makes the bytes complete. Depth is then the one
  // thing left to refuse.
  deep += "00";
  // The two array counts part the codes. 0x7FFFFFFF is beyond what the limits allow whatever
  // follows, so it is a limit error; 16 is a modest count, but 16 Int32 need 64 bytes and four are
  // there, so it is a decoding error. A string length of -2 is refused, since -1 is the one
  // negative length with a meaning, null.
  const TBad kBad[] = {
      {"TruncatedInt32", Int32, "01 02 03", status::BadDecodingError},
      {"StringLongerThanMessage", String, "05 00 00 00 61", status::BadDecodingError},
      {"NegativeStringLength", String, "FE FF FF FF", status::BadDecodingError},
      {"UnknownNodeIdEncoding", NodeId, "17 00", status::BadDecodingError},
      {"ExpandedFlagsOnNodeId", NodeId, "80 05", status::BadDecodingError},
      {"UnknownVariantType", Variant, "1F", status::BadDecodingError},
      {"ScalarVariantOfVariant", Variant, "18 06 01 00 00 00", status::BadDecodingError},
      {"ArrayCountBeyondLimit", Variant, "86 FF FF FF 7F 01 00 00 00", status::BadEncodingLimitsExceeded},
      {"ArrayCountBeyondBytes", Variant, "86 10 00 00 00 01 00 00 00", status::BadDecodingError},
      {"DimensionsDisagree", Variant, "C6 01 00 00 00 01 00 00 00 01 00 00 00 02 00 00 00", status::BadDecodingError},
      {"NestedTooDeep", Variant, deep, status::BadEncodingLimitsExceeded},
  };
  for (const TBad& bad : kBad) {
    SCOPED_TRACE(bad.Name);
    const TByteString wire = Hex(bad.Bytes);
    TUaReader reader(wire);
    // The try block sits inside the loop, so one row that fails does not hide the rows behind it.
    // An exception of another type, such as a failed allocation, is not caught here and fails the
    // test.
    try {
      // The type of the local variable selects the Read overload; the value itself is never looked
      // at.
      switch (bad.As) {
        case Int32: {
          int32_t number = 0;
          reader.Read(number);
          break;
        }
        case String: {
          std::string text;
          reader.Read(text);
          break;
        }
        case NodeId: {
          TNodeId id;
          reader.Read(id);
          break;
        }
        case Variant: {
          TVariant variant;
          reader.Read(variant);
          break;
        }
      }
      ADD_FAILURE() << "decoded";
    } catch (const EUaError& e) {
      // Compares the names of the codes so that a failure prints words instead of two numbers.
      EXPECT_EQ(StatusCodeName(e.Code()), StatusCodeName(bad.Code)) << e.what();
    }
  }
}

TEST(UaBinaryVectors, ElementBudgetBoundsWhatOneMessageAllocates) {
  // Many small arrays, each within its own limit, together beyond the
  // message's element budget.
  TByteString bytes;
  TUaWriter writer(bytes);
  // 64 arrays of 100 Booleans make 6400 elements against a budget of 1000. Each array alone would
  // fit, so only a count kept across the whole message can refuse this.
  std::vector<TVariant> arrays(64, TVariant::Array(TBuiltin::Boolean, std::vector<TScalar>(100, TScalar(true))));
  writer.Write(arrays);
  TUaLimits limits;
  limits.MaxTotalElements = 1000;
  TUaReader reader(bytes, limits);
  std::vector<TVariant> read;
  try {
    reader.Read(read);
    FAIL() << "decoded";
  } catch (const EUaError& e) {
    EXPECT_EQ(e.Code(), status::BadEncodingLimitsExceeded);
  }
  // Built without limits of its own, this reader works under the default ones, which still exist:
  // the malformed cases above meet them. That it decodes the same bytes proves them well-formed,
  // and that the refusal before came from the lowered budget.
  TUaReader unlimited(bytes);
  unlimited.Read(read);
  EXPECT_EQ(read.size(), 64u);
  EXPECT_EQ(read[63].Values.size(), 100u);
}

// A whole request as a client stack sends it: the encoding id, the header
// and the fields in order.
TEST(UaBinaryMessages, OpenSecureChannelRequestMatchesItsWireBytes) {
  const TByteString wire = Hex(
      "01 00 BE 01"                          // encoding id 446
      "00 00"                                // authentication token null
      "00 80 3E D5 DE B1 9D 01"              // timestamp 1970
      "2A 00 00 00"                          // request handle 42
      "00 00 00 00"                          // return diagnostics
      "FF FF FF FF"                          // audit entry id null
      "10 27 00 00"                          // timeout hint 10000
      "00 00 00"                             // additional header none
      "00 00 00 00"                          // client protocol version
      "01 00 00 00"                          // renew
      "03 00 00 00"                          // SignAndEncrypt
      "02 00 00 00 AA BB"                    // client nonce
      "80 EE 36 00");                        // requested lifetime 3600000
  // Set by PeekMessageType to the first byte behind the encoding id, where the request's own
  // fields begin. Decode expects to start there and would take the id for the header otherwise.
  std::size_t offset = 0;
  ASSERT_EQ(PeekMessageType(wire.data(), wire.size(), offset), TOpenSecureChannelRequest::kTypeId);
  const auto request = Decode<TOpenSecureChannelRequest>(wire.data() + offset, wire.size() - offset);
  EXPECT_EQ(request.RequestHeader.RequestHandle, 42u);
  EXPECT_EQ(request.RequestHeader.Timestamp.ToUnixMs(), 0);
  EXPECT_EQ(request.RequestHeader.TimeoutHint, 10000u);
  EXPECT_EQ(request.RequestType, TSecurityTokenRequestType::Renew);
  EXPECT_EQ(request.SecurityMode, TMessageSecurityMode::SignAndEncrypt);
  EXPECT_EQ(request.ClientNonce, (TByteString{0xAA, 0xBB}));
  EXPECT_EQ(request.RequestedLifetime, 3600000u);
  // Bytes behind the last field are a fault, not ignored.
  TByteString longer(wire.begin() + static_cast<std::ptrdiff_t>(offset), wire.end());
  // One surplus zero behind a body that has just decoded well, so the extra byte is the sole cause
  // of the throw.
  longer.push_back(0);
  EXPECT_THROW(Decode<TOpenSecureChannelRequest>(longer), EUaError);
}

// Structures that carry others inside extension objects and arrays come
// back whole: the nesting the subscription, event and history services use.
TEST(UaBinaryMessages, NestedServiceStructuresSurviveTheRoundTrip) {
  // The filter asks for events with a severity of at least 500. The operand order carries the
  // meaning: the attribute comes first and the literal second, so swapping them would turn the
  // comparison round.
  TEventFilter filter;
  TSimpleAttributeOperand severity;
  severity.TypeDefinitionId = TNodeId(0, id::BaseEventType);
  severity.BrowsePath = {TQualifiedName{0, "Severity"}};
  filter.SelectClauses = {severity};
  TContentFilterElement element;
  element.FilterOperator = TFilterOperator::GreaterThanOrEqual;
  element.FilterOperands = {MakeExtensionObject(severity),
                            MakeExtensionObject(TLiteralOperand{TVariant(TScalar(uint16_t{500}))})};
  filter.WhereClause.Elements = {element};

  TCreateMonitoredItemsRequest request;
  request.RequestHeader.RequestHandle = 9;
  request.SubscriptionId = 3;
  request.TimestampsToReturn = TTimestampsToReturn::Both;
  TMonitoredItemCreateRequest item;
  item.ItemToMonitor.NodeId = TNodeId(0, id::Server);
  item.ItemToMonitor.AttributeId = attr::EventNotifier;
  // This makes extension objects inside an extension object: the operands are wrapped within the
  // filter, and the filter is wrapped again within the item's parameters.
  item.RequestedParameters.Filter = MakeExtensionObject(filter);
  item.RequestedParameters.QueueSize = 10;
  request.ItemsToCreate = {item};

  // EncodeMessage puts the encoding id in front of the body, so the id has to be peeked off before
  // decoding. Encode, used for the publish response below, writes the body alone and its result
  // goes straight into Decode.
  const TByteString message = EncodeMessage(request);
  std::size_t offset = 0;
  ASSERT_EQ(PeekMessageType(message.data(), message.size(), offset), TCreateMonitoredItemsRequest::kTypeId);
  const auto back = Decode<TCreateMonitoredItemsRequest>(message.data() + offset, message.size() - offset);
  ASSERT_EQ(back.ItemsToCreate.size(), 1u);
  EXPECT_EQ(back.TimestampsToReturn, TTimestampsToReturn::Both);
  const auto& parameters = back.ItemsToCreate[0].RequestedParameters;
  EXPECT_EQ(parameters.QueueSize, 10u);
  ASSERT_TRUE(IsExtensionObjectOf<TEventFilter>(parameters.Filter));
  const auto backFilter = ExtensionObjectOf<TEventFilter>(parameters.Filter);
  ASSERT_EQ(backFilter.WhereClause.Elements.size(), 1u);
  const auto& operands = backFilter.WhereClause.Elements[0].FilterOperands;
  ASSERT_EQ(operands.size(), 2u);
  EXPECT_EQ(ExtensionObjectOf<TSimpleAttributeOperand>(operands[0]).BrowsePath[0].Name, "Severity");
  EXPECT_EQ(ExtensionObjectOf<TLiteralOperand>(operands[1]).Value, TVariant(TScalar(uint16_t{500})));
  // Unpacking checks the type id the object carries. Asked for another structure it throws, and
  // does not read a literal's bytes as an element operand.
  EXPECT_THROW(ExtensionObjectOf<TElementOperand>(operands[1]), EUaError);

  // A publish response with a data change and an event list.
  TPublishResponse publish;
  publish.SubscriptionId = 3;
  publish.AvailableSequenceNumbers = {1, 2};
  TDataChangeNotification change;
  TMonitoredItemNotification notification;
  notification.ClientHandle = 77;
  notification.Value.Value = TVariant(TScalar(21.5));
  notification.Value.SourceTimestamp = TDateTime::FromUnixMs(1700000000000);
  change.MonitoredItems = {notification};
  TEventNotificationList events;
  events.Events = {TEventFieldList{5, {TVariant(TScalar(uint16_t{700})), TVariant(TScalar(TLocalizedText{"", "high"}))}}};
  // Two notifications of different types share one list; the type id of each extension object
  // tells the receiver which structure to unpack.
  publish.NotificationMessage.NotificationData = {MakeExtensionObject(change), MakeExtensionObject(events)};
  const auto publishBack = Decode<TPublishResponse>(Encode(publish));
  ASSERT_EQ(publishBack.NotificationMessage.NotificationData.size(), 2u);
  const auto changeBack = ExtensionObjectOf<TDataChangeNotification>(publishBack.NotificationMessage.NotificationData[0]);
  EXPECT_EQ(changeBack.MonitoredItems[0].ClientHandle, 77u);
  // Compares the whole data value, so the source timestamp has to survive along with the 21.5.
  EXPECT_EQ(changeBack.MonitoredItems[0].Value, notification.Value);
  const auto eventsBack = ExtensionObjectOf<TEventNotificationList>(publishBack.NotificationMessage.NotificationData[1]);
  EXPECT_EQ(eventsBack.Events[0].EventFields[1], TVariant(TScalar(TLocalizedText{"", "high"})));
}

}  // namespace
}  // namespace mrl::uabinarytest
