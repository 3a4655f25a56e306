/*
 * Builds small concrete parameters, terminals, thresholds, notifications and devices on the core
 * base classes, so that tests run the real saving, loading, polling and journal code with values
 * they set by hand. The parameter kinds of testkinds are shared: the test, polltest and dbtest
 * namespaces bring them in by using declarations. RegisterTestKinds enters kinds from testkinds
 * and test in the core's registries. In polltest, a polling thread calls TPollDevice, which logs,
 * counts and can be held in the middle of a read, and its own notification counts the polls that
 * finish. Plain fields have no lock, so tests set them before another thread uses the object.
 */
#pragma once
// The fake kinds the tests build devices from, in one place:
// - testkinds: double, integer, calculated and text parameter kinds that save
//   and load their settings like a real kind's, and the helpers that hang
//   channels and parameters on a device;
// - test: the device-model kinds (terminals, a notification, devices of
//   every registry case) and a fixture device that uses every part of a
//   device file;
// - polltest: the polling-thread kinds (terminals of every grouping, a
//   scripted and counted device, a data source and its internal device);
// - dbtest: the device of the device database tests, the benchmark and the
//   crash child;
// - journaltest: one kind of each family the journal names in its texts;
// - talvotest: devices the maker's-protocol parameters tell apart by name.
#include <stdlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "core/CalculatedParameter.h"
#include "core/Channel.h"
#include "core/Config.h"
#include "core/CoreClasses.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/MeasuredParameter.h"
#include "core/Notification.h"
#include "core/PollHooks.h"
#include "core/PollingThread.h"
#include "core/Schedule.h"
#include "core/Threshold.h"
#include "platform/Clock.h"
#include "platform/Guid.h"
#include "platform/Numbers.h"
#include "platform/Sync.h"

namespace mrl::testkinds {

inline const TGUID kTestDoubleId = StringToGUID("{7A7E1F00-1111-4C2B-8D3E-000000000001}");
inline const TGUID kTestIntegerId = StringToGUID("{7A7E1F00-1111-4C2B-8D3E-000000000002}");
inline const TGUID kTestCalculatedId = StringToGUID("{7A7E1F00-1111-4C2B-8D3E-000000000003}");
inline const TGUID kTestTextId = StringToGUID("{7A7E1F00-1111-4C2B-8D3E-000000000004}");

// Being an IDoubleParameter as well as a measured parameter is what lets other code find its
// number by a cast to the interface, as TTestCalculatedParameter does.
class TTestDoubleParameter : public TMeasuredParameter, public IDoubleParameter {
  MRL_PARAMETER_CLASS(TTestDoubleParameter)
 public:
  using TMeasuredParameter::TMeasuredParameter;
  static TGUID ParameterIdentifier() { return kTestDoubleId; }
  // Replaces the GUID the base class holds. A calculated parameter refers to its variables by
  // GUID, so this has to come before Bind.
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }

  std::string Units() const override { return FUnits; }
  void SetUnits(const std::string& aUnits) override { FUnits = aUnits; }
  TDoubleThreshold* InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                       TThreshold::TSignificance aSignificance) const override {
    return InnermostThresholdOf<TDoubleThreshold>(aDirection, aSignificance);
  }
  int32_t Decimal() const override { return FDecimal; }
  void SetDecimal(int32_t aDecimal) override { FDecimal = aDecimal; }
  double Value() const override { return FValue; }
  void SetValue(double aValue) override { FValue = aValue; }

  std::string GetInvariantValueString() const override { return FormatFixed(FValue, FDecimal); }
  std::string GetValueString() const override { return FormatFixed(FValue, FDecimal); }
  std::unique_ptr<TThreshold> CreateThreshold() override { return std::make_unique<TDoubleThreshold>(this); }
  // The settings are saved and FValue is not: a loaded parameter keeps the FValue it had, 0.0 for
  // a new one.
  void SaveParameter(TMemIniFile& aIni, const std::string& aSection) const override {
    TMeasuredParameter::SaveParameter(aIni, aSection);
    aIni.WriteString(aSection, "Units", FUnits);
    aIni.WriteInteger(aSection, "Decimal", FDecimal);
  }
  void LoadParameter(const TMemIniFile& aIni, const std::string& aSection) override {
    TMeasuredParameter::LoadParameter(aIni, aSection);
    // The present value is passed as the default, so a section without the key leaves the field
    // alone. For a new parameter that means no units and one decimal.
    FUnits = aIni.ReadString(aSection, "Units", FUnits);
    FDecimal = aIni.ReadInteger(aSection, "Decimal", FDecimal);
  }
  void Assign(const TParameter& aParameter) override {
    TMeasuredParameter::Assign(aParameter);
    // A source of another kind gives just what the base class copies. FValue is not copied here
    // from a source of this kind either, so a copy keeps its own reading.
    if (const auto* p = dynamic_cast<const TTestDoubleParameter*>(&aParameter)) {
      FUnits = p->FUnits;
      FDecimal = p->FDecimal;
    }
  }

  std::string FUnits;
  int32_t FDecimal = 1;
  double FValue = 0.0;
};

// Works like TTestDoubleParameter but for whole numbers of 64 bits, so it has no decimals to keep;
// units are the one setting it adds to the file.
class TTestIntegerParameter : public TMeasuredParameter, public IIntegerParameter {
  MRL_PARAMETER_CLASS(TTestIntegerParameter)
 public:
  using TMeasuredParameter::TMeasuredParameter;
  static TGUID ParameterIdentifier() { return kTestIntegerId; }
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }

  std::string Units() const override { return FUnits; }
  void SetUnits(const std::string& aUnits) override { FUnits = aUnits; }
  TIntegerThreshold* InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                        TThreshold::TSignificance aSignificance) const override {
    return InnermostThresholdOf<TIntegerThreshold>(aDirection, aSignificance);
  }
  int64_t Value() const override { return FValue; }
  void SetValue(int64_t aValue) override { FValue = aValue; }

  std::string GetInvariantValueString() const override { return IntToStr(FValue); }
  std::string GetValueString() const override { return IntToStr(FValue); }
  std::unique_ptr<TThreshold> CreateThreshold() override { return std::make_unique<TIntegerThreshold>(this); }
  void SaveParameter(TMemIniFile& aIni, const std::string& aSection) const override {
    TMeasuredParameter::SaveParameter(aIni, aSection);
    aIni.WriteString(aSection, "Units", FUnits);
  }
  void LoadParameter(const TMemIniFile& aIni, const std::string& aSection) override {
    TMeasuredParameter::LoadParameter(aIni, aSection);
    FUnits = aIni.ReadString(aSection, "Units", FUnits);
  }
  void Assign(const TParameter& aParameter) override {
    TMeasuredParameter::Assign(aParameter);
    if (const auto* p = dynamic_cast<const TTestIntegerParameter*>(&aParameter)) FUnits = p->FUnits;
  }

  std::string FUnits;
  int64_t FValue = 0;
};

// A calculated double kind whose live value is the sum of its variables'
// values; stored and downloaded rows evaluate its formula (Bind) instead.
class TTestCalculatedParameter : public TCalculatedParameter, public IDoubleParameter {
  MRL_PARAMETER_CLASS(TTestCalculatedParameter)
 public:
  using TCalculatedParameter::TCalculatedParameter;
  static TGUID ParameterIdentifier() { return kTestCalculatedId; }
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }

  std::string Units() const override { return FUnits; }
  void SetUnits(const std::string& aUnits) override { FUnits = aUnits; }
  TDoubleThreshold* InnermostThreshold(TNumericThreshold::TDirection aDirection,
                                       TThreshold::TSignificance aSignificance) const override {
    return InnermostThresholdOf<TDoubleThreshold>(aDirection, aSignificance);
  }
  int32_t Decimal() const override { return FDecimal; }
  void SetDecimal(int32_t aDecimal) override { FDecimal = aDecimal; }
  double Value() const override { return FValue; }
  void SetValue(double aValue) override { FValue = aValue; }
  // Starts from 0 and adds the variables that can be found and are IDoubleParameter, so 1.5 and
  // 2.0 give 3.5. A variable that is gone or is an integer parameter adds nothing, because the
  // cast gives null. FFormula plays no part in this.
  void CalculateValue() override {
    FValue = 0;
    for (const TVariable& v : FVariables)
      if (const auto* p = dynamic_cast<const IDoubleParameter*>(FindParameter(v.GUID))) FValue += p->Value();
  }
  std::string GetInvariantValueString() const override { return FormatFixed(FValue, FDecimal); }
  std::string GetValueString() const override { return FormatFixed(FValue, FDecimal); }
  std::unique_ptr<TThreshold> CreateThreshold() override { return std::make_unique<TDoubleThreshold>(this); }

  // Variables X0, X1, ... bound to aVariables, and the formula.
  void Bind(const std::vector<const TParameter*>& aVariables, const std::string& aFormula) {
    // Replaces the earlier variables. Two parameters become X0 and X1, in the order given, and the
    // formula has to use those names. The GUIDs are copied now, so a parameter whose GUID changes
    // later is no longer the one meant. The pointers must not be null. FValue stays as it is until
    // CalculateValue runs.
    FVariables.clear();
    for (std::size_t i = 0; i < aVariables.size(); ++i)
      FVariables.push_back({"X" + std::to_string(i), aVariables[i]->GUID()});
    FFormula = aFormula;
  }

  std::string FUnits;
  int32_t FDecimal = 2;
  double FValue = 0.0;
};

// A parameter of no numeric kind: a comment column and no measure column.
class TTestTextParameter : public TMeasuredParameter {
  MRL_PARAMETER_CLASS(TTestTextParameter)
 public:
  using TMeasuredParameter::TMeasuredParameter;
  static TGUID ParameterIdentifier() { return kTestTextId; }
  std::string GetInvariantValueString() const override { return "t"; }
  std::string GetValueString() const override { return "t"; }
  // No threshold can be made, so AddThreshold must not be used with this kind: it would call
  // through the null pointer.
  std::unique_ptr<TThreshold> CreateThreshold() override { return nullptr; }
};

// A parameter of kind P named aName at the end of aChannel (aD1: its stored
// numeric id, none when 0).
template <class P>
P* AddParameter(TChannel& aChannel, const std::string& aName, uint32_t aD1 = 0) {
  // Zero picks the constructor without an id instead of passing 0 on as one, so P needs both
  // constructors.
  if (aD1 != 0)
    aChannel.Parameters().push_back(std::make_unique<P>(&aChannel, aD1));
  else
    aChannel.Parameters().push_back(std::make_unique<P>(&aChannel));
  // The channel owns the parameter through a unique_ptr, so the pointer returned stays good when
  // the list grows and until the parameter is removed. The cast is right because the last entry is
  // the P added just above.
  auto* p = static_cast<P*>(aChannel.Parameters().back().get());
  p->SetName(aName);
  return p;
}

// Follows AddParameter one level up: the device owns the channel and the caller gets a plain
// pointer. The dbtest device has its own method of this name, which makes a TTestChannel.
inline TChannel* AddChannel(TDevice& aDevice, const std::string& aName, uint32_t aD1 = 0) {
  if (aD1 != 0)
    aDevice.Channels().push_back(std::make_unique<TChannel>(&aDevice, aD1));
  else
    aDevice.Channels().push_back(std::make_unique<TChannel>(&aDevice));
  aDevice.Channels().back()->SetName(aName);
  return aDevice.Channels().back().get();
}

}  // namespace mrl::testkinds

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

class TTestTerminal : public TCommunicationTerminal, public ISerialCommunicationTerminal {
  MRL_COMMUNICATION_TERMINAL_CLASS(TTestTerminal)
 public:
  using TCommunicationTerminal::Load;
  using TCommunicationTerminal::Save;
  static std::string CommunicationTerminalName() { return "Test port"; }
  std::string Description() const override { return TCommunicationTerminal::Description() + " " + FPort; }
  // Declaring Save and Load here would hide the base's other forms of them; the using declarations
  // above keep those callable.
  void Save(TMemIniFile& aIni, const std::string& aSection) override {
    TCommunicationTerminal::Save(aIni, aSection);
    aIni.WriteString(aSection, "Port", FPort);
    aIni.WriteInteger(aSection, "Address", FAddress);
  }
  void Load(const TMemIniFile& aIni, const std::string& aSection) override {
    // With no key in the section the port and address stay as they are: "ttyS0" and 1 on a new
    // terminal.
    FPort = aIni.ReadString(aSection, "Port", FPort);
    FAddress = aIni.ReadInteger(aSection, "Address", FAddress);
  }
  std::string PortName() const override { return FPort; }

  std::string FPort = "ttyS0";
  int32_t FAddress = 1;
};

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
    aIni.WriteGUID(aSection, "Identifier", Identifier());
    aIni.WriteBool(aSection, "Active", FActive);
    aIni.WriteString(aSection, "Text", FText);
  }
  // Reads back the active flag and the text, with the present values as defaults. The identifier
  // that was saved is not looked at, so the caller must already have made an object of the right
  // class.
  void LoadNotification(const TMemIniFile& aIni, const std::string& aSection) override {
    FActive = aIni.ReadBool(aSection, "Active", FActive);
    FText = aIni.ReadString(aSection, "Text", FText);
  }
  // Copies the text and the recipients flag and leaves FProceeded, so a copy goes on with its own
  // count.
  void Assign(const TNotification& aNotification) override {
    TNotification::Assign(aNotification);
    if (const auto* n = dynamic_cast<const TTestNotification*>(&aNotification)) {
      FText = n->FText;
      FHasRecipients = n->FHasRecipients;
    }
  }
  bool HasRecipients() const override { return FHasRecipients; }
  void Notify(TNotificationType) override {}
  void Proceed() override { ++FProceeded; }

  std::string FText;
  // This flag is not written to the file, so a loaded notification has false until a test sets it.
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
  bool ReadDevice() override { return true; }
  // The kind's own key goes into the Device section after the base has written its part;
  // LoadDevice reads it back in the same order.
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
  MRL_DEVICE_CLASS(TShadowDevice)
};

// Polled once per start and never written to the database.
class TPassiveDevice : public TDevice {
  MRL_DEVICE_CLASS(TPassiveDevice)
 public:
  TPassiveDevice() {
    FPollPeriod = 777;
    FWriteStatisticPeriod = 555;
  }
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = kPassiveDeviceType;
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
    TDeviceType type = TTestDevice::DeviceType();
    type.Identifier = kBrokenDatabaseDeviceType;
    return type;
  }
  // The exception leaves InitializeDatabase with no work done, so a test sees how the caller copes
  // with a database that cannot be opened.
  void InitializeDatabase() override { throw std::runtime_error("disk full"); }
};

inline void RegisterTestKinds() {
  static std::once_flag once;
  // Each test may call this first: the registries are filled once in the process, and a second
  // thread waits until the first has finished.
  std::call_once(once, [] {
    RegisterCoreClasses();
    RegisterParameterClass(TTestDoubleParameter::StaticClass());
    RegisterParameterClass(TTestIntegerParameter::StaticClass());
    RegisterParameterClass(TTestCalculatedParameter::StaticClass());
    RegisterCommunicationTerminalClass(TTestTerminal::StaticClass());
    RegisterCommunicationTerminalClass(TTestInternalTerminal::StaticClass());
    RegisterNotificationClass(TTestNotification::StaticClass());
    RegisterDeviceClass(TTestDevice::StaticClass());
    // Has to stay after TTestDevice: both give the same type id, and the earlier entry is the one
    // meant to be found.
    RegisterDeviceClass(TShadowDevice::StaticClass());
    RegisterDeviceClass(TPassiveDevice::StaticClass());
    RegisterDeviceClass(TBrokenDatabaseDevice::StaticClass());
  });
}

// T has to be the type that CreateThreshold makes, TDoubleThreshold for the double kinds and
// TIntegerThreshold for the integer kind, as the cast below is not checked. The type of aValue
// comes from T, so T must be named and a literal is converted to it.
template <class T>
T* AddThreshold(TParameter& aParameter, TNumericThreshold::TDirection aDirection,
                TThreshold::TSignificance aSignificance, decltype(std::declval<T>().Value()) aValue) {
  aParameter.Thresholds().push_back(aParameter.CreateThreshold());
  auto* t = static_cast<T*>(aParameter.Thresholds().back().get());
  t->SetDirection(aDirection);
  t->SetSignificance(aSignificance);
  t->SetValue(aValue);
  // Returned so that a call can go on from here, as the fixture does with SetActive(false).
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
  // Monthly stands twice: the fifth schedule falls on a numbered day, and the sixth, n = 5, on the
  // last day of the month.
  const TSchedulePeriodicity periodicities[] = {TSchedulePeriodicity::Minutely, TSchedulePeriodicity::Hourly,
                                                TSchedulePeriodicity::Daily, TSchedulePeriodicity::Weekly,
                                                TSchedulePeriodicity::Monthly, TSchedulePeriodicity::Monthly};
  int n = 0;
  for (TSchedulePeriodicity p : periodicities) {
    auto schedule = std::make_unique<TSchedule>();
    schedule->Active = n % 2 == 0;
    schedule->Periodicity = p;
    // Week day, month day and time are set whatever the periodicity. For n = 3 they are 4, 13 and
    // EncodeTime(3, 18, 30), so no two schedules agree.
    schedule->WeekDay = 1 + n;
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
  // 1e-7 is far below the parameter's two decimals, so it comes back from a file just when the
  // threshold is saved with its full digits. It is also the one threshold switched off here.
  AddThreshold<TDoubleThreshold>(*t, D::Up, S::High, 1e-7)->SetActive(false);
  auto* h = AddParameter<TTestDoubleParameter>(*air, "Влажность");
  h->SetSymbol("RH");
  h->FUnits = "%";
  h->SetActive(false);
  TChannel* counters = AddChannel(*device, "Счётчики");
  counters->SetActive(false);
  auto* c = AddParameter<TTestIntegerParameter>(*counters, "Импульсы");
  c->FUnits = "имп.";
  // Written as a subtraction because 9223372036854775808 alone does not fit a signed 64-bit
  // literal, even with a minus in front. This and the next line take the two ends of the range.
  AddThreshold<TIntegerThreshold>(*c, D::Down, S::High, -9223372036854775807LL - 1);
  AddThreshold<TIntegerThreshold>(*c, D::Up, S::Low, 9223372036854775807LL);
  AddParameter<TTestIntegerParameter>(*counters, "Без порогов");

  auto notification = std::make_unique<TTestNotification>(device.get());
  notification->FActive = true;
  // The semicolon, the quotes and the equals sign can have a meaning in INI files, so the text
  // comes back whole just when saving and loading treat them as plain characters.
  notification->FText = "Порог; \"кавычки\" = и знак";
  device->Notifications().push_back(std::move(notification));
  return device;
}

}  // namespace mrl::test

namespace mrl::polltest {

// --- What the kinds did, in order, from every thread.
class TEventLog {
 public:
  void Add(const std::string& aEvent) {
    std::lock_guard<std::mutex> lock(FLock);
    FEvents.push_back(aEvent);
  }
  // Gives a copy, so a test can go through it while other threads add events.
  std::vector<std::string> Events() const {
    std::lock_guard<std::mutex> lock(FLock);
    return FEvents;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(FLock);
    FEvents.clear();
  }

 private:
  mutable std::mutex FLock;
  std::vector<std::string> FEvents;
};

inline TEventLog& Log() {
  // A static in an inline function is one object for the whole program, made at the first call
  // even when several threads arrive together. Events stay until Clear, so a test sees those of
  // earlier tests unless it clears first.
  static TEventLog log;
  return log;
}

// --- Terminals: two serial kinds (the maker's and Modbus RTU share ports),
// a host kind, a kind with no grouping key (USB), an internal terminal and
// the remote-instance MQTT terminal.
class TSerialTerminal : public TCommunicationTerminal, public ISerialCommunicationTerminal {
 public:
  explicit TSerialTerminal(std::string aPort) : FPort(std::move(aPort)) {}
  std::string PortName() const override { return FPort; }
  std::string FPort;
};

// Differs from TSerialTerminal in type alone: with the same FPort the two report the same
// PortName, and a class check tells them apart.
class TModbusSerialTerminal : public TCommunicationTerminal, public ISerialCommunicationTerminal {
 public:
  explicit TModbusSerialTerminal(std::string aPort) : FPort(std::move(aPort)) {}
  std::string PortName() const override { return FPort; }
  std::string FPort;
};

class THostTerminal : public TCommunicationTerminal, public IHostCommunicationTerminal {
 public:
  explicit THostTerminal(std::string aHost) : FHost(std::move(aHost)) {}
  std::string Host() const override { return FHost; }
  std::string FHost;
};

class TUSBTerminal : public TCommunicationTerminal {};

class TInternalTerminal : public TCommunicationTerminal, public IInternalCommunicationTerminal {
 public:
  // Both values are needed up front: the GUID has to be that of the source device, or
  // TInternalDevice fails its read.
  TInternalTerminal(const TGUID& aDataSource, int32_t aClientAddress)
      : FDataSource(aDataSource), FClientAddress(aClientAddress) {}
  TGUID DataSource() const override { return FDataSource; }
  int32_t ClientAddress() const override { return FClientAddress; }
  TGUID FDataSource;
  int32_t FClientAddress;
};

// Answers to the host interface as well as the MQTT one, so a check for a host terminal matches it
// too, and code that treats the kinds apart has to look for the MQTT interface first.
class TMQTTTerminal : public TCommunicationTerminal,
                      public IHostCommunicationTerminal,
                      public ICommunicationTerminalMRLMQTT {
 public:
  TMQTTTerminal(std::string aHost, int32_t aPort) : FHost(std::move(aHost)), FPort(aPort) {}
  std::string Host() const override { return FHost; }
  int32_t Port() const override { return FPort; }
  std::string FHost;
  int32_t FPort;
};

class TPollDevice;

// Counts the polls of its device that ran to their end: the thread proceeds
// the notifications last, after the poll, its database write and its export.
class TPollsDoneNotification : public TNotification {
  MRL_NOTIFICATION_CLASS(TPollsDoneNotification)
 public:
  explicit TPollsDoneNotification(TDevice* aOwner) : TNotification(aOwner) {}
  static TGUID Identifier() { return StringToGUID("{3C0B7E10-7A11-4D5E-9F00-00000000C001}"); }
  void Notify(TNotificationType) override {}
  void Proceed() override;
};

// --- A pollable device whose reads the test scripts and counts.
class TPollDevice : public TDevice {
  MRL_DEVICE_CLASS(TPollDevice)
 public:
  explicit TPollDevice(std::string aName = "Прибор", int64_t aPollPeriod = 1000) {
    FName = std::move(aName);
    FTechNumber = "00001";
    FPollPeriod = aPollPeriod;
    FAutostart = true;
    // Puts the counter behind Polls on the device from the start. A test that empties the
    // notifications stops that count.
    FNotifications.push_back(std::make_unique<TPollsDoneNotification>(this));
  }
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{3C0B7E10-7A11-4D5E-9F00-00000000A001}");
    return type;
  }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }

  // Log, time and count are done before Entered is signalled, so a test woken by Entered already
  // finds this read in Reads. Gate then holds the read open while the test acts, and Script
  // decides the result last; without it the read succeeds. Entered and Gate are optional and may
  // be used apart.
  bool ReadDevice() override {
    Log().Add("read:" + FName);
    LastRead.store(Clock().NowUnixMs());
    ++Reads;
    if (Entered) Entered->SetEvent();
    if (Gate) Gate->WaitFor();
    if (Script) return Script(*this);
    return true;
  }
  void OnStartPoll(TDeviceCommunicationThread* aThread) override {
    Log().Add("start:" + FName);
    ++StartPolls;
    TDevice::OnStartPoll(aThread);
  }
  void OnEndPoll() override {
    Log().Add("end:" + FName);
    TDevice::OnEndPoll();
  }
  void SetGUID(const TGUID& aGUID) { FGUID = aGUID; }

  // Run by ReadDevice when set (before the test attaches the device).
  std::function<bool(TPollDevice&)> Script;
  // When set: ReadDevice signals Entered, then waits for Gate.
  std::shared_ptr<TEvent> Entered;
  std::shared_ptr<TEvent> Gate;
  // Reads goes up as a read begins, Polls when the whole poll is over, so the two differ while a
  // read is held at Gate. They are atomic because the test reads them while the polling thread
  // counts.
  std::atomic<int> Reads{0};
  // Polls by a polling thread that ran to their end.
  std::atomic<int> Polls{0};
  std::atomic<int> StartPolls{0};
  std::atomic<int64_t> LastRead{0};
};

// The cast is not checked, so this notification belongs on a TPollDevice or a class made from it,
// where the constructor puts it.
inline void TPollsDoneNotification::Proceed() { ++static_cast<TPollDevice*>(FOwner)->Polls; }

// A data source: polled once per start by its thread, on demand by its
// internal devices.
class TDataSourceDevice : public TPollDevice, public IDataSource {
  MRL_DEVICE_CLASS(TDataSourceDevice)
 public:
  using TPollDevice::TPollDevice;
  static bool Pollable() { return false; }
  static bool Statisticable() { return false; }
};

// Reads its data source on demand, as an internal terminal does.
class TInternalDevice : public TPollDevice {
  MRL_DEVICE_CLASS(TInternalDevice)
 public:
  using TPollDevice::TPollDevice;
  bool ReadDevice() override {
    // Runs for the log, the counts, the gate and the script; its result is not used, so a script
    // that returns false does not fail this read.
    TPollDevice::ReadDevice();
    const auto* terminal = dynamic_cast<const IInternalCommunicationTerminal*>(FCommunicationTerminal.get());
    // No terminal, a terminal of another kind and an unknown GUID all end in a null source and a
    // failed read.
    TDevice* source = terminal != nullptr ? FindDevice(terminal->DataSource()) : nullptr;
    if (source == nullptr) return false;
    // The monitor is held from the poll until Error has been read, so no other user of the lock
    // can start a new poll of the source in between and change the outcome.
    TMonitorLock lock(source->Monitor());
    source->PollDevice();
    return !source->Error();
  }
};

// --- Parameters
using TDoubleParameter = testkinds::TTestDoubleParameter;
using TIntegerParameter = testkinds::TTestIntegerParameter;
using TTextParameter = testkinds::TTestTextParameter;
using testkinds::AddChannel;
using testkinds::AddParameter;

// A serial terminal whose description names its port.
class TJSONTerminal : public TCommunicationTerminal, public ISerialCommunicationTerminal {
  MRL_COMMUNICATION_TERMINAL_CLASS(TJSONTerminal)
 public:
  static std::string CommunicationTerminalName() { return "JSON port"; }
  std::string Description() const override { return TCommunicationTerminal::Description() + " COM7"; }
  std::string PortName() const override { return "COM7"; }
};

}  // namespace mrl::polltest

namespace mrl::dbtest {

using testkinds::TTestCalculatedParameter;
using testkinds::TTestDoubleParameter;
using testkinds::TTestIntegerParameter;

class TTestChannel : public TChannel {
 public:
  using TChannel::TChannel;
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }
};

// The device database tests' device (on the parameter kinds above), with the
// hooks a poll would set.
class TTestDevice : public TDevice {
  MRL_DEVICE_CLASS(TTestDevice)
 public:
  static TDeviceType DeviceType() {
    TDeviceType type;
    type.Identifier = StringToGUID("{7D3C2B9E-0A41-4C55-9E61-2F0B6C1D8A10}");
    return type;
  }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }
  bool ReadDevice() override { return true; }

  // What a poll sets at its start: the time of the current values and of
  // the row.
  void SetPollTime(int64_t aUnixMs) {
    // Both stamps are set together, so the row is dated with the moment of its values.
    FCurrentDataTimestamp = aUnixMs;
    FDatabaseTimestamp = aUnixMs;
  }
  // A device loaded from its file takes its stored GUID so.
  void SetGUIDForTests(const TGUID& aGUID) { FGUID = aGUID; }
  // What the start of polling sets for wspEveryX.
  void SetNextDatabaseWrite(int64_t aUnixMs) { FNextDatabaseWrite = UnixMsToDateTime(aUnixMs); }
  int64_t NextDatabaseWrite() const { return DateTimeToUnixMs(FNextDatabaseWrite); }

  TTestChannel* AddChannel(const std::string& aName = "Канал") {
    // Makes a TTestChannel, not a plain TChannel, so that its GUID can be set. The raw pointer is
    // taken first because the move leaves channel empty.
    auto channel = std::make_unique<TTestChannel>(this);
    TTestChannel* result = channel.get();
    result->SetName(aName);
    FChannels.push_back(std::move(channel));
    return result;
  }
  // The database tests' double parameters keep two digits unless told.
  template <class T>
  static T* AddParameter(TChannel* aChannel) {
    aChannel->Parameters().push_back(std::make_unique<T>(aChannel));
    auto* p = static_cast<T*>(aChannel->Parameters().back().get());
    // The constant condition leaves the call out for other kinds, so they need no SetDecimal. The
    // calculated kind already starts at 2.
    if constexpr (std::is_same_v<T, TTestDoubleParameter>) p->SetDecimal(2);
    return p;
  }
};

}  // namespace mrl::dbtest

namespace mrl::journaltest {

// One kind of each family the journal names in its texts.
class TTestDevice : public TDevice {
  MRL_DEVICE_CLASS(TTestDevice)
 public:
  static TDeviceType DeviceType() { return {}; }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }
  bool ReadDevice() override { return true; }
};

// Fills in the text and threshold functions on top of whichever base is given, so the three
// parameter families below differ in their base and not in their value text.
template <class TBase>
class TTestParameterOf : public TBase {
 public:
  using TBase::TBase;
  std::string GetInvariantValueString() const override { return "1"; }
  std::string GetValueString() const override { return "1"; }
  std::unique_ptr<TThreshold> CreateThreshold() override { return nullptr; }
};

// Stands directly on TParameter, so a cast to TMeasuredParameter gives null; it answers GetFixed
// and GetDeletable itself, which the two kinds below do not do.
class TPlainParameter : public TTestParameterOf<TParameter> {
  MRL_PARAMETER_CLASS(TPlainParameter)
 public:
  using TTestParameterOf::TTestParameterOf;
  static TGUID ParameterIdentifier() { return StringToGUID("{6D1F2C0A-0000-4000-8000-000000000001}"); }
  bool GetFixed() const override { return false; }
  bool GetDeletable() const override { return true; }
};

class TTestMeasuredParameter : public TTestParameterOf<TMeasuredParameter> {
  MRL_PARAMETER_CLASS(TTestMeasuredParameter)
 public:
  using TTestParameterOf::TTestParameterOf;
  static TGUID ParameterIdentifier() { return StringToGUID("{6D1F2C0A-0000-4000-8000-000000000002}"); }
};

class TTestCalculatedParameter : public TTestParameterOf<TCalculatedParameter> {
  MRL_PARAMETER_CLASS(TTestCalculatedParameter)
 public:
  using TTestParameterOf::TTestParameterOf;
  static TGUID ParameterIdentifier() { return StringToGUID("{6D1F2C0A-0000-4000-8000-000000000003}"); }
  void CalculateValue() override {}
};

class TTestThreshold : public TThreshold {
  MRL_THRESHOLD_CLASS(TTestThreshold)
 public:
  using TThreshold::TThreshold;
  // The texts differ from one function to the next, so a journal line shows which of them was
  // used.
  std::string GetDescription() const override { return "d"; }
  std::string GetSummaryDescription() const override { return "s"; }
  std::string GetSymbolicDescription() const override { return "> 30"; }
  std::string GetSMSDescription() const override { return "m"; }
  std::string GetCommanLineDescription() const override { return "c"; }
  std::string GetChartLabel() const override { return "l"; }
  void Proceed() override {}
};

// The notification kinds are picked by their class names.
#define TEST_NOTIFICATION(T, id)                                                \
  class T : public TNotification {                                              \
    MRL_NOTIFICATION_CLASS(T)                                                   \
   public:                                                                      \
    using TNotification::TNotification;                                         \
    static TGUID Identifier() { return StringToGUID(id); }                      \
    std::string Description() const override { return "T > 30"; }              \
    void Notify(TNotificationType) override {}                                  \
  };
// Each line makes a whole class, and its first argument is the class name by which it is picked.
// The description is the same in all seven, so the name and id are what sets them apart.
TEST_NOTIFICATION(TOtherNotification, "{0E5B1A2C-0000-4000-8000-000000000000}")
TEST_NOTIFICATION(TSoundNotification, "{0E5B1A2C-0000-4000-8000-000000000001}")
TEST_NOTIFICATION(TEmailNotification, "{0E5B1A2C-0000-4000-8000-000000000002}")
TEST_NOTIFICATION(TSMSNotification, "{0E5B1A2C-0000-4000-8000-000000000003}")
TEST_NOTIFICATION(TTelegramNotification, "{0E5B1A2C-0000-4000-8000-000000000004}")
TEST_NOTIFICATION(TViberNotification, "{0E5B1A2C-0000-4000-8000-000000000005}")
TEST_NOTIFICATION(TCommandLineNotification, "{0E5B1A2C-0000-4000-8000-000000000006}")
#undef TEST_NOTIFICATION

}  // namespace mrl::journaltest

namespace mrl::talvotest {

// The generic maker's-protocol device as the parameters see it: only its
// class name matters here.
class TDeviceTalvoProtocol : public TDevice {
  MRL_DEVICE_CLASS(TDeviceTalvoProtocol)
 public:
  // An empty type, just as in TModelDevice below, so the type cannot tell the two apart and the
  // class name has to.
  static TDeviceType DeviceType() { return {}; }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }
  bool ReadDevice() override { return true; }
};

// Any instrument model.
class TModelDevice : public TDevice {
  MRL_DEVICE_CLASS(TModelDevice)
 public:
  static TDeviceType DeviceType() { return {}; }
  static std::vector<TDeviceAlias> DeviceAliases() { return {}; }
  bool ReadDevice() override { return true; }
};

}  // namespace mrl::talvotest
