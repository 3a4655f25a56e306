#pragma once
// The OPC UA binary encoding of what the client sends and decodes: little-
// endian numbers, strings, node ids, variants, data values and the rest of
// the built-in types a response carries. The reader checks every length
// against what is left and against a cap, and never recurses without bound;
// a short or hostile answer is a decoding error, never a read past the end.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "opcserver/client/UaClientSession.h"

namespace mrl::ua {

class EUaDecodingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A node id as the client keeps it: numeric, string, GUID or opaque.
struct TUaClientNodeId {
  enum class TKind : uint8_t { Numeric, String, Guid, Opaque } Kind = TKind::Numeric;
  uint16_t Namespace = 0;
  uint32_t Numeric = 0;
  std::string Text;  // string id, 16 GUID bytes or the opaque bytes
  bool IsNull() const { return Kind == TKind::Numeric && Namespace == 0 && Numeric == 0; }
  static TUaClientNodeId Number(uint32_t aId, uint16_t aNamespace = 0) {
    TUaClientNodeId id;
    id.Numeric = aId;
    id.Namespace = aNamespace;
    return id;
  }
};

// "i=85", "ns=1;s=Temperature", "ns=2;g=…", "ns=3;b=base64"; false for
// anything else.
bool ParseUaNodeId(const std::string& aText, TUaClientNodeId& aId);
std::string UaNodeIdText(const TUaClientNodeId& aId);

// 100 ns ticks since 1601 and Unix ms; 0 and the minimum stay "absent".
int64_t UaDateTimeFromUnixMs(int64_t aMs);
int64_t UnixMsFromUaDateTime(int64_t aTicks);

class TUaClientWriter {
 public:
  std::vector<uint8_t>& Bytes() { return FBytes; }
  void Byte(uint8_t v) { FBytes.push_back(v); }
  void Boolean(bool v) { Byte(v ? 1 : 0); }
  void UInt16(uint16_t v) { Raw(&v, 2); }
  void UInt32(uint32_t v) { Raw(&v, 4); }
  void Int32(int32_t v) { Raw(&v, 4); }
  void Int64(int64_t v) { Raw(&v, 8); }
  void Double(double v) { Raw(&v, 8); }
  void String(const std::string& v) {
    Int32(static_cast<int32_t>(v.size()));
    FBytes.insert(FBytes.end(), v.begin(), v.end());
  }
  void NullString() { Int32(-1); }
  void ByteString(const std::vector<uint8_t>& v) {
    if (v.empty()) {
      Int32(-1);
      return;
    }
    Int32(static_cast<int32_t>(v.size()));
    FBytes.insert(FBytes.end(), v.begin(), v.end());
  }
  void NodeId(const TUaClientNodeId& aId);
  // An extension object's type id and body.
  void ExtensionObject(uint32_t aEncodingId, const std::vector<uint8_t>& aBody) {
    NodeId(TUaClientNodeId::Number(aEncodingId));
    Byte(1);
    Int32(static_cast<int32_t>(aBody.size()));
    FBytes.insert(FBytes.end(), aBody.begin(), aBody.end());
  }
  void EmptyExtensionObject() {
    NodeId(TUaClientNodeId());
    Byte(0);
  }
  void QualifiedNameNull() {
    UInt16(0);
    NullString();
  }
  void Raw(const void* aData, std::size_t aSize) {
    const auto* p = static_cast<const uint8_t*>(aData);
    FBytes.insert(FBytes.end(), p, p + aSize);
  }

 private:
  std::vector<uint8_t> FBytes;
};

class TUaClientReader {
 public:
  // Caps on what one answer may announce: a string's bytes, an array's elements.
  static constexpr std::size_t kMaxString = 16u << 20, kMaxArray = 1u << 20;
  static constexpr int kMaxDepth = 8;

  TUaClientReader(const uint8_t* aData, std::size_t aSize) : FData(aData), FSize(aSize) {}
  explicit TUaClientReader(const std::vector<uint8_t>& aBytes) : TUaClientReader(aBytes.data(), aBytes.size()) {}

  std::size_t Left() const { return FSize - FPos; }
  std::size_t Position() const { return FPos; }
  const uint8_t* Here() const { return FData + FPos; }
  void Skip(std::size_t aCount) {
    Need(aCount);
    FPos += aCount;
  }

  uint8_t Byte() {
    Need(1);
    return FData[FPos++];
  }
  bool Boolean() { return Byte() != 0; }
  uint16_t UInt16() { return Fixed<uint16_t>(); }
  uint32_t UInt32() { return Fixed<uint32_t>(); }
  int32_t Int32() { return Fixed<int32_t>(); }
  int64_t Int64() { return Fixed<int64_t>(); }
  uint64_t UInt64() { return Fixed<uint64_t>(); }
  float Float() { return Fixed<float>(); }
  double Double() { return Fixed<double>(); }
  std::string String();
  std::vector<uint8_t> ByteString();
  // An array's length: -1 and 0 are empty; more than the cap, or than the
  // bytes left could hold at aMinElement bytes each, is an error.
  std::size_t ArrayLength(std::size_t aMinElement = 1);
  TUaClientNodeId NodeId();
  // An expanded node id; the namespace URI and server index are dropped.
  TUaClientNodeId ExpandedNodeId();
  std::string QualifiedName();  // the name; the namespace index is dropped
  std::string LocalizedText();  // the text
  void DiagnosticInfo(int aDepth = 0);
  // The type id and the body of an extension object (empty when it has none).
  uint32_t ExtensionObject(std::vector<uint8_t>& aBody);
  TUaValue Variant(int aDepth = 0);
  TUaDataValue DataValue(int aDepth = 0);
  uint32_t StatusCode() { return UInt32(); }
  int64_t DateTime() { return Int64(); }

 private:
  void Need(std::size_t aCount) const {
    if (aCount > FSize - FPos) throw EUaDecodingError("The OPC UA message ends early");
  }
  template <class T>
  T Fixed() {
    Need(sizeof(T));
    T v;
    std::memcpy(&v, FData + FPos, sizeof(T));
    FPos += sizeof(T);
    return v;
  }
  void Scalar(uint8_t aType, TUaValue& aValue, bool aKeep, int aDepth);

  const uint8_t* FData;
  std::size_t FSize;
  std::size_t FPos = 0;
  uint8_t FLastNodeIdFlags = 0;
};

}  // namespace mrl::ua
