#pragma once
// The OPC server settings dialog: the state of the OPC components and of the
// server's registration, the registration buttons, the four switches, and
// the OPC UA endpoint's settings.
#include <QDialog>

#include "opcserver/forms/OPCServerSettingsFormModel.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace mrl::opc {

class TOPCServerSettingsForm : public QDialog {
 public:
  TOPCServerSettingsForm(QWidget* aParent, const TOPCServerSettingsFormModel& aModel);
  // The controls follow the model's state.
  void RefreshControls();
  // The switches as the check boxes show them.
  TOPCServerSettings CheckedSettings() const;
  // The endpoint's settings as the controls show them.
  ua::TUaSettings CheckedUaSettings() const;

  TOPCServerSettingsFormModel Model;
  QGroupBox* OPCCOMControlGroupBox = nullptr;
  QLabel* OPCRedistributableInstalledLabel = nullptr;
  QLabel* OPCRedistributableStatusLabel = nullptr;
  QLabel* MRLOPCServerRegisteredLabel = nullptr;
  QLabel* MRLOPCServerStatusLabel = nullptr;
  QPushButton* RegisterApplicationMRLOPCServerButton = nullptr;
  QPushButton* RegisterServiceMRLOPCServerButton = nullptr;
  QPushButton* UnregisterMRLOPCServerButton = nullptr;
  QGroupBox* OPCCOMSettingsGroupBox = nullptr;
  QCheckBox* DA2ActiveCheckBox = nullptr;
  QCheckBox* HDAActiveCheckBox = nullptr;
  QCheckBox* AEActiveCheckBox = nullptr;
  QCheckBox* SPActiveCheckBox = nullptr;
  QGroupBox* OPCUAGroupBox = nullptr;
  QCheckBox* UaActiveCheckBox = nullptr;
  QLabel* UaPortLabel = nullptr;
  QSpinBox* UaPortSpinBox = nullptr;
  QLabel* UaSecurityModesLabel = nullptr;
  QCheckBox* UaNoneCheckBox = nullptr;
  QCheckBox* UaSignCheckBox = nullptr;
  QCheckBox* UaSignAndEncryptCheckBox = nullptr;
  QCheckBox* UaAllowAnonymousCheckBox = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

// Shows the dialog over aSettings; true with the switches written back on
// OK, false (aSettings as it was) otherwise.
bool EditOPCServerSettings(QWidget* aParent, TOPCServerSettings& aSettings);
// The same with the endpoint's settings, written back alike.
bool EditOPCServerSettings(QWidget* aParent, TOPCServerSettings& aSettings, ua::TUaSettings& aUa);

}  // namespace mrl::opc
