// Guards the device-tree commands: the clipboard, structure changes, the checks before any dialog, group settings and deletion.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "ConfigUIFixture.h"
#include "windows/devicestree/Recalculation.h"
#include "core/DevicesTreeFile.h"
#include "core/IniFiles.h"
#include "core/MeasuredParameter.h"
#include "communication/ModbusDevice.h"
#include "communication/ModbusDoubleParameter.h"
#include "opcserver/client/OPCClientDevice.h"
#include "opcserver/client/OPCClientTerminal.h"
#include "opcserver/client/OPCParameters.h"
#include "platform/MainThread.h"
#include "windows/grid/GridStatistic.h"

namespace mrl::configuitest {
namespace {

using Clip = TDevicesTreeClipboard;

// Adds a helper to the shared fixture for the two recalculation tests that need stored rows to
// work through; the other tests take their devices from the fixture's Shown or build them on the
// spot.
class DevicesTreeCommands : public ConfigUIFixture {
 protected:
  // A device with one calculated parameter and aRows stored rows a second
  // apart from the clock's now, which aFirst receives.
  TTestDevice* Recalculable(int aRows, int64_t& aFirst) {
    TTestDevice* d = AddTestDevice();
    TChannel* c = d->AddChannel("Канал");
    auto* calculated = TTestDevice::AddParameter<testkinds::TTestCalculatedParameter>(c);
    // The formula uses constants alone, so the rows stored below can carry an empty value list and
    // the parameter still has something to compute.
    calculated->SetFormula("2+3");
    d->InitializeDatabase();
    aFirst = FClock.NowUnixMs();
    // Rows lie at aFirst + i * 1000 ms, so the last one is at aFirst + (aRows - 1) * 1000. With 50
    // rows that is aFirst + 49000, with 2 rows aFirst + 1000; the callers pass exactly these ends
    // to StartRecalculation.
    for (int i = 0; i < aRows; ++i)
      d->WriteToDatabaseDownload(aFirst + i * 1000, {}, TDevice::TDataSource::dsAutomaticStatistic);
    return d;
  }
};

TEST_F(DevicesTreeCommands, ClipboardKeysOnEachKindOfNode) {
  TTestDevice* d = Shown("Котёл");
  TChannel* channel = d->Channels()[0].get();
  // Element and Cut are what the clipboard must hold after the key. None means the key left it
  // empty: copying the root, or cutting a channel, puts nothing there.
  struct TCase {
    const char* Name;
    int Key;
    TDevicesTreeNode* Node;
    TDevicesTreeElement Element;
    bool Cut;
  } cases[] = {
      {"copy with nothing selected", kKeyC, nullptr, TDevicesTreeElement::None, false},
      {"copy of the root", kKeyC, FTree->Root(), TDevicesTreeElement::None, false},
      {"cut of a channel", kKeyX, FTree->FindNode(channel), TDevicesTreeElement::None, false},
      {"copy of a channel", kKeyC, FTree->FindNode(channel), TDevicesTreeElement::Channel, false},
      {"cut of a device", kKeyX, FTree->FindNode(d), TDevicesTreeElement::Device, true},
      {"copy of a parameter", kKeyC, FTree->FindNode(channel->Parameters()[0].get()), TDevicesTreeElement::Parameter,
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The clipboard is shared state that outlives a key press, so it is emptied before each case.
    // Otherwise an entry left by one case could pass for the result of the next.
    DevicesTreeClipboard() = {};
    // KeyDown reports the key as handled even where nothing could be copied; its result says that
    // the shortcut was recognised, not that the clipboard changed.
    EXPECT_TRUE(FCommands->KeyDown(c.Key, true, c.Node));
    EXPECT_EQ(DevicesTreeClipboard().Element, c.Element);
    EXPECT_EQ(DevicesTreeClipboard().Cut, c.Cut);
  }
  EXPECT_FALSE(FCommands->KeyDown(kKeyC, false, FTree->FindNode(d))) << "only with Ctrl held";
  EXPECT_TRUE(FDialogs.Calls.empty());
}

TEST_F(DevicesTreeCommands, CopyAndCutCheckTheWindowAndThePermissionFirst) {
  TTestDevice* d = Shown("Котёл");
  LogIn({}, false);
  // Copying the root would store nothing anyway, so the exception shows that the access check runs
  // before the node is looked at.
  EXPECT_THROW(FCommands->KeyDown(kKeyC, true, FTree->Root()), std::exception) << "the window's access is checked";
  LogIn({}, true);
  EXPECT_NO_THROW(FCommands->KeyDown(kKeyC, true, FTree->Root()));
  // A channel cannot be cut, as the previous test shows, yet the missing right still throws. The
  // permission is thus checked ahead of the kind of node, and the order of these two checks must
  // stay.
  EXPECT_THROW(FCommands->KeyDown(kKeyX, true, FTree->FindNode(d->Channels()[0].get())), std::exception)
      << "a cut needs the right to add and delete devices, even where nothing is cut";
  EXPECT_EQ(DevicesTreeClipboard().Element, TDevicesTreeElement::None);
}

TEST_F(DevicesTreeCommands, ACopiedDevicePastedTwiceMakesTwoCopiesThroughTheWizard) {
  TTestDevice* d = Shown("Котёл");
  int copies = 0;
  // Stands in for the copy wizard. The counter numbers the results, so the first paste gives
  // "Котёл 1" and the second "Котёл 2", which lets the test tell which copy ended up where.
  FDialogs.CopyDevice = [&](TDevice& aSource) -> std::unique_ptr<TDevice> {
    auto copy = std::make_unique<TTestDevice>();
    copy->SetName(aSource.Name() + " " + std::to_string(++copies));
    return copy;
  };
  FCommands->KeyDown(kKeyC, true, FTree->FindNode(d));
  // The copy is made once and pasted twice: a paste of a copied device must leave the clipboard
  // entry in place. The second paste has no target node and has to work like one onto the root.
  FCommands->KeyDown(kKeyV, true, FTree->Root());
  FCommands->KeyDown(kKeyV, true, nullptr);
  EXPECT_EQ(FDialogs.Calls, (std::vector<std::string>{"CopyDeviceWizard", "CopyDeviceWizard"}));
  // The original and two copies. This is an ASSERT because the next line indexes the third device.
  ASSERT_EQ(FTree->AttachedDevices().size(), 3u);
  TDevice* second = FTree->AttachedDevices()[2];
  EXPECT_EQ(second->Name(), "Котёл 2");
  // The paste has to do the whole job itself: write the new device's own file, show and expand its
  // node, and save the window's list, which is read back from disk below.
  EXPECT_TRUE(std::filesystem::exists(second->ConfigFile()));
  EXPECT_TRUE(FTree->FindNode(second)->Expanded);
  EXPECT_EQ(ReadDevicesTreeFile(FTree->ConfigFile()).Devices.size(), 3u);
}

TEST_F(DevicesTreeCommands, PastesOntoTheWrongNodeOrOfAKindTheDeviceCannotTakeDoNothing) {
  TTestDevice* d = Shown("Котёл");
  TChannel* channel = d->Channels()[0].get();
  TParameter* measured = channel->Parameters()[0].get();
  auto* calculated = TTestDevice::AddParameter<testkinds::TTestCalculatedParameter>(channel);
  FTree->Attach(d);
  struct TCase {
    const char* Name;
    // The clipboard keeps a GUID and a kind, not a pointer. That is why an element deleted between
    // copy and paste can be tested with a fresh GUID: the lookup finds nothing and the paste
    // quietly ends.
    Clip Clipboard;
    // Node pointers are taken from the tree after the Attach above, so they belong to the tree as
    // it stands once the calculated parameter has been added.
    TDevicesTreeNode* Target;
    std::vector<std::string> Calls;
  } cases[] = {
      {"a channel onto a channel", {channel->GUID(), TDevicesTreeElement::Channel, false}, FTree->FindNode(channel), {}},
      {"a channel onto a parameter", {channel->GUID(), TDevicesTreeElement::Channel, false},
       FTree->FindNode(measured), {}},
      {"a parameter onto a device", {measured->GUID(), TDevicesTreeElement::Parameter, false}, FTree->FindNode(d), {}},
      {"a parameter of no protocol this device speaks", {measured->GUID(), TDevicesTreeElement::Parameter, false},
       FTree->FindNode(channel), {}},
      {"a calculated parameter goes anywhere", {calculated->GUID(), TDevicesTreeElement::Parameter, false},
       FTree->FindNode(channel), {"CopyCalculatedParameterWizard"}},
      {"an element deleted meanwhile", {NewGUID(), TDevicesTreeElement::Device, false}, FTree->Root(), {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FDialogs.Calls.clear();
    DevicesTreeClipboard() = c.Clipboard;
    FCommands->KeyDown(kKeyV, true, c.Target);
    EXPECT_EQ(FDialogs.Calls, c.Calls);
  }
  // The measured parameter and the calculated one added above. Even the case that opened its
  // wizard added nothing, because the test supplies no parameter as the wizard's result.
  EXPECT_EQ(channel->Parameters().size(), 2u);
}

// A measured parameter is copied by its own protocol's wizard, and only onto
// a device that speaks that protocol.
TEST_F(DevicesTreeCommands, AMeasuredParameterIsPastedOnlyOntoADeviceOfItsProtocol) {
  // The device list takes ownership, and the fixture's FDevices keeps a plain pointer to the same
  // object. Each device gets one channel to serve as the paste target.
  const auto add = [&](std::unique_ptr<TDevice> aDevice, const std::string& aName) {
    TDevice* d = Devices().Add(std::move(aDevice));
    FDevices.push_back(d);
    d->SetName(aName);
    testkinds::AddChannel(*d, "Канал 1");
    return d;
  };
  TDevice* modbus = add(std::make_unique<TDeviceModbusProtocol>(), "Счётчик");
  TDevice* opcDevice = add(std::make_unique<opc::TDeviceOPC>(), "Сервер");
  TChannel* modbusChannel = modbus->Channels()[0].get();
  TChannel* opcChannel = opcDevice->Channels()[0].get();
  modbusChannel->Parameters().push_back(std::make_unique<TModbusDoubleParameter>(modbusChannel));
  // Taken from the vector after the push, since the unique_ptr that made the parameter has been
  // moved into the channel.
  TParameter* register_ = modbusChannel->Parameters().back().get();
  register_->SetName("Расход");
  TParameter* item = testkinds::AddParameter<opc::TOPCDoubleParameter>(*opcChannel, "Давление");
  FTree->Attach(modbus);
  FTree->Attach(opcDevice);
  struct TCase {
    const char* Name;
    TParameter* Source;
    TChannel* Target;
    std::vector<std::string> Calls;
  } cases[] = {
      {"a register onto a Modbus device", register_, modbusChannel, {"CopyModbusParameterWizard"}},
      {"a register onto an OPC device", register_, opcChannel, {}},
      {"an OPC item onto an OPC device", item, opcChannel, {"CopyOPCParameterWizard"}},
      {"an OPC item onto a Modbus device", item, modbusChannel, {}},
  };
  // Both sources are tried on both targets, so a match of protocols is told apart from a paste
  // that works everywhere. The recorded wizard name also shows that the choice of wizard follows
  // the protocol of the parameter.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    FDialogs.Calls.clear();
    DevicesTreeClipboard() = {c.Source->GUID(), TDevicesTreeElement::Parameter, false};
    FCommands->KeyDown(kKeyV, true, FTree->FindNode(c.Target));
    EXPECT_EQ(FDialogs.Calls, c.Calls);
  }
}

TEST_F(DevicesTreeCommands, APastedChannelIsACopyWithTheEnteredNameAndItsOwnColumns) {
  TTestDevice* source = Shown("Источник", 2);
  TTestDevice* target = Shown("Приёмник");
  // Checks the name offered before replacing it. The target already has one channel, so the
  // suggestion is "Канал 2", whatever the copied channel is called.
  FDialogs.Input = [](std::string& aText) {
    EXPECT_EQ(aText, "Канал 2");
    aText = "Копия";
    return true;
  };
  FCommands->KeyDown(kKeyC, true, FTree->FindNode(source->Channels()[0].get()));
  FCommands->KeyDown(kKeyV, true, FTree->FindNode(target));
  ASSERT_EQ(target->Channels().size(), 2u);
  TChannel* copy = target->Channels()[1].get();
  EXPECT_EQ(copy->Name(), "Копия");
  ASSERT_EQ(copy->Parameters().size(), 2u);
  // The copy needs GUIDs of its own. Elements are found by GUID in the tree and on the clipboard,
  // so a shared one would make source and copy indistinguishable.
  EXPECT_NE(copy->Parameters()[0]->GUID(), source->Channels()[0]->Parameters()[0]->GUID());
  EXPECT_NE(FTree->FindNode(copy->Parameters()[1].get()), nullptr) << "the window shows the copy";
  // Reads the file back into a separate object, because the channel count in memory would be right
  // even if the paste had not saved the device.
  auto loaded = TDevice::LoadDevice(target->ConfigFile());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->Channels().size(), 2u) << "saved with the new channel";
}

TEST_F(DevicesTreeCommands, ACutDeviceMovesToTheWindowItIsPastedIn) {
  TTestDevice* d = Shown("Котёл");
  FOther = std::make_unique<TDevicesTreeFrameModel>();
  FOther->SetCaption("Второе окно");
  // A second set of commands over a second window. It shares the dialogs with the first, and the
  // clipboard is common to both, which is how a cut made in one window reaches a paste in the
  // other.
  TDevicesTreeCommands other(*FOther, FDialogs);
  FCommands->KeyDown(kKeyX, true, FTree->FindNode(d));
  FDialogs.Answer = TDialogButton::No;
  other.KeyDown(kKeyV, true, FOther->Root());
  EXPECT_EQ(FindDevicesTreeFrame(*d), FTree.get()) << "not moved without a yes";
  FDialogs.Answer = TDialogButton::Yes;
  // No new cut is made after the refusal, so declining the move must leave the cut entry on the
  // clipboard for another try.
  other.KeyDown(kKeyV, true, FOther->Root());
  EXPECT_EQ(FDialogs.Messages.back(), "Переместить прибор \"Котёл\" в другое окно списка устройств \"Второе окно\"?");
  EXPECT_EQ(FindDevicesTreeFrame(*d), FOther.get());
  EXPECT_TRUE(FTree->AttachedDevices().empty());
  // A move changes two lists, and both windows must save: the old file loses the device and the
  // new one gains it. If one were left unsaved, the files would disagree with what the windows
  // show.
  EXPECT_EQ(ReadDevicesTreeFile(FTree->ConfigFile()).Devices.size(), 0u);
  EXPECT_EQ(ReadDevicesTreeFile(FOther->ConfigFile()).Devices, std::vector<TGUID>{d->GUID()});
}

TEST_F(DevicesTreeCommands, AMissingPermissionStopsEveryCommandBeforeItsDialog) {
  TTestDevice* d = Shown("Котёл");
  TChannel* channel = d->Channels()[0].get();
  TParameter* parameter = channel->Parameters()[0].get();
  // The user is logged in and holds a right, but one that none of the commands below accepts. The
  // refusals therefore come from the specific right each command asks for, not from having no
  // rights at all.
  LogIn({TUserPermission::upViewJournal});
  const std::pair<const char*, std::function<void()>> commands[] = {
      {"add device", [&] { FCommands->AddDevice(); }},
      {"delete device", [&] { FCommands->DeleteDevice(*d); }},
      {"add channel", [&] { FCommands->AddChannel(*d); }},
      {"rename channel", [&] { FCommands->RenameChannel(*channel); }},
      {"delete parameter", [&] { FCommands->DeleteParameter(*parameter); }},
      {"common settings", [&] { FCommands->DeviceCommonSettings(*d); }},
      {"communication", [&] { FCommands->DeviceCommunicationTerminal(*d); }},
      {"thresholds", [&] { FCommands->ParameterThresholds(*parameter); }},
      {"recalculation", [&] { FCommands->RecalculateCalculatedParameters(*d); }},
      {"group settings", [&] { FCommands->DevicesCommonSettings(); }},
      {"data export", [&] { FCommands->DeviceDataExport(*d); }},
      {"group data export", [&] { FCommands->DevicesDataExport(); }},
      {"add measured parameter", [&] { FCommands->AddMeasuredParameter(*channel); }},
      {"add calculated parameter", [&] { FCommands->AddCalculatedParameter(*channel); }},
      {"parameter common settings", [&] { FCommands->ParameterCommonSettings(*parameter); }},
      {"calculation", [&] { FCommands->ParameterCalculation(*parameter); }},
      {"read settings", [&] { FCommands->ParameterReadSettings(*parameter); }},
      {"group parameter settings", [&] { FCommands->ParametersCommonSettings(); }},
      {"group thresholds", [&] { FCommands->ParametersThresholds(); }},
      {"group calculation", [&] { FCommands->ParametersCalculation(); }},
  };
  for (const auto& [name, command] : commands) {
    SCOPED_TRACE(name);
    // The exact exception type matters here: it is the refusal for a missing permission. The
    // window check further down is held only to std::exception.
    EXPECT_THROW(command(), EUserAccessDenied);
  }
  EXPECT_TRUE(FDialogs.Calls.empty());
  // The right permission but not the window: still refused before the dialog.
  LogIn({TUserPermission::upAddDeleteChannels}, false);
  EXPECT_THROW(FCommands->AddChannel(*d), std::exception);
  EXPECT_TRUE(FDialogs.Calls.empty());
  LogIn({TUserPermission::upAddDeleteChannels}, true);
  FCommands->AddChannel(*d);
  // With both the right and the window the same call gets as far as its dialog. The recorded entry
  // holds the caption and the suggested name, "Канал 2" for a device that has one channel.
  EXPECT_EQ(FDialogs.Calls, std::vector<std::string>{"InputQuery Новый канал Канал 2"});
}

// Rights that sit side by side in the list (add or delete against edit) are
// told apart: each structure command passes with its own right alone and is
// refused, before any dialog, with only its neighbour.
TEST_F(DevicesTreeCommands, EachStructureCommandNeedsItsOwnRightNotItsNeighbours) {
  using P = TUserPermission;
  TTestDevice* d = Shown("Котёл");
  TChannel* channel = d->Channels()[0].get();
  TParameter* parameter = channel->Parameters()[0].get();
  // Questions are answered no and text input is cancelled. A permitted command then opens its
  // dialog but changes nothing, so the device, channel and parameter captured by the lambdas
  // survive the delete cases and stay valid for later ones.
  FDialogs.Confirm = false;
  FDialogs.Input = [](std::string&) { return false; };
  const struct {
    const char* Name;
    std::function<void()> Command;
    // Own is the right that must be enough by itself; Neighbour is the similar one that must not
    // be. Swapping the two in a command's check would fail both halves of its case.
    P Own, Neighbour;
  } cases[] = {
      {"add device", [&] { FCommands->AddDevice(); }, P::upAddDeleteDevices, P::upEditDevicesCommonSettings},
      {"delete device", [&] { FCommands->DeleteDevice(*d); }, P::upAddDeleteDevices, P::upEditDevicesCommonSettings},
      {"add channel", [&] { FCommands->AddChannel(*d); }, P::upAddDeleteChannels, P::upEditChannels},
      {"rename channel", [&] { FCommands->RenameChannel(*channel); }, P::upEditChannels, P::upAddDeleteChannels},
      {"delete channel", [&] { FCommands->DeleteChannel(*channel); }, P::upAddDeleteChannels, P::upEditChannels},
      {"add calculated parameter", [&] { FCommands->AddCalculatedParameter(*channel); }, P::upAddDeleteParameters,
       P::upEditParametersCommonSettings},
      {"delete parameter", [&] { FCommands->DeleteParameter(*parameter); }, P::upAddDeleteParameters,
       P::upEditParametersCommonSettings},
      {"parameter common settings", [&] { FCommands->ParameterCommonSettings(*parameter); },
       P::upEditParametersCommonSettings, P::upAddDeleteParameters},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FDialogs.Calls.clear();
    LogIn({c.Neighbour});
    EXPECT_THROW(c.Command(), EUserAccessDenied);
    EXPECT_TRUE(FDialogs.Calls.empty());
    LogIn({c.Own});
    EXPECT_NO_THROW(c.Command());
    EXPECT_FALSE(FDialogs.Calls.empty()) << "its dialog opens";
  }
  EXPECT_EQ(d->Channels().size(), 1u) << "every question was answered no";
}

TEST_F(DevicesTreeCommands, ChannelsAreAddedRenamedAndDeletedInTheFileAndTheTree) {
  TTestDevice* d = Shown("Котёл");
  // Accepts the suggested text unchanged, which is why the new channel is expected to be called
  // "Канал 2".
  FDialogs.Input = [](std::string&) { return true; };
  FCommands->AddChannel(*d);
  ASSERT_EQ(d->Channels().size(), 2u);
  TChannel* added = d->Channels()[1].get();
  EXPECT_EQ(added->Name(), "Канал 2");
  EXPECT_NE(FTree->FindNode(added), nullptr);
  FDialogs.Input = [](std::string& aText) {
    aText = "";
    return true;
  };
  FCommands->RenameChannel(*added);
  EXPECT_EQ(added->Name(), "") << "taken as typed";
  EXPECT_EQ(FTree->FindNode(added)->Text, "");
  // Saved before the deletion, because the channel object is gone afterwards and its pointer can
  // no longer be used to ask the tree.
  TGUID guid = added->GUID();
  FCommands->DeleteChannel(*added);
  EXPECT_EQ(d->Channels().size(), 1u);
  EXPECT_EQ(FTree->FindNode(guid), nullptr);
  EXPECT_EQ(TDevice::LoadDevice(d->ConfigFile())->Channels().size(), 1u);
}

TEST_F(DevicesTreeCommands, ADeletedDeviceLeavesTheListTheWindowAndItsFiles) {
  TTestDevice* d = Shown("Котёл");
  d->SaveDevice();
  // The paths are copied into strings while the device exists; after the deletion there is nothing
  // left to ask for them.
  const std::string config = d->ConfigFile(), database = d->DatabaseFile();
  ASSERT_TRUE(std::filesystem::exists(database));
  const TGUID guid = d->GUID();
  FDialogs.Confirm = false;
  FCommands->DeleteDevice(*d);
  EXPECT_EQ(FindDevice(guid), d) << "kept without a confirmation";
  FDialogs.Confirm = true;
  // FDevices holds plain pointers, so it is emptied before the confirmed deletion destroys the
  // device and would leave one dangling.
  FDevices.clear();
  FCommands->DeleteDevice(*d);
  EXPECT_EQ(FindDevice(guid), nullptr);
  EXPECT_EQ(FTree->FindNode(guid), nullptr);
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_FALSE(std::filesystem::exists(database));
  EXPECT_TRUE(ReadDevicesTreeFile(FTree->ConfigFile()).Devices.empty()) << "the window saved itself";
}

TEST_F(DevicesTreeCommands, WhatAReportCopyReadsStaysUntilTheCopyIsGone) {
  TTestDevice* d = Shown("Котёл", 2);
  d->SaveDevice();
  const int64_t t = FClock.NowUnixMs();
  // The first parameter stores 20.5, 21.5 and 22.5, the second 30.5, 31.5 and 32.5. The text
  // "22.50" in a report thus marks the first parameter's last row, and "32.50" the second's.
  for (int i = 0; i < 3; ++i)
    d->WriteToDatabaseDownload(t + i * 1000,
                               {{d->Parameters()[0]->MeasureFieldName(), 20.5 + i},
                                {d->Parameters()[1]->MeasureFieldName(), 30.5 + i}},
                               TDevice::TDataSource::dsAutomaticStatistic);
  const std::string config = d->ConfigFile(), database = d->DatabaseFile();
  TGridStatisticModel grid(true);
  grid.SetCaption("Котельная");
  grid.Attach(d);
  // The range of ten seconds takes in all three rows, at t, t + 1000 and t + 2000.
  grid.UpdateGridFromAutoreport(t, t + 10000);
  const std::string expected = grid.ExportReport(TReportFormat::TXT);
  // Makes sure that the value is in the report to begin with; without this, its absence after the
  // deletion would prove nothing.
  ASSERT_NE(expected.find("32.50"), std::string::npos) << expected;
  FDialogs.Confirm = true;
  FDevices.clear();
  // A worker's copy of the window, as a report run or a download makes it.
  std::unique_ptr<IReportTarget> copy = grid.ReportCopy();
  // Each call updates the copy over the same range before writing it, so the text reflects what
  // can still be read at that moment and not a result kept from earlier. The writer hands over
  // pieces, which are joined here.
  const auto read = [&] {
    copy->UpdateFromAutoreport(t, t + 10000);
    std::string text;
    copy->WriteReport(TReportFormat::TXT, [&](std::string_view aPiece) { text += aPiece; });
    return text;
  };
  // A parameter deleted: its stored column goes, the copy still reads the
  // rest under the same headers.
  FCommands->DeleteParameter(*d->Parameters()[1]);
  const std::string left = read();
  // The header of the deleted parameter stays, since the copy keeps the layout it was made with,
  // while its values disappear. The first parameter's values must still be there.
  EXPECT_NE(left.find("Котёл/t2"), std::string::npos) << left;
  EXPECT_NE(left.find("22.50"), std::string::npos) << left;
  EXPECT_EQ(left.find("32.50"), std::string::npos) << left;
  // Then its device: gone from the list and the window, still read.
  const TGUID guid = d->GUID();
  FCommands->DeleteDevice(*d);
  EXPECT_EQ(FindDevice(guid), nullptr);
  EXPECT_EQ(FTree->FindNode(guid), nullptr);
  // Deleting the device removes it from the list and the tree at once, but the copy still has to
  // read the same text. This holds only if the device and its database outlive their removal from
  // view while a copy uses them.
  EXPECT_EQ(read(), left);
  EXPECT_TRUE(std::filesystem::exists(database));
  // Once it is gone, the device and its files go on the main thread.
  copy.reset();
  // Releasing the copy does not delete the files on the spot. The removal waits in the main
  // thread's queue until CheckSynchronize runs it, so code that needs the files gone must let the
  // queue run first.
  EXPECT_TRUE(std::filesystem::exists(database));
  CheckSynchronize();
  EXPECT_FALSE(std::filesystem::exists(config));
  EXPECT_FALSE(std::filesystem::exists(database));
}

TEST_F(DevicesTreeCommands, GroupCommonSettingsAreSavedForEachOfThreeDevices) {
  std::vector<TTestDevice*> devices = {Shown("A"), Shown("B"), Shown("C")};
  FDialogs.Chosen.assign(devices.begin(), devices.end());
  FDialogs.EditDevices = [](const std::vector<TDevice*>& aDevices) {
    for (TDevice* d : aDevices) d->SetPollPeriod(7000);
    return true;
  };
  FCommands->DevicesCommonSettings();
  EXPECT_EQ(FDialogs.Accepted, std::vector<bool>{true});
  for (TTestDevice* d : devices) {
    SCOPED_TRACE(d->Name());
    EXPECT_EQ(TDevice::LoadDevice(d->ConfigFile())->PollPeriod(), 7000);
  }
  // A channel among the chosen is refused by the picker: no dialog follows.
  FDialogs.Calls.clear();
  // Three devices and one channel are now chosen. A single unsuitable element makes the picker
  // refuse the whole selection; the devices in it are not edited on their own.
  FDialogs.Chosen.push_back(devices[0]->Channels()[0].get());
  FCommands->DevicesCommonSettings();
  EXPECT_EQ(FDialogs.Accepted.back(), false);
  EXPECT_EQ(FDialogs.Calls, std::vector<std::string>{"SelectDevices"});
}

TEST_F(DevicesTreeCommands, ThresholdsOfOneDoubleAndOneIntegerParameterAreRefused) {
  TTestDevice* d = Shown("Котёл");
  TChannel* c = d->Channels()[0].get();
  auto* integer = TTestDevice::AddParameter<testkinds::TTestIntegerParameter>(c);
  // Parameters can share a thresholds dialog only if their values are of one kind. A mixed pair is
  // refused, a list of integers alone passes, and an empty list counts as having no common kind.
  EXPECT_FALSE(ParametersHaveSameValueInterface({c->Parameters()[0].get(), integer}));
  EXPECT_TRUE(ParametersHaveSameValueInterface({integer, integer}));
  EXPECT_FALSE(ParametersHaveSameValueInterface({}));
}

TEST_F(DevicesTreeCommands, ACancelledPollPeriodWarningKeepsThePeriodAndStillTakesTheTerminal) {
  TTestDevice* d = Shown("Котёл");
  // Far below the minimum of 1000 that the last check expects, so that taking a terminal brings up
  // the warning about the period.
  d->SetPollPeriod(10);
  auto terminal = std::make_shared<test::TTestTerminal>();
  FDialogs.Terminal = [&](ICommunicationTerminalPtr& aTerminal) {
    aTerminal = terminal;
    return true;
  };
  // The answer concerns the period alone. Cancel leaves it at 10 while the terminal is still set;
  // OK raises it to 1000. The two must not be tied together, or cancelling the warning would also
  // lose the terminal just chosen.
  FDialogs.Answer = TDialogButton::Cancel;
  FCommands->DeviceCommunicationTerminal(*d);
  EXPECT_EQ(d->PollPeriod(), 10);
  EXPECT_EQ(d->CommunicationTerminal(), terminal);
  FDialogs.Answer = TDialogButton::OK;
  FCommands->DeviceCommunicationTerminal(*d);
  EXPECT_EQ(d->PollPeriod(), 1000) << "the minimum of the kind";
}

// The parameters of an OPC device name the items of the server they were
// made for: another server is taken only when the user agrees.
TEST_F(DevicesTreeCommands, AnotherOPCServerIsTakenOnlyWhenTheUserAgrees) {
  TTestDevice* d = Shown("Котёл");
  // The question is about parameters already made for a server, so the device must have measured
  // ones for the cases below to mean anything.
  ASSERT_FALSE(d->MeasuredParameters().empty());
  auto first = std::make_shared<opc::TCommunicationTerminalOPC>();
  first->SetClassID(StringToGUID("{6C1B0A52-3C0E-4C33-9D0B-0A0E63B1A001}"));
  {
    // The terminal is replaced under the device's monitor, and the lock ends with this block,
    // before the commands run.
    TMonitorLock lock(d->Monitor());
    d->SetCommunicationTerminal(first);
  }
  const std::string question = LoadResString(rsTreeOPCServerChanged);
  struct TCase {
    const char* Name;
    const char* ClassID;
    const char* Host;
    TDialogButton Answer;
    // Asked says whether the question must appear, Taken whether the new terminal ends up on the
    // device. A terminal with the same class and host is a new object but the same server, so it
    // is taken without asking, even though the prepared answer is No.
    bool Asked, Taken;
  } cases[] = {
      {"the same server", "{6C1B0A52-3C0E-4C33-9D0B-0A0E63B1A001}", "", TDialogButton::No, false, true},
      {"another class, refused", "{6C1B0A52-3C0E-4C33-9D0B-0A0E63B1A002}", "", TDialogButton::No, true, false},
      {"another host, refused", "{6C1B0A52-3C0E-4C33-9D0B-0A0E63B1A001}", "plant-2", TDialogButton::Cancel, true,
       false},
      {"another class, agreed", "{6C1B0A52-3C0E-4C33-9D0B-0A0E63B1A002}", "", TDialogButton::Yes, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto next = std::make_shared<opc::TCommunicationTerminalOPC>();
    next->SetClassID(StringToGUID(c.ClassID));
    next->SetHost(c.Host);
    FDialogs.Terminal = [&](ICommunicationTerminalPtr& aTerminal) {
      aTerminal = next;
      return true;
    };
    FDialogs.Answer = c.Answer;
    FDialogs.Messages.clear();
    // The cases build on one another: a refusal keeps the terminal in place, so the next case is
    // still compared with the first server. The agreed change stands last because it replaces that
    // server.
    const ICommunicationTerminalPtr before = d->CommunicationTerminal();
    FCommands->DeviceCommunicationTerminal(*d);
    // Counts just this question, so other messages shown by the same command do not disturb the
    // result.
    EXPECT_EQ(std::count(FDialogs.Messages.begin(), FDialogs.Messages.end(), question), c.Asked ? 1 : 0);
    EXPECT_EQ(d->CommunicationTerminal(), c.Taken ? ICommunicationTerminalPtr(next) : before);
  }
}

TEST_F(DevicesTreeCommands, InformationNeedsNoRightsAndNamesTheIdentifiers) {
  TTestDevice* d = Shown("Котёл");
  // Neither a right nor access to the window: the information command has to work where the others
  // refuse.
  LogIn({}, false);
  FCommands->Information(*d);
  ASSERT_EQ(FDialogs.Messages.size(), 1u);
  const std::string& memo = FDialogs.Messages[0];
  EXPECT_EQ(memo.substr(0, memo.find('\n')), "Информация о приборе");
  EXPECT_NE(memo.find("Полный идентификатор прибора: " + GUIDToString(d->GUID())), std::string::npos);
  // The short identifier is the first field of the GUID, D1, written as a decimal number.
  EXPECT_NE(memo.find("Краткий идентификатор прибора: " + std::to_string(d->GUID().D1)), std::string::npos);
  EXPECT_NE(memo.find("Класс прибора: TTestDevice"), std::string::npos);
}

TEST_F(DevicesTreeCommands, ARecalculationEndsWithItsMessageAndAStoppedOneShowsNothing) {
  TTestDevice* d = Shown("Котёл");
  std::vector<std::string> shown;
  TRecalculationUserInterface ui;
  ui.ShowMessage = [&](const std::string& aText) { shown.push_back(aText); };
  ui.ShowError = [&](const std::string& aText) { shown.push_back("error: " + aText); };
  StartRecalculation(*d, 0, 1, ui);
  ASSERT_TRUE(WaitUntil([&] { return !shown.empty(); }, std::chrono::seconds(30)));
  EXPECT_EQ(shown, std::vector<std::string>{"Пересчёт значений вычисляемых параметров завершён"});
  // Ends what remains of the first run before another is started for the same device.
  StopRecalculations();

  shown.clear();
  StartRecalculation(*d, 0, 1, ui);
  // Its window calls wait for the main thread; the stop runs them and joins.
  StopRecalculation(*d);
  // Checked straight after the stop, which must therefore return with the worker already ended.
  // The queue is then run once more, to show that no late completion message was left in it.
  EXPECT_FALSE(RecalculationRunning(*d));
  CheckSynchronize();
  EXPECT_TRUE(shown.empty());
}

// The worker records without waiting for the main thread: it ends while
// the main thread takes nothing from its queue, and what it left there
// shows its last progress, frees its window on the main thread and says it
// is done.
TEST_F(DevicesTreeCommands, ARecalculationEndsWhileTheMainThreadIsBusy) {
  int64_t t = 0;
  TTestDevice* d = Recalculable(50, t);
  // Records what happens to the window and on which thread. Calls from the wrong thread leave a
  // different text in the list, so the one comparison at the end checks both order and thread.
  struct TWindow : IProgressWindow {
    explicit TWindow(std::vector<std::string>& aSeen) : Seen(aSeen) {}
    ~TWindow() override { Seen.push_back(IsMainThread() ? "freed" : "freed off the main thread"); }
    void UpdateProgress(const std::string&, float aProgress) override {
      Seen.push_back(IsMainThread() ? std::to_string(static_cast<int>(aProgress)) : "off the main thread");
    }
    bool Cancelled() const override { return false; }
    // Refers to the test's own list, so what the destructor adds is still there to be read after
    // the window is gone.
    std::vector<std::string>& Seen;
  };
  std::vector<std::string> seen;
  TRecalculationUserInterface ui;
  ui.ShowProgress = [&](const std::string&, const std::string&, float) -> std::unique_ptr<IProgressWindow> {
    return std::make_unique<TWindow>(seen);
  };
  ui.ShowMessage = [&](const std::string& aText) { seen.push_back(aText); };
  ui.ShowError = [&](const std::string& aText) { seen.push_back("error: " + aText); };
  StartRecalculation(*d, t, t + 49000, ui);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // A plain sleep that leaves the main thread's queue alone. If the worker waited for the main
  // thread at any point, it would still be running at the deadline and the ASSERT below would
  // fail.
  while (RecalculationRunning(*d) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(RecalculationRunning(*d));
  EXPECT_TRUE(seen.empty());
  CheckSynchronize();
  // Fifty rows, yet a single progress value: while the main thread is busy, updates do not pile up
  // and the last one, 100, is what gets shown. The window is freed next, and the completion
  // message comes after it.
  EXPECT_EQ(seen, (std::vector<std::string>{"100", "freed", "Пересчёт значений вычисляемых параметров завершён"}));
  StopRecalculations();
}

// The user's Cancel in the progress window ends the worker with the
// interruption message, never the completion one.
TEST_F(DevicesTreeCommands, ACancelledRecalculationShowsTheInterruption) {
  int64_t t = 0;
  TTestDevice* d = Recalculable(2, t);
  struct TCancelled : IProgressWindow {
    void UpdateProgress(const std::string&, float) override {}
    // Reports a cancel from the first time it is asked, so the run cannot reach its normal end,
    // however short it is.
    bool Cancelled() const override { return true; }
  };
  std::vector<std::string> shown;
  TRecalculationUserInterface ui;
  ui.ShowProgress = [](const std::string&, const std::string&, float) -> std::unique_ptr<IProgressWindow> {
    return std::make_unique<TCancelled>();
  };
  ui.ShowMessage = [&](const std::string& aText) { shown.push_back(aText); };
  ui.ShowError = [&](const std::string& aText) { shown.push_back("error: " + aText); };
  StartRecalculation(*d, t, t + 1000, ui);
  ASSERT_TRUE(WaitUntil([&] { return !shown.empty(); }, std::chrono::seconds(30)));
  StopRecalculations();
  // The interruption arrives through ShowError, as the prefix added above shows. Comparing the
  // whole list also rules out a completion message beside it.
  EXPECT_EQ(shown, std::vector<std::string>{
                       "error: Процесс пересчёта значений вычисляемых параметров прерван пользователем!"});
}

}  // namespace
}  // namespace mrl::configuitest
