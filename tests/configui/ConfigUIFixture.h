/*
 * Lets the device-tree commands run in a test with nobody at the screen. The fixture builds a tree
 * model and a commands object over it, and gives the commands the scripted dialogs in place of
 * real windows. A test fills in the script, runs a command through FCommands, then reads the logs
 * to see which dialogs came up and in what order. Set the script before the command runs, since
 * the answers are looked up during the call. The commands hold on to the tree and the dialogs, so
 * both must outlive them; set-up and tear-down keep to that order.
 */
#pragma once
// A configuration folder and device list of the test's own, a device-tree
// window, and dialogs that answer from the test's script and log each call.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "configui/tree/DevicesTreeCommands.h"
#include "configui/tree/Dialogs.h"
#include "core/Device.h"
#include "core/Users.h"
#include "support/DeviceListFixture.h"
#include "support/TestKinds.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl::configuitest {

using dbtest::TTestDevice;
using dbtest::TTestDoubleParameter;

// Each call is logged by name; the answers are the script's (cancel when
// none is set).
class TScriptedDialogs : public IDialogs {
 public:
  // In call order. Some entries carry more than the method name: the deletion questions append the
  // item's name, and InputQuery appends its caption and the proposed text.
  std::vector<std::string> Calls;
  std::function<std::unique_ptr<TDevice>(TDevice&)> CopyDevice;
  std::function<std::unique_ptr<TDevice>()> AddDevice;
  std::function<std::unique_ptr<TParameter>(TParameter&, TChannel&)> CopyParameter;
  std::function<bool(std::string&)> Input;
  // Returned by MessageDialog whatever buttons were offered, so a test whose question has no Yes
  // button must set it.
  TDialogButton Answer = TDialogButton::Yes;
  std::vector<std::string> Messages;
  // Answers the three deletion questions alone. It starts as true, so a deletion goes ahead unless
  // the test refuses it.
  bool Confirm = true;
  // Gets the caller's terminal pointer by reference, so the script can put another terminal in its
  // place before returning true.
  std::function<bool(ICommunicationTerminalPtr&)> Terminal;
  // Borrowed pointers: the elements must still exist when a selection dialog is called. The three
  // selection dialogs share this list.
  std::vector<IGUIDAble*> Chosen;
  std::vector<bool> Accepted;  // what the accept function said of Chosen
  // Left unset, the group edit reports cancel, unlike the other group edits, which report success.
  std::function<bool(const std::vector<TDevice*>&)> EditDevices;

  // The call is logged before the script runs, so a script that looks at Calls finds its own entry
  // already there. The new device belongs to the caller; null stands for a cancelled wizard.
  std::unique_ptr<TDevice> AddDeviceWizard(ICommunicationTerminalSettingsFrameHelper&) override {
    Calls.push_back("AddDeviceWizard");
    return AddDevice ? AddDevice() : nullptr;
  }
  std::unique_ptr<TDevice> CopyDeviceWizard(TDevice& aSource, ICommunicationTerminalSettingsFrameHelper&) override {
    Calls.push_back("CopyDeviceWizard");
    return CopyDevice ? CopyDevice(aSource) : nullptr;
  }
  void AddMRLDeviceWizard(TDevicesTreeFrameModel&) override { Calls.push_back("AddMRLDeviceWizard"); }
  // The four wizards that add a parameter have no script hook. A command sees each of them as
  // cancelled, and the log entry is the proof that the right wizard was chosen.
  std::unique_ptr<TParameter> AddTalvoParameterWizard(TChannel&) override { return Log("AddTalvoParameterWizard"); }
  std::unique_ptr<TParameter> AddModbusParameterWizard(TChannel&) override { return Log("AddModbusParameterWizard"); }
  std::unique_ptr<TParameter> AddOPCParameterWizard(TChannel&) override { return Log("AddOPCParameterWizard"); }
  std::unique_ptr<TParameter> AddCalculatedParameterWizard(TChannel&) override {
    return Log("AddCalculatedParameterWizard");
  }
  // The four copy wizards share the one CopyParameter hook, so the name in Calls is what tells
  // which kind of wizard the command picked.
  std::unique_ptr<TParameter> CopyTalvoParameterWizard(TParameter& s, TChannel& t) override {
    return Copy("CopyTalvoParameterWizard", s, t);
  }
  std::unique_ptr<TParameter> CopyModbusParameterWizard(TParameter& s, TChannel& t) override {
    return Copy("CopyModbusParameterWizard", s, t);
  }
  std::unique_ptr<TParameter> CopyOPCParameterWizard(TParameter& s, TChannel& t) override {
    return Copy("CopyOPCParameterWizard", s, t);
  }
  std::unique_ptr<TParameter> CopyCalculatedParameterWizard(TParameter& s, TChannel& t) override {
    return Copy("CopyCalculatedParameterWizard", s, t);
  }
  // Reports success without touching the device, so a test sees what the command does after an
  // accepted edit but finds no changed settings.
  bool EditDeviceCommonSettings(TDevice&, bool) override { return Yes("EditDeviceCommonSettings"); }
  bool EditDeviceNotifications(TDevice&) override { return Yes("EditDeviceNotifications"); }
  bool EditDeviceDataExportSettings(TDevice&) override { return Yes("EditDeviceDataExportSettings"); }
  bool ShowCommunicationTerminalSettingsForm(ICommunicationTerminalPtr& aTerminal,
                                             const std::vector<TCommunicationTerminalClass>&,
                                             ICommunicationTerminalSettingsFrameHelper&, bool) override {
    Calls.push_back("ShowCommunicationTerminalSettingsForm");
    // With no script the terminal stays as passed in and the result is false.
    return Terminal && Terminal(aTerminal);
  }
  bool EditParameterCommonSettings(TParameter&) override { return Yes("EditParameterCommonSettings"); }
  bool EditParameterThresholdsSettings(TParameter&) override { return Yes("EditParameterThresholdsSettings"); }
  bool EditParameterCalculationSettings(TParameter&) override { return Yes("EditParameterCalculationSettings"); }
  bool EditParameterReadSettings(TParameter&) override { return Yes("EditParameterReadSettings"); }
  bool EditParameterOPCSettings(TParameter&) override { return Yes("EditParameterOPCSettings"); }
  bool EditDevicesCommonSettings(const std::vector<TDevice*>& aDevices) override {
    Calls.push_back("EditDevicesCommonSettings");
    return EditDevices && EditDevices(aDevices);
  }
  bool EditDevicesNotifications(const std::vector<TDevice*>&) override { return Yes("EditDevicesNotifications"); }
  bool EditDevicesDataExportSettings(const std::vector<TDevice*>&) override {
    return Yes("EditDevicesDataExportSettings");
  }
  bool EditParametersCommonSettings(const std::vector<TParameter*>&) override {
    return Yes("EditParametersCommonSettings");
  }
  bool EditParametersThresholdsSettings(const std::vector<TParameter*>&) override {
    return Yes("EditParametersThresholdsSettings");
  }
  bool EditParametersCalculationSettings(const std::vector<TParameter*>&) override {
    return Yes("EditParametersCalculationSettings");
  }
  std::vector<IGUIDAble*> SelectDevices(TDevicesTreeFrameModel&, const TElementsAccept& aAccept) override {
    return Pick("SelectDevices", aAccept);
  }
  std::vector<IGUIDAble*> SelectParameters(TDevicesTreeFrameModel&, const TElementsAccept& aAccept) override {
    return Pick("SelectParameters", aAccept);
  }
  std::vector<IGUIDAble*> SelectCalculatedParameters(TDevicesTreeFrameModel&, const TElementsAccept& aAccept) override {
    return Pick("SelectCalculatedParameters", aAccept);
  }
  bool ConfirmDeviceDeletion(const std::string& aName) override { return Ask("ConfirmDeviceDeletion " + aName); }
  bool ConfirmChannelDeletion(const std::string& aName) override { return Ask("ConfirmChannelDeletion " + aName); }
  bool ConfirmParameterDeletion(const std::string& aName) override {
    return Ask("ConfirmParameterDeletion " + aName);
  }
  bool InputQuery(const std::string& aCaption, const std::string&, std::string& aText) override {
    // Logged before Input can change aText, so the entry holds the text the command proposed, not
    // the answer. Caption "Name" with text "A" gives "InputQuery Name A"; the middle argument is
    // not logged.
    Calls.push_back("InputQuery " + aCaption + " " + aText);
    return Input && Input(aText);
  }
  TDialogButton MessageDialog(const std::string& aText, TDialogKind, const std::vector<TDialogButton>&,
                              TDialogButton) override {
    // The text goes to Messages and not into this entry, so Calls can be compared without spelling
    // out the wording.
    Calls.push_back("MessageDialog");
    Messages.push_back(aText);
    return Answer;
  }
  void ShowMessage(const std::string& aText) override {
    Calls.push_back("ShowMessage");
    Messages.push_back(aText);
  }
  // Returns true and leaves both times alone, so the caller goes on with the period it passed in.
  bool InputDateTimePeriod(const std::string&, const std::string&, int64_t&, int64_t&) override {
    return Yes("InputDateTimePeriod");
  }
  // As with the period, the row index keeps the value the caller gave it.
  bool SelectStringGridRow(const std::string&, const std::vector<std::string>&,
                           const std::vector<std::vector<std::string>>&, int&) override {
    return Yes("SelectStringGridRow");
  }
  void ShowMemo(const std::string& aCaption, const std::string& aText) override {
    Calls.push_back("ShowMemo");
    // Caption and text make one entry, parted by a line break, so a memo adds one element to
    // Messages just as a message does.
    Messages.push_back(aCaption + "\n" + aText);
  }

 private:
  std::unique_ptr<TParameter> Log(const std::string& aName) {
    Calls.push_back(aName);
    return nullptr;
  }
  std::unique_ptr<TParameter> Copy(const std::string& aName, TParameter& aSource, TChannel& aTarget) {
    Calls.push_back(aName);
    return CopyParameter ? CopyParameter(aSource, aTarget) : nullptr;
  }
  bool Yes(const std::string& aName) {
    Calls.push_back(aName);
    return true;
  }
  bool Ask(const std::string& aCall) {
    Calls.push_back(aCall);
    return Confirm;
  }
  // Stands in for a selection window: the accept function judges the whole of Chosen in one call,
  // even when it is empty. A refused choice comes back as an empty list, just like a cancelled
  // one, so Accepted is what tells the two apart.
  std::vector<IGUIDAble*> Pick(const std::string& aName, const TElementsAccept& aAccept) {
    Calls.push_back(aName);
    Accepted.push_back(aAccept(Chosen));
    return Accepted.back() ? Chosen : std::vector<IGUIDAble*>{};
  }
};

class ConfigUIFixture : public test::TDeviceListFixture {
 protected:
  ConfigUIFixture() : TDeviceListFixture("mrl-configui") {}
  void SetUp() override {
    TDeviceListFixture::SetUp();
    // The initialiser of a function-local static runs once per process, so the first test
    // registers the kinds and later tests skip it.
    static const bool registered = [] {
      test::RegisterTestKinds();
      RegisterDeviceClass(TTestDevice::StaticClass());
      return true;
    }();
    (void)registered;
    // The tree comes first because the commands are built over a reference to it.
    FTree = std::make_unique<TDevicesTreeFrameModel>();
    FCommands = std::make_unique<TDevicesTreeCommands>(*FTree, FDialogs);
    // The clipboard is not a member of the fixture, so it is emptied here; otherwise a copy made
    // in one test could be pasted in the next.
    DevicesTreeClipboard() = {};
  }
  void TearDown() override {
    // The commands go before the windows they work on. The user list is not a fixture member
    // either, so it is dropped here to keep a login out of the next test.
    FCommands.reset();
    FOther.reset();
    FTree.reset();
    Users.reset();
    // The devices the commands added.
    for (TDevice* d : Devices().Snapshot())
      if (std::find(FDevices.begin(), FDevices.end(), d) == FDevices.end()) FDevices.push_back(d);
    // Runs last, so that the base finds the devices created by commands in FDevices along with
    // those it made itself.
    TDeviceListFixture::TearDown();
  }

  // A test device with one channel of aParameters double parameters, its
  // database open, shown by the window.
  TTestDevice* Shown(const std::string& aName, int aParameters = 1) {
    TTestDevice* d = AddTestDevice();
    d->SetName(aName);
    TChannel* c = d->AddChannel("Канал 1");
    // Numbering starts at 1: aParameters = 2 gives "Температура 1" with symbol t1 and "Температура
    // 2" with t2. Zero leaves the channel empty.
    for (int i = 0; i < aParameters; ++i) {
      auto* p = TTestDevice::AddParameter<TTestDoubleParameter>(c);
      p->SetName("Температура " + std::to_string(i + 1));
      p->SetSymbol("t" + std::to_string(i + 1));
      p->SetUnits("°C");
    }
    // The channel and its parameters are in place before the database is opened, and the window
    // gets the device last, when it is complete.
    d->InitializeDatabase();
    FTree->Attach(d);
    return d;
  }

  // A logged-in user with exactly these permissions, who may open the window
  // when aWindow.
  void LogIn(TUserPermissions aPermissions, bool aWindow = true) {
    // Replaces the whole list, so a second call drops the user of the first.
    Users = std::make_unique<TUserList>();
    auto user = std::make_shared<TUser>();
    user->SetName("оператор");
    user->SetPermissions(aPermissions);
    // Access to the window goes by its GUID, so FTree must exist by now: call this after SetUp.
    if (aWindow) user->SetObjects({FTree->GUID()});
    user->SetLogged(true);
    Users->Add(user);
  }

  TScriptedDialogs FDialogs;
  // FOther is for tests that need a second window. SetUp leaves it null, and TearDown releases it
  // if a test filled it.
  std::unique_ptr<TDevicesTreeFrameModel> FTree, FOther;
  // Declared after the dialogs and the windows, so it is destroyed before them even if TearDown
  // did not reset it.
  std::unique_ptr<TDevicesTreeCommands> FCommands;
};

}  // namespace mrl::configuitest
