// Do the modem's 16- and 32-byte client records decode into the right client class, values, faults and texts?
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "instruments/ClientRecords.h"
#include "instruments/InstrumentTime.h"
#include "instruments/support/TestAssets.h"

namespace mrl {
namespace {

// Least significant byte first, with no bounds check: the vector must already reach o + 1.
void Put16(std::vector<uint8_t>& b, std::size_t o, uint16_t v) {
  b[o] = static_cast<uint8_t>(v);
  b[o + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& b, std::size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A 16-byte record: 21.5 °C, 45 %, 745 mmHg, battery 87, address 5.
std::vector<uint8_t> V1(uint8_t aFlags, uint32_t aTime = 0) {
  // Values are stored scaled: 215 is in tenths of a degree, while humidity and pressure are whole
  // numbers. The last byte holds signal level 1, which decodes to -100.
  std::vector<uint8_t> b(16, 0);
  Put32(b, 0, aTime);
  Put16(b, 4, 300);
  Put16(b, 6, 215);
  Put16(b, 8, 45);
  Put16(b, 10, 745);
  b[12] = 87;
  b[13] = aFlags;
  b[14] = 5;
  b[15] = 1;
  return b;
}

// A 32-byte record of the model; the gas slots hold 100, 200, ... 600.
std::vector<uint8_t> V3(uint8_t aModel, uint16_t aConfigs, uint16_t aErrors, uint32_t aTime = 1700000000) {
  // Signed fields are stored as two's complement: -77 is the signal and -55 the temperature in
  // tenths, -5.5 °C. The six gas slots are 16-bit words from offset 18 and end where the address
  // byte begins.
  std::vector<uint8_t> b(32, 0);
  Put32(b, 0, aTime);
  Put16(b, 4, static_cast<uint16_t>(-77));
  Put16(b, 6, aConfigs);
  Put16(b, 8, aErrors);
  b[10] = 64;
  Put16(b, 12, static_cast<uint16_t>(-55));
  Put16(b, 14, 33);
  Put16(b, 16, 750);
  for (int k = 0; k < 6; ++k) Put16(b, 18 + 2 * k, static_cast<uint16_t>(100 * (k + 1)));
  b[30] = 9;
  b[31] = aModel;
  return b;
}

// Record times are local wall times, so the time zone is fixed to Moscow for each test to make the
// expected instants the same on every machine.
class ClientRecords : public ::testing::Test {
 protected:
  // The language lives in a singleton shared by the whole process; without this reset a test that
  // switches to English would change the texts expected by later ones.
  void TearDown() override { TLanguageManager::GetInstance().SetLanguage(TLanguage::Russian); }
  itest::TTimeZoneGuard zone{"Europe/Moscow"};
};

TEST_F(ClientRecords, SixteenByteRecordsTakeTheirClassAndValuesFromTheFlagByte) {
  struct TCase {
    uint8_t Flags;
    bool F9;
    const char* Measures;
  };
  // Bits 4 and 5 choose the class: the value 1 there is the F 9, and 0, 2 and 3 are the F 9-3. Bit
  // 6 takes humidity away, bit 7 adds pressure, and bits 0 to 2 are the faults of temperature,
  // humidity and pressure. In 0x47 the last two faults have no effect, because those values are
  // not sent.
  const TCase cases[] = {
      {0x00, false, "21.5 [T, °C], 45 [H, %]"},
      {0x10, true, "21.5 [T, °C], 45 [H, %]"},
      {0x20, false, "21.5 [T, °C], 45 [H, %]"},
      {0x30, false, "21.5 [T, °C], 45 [H, %]"},
      {0x40, false, "21.5 [T, °C]"},
      {0x81, false, "--- [T, °C], 45 [H, %], 745 [P, мм.рт.ст.]"},
      {0x96, true, "21.5 [T, °C], --- [H, %], --- [P, мм.рт.ст.]"},
      {0x47, false, "--- [T, °C]"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Flags));
    auto data = DecodeClientDataV1V2(V1(c.Flags));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(IsDARBEN3F9Record(*data), c.F9);
    EXPECT_EQ(IsDARBEN3F93Record(*data), !c.F9);
    EXPECT_EQ(data->FormatMeasures(), c.Measures);
    auto& v = dynamic_cast<const TZEFRA3SV1V2ClientData&>(*data);
    EXPECT_EQ(v.Errors, c.Flags);
    EXPECT_EQ(v.KillTimer, 300);
    EXPECT_EQ(v.Address, 5);
    EXPECT_EQ(v.Battery, 87);
    EXPECT_EQ(v.Signal, -100);
  }
  // No humidity sensor and no pressure sensor: both stay "not sent".
  auto plain = std::dynamic_pointer_cast<TZEFRA3SClientData>(DecodeClientDataV1V2(V1(0x40)));
  EXPECT_TRUE(std::isinf(plain->Humidity) && plain->Humidity < 0);
  EXPECT_TRUE(std::isinf(plain->Pressure) && plain->Pressure < 0);
  EXPECT_EQ(plain->CommonName(), "ДАРБЕН-3 Ф 9-3");
}

TEST_F(ClientRecords, RecordTimesAreTheModemsLocalClock) {
  // Firmware 1/2 counts from 2000-01-01 local; time 0 is that midnight in Moscow (UTC+3).
  EXPECT_EQ(DecodeClientDataV1V2(V1(0x10, 0))->Timestamp, itest::UtcMs(2000, 1, 1, 0, 0, 0, 3));
  // Firmware 3 counts from 1970 local.
  const uint32_t wall = itest::Wall(2024, 7, 1, 12, 0, 0);
  EXPECT_EQ(DecodeClientDataV3(V3(1, 0, 0, wall))->Timestamp, itest::UtcMs(2024, 7, 1, 12, 0, 0, 3));
  // The 32-bit sum wraps rather than running past 2106.
  EXPECT_EQ(DecodeClientDataV1V2(V1(0x10, 0xFFFFFFFFu))->Timestamp,
            WallSecondsToUnixMs(static_cast<uint32_t>(0xFFFFFFFFu + kEpoch2000Seconds)));
  // Signal levels 0..3.
  for (uint8_t level = 0; level < 4; ++level) {
    auto b = V1(0x10);
    // The six upper bits are set on purpose: the level is in the two lowest bits and the rest must
    // not disturb it. The levels give -120, -100, -80 and -60.
    b[15] = static_cast<uint8_t>(0xFC | level);
    EXPECT_EQ(DecodeClientDataV1V2(b)->Signal, -120 + 20 * level);
  }
}

TEST_F(ClientRecords, ThirtyTwoByteRecordsTakeTheirClassFromTheModelByte) {
  struct TCase {
    uint8_t Model;
    const char* Name;
    const char* Identifier;  // of DeviceClass when registered
    const char* Measures;
  };
  // An unknown model still gives an object, not null: it has no measures and no device class, but
  // its address, battery, signal and errors are decoded like the others.
  const TCase cases[] = {
      {0, "ДАРБЕН-3 Ф 9-3", kDARBEN3F93Identifier, "-5.5 [T, °C], 33 [H, %], 750 [P, мм.рт.ст.]"},
      {1, "ДАРБЕН-3 Ф 9", kDARBEN3F9Identifier, "-5.5 [T, °C], 33 [H, %], 750 [P, мм.рт.ст.]"},
      {7, "Неизвестный прибор", nullptr, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(int(c.Model));
    auto data = DecodeClientDataV3(V3(c.Model, 0x8000, 0x0080));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->CommonName(), c.Name);
    EXPECT_EQ(data->FormatMeasures(), c.Measures);
    if (c.Identifier == nullptr) EXPECT_EQ(data->DeviceClass(), nullptr);
    auto& v = dynamic_cast<const TZEFRA3SV3ClientData&>(*data);
    EXPECT_TRUE(v.IsTestPacket());
    EXPECT_EQ(v.Address, 9);
    EXPECT_EQ(v.Battery, 64);
    EXPECT_EQ(v.Signal, -77);
    EXPECT_EQ(v.Errors, 0x0080);
  }
  // A record too short for its format, and firmware majors other than 1-3, decode to nothing.
  EXPECT_EQ(DecodeClientDataV3(std::vector<uint8_t>(31, 0)), nullptr);
  EXPECT_EQ(DecodeClientDataV1V2(std::vector<uint8_t>(15, 0)), nullptr);
  // The firmware major picks the decoder; the records here are long enough, so the null comes from
  // the major alone.
  EXPECT_EQ(DecodeClientData(4, V3(1, 0, 0)), nullptr);
  EXPECT_EQ(DecodeClientData(0, V1(0)), nullptr);
  EXPECT_NE(DecodeClientData(2, V1(0)), nullptr);
}

TEST_F(ClientRecords, BURVEL2GasesFillTheSlotsInConfigsBitOrder) {
  struct TCase {
    uint16_t Configs, Errors;
    // CH4 O2 CO2 CO NH3 H2S NO2 SO2; 'n' not sent, 'f' fault, else the value
    std::vector<double> Expected;
    const char* Measures;
  };
  // Markers for the table, not decoded values; the gas values expected below are positive and
  // cannot be mistaken for them.
  const double n = -1, f = -2;
  // The set gas bits take the slots from the lowest bit up, so a gas's slot depends on its
  // neighbours: H₂S is in slot 2 for 0x0025 but in slot 5 for 0x00FF. CO₂ is taken as it is and
  // the others are divided by 100, so 300 gives 3.0. With eight bits set the slots run out after
  // H₂S, and NO₂ and SO₂ stay not sent.
  const TCase cases[] = {
      // Bits 0, 2, 5: CH4 slot 0, CO2 slot 1, H2S slot 2; faults bits 4, 5, 6.
      {0x0025, 0x0000, {1.0, n, 200, n, n, 3.0, n, n},
       "-5.5 [T, °C], 33 [H, %], 1.00 [CH₄, %], 200 [CO₂, ppm], 3.0 [H₂S, мг/м³]"},
      {0x0025, 0x0050, {f, n, 200, n, n, f, n, n},
       "-5.5 [T, °C], 33 [H, %], --- [CH₄, %], 200 [CO₂, ppm], --- [H₂S, мг/м³]"},
      // All eight: six slots CH4..NO2, SO2 not sent.
      {0x00FF, 0x0000, {1.0, 2.0, 300, 4.0, 5.0, 6.0, n, n}, nullptr},
      // Pressure present: its fault bit 9 is also the sixth slot's fault.
      {0x08FF, 0x0200, {1.0, 2.0, 300, 4.0, 5.0, f, n, n}, nullptr},
      {0x0000, 0x0006, {n, n, n, n, n, n, n, n}, "--- [T, °C], --- [H, %]"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Configs);
    auto data = std::dynamic_pointer_cast<TZEFRA3SV3ClientDataBURVEL2>(DecodeClientDataV3(V3(2, c.Configs, c.Errors)));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->CommonName(), "БУРВЕЛ-2");
    const auto gases = BURVEL2Gases();
    for (std::size_t g = 0; g < 8; ++g) {
      SCOPED_TRACE(gases[g].Name);
      // The gas table holds pointers to members, so one loop can check all eight fields in table
      // order.
      const float v = (*data).*gases[g].Field;
      if (c.Expected[g] == n)
        EXPECT_TRUE(std::isinf(v) && v < 0);
      else if (c.Expected[g] == f)
        EXPECT_TRUE(std::isnan(v));
      else
        EXPECT_FLOAT_EQ(v, c.Expected[g]);
    }
    if (c.Measures != nullptr) EXPECT_EQ(data->FormatMeasures(), c.Measures);
  }
  // No gas is configured here, so fault bit 9 acts on the pressure alone, which bit 11 of the
  // configuration declares present.
  auto withPressure = std::dynamic_pointer_cast<TZEFRA3SClientData>(DecodeClientDataV3(V3(2, 0x0800, 0x0200)));
  EXPECT_TRUE(std::isnan(withPressure->Pressure));
}

TEST_F(ClientRecords, GasesAloneDoNotStartWithASeparator) {
  // A new object has all its values marked as not sent, so what is set here is all that appears.
  TZEFRA3SV3ClientDataBURVEL2 data;
  data.CO2 = 800;
  // Set after CO₂ but printed before it: the text follows the gas table, not the order of
  // assignment.
  data.CH4 = 1.25f;
  EXPECT_EQ(data.FormatMeasures(), "1.25 [CH₄, %], 800 [CO₂, ppm]");
  TLanguageManager::GetInstance().SetLanguage(TLanguage::English);
  data.CO = 0.5f;
  EXPECT_EQ(data.FormatMeasures(), "1.25 [CH₄, %], 800 [CO₂, ppm], 0.5 [CO, mg/m³]");
  EXPECT_EQ(data.CommonName(), "BURVEL-2");
}

// The units and the instrument name are translated; the numbers stay the same in both languages.
TEST_F(ClientRecords, SignalAndBatteryTextsFollowTheLanguage) {
  TZEFRA3SV1V2ClientDataDARBEN3F93 data;
  data.Signal = -100;
  data.Battery = 100;
  EXPECT_EQ(FormatSignal(data), "-100 дБм");
  EXPECT_EQ(FormatBattery(data), "100 %");
  TLanguageManager::GetInstance().SetLanguage(TLanguage::English);
  EXPECT_EQ(FormatSignal(data), "-100 dBm");
  EXPECT_EQ(FormatBattery(data), "100 %");
  EXPECT_EQ(data.CommonName(), "DARBEN-3 F9-3");
  data.Pressure = 745;
  EXPECT_EQ(data.FormatMeasures(), "745 [P, mmHg]");
}

TEST_F(ClientRecords, ComparersOrderByAddressAndByTimestamp) {
  TZEFRA3SV3ClientData a, b;
  // The two keys are ordered in opposite ways, so a comparer that used the wrong field would
  // return the wrong sign. The negative values also need a signed comparison.
  a.Address = -1;
  b.Address = 3;
  a.Timestamp = 5;
  b.Timestamp = -5;
  EXPECT_EQ(ClientDataAddressCompare(a, b), -1);
  EXPECT_EQ(ClientDataAddressCompare(b, a), 1);
  EXPECT_EQ(ClientDataAddressCompare(a, a), 0);
  EXPECT_EQ(ClientDataTimestampCompare(a, b), 1);
  EXPECT_EQ(ClientDataTimestampCompare(b, a), -1);
  EXPECT_EQ(ClientDataTimestampCompare(b, b), 0);
}

}  // namespace
}  // namespace mrl
