#pragma once
// The broker block (host, port, TLS, user name, masked password) with its
// connection test, and the export dialog that embeds it.
#include <QDialog>
#include <QWidget>

#include "remote/forms/MQTTBrokerSettingsModel.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace mrl {

class TMemoForm;

class TMQTTBrokerSettingsFrame : public QWidget {
 public:
  explicit TMQTTBrokerSettingsFrame(QWidget* aParent);
  // The frame takes the settings / hands them out.
  void GetSettings(const TMQTTBrokerSettings& aSettings);
  TMQTTBrokerSettings SetSettings() const;
  // Runs a private client in test mode and shows its messages live in the
  // log window until the user closes it; OnLogShown (tests) gets the log.
  void ConnectToBrokerButtonClick();
  std::function<void(TMemoForm*)> OnLogShown;

  QLabel* HostLabel = nullptr;
  QLineEdit* HostEdit = nullptr;
  QLabel* PortLabel = nullptr;
  QSpinBox* PortSpinBox = nullptr;
  QCheckBox* UseSSLCheckBox = nullptr;
  QLabel* UsernameLabel = nullptr;
  QLineEdit* UsernameEdit = nullptr;
  QLabel* PasswordLabel = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QPushButton* ConnectToBrokerButton = nullptr;
};

class TMQTTExporterSettingsForm : public QDialog {
 public:
  explicit TMQTTExporterSettingsForm(QWidget* aParent);
  TMQTTBrokerSettingsFrame* MQTTBrokerSettingsFrame = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

}  // namespace mrl
