// Do the portable TFT instruments build their channel from the display settings, judge the status word, clear through the guarded control word and place each record field by its place among the recorded values?
#include <gtest/gtest.h>

#include "communication/TalvoDevice.h"
#include "instruments/DevicePTFT.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"

namespace mrl {
namespace {

using itest::FindDouble;
using itest::TExchange;
using itest::TFakeTalvoInstrument;
using itest::TRow;
using itest::UtcMs;
using itest::Wall;

// Runs the PTFT humidity, gas and velocity models against one fake instrument per test. Settings()
// describes a channel in area I, the first poll turns that description into parameters, and later
// polls or ParseStatistic() then deliver values or archive rows. The velocity model skips the
// first step, since its channel is there as soon as the model is built. What a test writes to the
// instrument stays there for its later steps, so their order matters.
class PTFT : public ::testing::Test {
 protected:
  // Display settings naming these indices (255: none) after a table of
  // aCount attributes at aAttributes.
  void Settings(uint32_t aAttributes, uint32_t aCount, std::vector<uint8_t> aIndices) {
    // A table record takes 16 bytes, of which only bytes 12 and 13 are set. All records are alike,
    // so whichever index a test picks names the same kind of value.
    std::vector<uint8_t> table(aCount * 16, 0);
    for (uint32_t i = 0; i < aCount; ++i) {
      table[i * 16 + 12] = 5;  // carbon dioxide
      table[i * 16 + 13] = 3;  // ppm
    }
    std::vector<uint8_t> settings(326, 0);
    // The callers pass six indices, which fill offsets 300 to 305. More than 26 would run past the
    // end of the 326-byte block.
    std::copy(aIndices.begin(), aIndices.end(), settings.begin() + 300);
    instrument->SetMemory('I', aAttributes, table);
    // The settings start where the table ends: 1300 + 16 * 32 = 1812 for humidity and 1288 + 16 *
    // 48 = 2056 for gas.
    instrument->SetMemory('I', aAttributes + 16 * aCount, settings);
  }
  std::shared_ptr<itest::TFakeUSBTerminal> USB() { return std::make_shared<itest::TFakeUSBTerminal>(instrument); }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }
  static std::vector<int32_t> Addresses(const TDevice& aDevice) {
    std::vector<int32_t> a;
    // Works only for devices whose parameters all derive from TTalvoParameter, as the cast result
    // is used at once. The device's own order is kept, so comparisons cover position as well as
    // address.
    for (TParameter* p : aDevice.Parameters()) a.push_back(dynamic_cast<TTalvoParameter*>(p)->Address());
    return a;
  }
  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
};

TEST_F(PTFT, TheChannelFollowsTheDisplaySettingsAndThePollItsBlocks) {
  // Index n becomes the parameter at address 4 * n, and 255 leaves its slot empty. Indices 3, 0
  // and 7 therefore give 12, 0 and 28, in the order of the settings rather than sorted.
  Settings(1300, 32, {3, 255, 0, 255, 255, 7});
  auto humidity = itest::NewModel<TDevicePTFTHumidity>(USB());
  ASSERT_TRUE(Poll(*humidity));
  ASSERT_EQ(humidity->Channels().size(), 1u);
  EXPECT_EQ(humidity->Channels()[0]->Name(), "Канал 1");
  EXPECT_EQ(Addresses(*humidity), (std::vector<int32_t>{12, 0, 28}));
  EXPECT_EQ(humidity->MaxAddress(), 28);

  // Indices beyond the 48-record table build nothing.
  Settings(1288, 48, {2, 5, 9, 48, 200, 255});
  // Valid indices run from 0 to 47, so 48 is the first one refused. What remains is 2, 5 and 9,
  // hence addresses 8, 20 and 36.
  auto gas = itest::NewModel<TDevicePTFTGas>(USB());
  ASSERT_TRUE(Poll(*gas));
  EXPECT_EQ(Addresses(*gas), (std::vector<int32_t>{8, 20, 36}));
  EXPECT_EQ(gas->Parameters()[0]->Name(), "Диоксид углерода");
  instrument->SetF32('R', 20, 415.0f);
  instrument->ClearLog();
  ASSERT_TRUE(Poll(*gas));
  // Block lengths follow the highest parameter, here index 9 at address 36: values need 36 + 4 =
  // 40 bytes and status bytes, one per index, need 9 + 1 = 10.
  EXPECT_EQ(instrument->LogTexts(),
            (std::vector<std::string>{"R I:24+4", "R R:244+4", "R R:0+40", "R R:192+10"}));
  EXPECT_DOUBLE_EQ(FindDouble(*gas, 20)->Value(), 415.0);
  for (auto [byte, error] : {std::pair<uint8_t, const char*>{0x38, ""}, {0xC0, "Ошибка пересчёта!"},
                             {0x04, "Превышен допустимый диапазон измерений!"}}) {
    // Status bytes start at R:192 and go by index, so offset 5 belongs to address 20. Bits 3 to 5
    // (0x38) raise no error, and a faulty value still leaves the poll successful.
    instrument->SetMemory('R', 192 + 5, {byte});
    ASSERT_TRUE(Poll(*gas));
    EXPECT_EQ(FindDouble(*gas, 20)->ErrorString(), error) << int(byte);
  }
  const struct {
    uint32_t Status;
    bool Result;
    const char *Error, *Warning;
  } words[] = {{1u << 8, false, "LSE-генератор неисправен!", ""}, {1u << 0, true, "", "Внутренние часы не синхронизированы!"},
               {1u << 7, true, "", ""}};
  for (const auto& w : words) {
    // The cases share one device, so the last one, with bit 7, also shows that the warning from
    // the case before does not linger.
    instrument->SetU32('R', 244, w.Status);
    EXPECT_EQ(Poll(*gas), w.Result);
    EXPECT_EQ(gas->ErrorString(), w.Error);
    EXPECT_EQ(gas->WarningString(), w.Warning);
  }
}

TEST_F(PTFT, TheVelocityChannelIsFixedAndItsSensorBitsChooseTheFaultyValues) {
  auto device = itest::NewModel<TDevicePTFTVelocity>(USB());
  // No poll has run yet, which shows that this model does not wait for display settings.
  EXPECT_TRUE(device->Initialized());
  EXPECT_EQ(Addresses(*device), (std::vector<int32_t>{0, 4, 8}));
  instrument->SetF32('R', 8, 22.5f);
  const struct {
    uint8_t Status;
    bool Velocity, Temperature;
  } cases[] = {{0x10, true, true}, {0x01, true, false}, {0x02, false, true}, {0x00, false, false}};
  for (const auto& c : cases) {
    // One status byte serves three values: bit 0 faults addresses 0 and 4 together, bit 1 faults
    // address 8, and bit 4 faults all three.
    instrument->SetMemory('R', 12, {c.Status});
    ASSERT_TRUE(Poll(*device));
    EXPECT_EQ(FindDouble(*device, 0)->Error(), c.Velocity) << int(c.Status);
    EXPECT_EQ(FindDouble(*device, 4)->Error(), c.Velocity);
    EXPECT_EQ(FindDouble(*device, 8)->Error(), c.Temperature);
  }
  // The last case left the status byte at 0x00, so the temperature can be read without a fault
  // here.
  EXPECT_DOUBLE_EQ(FindDouble(*device, 8)->Value(), 22.5);

  // An overflowed archive of 63488 bytes: 3174 records, 8 bytes over.
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  // A record is 4 bytes of time, three floats and 4 status bytes, 20 in all. 3174 * 20 = 63480,
  // and the 8 spare bytes must not become a row. Subtracting 946684800 moves the epoch from 1970
  // to 2000.
  itest::TArchiveBuilder archive;
  for (uint32_t r = 0; r < 3174; ++r)
    archive.U32(Wall(2024, 5, 1, 0, 0, 0) - 946684800u + 10 * r).F32(1.5f).F32(2.5f).F32(20.0f).Bytes(
        {static_cast<uint8_t>(r == 1 ? 0x02 : 0), 0, 0, 0});
  archive.Bytes(std::vector<uint8_t>(8, 1));
  instrument->SetMemory('F', 0, archive.Data());
  // Bit 24 of the word at I:24 marks the archive as overflowed, and the clear further down depends
  // on it too.
  instrument->SetU32('I', 24, 1u << 24);
  TTalvoBytes data;
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  ASSERT_EQ(data.size(), 63488u);
  ASSERT_TRUE(device->ParseStatistic(data, {}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 3174u);
  // Record times are local wall time. Berlin is two hours ahead of UTC in May, which is the 2
  // passed last.
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 5, 1, 0, 0, 0, 2));
  // Record 1 carries status 0x02, so only its temperature is commented as faulty while address 0
  // keeps its 1.5.
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 8)->CommentFieldName()), "Сенсор неисправен!");
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 0)->MeasureFieldName()), "1.5");

  // The guarded clear: 0x01000000 becomes 0x00010000 and its complement.
  ASSERT_TRUE(device->ClearStatistic());
  EXPECT_EQ(instrument->U32('I', 0), 0u);
  EXPECT_EQ(instrument->U32('I', 24), 0x00010000u);
  EXPECT_EQ(instrument->U32('I', 28), ~0x00010000u);
  // Not overflowed: the control word is left alone.
  instrument->ClearLog();
  ASSERT_TRUE(device->ClearStatistic());
  // The first clear left 0x00010000 at I:24, where bit 24 is no longer set, so this one stops
  // after reading the word.
  EXPECT_EQ(instrument->LogTexts(), (std::vector<std::string>{"W I:0=00000000", "R I:24+4"}));
  ASSERT_TRUE(device->WriteStatisticPeriod(1500));
  // 1500 is stored as 2, which fits a division by 1000 that rounds 1.5 up.
  EXPECT_EQ(instrument->U32('I', 4), 2u);
}

TEST_F(PTFT, RecordFieldsFollowThePlaceAmongTheRecordedValues) {
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  Settings(1288, 48, {2, 5, 9, 255, 255, 255});
  auto gas = itest::NewModel<TDevicePTFTGas>(USB());
  // The poll has to come first, because the record layout is derived from the parameters it
  // builds.
  ASSERT_TRUE(Poll(*gas));
  // 4 + 15 = 19-byte records with the fields at 4, 9 and 14.
  itest::TArchiveBuilder archive;
  archive.U32(Wall(2024, 1, 10, 8, 0, 0) - 946684800u).F32(1.0f).Bytes({0}).F32(2.0f).Bytes({0x01}).F32(3.0f).Bytes({0});
  ASSERT_EQ(archive.Data().size(), 19u);
  // A value the user excluded from the statistic takes no field; the others
  // keep their places among the recorded ones.
  FindDouble(*gas, 8)->SetStatisticAvailable(false);
  itest::TArchiveBuilder fewer;
  // With address 8 excluded a record shrinks to 4 + 2 * 5 = 14 bytes, and the first field now
  // belongs to address 20.
  fewer.U32(Wall(2024, 1, 10, 9, 0, 0) - 946684800u).F32(20.0f).Bytes({0}).F32(30.0f).Bytes({0x80});
  ASSERT_TRUE(gas->ParseStatistic(fewer.Data(), {}));
  // The flag must be back before the 19-byte record is parsed, since it decides the expected
  // layout.
  FindDouble(*gas, 8)->SetStatisticAvailable(true);
  ASSERT_TRUE(gas->ParseStatistic(archive.Data(), {}));
  const std::vector<TRow> rows = itest::ReadRows(*gas);
  // Both parses add to the same rows, which come back by time: the 8:00 record is row 0 although
  // it was parsed second.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Cell(FindDouble(*gas, 8)->MeasureFieldName()), "1.0");
  EXPECT_EQ(rows[0].Cell(FindDouble(*gas, 20)->CommentFieldName()), "Ошибка связи с преобразователем!");
  EXPECT_EQ(rows[0].Cell(FindDouble(*gas, 36)->MeasureFieldName()), "3.0");
  EXPECT_EQ(rows[1].Cell(FindDouble(*gas, 20)->MeasureFieldName()), "20.0");
  EXPECT_EQ(rows[1].Cell(FindDouble(*gas, 36)->CommentFieldName()), "Ошибка пересчёта!");
  EXPECT_FALSE(rows[1].Has(FindDouble(*gas, 8)->MeasureFieldName()));
}

TEST_F(PTFT, HumidityRecordsCarryThreeMoreHeaderBytes) {
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  // Humidity records carry three more header bytes: two values, 17 bytes.
  Settings(1300, 32, {1, 4, 255, 255, 255, 255});
  auto humidity = itest::NewModel<TDevicePTFTHumidity>(USB());
  ASSERT_TRUE(Poll(*humidity));
  itest::TArchiveBuilder h;
  // The three nonzero bytes would spoil the first float if the fields were taken to start at 4
  // instead of 7.
  h.U32(Wall(2024, 1, 10, 8, 0, 0) - 946684800u).Bytes({9, 9, 9}).F32(55.0f).Bytes({0}).F32(4.0f).Bytes({0});
  ASSERT_TRUE(humidity->ParseStatistic(h.Data(), {}));
  const std::vector<TRow> hr = itest::ReadRows(*humidity);
  ASSERT_EQ(hr.size(), 1u);
  EXPECT_EQ(hr[0].Cell(FindDouble(*humidity, 4)->MeasureFieldName()), "55.0");
  EXPECT_EQ(hr[0].Cell(FindDouble(*humidity, 16)->MeasureFieldName()), "4.0");
}

}  // namespace
}  // namespace mrl
