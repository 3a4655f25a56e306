// Does the VEDUS-9/31-G build one value per display, refresh it on the first poll of every run without ever doubling a channel or sharing a parameter, and decode its RAM-image archive from the bindings its download started with?
#include <gtest/gtest.h>

#include "communication/TalvoDevice.h"
#include "instruments/DeviceRudor2014.h"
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

class VEDUS931G : public ::testing::Test {
 protected:
  void SetUp() override {
    instrument->SetIdentification("VEDUS-9/31-G r1.4");
    for (int i = 0; i < 256; ++i) attributes[i * 16 + 12] = 1;  // temperature
    attributes[3 * 16 + 13] = 6;                                  // °C
    attributes[3 * 16 + 11] = 2;
    for (int d = 0; d < 16; ++d) displays[d * 264 + 252] = 255;
    Display(1, 3, true, true);  // the first display unused, the second names index 3
    Store();
    instrument->SetF32('R', 12, 36.6f);
  }
  void Display(int aDisplay, uint8_t aIndex, bool aActive, bool aRecorded) {
    displays[aDisplay * 264 + 252] = aIndex;
    displays[aDisplay * 264 + 240] = aActive ? 0x80 : 0;
    displays[aDisplay * 264 + 258] = aRecorded ? 0x80 : 0;
  }
  void Store() {
    instrument->SetMemory('I', 2304, attributes);
    instrument->SetMemory('I', 6400, displays);
  }
  std::shared_ptr<itest::TFakeUSBTerminal> USB() { return std::make_shared<itest::TFakeUSBTerminal>(instrument); }
  // A poll as the poll cycle makes it: its counter first.
  static bool Poll(TDevice& aDevice) {
    aDevice.SetPollCounter(aDevice.PollCounter() + 1);
    aDevice.DropErrors();
    aDevice.DropWarnings();
    return aDevice.ReadDevice();
  }
  // The addresses of each channel's parameters.
  static std::vector<std::vector<int32_t>> Layout(const TDevice& aDevice) {
    std::vector<std::vector<int32_t>> layout;
    for (const auto& c : aDevice.Channels()) {
      layout.emplace_back();
      for (const auto& p : c->Parameters()) layout.back().push_back(dynamic_cast<TTalvoParameter&>(*p).Address());
    }
    return layout;
  }

  itest::TTempFolders folders;
  std::shared_ptr<TFakeTalvoInstrument> instrument = std::make_shared<TFakeTalvoInstrument>();
  std::vector<uint8_t> attributes = std::vector<uint8_t>(256 * 16, 0);
  std::vector<uint8_t> displays = std::vector<uint8_t>(16 * 264, 0);
};

TEST_F(VEDUS931G, AGapDisplayGivesChannel2AndAPollReadsUpToItsValue) {
  auto device = itest::NewModel<TDeviceBlockVEDUS931G>(USB());
  EXPECT_TRUE(device->Channels().empty());
  ASSERT_TRUE(Poll(*device));
  ASSERT_EQ(device->Channels().size(), 1u);
  EXPECT_EQ(device->Channels()[0]->Name(), "Канал 2");
  TTalvoDoubleParameter* p = FindDouble(*device, 12);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->Units(), "°C");
  EXPECT_EQ(p->Decimal(), 2);
  EXPECT_TRUE(p->Active());
  EXPECT_EQ(device->MaxAddress(), 12);
  EXPECT_NEAR(p->Value(), 36.6, 1e-5);
  instrument->ClearLog();
  ASSERT_TRUE(Poll(*device));
  EXPECT_EQ(instrument->LogTexts(),
            (std::vector<std::string>{"R I:16156+4", "R R:1384+4", "R R:0+16", "R R:1124+4"}));

  const struct {
    uint8_t Byte;
    const char* Error;
  } bytes[] = {{0x09, "Ошибка связи с преобразователем!"}, {0x08, "Ошибка подключения датчика или неверные настройки!"},
               {0x80, "Ошибка пересчёта!"}};
  for (const auto& b : bytes) {
    instrument->SetMemory('R', 1124 + 3, {b.Byte});
    ASSERT_TRUE(Poll(*device));
    EXPECT_EQ(p->ErrorString(), b.Error);
  }
  instrument->SetU32('R', 1384, 1u << 0 | 1u << 1);
  EXPECT_FALSE(Poll(*device));
  EXPECT_EQ(device->ErrorString(), "Отсутствует конфигурация!");
  EXPECT_EQ(device->WarningString(), "");
}

TEST_F(VEDUS931G, TheRefreshOfEachRunKeepsOneChannelPerDisplayAndMovesParameters) {
  Display(0, 7, false, false);
  Display(1, 3, true, true);
  Store();
  auto device = itest::NewModel<TDeviceBlockVEDUS931G>(USB());
  ASSERT_TRUE(Poll(*device));
  EXPECT_EQ(Layout(*device), (std::vector<std::vector<int32_t>>{{28}, {12}}));
  EXPECT_FALSE(FindDouble(*device, 28)->Active());  // inactive, still bound and read
  device->Channels()[1]->SetName("Печь");
  FindDouble(*device, 12)->SetName("User's name");
  TParameter* twelve = FindDouble(*device, 12);

  // The instrument swaps the two displays' values; two new runs follow.
  Display(0, 3, true, true);
  Display(1, 7, true, false);
  Display(4, 3, true, false);  // a later display names index 3 as well
  Store();
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run);
    device->SetPollCounter(0);  // polling starts again
    ASSERT_TRUE(Poll(*device));
    ASSERT_EQ(device->Channels().size(), 3u);
    EXPECT_EQ(device->ChannelDisplays(), (std::vector<int>{0, 1, 4}));
    EXPECT_EQ(Layout(*device), (std::vector<std::vector<int32_t>>{{12}, {28}, {12}}));
    EXPECT_EQ(device->Channels()[0]->Parameters()[0].get(), twelve);  // moved, not copied
    EXPECT_EQ(twelve->Owner(), device->Channels()[0].get());
    EXPECT_EQ(twelve->Name(), "Температура");  // the table's name back
    EXPECT_EQ(device->Channels()[1]->Name(), "Печь");  // the user's channel name kept
    EXPECT_NE(device->Channels()[2]->Parameters()[0].get(), twelve);  // never shared
  }
  // Later polls of the run do not read the tables.
  instrument->ClearLog();
  ASSERT_TRUE(Poll(*device));
  for (const std::string& t : instrument->LogTexts()) EXPECT_EQ(t.find("I:6400"), std::string::npos) << t;

  // The display list survives a save and load.
  device->SaveDevice();
  std::unique_ptr<TDevice> loaded = TDevice::LoadDevice(device->ConfigFile());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(dynamic_cast<TDeviceBlockVEDUS931G&>(*loaded).ChannelDisplays(), (std::vector<int>{0, 1, 4}));
  EXPECT_EQ(dynamic_cast<TDeviceBlockVEDUS931G&>(*loaded).MaxAddress(), 28);
}

TEST_F(VEDUS931G, TheArchiveIsDecodedFromTheBindingsItsDownloadStartedWith) {
  itest::TTimeZoneGuard berlin("Europe/Berlin");
  auto device = itest::NewModel<TDeviceBlockVEDUS931G>(USB());
  ASSERT_TRUE(Poll(*device));
  std::vector<uint8_t> archive(2 * 1536 + 1000, 0);
  auto put = [&](std::size_t aAt, const std::vector<uint8_t>& aBytes) {
    std::copy(aBytes.begin(), aBytes.end(), archive.begin() + aAt);
  };
  put(12, itest::F32LE(20.25f));
  put(1380, itest::U32LE(Wall(2024, 10, 27, 2, 30, 0) - 946684800u));
  put(1536 + 12, itest::F32LE(21.0f));
  archive[1536 + 1124 + 3] = 0x08;
  put(1536 + 1380, itest::U32LE(Wall(2024, 10, 27, 2, 30, 0) - 946684800u + 3600));
  instrument->SetMemory('F', 0, archive);
  instrument->SetU32('I', 16128, static_cast<uint32_t>(archive.size()));
  TTalvoBytes data;
  ASSERT_TRUE(device->DownloadStatistic(data, false, {}));
  // A refresh between the download and the parse adds a channel; the parse
  // keeps to the bindings it started with.
  Display(2, 9, true, true);
  Store();
  device->SetPollCounter(0);
  ASSERT_TRUE(Poll(*device));
  ASSERT_EQ(device->Channels().size(), 2u);
  itest::TProgressRecorder progress;
  ASSERT_TRUE(device->ParseStatistic(data, progress.Callback()));
  EXPECT_EQ(*progress.Values, (std::vector<int>{0, 38}));
  const std::vector<TRow> rows = itest::ReadRows(*device);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Time, UtcMs(2024, 10, 27, 0, 30, 0, 0));
  EXPECT_EQ(rows[1].Time, UtcMs(2024, 10, 27, 2, 30, 0, 0));  // 03:30 CET
  EXPECT_EQ(rows[0].Source, 1);
  EXPECT_EQ(rows[0].Cell(FindDouble(*device, 12)->MeasureFieldName()), "20.25");
  EXPECT_EQ(rows[1].Cell(FindDouble(*device, 12)->CommentFieldName()),
            "Ошибка подключения датчика или неверные настройки!");
  EXPECT_FALSE(rows[0].Has(FindDouble(*device, 36)->MeasureFieldName()));
}

}  // namespace
}  // namespace mrl
