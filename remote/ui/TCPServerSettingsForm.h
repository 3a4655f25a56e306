#pragma once
// The TCP server's settings dialog over its form model.
#include <QDialog>

#include "remote/forms/TCPServerSettingsModel.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace mrl {

class TTCPServerSettingsForm : public QDialog {
 public:
  explicit TTCPServerSettingsForm(QWidget* aParent);
  void LoadFrom(const TTCPServer& aServer);
  void StoreInto(TTCPServer& aServer) const { Model.Store(aServer); }
  // The per-device choice of the window at aRow (the check-list dialog).
  void EditWindowDevices(int aRow);
  // What that dialog's OK does (one check per device of the window).
  void ApplyDeviceChecks(int aRow, const std::vector<bool>& aChecked);

  TTCPServerSettingsModel Model;
  QCheckBox* ActiveCheckBox = nullptr;
  QLabel* PortLabel = nullptr;
  QSpinBox* PortSpinBox = nullptr;
  QGroupBox* AccessGroupBox = nullptr;
  QCheckBox* FullAccessCheckBox = nullptr;
  QListWidget* DevicesTreesListBox = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  void ShowItems();
  void UpdateEnabled();
  bool FFilling = false;
};

}  // namespace mrl
