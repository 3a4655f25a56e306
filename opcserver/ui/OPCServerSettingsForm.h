#pragma once
// The OPC server settings dialog: the state of the OPC components and of the
// server's registration, the registration buttons, and the four switches.
#include <QDialog>

#include "opcserver/forms/OPCServerSettingsFormModel.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace mrl::opc {

class TOPCServerSettingsForm : public QDialog {
 public:
  TOPCServerSettingsForm(QWidget* aParent, const TOPCServerSettingsFormModel& aModel);
  // The controls follow the model's state.
  void RefreshControls();
  // The switches as the check boxes show them.
  TOPCServerSettings CheckedSettings() const;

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
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

// Shows the dialog over aSettings; true with the switches written back on
// OK, false (aSettings as it was) otherwise.
bool EditOPCServerSettings(QWidget* aParent, TOPCServerSettings& aSettings);

}  // namespace mrl::opc
