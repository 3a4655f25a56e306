#pragma once
// The OPC UA binary encoding of the built-in types and of structures that
// list their fields (MRL_UA_FIELDS), as a writer that appends to a byte
// string and a reader over received bytes. The reader checks every length
// and count against what is left of the bytes and against its limits, and
// bounds the nesting of variants, data values and diagnostics, so a hostile
// message costs at most a fixed multiple of its own size.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "opcserver/ua/UaTypes.h"

// Declares the fields of a structure in their wire order.
#define MRL_UA_FIELDS(...)                                     \
  template <class F>                                           \
  void Fields(F&& aVisit) {                                    \
    aVisit(__VA_ARGS__);                                       \
  }                                                            \
  template <class F>                                           \
  void Fields(F&& aVisit) const {                              \
    aVisit(__VA_ARGS__);                                       \
  }

namespace mrl::ua {

template <class T>
concept CUaStructure = requires(T& aValue) { aValue.Fields([](auto&...) {}); };

// A structure with its own encoding id (a request, a response, a token, a
// filter, a notification).
template <class T>
concept CUaEncodable = CUaStructure<T> && requires { T::kTypeId; };

struct TUaLimits {
  // Bytes of one string, byte string or xml element.
  std::size_t MaxStringLength = 1u << 24;
  // Elements of one array.
  std::size_t MaxArrayLength = 1u << 17;
  // Array elements in all of one message: bounds the memory a message of
  // one-byte elements can make the reader allocate.
  std::size_t MaxTotalElements = 1u << 20;
  // Variants in variants, data values in variants, diagnostics in diagnostics.
  int MaxDepth = 16;
};

class TUaWriter {
 public:
  TUaWriter() = default;
  explicit TUaWriter(TByteString& aInto) : out_(&aInto) {}

  TByteString& Bytes() { return *out_; }
  std::size_t Size() const { return out_->size(); }

  void Write(bool aValue) { out_->push_back(aValue ? 1 : 0); }
  void Write(int8_t aValue) { out_->push_back(static_cast<uint8_t>(aValue)); }
  void Write(uint8_t aValue) { out_->push_back(aValue); }
  void Write(int16_t aValue) { Little(static_cast<uint16_t>(aValue), 2); }
  void Write(uint16_t aValue) { Little(aValue, 2); }
  void Write(int32_t aValue) { Little(static_cast<uint32_t>(aValue), 4); }
  void Write(uint32_t aValue) { Little(aValue, 4); }
  void Write(int64_t aValue) { Little(static_cast<uint64_t>(aValue), 8); }
  void Write(uint64_t aValue) { Little(aValue, 8); }
  void Write(float aValue);
  void Write(double aValue);
  // An empty string goes out as empty (length 0), an empty byte string as
  // null (length -1): nonces, certificates and signatures that are absent.
  void Write(const std::string& aValue);
  void Write(const char* aValue) { Write(std::string(aValue)); }
  void Write(const TByteString& aValue);
  void Write(const TNullableString& aValue) {
    if (aValue.Value.empty())
      Write(int32_t{-1});
    else
      Write(aValue.Value);
  }
  void Write(TDateTime aValue) { Write(aValue.Ticks); }
  void Write(const TGuid& aValue);
  void Write(const TXmlElement& aValue) { Write(aValue.Xml); }
  void Write(const TNodeId& aValue);
  void Write(const TExpandedNodeId& aValue);
  void Write(TStatus aValue) { Write(aValue.Code); }
  void Write(const TQualifiedName& aValue);
  void Write(const TLocalizedText& aValue);
  void Write(const TExtensionObject& aValue);
  void Write(const TDataValue& aValue);
  void Write(const TVariant& aValue);
  void Write(const TDiagnosticInfo& aValue);
  void WriteScalar(TBuiltin aType, const TScalar& aValue);

  template <class E>
    requires std::is_enum_v<E>
  void Write(E aValue) {
    Write(static_cast<int32_t>(aValue));
  }
  template <class T>
    requires(!std::same_as<T, uint8_t>)
  void Write(const std::vector<T>& aValues) {
    if (aValues.size() > 0x7FFFFFFFu) throw EUaError(status::BadEncodingLimitsExceeded, "array too long");
    Write(static_cast<int32_t>(aValues.size()));
    for (const T& value : aValues) Write(value);
  }
  template <CUaStructure T>
  void Write(const T& aValue) {
    aValue.Fields([this](const auto&... aField) { (this->Write(aField), ...); });
  }

  // Raw bytes (already encoded).
  void Append(const uint8_t* aData, std::size_t aSize) { out_->insert(out_->end(), aData, aData + aSize); }

 private:
  void Little(uint64_t aValue, int aBytes) {
    for (int i = 0; i < aBytes; ++i) out_->push_back(static_cast<uint8_t>(aValue >> (8 * i)));
  }
  TByteString own_;
  TByteString* out_ = &own_;
};

class TUaReader {
 public:
  TUaReader(const uint8_t* aData, std::size_t aSize, const TUaLimits& aLimits = {})
      : at_(aData), end_(aData + aSize), limits_(aLimits) {}
  explicit TUaReader(const TByteString& aBytes, const TUaLimits& aLimits = {})
      : TUaReader(aBytes.data(), aBytes.size(), aLimits) {}

  std::size_t Remaining() const { return static_cast<std::size_t>(end_ - at_); }
  const uint8_t* Position() const { return at_; }
  // Raises BadDecodingError unless every byte was read.
  void ExpectEnd() const;

  void Read(bool& aValue) { aValue = Take(1)[0] != 0; }
  void Read(int8_t& aValue) { aValue = static_cast<int8_t>(Take(1)[0]); }
  void Read(uint8_t& aValue) { aValue = Take(1)[0]; }
  void Read(int16_t& aValue) { aValue = static_cast<int16_t>(Little(2)); }
  void Read(uint16_t& aValue) { aValue = static_cast<uint16_t>(Little(2)); }
  void Read(int32_t& aValue) { aValue = static_cast<int32_t>(Little(4)); }
  void Read(uint32_t& aValue) { aValue = static_cast<uint32_t>(Little(4)); }
  void Read(int64_t& aValue) { aValue = static_cast<int64_t>(Little(8)); }
  void Read(uint64_t& aValue) { aValue = Little(8); }
  void Read(float& aValue);
  void Read(double& aValue);
  // A null string or byte string reads as empty.
  void Read(std::string& aValue);
  void Read(TByteString& aValue);
  void Read(TNullableString& aValue) { Read(aValue.Value); }
  void Read(TDateTime& aValue) { Read(aValue.Ticks); }
  void Read(TGuid& aValue);
  void Read(TXmlElement& aValue) { Read(aValue.Xml); }
  void Read(TNodeId& aValue);
  void Read(TExpandedNodeId& aValue);
  void Read(TStatus& aValue) { Read(aValue.Code); }
  void Read(TQualifiedName& aValue);
  void Read(TLocalizedText& aValue);
  void Read(TExtensionObject& aValue);
  void Read(TDataValue& aValue);
  void Read(TVariant& aValue);
  void Read(TDiagnosticInfo& aValue);

  template <class E>
    requires std::is_enum_v<E>
  void Read(E& aValue) {
    int32_t raw = 0;
    Read(raw);
    aValue = static_cast<E>(raw);
  }
  template <class T>
    requires(!std::same_as<T, uint8_t>)
  void Read(std::vector<T>& aValues) {
    const std::size_t count = ArrayLength();
    aValues.clear();
    aValues.resize(count);
    for (T& value : aValues) Read(value);
  }
  template <CUaStructure T>
  void Read(T& aValue) {
    aValue.Fields([this](auto&... aField) { (this->Read(aField), ...); });
  }

  // The count of an array (-1, null, is 0), checked against the limits and
  // the bytes left (every element takes at least one byte).
  std::size_t ArrayLength();

 private:
  const uint8_t* Take(std::size_t aCount);
  uint64_t Little(int aBytes);
  TScalar ReadScalar(TBuiltin aType);
  struct TDepth {
    explicit TDepth(TUaReader& aReader);
    ~TDepth() { --reader_.depth_; }
    TUaReader& reader_;
  };

  const uint8_t* at_;
  const uint8_t* end_;
  TUaLimits limits_;
  std::size_t elements_ = 0;
  int depth_ = 0;
};

// A structure's bytes and back; Decode raises EUaError unless the bytes are
// exactly one structure.
template <CUaStructure T>
TByteString Encode(const T& aValue) {
  TByteString bytes;
  TUaWriter writer(bytes);
  writer.Write(aValue);
  return bytes;
}
template <CUaStructure T>
T Decode(const uint8_t* aData, std::size_t aSize, const TUaLimits& aLimits = {}) {
  TUaReader reader(aData, aSize, aLimits);
  T value;
  reader.Read(value);
  reader.ExpectEnd();
  return value;
}
template <CUaStructure T>
T Decode(const TByteString& aBytes, const TUaLimits& aLimits = {}) {
  return Decode<T>(aBytes.data(), aBytes.size(), aLimits);
}

// A service message: the encoding id as a NodeId, then the structure.
template <CUaEncodable T>
TByteString EncodeMessage(const T& aValue) {
  TByteString bytes;
  TUaWriter writer(bytes);
  writer.Write(TNodeId(0, T::kTypeId));
  writer.Write(aValue);
  return bytes;
}
// The encoding id at the start of a service message (0 when not a numeric
// id of namespace 0); aBodyOffset gets where the structure starts.
uint32_t PeekMessageType(const uint8_t* aData, std::size_t aSize, std::size_t& aBodyOffset);

// Known structures inside extension objects.
template <CUaEncodable T>
TExtensionObject MakeExtensionObject(const T& aValue) {
  TExtensionObject object;
  object.TypeId = TNodeId(0, T::kTypeId);
  object.Encoding = TExtensionObject::TEncoding::Binary;
  object.Body = Encode(aValue);
  return object;
}
template <CUaEncodable T>
bool IsExtensionObjectOf(const TExtensionObject& aObject) {
  return aObject.Encoding == TExtensionObject::TEncoding::Binary && aObject.TypeId == TNodeId(0, T::kTypeId);
}
// The structure in aObject; raises EUaError (BadDecodingError) when it holds
// another type or its body does not decode.
template <CUaEncodable T>
T ExtensionObjectOf(const TExtensionObject& aObject, const TUaLimits& aLimits = {}) {
  if (!IsExtensionObjectOf<T>(aObject))
    throw EUaError(status::BadDecodingError, "extension object of type " + aObject.TypeId.ToString());
  return Decode<T>(aObject.Body, aLimits);
}

}  // namespace mrl::ua
