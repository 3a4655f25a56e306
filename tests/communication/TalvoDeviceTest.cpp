// The maker's instrument base reads the firmware version, initialises the device once and keeps that in its file, and offers the standard statistic commands.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "communication/TalvoDevice.h"
#include "support/TalvoSimulator.h"
#include "core/IniFiles.h"
#include "platform/Clock.h"
#include "platform/Files.h"

namespace mrl {
namespace {

// A model with one channel that it builds on its first successful poll.
class TVersionModel : public TTalvoDevice {
  MRL_DEVICE_CLASS(TVersionModel)
 public:
  // The type names a single kind of terminal, the serial one that the fixture later hands to the
  // device.
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{3B0C1E52-7D44-4F0B-9C61-5A1F2E3D4C01}");
    type.CommunicationTerminals = {TCommunicationTerminalTalvoCOM::StaticClass()};
    return type;
  }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }
  static bool HasSDCard() { return true; }

  // Every call is counted, failed ones too, so a test can tell how often a poll tried. A failure
  // returns before a channel is built and before the base class is called.
  bool InitializeDevice() override {
    ++Initializations;
    if (FailInitialization) return false;
    // Existing channels are kept, so a repeated initialisation does not add a second pair of
    // parameters.
    if (Channels().empty()) {
      Channels().push_back(std::make_unique<TChannel>(this));
      auto& parameters = Channels().back()->Parameters();
      parameters.push_back(std::make_unique<TTalvoDoubleParameter>(Channels().back().get()));
      static_cast<TTalvoParameter&>(*parameters.back()).InitializeParameter('R', 0, 4, true);
      parameters.push_back(std::make_unique<TTalvoIntegerParameter>(Channels().back().get()));
      static_cast<TTalvoParameter&>(*parameters.back()).InitializeParameter('I', 0, 2, false);
    }
    return TTalvoDevice::InitializeDevice();
  }
  TDeviceCommands DeviceControlCommands() override {
    TDeviceCommands commands = TTalvoDevice::DeviceControlCommands();
    CreateStatisticMenuItems(commands);
    return commands;
  }

  int Initializations = 0;
  bool FailInitialization = false;
};

class TalvoDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    test::RegisterTalvoTestKinds();
    // A static local is initialised once per process, so the comma expression registers the class
    // for the first test and is skipped by the later ones.
    static bool registered = (RegisterTalvoDeviceClass<TVersionModel>(), true);
    (void)registered;
    ASSERT_TRUE(sim.Ready());
    // The terminal gets no address below and its requests begin with $0001, so the instrument has
    // to sit at address 1.
    sim.AddInstrument(1, "ДАРБЕН-3 12345678 r2.15");
    terminal = std::make_shared<TCommunicationTerminalTalvoCOM>();
    terminal->SetPort(sim.PortName());
    device.SetCommunicationTerminal(terminal);
    device.SetName("Model");
  }

  // Each comparison adds 0 or 1, so the sum counts the identification requests to address 1 and
  // leaves out all other traffic.
  std::size_t Identifications() const {
    std::size_t n = 0;
    for (const auto& r : sim.Requests()) n += r == "$0001IR";
    return n;
  }

  // Members are destroyed in reverse order, so the device goes first, while the simulator and both
  // temporary folders still exist.
  test::TTempConfigFolder config;
  test::TTempLockFolder locks;
  test::TTalvoSimulator sim;
  std::shared_ptr<TCommunicationTerminalTalvoCOM> terminal;
  TVersionModel device;
};

TEST_F(TalvoDevice, FirstPollReadsTheVersionAndInitialisesOnce) {
  EXPECT_EQ(device.MajorVersion(), -1);
  EXPECT_TRUE(device.IsFixed());
  device.FailInitialization = true;
  EXPECT_FALSE(device.ReadDevice());
  EXPECT_FALSE(device.ReadDevice());  // every poll tries again
  // Both failed polls reached InitializeDevice, and the version stays known although the
  // initialisation failed.
  EXPECT_EQ(device.Initializations, 2);
  EXPECT_EQ(device.MajorVersion(), 2);
  EXPECT_EQ(device.MinorVersion(), 15);
  EXPECT_EQ(Identifications(), 1u);  // known versions are not read again
  EXPECT_FALSE(FileExists(device.ConfigFile()));
  // No database for a device that was never initialised.
  device.InitializeDatabase();
  EXPECT_EQ(device.FDConnection(), nullptr);
  EXPECT_FALSE(FileExists(device.DatabaseFile()));

  device.FailInitialization = false;
  EXPECT_TRUE(device.ReadDevice());
  EXPECT_TRUE(device.Initialized());
  EXPECT_EQ(device.Parameters().size(), 2u);
  ASSERT_NE(device.FDConnection(), nullptr);
  EXPECT_TRUE(FileExists(device.DatabaseFile()));
  const TMemIniFile saved(device.ConfigFile());
  // The default is false, so true can only come from the file written by the successful poll.
  EXPECT_TRUE(saved.ReadBool("TalvoDevice", "Initialized", false));
  EXPECT_TRUE(device.ReadDevice());
  // Two failed attempts and one successful one make 3; the poll just before adds none.
  EXPECT_EQ(device.Initializations, 3);

  // A start of polling forgets the versions; the first poll reads them again.
  device.OnStartPoll(nullptr);
  EXPECT_EQ(device.MajorVersion(), -1);
  EXPECT_TRUE(device.ReadDevice());
  EXPECT_EQ(Identifications(), 2u);
  EXPECT_EQ(device.Initializations, 3);

  // Loaded from its file, the device stays initialised.
  std::unique_ptr<TDevice> loaded = TDevice::LoadDevice(device.ConfigFile());
  // The cast gives null unless the loaded object really is a TVersionModel, so the file must lead
  // back to the right class.
  auto* model = dynamic_cast<TVersionModel*>(loaded.get());
  ASSERT_NE(model, nullptr);
  EXPECT_TRUE(model->Initialized());
  // Loading brings back the initialised state but no version, which stays at -1 until it is read
  // from the instrument.
  EXPECT_EQ(model->MajorVersion(), -1);
}

TEST_F(TalvoDevice, VersionsWithoutRevisionOrWithAForeignTerminal) {
  // Address 1 now answers without a revision part. The exchange itself works, so ReadVersion
  // returns true while both numbers stay at -1.
  sim.AddInstrument(1, "ДАРБЕН-3 12345678");
  EXPECT_TRUE(device.ReadVersion());
  EXPECT_EQ(device.MajorVersion(), -1);
  EXPECT_EQ(device.MinorVersion(), -1);
  // Every EnsureVersion asks the instrument again and fails.
  EXPECT_FALSE(device.EnsureVersion());
  EXPECT_FALSE(device.EnsureVersion());
  // One ReadVersion and two EnsureVersion calls make three requests.
  EXPECT_EQ(Identifications(), 3u);

  sim.AddInstrument(1, "ДАРБЕН-3 12345678 r1.4");
  EXPECT_TRUE(device.EnsureVersion());
  EXPECT_TRUE(device.EnsureVersion());
  // One request more: the first EnsureVersion reads 1.4, the second finds the version known and
  // asks nothing.
  EXPECT_EQ(Identifications(), 4u);

  TVersionModel foreign;
  // With a terminal of the wrong kind ReadVersion reports false, while asking for the typed
  // terminal throws.
  foreign.SetCommunicationTerminal(std::make_shared<TCommunicationTerminal>());
  EXPECT_FALSE(foreign.ReadVersion());
  EXPECT_EQ(foreign.MajorVersion(), -1);
  EXPECT_THROW(foreign.CommunicationTerminalTalvo(), std::runtime_error);
  // An initialised device still polls without a version.
  TMemIniFile file;
  file.WriteBool("TalvoDevice", "Initialized", true);
  foreign.LoadDevice(file);
  EXPECT_TRUE(foreign.ReadDevice());
}

TEST_F(TalvoDevice, FileCopyAndLookups) {
  // A file without the section keeps the device uninitialised.
  TMemIniFile file;
  device.SaveDevice(file);
  // The default is true here, so false shows that the key was written and is not merely missing.
  EXPECT_FALSE(file.ReadBool("TalvoDevice", "Initialized", true));
  file.EraseSection("TalvoDevice");
  TVersionModel fresh;
  fresh.LoadDevice(file);
  EXPECT_FALSE(fresh.Initialized());

  ASSERT_TRUE(device.ReadDevice());
  TVersionModel copy;
  copy.Assign(device);
  EXPECT_TRUE(copy.Initialized());

  // Address 0 is shared by two parameters in different areas.
  EXPECT_TRUE(device.FindTalvoParameters({}).empty());
  // Address 0 is asked for twice and no parameter has 99, yet each match comes back once, in the
  // order of the device's own list.
  const auto both = device.FindTalvoParameters({0, 0, 99});
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0], device.Parameters()[0]);
  EXPECT_EQ(both[1], device.Parameters()[1]);

  EXPECT_TRUE(TalvoDeviceHasSDCard(TVersionModel::StaticClass()));
  EXPECT_FALSE(TalvoDeviceHasSDCard(nullptr));
  EXPECT_EQ(device.MinimalStatisticPeriod(), 5000);
  TTalvoBytes data;
  // The model does not override these two calls, so the base class answers them by throwing.
  EXPECT_THROW(device.DownloadStatistic(data, false, {}), EAbstractError);
  EXPECT_THROW(device.ClearStore(), EAbstractError);
}

TEST_F(TalvoDevice, InstrumentClock) {
  std::tm t{};
  t.tm_year = 2099 - 1900;
  // tm_mon counts from 0, so 11 is December and comes out as 12; the year 2099 is cut to 99. The
  // bytes run seconds, minutes, hours, day, month, year.
  t.tm_mon = 11;
  t.tm_mday = 31;
  t.tm_hour = 23;
  t.tm_min = 59;
  t.tm_sec = 59;
  TFakeClock clock(LocalTmToUnixMs(t));
  SetClock(&clock);
  EXPECT_EQ(TTalvoDevice::TalvoTimeNow(), (TTalvoBytes{59, 59, 23, 31, 12, 99}));
  // The fake clock lives in this function, so the pointer to it is withdrawn before it goes out of
  // scope.
  SetClock(nullptr);
}

TEST_F(TalvoDevice, StatisticCommands) {
  const TDeviceCommands commands = device.DeviceControlCommands();
  ASSERT_EQ(commands.size(), 9u);
  const char* texts[] = {"Восстановить данные автоматической статистики из внутренней памяти прибора",
                         "Загрузить данные автоматической статистики из внутренней памяти прибора",
                         "Загрузить данные ручной статистики из внутренней памяти прибора",
                         "-",
                         "Установить период записи во внутреннюю память прибора",
                         "Синхронизировать дату/время в приборе",
                         "-",
                         "Очистить данные автоматической статистики во внутренней памяти прибора",
                         "Очистить данные ручной статистики во внутренней памяти прибора"};
  const int images[] = {0, 0, 9, -1, 3, 2, -1, 1, 10};
  // Hidden entries keep their place in the list, so the indices used here hold whatever is
  // visible.
  const bool visible[] = {false, true, false, true, true, true, true, true, false};
  for (std::size_t i = 0; i < 9; ++i) {
    EXPECT_EQ(commands[i].Text, texts[i]) << i;
    EXPECT_EQ(commands[i].ImageIndex, images[i]) << i;
    EXPECT_EQ(commands[i].IsVisible(), visible[i]) << i;
  }
  // Before the first initialisation there is nothing to download.
  EXPECT_FALSE(commands[0].IsEnabled());
  EXPECT_FALSE(commands[1].IsEnabled());
  EXPECT_TRUE(commands[2].IsEnabled());
  // The commands were collected before this poll and are not rebuilt. IsEnabled looks at the
  // device when it is called, so entries 0 and 1 turn from false to true.
  ASSERT_TRUE(device.ReadDevice());
  EXPECT_TRUE(commands[0].IsEnabled());
  EXPECT_TRUE(commands[1].IsEnabled());
}

}  // namespace
}  // namespace mrl
