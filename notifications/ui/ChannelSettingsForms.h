#pragma once
// The settings forms of the e-mail, GSM and messenger clients over their
// models, each with its test button.
#include <QDialog>
#include <functional>
#include <string>

#include "notifications/forms/ClientSettingsModels.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTabWidget;

namespace mrl {

class TRecipientsListsPage;

class TSMTPSettingsForm : public QDialog {
 public:
  TSMTPSettingsForm(QWidget* aParent, const TSMTPClient& aClient);
  // Asks for the address (tests replace it), then sends on a worker behind
  // the busy window and shows the outcome.
  std::function<std::string()> AskAddress;
  void TestButtonClick();
  void UpdateEnabled();

  TSMTPSettingsModel Model;
  QTabWidget* TabControl = nullptr;
  QLineEdit* ServerEdit = nullptr;
  QSpinBox* PortSpinBox = nullptr;
  QComboBox* UseTLSComboBox = nullptr;
  QLineEdit* EmailEdit = nullptr;
  QCheckBox* AuthenticationCheckBox = nullptr;
  QLabel* UsernameLabel = nullptr;
  QLineEdit* UsernameEdit = nullptr;
  QLabel* PasswordLabel = nullptr;
  QLineEdit* PasswordEdit = nullptr;
  QPushButton* TestButton = nullptr;
  TRecipientsListsPage* RecipientsPage = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

class TGSMSettingsForm : public QDialog {
 public:
  TGSMSettingsForm(QWidget* aParent, const TGSMClient& aClient);
  // Both tests run on a worker; a port held by a notification's dialogue is
  // waited for at most this long.
  std::chrono::milliseconds PortLockWait{10000};
  std::function<std::string()> AskNumber;
  void TestGSMButtonClick();
  void TestSMSButtonClick();
  void UpdateEnabled();

  TGSMSettingsModel Model;
  QTabWidget* TabControl = nullptr;
  QComboBox* PortComboBox = nullptr;
  QPushButton* RefreshPortsButton = nullptr;
  QComboBox* BaudRateComboBox = nullptr;
  QPushButton* TestGSMButton = nullptr;
  QProgressBar* SignalProgressBar = nullptr;
  QLabel* SignalQualityLabel = nullptr;
  QLabel* RegistrationValueLabel = nullptr;
  QRadioButton* InformationRadioButton = nullptr;
  QRadioButton* EconomyRadioButton = nullptr;
  QPushButton* TestSMSButton = nullptr;
  TRecipientsListsPage* RecipientsPage = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  void FillPorts();
};

class TMessengerSettingsForm : public QDialog {
 public:
  TMessengerSettingsForm(QWidget* aParent, TMessengerSettingsModel::TKind aKind, TMessengerClient& aClient);
  void TestButtonClick();
  void UpdateEnabled();

  TMessengerSettingsModel Model;
  QTabWidget* TabControl = nullptr;
  QLabel* TokenLabel = nullptr;
  QLineEdit* TokenEdit = nullptr;
  QPushButton* TestButton = nullptr;
  TRecipientsListsPage* RecipientsPage = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

}  // namespace mrl
