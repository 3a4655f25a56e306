// Do maker's-protocol parameters decode instrument memory, transform, format, persist and copy their settings correctly?
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/CoreClasses.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/LanguageManager.h"
#include "core/TalvoParameter.h"
#include "core/Threshold.h"
#include "support/TestKinds.h"

namespace mrl {
namespace {

using talvotest::TDeviceTalvoProtocol;
using talvotest::TModelDevice;

// Owns a device with one channel, for tests where a parameter's behaviour depends on the device it
// belongs to. Tests that need no owner construct parameters with nullptr instead.
template <class D>
struct TDeviceWithChannel {
  std::unique_ptr<D> Device = std::make_unique<D>();
  // Points to the channel owned by Device and is valid only as long as Device lives.
  TChannel* Channel = nullptr;
  TDeviceWithChannel() {
    Device->Channels().push_back(std::make_unique<TChannel>(Device.get()));
    Channel = Device->Channels().back().get();
  }
  template <class P>
  P* Add() {
    // The channel owns the new parameter and is also passed to it as its owner. The returned
    // pointer stays valid when more parameters are added, because the list holds pointers and not
    // the objects themselves. The static_cast is sound since the last element was just made as a
    // P.
    Channel->Parameters().push_back(std::make_unique<P>(Channel));
    return static_cast<P*>(Channel->Parameters().back().get());
  }
};

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Decoding

struct IntegerCase {
  const char* Name;
  Bytes Memory;
  // Valid from 0 up to the buffer length minus Size. In a 4-byte buffer, offset 3 with size 2 and
  // offset 4 with size 1 are both out of range.
  int64_t Offset;
  // Only 1, 2, 4 and 8 are accepted. The type is signed, so a negative size is possible and must
  // be refused as InvalidSize.
  int32_t Size;
  // Chooses zero or sign extension to 64 bits. It makes no difference for 8 bytes, which already
  // fill the result.
  bool Unsigned;
  // Taken modulo 64: 64 shifts by nothing and 65 by one. A plain C++ shift by 64 or more would be
  // undefined.
  uint8_t RightShift;
  uint64_t Mask;
  TTalvoDecodeResult Result;
  // For failing cases this is 0, the value set before the call, so those rows check that a failed
  // decode leaves the output alone.
  int64_t Value;
};

// Pins the order of the steps: bytes are joined little-endian, extended to 64 bits, shifted right
// as unsigned and masked last. For example, FF FF read as signed becomes -1, that is 64 one bits,
// and a shift by 4 leaves 60 of them. Bytes 34 12 give 0x1234, a shift by 8 gives 0x12, and the
// mask 0xFF keeps it.
TEST(TalvoDecoding, IntegerWidthsSignShiftMaskAndBounds) {
  // A mask of all ones changes nothing, so cases that use it test only the other steps.
  constexpr uint64_t all = UINT64_MAX;
  const IntegerCase cases[] = {
      {"1 byte unsigned", {0x80}, 0, 1, true, 0, all, TTalvoDecodeResult::Ok, 128},
      {"1 byte signed", {0x80}, 0, 1, false, 0, all, TTalvoDecodeResult::Ok, -128},
      {"2 bytes signed -1", {0xFF, 0xFF}, 0, 2, false, 0, all, TTalvoDecodeResult::Ok, -1},
      {"2 bytes unsigned", {0xFF, 0xFF}, 0, 2, true, 0, all, TTalvoDecodeResult::Ok, 0xFFFF},
      {"shift is unsigned", {0xFF, 0xFF}, 0, 2, false, 4, all, TTalvoDecodeResult::Ok,
       static_cast<int64_t>((uint64_t{1} << 60) - 1)},
      {"2 bytes signed -2", {0xFE, 0xFF}, 0, 2, false, 0, all, TTalvoDecodeResult::Ok, -2},
      {"mask after shift", {0x34, 0x12}, 0, 2, false, 8, 0xFF, TTalvoDecodeResult::Ok, 0x12},
      {"4 bytes little-endian", {0x78, 0x56, 0x34, 0x12}, 0, 4, false, 0, all, TTalvoDecodeResult::Ok,
       0x12345678},
      {"4 bytes signed minimum", {0x00, 0x00, 0x00, 0x80}, 0, 4, false, 0, all, TTalvoDecodeResult::Ok,
       INT32_MIN},
      {"4 bytes unsigned high bit", {0x00, 0x00, 0x00, 0x80}, 0, 4, true, 0, all, TTalvoDecodeResult::Ok,
       0x80000000LL},
      {"8 bytes as they are", {1, 2, 3, 4, 5, 6, 7, 8}, 0, 8, false, 0, all, TTalvoDecodeResult::Ok,
       0x0807060504030201LL},
      {"8 bytes ignore Unsigned", Bytes(8, 0xFF), 0, 8, true, 0, all, TTalvoDecodeResult::Ok, -1},
      {"shift 64 is no shift", {0x01, 0x00}, 0, 2, false, 64, all, TTalvoDecodeResult::Ok, 1},
      {"shift 65 is 1", {0x02, 0x00}, 0, 2, false, 65, all, TTalvoDecodeResult::Ok, 1},
      {"shift 63 of 8 bytes", Bytes(8, 0xFF), 0, 8, false, 63, all, TTalvoDecodeResult::Ok, 1},
      {"offset picks the bytes", {0xAA, 0xBB, 0x34, 0x12}, 2, 2, true, 0, all, TTalvoDecodeResult::Ok, 0x1234},
      {"size 3", {1, 2, 3}, 0, 3, false, 0, all, TTalvoDecodeResult::InvalidSize, 0},
      {"size 0", {1}, 0, 0, false, 0, all, TTalvoDecodeResult::InvalidSize, 0},
      {"negative size", {1}, 0, -4, false, 0, all, TTalvoDecodeResult::InvalidSize, 0},
      {"short buffer", {1, 2, 3}, 0, 4, false, 0, all, TTalvoDecodeResult::OutOfRange, 0},
      {"past the end", {1, 2, 3, 4}, 3, 2, false, 0, all, TTalvoDecodeResult::OutOfRange, 0},
      {"offset at the end", {1, 2, 3, 4}, 4, 1, false, 0, all, TTalvoDecodeResult::OutOfRange, 0},
      {"negative offset", {1, 2, 3, 4}, -1, 1, false, 0, all, TTalvoDecodeResult::OutOfRange, 0},
      {"huge offset", {1, 2, 3, 4}, INT64_MAX, 8, false, 0, all, TTalvoDecodeResult::OutOfRange, 0},
      {"empty buffer", {}, 0, 1, false, 0, all, TTalvoDecodeResult::OutOfRange, 0},
  };
  // The case with offset INT64_MAX and size 8 is there for the bounds check: the sum of the two
  // does not fit in int64_t, so offset plus size cannot simply be compared with the buffer length.
  for (const IntegerCase& c : cases) {
    // Reset for each case, so that a value left by an earlier case cannot pass as the result of a
    // failed one.
    int64_t value = 0;
    EXPECT_EQ(DecodeTalvoInteger(c.Memory, c.Offset, c.Size, c.Unsigned, c.RightShift, c.Mask, value), c.Result)
        << c.Name;
    EXPECT_EQ(value, c.Value) << c.Name;
  }
}

TEST(TalvoDecoding, FloatsAreLittleEndianIeee) {
  double value = 0.0;
  // 1.5f and -2.25 in little-endian order, behind one leading byte.
  const Bytes single{0xEE, 0x00, 0x00, 0xC0, 0x3F};
  // The bytes form 0x3FC00000, which is 1.5. Starting at offset 1 also shows that the value need
  // not be aligned in the buffer.
  ASSERT_EQ(DecodeTalvoDouble(single, 1, 4, value), TTalvoDecodeResult::Ok);
  EXPECT_EQ(value, 1.5);
  // Read from the last byte to the first this is 0xC002000000000000: negative sign, exponent 1 and
  // fraction 1.125, so -2 * 1.125 = -2.25.
  const Bytes dbl{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0xC0};
  ASSERT_EQ(DecodeTalvoDouble(dbl, 0, 8, value), TTalvoDecodeResult::Ok);
  EXPECT_EQ(value, -2.25);
  // A single NaN widens to a double NaN; the decoder passes it on.
  const Bytes nan{0x00, 0x00, 0xC0, 0x7F};
  ASSERT_EQ(DecodeTalvoDouble(nan, 0, 4, value), TTalvoDecodeResult::Ok);
  EXPECT_TRUE(std::isnan(value));

  // A marker none of the following calls may overwrite, because all of them fail.
  value = 7.0;
  // Two bytes are a valid integer size but not a floating point one; only 4 and 8 are accepted
  // here.
  EXPECT_EQ(DecodeTalvoDouble(dbl, 0, 2, value), TTalvoDecodeResult::InvalidSize);
  EXPECT_EQ(DecodeTalvoDouble(dbl, 0, 1, value), TTalvoDecodeResult::InvalidSize);
  EXPECT_EQ(DecodeTalvoDouble(dbl, 1, 8, value), TTalvoDecodeResult::OutOfRange);
  EXPECT_EQ(DecodeTalvoDouble(dbl, -4, 4, value), TTalvoDecodeResult::OutOfRange);
  // Adding 4 to this offset would overflow int64_t, so it must be refused without forming that
  // sum.
  EXPECT_EQ(DecodeTalvoDouble(single, INT64_MAX - 2, 4, value), TTalvoDecodeResult::OutOfRange);
  EXPECT_EQ(value, 7.0);
}

TEST(TalvoDecoding, ParameterStoresOrFallsIntoError) {
  TTalvoIntegerParameter integer(nullptr);
  // The arguments are the memory letter, the address, the size in bytes and whether statistics are
  // available.
  integer.InitializeParameter('R', 0, 2, false);
  integer.SetRightShift(8);
  integer.SetMask(0xFF);
  const Bytes memory{0x00, 0x00, 0x34, 0x12};
  // The two bytes at offset 2 are 34 12, giving 0x1234; the shift by 8 and the mask 0xFF set above
  // leave 0x12. The parameter passes its own size, shift and mask to the decoding.
  EXPECT_EQ(integer.DecodeMemory(memory, 2), TTalvoDecodeResult::Ok);
  EXPECT_EQ(integer.RawValue(), 0x12);
  EXPECT_FALSE(integer.Error());

  // Out of the buffer: the previous value stays, the parameter is in error.
  EXPECT_EQ(integer.DecodeMemory(memory, 3), TTalvoDecodeResult::OutOfRange);
  EXPECT_EQ(integer.RawValue(), 0x12);
  EXPECT_TRUE(integer.Error());

  TTalvoDoubleParameter dbl(nullptr);
  dbl.InitializeParameter('R', 0, 2, false);
  // Gives the parameter a known value, so the check after the failed decode can tell "kept" from
  // "reset to zero".
  dbl.SetValue(3.0);
  // Size 2 was accepted by InitializeParameter; it is refused only when the memory is decoded as a
  // floating point number.
  EXPECT_EQ(dbl.DecodeMemory(memory), TTalvoDecodeResult::InvalidSize);
  EXPECT_EQ(dbl.RawValue(), 3.0);
  EXPECT_TRUE(dbl.Error());
  // The reading device gives the text.
  EXPECT_EQ(dbl.ErrorString(), "");
}

TEST(TalvoDoubleParameter, NonFiniteValueIsStoredAndPutsTheParameterInError) {
  // The language is state of a single shared manager, so the test sets the one it expects and does
  // not rely on what ran before.
  TLanguageManager::GetInstance().SetLanguage(TLanguage::Russian);
  for (const double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
    TTalvoDoubleParameter p(nullptr);
    // An earlier text must be replaced by the message about the value, not kept or joined to it.
    p.SetErrorString("earlier");
    p.SetValue(bad);
    EXPECT_TRUE(p.Error());
    EXPECT_EQ(p.ErrorString(), "Значение не является числом с плавающей точкой!");
    // NaN is not equal to itself, so the stored value is compared by its kind; the infinities are
    // also compared directly below.
    EXPECT_EQ(std::isnan(p.RawValue()), std::isnan(bad));  // stored all the same
    if (!std::isnan(bad)) {
      EXPECT_EQ(p.RawValue(), bad);
    }
    // A non-finite number gives the default, empty database value instead of a number, so it does
    // not reach the measure column.
    EXPECT_EQ(p.MeasureFieldData(p.Value()).Value, TDatabaseValue());
    // A later good value does not clear the error; the next poll does.
    p.SetValue(1.0);
    // Error is sticky within one poll: one bad value marks it even when a good one follows.
    // DropErrors clears both the flag and the text.
    EXPECT_TRUE(p.Error());
    p.DropErrors();
    EXPECT_FALSE(p.Error());
    EXPECT_EQ(p.ErrorString(), "");
  }
  // Also through memory.
  TTalvoDoubleParameter p(nullptr);
  p.InitializeParameter('R', 0, 8, false);
  // Little-endian 0x7FF0000000000000, positive infinity.
  const Bytes inf{0, 0, 0, 0, 0, 0, 0xF0, 0x7F};
  // Two results must be kept apart: the bytes were decoded, so the call returns Ok, but the value
  // they hold puts the parameter in error. A caller that checks only the return code misses this.
  EXPECT_EQ(p.DecodeMemory(inf), TTalvoDecodeResult::Ok);
  EXPECT_TRUE(p.Error());

  TLanguageManager::GetInstance().SetLanguage(TLanguage::English);
  TTalvoDoubleParameter english(nullptr);
  english.SetValue(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(english.ErrorString(), "The value is not a valid floating point value!");
  // Puts the shared language back, so tests that run later in the same process do not get English
  // texts.
  TLanguageManager::GetInstance().SetLanguage(TLanguage::Russian);
}

// ---------------------------------------------------------------------------
// Transformation and texts

TEST(TalvoParameterTransformation, Polynomials) {
  // SetValue stores the raw value and Value() gives the polynomial applied to it. Coefficients are
  // ordered from the constant term up, so the default {0, 1} returns the raw value unchanged.
  TTalvoDoubleParameter dbl(nullptr);
  dbl.SetValue(-2.5);
  EXPECT_EQ(dbl.Value(), -2.5);  // [0, 1]
  dbl.SetPolynomialCoefficients({1.0, 2.0, 3.0});
  // 1 + 2 * (-2.5) + 3 * 6.25 = 14.75.
  EXPECT_DOUBLE_EQ(dbl.Value(), 1.0 - 5.0 + 18.75);
  dbl.SetPolynomialCoefficients({});
  // An empty polynomial is a sum without terms, so the result is 0 whatever the raw value; the raw
  // value itself is kept.
  EXPECT_EQ(dbl.Value(), 0.0);
  EXPECT_EQ(dbl.RawValue(), -2.5);
  EXPECT_DOUBLE_EQ(dbl.ApplyPolynomialCoefficients(2.0), 0.0);

  TTalvoIntegerParameter integer(nullptr);
  // 2^24 + 1 does not fit a float exactly and 2^53 + 1 does not fit a double, so these values come
  // back unchanged only if the integer polynomial is computed entirely in integers.
  for (const int64_t raw : {int64_t{16777217}, int64_t{-16777217}, (int64_t{1} << 53) + 1, INT64_MAX, INT64_MIN}) {
    integer.SetValue(raw);
    EXPECT_EQ(integer.Value(), raw);
  }
  integer.SetPolynomialCoefficients({1, 2, 3});
  integer.SetValue(-2);
  // 1 + 2 * (-2) + 3 * 4 = 9.
  EXPECT_EQ(integer.Value(), 1 - 4 + 12);
  // A power beyond the 64-bit range and an overflowing sum give a defined
  // value instead of undefined behaviour.
  integer.SetPolynomialCoefficients({0, 0, 1});
  integer.SetValue(int64_t{1} << 40);
  // The square of 2^40 is 2^80, far outside int64_t, and INT64_MIN is the fixed result for that.
  EXPECT_EQ(integer.Value(), INT64_MIN);
  integer.SetPolynomialCoefficients({INT64_MAX, 1});
  integer.SetValue(1);
  // INT64_MAX + 1 * 1 passes the upper limit by one and also gives INT64_MIN. The same number can
  // be a genuine result, as the identity check above shows, so it is no sure sign of overflow.
  EXPECT_EQ(integer.Value(), INT64_MIN);
}

TEST(TalvoParameterTexts, ValueStringsAndSqlLiterals) {
  TTalvoDoubleParameter dbl(nullptr);
  // Decimal is the number of places kept. It rounds the value meant for the database as well as
  // the text: 3.14159 is stored as 3.1.
  dbl.SetDecimal(1);
  dbl.SetValue(3.14159);
  EXPECT_EQ(dbl.MeasureFieldData(dbl.Value()).ColumnName, dbl.MeasureFieldName());
  EXPECT_EQ(dbl.MeasureFieldData(dbl.Value()).Value, TDatabaseValue(3.1));
  EXPECT_EQ(dbl.MeasureFieldData(-std::numeric_limits<double>::infinity()).Value, TDatabaseValue());
  dbl.SetDecimal(2);
  // MeasureFieldData formats the value it is given, not the parameter's own: 21.456 is rounded to
  // two places while the parameter still holds 3.14159.
  EXPECT_EQ(dbl.MeasureFieldData(21.456).Value, TDatabaseValue(21.46));
  dbl.SetPolynomialCoefficients({1.0, 2.0});
  dbl.SetValue(1.25);
  // 1 + 2 * 1.25 = 3.5, padded with a zero to the two places asked for. The texts show the
  // transformed value, not the raw one.
  EXPECT_EQ(dbl.InvariantValueString(), "3.50");
  EXPECT_EQ(dbl.ValueString(), "3.50");
  dbl.SetDecimal(0);
  dbl.SetPolynomialCoefficients({0.0, 1.0});
  // With no decimals 1234567.5 rounds up to 1234568.
  dbl.SetValue(1234567.5);
  EXPECT_EQ(dbl.ValueString(), "1234568");  // no digit grouping

  TTalvoIntegerParameter integer(nullptr);
  integer.SetPolynomialCoefficients({-10, 1});
  integer.SetValue(5);
  // -10 + 5 = -5; the integer texts also show the transformed value.
  EXPECT_EQ(integer.ValueString(), "-5");
  EXPECT_EQ(integer.InvariantValueString(), "-5");
  EXPECT_EQ(integer.MeasureFieldData(INT64_MIN).ColumnName, integer.MeasureFieldName());
  // The smallest 64-bit value must reach the database value as an integer, without a detour
  // through a double.
  EXPECT_EQ(integer.MeasureFieldData(INT64_MIN).Value, TDatabaseValue(INT64_MIN));
}

TEST(TalvoParameterTexts, NamesCarryTheUnits) {
  struct Case {
    const char* Name;
    const char* Symbol;
    const char* Description;
    const char* Units;
    const char* FullName;
    const char* ShortName;
  };
  // The full name is built from the name and the short name from the symbol, while description and
  // units go into both. Brackets appear only with a description, and the comma only when there is
  // text before the units, so units alone give "%" and not ", %".
  const Case cases[] = {
      {"Температура", "T", "", "°C", "Температура, °C", "T, °C"},
      {"Температура", "T", "воздух", "°C", "Температура (воздух), °C", "T (воздух), °C"},
      {"Показатель", "pX", "", "", "Показатель", "pX"},
      {"", "", "", "%", "%", "%"},
      {"", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    TTalvoIntegerParameter p(nullptr);
    p.InitializeParameter(c.Name, c.Symbol, c.Description);
    p.SetUnits(c.Units);
    EXPECT_EQ(p.FullName(), c.FullName);
    EXPECT_EQ(p.ShortName(), c.ShortName);
  }
}

// ---------------------------------------------------------------------------
// Thresholds

TEST(TalvoParameterThresholds, InnermostThreshold) {
  using D = TNumericThreshold::TDirection;
  using S = TThreshold::TSignificance;
  // Innermost means closest to the normal range: the lowest active upper threshold or the highest
  // active lower one, among those of the requested significance.
  TTalvoDoubleParameter p(nullptr);
  auto add = [&p](D direction, S significance, double value, bool active) {
    auto t = p.CreateThreshold();
    // The raw pointer is taken before the threshold is moved into the parameter's list. It still
    // points to the same object afterwards, so the tests can compare it with the search result.
    auto* d = dynamic_cast<TDoubleThreshold*>(t.get());
    d->SetDirection(direction);
    d->SetSignificance(significance);
    d->SetValue(value);
    d->SetActive(active);
    p.Thresholds().push_back(std::move(t));
    return d;
  };
  add(D::Up, S::Medium, 30, true);
  // The expected answer for Up and Medium: 30 is higher, 20 is inactive and 10 has another
  // significance.
  TDoubleThreshold* up25 = add(D::Up, S::Medium, 25, true);
  add(D::Up, S::Medium, 25, true);  // a tie: the first wins
  add(D::Up, S::Medium, 20, false);
  add(D::Up, S::High, 10, true);
  add(D::Down, S::Medium, 5, true);
  // For Down the largest value wins, so 40 comes before 5 and 1.
  TDoubleThreshold* down40 = add(D::Down, S::Medium, 40, true);
  add(D::Down, S::Medium, 1, true);
  EXPECT_EQ(p.InnermostThreshold(D::Up, S::Medium), up25);
  EXPECT_EQ(p.InnermostThreshold(D::Down, S::Medium), down40);
  // No threshold of Low significance has been added yet, and an empty selection gives null.
  EXPECT_EQ(p.InnermostThreshold(D::Up, S::Low), nullptr);
  // A value equal to the start value is never the innermost one.
  add(D::Down, S::Low, -std::numeric_limits<double>::max(), true);
  add(D::Up, S::Low, std::numeric_limits<double>::max(), true);
  // The search starts from the lowest finite double for Down and the highest for Up and takes only
  // values strictly beyond that start. A threshold set exactly to the limit is therefore treated
  // as if there were none.
  EXPECT_EQ(p.InnermostThreshold(D::Down, S::Low), nullptr);
  EXPECT_EQ(p.InnermostThreshold(D::Up, S::Low), nullptr);
  // Through the interface.
  IDoubleParameter& asInterface = p;
  // Callers that know only the interface must get the same threshold as those holding the concrete
  // type.
  EXPECT_EQ(asInterface.InnermostThreshold(D::Up, S::Medium), up25);

  TTalvoIntegerParameter integer(nullptr);
  auto addInteger = [&integer](D direction, int64_t value) {
    auto t = integer.CreateThreshold();
    auto* i = dynamic_cast<TIntegerThreshold*>(t.get());
    i->SetDirection(direction);
    i->SetSignificance(S::Low);
    i->SetValue(value);
    integer.Thresholds().push_back(std::move(t));
    return i;
  };
  // The integer search starts from the limits of int64_t, so thresholds equal to them are not
  // found either.
  addInteger(D::Up, INT64_MAX);
  addInteger(D::Down, INT64_MIN);
  EXPECT_EQ(integer.InnermostThreshold(D::Up, S::Low), nullptr);
  EXPECT_EQ(integer.InnermostThreshold(D::Down, S::Low), nullptr);
  TIntegerThreshold* up7 = addInteger(D::Up, 7);
  addInteger(D::Up, 9);
  TIntegerThreshold* downMinus3 = addInteger(D::Down, -3);
  addInteger(D::Down, -8);
  // The ignored limit thresholds do not hide real ones added later: 7 is below 9 for Up, and -3 is
  // above -8 for Down.
  EXPECT_EQ(integer.InnermostThreshold(D::Up, S::Low), up7);
  EXPECT_EQ(integer.InnermostThreshold(D::Down, S::Low), downMinus3);
}

// ---------------------------------------------------------------------------
// INI

std::vector<std::string> Keys(const TMemIniFile& ini, const std::string& section) {
  // The keys come back in the order they were written, which lets the test check the order as well
  // as the names.
  return ini.ReadSection(section);
}

TEST(TalvoParameterIni, KeysInOrderAndByteExactRoundTrip) {
  TTalvoDoubleParameter dbl(nullptr);
  dbl.InitializeParameter("Температура", "T", "воздух");
  dbl.InitializeParameter('R', 12, 4, true);
  dbl.SetFluidity(true);
  dbl.SetUnits("°C");
  dbl.SetDecimal(2);
  // 1e-7 is included because its text needs either many decimals or an exponent, and a fixed small
  // number of places would lose it.
  dbl.SetPolynomialCoefficients({-0.5, 1.25, 1e-7});

  TTalvoIntegerParameter integer(nullptr);
  integer.InitializeParameter("Сигнал", "S", "");
  integer.InitializeParameter('E', -1, 8, false);
  integer.SetUnsigned(true);
  // Larger than any useful shift but still within a byte. The stored number must be saved as it
  // is, not reduced modulo 64 as in decoding.
  integer.SetRightShift(200);
  // Above INT64_MAX, so the mask survives only if it is written and read as an unsigned number.
  integer.SetMask(UINT64_MAX - 1);
  // Both limits of int64_t, which a trip through a double would not keep exactly.
  integer.SetPolynomialCoefficients({INT64_MIN, -3, INT64_MAX});

  // Keys written for both kinds, ahead of the kind's own ones. Adding or moving a key in
  // SaveParameter changes this list and the files users already have.
  const std::vector<std::string> common{"Identifier", "GUID", "Name", "Symbol", "Description", "Active",
                                        "Fluid", "Memory", "Address", "Size", "StatisticAvailable",
                                        "Initialized", "Units"};
  struct Case {
    TParameter* Source;
    std::vector<std::string> OwnKeys;
    // Makes an empty parameter of the same kind. A plain function pointer is enough because the
    // lambdas capture nothing.
    std::unique_ptr<TParameter> (*Fresh)();
  };
  const Case cases[] = {
      {&dbl,
       {"Decimal", "PolynomialCoefficient0", "PolynomialCoefficient1", "PolynomialCoefficient2"},
       []() -> std::unique_ptr<TParameter> { return std::make_unique<TTalvoDoubleParameter>(nullptr); }},
      {&integer,
       {"Unsigned", "RightShift", "Mask", "PolynomialCoefficient0", "PolynomialCoefficient1",
        "PolynomialCoefficient2"},
       []() -> std::unique_ptr<TParameter> { return std::make_unique<TTalvoIntegerParameter>(nullptr); }},
  };
  // Each source is saved, loaded into a fresh parameter and saved again. Comparing the two texts
  // catches a setting that is written but not read back, since the second file would then show its
  // default.
  for (const Case& c : cases) {
    TMemIniFile first;
    c.Source->SaveParameter(first, "Channel0_Parameter0");
    std::vector<std::string> expected = common;
    expected.insert(expected.end(), c.OwnKeys.begin(), c.OwnKeys.end());
    EXPECT_EQ(Keys(first, "Channel0_Parameter0"), expected);

    auto copy = c.Fresh();
    copy->LoadParameter(first, "Channel0_Parameter0");
    // Loading restores the identity of the saved parameter, unlike Assign, which leaves the target
    // with a different GUID.
    EXPECT_EQ(copy->GUID(), c.Source->GUID());
    TMemIniFile second;
    copy->SaveParameter(second, "Channel0_Parameter0");
    EXPECT_EQ(second.GetText(), first.GetText());
  }

  TMemIniFile ini;
  integer.SaveParameter(ini, "S");
  EXPECT_EQ(ini.ReadString("S", "Memory", ""), "E");
  EXPECT_EQ(ini.ReadString("S", "Address", ""), "-1");
  // Flags are written as "0" and "1"; fluidity was set only on the double parameter.
  EXPECT_EQ(ini.ReadString("S", "Fluid", ""), "0");
  EXPECT_EQ(ini.ReadString("S", "Initialized", ""), "1");
  EXPECT_EQ(ini.ReadString("S", "RightShift", ""), "200");
  EXPECT_EQ(ini.ReadString("S", "Mask", ""), "18446744073709551614");
  EXPECT_EQ(ini.ReadString("S", "PolynomialCoefficient0", ""), "-9223372036854775808");
  // The identifier names the kind of parameter and is the same for all of that kind, whereas GUID
  // belongs to one object. Files depend on this constant, so changing it would make saved
  // parameters unrecognizable.
  EXPECT_EQ(ini.ReadString("S", "Identifier", ""), "{14405ADA-450F-4604-B44C-BBA0547AA7FA}");
  dbl.SaveParameter(ini, "D");
  EXPECT_EQ(ini.ReadString("D", "Identifier", ""), "{10B0B361-95B9-43E6-AF47-1DB95B6EFEEE}");
  // The separator is a point, whatever the language; reading also accepts a comma, as the
  // coefficient test below shows.
  EXPECT_EQ(ini.ReadString("D", "PolynomialCoefficient1", ""), "1.25");

  // A parameter that was never bound has no memory letter; it survives too.
  TTalvoIntegerParameter fresh(nullptr);
  TMemIniFile a;
  fresh.SaveParameter(a, "P");
  TTalvoIntegerParameter reloaded(nullptr);
  reloaded.LoadParameter(a, "P");
  // The letter of an unbound parameter must come back as the same character, even if it is not a
  // printable one.
  EXPECT_EQ(reloaded.Memory(), fresh.Memory());
  TMemIniFile b;
  reloaded.SaveParameter(b, "P");
  EXPECT_EQ(b.GetText(), a.GetText());
}

TEST(TalvoParameterIni, MissingKeysKeepTheCurrentValues) {
  TTalvoIntegerParameter p(nullptr);
  // Every setting gets a value other than its default, so a setting that is reset by loading shows
  // up below.
  p.InitializeParameter('R', 4, 2, true);
  p.SetUnsigned(true);
  p.SetRightShift(3);
  p.SetMask(0xF0);
  p.SetUnits("%");
  p.SetPolynomialCoefficients({2, 3});
  TMemIniFile ini;
  // Only four keys are written. The rest are absent and must leave the parameter as it is.
  ini.WriteString("P", "Address", "9");
  ini.WriteString("P", "Memory", "RAM");
  ini.WriteString("P", "Mask", "abc");
  ini.WriteString("P", "RightShift", "300");  // a byte: its low byte
  p.LoadParameter(ini, "P");
  EXPECT_EQ(p.Address(), 9);
  EXPECT_EQ(p.Memory(), 'R');
  EXPECT_EQ(p.Size(), 2);
  EXPECT_TRUE(p.StatisticAvailable());
  EXPECT_TRUE(p.Initialized());
  EXPECT_TRUE(p.Unsigned());
  // 300 - 256 = 44.
  EXPECT_EQ(p.RightShift(), 44);
  // "abc" is not a number, so the mask set above stays. A value that cannot be read is treated
  // like a missing key.
  EXPECT_EQ(p.Mask(), 0xF0u);
  EXPECT_EQ(p.Units(), "%");
  // Without PolynomialCoefficient0 in the file the whole array is left alone, including its
  // length.
  EXPECT_EQ(p.PolynomialCoefficients(), (std::vector<int64_t>{2, 3}));
}

TEST(TalvoParameterIni, CoefficientRunFromIndexZeroGivesTheLength) {
  struct Case {
    const char* Name;
    std::vector<std::pair<const char*, const char*>> Keys;
    std::vector<double> Expected;
  };
  // Index 0 decides: if its key is missing, the current array stays, here the default {0, 1}. If
  // it is present, the array is cut to that one element and grows by one for each following index
  // until the first missing key. With keys 0, 1 and 3 it ends as two elements and key 3 is
  // ignored.
  const Case cases[] = {
      {"no keys", {}, {0.0, 1.0}},
      {"only index 0", {{"PolynomialCoefficient0", "5"}}, {5.0}},
      {"index 1 without 0", {{"PolynomialCoefficient1", "7"}}, {0.0, 1.0}},
      {"longer run", {{"PolynomialCoefficient0", "1"}, {"PolynomialCoefficient1", "2,5"},
                      {"PolynomialCoefficient2", "3.5"}}, {1.0, 2.5, 3.5}},
      {"gap ends the run", {{"PolynomialCoefficient0", "1"}, {"PolynomialCoefficient1", "2"},
                            {"PolynomialCoefficient3", "4"}}, {1.0, 2.0}},
      // A value that is no number falls back to the element's current value.
      // The array is cut to one element at index 0, so the element of index
      // 1 is a fresh 0 by then.
      {"bad value", {{"PolynomialCoefficient0", "x"}, {"PolynomialCoefficient1", "x"},
                     {"PolynomialCoefficient2", "x"}}, {0.0, 0.0, 0.0}},
  };
  for (const Case& c : cases) {
    TMemIniFile ini;
    // Puts something into the section, so it exists even in the case without coefficient keys.
    ini.WriteString("P", "Name", "n");
    for (const auto& [key, value] : c.Keys) ini.WriteString("P", key, value);
    TTalvoDoubleParameter p(nullptr);
    p.LoadParameter(ini, "P");
    EXPECT_EQ(p.PolynomialCoefficients(), c.Expected) << c.Name;
  }
  // The constant polynomial ignores the raw value.
  TMemIniFile ini;
  ini.WriteString("P", "PolynomialCoefficient0", "5");
  TTalvoDoubleParameter p(nullptr);
  p.LoadParameter(ini, "P");
  p.SetValue(123.0);
  // The file's single coefficient replaced the default {0, 1}, so there is no linear term left and
  // 123 has no influence.
  EXPECT_EQ(p.Value(), 5.0);

  TTalvoIntegerParameter integer(nullptr);
  // The same section loads into an integer parameter and follows the same rule for the length.
  integer.LoadParameter(ini, "P");
  integer.SetValue(123);
  EXPECT_EQ(integer.Value(), 5);
}

// ---------------------------------------------------------------------------
// Copies, identity and the registry

TEST(TalvoParameterAssign, EachLevelCopiesItsOwnFields) {
  TTalvoIntegerParameter source(nullptr);
  source.InitializeParameter("Сигнал", "S", "d");
  source.InitializeParameter('E', 16, 2, true);
  source.SetFluidity(true);
  source.SetUnits("дБм");
  source.SetUnsigned(true);
  source.SetRightShift(4);
  source.SetMask(0xFF);
  source.SetPolynomialCoefficients({1, 2, 3});
  // Set only to show that it is not copied: the target's raw value is still 0 after Assign.
  source.SetValue(99);

  TTalvoIntegerParameter target(nullptr);
  target.Assign(source);
  // A copy takes over the settings but remains an object of its own, so it must not share the
  // identity of its source.
  EXPECT_NE(target.GUID(), source.GUID());
  EXPECT_EQ(target.Name(), "Сигнал");
  // Reads the parameter's own flag. Fluid() also depends on the owner device, as the identity test
  // below shows, and neither parameter here has one.
  EXPECT_TRUE(target.OwnFluid());
  EXPECT_EQ(target.Memory(), 'E');
  EXPECT_EQ(target.Address(), 16);
  EXPECT_EQ(target.Size(), 2);
  EXPECT_TRUE(target.StatisticAvailable());
  EXPECT_TRUE(target.Initialized());
  EXPECT_EQ(target.Units(), "дБм");
  EXPECT_TRUE(target.Unsigned());
  EXPECT_EQ(target.RightShift(), 4);
  EXPECT_EQ(target.Mask(), 0xFFu);
  EXPECT_EQ(target.PolynomialCoefficients(), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_EQ(target.RawValue(), 0);  // the raw value is never copied

  TTalvoDoubleParameter dblSource(nullptr);
  dblSource.SetDecimal(3);
  dblSource.SetPolynomialCoefficients({4.0});
  TTalvoDoubleParameter dblTarget(nullptr);
  dblTarget.Assign(dblSource);
  EXPECT_EQ(dblTarget.Decimal(), 3);
  EXPECT_EQ(dblTarget.PolynomialCoefficients(), (std::vector<double>{4.0}));

  // Across kinds only the shared levels are copied.
  TTalvoDoubleParameter crossTarget(nullptr);
  // An integer parameter assigned to a double one: the address and the units belong to levels both
  // share and are copied.
  crossTarget.Assign(source);
  EXPECT_EQ(crossTarget.Address(), 16);
  EXPECT_EQ(crossTarget.Units(), "дБм");
  EXPECT_EQ(crossTarget.Decimal(), 0);
  // The decimals and the coefficients belong to the concrete kind, so they keep their defaults and
  // the source's {1, 2, 3} is not converted.
  EXPECT_EQ(crossTarget.PolynomialCoefficients(), (std::vector<double>{0.0, 1.0}));
}

TEST(TalvoParameterIdentity, FixedFluidAndDeletableFollowTheOwnerDevice) {
  TDeviceWithChannel<TModelDevice> model;
  auto* onModel = model.Add<TTalvoDoubleParameter>();
  // On this device a parameter is fixed and cannot be deleted, and it is fluid only if its own
  // flag says so.
  EXPECT_TRUE(onModel->Fixed());
  EXPECT_FALSE(onModel->Deletable());
  EXPECT_FALSE(onModel->Fluid());
  onModel->SetFluidity(true);
  EXPECT_TRUE(onModel->Fluid());

  auto* loaded = model.Add<TTalvoIntegerParameter>();
  TMemIniFile ini;
  ini.WriteString("P", "Fluid", "1");
  loaded->LoadParameter(ini, "P");
  EXPECT_TRUE(loaded->Fluid());
  // Loading the flag makes the parameter fluid but does not loosen the other rule: it is still
  // fixed, because that follows from the device.
  EXPECT_TRUE(loaded->Fixed());

  TDeviceWithChannel<TDeviceTalvoProtocol> generic;
  auto* onGeneric = generic.Add<TTalvoIntegerParameter>();
  // On the generic device all three answers are reversed, and Fluid() is true although nobody set
  // the flag.
  EXPECT_FALSE(onGeneric->Fixed());
  EXPECT_TRUE(onGeneric->Deletable());
  EXPECT_TRUE(onGeneric->Fluid());

  TTalvoDoubleParameter orphan(nullptr);
  // Without an owner the parameter gets the restrictive answer: fixed and not deletable.
  EXPECT_TRUE(orphan.Fixed());
  EXPECT_FALSE(orphan.Deletable());
}

TEST(TalvoParameterRegistry, BothKindsAreFoundAndLoadFromAChannel) {
  // Must run before the lookups, which search the classes registered so far.
  RegisterCoreClasses();
  struct Case {
    const char* Identifier;
    const char* ClassName;
  };
  const Case cases[] = {
      {"{10B0B361-95B9-43E6-AF47-1DB95B6EFEEE}", "TTalvoDoubleParameter"},
      {"{14405ADA-450F-4604-B44C-BBA0547AA7FA}", "TTalvoIntegerParameter"},
  };
  for (const Case& c : cases) {
    // The lookup uses the same identifiers that SaveParameter writes, so a kind missing from the
    // registry could not be recognized in a file.
    TParameterClass found = FindParameterClass(StringToGUID(c.Identifier));
    ASSERT_NE(found, nullptr) << c.ClassName;
    EXPECT_STREQ(found->ClassName, c.ClassName);
  }
  // Compares the class pointers themselves: the registry must hand out the one class object of the
  // kind, not another with the same name.
  EXPECT_EQ(FindParameterClass(TTalvoDoubleParameter::ParameterIdentifier()), TTalvoDoubleParameter::StaticClass());
  EXPECT_EQ(FindParameterClass(TTalvoIntegerParameter::ParameterIdentifier()),
            TTalvoIntegerParameter::StaticClass());

  // A channel file with one of each comes back as the right kinds.
  TDeviceWithChannel<TDeviceTalvoProtocol> source;
  // The two kinds are added in a fixed order, because the loaded list is checked by position.
  auto* d = source.Add<TTalvoDoubleParameter>();
  d->InitializeParameter('R', 0, 4, false);
  auto* i = source.Add<TTalvoIntegerParameter>();
  i->InitializeParameter('R', 4, 2, false);
  i->SetMask(0xFF);
  TMemIniFile ini;
  source.Channel->SaveChannel(ini, "Channel0");

  TDeviceWithChannel<TDeviceTalvoProtocol> target;
  // The target channel starts without parameters, so both objects found afterwards were created by
  // the load.
  target.Channel->LoadChannel(ini, "Channel0");
  ASSERT_EQ(target.Channel->Parameters().size(), 2u);
  auto* loadedDouble = dynamic_cast<TTalvoDoubleParameter*>(target.Channel->Parameters()[0].get());
  auto* loadedInteger = dynamic_cast<TTalvoIntegerParameter*>(target.Channel->Parameters()[1].get());
  // A null result of the casts would mean that the load made the wrong kind; the test must stop
  // before the pointers are used.
  ASSERT_NE(loadedDouble, nullptr);
  ASSERT_NE(loadedInteger, nullptr);
  EXPECT_EQ(loadedDouble->Size(), 4);
  // Size is a setting of both kinds, Mask one of the integer kind only, so the kind's own settings
  // are loaded too.
  EXPECT_EQ(loadedInteger->Mask(), 0xFFu);
  // The owner must be the channel that did the loading, not the one the file was saved from.
  EXPECT_EQ(loadedInteger->Owner(), target.Channel);
}

}  // namespace
}  // namespace mrl
