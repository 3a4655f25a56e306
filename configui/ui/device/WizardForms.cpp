/*
 * Runs the add and copy wizards for devices and parameters as modal dialogs over a wizard model,
 * which holds the current page, the choices and the result. A handler passes the user's action to
 * the model, and Refresh then copies the model's page and view state back to the widgets. Signals
 * are blocked while the device lists are refilled from the model, so that only the user's choices
 * reach it. The functions at the end run a dialog and take the result from the model once it is
 * accepted.
 */
#include "configui/ui/device/WizardForms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "configui/ui/device/DeviceSettingsForms.h"
#include "configui/ui/device/FormBinding.h"
#include "configui/ui/device/ParameterForms.h"
#include "widgets/ButtonGlow.h"
#include "widgets/Messages.h"

namespace mrl::configui {

namespace {

// Hands the widget back so that it can be made and named in one expression; the names are what
// findChild looks the buttons up by.
template <class W>
W* Named(W* aWidget, const char* aName) {
  aWidget->setObjectName(aName);
  return aWidget;
}

// Cancel, Back, Next and Done along the bottom, made inside the dialog so
// that the default button is the dialog's.
QHBoxLayout* WizardButtons(QDialog* aDialog) {
  auto* row = new QHBoxLayout;
  row->setObjectName("ControlPanel");
  auto button = [aDialog](const TResourceString& aText, const char* aName) {
    return Named(new QPushButton(QStr(LoadResString(aText)), aDialog), aName);
  };
  auto* cancel = button(rsWizardCancel, "CancelButton");
  auto* back = button(rsWizardBackward, "BackwardButton");
  auto* forward = button(rsWizardForward, "ForwardButton");
  auto* done = button(rsWizardDone, "DoneButton");
  forward->setDefault(true);
  row->addWidget(cancel);
  row->addStretch();
  row->addWidget(back);
  row->addWidget(forward);
  row->addWidget(done);
  // Cancel and Done end the dialog here. Back and Next are left to each form, since they move its
  // own model.
  QObject::connect(cancel, &QPushButton::clicked, aDialog, &QDialog::reject);
  QObject::connect(done, &QPushButton::clicked, aDialog, &QDialog::accept);
  return row;
}

// Return goes on: Next while there is a next page, Done on the last one.
void FollowDefaultButton(QDialog* aDialog) {
  auto* forward = aDialog->findChild<QPushButton*>("ForwardButton");
  auto* done = aDialog->findChild<QPushButton*>("DoneButton");
  // isVisibleTo tells whether Done would show once the dialog does, so the answer also holds in
  // the constructor, before anything is on screen. Refresh calls this after ApplyViewState for the
  // same reason: it reads the button's current state.
  const bool last = done->isVisibleTo(aDialog);
  if (done->isDefault() == last) return;
  (last ? forward : done)->setDefault(false);
  (last ? done : forward)->setDefault(true);
}

// A page just shown takes the focus on its first field, as wizards do; the
// button that moved there may be hidden now.
void FocusFirstField(QWidget* aPage) {
  // Focus already inside the page stays put, so pressing Return in a field does not move the
  // cursor when the page has not changed.
  if (aPage->isAncestorOf(QApplication::focusWidget())) return;
  // The page's widgets in the window's tab order.
  QWidget* window = aPage->window();
  // The focus chain is a ring, so coming back to the window means every widget was tried; if none
  // fits, the focus stays where it was.
  for (QWidget* w = window->nextInFocusChain(); w != window; w = w->nextInFocusChain())
    if (aPage->isAncestorOf(w) && w->isVisibleTo(aPage) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) != 0) {
      // With the tab reason a line edit selects its text, as if the user had tabbed into it.
      w->setFocus(Qt::TabFocusReason);
      return;
    }
}

}  // namespace

// ---------------------------------------------------------------------------

TAddDeviceForm::TAddDeviceForm(std::unique_ptr<TAddDeviceWizardModel> aModel, QWidget* aParent)
    : QDialog(aParent), FModel(std::move(aModel)) {
  setObjectName("AddDeviceForm");
  setWindowTitle(QStr(FModel->Caption()));
  setMinimumSize(480, 420);
  FPages = Named(new QStackedWidget, "TabControl");

  auto* typePage = Named(new QWidget, "DeviceTypeTabItem");
  FCategories = Named(new QComboBox, "DeviceCategoryComboBox");
  // Filled before the signal is connected: the first item added to an empty box becomes current,
  // which would otherwise select a category in the model.
  for (const auto& name : FModel->CategoryNames()) FCategories->addItem(QStr(name));
  FModels = Named(new QComboBox, "DeviceTypeComboBox");
  FModels->setToolTip(QStr(LoadResString(rsAddDeviceTypeHint)));
  auto* discontinued = Named(new QCheckBox, "ShowDiscontinuedCheckBox");
  auto* memo = Named(new QPlainTextEdit, "DescriptionMemo");
  memo->setReadOnly(true);
  auto* terminalFirst = Named(new QPushButton, "CommunicationTerminalFirstButton");
  auto* typeLayout = new QFormLayout(typePage);
  typeLayout->setRowWrapPolicy(QFormLayout::WrapAllRows);
  auto* categoryLabel = Named(new QLabel, "DeviceCategoryLabel");
  categoryLabel->setBuddy(FCategories);
  auto* modelLabel = Named(new QLabel, "DeviceTypeLabel");
  modelLabel->setBuddy(FModels);
  typeLayout->addRow(categoryLabel, FCategories);
  typeLayout->addRow(modelLabel, FModels);
  typeLayout->addRow(discontinued);
  typeLayout->addRow(memo);
  typeLayout->addRow(terminalFirst);

  auto* terminalPage = Named(new QWidget, "CommunicationTerminalTabItem");
  auto* terminalLayout = new QVBoxLayout(terminalPage);
  FTerminalFrame = new TCommunicationTerminalSettingsFrame(FModel->Terminal(), terminalPage);
  terminalLayout->addWidget(FTerminalFrame);
  terminalLayout->addStretch();
  auto* typeFirst = Named(new QPushButton, "DeviceTypeFirstButton");
  terminalLayout->addWidget(typeFirst);

  auto* commonPage = Named(new QWidget, "CommonSettingsTabItem");
  // The layout starts empty; AfterMove puts the frame in when the model reaches this page.
  FCommonLayout = new QVBoxLayout(commonPage);

  // The pages must be added in the order of the model's page numbers, because Refresh uses
  // CurrentPage directly as the stack index.
  FPages->addWidget(typePage);
  FPages->addWidget(terminalPage);
  FPages->addWidget(commonPage);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(FPages, 1);
  // Makes the buttons, so it has to come before the findChild calls below, which would return null
  // without them.
  layout->addLayout(WizardButtons(this));

  // The model takes the category first, because FillModels reads the list that follows from it.
  // FillModels blocks the box's signal, so Refresh is called here explicitly.
  connect(FCategories, &QComboBox::currentIndexChanged, this, [this](int i) {
    FModel->SelectCategory(i);
    FillModels();
    Refresh();
  });
  connect(FModels, &QComboBox::currentIndexChanged, this, [this](int i) {
    FModel->SelectModel(i);
    Refresh();
  });
  connect(discontinued, &QCheckBox::toggled, this, [this](bool on) {
    FModel->SetShowDiscontinued(on);
    FillModels();
    Refresh();
  });
  // The handlers that move between pages do not assume where the move leads; AfterMove reads the
  // page from the model.
  connect(terminalFirst, &QPushButton::clicked, this, [this] {
    Guarded([this] { FModel->CommunicationTerminalFirst(); });
    AfterMove();
  });
  connect(typeFirst, &QPushButton::clicked, this, [this] {
    Guarded([this] { FModel->DeviceTypeFirst(); });
    AfterMove();
  });
  connect(findChild<QPushButton*>("ForwardButton"), &QPushButton::clicked, this, [this] {
    Guarded([this] { FModel->Forward(); });
    AfterMove();
  });
  connect(findChild<QPushButton*>("BackwardButton"), &QPushButton::clicked, this, [this] {
    Guarded([this] { FModel->Backward(); });
    AfterMove();
  });
  FTerminalFrame->OnChanged = [this] { Refresh(); };
  FModel->Terminal().SetOnFoundDevice(
      [this](const std::string& aName, const std::string& aTechNumber) { FModel->FoundDevice(aName, aTechNumber); });
  // Brings the finished widgets to the model's starting state, which for a copy comes from the
  // source device.
  AfterMove();
}

// Rows follow the order of Models(), so a row number can go straight to SelectModel. The blocker
// protects the model's selection while the box is rebuilt: with model 3 selected, clearing would
// report -1 and the first added item 0, and SelectModel would overwrite the 3 before it is read
// back below.
void TAddDeviceForm::FillModels() {
  const QSignalBlocker blocker(FModels);
  FModels->clear();
  for (const TDeviceInfo* info : FModel->Models()) FModels->addItem(QStr(info->DeviceAlias.Name));
  FModels->setCurrentIndex(FModel->SelectedModel());
}

void TAddDeviceForm::AfterMove() {
  {
    // Without the blocker, showing the model's category would run the handler that selects it
    // again.
    const QSignalBlocker blocker(FCategories);
    FCategories->setCurrentIndex(FModel->Category());
  }
  FillModels();
  FTerminalFrame->Reload();
  // The frame is kept while Common is still the object it was built on, so going back and forth
  // does not rebuild it. On the first visit there is no frame yet, and deleting null does nothing.
  if (FModel->CurrentPage() == TAddDeviceWizardModel::CommonSettingsPage && FCommonModel != &FModel->Common()) {
    // The page starts afresh whenever it is prepared.
    delete FCommonFrame;
    FCommonModel = &FModel->Common();
    FCommonFrame = new TDeviceCommonSettingsFrame(FModel->Common());
    // The frame is made without a parent; adding it to the layout gives it the page as parent, and
    // the tab order is set only after that.
    FCommonLayout->addWidget(FCommonFrame);
    ChainAfter(FCommonLayout->parentWidget(), FCommonFrame);
    FCommonFrame->OnChanged = [this] { Refresh(); };
  }
  Refresh();
  // Comes after Refresh, which is what makes the new page the current widget.
  FocusFirstField(FPages->currentWidget());
}

void TAddDeviceForm::Refresh() {
  FPages->setCurrentIndex(FModel->CurrentPage());
  // Runs before ViewState is read, so that what the idle step changes in the terminal model can
  // show in the same refresh.
  if (FModel->CurrentPage() == TAddDeviceWizardModel::CommunicationTerminalPage) FModel->Terminal().OnIdle();
  ApplyViewState(this, FModel->ViewState());
  if (FCommonFrame != nullptr) FCommonFrame->Refresh();
  // Needs the button visibility that the view state has just set.
  FollowDefaultButton(this);
  SetButtonGlow(findChild<QPushButton*>("ForwardButton"), FModel->ForwardGlows());
}

// ---------------------------------------------------------------------------

TAddParameterForm::TAddParameterForm(std::unique_ptr<TAddParameterWizardModel> aModel, QWidget* aParent)
    : QDialog(aParent), FModel(std::move(aModel)) {
  setObjectName("AddParameterForm");
  setWindowTitle(QStr(FModel->Caption()));
  setMinimumSize(480, 540);
  FPages = Named(new QStackedWidget, "TabControl");
  auto* typePage = Named(new QWidget, "ParameterTypeTabItem");
  auto* types = Named(new QComboBox, "ParameterTypesComboBox");
  for (const auto& [text, cls] : FModel->Types()) types->addItem(QStr(text));
  // Set before the signal is connected, so showing the model's starting type does not select it
  // anew.
  types->setCurrentIndex(FModel->SelectedType());
  auto* typeLayout = new QFormLayout(typePage);
  typeLayout->setRowWrapPolicy(QFormLayout::WrapAllRows);
  auto* typeLabel = Named(new QLabel, "ParameterTypeLabel");
  typeLabel->setBuddy(types);
  typeLayout->addRow(typeLabel, types);
  auto* commonPage = Named(new QWidget, "CommonSettingsTabItem");
  auto* commonLayout = new QVBoxLayout(commonPage);
  FCommonPage = CreateParameterPage(FModel->Common(), commonPage);
  commonLayout->addWidget(FCommonPage);
  commonLayout->addStretch();
  auto* specialPage = Named(new QWidget, "SpecialSettingsTabItem");
  FSpecialLayout = new QVBoxLayout(specialPage);
  FPages->addWidget(typePage);
  FPages->addWidget(commonPage);
  FPages->addWidget(specialPage);
  auto* layout = new QVBoxLayout(this);
  layout->setObjectName("MainLayout");
  layout->addWidget(FPages, 1);
  layout->addLayout(WizardButtons(this));
  // The special settings depend on the type, so their page is rebuilt after each choice.
  connect(types, &QComboBox::currentIndexChanged, this, [this](int i) {
    Guarded([this, i] { FModel->SelectType(i); });
    ReplaceSpecialPage();
  });
  FCommonPage->OnChanged = [this] { Refresh(); };
  connect(findChild<QPushButton*>("ForwardButton"), &QPushButton::clicked, this, [this] {
    FModel->Forward();
    Refresh();
    FocusFirstField(FPages->currentWidget());
  });
  connect(findChild<QPushButton*>("BackwardButton"), &QPushButton::clicked, this, [this] {
    FModel->Backward();
    Refresh();
    FocusFirstField(FPages->currentWidget());
  });
  // Builds the special page for the starting type and does the first refresh.
  ReplaceSpecialPage();
}

// Drops the old page and builds one for the current special model. There may be no page, either
// because the type has no special model or because CreateParameterPage knows no widget for it;
// FSpecialPage is then null and its tab stays empty.
void TAddParameterForm::ReplaceSpecialPage() {
  delete FSpecialPage;
  FSpecialPage = FModel->Special() != nullptr ? CreateParameterPage(*FModel->Special(), nullptr) : nullptr;
  if (FSpecialPage != nullptr) {
    FSpecialLayout->addWidget(FSpecialPage);
    ChainAfter(FSpecialLayout->parentWidget(), FSpecialPage);
    FSpecialPage->OnChanged = [this] { Refresh(); };
  }
  // Refresh does not cover the common page, so it is refreshed here, where the type may have
  // changed.
  FCommonPage->Refresh();
  Refresh();
}

void TAddParameterForm::Refresh() {
  FPages->setCurrentIndex(FModel->CurrentPage());
  // Null for a type without a special page.
  if (FSpecialPage != nullptr) FSpecialPage->Refresh();
  ApplyViewState(this, FModel->ViewState());
  FollowDefaultButton(this);
}

// ---------------------------------------------------------------------------

std::unique_ptr<TDevice> AddDeviceWizard(ICommunicationTerminalSettingsFrameHelper* aHelper, QWidget* aParent) {
  TAddDeviceForm form(std::make_unique<TAddDeviceWizardModel>(aHelper), aParent);
  // Closing the window counts as a cancel too; the model then goes away with the form and nothing
  // is made.
  if (form.exec() != QDialog::Accepted) return nullptr;
  // Finish has to be called while the form lives, because the form owns the model; the caller gets
  // ownership of the device.
  return form.Model().Finish();
}

std::unique_ptr<TDevice> CopyDeviceWizard(TDevice& aSource, ICommunicationTerminalSettingsFrameHelper* aHelper,
                                          QWidget* aParent) {
  // Only the model differs from adding: it is built from the source device, and the same form
  // shows it.
  TAddDeviceForm form(std::make_unique<TAddDeviceWizardModel>(aSource, aHelper), aParent);
  if (form.exec() != QDialog::Accepted) return nullptr;
  return form.Model().Finish();
}

std::unique_ptr<TParameter> AddParameterWizard(TParameterFamily aFamily, TChannel& aChannel, QWidget* aParent) {
  // The model is given the channel and family the new parameter is meant for; the caller owns what
  // Finish returns.
  TAddParameterForm form(std::make_unique<TAddParameterWizardModel>(aFamily, aChannel), aParent);
  if (form.exec() != QDialog::Accepted) return nullptr;
  return form.Model().Finish();
}

std::unique_ptr<TParameter> CopyParameterWizard(TParameterFamily aFamily, TParameter& aSource, TChannel& aChannel,
                                                QWidget* aParent) {
  // As with devices, copying uses the same form over a model built from the source; null means the
  // user cancelled.
  TAddParameterForm form(std::make_unique<TAddParameterWizardModel>(aFamily, aSource, aChannel), aParent);
  if (form.exec() != QDialog::Accepted) return nullptr;
  return form.Model().Finish();
}

}  // namespace mrl::configui
