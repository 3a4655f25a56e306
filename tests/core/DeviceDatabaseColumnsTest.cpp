// Does a device whose file gained (or lost) channels and parameters since its database was made keep recording, with the new objects' columns added once and no column dropped?
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/Journal.h"
#include "core/LanguageManager.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Sqlite.h"
#include "core/CoreFixtures.h"

namespace mrl::test::columns {
namespace {

class TStepClock : public IClock {
 public:
  int64_t NowUnixMs() const override { return FNow.load(); }
  int64_t MonotonicMs() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void Advance() { FNow += 1000; }

 private:
  std::atomic<int64_t> FNow{1710493200000};
};

const std::string kOldParameter = "{0C0C0C0C-0000-4000-8000-0000000000A1}";
const std::string kNewChannel = "{0C0C0C0C-0000-4000-8000-0000000000C2}";
const std::string kNewParameter = "{0C0C0C0C-0000-4000-8000-0000000000A2}";
const std::string kNewInteger = "{0C0C0C0C-0000-4000-8000-0000000000A3}";

class DeviceDatabaseColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterTestKinds();
    TLanguageManager::GetInstance().SetEnglishLanguage();
    SetClock(&FClock);
    TJournalSettings settings;
    settings.DatabaseDirectory = ConfigDirectory() + "journal";
    FJournal = std::make_unique<TJournal>(settings);
    FJournal->InitializeJournal();
    Journal = FJournal.get();
  }
  void TearDown() override {
    Devices().Clear();
    Journal = nullptr;
    FJournal.reset();
    SetClock(nullptr);
    TLanguageManager::GetInstance().SetRussianLanguage();
  }

  // Loads the devices folder as a start does; the one device.
  TDevice* Start() {
    Devices().Clear();
    EXPECT_TRUE(LoadDevices().empty());
    EXPECT_EQ(Devices().Count(), 1u);
    return Devices().Count() == 1 ? Devices()[0] : nullptr;
  }
  // One poll and its row, every parameter reading aValue (+1 for the second,
  // and so on).
  void Poll(TDevice& aDevice, double aValue) {
    FClock.Advance();
    double v = aValue;
    for (TParameter* p : aDevice.Parameters()) {
      if (auto* d = dynamic_cast<TTestDoubleParameter*>(p)) d->SetValue(v);
      if (auto* i = dynamic_cast<TTestIntegerParameter*>(p)) i->SetValue(static_cast<int64_t>(v));
      v += 1;
    }
    aDevice.PollDevice();
    ASSERT_TRUE(aDevice.TimeToWriteToDatabase());
    aDevice.WriteToDatabaseRealTime();
  }
  // The stored values of a measure column, oldest first (nullopt for NULL).
  std::vector<std::optional<double>> Column(TDevice& aDevice, const std::string& aGUID) {
    TSQLiteConnection c(aDevice.DatabaseFile(), {.readOnly = true, .create = false});
    TSQLiteStatement st = c.Prepare("SELECT [" + aGUID + "__measure] FROM STATISTIC ORDER BY DataDateTime");
    std::vector<std::optional<double>> values;
    while (st.Step()) values.push_back(st.IsNull(0) ? std::nullopt : std::optional<double>(st.ColumnDouble(0)));
    return values;
  }
  std::vector<std::string> TableColumns(TDevice& aDevice) {
    TSQLiteConnection c(aDevice.DatabaseFile(), {.readOnly = true, .create = false});
    TSQLiteStatement st = c.Prepare("PRAGMA table_info(\"STATISTIC\")");
    std::vector<std::string> names;
    while (st.Step()) names.push_back(st.ColumnText(1));
    return names;
  }
  // The journal's texts containing aPart, once everything queued is written.
  std::vector<std::string> JournalTexts(std::string_view aPart) {
    FJournal->TerminateAndWait();
    TSQLiteConnection c(FJournal->DatabaseFile());
    TSQLiteStatement st = c.Prepare("SELECT Text FROM Events ORDER BY rowid");
    std::vector<std::string> texts;
    while (st.Step())
      if (st.ColumnText(0).find(aPart) != std::string::npos) texts.push_back(st.ColumnText(0));
    return texts;
  }

  TTempConfigFolder FConfig;
  TStepClock FClock;
  std::unique_ptr<TJournal> FJournal;
};

TEST_F(DeviceDatabaseColumns, AChannelAddedByHandGetsItsColumnsAndRowsKeepComing) {
  {
    auto device = std::make_unique<TTestDevice>();
    device->SetName("Котельная");
    device->SetTechNumber("00000001");
    device->SetWriteStatistic(true);
    device->SetWriteStatisticPattern(TDevice::TWriteStatisticPattern::wspAll);
    device->SetCommunicationTerminal(std::make_shared<TTestTerminal>());
    TChannel* channel = AddChannel(*device, "Первый");
    AddParameter<TTestDoubleParameter>(*channel, "T")->SetGUIDForTests(StringToGUID(kOldParameter));
    Devices().Add(std::move(device));
    SaveDevices();
  }
  TDevice* device = Start();
  ASSERT_NE(device, nullptr);
  Poll(*device, 10);
  Poll(*device, 11);
  const std::string file = device->ConfigFile();
  const std::vector<std::string> before = TableColumns(*device);

  // The user adds a channel with two parameters to the file and restarts.
  Devices().Clear();
  std::ofstream(file, std::ios::app | std::ios::binary)
      << "\r\n[Channel1]\r\nGUID=" << kNewChannel << "\r\nName=Второй\r\nActive=1\r\n"
      << "\r\n[Channel1_Parameter0]\r\nIdentifier={7A7E1F00-1111-4C2B-8D3E-000000000001}\r\nGUID=" << kNewParameter
      << "\r\nName=H\r\nSymbol=H\r\nDescription=\r\nActive=1\r\n"
      << "\r\n[Channel1_Parameter1]\r\nIdentifier={7A7E1F00-1111-4C2B-8D3E-000000000002}\r\nGUID=" << kNewInteger
      << "\r\nName=N\r\nSymbol=N\r\nDescription=\r\nActive=1\r\n";
  device = Start();
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->Parameters().size(), 3u);
  Poll(*device, 20);
  Poll(*device, 30);
  EXPECT_EQ(Column(*device, kOldParameter), (std::vector<std::optional<double>>{10, 11, 20, 30}));
  EXPECT_EQ(Column(*device, kNewParameter), (std::vector<std::optional<double>>{std::nullopt, std::nullopt, 21, 31}));
  EXPECT_EQ(Column(*device, kNewInteger), (std::vector<std::optional<double>>{std::nullopt, std::nullopt, 22, 32}));
  // The old columns first, then the new objects' in the order the table
  // would have them.
  std::vector<std::string> expected = before;
  for (const std::string& name : {kNewChannel + "__comment", kNewParameter + "__measure", kNewParameter + "__comment",
                                  kNewInteger + "__measure", kNewInteger + "__comment"})
    expected.push_back(name);
  EXPECT_EQ(TableColumns(*device), expected);

  // The next start has nothing to add.
  device = Start();
  ASSERT_NE(device, nullptr);
  Poll(*device, 40);
  EXPECT_EQ(TableColumns(*device), expected);

  // A parameter taken out of the file keeps its column and its rows.
  Devices().Clear();
  {
    TMemIniFile ini(file, TIniEncoding::UTF8);
    ini.EraseSection("Channel1_Parameter1");
    ini.UpdateFile();
  }
  device = Start();
  ASSERT_NE(device, nullptr);
  Poll(*device, 50);
  EXPECT_EQ(TableColumns(*device), expected);
  EXPECT_EQ(Column(*device, kNewInteger),
            (std::vector<std::optional<double>>{std::nullopt, std::nullopt, 22, 32, 42, std::nullopt}));
  EXPECT_EQ(Column(*device, kNewParameter).back(), 51);
  // Of all these starts, the one that added the columns says so, once.
  EXPECT_EQ(JournalTexts("added to the database"),
            std::vector<std::string>{"Device \"Котельная\" {00000001} configuration changed: columns of new channels "
                                     "and parameters were added to the database (5)"});
}

}  // namespace
}  // namespace mrl::test::columns
