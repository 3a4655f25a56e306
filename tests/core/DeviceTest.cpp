// The device: text roll-ups, Panic, Assign, lookups, the registries and the main-thread hand-over of delegates.
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "core/CoreFixtures.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "platform/MainThread.h"

namespace mrl::test {
namespace {

using D = TNumericThreshold::TDirection;
using S = TThreshold::TSignificance;

// The test kinds are registered before each test, because the registries and the fixture devices
// depend on them, and config_ gives the test a temporary configuration folder. Tests that add to
// the global Devices() compare whole result lists, so they count on that list being empty when
// they start.
class DeviceTest : public ::testing::Test {
 protected:
  void SetUp() override { RegisterTestKinds(); }
  TTempConfigFolder config_;
};

// The joined text takes the non-empty parts in the order error, warning, info with " | " between
// them, so an empty part leaves no stray separator. It covers an object's own texts only: the
// device, channel and parameter hold the same texts here, yet each answers with a single copy.
TEST_F(DeviceTest, TextsRollUp) {
  struct Case {
    const char* error;
    const char* warning;
    const char* info;
    const char* joined;
  };
  const Case cases[] = {
      {"", "", "", ""},
      {"", "W", "", "W"},
      {"E", "", "I", "E | I"},
      {"E", "W", "I", "E | W | I"},
  };
  TTestDevice device;
  TChannel* channel = AddChannel(device, "C");
  auto* parameter = AddParameter<TTestDoubleParameter>(*channel, "P");
  // The same three objects serve all the cases, so setting an empty string must also clear the
  // previous text. After the "W" row, the row with "E" and "I" has to give "E | I".
  for (const Case& c : cases) {
    device.SetErrorString(c.error);
    device.SetWarningString(c.warning);
    device.SetInfoString(c.info);
    channel->SetErrorString(c.error);
    channel->SetWarningString(c.warning);
    channel->SetInfoString(c.info);
    parameter->SetErrorString(c.error);
    parameter->SetWarningString(c.warning);
    parameter->SetInfoString(c.info);
    EXPECT_EQ(device.ErrorAndWarningAndInfoString(), c.joined);
    EXPECT_EQ(channel->ErrorAndWarningAndInfoString(), c.joined);
    EXPECT_EQ(parameter->ErrorAndWarningAndInfoString(), c.joined);
  }
}

TEST_F(DeviceTest, ErrorsAndWarningsOfTheTreeReachTheDevice) {
  TTestDevice device;
  EXPECT_TRUE(device.Parameters().empty());
  EXPECT_FALSE(device.ChannelsOrParametersError());
  EXPECT_FALSE(device.HasActiveThresholds());

  TChannel* a = AddChannel(device, "A");
  TChannel* b = AddChannel(device, "B");
  auto* pa = AddParameter<TTestDoubleParameter>(*a, "pa");
  auto* pb = AddParameter<TTestDoubleParameter>(*b, "pb");
  EXPECT_FALSE(device.ChannelsOrParametersError());
  // The error sits on a parameter of the second channel, so a search that stopped at the first
  // channel would miss it.
  pb->SetError(true);
  EXPECT_TRUE(device.ChannelsOrParametersError());
  // Cleared so that the next expectation depends on the channel's own error alone.
  pb->SetError(false);
  a->SetError(true);
  EXPECT_TRUE(device.ChannelsOrParametersError());
  EXPECT_FALSE(device.ChannelsOrParametersWarning());
  // Appending a text is enough to count as a warning in the tree. The device's own Warning() stays
  // false: the roll-up is worked out by the query and is not written back to the device.
  pa->AppendWarningString("low battery");
  EXPECT_TRUE(device.ChannelsOrParametersWarning());
  EXPECT_FALSE(device.Warning());
}

TEST_F(DeviceTest, PanicReplacesEveryTextOfTheTree) {
  TTestDevice device;
  device.SetName("Room");
  device.SetTechNumber("12345678");
  EXPECT_EQ(device.NameAndTechNumber(), "Room [12345678]");
  TChannel* channel = AddChannel(device, "C");
  auto* parameter = AddParameter<TTestDoubleParameter>(*channel, "P");
  // Dormancy is set so that the test can show Panic ending it, along with replacing the texts.
  parameter->SetDormant(true);
  parameter->SetWarningString("pw");
  channel->SetInfoString("ci");

  device.AppendErrorString("A");
  device.AppendErrorString("B");
  // Texts of one kind are appended with " + ", while " | " separates the kinds in the joined text.
  EXPECT_EQ(device.ErrorString(), "A + B");
  device.AppendWarningString("W");
  device.SetInfoString("I");
  // Before this call the device holds "A + B", "W" and "I", the channel "ci" and the parameter
  // "pw". Afterwards each of them answers with a bare "X", so warnings and infos have been emptied
  // and not just the error overwritten.
  device.Panic("X");

  EXPECT_TRUE(device.Error());
  EXPECT_EQ(device.ErrorAndWarningAndInfoString(), "X");
  EXPECT_TRUE(channel->Error());
  EXPECT_EQ(channel->ErrorAndWarningAndInfoString(), "X");
  EXPECT_TRUE(parameter->Error());
  EXPECT_EQ(parameter->ErrorAndWarningAndInfoString(), "X");
  EXPECT_FALSE(parameter->Dormant());

  // Clears the error flags of the whole tree, and with them the text that Panic left on the
  // parameter.
  device.DropErrors();
  EXPECT_FALSE(device.Error());
  EXPECT_FALSE(channel->Error());
  EXPECT_FALSE(parameter->Error());
  EXPECT_EQ(parameter->ErrorAndWarningAndInfoString(), "");
}

TEST_F(DeviceTest, AssignCopiesSettingsNeverIdentities) {
  std::unique_ptr<TTestDevice> source = MakeFixtureDevice();
  // Gives the source some run-time state, so that the empty error of the copy proves that Assign
  // leaves it behind.
  source->SetErrorString("old error");
  // Adds a second kind of parameter, so the class comparison below would catch a copy that built
  // all parameters as one class.
  auto* calculated = AddParameter<TTestCalculatedParameter>(*source->Channels()[0], "Sum");
  calculated->Variables().push_back({"X0", source->Parameters()[0]->GUID()});

  TTestDevice copy;
  // Remembered before Assign, because the copy must keep the identity it was created with.
  const TGUID copyGUID = copy.GUID();
  copy.Assign(*source);

  EXPECT_EQ(copy.GUID(), copyGUID);
  EXPECT_EQ(copy.Name(), source->Name());
  EXPECT_EQ(copy.PollPeriod(), 10000);
  EXPECT_TRUE(copy.Autostart());
  EXPECT_EQ(copy.DataExportMQTTQoS(), 2);
  EXPECT_EQ(copy.ErrorString(), "");
  // Fixture devices do have a terminal, as the lookup test shows by finding them on COM ports, but
  // Assign does not hand it over.
  EXPECT_EQ(copy.CommunicationTerminal(), nullptr);
  ASSERT_EQ(copy.WriteStatisticSchedule().size(), 6u);
  EXPECT_EQ(copy.WriteStatisticSchedule()[4]->MonthDay, source->WriteStatisticSchedule()[4]->MonthDay);
  ASSERT_EQ(copy.Notifications().size(), 1u);
  EXPECT_EQ(static_cast<TTestNotification&>(*copy.Notifications()[0]).FText, "Порог; \"кавычки\" = и знак");
  // The copied notification has to point at its new device; an owner still naming the source would
  // dangle once the source is gone.
  EXPECT_EQ(copy.Notifications()[0]->Owner(), &copy);

  const auto sourceParameters = source->Parameters();
  const auto copyParameters = copy.Parameters();
  // The sizes are asserted first because the loop indexes both lists in step. Order is part of the
  // contract: item i of the copy matches item i of the source in class and name, under a new GUID.
  ASSERT_EQ(copyParameters.size(), sourceParameters.size());
  for (std::size_t i = 0; i < copyParameters.size(); ++i) {
    EXPECT_EQ(copyParameters[i]->ClassType(), sourceParameters[i]->ClassType());
    EXPECT_EQ(copyParameters[i]->Name(), sourceParameters[i]->Name());
    EXPECT_NE(copyParameters[i]->GUID(), sourceParameters[i]->GUID());
    EXPECT_EQ(copyParameters[i]->OwnerDevice(), &copy);
  }
  const auto sourceThresholds = source->Thresholds();
  const auto copyThresholds = copy.Thresholds();
  ASSERT_EQ(copyThresholds.size(), sourceThresholds.size());
  for (std::size_t i = 0; i < copyThresholds.size(); ++i) {
    EXPECT_NE(copyThresholds[i]->GUID(), sourceThresholds[i]->GUID());
    EXPECT_EQ(copyThresholds[i]->Description(), sourceThresholds[i]->Description());
  }
  for (std::size_t i = 0; i < copy.Channels().size(); ++i)
    EXPECT_NE(copy.Channels()[i]->GUID(), source->Channels()[i]->GUID());
}

TEST_F(DeviceTest, FirstRegisteredClassWinsAndEveryRegisteredKindIsFound) {
  EXPECT_EQ(FindDeviceClass(kTestDeviceType), TTestDevice::StaticClass());
  EXPECT_EQ(FindDeviceClass(GUID_NULL), nullptr);
  // The shadow class is in the registry as well, but the search by type identifier above answers
  // with the class registered first.
  EXPECT_NE(std::find(DeviceClasses().begin(), DeviceClasses().end(), TShadowDevice::StaticClass()),
            DeviceClasses().end());

  // Every class answers its own class reference, so files name the right type.
  for (TDeviceClass c : DeviceClasses()) {
    SCOPED_TRACE(c->ClassName);
    std::unique_ptr<TDevice> device = c->Create();
    EXPECT_EQ(device->ClassType(), c);
    // Asks for some class and not for c itself, because a device class can be hidden behind an
    // earlier one with the same identifier. Parameter and terminal classes below must be found as
    // themselves.
    EXPECT_NE(FindDeviceClass(c->DeviceType().Identifier), nullptr);
  }
  TTestDevice owner;
  // Parameters are created for a channel and channels for a device, so this pair has to outlive
  // the objects made in the loop.
  TChannel channel(&owner);
  for (TParameterClass c : ParameterClasses()) {
    SCOPED_TRACE(c->ClassName);
    EXPECT_EQ(c->Create(&channel)->ClassType(), c);
    EXPECT_EQ(FindParameterClass(c->Identifier), c);
  }
  for (TCommunicationTerminalClass c : CommunicationTerminalClasses()) {
    SCOPED_TRACE(c->ClassName);
    EXPECT_EQ(c->Create()->ClassType(), c);
    EXPECT_EQ(FindCommunicationTerminalClass(c->ClassName), c);
  }
  EXPECT_EQ(FindNotificationClass(kTestNotificationId), TTestNotification::StaticClass());

  // Class functions are read through the class reference.
  EXPECT_FALSE(TPassiveDevice::StaticClass()->Pollable());
  EXPECT_EQ(TPassiveDevice::StaticClass()->MinimalPollPeriod(nullptr), 0);
  EXPECT_EQ(TTestDevice::StaticClass()->MinimalPollPeriod(nullptr), 1000);
  EXPECT_TRUE(TTestDevice::StaticClass()->DeviceWithCommunicationTerminal());
  EXPECT_FALSE(TPassiveDevice::StaticClass()->DeviceWithCommunicationTerminal());
}

TEST_F(DeviceTest, LookupsWalkDevicesChannelsParametersAndThresholds) {
  TDevice* first = Devices().Add(MakeFixtureDevice());
  TDevice* second = Devices().Add(MakeFixtureDevice());
  // Both devices come from the same fixture and would share the number 12345678; the change lets
  // the searches tell them apart.
  second->SetTechNumber("87654321");
  // Takes the second channel and, below, the second threshold, so a lookup that tries only first
  // items would fail.
  TChannel* channel = second->Channels()[1].get();
  TParameter* parameter = channel->Parameters()[0].get();
  TThreshold* threshold = parameter->Thresholds()[1].get();

  EXPECT_EQ(FindDevice(second->GUID()), second);
  EXPECT_EQ(FindDeviceByTechNumber("12345678"), first);
  // A leading part of a number is no match; the whole number has to agree.
  EXPECT_EQ(FindDeviceByTechNumber("1234567"), nullptr);
  EXPECT_EQ(FindDeviceByNameAndTechNumber("Котельная №1 [87654321]"), second);
  EXPECT_EQ(FindChannel(channel->GUID()), channel);
  EXPECT_EQ(FindParameter(parameter->GUID()), parameter);
  EXPECT_EQ(FindThreshold(threshold->GUID()), threshold);
  EXPECT_EQ(FindObject(threshold->GUID()), threshold);
  EXPECT_EQ(FindObject(channel->GUID()), channel);
  EXPECT_EQ(FindObject(NewGUID()), nullptr);

  // The device's own lookup does not reach thresholds.
  EXPECT_EQ(second->FindObject(threshold->GUID()), nullptr);
  EXPECT_EQ(second->FindObject(parameter->GUID()), parameter);
  EXPECT_EQ(second->FindObject(second->GUID()), second);
  EXPECT_EQ(second->FindThreshold(threshold->GUID()), threshold);
  // A device searches its own tree only, although the global lookup above finds the same
  // parameter.
  EXPECT_EQ(first->FindObject(parameter->GUID()), nullptr);
  EXPECT_TRUE(second->IsChild(parameter));
  EXPECT_FALSE(first->IsChild(parameter));
  // A device is not its own child, even though its FindObject returns the device for its own GUID.
  EXPECT_FALSE(second->IsChild(second));

  EXPECT_EQ(DevicesOnCOMPorts(), (std::vector<TDevice*>{first, second}));
  // Two devices with the same terminal class give one entry, so the result is a set of classes and
  // not one per device.
  EXPECT_EQ(CommunicationTerminalClassesOf({first, second}),
            (std::vector<TCommunicationTerminalClass>{TTestTerminal::StaticClass()}));
}

TEST_F(DeviceTest, InternalDevicesNameTheirDataSource) {
  TDevice* source = Devices().Add(std::make_unique<TTestDevice>());
  TDevice* other = Devices().Add(std::make_unique<TTestDevice>());
  // Builds a client device whose terminal names the source by GUID and carries the client's
  // address. Devices() takes ownership, and the returned plain pointer is what the expectations
  // compare.
  auto makeInternal = [&](const TGUID& aSource, int aAddress) {
    auto terminal = std::make_shared<TTestInternalTerminal>();
    terminal->FDataSource = aSource;
    terminal->FClientAddress = aAddress;
    auto device = std::make_unique<TTestDevice>();
    device->SetCommunicationTerminal(terminal);
    return Devices().Add(std::move(device));
  };
  TDevice* client1 = makeInternal(source->GUID(), 1);
  TDevice* client2 = makeInternal(source->GUID(), 2);
  // Reuses address 1 under another source. It must stay out of the first source's list, which
  // shows that an address has meaning only together with its data source.
  makeInternal(other->GUID(), 1);

  EXPECT_EQ(InternalDevicesOf(source), (std::vector<TDevice*>{client1, client2}));
  EXPECT_EQ(source->FindInternalDevice(2), client2);
  EXPECT_EQ(source->FindInternalDevice(3), nullptr);
  EXPECT_TRUE(DevicesOnCOMPorts().empty());
}

TEST_F(DeviceTest, MostSignificantViolatedThresholdComesFromTheFirstChannelThatHasOne) {
  TTestDevice device;
  TChannel* c1 = AddChannel(device, "1");
  TChannel* c2 = AddChannel(device, "2");
  auto* p1 = AddParameter<TTestDoubleParameter>(*c1, "p1");
  auto* p2 = AddParameter<TTestDoubleParameter>(*c2, "p2");
  p1->SetValue(0);
  p2->SetValue(0);
  // Both values are 0 and both limits are 5 in the Down direction, so each threshold is violated
  // as soon as it is evaluated.
  TDoubleThreshold* low = AddThreshold<TDoubleThreshold>(*p1, D::Down, S::Low, 5);
  TDoubleThreshold* high = AddThreshold<TDoubleThreshold>(*p2, D::Down, S::High, 5);
  EXPECT_TRUE(device.HasActiveThresholds());
  // Violation is stored state: until Proceed runs, nothing counts as violated, although 0 is
  // already below 5.
  EXPECT_EQ(device.MostSignificantViolatedThreshold(), nullptr);

  for (TThreshold* t : device.Thresholds()) t->Proceed();
  // The Low threshold wins over the High one because the first channel that has a violated
  // threshold decides; significance is not compared across channels.
  EXPECT_EQ(device.MostSignificantViolatedThreshold(), low);
  low->SetActive(false);
  // Proceed has to run again after the deactivation to update the stored state. The first channel
  // then has nothing to offer, and the search moves on to the second.
  low->Proceed();
  EXPECT_EQ(device.MostSignificantViolatedThreshold(), high);
  device.DropThresholds();
  EXPECT_FALSE(high->Violated());
}

TEST_F(DeviceTest, NotificationsProceedAndReset) {
  std::unique_ptr<TTestDevice> device = MakeFixtureDevice();
  auto& notification = static_cast<TTestNotification&>(*device->Notifications()[0]);
  EXPECT_FALSE(device->HasActiveNotificationsWithRecipients());
  notification.FHasRecipients = true;
  EXPECT_TRUE(device->HasActiveNotificationsWithRecipients());
  // These three fields are given non-default values so that the reset below has something to
  // clear.
  notification.FToleranceCounter = 3;
  notification.FLastEvent = 45000;
  notification.FNotifyWhenNormalized = true;
  device->ProceedNotifications();
  EXPECT_EQ(notification.FProceeded, 1);
  device->DropNotifications();
  EXPECT_EQ(notification.FToleranceCounter, 0);
  EXPECT_FALSE(notification.FLastEvent.has_value());
  EXPECT_FALSE(notification.FNotifyWhenNormalized);
  // The reset clears counters and pending events but keeps settings: the notification remains
  // active.
  EXPECT_TRUE(notification.FActive);
}

TEST_F(DeviceTest, InternalCalculatedParameterUsesOnlyItsOwnDevice) {
  TDevice* device = Devices().Add(MakeFixtureDevice());
  TDevice* other = Devices().Add(MakeFixtureDevice());
  EXPECT_FALSE(device->AtLeastOneInternalCalculatedParameter());
  auto* external = AddParameter<TTestCalculatedParameter>(*device->Channels()[0], "ext");
  // This parameter reads solely from another device, so it does not make the first device's
  // calculation internal.
  external->Variables().push_back({"X0", other->Parameters()[0]->GUID()});
  auto* missing = AddParameter<TTestCalculatedParameter>(*device->Channels()[0], "gone");
  // A GUID that belongs to no object must count as not internal, and it must not disturb the
  // calculation below.
  missing->Variables().push_back({"X0", NewGUID()});
  EXPECT_FALSE(device->AtLeastOneInternalCalculatedParameter());
  auto* internal = AddParameter<TTestCalculatedParameter>(*device->Channels()[1], "int");
  internal->Variables().push_back({"X0", device->Parameters()[0]->GUID()});
  EXPECT_TRUE(device->AtLeastOneInternalCalculatedParameter());

  static_cast<TTestDoubleParameter*>(device->Parameters()[0])->SetValue(2.5);
  static_cast<TTestDoubleParameter*>(other->Parameters()[0])->SetValue(4);
  // Each X0 is fetched through its GUID, wherever the parameter lives: 2.5 comes from this device
  // and 4 from the other one.
  device->ProceedCalculatedVariables();
  EXPECT_EQ(internal->Value(), 2.5);
  EXPECT_EQ(external->Value(), 4);
  // The order is by channel and then by insertion, so the two on the first channel precede the one
  // added to the second. The parameter with the unknown variable is listed too.
  EXPECT_EQ(device->CalculatedParameters(), (std::vector<TCalculatedParameter*>{external, missing, internal}));
}

// Records which thread ran each call and the order of objects.
class TRecordingDelegate : public IVisualDelegate {
 public:
  void Attach(IGUIDAble* aObject) override { Record("attach", aObject); }
  void Update(IGUIDAble* aObject) override { Record("update", aObject); }
  void Deattach(IGUIDAble* aObject) override {
    Record("deattach", aObject);
    Leave(aObject);
  }
  void RemoveForever(IGUIDAble* aObject) override {
    Record("remove", aObject);
    Leave(aObject);
  }
  std::vector<std::pair<std::string, IGUIDAble*>> calls;
  // Atomic because Record may run on the poller thread in exactly the case this flag is there to
  // report. It is only ever raised, so one wrong call is enough.
  std::atomic<bool> offMainThread{false};

 private:
  void Record(const char* aWhat, IGUIDAble* aObject) {
    if (!IsMainThread()) offMainThread = true;
    calls.emplace_back(aWhat, aObject);
  }
  // Finds the object's list by trying the three observable types and removes this delegate from it
  // wherever it occurs. This happens inside the object's own call to the delegate, so the code
  // walking that list must cope with it shrinking.
  void Leave(IGUIDAble* aObject) {
    TVisualDelegateList* list = nullptr;
    if (auto* d = dynamic_cast<TDevice*>(aObject)) list = &d->VisualDelegates();
    if (auto* c = dynamic_cast<TChannel*>(aObject)) list = &c->VisualDelegates();
    if (auto* p = dynamic_cast<TParameter*>(aObject)) list = &p->VisualDelegates();
    if (list != nullptr) list->erase(std::remove(list->begin(), list->end(), this), list->end());
  }
};

TEST_F(DeviceTest, DelegatesRunOnTheMainThreadDeviceFirst) {
  auto device = std::make_unique<TTestDevice>();
  TChannel* channel = AddChannel(*device, "C");
  auto* parameter = AddParameter<TTestDoubleParameter>(*channel, "P");
  TRecordingDelegate window;
  device->VisualDelegates().push_back(&window);
  channel->VisualDelegates().push_back(&window);
  parameter->VisualDelegates().push_back(&window);

  std::atomic<bool> done{false};
  std::thread poller([&] {
    device->SynchronizedUpdateVisualDelegates();
    done = true;
  });
  // The main thread has to wait here and not in join: the handed-over calls run on the main thread
  // during this wait, and a blocked join would keep them from running. The time limit stops a lost
  // hand-over from hanging the test.
  EXPECT_TRUE(WaitUntil([&] { return done.load(); }, std::chrono::seconds(10)));
  poller.join();
  EXPECT_FALSE(window.offMainThread);
  using Call = std::pair<std::string, IGUIDAble*>;
  EXPECT_EQ(window.calls, (std::vector<Call>{{"update", device.get()}, {"update", channel}, {"update", parameter}}));

  window.calls.clear();
  // Called from the main thread this time, so the calls are made without a second thread. The
  // delegate takes itself off each list, which is why the lists are empty afterwards.
  device->SynchronizedRemoveForeverVisualDelegates();
  EXPECT_EQ(window.calls, (std::vector<Call>{{"remove", device.get()}, {"remove", channel}, {"remove", parameter}}));
  EXPECT_TRUE(device->VisualDelegates().empty());
  EXPECT_TRUE(parameter->VisualDelegates().empty());

  // Destroying the objects detaches what still observes them.
  window.calls.clear();
  // The channel is deliberately left without a delegate, so destroying the tree must give two
  // calls and not three.
  device->VisualDelegates().push_back(&window);
  parameter->VisualDelegates().push_back(&window);
  device.reset();
  ASSERT_EQ(window.calls.size(), 2u);
  // Only the kind of call is compared, since the recorded pointers refer to objects that no longer
  // exist.
  EXPECT_EQ(window.calls[0].first, "deattach");
  EXPECT_EQ(window.calls[1].first, "deattach");
}

TEST_F(DeviceTest, DeletingTheTreeDeletesEveryUsersWindowFiles) {
  std::unique_ptr<TTestDevice> device = MakeFixtureDevice();
  auto user = std::make_shared<TUser>();
  const std::string userFolder = GUIDToString(user->GUID());
  std::vector<std::string> files, kept;
  for (const char* kind : {"gridstatistics", "chartstatistics", "summarystatistics"}) {
    const std::string folder = ConfigDirectory() + kind + "/" + userFolder + "/";
    ForceDirectories(folder);
    // One object from each level of the tree, in three folders, gives nine files that must go. The
    // three files under fresh GUIDs stand for objects outside the tree and must survive.
    for (const TGUID& g : {device->GUID(), device->Channels()[1]->GUID(), device->Parameters()[3]->GUID()})
      files.push_back(folder + GUIDToString(g) + ".ini");
    kept.push_back(folder + GUIDToString(NewGUID()) + ".ini");
  }
  for (const auto& f : files) AtomicWriteFile(f, "[x]\r\n");
  for (const auto& f : kept) AtomicWriteFile(f, "[x]\r\n");

  // Moving the global list out leaves Users null, which is the state the next call has to cope
  // with. The list is put back before the final checks, so later tests find it unchanged.
  std::unique_ptr<TUserList> saved = std::move(Users);
  device->DeleteUsersConfigFiles();  // no users list: nothing to delete
  EXPECT_TRUE(FileExists(files[0]));
  Users = std::make_unique<TUserList>();
  Users->Add(user);
  device->DeleteUsersConfigFiles();
  device->DeleteUsersConfigFiles();  // missing files are no error
  Users = std::move(saved);
  for (const auto& f : files) EXPECT_FALSE(FileExists(f)) << f;
  for (const auto& f : kept) EXPECT_TRUE(FileExists(f)) << f;
}

}  // namespace
}  // namespace mrl::test
