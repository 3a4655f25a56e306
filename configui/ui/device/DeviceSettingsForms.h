#pragma once
// The device settings forms: the common settings frame and its dialog, the
// data-export dialog and the communication settings host with its dialog.
// Each binds to its model and refreshes after every change.
#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "configui/device/CommunicationSettings.h"
#include "configui/device/DataExportSettings.h"
#include "configui/device/DeviceCommonSettings.h"

class QDialogButtonBox;
class QComboBox;
class QVBoxLayout;

namespace mrl {
class TDevice;
class ICommunicationTerminalSettingsFrameHelper;
}  // namespace mrl

namespace mrl::configui {

class TCommunicationTerminalSettingsFrameWidget;

class TDeviceCommonSettingsFrame : public QWidget {
 public:
  TDeviceCommonSettingsFrame(TDeviceCommonSettingsModel& aModel, QWidget* aParent = nullptr);
  void Refresh();

 public:
  // After every change the user made.
  std::function<void()> OnChanged;

 private:
  TDeviceCommonSettingsModel& FModel;
};

// The modal dialog of one device (aDevice) or a group (aDevices).
class TDeviceCommonSettingsForm : public QDialog {
 public:
  TDeviceCommonSettingsForm(TDevice* aDevice, QWidget* aParent = nullptr);
  TDeviceCommonSettingsModel& Model() { return FModel; }
  void Refresh();
  void accept() override;

 private:
  TDevice* FDevice;
  TDeviceCommonSettingsModel FModel;
  TDeviceCommonSettingsFrame* FFrame;
  QDialogButtonBox* FButtons;
};

class TDeviceDataExportSettingsForm : public QDialog {
 public:
  TDeviceDataExportSettingsForm(bool aGroup, QWidget* aParent = nullptr);
  TDataExportSettingsModel& Model() { return FModel; }
  void Refresh();

 private:
  TDataExportSettingsModel FModel;
};

class TCommunicationTerminalSettingsFrame : public QWidget {
 public:
  TCommunicationTerminalSettingsFrame(TCommunicationTerminalSettingsModel& aModel, QWidget* aParent = nullptr);
  // After the offered set changed.
  void Reload();
  void Refresh();

 public:
  // After every change the user made.
  std::function<void()> OnChanged;

 private:
  // The widget of each offered class's frame, made for the frame models the
  // host holds now; only the selected one is shown.
  struct TFrameWidget {
    TCommunicationTerminalClass Class;
    ICommunicationTerminalSettingsFrame* Frame;
    TCommunicationTerminalSettingsFrameWidget* Widget;
  };
  void RebuildFrameWidgets();

  TCommunicationTerminalSettingsModel& FModel;
  QComboBox* FCombo;
  QVBoxLayout* FFrames;
  std::vector<TFrameWidget> FFrameWidgets;
};

class TCommunicationTerminalSettingsForm : public QDialog {
 public:
  explicit TCommunicationTerminalSettingsForm(QWidget* aParent = nullptr);
  TCommunicationTerminalSettingsModel& Model() { return FModel; }
  TCommunicationTerminalSettingsFrame& Frame() { return *FFrame; }
  void Refresh();

 private:
  TCommunicationTerminalSettingsModel FModel;
  TCommunicationTerminalSettingsFrame* FFrame;
  QDialogButtonBox* FButtons;
};

// The dialogs the device-tree commands open; true on OK, when the objects
// were changed.
bool EditDeviceCommonSettings(TDevice& aDevice, bool aKeepOwnTechNumber, QWidget* aParent = nullptr);
bool EditDevicesCommonSettings(const std::vector<TDevice*>& aDevices, QWidget* aParent = nullptr);
bool EditDeviceDataExportSettings(TDevice& aDevice, QWidget* aParent = nullptr);
bool EditDevicesDataExportSettings(const std::vector<TDevice*>& aDevices, QWidget* aParent = nullptr);
bool ShowCommunicationTerminalSettingsForm(ICommunicationTerminalPtr& aTerminal,
                                           const std::vector<TCommunicationTerminalClass>& aAllowed,
                                           ICommunicationTerminalSettingsFrameHelper* aHelper, bool aStayOnTop,
                                           QWidget* aParent = nullptr);

}  // namespace mrl::configui
