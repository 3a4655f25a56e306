// Do the DARBEN-3 B-56/B-58 build their channel from the configuration's battery code and pressure bit, poll, download and decode their archive over USB as their memory map says?
#include <gtest/gtest.h>

#include <cmath>

#include "communication/TalvoTerminal.h"
#include "instruments/DeviceDARBEN3B5658.h"
#include "instruments/support/FakeTalvoInstrument.h"
#include "instruments/support/ModelFixture.h"
#include "instruments/support/TalvoSimulator.h"
#include "instruments/support/TestAssets.h"

namespace mrl {
namespace {

using itest::FindDouble;
using itest::FindInteger;
using itest::TArchiveBuilder;
using itest::TExchange;
using itest::TFakeTalvoInstrument;
using itest::TRow;
using itest::UtcMs;
using Strings = std::vector<std::string>;

// The instrument is filled first and the model built by New() afterwards, because the channel
// depends on the configuration word. The zone is fixed since archive times are local.
class DARBEN3B5658 : public ::testing::Test {
 protected:
  void SetUp() override {
    instrument->SetIdentification("DARBEN-3 B-56 12345678 r4.1");
    instrument->SetF32('R', 0, 21.5f);
    instrument->SetF32('R', 4, 45.0f);
    instrument->SetF32('R', 16, 3.75f);
    // Pressure is stored as its distance from 700, so 55 is read as 755.
    instrument->SetU16('R', 30, 55);
  }
  std::unique_ptr<TDeviceDARBEN3B5658> New(uint16_t aConfig) {
    // Must come before InitializeDevice(), which builds the channel from this word without a poll.
    instrument->SetU16('I', 6144, aConfig);
    auto device = itest::NewModel<TDeviceDARBEN3B5658>(std::make_shared<itest::TFakeUSBTerminal>(instrument));
    // EXPECT, because the ASSERT macros return without a value and cannot be used in a function
    // that returns one.
    EXPECT_TRUE(device->InitializeDevice());
    return device;
  }
  static bool Poll(TDevice& aDevice) { return itest::PollOnce(aDevice); }

  itest::TTempFolders folders;
  itest::TTimeZoneGuard zone{"Europe/Berlin"};
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
};

TEST_F(DARBEN3B5658, TheBatteryCodeChoosesPresetAndPolynomial) {
  struct TCase {
    uint16_t Config;
    bool Pressure;
    std::string Units;
    double Battery;  // shown for 3.75 V
  };
  // Bit 12 adds the pressure. Codes 1 and 3 share one polynomial, code 2 has its own, and 0 and 5
  // leave the battery in volts, so bit 2 of the code counts as well. The percentage is not limited
  // to 100: code 2 turns 3.75 V into 155.
  const TCase cases[] = {
      {0x1001, true, "%", -366.666 + 111.111 * 3.75},
      {0x0003, false, "%", -366.666 + 111.111 * 3.75},
      {0x0002, false, "%", -220.0 + 100.0 * 3.75},
      {0x0000, false, "В", 3.75},
      {0x1005, true, "В", 3.75},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Config);
    auto device = New(c.Config);
    ASSERT_EQ(device->Channels().size(), 1u);
    EXPECT_EQ(device->Channels()[0]->Name(), "Канал 1");
    EXPECT_EQ(FindInteger(*device, 30) != nullptr, c.Pressure);
    TTalvoDoubleParameter* battery = FindDouble(*device, 16);
    ASSERT_NE(battery, nullptr);
    if (c.Units == "%") EXPECT_EQ(battery->Units(), "%");
    else EXPECT_NE(battery->Units(), "%");
    ASSERT_TRUE(Poll(*device));
    EXPECT_NEAR(battery->Value(), c.Battery, 1e-3);
    if (c.Pressure) EXPECT_EQ(FindInteger(*device, 30)->Value(), 755);
  }
  EXPECT_NEAR(-366.666 + 111.111 * 3.75, 50.0, 0.1);  // about 50 %
}

TEST_F(DARBEN3B5658, StatusBitsStopThePollOrMarkTheParameters) {
  struct TCase {
    uint16_t Status;
    bool Result;
    std::string Error, Warning;
    std::vector<bool> InError;  // temperature, humidity, pressure
  };
  // Bit 0 ends the poll, bits 1 and 4 are warnings, and bits 2, 6 and 7 put single parameters in
  // error while the poll succeeds. Bit 7 occurs in the first row too, where bit 0 takes
  // precedence.
  const TCase cases[] = {
      {0x0081, false, "Информационная память неисправна!", "", {}},
      {0x0012, true, "", "Внутренние часы не синхронизированы! + Внутренняя память переполнена!", {false, false, false}},
      {0x00C4, true, "", "", {true, true, true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Status);
    auto device = New(0x1001);
    instrument->SetU16('R', 28, c.Status);
    instrument->ClearLog();
    EXPECT_EQ(Poll(*device), c.Result);
    EXPECT_EQ(device->ErrorString(), c.Error);
    EXPECT_EQ(device->WarningString(), c.Warning);
    // One 32-byte read brings values, status (28) and pressure (30) together, so a failing poll
    // costs the same exchanges as a good one.
    EXPECT_EQ(instrument->LogTexts(), (Strings{"I", "R R:0+32"}));
    if (!c.Result) {
      // The bytes just read hold 21.5, but after a device error they are not passed on to the
      // parameters.
      EXPECT_EQ(FindDouble(*device, 0)->RawValue(), 0.0);
      // Needed because InError is empty for a failed poll and the loop below would index past its
      // end.
      continue;
    }
    TParameter* p[] = {FindDouble(*device, 0), FindDouble(*device, 4), FindInteger(*device, 30)};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(p[i]->Error(), c.InError[i]) << i;
  }
}

TEST_F(DARBEN3B5658, DownloadsAndArchiveRecordsFollowTheMap) {
  struct TCase {
    uint16_t Status;
    uint32_t Written, Length;
    bool Result;
    std::size_t Size;
    std::string Last;
  };
  // Without the overflow bit (bit 4) the size is the write pointer, 300 bytes, ending in a block
  // of 44. With it, the length cell gives the whole 4096. A pointer one byte above 16 MiB is
  // refused.
  const TCase cases[] = {
      {0, 300, 4096, true, 300, "R F:256+44"},
      {1u << 4, 300, 4096, true, 4096, "R F:3968+128"},
      // Before a wrap the length cell is not read: 0 there changes nothing.
      {0, 300, 0, true, 300, "R F:256+44"},
      {0, (16u << 20) + 1, 4096, false, 0, ""},  // the pointer above the largest archive
  };
  std::vector<uint8_t> image(4096);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 3);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Written);
    auto device = New(0x1001);
    instrument->SetMemory('F', 0, image);
    instrument->SetU16('R', 28, c.Status);
    instrument->SetU32('R', 20, c.Written);
    instrument->SetU32('R', 40, c.Length);
    instrument->ClearLog();
    TTalvoBytes data;
    EXPECT_EQ(device->DownloadStatistic(data, false, {}), c.Result);
    if (!c.Result) {
      EXPECT_EQ(device->LastDownloadResult(), TDownloadResult::PointerAboveSize);
      continue;
    }
    EXPECT_EQ(data.size(), c.Size);
    EXPECT_EQ(instrument->LogTexts().back(), c.Last);
  }

  // A battery record of 90, then two data records: the battery with both
  // rows while it is shown in percent, never as a voltage.
  TArchiveBuilder archive;
  // The marker has no row of its own; its value goes to the data records after it. In the second
  // record -1 and, for humidity, 255 stand for a failed sensor.
  archive.Marker(90)
      .Record8(itest::Wall(2024, 5, 6, 7, 8, 9), 215, 45, 55)
      .Record8(itest::Wall(2024, 5, 6, 7, 9, 9), -1, 255, -1);
  // Both words include the pressure and differ in the battery code: percent for 0x1001, volts for
  // 0x1000.
  for (uint16_t config : {uint16_t{0x1001}, uint16_t{0x1000}}) {
    SCOPED_TRACE(config);
    auto device = New(config);
    ASSERT_TRUE(device->ParseStatistic(archive.Data(), {}));
    const std::vector<TRow> rows = itest::ReadRows(*device);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Time, UtcMs(2024, 5, 6, 7, 8, 9, 2));
    EXPECT_EQ(rows[0].Source, 1);
    const std::string battery = FindDouble(*device, 16)->MeasureFieldName();
    EXPECT_EQ(rows[0].Has(battery), config == 0x1001);
    EXPECT_EQ(rows[1].Has(battery), config == 0x1001);
    if (config == 0x1001) EXPECT_EQ(std::stod(rows[1].Cell(battery)), 90.0);
    EXPECT_EQ(rows[0].Cell(FindInteger(*device, 30)->MeasureFieldName()), "755");
    EXPECT_EQ(rows[1].Cell(FindDouble(*device, 0)->CommentFieldName()), "Сенсор неисправен!");
    EXPECT_EQ(rows[1].Cell(FindDouble(*device, 4)->CommentFieldName()), "Сенсор неисправен!");
    EXPECT_EQ(rows[1].Cell(FindInteger(*device, 30)->CommentFieldName()), "Сенсор неисправен!");
  }
  auto device = New(0x1001);
  instrument->SetU16('R', 28, 0x0012);
  instrument->ClearLog();
  ASSERT_TRUE(device->ClearStatistic());
  // Clearing zeroes the write pointer first and then removes the overflow bit. The status is read
  // before it is written so that the other bits survive: 0x0012 becomes 0x0002, logged low byte
  // first as 0200.
  EXPECT_EQ(instrument->LogTexts(), (Strings{"W R:20=00000000", "R R:28+2", "W R:28=0200"}));
}

}  // namespace
}  // namespace mrl
