/*
 * Connects device commands and the device tree to the desktop's windows. One object answers the
 * commands' requests for progress, questions and input by opening the matching dialog.
 * InstallDesktopDeviceForms registers callbacks for the notification and remote-device forms, and
 * RemoveDesktopDeviceForms replaces them with empty sets. Dialogs that take a parent get the
 * window active at the moment of the call, not the one active at installation.
 */
#include "shell/DeviceCommandUI.h"

#include <QApplication>

#include <cmath>
#include <stdexcept>

#include "communication/TalvoDeviceUserInterface.h"
#include "configui/ui/device/DeviceSettingsForms.h"
#include "configui/ui/tree/WidgetDialogs.h"
#include "core/Device.h"
#include "notifications/ui/NotificationForms.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/forms/RemoteDevicesModel.h"
#include "remote/ui/RemoteForms.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"
#include "widgets/Messages.h"
#include "widgets/ProgressForm.h"
#include "widgets/SmallDialogs.h"

namespace mrl {

namespace {

// Owns its window: destroying the progress object destroys the form, so a command ends its
// progress display by releasing the pointer it was given.
class TDesktopProgress : public IProgress {
 public:
  explicit TDesktopProgress(std::unique_ptr<TProgressForm> aForm) : form_(std::move(aForm)) {}
  void UpdateProgress(const std::string& aLabel, float aPosition) override { form_->UpdateProgress(aLabel, aPosition); }
  void UpdateIndicator(const std::string& aLabel) override { form_->UpdateIndicator(aLabel); }
  void ReinitializeIndicator(const std::string& aLabel, float aMaxProgress) override {
    form_->ReinitializeIndicator(aLabel, aMaxProgress);
  }
  void IncrementProgress(float aIncrement) override { form_->IncrementProgress(aIncrement); }
  bool Cancelled() const override { return form_->Cancelled(); }

 private:
  std::unique_ptr<TProgressForm> form_;
};

// Adapts the interface to free functions of the same names. The mrl:: prefix on those calls
// matters: inside the class the plain name finds the member first, and ShowMessage, for one, would
// call itself without end.
class TDesktopDeviceCommandUserInterface : public IDeviceCommandUserInterface {
 public:
  std::unique_ptr<IProgress> CreateProgress(const std::string& aCaption, const std::string& aLabel, float aMaxProgress,
                                            bool aCancellable) override {
    return std::make_unique<TDesktopProgress>(
        std::make_unique<TProgressForm>(QApplication::activeWindow(), aCaption, aLabel, aMaxProgress, aCancellable));
  }
  // Differs from CreateProgress in passing no maximum, which selects the form's other constructor.
  std::unique_ptr<IProgress> CreateIndicator(const std::string& aCaption, const std::string& aLabel,
                                             bool aCancellable) override {
    return std::make_unique<TDesktopProgress>(
        std::make_unique<TProgressForm>(QApplication::activeWindow(), aCaption, aLabel, aCancellable));
  }
  bool Confirm(const std::string& aQuestion) override { return AskYesNo(aQuestion, true); }
  void ShowMessage(const std::string& aText) override { mrl::ShowMessage(aText); }
  bool InputTime(const std::string& aCaption, const std::string& aPrompt, int64_t aMinimal, int64_t& aTime) override {
    // Clamped before the cast to 32 bits, so a negative start value becomes 0 instead of wrapping
    // to a huge one, and 90000000 becomes 86399999. aTime is written only after the dialog is
    // confirmed; a cancel leaves the caller's value as it was.
    uint32_t time = static_cast<uint32_t>(std::clamp<int64_t>(aTime, 0, 86399999));
    if (!mrl::InputTime(aCaption, aPrompt, aMinimal, time)) return false;
    aTime = time;
    return true;
  }
  bool InputDateTimePeriod(const std::string& aCaption, const std::string& aPrompt, int64_t& aStart,
                           int64_t& aEnd) override {
    return mrl::InputDateTimePeriod(aCaption, aPrompt, aStart, aEnd);
  }
  // Wraps the plain text in an exception so that it takes the same reporting path as errors caught
  // on the main thread.
  void AnonymousThreadTerminated(const std::string& aMessage) override {
    ApplicationException(std::make_exception_ptr(std::runtime_error(aMessage)));
  }
  int SelectStringGridRow(const std::string& aTitle, const std::vector<std::string>& aColumns,
                          const std::vector<std::vector<std::string>>& aRows) override {
    // A cancelled dialog gives -1 whatever the index holds by then.
    int index = -1;
    return mrl::SelectStringGridRow(aTitle, aColumns, aRows, index) ? index : -1;
  }
};

// A device-tree window as the remote-devices wizard sees it.
class TTreeRemoteDevicesTarget : public IRemoteDevicesTarget {
 public:
  // Keeps a reference only, so the tree's model must outlive this object.
  explicit TTreeRemoteDevicesTarget(TDevicesTreeFrameModel& aFrame) : FFrame(aFrame) {}
  // Returns the first match in the tree's order, or null when no attached device has the number.
  TDevice* FindAttachedDeviceByTechNumber(const std::string& aTechNumber) override {
    for (TDevice* device : FFrame.AttachedDevices())
      if (device->TechNumber() == aTechNumber) return device;
    return nullptr;
  }
  // The device is attached first because its node can be looked up only afterwards; saving comes
  // last so that the stored tree includes it. Without a node only the expansion is skipped.
  void AttachNewDevice(TDevice& aDevice) override {
    FFrame.Attach(&aDevice);
    if (TDevicesTreeNode* node = FFrame.FindNode(&aDevice)) FFrame.SetExpandedRecursively(node, true);
    FFrame.SaveDevicesTree();
  }
  bool EditNewDeviceSettings(TDevice& aDevice) override {
    return configui::EditDeviceCommonSettings(aDevice, false, QApplication::activeWindow());
  }

 private:
  TDevicesTreeFrameModel& FFrame;
};

}  // namespace

std::unique_ptr<IDeviceCommandUserInterface> MakeDesktopDeviceCommandUserInterface() {
  return std::make_unique<TDesktopDeviceCommandUserInterface>();
}

void InstallDesktopDeviceForms() {
  TDevicesTreeForeignForms tree;
  tree.DeviceNotifications = [](TDevice& aDevice) {
    return EditDeviceNotifications(QApplication::activeWindow(), aDevice);
  };
  tree.DevicesNotifications = [](const std::vector<TDevice*>& aDevices) {
    return EditDevicesNotifications(QApplication::activeWindow(), aDevices);
  };
  tree.AddMRLDevices = [](TDevicesTreeFrameModel& aFrame) {
    // The target lives on the stack for the length of this call, so the wizard must not keep it
    // after returning.
    TTreeRemoteDevicesTarget target(aFrame);
    AddMRLDeviceWizard(QApplication::activeWindow(), target);
  };
  SetDevicesTreeForeignForms(std::move(tree));
  TRemoteDeviceCommandForms remote;
  remote.SynchronizeStructure = [](TDeviceMRLRemote& aDevice) {
    SynchronizeRemoteStructure(QApplication::activeWindow(), aDevice);
  };
  remote.SynchronizeStatistic = [](TDeviceMRLRemote& aDevice) {
    SynchronizeRemoteStatistic(QApplication::activeWindow(), aDevice);
  };
  SetRemoteDeviceCommandForms(std::move(remote));
}

// Run by the stop of the main form's "handlers" step, before the command interface object is
// freed.
void RemoveDesktopDeviceForms() {
  SetDevicesTreeForeignForms({});
  SetRemoteDeviceCommandForms({});
}

}  // namespace mrl
