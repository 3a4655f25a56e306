#pragma once
// The value types the station's OPC interfaces carry, and FILETIME: 100 ns
// ticks since 1601-01-01 UTC, converted from and to Unix milliseconds
// directly, so an instant never moves with the zone's offset.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace mrl::com {

enum TVarType : uint16_t {
  VT_EMPTY = 0,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R8 = 5,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_BOOL = 11,
  VT_I8 = 20,
};

// The text of a BSTR value: one pointer, nothing allocated when empty, so
// a variant stays small (a history read hands out millions of them).
class TVariantText {
 public:
  TVariantText() = default;
  TVariantText(std::u16string aText)  // NOLINT: a text is a variant text
      : FText(aText.empty() ? nullptr : std::make_unique<std::u16string>(std::move(aText))) {}
  TVariantText(const TVariantText& aOther) : TVariantText(aOther.Str()) {}
  TVariantText(TVariantText&&) noexcept = default;
  TVariantText& operator=(const TVariantText& aOther) {
    if (this != &aOther) *this = TVariantText(aOther);
    return *this;
  }
  TVariantText& operator=(TVariantText&&) noexcept = default;
  operator std::u16string_view() const { return FText ? std::u16string_view(*FText) : std::u16string_view(); }
  std::u16string Str() const { return FText ? *FText : std::u16string(); }
  bool empty() const { return !FText; }
  friend bool operator==(const TVariantText& aA, const TVariantText& aB) {
    return std::u16string_view(aA) == std::u16string_view(aB);
  }

 private:
  std::unique_ptr<std::u16string> FText;
};

struct TVariant {
  TVarType Type = VT_EMPTY;
  int64_t Integer = 0;  // I2, I4, I8; BOOL as -1/0
  double Real = 0;      // R8, DATE (days since 1899-12-30)
  TVariantText Text;    // BSTR

  static TVariant I2(int16_t v) { return {VT_I2, v, 0, {}}; }
  static TVariant I4(int32_t v) { return {VT_I4, v, 0, {}}; }
  static TVariant I8(int64_t v) { return {VT_I8, v, 0, {}}; }
  static TVariant R8(double v) { return {VT_R8, 0, v, {}}; }
  static TVariant Date(double v) { return {VT_DATE, 0, v, {}}; }
  static TVariant Bool(bool v) { return {VT_BOOL, v ? -1 : 0, 0, {}}; }
  static TVariant BStr(std::u16string v) { return {VT_BSTR, 0, 0, std::move(v)}; }
  bool Empty() const { return Type == VT_EMPTY; }
  friend bool operator==(const TVariant&, const TVariant&) = default;
};

struct TFileTime {
  uint32_t LowDateTime = 0;
  uint32_t HighDateTime = 0;
  uint64_t Ticks() const { return (static_cast<uint64_t>(HighDateTime) << 32) | LowDateTime; }
  static TFileTime FromTicks(uint64_t aTicks) {
    return {static_cast<uint32_t>(aTicks), static_cast<uint32_t>(aTicks >> 32)};
  }
  bool IsZero() const { return Ticks() == 0; }
  friend bool operator==(const TFileTime&, const TFileTime&) = default;
};

// Milliseconds are kept; times before 1601 become 0.
TFileTime FileTimeFromUnixMs(int64_t aUnixMs);
int64_t UnixMsFromFileTime(const TFileTime& aFileTime);

// The automation date of a UTC instant (days since 1899-12-30 00:00 UTC),
// and back to the millisecond.
double OleDateFromUnixMs(int64_t aUnixMs);
int64_t UnixMsFromOleDate(double aDate);

}  // namespace mrl::com
