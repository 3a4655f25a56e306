/*
 * Supplies the device-model tests with small classes that stay in memory, plus helpers to register
 * and fill them. RegisterTestKinds hands each class to the model's registration functions, so a
 * test calls it before it relies on a kind being found by identifier. MakeFixtureDevice then
 * builds a TTestDevice through the same setters and lists the model offers, attaching terminal,
 * channels, thresholds and a notification as it goes. TTempConfigFolder redirects the
 * configuration folder and clears the device list, which is state shared by the whole process, so
 * tests that use it depend on its lifetime.
 */
#pragma once
// Device, parameter, terminal and notification kinds made for the device-model
// tests, and a fixture device that uses every kind of the model.
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/CoreClasses.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/Schedule.h"
#include "platform/Numbers.h"
#include "../support/TestKinds.h"

namespace mrl::test {

inline const TGUID kTestDeviceType = StringToGUID("{5D1A0C63-41E2-4B7C-9A3E-0F1D2C3B4A50}");
inline const TGUID kPassiveDeviceType = StringToGUID("{5D1A0C63-41E2-4B7C-9A3E-0F1D2C3B4A51}");
inline const TGUID kBrokenDatabaseDeviceType = StringToGUID("{5D1A0C63-41E2-4B7C-9A3E-0F1D2C3B4A52}");
using testkinds::kTestDoubleId;
using testkinds::kTestIntegerId;
using testkinds::kTestCalculatedId;
inline const TGUID kTestNotificationId = StringToGUID("{7A7E1F00-2222-4C2B-8D3E-000000000001}");

using testkinds::AddChannel;
using testkinds::AddParameter;
using testkinds::TTestCalculatedParameter;
using testkinds::TTestDoubleParameter;
using testkinds::TTestIntegerParameter;

// A serial terminal with two settings of its own, FPort and FAddress. Save and Load must use the
// same key names, "Port" and "Address", or a saved value is not found again.
class TTestTerminal : public TCommunicationTerminal, public ISerialCommunicationTerminal {
  MRL_COMMUNICATION_TERMINAL_CLASS(TTestTerminal)
 public:
  using TCommunicationTerminal::Load;
  using TCommunicationTerminal::Save;
  static std::string CommunicationTerminalName() { return "Test port"; }
  std::string Description() const override { return TCommunicationTerminal::Description() + " " + FPort; }
  void Save(TMemIniFile& aIni, const std::string& aSection) override {
    TCommunicationTerminal::Save(aIni, aSection);
    aIni.WriteString(aSection, "Port", FPort);
    aIni.WriteInteger(aSection, "Address", FAddress);
  }
  void Load(const TMemIniFile& aIni, const std::string& aSection) override {
    // The current field value is passed as the default, so a section without the key leaves the
    // port as it was, "ttyS0" on a new terminal.
    FPort = aIni.ReadString(aSection, "Port", FPort);
    FAddress = aIni.ReadInteger(aSection, "Address", FAddress);
  }
  std::string PortName() const override { return FPort; }

  std::string FPort = "ttyS0";
  int32_t FAddress = 1;
};

// Unlike TTestTerminal it adds no Save or Load: a test sets the two fields directly and the
// interface methods hand them back unchanged.
class TTestInternalTerminal : public TCommunicationTerminal, public IInternalCommunicationTerminal {
  MRL_COMMUNICATION_TERMINAL_CLASS(TTestInternalTerminal)
 public:
  static std::string CommunicationTerminalName() { return "Test internal"; }
  TGUID DataSource() const override { return FDataSource; }
  int32_t ClientAddress() const override { return FClientAddress; }
  TGUID FDataSource;
  int32_t FClientAddress = 0;
};

class TTestNotification : public TNotification {
  MRL_NOTIFICATION_CLASS(TTestNotification)
 public:
  explicit TTestNotification(TDevice* aOwner) : TNotification(aOwner) {}
  static TGUID Identifier() { return kTestNotificationId; }
  // Its own small section: the device-file tests compare bytes.
  void SaveNotification(TMemIniFile& aIni, const std::string& aSection) const override {
    // Written but not read back by LoadNotification: an object of this kind must already exist
    // before its load method can run.
    aIni.WriteGUID(aSection, "Identifier", Identifier());
    aIni.WriteBool(aSection, "Active", FActive);
    aIni.WriteString(aSection, "Text", FText);
  }
  void LoadNotification(const TMemIniFile& aIni, const std::string& aSection) override {
    FActive = aIni.ReadBool(aSection, "Active", FActive);
    FText = aIni.ReadString(aSection, "Text", FText);
  }
  // The base part is copied from a notification of any kind, while the two own fields are copied
  // only from another TTestNotification. FProceeded is left alone, so a copy keeps its own count
  // of calls.
  void Assign(const TNotification& aNotification) override {
    TNotification::Assign(aNotification);
    if (const auto* n = dynamic_cast<const TTestNotification*>(&aNotification)) {
      FText = n->FText;
      FHasRecipients = n->FHasRecipients;
    }
  }
  bool HasRecipients() const override { return FHasRecipients; }
  void Notify(TNotificationType) override {}
  // Does no work beyond counting, so a test can tell from FProceeded how often the model called
  // it.
  void Proceed() override { ++FProceeded; }

  std::string FText;
  bool FHasRecipients = false;
  int FProceeded = 0;
};

class TTestDevice : public TDevice {
  MRL_DEVICE_CLASS(TTestDevice)
 public:
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = kTestDeviceType;
    type.CommunicationTerminals = {TTestTerminal::StaticClass()};
    return type;
  }
  static std::vector<TDeviceAlias> DeviceAliases() { return {TDeviceAlias(0, "Test", "Test device", {1, 2})}; }
  // Reports a successful read without touching channels or values, so whatever a test has set
  // stays in place.
  bool ReadDevice() override { return true; }
  // The base writes its keys first and "Extra" joins them in the same "Device" section. The
  // using-declaration below keeps the base's other SaveDevice overloads callable, which this
  // override would otherwise hide.
  void SaveDevice(TMemIniFile& aIni) const override {
    TDevice::SaveDevice(aIni);
    aIni.WriteString("Device", "Extra", FExtra);
  }
  void LoadDevice(const TMemIniFile& aIni) override {
    TDevice::LoadDevice(aIni);
    FExtra = aIni.ReadString("Device", "Extra", FExtra);
  }
  using TDevice::SaveDevice;

  std::string FExtra = "kind's own key";
};

// Registered after TTestDevice with the same type: never found.
class TShadowDevice : public TTestDevice {
  // DeviceType is inherited unchanged, so this class reports kTestDeviceType, the same identifier
  // as its parent.
  MRL_DEVICE_CLASS(TShadowDevice)
};

// Polled once per start and never written to the database.
class TPassiveDevice : public TDevice {
  MRL_DEVICE_CLASS(TPassiveDevice)
 public:
  TPassiveDevice() {
    // Written straight to the base's fields instead of through the setters. The values 777 and 555
    // differ from the 10000 and 60000 of the fixture device, so the two are easy to tell apart.
    FPollPeriod = 777;
    FWriteStatisticPeriod = 555;
  }
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = kPassiveDeviceType;
    // The one kind here that sets Platforms; the others keep the default of TDeviceType.
    type.Platforms = pfWindows;
    return type;
  }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }
  static bool Pollable() { return false; }
  static bool Statisticable() { return false; }
  bool ReadDevice() override { return true; }
};

// Its database never opens.
class TBrokenDatabaseDevice : public TTestDevice {
  MRL_DEVICE_CLASS(TBrokenDatabaseDevice)
 public:
  static TDeviceType DeviceType() {
    // Starts from the parent's type so that the allowed terminals stay the same, then replaces the
    // identifier. Without its own identifier it would be hidden behind TTestDevice just as
    // TShadowDevice is.
    TDeviceType type = TTestDevice::DeviceType();
    type.Identifier = kBrokenDatabaseDeviceType;
    return type;
  }
  // Throws before anything is opened, so callers meet a failure with the text "disk full" at the
  // very start of the database work.
  void InitializeDatabase() override { throw std::runtime_error("disk full"); }
};

inline void RegisterTestKinds() {
  // One flag for the whole process: every fixture may call this function, and the classes are
  // still registered once. If the lambda threw, the flag would stay unset and the next call would
  // try again.
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterCoreClasses();
    RegisterParameterClass(TTestDoubleParameter::StaticClass());
    RegisterParameterClass(TTestIntegerParameter::StaticClass());
    RegisterParameterClass(TTestCalculatedParameter::StaticClass());
    RegisterCommunicationTerminalClass(TTestTerminal::StaticClass());
    RegisterCommunicationTerminalClass(TTestInternalTerminal::StaticClass());
    RegisterNotificationClass(TTestNotification::StaticClass());
    // The order of this line and the next matters. Both classes carry the same identifier, and the
    // one registered first is the one that gets found.
    RegisterDeviceClass(TTestDevice::StaticClass());
    RegisterDeviceClass(TShadowDevice::StaticClass());
    RegisterDeviceClass(TPassiveDevice::StaticClass());
    RegisterDeviceClass(TBrokenDatabaseDevice::StaticClass());
  });
}

// T must be the class that CreateThreshold makes for this parameter, TDoubleThreshold for a double
// and TIntegerThreshold for an integer one, because the static_cast below is not checked. The
// value takes the type that T::Value() returns. The returned pointer is not owning: the threshold
// lives in the parameter's list.
template <class T>
T* AddThreshold(TParameter& aParameter, TNumericThreshold::TDirection aDirection,
                TThreshold::TSignificance aSignificance, decltype(std::declval<T>().Value()) aValue) {
  aParameter.Thresholds().push_back(aParameter.CreateThreshold());
  auto* t = static_cast<T*>(aParameter.Thresholds().back().get());
  t->SetDirection(aDirection);
  t->SetSignificance(aSignificance);
  t->SetValue(aValue);
  return t;
}

// A device that uses every part of a device file: settings, a terminal, two
// channels with double and integer parameters, thresholds of every kind and
// direction and significance, schedules of every periodicity and a
// notification.
inline std::unique_ptr<TTestDevice> MakeFixtureDevice() {
  using D = TNumericThreshold::TDirection;
  using S = TThreshold::TSignificance;
  auto device = std::make_unique<TTestDevice>();
  device->SetName("Котельная №1");
  device->SetTechNumber("12345678");
  device->SetPollPeriod(10000);
  device->SetWriteStatistic(true);
  device->SetWriteStatisticPattern(TDevice::TWriteStatisticPattern::wspBySchedule);
  device->SetWriteStatisticPeriod(60000);
  device->SetAutostart(true);
  device->SetDataExportMQTT(true);
  device->SetDataExportMQTTQoS(2);
  // Monthly stands twice because a monthly schedule has two forms, a numbered day and the last day
  // of the month; the sixth entry, n = 5, takes the second form.
  const TSchedulePeriodicity periodicities[] = {TSchedulePeriodicity::Minutely, TSchedulePeriodicity::Hourly,
                                                TSchedulePeriodicity::Daily, TSchedulePeriodicity::Weekly,
                                                TSchedulePeriodicity::Monthly, TSchedulePeriodicity::Monthly};
  int n = 0;
  for (TSchedulePeriodicity p : periodicities) {
    auto schedule = std::make_unique<TSchedule>();
    // Active alternates: n = 0, 2 and 4 are on, 1, 3 and 5 are off.
    schedule->Active = n % 2 == 0;
    schedule->Periodicity = p;
    schedule->WeekDay = 1 + n;
    // Gives days 10 to 14 for n = 0 to 4 and the special last-day value for n = 5. Week days run
    // from 1 to 6 and times from EncodeTime(0, 15, 30) to EncodeTime(5, 20, 30), so no two
    // schedules are alike.
    schedule->MonthDay = n == 5 ? ScheduleLastMonthDay : 10 + n;
    schedule->DayTime = EncodeTime(n, 15 + n, 30);
    device->WriteStatisticSchedule().push_back(std::move(schedule));
    ++n;
  }
  auto terminal = std::make_shared<TTestTerminal>();
  terminal->FPort = "ttyUSB3";
  terminal->FAddress = 17;
  device->SetCommunicationTerminal(terminal);

  TChannel* air = AddChannel(*device, "Воздух");
  auto* t = AddParameter<TTestDoubleParameter>(*air, "Температура");
  t->SetSymbol("T");
  t->SetDescription("в помещении");
  t->FUnits = "°C";
  t->FDecimal = 2;
  AddThreshold<TDoubleThreshold>(*t, D::Down, S::Low, -12.5);
  AddThreshold<TDoubleThreshold>(*t, D::Up, S::Medium, 25.25);
  // -12.5 and 25.25 are exact in binary but 1e-7 is not, so it also tries how a small number
  // survives being turned into text. It is the one threshold that is switched off.
  AddThreshold<TDoubleThreshold>(*t, D::Up, S::High, 1e-7)->SetActive(false);
  auto* h = AddParameter<TTestDoubleParameter>(*air, "Влажность");
  h->SetSymbol("RH");
  h->FUnits = "%";
  h->SetActive(false);
  TChannel* counters = AddChannel(*device, "Счётчики");
  counters->SetActive(false);
  auto* c = AddParameter<TTestIntegerParameter>(*counters, "Импульсы");
  c->FUnits = "имп.";
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal, so
  // the minus sign cannot simply be put in front of it. The two limits are the ends of the 64-bit
  // range.
  AddThreshold<TIntegerThreshold>(*c, D::Down, S::High, -9223372036854775807LL - 1);
  AddThreshold<TIntegerThreshold>(*c, D::Up, S::Low, 9223372036854775807LL);
  AddParameter<TTestIntegerParameter>(*counters, "Без порогов");

  auto notification = std::make_unique<TTestNotification>(device.get());
  notification->FActive = true;
  // Semicolon, quotes and the equals sign all have a meaning in INI text, so this value comes back
  // intact only if the writer and reader agree on how to treat them.
  notification->FText = "Порог; \"кавычки\" = и знак";
  device->Notifications().push_back(std::move(notification));
  return device;
}

// A fresh configuration folder for the test's lifetime; the device list is
// emptied when the test starts and ends.
class TTempConfigFolder {
 public:
  TTempConfigFolder() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string, and path_ is taken from it only after the call.
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_model_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    SetConfigDirectoryOverride(path_.string());
    Devices().Clear();
  }
  ~TTempConfigFolder() {
    // The devices go first, while the override and the folder still exist. With the order turned
    // round, a device being destroyed could meet a configuration folder that is already gone.
    Devices().Clear();
    SetConfigDirectoryOverride("");
    std::error_code ec;
    // The error_code overload reports a failed removal in ec instead of throwing, since an
    // exception leaving a destructor would end the program.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would hold the same path, and the first of the two to be destroyed would delete the
  // folder under the other.
  TTempConfigFolder(const TTempConfigFolder&) = delete;
  TTempConfigFolder& operator=(const TTempConfigFolder&) = delete;
  std::string DevicesFolder() const { return TDevice::DevicesConfigDirectory(); }

 private:
  std::filesystem::path path_;
};

}  // namespace mrl::test
