#pragma once
// The device settings forms: the common settings frame and its dialog, the
// data-export dialog and the communication settings host with its dialog.
// Each binds to its model and refreshes after every change.
#include <QDialog>
#include <QWidget>

#include <memory>
#include <vector>

#include "configui/device/CommunicationSettings.h"
#include "configui/device/DataExportSettings.h"
#include "configui/device/DeviceCommonSettings.h"

class QDialogButtonBox;
class QComboBox;

namespace mrl {
class TDevice;
class ICommunicationTerminalSettingsFrameHelper;
}  // namespace mrl

namespace mrl::configui {

class TDeviceCommonSettingsFrame : public QWidget {
  Q_OBJECT
 public:
  TDeviceCommonSettingsFrame(TDeviceCommonSettingsModel& aModel, QWidget* aParent = nullptr);
  void Refresh();

 signals:
  void Changed();

 private:
  TDeviceCommonSettingsModel& FModel;
};

// The modal dialog of one device (aDevice) or a group (aDevices).
class TDeviceCommonSettingsForm : public QDialog {
  Q_OBJECT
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
  Q_OBJECT
 public:
  TDeviceDataExportSettingsForm(bool aGroup, QWidget* aParent = nullptr);
  TDataExportSettingsModel& Model() { return FModel; }
  void Refresh();

 private:
  TDataExportSettingsModel FModel;
};

class TCommunicationTerminalSettingsFrame : public QWidget {
  Q_OBJECT
 public:
  TCommunicationTerminalSettingsFrame(TCommunicationTerminalSettingsModel& aModel, QWidget* aParent = nullptr);
  // After the offered set changed.
  void Reload();
  void Refresh();

 signals:
  void Changed();

 private:
  TCommunicationTerminalSettingsModel& FModel;
  QComboBox* FCombo;
};

class TCommunicationTerminalSettingsForm : public QDialog {
  Q_OBJECT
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
