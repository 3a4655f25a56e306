/*
 * Declares two wizard dialogs, one for a new device and one for a new parameter, plus four
 * functions that return a new device or parameter as a unique_ptr the caller then owns. Each
 * dialog takes over its wizard model at construction and exposes it through Model(), so a caller
 * can work on the same state that the pages show. Refresh is public for callers that change the
 * model from outside.
 */
#pragma once
// The add-device and add-parameter wizards as windows over their models, and
// the functions the device-tree commands call.
#include <QDialog>

#include <functional>
#include <memory>

#include "configui/device/AddDeviceWizard.h"
#include "configui/device/AddParameterWizard.h"

class QComboBox;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace mrl {
class ICommunicationTerminalSettingsFrameHelper;
}

namespace mrl::configui {

class TCommunicationTerminalSettingsFrame;
class TDeviceCommonSettingsFrame;
class TParameterPage;

class TAddDeviceForm : public QDialog {
 public:
  TAddDeviceForm(std::unique_ptr<TAddDeviceWizardModel> aModel, QWidget* aParent = nullptr);
  // Dereferences without a check, so the form must be constructed with a non-null model.
  TAddDeviceWizardModel& Model() { return *FModel; }
  void Refresh();

 private:
  void AfterMove();
  void FillModels();

  // Destroyed before the QDialog base deletes the child widgets, so a child's destructor must not
  // reach into the model.
  std::unique_ptr<TAddDeviceWizardModel> FModel;
  QStackedWidget* FPages;
  QComboBox* FCategories;
  QComboBox* FModels;
  TCommunicationTerminalSettingsFrame* FTerminalFrame;
  QVBoxLayout* FCommonLayout;
  TDeviceCommonSettingsFrame* FCommonFrame = nullptr;
  // Does not own its model. It starts null together with FCommonFrame, so both need a check before
  // use.
  const TDeviceCommonSettingsModel* FCommonModel = nullptr;
};

class TAddParameterForm : public QDialog {
 public:
  TAddParameterForm(std::unique_ptr<TAddParameterWizardModel> aModel, QWidget* aParent = nullptr);
  TAddParameterWizardModel& Model() { return *FModel; }
  void Refresh();

 private:
  void ReplaceSpecialPage();

  std::unique_ptr<TAddParameterWizardModel> FModel;
  QStackedWidget* FPages;
  QVBoxLayout* FSpecialLayout;
  TParameterPage* FCommonPage;
  TParameterPage* FSpecialPage = nullptr;
};

std::unique_ptr<TDevice> AddDeviceWizard(ICommunicationTerminalSettingsFrameHelper* aHelper, QWidget* aParent = nullptr);
std::unique_ptr<TDevice> CopyDeviceWizard(TDevice& aSource, ICommunicationTerminalSettingsFrameHelper* aHelper,
                                          QWidget* aParent = nullptr);
std::unique_ptr<TParameter> AddParameterWizard(TParameterFamily aFamily, TChannel& aChannel,
                                               QWidget* aParent = nullptr);
std::unique_ptr<TParameter> CopyParameterWizard(TParameterFamily aFamily, TParameter& aSource, TChannel& aChannel,
                                                QWidget* aParent = nullptr);

}  // namespace mrl::configui
