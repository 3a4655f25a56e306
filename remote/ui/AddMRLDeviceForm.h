#pragma once
// The remote-devices wizard and the remote device picker over their models.
#include <QDialog>

#include "remote/forms/MQTTBrokerSettingsModel.h"
#include "remote/forms/RemoteDevicesModel.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableWidget;
class QTreeWidget;

namespace mrl {

class TAddMRLDeviceForm : public QDialog {
 public:
  TAddMRLDeviceForm(QWidget* aParent, IRemoteDevicesTarget& aTarget);
  // Fetches the list of the kind's source (LIST over TCP, or the documents
  // retained on the broker) and shows it; failures are shown, the stored
  // list stays.
  void RefreshButtonClick();
  void AddOneButtonClick();
  void AddAllButtonClick();
  // The enabled states (the model's rules).
  void UpdateEnabled();

  TAddMRLDeviceModel Model;
  QComboBox* CommunicationTerminalComboBox = nullptr;
  QLineEdit* HostEdit = nullptr;
  QSpinBox* PortSpinBox = nullptr;
  QCheckBox* UseSSLCheckBox = nullptr;
  QLineEdit* UsernameEdit = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QPushButton* RefreshButton = nullptr;
  QPushButton* AddOneButton = nullptr;
  QPushButton* AddAllButton = nullptr;
  QComboBox* DevicesTreesComboBox = nullptr;
  QTableWidget* StringGrid = nullptr;
  QPushButton* OKButton = nullptr;

 private:
  void ReadSettings();
  void ReloadDevicesTrees();
  void ShowRows();
  QWidget* FMQTTBox = nullptr;
};

class TSelectRemoteDeviceForm : public QDialog {
 public:
  TSelectRemoteDeviceForm(QWidget* aParent, const std::string& aListData);
  // The chosen device; false without one.
  bool Selected(std::string& aName, std::string& aTechNumber) const;

  QComboBox* DevicesTreesComboBox = nullptr;
  QTreeWidget* TreeView = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  void ShowWindow(int aIndex);
  TRemotePickerList FList;
};

}  // namespace mrl
