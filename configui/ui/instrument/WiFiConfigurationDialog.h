#pragma once
// The Wi-Fi configuration dialog over its form model.
#include <QDialog>

#include "configui/instrument/WiFiConfigurationForm.h"

namespace mrl::configui {

class TWiFiConfigurationDialog : public QDialog {
 public:
  explicit TWiFiConfigurationDialog(QWidget* aParent = nullptr);
  TWiFiConfigurationModel& Model() { return FModel; }
  void Refresh();

 private:
  TWiFiConfigurationModel FModel;
};

// Shows the dialog over aConfiguration; true with the record written back on
// OK, false (record unchanged) on Cancel.
bool EditWiFiConfiguration(TWiFiConfiguration& aConfiguration, QWidget* aParent = nullptr);

}  // namespace mrl::configui
