// Modbus parameters: byte order, decoding of every width, polynomials as the maker's kinds compute them, exception texts and INI keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "communication/ModbusDevice.h"
#include "communication/ModbusDoubleParameter.h"
#include "communication/ModbusIntegerParameter.h"
#include "core/Channel.h"
#include "communication/CommunicationClasses.h"
#include "core/CoreClasses.h"
#include "core/IniFiles.h"
#include "core/TalvoParameter.h"
#include "platform/Numbers.h"

namespace mrl {
namespace {

// Drives Modbus parameters without a port: the fixture gives each test a fresh device with one
// channel, and the test adds parameters and calls them directly. Received bytes go through
// ApplyByteOrder and then DecodeValue, which reads them lowest byte first; Value gives the result
// after shift, mask and polynomial, and Error with ErrorString reports a refusal. The language is
// shared by the whole process, and error texts are compared in Russian unless a test switches it.
// This guard saves the current language, sets another and restores the saved one when its scope
// ends.
class TLanguageScope {
 public:
  // saved_ is filled in the initializer list, before the body changes the language; the other way
  // round it would save the new one.
  explicit TLanguageScope(TLanguage aLanguage) : saved_(TLanguageManager::GetInstance().Language()) {
    TLanguageManager::GetInstance().SetLanguage(aLanguage);
  }
  ~TLanguageScope() { TLanguageManager::GetInstance().SetLanguage(saved_); }

 private:
  TLanguage saved_;
};

class ModbusParameterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterCommunicationClasses();
    // The device's list owns the channel; channel_ only points to it and must not be used once
    // device_ is gone.
    channel_ = device_.Channels().emplace_back(std::make_unique<TChannel>(&device_)).get();
  }
  template <class T>
  T& Add() {
    // The channel owns the new parameter, so the reference stays good after the call and a test
    // can hold several at once. The cast is exact because the element was just made as a T.
    return static_cast<T&>(*channel_->Parameters().emplace_back(std::make_unique<T>(channel_)));
  }
  TDeviceModbusProtocol device_;
  TChannel* channel_ = nullptr;
};

// Byte swaps neighbouring bytes, Word the two pairs in each four, and DWord the two halves of each
// eight. All three together reverse the eight bytes.
TEST_F(ModbusParameterTest, ByteOrderTable) {
  const TBytes value{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  struct Case {
    bool Byte, Word, DWord;
    TBytes Result;
  };
  const Case cases[] = {
      {false, false, false, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
      {true, false, false, {0x23, 0x01, 0x67, 0x45, 0xAB, 0x89, 0xEF, 0xCD}},
      {false, true, false, {0x45, 0x67, 0x01, 0x23, 0xCD, 0xEF, 0x89, 0xAB}},
      {false, false, true, {0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67}},
      {true, true, false, {0x67, 0x45, 0x23, 0x01, 0xEF, 0xCD, 0xAB, 0x89}},
      {true, false, true, {0xAB, 0x89, 0xEF, 0xCD, 0x23, 0x01, 0x67, 0x45}},
      {false, true, true, {0xCD, 0xEF, 0x89, 0xAB, 0x45, 0x67, 0x01, 0x23}},
      {true, true, true, {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}},
  };
  auto& p = Add<TModbusIntegerParameter>();
  for (const auto& c : cases) {
    p.SetByteSwap(c.Byte);
    p.SetWordSwap(c.Word);
    p.SetDWordSwap(c.DWord);
    EXPECT_EQ(p.ApplyByteOrder(value), c.Result) << c.Byte << c.Word << c.DWord;
  }
  // Incomplete trailing groups stay in place.
  p.SetByteSwap(false);
  p.SetWordSwap(true);
  p.SetDWordSwap(true);
  // The word swap turns 1 2, 3 4 into 3 4, 1 2. Byte 5 has no group to move with, and the DWord
  // swap finds fewer than eight bytes.
  EXPECT_EQ(p.ApplyByteOrder({1, 2, 3, 4, 5}), (TBytes{3, 4, 1, 2, 5}));
  p.SetByteSwap(true);
  EXPECT_EQ(p.ApplyByteOrder({1, 2, 3}), (TBytes{2, 1, 3}));
  EXPECT_EQ(p.ApplyByteOrder({}), TBytes{});
}

// The value is extended to 64 bits by sign or with zeros, then shifted, then masked. FF FE
// byte-swapped is -2; shifted by 4 its low byte is FF, which mask FF keeps. Masking first would
// give FE and then 0F.
TEST_F(ModbusParameterTest, IntegerDecodingOfEveryWidth) {
  struct Case {
    const char* Name;
    int Size;
    bool Unsigned, Byte, Word, DWord;
    uint8_t Shift;
    uint64_t Mask;
    TBytes Data;
    int64_t Value;
  };
  const uint64_t all = ~uint64_t{0};
  // As sent means lowest byte first, so FF FE reads as FEFF, which is -257. Shift counts wrap at
  // 64, so 68 acts as 4. The bit field reads 0028, which is 40, and 40 >> 3 = 5 passes mask 7
  // unchanged.
  const Case cases[] = {
      {"1 signed", 1, false, false, false, false, 0, all, {0xFF}, -1},
      {"1 unsigned", 1, true, false, false, false, 0, all, {0xFF}, 255},
      {"2 signed, byte swap", 2, false, true, false, false, 0, all, {0xFF, 0xFE}, -2},
      {"2 signed, as sent", 2, false, false, false, false, 0, all, {0xFF, 0xFE}, -257},
      {"2 unsigned, byte swap", 2, true, true, false, false, 0, all, {0xFF, 0xFE}, 65534},
      {"4 big-endian", 4, false, true, true, false, 0, all, {0x12, 0x34, 0x56, 0x78}, 0x12345678},
      {"4 byte swap only", 4, false, true, false, false, 0, all, {0x12, 0x34, 0x56, 0x78}, 0x56781234},
      {"4 word swap only", 4, false, false, true, false, 0, all, {0x12, 0x34, 0x56, 0x78}, 0x34127856},
      {"4 as sent", 4, false, false, false, false, 0, all, {0x12, 0x34, 0x56, 0x78}, 0x78563412},
      {"4 signed negative", 4, false, true, true, false, 0, all, {0xFF, 0xFF, 0xFF, 0xFE}, -2},
      {"4 unsigned", 4, true, true, true, false, 0, all, {0xFF, 0xFF, 0xFF, 0xFE}, 4294967294},
      {"8 big-endian", 8, false, true, true, true, 0, all,
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, 0x0123456789ABCDEF},
      {"8 as sent", 8, true, false, false, false, 0, all,
       {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, 0x0123456789ABCDEF},
      // Shifted as unsigned: zeros come in from the top of a negative number.
      {"shift 4", 2, false, true, false, false, 4, all, {0xFF, 0xFE}, 0x0FFFFFFFFFFFFFFF},
      {"shift 68 is 4", 2, false, true, false, false, 68, all, {0xFF, 0xFE}, 0x0FFFFFFFFFFFFFFF},
      {"mask", 2, false, true, false, false, 4, 0xFF, {0xFF, 0xFE}, 0xFF},
      {"bit field", 2, true, true, false, false, 3, 0x7, {0x00, 0x28}, 5},
  };
  auto& p = Add<TModbusIntegerParameter>();
  for (const auto& c : cases) {
    // Clears what an earlier case may have left, so that the Error check below speaks for this
    // case alone.
    p.DropErrors();
    p.InitializeParameter(3, 0, c.Size);
    p.SetUnsigned(c.Unsigned);
    p.SetByteSwap(c.Byte);
    p.SetWordSwap(c.Word);
    p.SetDWordSwap(c.DWord);
    p.SetRightShift(c.Shift);
    p.SetMask(c.Mask);
    EXPECT_TRUE(p.DecodeValue(p.ApplyByteOrder(c.Data))) << c.Name;
    EXPECT_EQ(p.Value(), c.Value) << c.Name;
    EXPECT_FALSE(p.Error()) << c.Name;
  }
  // The data has exactly the length Size names, so it is the width itself that is refused, not
  // missing bytes.
  for (int size : {0, 3, 5, 16}) {
    p.DropErrors();
    p.SetSize(size);
    EXPECT_FALSE(p.DecodeValue(TBytes(static_cast<size_t>(size), 0))) << size;
    EXPECT_TRUE(p.Error());
    EXPECT_EQ(p.ErrorString(), "Неверный размер!");
  }
}

TEST_F(ModbusParameterTest, FloatDecodingOfBothWidths) {
  struct Case {
    const char* Name;
    int Size;
    bool Byte, Word, DWord;
    TBytes Data;
    double Value;
  };
  // 10.0 as a single is 41200000. The word-swapped row sends its low word first, so swapping bytes
  // alone already yields 00 00 20 41, the order the decoder reads.
  const Case cases[] = {
      {"single big-endian", 4, true, true, false, {0x41, 0x20, 0x00, 0x00}, 10.0},
      {"single as sent", 4, false, false, false, {0x00, 0x00, 0x20, 0x41}, 10.0},
      {"single word swapped", 4, true, false, false, {0x00, 0x00, 0x41, 0x20}, 10.0},
      {"double big-endian", 8, true, true, true, {0x40, 0x93, 0x4A, 0x00, 0x00, 0x00, 0x00, 0x00}, 1234.5},
      {"double as sent", 8, false, false, false, {0x00, 0x00, 0x00, 0x00, 0x00, 0x4A, 0x93, 0x40}, 1234.5},
      {"double negative", 8, true, true, true, {0xC0, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, -10.0},
  };
  auto& p = Add<TModbusDoubleParameter>();
  for (const auto& c : cases) {
    p.DropErrors();
    p.InitializeParameter(3, 0, c.Size);
    p.SetByteSwap(c.Byte);
    p.SetWordSwap(c.Word);
    p.SetDWordSwap(c.DWord);
    EXPECT_TRUE(p.DecodeValue(p.ApplyByteOrder(c.Data))) << c.Name;
    EXPECT_DOUBLE_EQ(p.Value(), c.Value) << c.Name;
  }
  for (int size : {1, 2, 3, 6}) {
    p.DropErrors();
    p.SetSize(size);
    EXPECT_FALSE(p.DecodeValue(TBytes(static_cast<size_t>(size), 0)));
    EXPECT_EQ(p.ErrorString(), "Неверный размер!");
  }
  // A NaN is stored and puts the parameter in error.
  p.DropErrors();
  p.SetSize(4);
  // Lowest byte first this is 7FC00000, a quiet NaN. DecodeValue returns true here, unlike for a
  // wrong size, so a caller has to look at Error as well. The swap flags left by the last case
  // play no part, since ApplyByteOrder is not called.
  EXPECT_TRUE(p.DecodeValue({0x00, 0x00, 0xC0, 0x7F}));
  EXPECT_TRUE(std::isnan(p.RawValue()));
  EXPECT_TRUE(p.Error());
  EXPECT_EQ(p.ErrorString(), "Значение не является числом с плавающей точкой!");
}

TEST_F(ModbusParameterTest, Polynomials) {
  auto& d = Add<TModbusDoubleParameter>();
  d.SetValue(10.0);
  EXPECT_DOUBLE_EQ(d.Value(), 10.0);
  // Coefficients run from the constant term upwards: 1 + 0.5 * 10 + 0.25 * 100 = 31.
  d.SetPolynomialCoefficients({1.0, 0.5, 0.25});
  EXPECT_DOUBLE_EQ(d.Value(), 1.0 + 5.0 + 25.0);
  d.SetDecimal(2);
  EXPECT_EQ(d.ValueString(), "31.00");
  EXPECT_EQ(d.InvariantValueString(), "31.00");

  // The integer kind follows the maker's-protocol kind to the last bit, on
  // the far ends of the range too.
  struct Case {
    std::vector<int64_t> Coefficients;
    int64_t X;
    int64_t Result;
    bool Overflows = false;  // puts the parameter in error
  };
  const int64_t max = std::numeric_limits<int64_t>::max();
  const int64_t min = std::numeric_limits<int64_t>::min();
  // Doubling the maximum gives 2^64 - 2, which wraps to -2. The square of 2^32 is 2^64, and there
  // the minimum is expected, not the 0 that wrapping would give. An empty list gives 0, not X.
  const Case cases[] = {
      {{0, 1}, max, max},  // the linear term is exact
      {{0, 1}, min, min},
      {{5, 2}, -7, -9},
      {{1, 0, 0, 2}, 2, 17},
      {{}, 5, 0},
      {{0, 2}, max, -2, true},  // the sum leaves the range
      {{0, 0, 1}, int64_t{1} << 32, min, true},  // a power beyond the range
      {{0, 0, 0}, int64_t{1} << 40, 0},  // a zero term beyond the range adds nothing
  };
  auto& i = Add<TModbusIntegerParameter>();
  TTalvoIntegerParameter maker(channel_);
  i.InitializeParameter(3, 0, 8);
  for (const auto& c : cases) {
    i.SetPolynomialCoefficients(c.Coefficients);
    maker.SetPolynomialCoefficients(c.Coefficients);
    TBytes data;
    // Spells X lowest byte first, as DecodeValue reads it. The cast to unsigned makes the shift of
    // a negative X a plain move of bits.
    for (int b = 0; b < 8; ++b) data.push_back(static_cast<uint8_t>(static_cast<uint64_t>(c.X) >> (8 * b)));
    i.DropErrors();
    // On overflow DecodeValue returns false and sets the error, yet Value still yields the result
    // compared below.
    EXPECT_EQ(i.DecodeValue(data), !c.Overflows) << c.X;
    EXPECT_EQ(i.Error(), c.Overflows) << c.X;
    if (c.Overflows) EXPECT_EQ(i.ErrorString(), "Значение вне допустимого диапазона!") << c.X;
    maker.SetValue(c.X);
    EXPECT_EQ(i.Value(), maker.Value()) << c.X;
    EXPECT_EQ(i.Value(), c.Result) << c.X;
    EXPECT_EQ(i.ValueString(), IntToStr(c.Result)) << c.X;
  }
  // The common device text: one English twin for the one Russian text.
  TLanguageManager::GetInstance().SetLanguage(TLanguage::English);
  i.SetPolynomialCoefficients({0, 2});
  // Seven bytes of FF below a 7F are the int64 maximum, lowest byte first; the coefficient 2 takes
  // it out of range.
  TBytes data(8, 0xFF);
  data[7] = 0x7F;
  i.DropErrors();
  EXPECT_FALSE(i.DecodeValue(data));
  EXPECT_EQ(i.ErrorString(), "Measured value is out of range!");
  // English was set without the guard, so Russian has to be put back here for the tests that
  // compare Russian texts.
  TLanguageManager::GetInstance().SetLanguage(TLanguage::Russian);
}

TEST_F(ModbusParameterTest, ExceptionTextsInBothLanguages) {
  struct Case {
    uint8_t Code;
    const char* Russian;
    const char* English;
  };
  // Codes 1 to 10 have texts of their own. The others tried, 0 among them, show the code as two
  // upper-case hexadecimal digits, and there only the Russian text ends in an exclamation mark.
  const Case cases[] = {
      {1, "Недопустимая функция!", "Illegal function!"},
      {2, "Недопустимый номер регистра!", "Illegal data address!"},
      {3, "Недопустимые данные!", "Illegal data value!"},
      {4, "Сбой устройства!", "Slave device failure!"},
      {5, "Запрос принят!", "Acknowledge!"},
      {6, "Устройство занято!", "Slave device busy!"},
      {7, "Невозможно выполнить действие!", "Negative acknowledge!"},
      {8, "Ошибка паритета памяти устройства!", "Memory parity error!"},
      {9, "Шлюз недоступен!", "Gateway path unavailable!"},
      {10, "Шлюз не отвечает!", "Gateway target device failed to respond!"},
      {0, "Код ошибки Modbus: 00!", "Modbus error code: 00"},
      {0x0B, "Код ошибки Modbus: 0B!", "Modbus error code: 0B"},
      {0xFF, "Код ошибки Modbus: FF!", "Modbus error code: FF"},
  };
  for (const auto& c : cases) {
    {
      // The inner block ends the Russian guard before the English one starts, so each restores the
      // language it found.
      TLanguageScope ru(TLanguage::Russian);
      EXPECT_EQ(ModbusErrorString(c.Code), c.Russian);
    }
    TLanguageScope en(TLanguage::English);
    EXPECT_EQ(ModbusErrorString(c.Code), c.English);
  }
  auto& p = Add<TModbusIntegerParameter>();
  p.SetModbusErrorCode(2);
  TLanguageScope ru(TLanguage::Russian);
  EXPECT_EQ(p.ModbusErrorString(), "Недопустимый номер регистра!");
  p.DropErrors();
  // Dropping the errors resets the exception code too, not only the error state.
  EXPECT_EQ(p.ModbusErrorCode(), 0);
}

TEST_F(ModbusParameterTest, NamesFixedAndDeletable) {
  auto& p = Add<TModbusDoubleParameter>();
  p.InitializeParameter("Температура", "T", "");
  EXPECT_EQ(p.FullName(), "Температура");
  p.SetUnits("°C");
  EXPECT_EQ(p.FullName(), "Температура, °C");
  EXPECT_EQ(p.ShortName(), "T, °C");
  p.InitializeParameter("", "", "");
  EXPECT_EQ(p.FullName(), "°C");
  EXPECT_EQ(p.RegisterCount(), 1);
  p.SetSize(3);
  // A register holds two bytes, and an odd size rounds down: 3 / 2 = 1, while 8 gives 4.
  EXPECT_EQ(p.RegisterCount(), 1);
  p.SetSize(8);
  EXPECT_EQ(p.RegisterCount(), 4);
  // On the Modbus device the parameter is editable and deletable; elsewhere not.
  EXPECT_FALSE(p.Fixed());
  EXPECT_TRUE(p.Deletable());
  // With no device behind the channel, the parameter counts as fixed. orphan is declared before
  // loose, so it is destroyed after the parameter that was given its address.
  TChannel orphan(nullptr);
  TModbusIntegerParameter loose(&orphan);
  EXPECT_TRUE(loose.Fixed());
  EXPECT_FALSE(loose.Deletable());
}

TEST_F(ModbusParameterTest, IniKeysInOrderAndLoadedBack) {
  auto& i = Add<TModbusIntegerParameter>();
  EXPECT_EQ(i.Function(), 3) << "a new parameter reads holding registers";
  i.InitializeParameter("Счётчик", "N", "");
  i.InitializeParameter(4, 0x1234, 4);
  i.SetByteSwap(true);
  i.SetWordSwap(true);
  i.SetUnits("шт");
  i.SetUnsigned(true);
  i.SetRightShift(3);
  i.SetMask(0xFFFF);
  i.SetPolynomialCoefficients({-5, 2, 1});
  TMemIniFile ini;
  i.SaveParameter(ini, "Channel0_Parameter0");
  const auto keys = ini.ReadSection("Channel0_Parameter0");
  // The last 13 keys are ten settings and three coefficients, compared in the order written; the
  // keys before them are left out of the comparison.
  const std::vector<std::string> tail(keys.end() - 13, keys.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"Function", "Register", "Size", "ByteSwap", "WordSwap", "DWordSwap",
                                            "Units", "Unsigned", "RightShift", "Mask", "PolynomialCoefficient0",
                                            "PolynomialCoefficient1", "PolynomialCoefficient2"}));
  // Numbers are written in decimal: hexadecimal 1234 is 4660.
  EXPECT_EQ(ini.ReadString("Channel0_Parameter0", "Register", ""), "4660");
  EXPECT_EQ(ini.ReadString("Channel0_Parameter0", "Mask", ""), "65535");
  EXPECT_EQ(ini.ReadString("Channel0_Parameter0", "PolynomialCoefficient0", ""), "-5");

  auto& j = Add<TModbusIntegerParameter>();
  j.LoadParameter(ini, "Channel0_Parameter0");
  EXPECT_EQ(j.Function(), 4);
  EXPECT_EQ(j.Register(), 0x1234);
  EXPECT_EQ(j.Size(), 4);
  EXPECT_TRUE(j.ByteSwap() && j.WordSwap() && !j.DWordSwap());
  EXPECT_EQ(j.Units(), "шт");
  EXPECT_TRUE(j.Unsigned());
  EXPECT_EQ(j.RightShift(), 3);
  EXPECT_EQ(j.Mask(), 0xFFFFu);
  EXPECT_EQ(j.PolynomialCoefficients(), (std::vector<int64_t>{-5, 2, 1}));
  // Loading takes over the saved GUID, whereas Assign below leaves the target its own.
  EXPECT_EQ(j.GUID(), i.GUID());

  auto& d = Add<TModbusDoubleParameter>();
  d.InitializeParameter(3, 10, 4);
  d.SetDecimal(2);
  d.SetPolynomialCoefficients({0.5, 1.25});
  d.SaveParameter(ini, "Channel0_Parameter1");
  EXPECT_EQ(ini.ReadString("Channel0_Parameter1", "PolynomialCoefficient1", ""), "1.25");
  // Coefficients 0 and 1 present, 2 missing: exactly two; none present keeps [0, 1].
  ini.WriteString("Channel0_Parameter1", "PolynomialCoefficient3", "9");
  auto& e = Add<TModbusDoubleParameter>();
  // Key 3 lies behind the gap at 2, so loading must stop at the first missing key and leave the 9
  // unread.
  e.LoadParameter(ini, "Channel0_Parameter1");
  EXPECT_EQ(e.PolynomialCoefficients(), (std::vector<double>{0.5, 1.25}));
  EXPECT_EQ(e.Decimal(), 2);
  auto& f = Add<TModbusDoubleParameter>();
  f.LoadParameter(ini, "NoSuchSection");
  EXPECT_EQ(f.PolynomialCoefficients(), (std::vector<double>{0.0, 1.0}));

  // Assign copies the settings, never the value or the exception code.
  auto& g = Add<TModbusIntegerParameter>();
  // The value and the code are made nonzero before Assign, so that a copy of either would show in
  // g.
  i.SetValue(77);
  i.SetModbusErrorCode(4);
  g.Assign(i);
  EXPECT_EQ(g.Register(), 0x1234);
  EXPECT_EQ(g.Mask(), 0xFFFFu);
  EXPECT_EQ(g.PolynomialCoefficients(), (std::vector<int64_t>{-5, 2, 1}));
  EXPECT_EQ(g.RawValue(), 0);
  EXPECT_EQ(g.ModbusErrorCode(), 0);
  EXPECT_NE(g.GUID(), i.GUID());
}

}  // namespace
}  // namespace mrl
