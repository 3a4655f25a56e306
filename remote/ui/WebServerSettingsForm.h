#pragma once
// The web server's settings dialog over its form model.
#include <QDialog>

#include "remote/forms/WebServerSettingsModel.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace mrl {

class TWebServerSettingsForm : public QDialog {
 public:
  explicit TWebServerSettingsForm(QWidget* aParent);
  void LoadSettings(const TWebServer& aServer);
  void SaveSettings(TWebServer& aServer) const { Model.Store(aServer); }

  TWebServerSettingsModel Model;
  QCheckBox* ActiveCheckBox = nullptr;
  QLabel* PortLabel = nullptr;
  // Digits as typed, so that a text that is no port can be shown in red.
  QLineEdit* PortSpinBox = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  void PortSpinBoxChangeTracking();
  void UpdateEnabled();
};

}  // namespace mrl
