/*
 * Runs two modal dialogs: a wizard that fetches a list of remote devices and adds some or all of
 * them to a target, and a picker that returns one device out of list text handed to it. In the
 * wizard the control values go into Model.Settings, a worker fetches and parses the list, and the
 * main thread then stores it in Model and redraws the combo box and the grid from there. Combo
 * entries and grid rows are matched to the model by position, so they are refilled after a fetch
 * or a change of tree.
 */
#include "remote/ui/AddMRLDeviceForm.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <chrono>
#include <nlohmann/json.hpp>

#include "core/Users.h"
#include "remote/devices/CommunicationTerminalMRLEthernet.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/devices/MqttTerminal.h"
#include "remote/mqtt/MqttClient.h"
#include "widgets/DecimalSpinBox.h"
#include "widgets/FormKit.h"
#include "remote/ui/RemoteForms.h"
#include "widgets/ImagesDataModule.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"

namespace mrl {

using ui::Q;
using ui::S;
using TKind = TRemoteConnectionSettings::TKind;

namespace {

// The broker discovery collects the retained documents this long.
constexpr auto kDiscoveryTime = std::chrono::seconds(5);

// Returns just the "data" member of the answer, written out as JSON text again:
// {"success":true,"data":[1]} gives "[1]". Refusals and unreadable answers leave as exceptions, so
// the caller never has to test the string for an error.
std::string FetchList(const TRemoteConnectionSettings& aSettings) {
  TCommunicationTerminalMRLEthernet terminal;
  terminal.SetHost(aSettings.Host);
  terminal.SetPort(aSettings.Port);
  std::string answer;
  if (!terminal.List(answer)) throw std::runtime_error(LoadResString(rsRemoteConnectionError));
  // With exceptions switched off, malformed text yields a discarded value, which is not an object
  // either. Broken JSON and valid JSON of another shape thus end in the same message.
  const auto line = nlohmann::json::parse(answer, nullptr, false);
  if (!line.is_object()) throw std::runtime_error(LoadResString(rsRemoteInvalidJSON));
  const auto success = line.find("success");
  const auto data = line.find("data");
  // The type is tested before get<bool>(), which would throw a JSON type error on anything but a
  // boolean. An answer with "success":1, or with success but no data, falls through to the error
  // branch.
  if (success != line.end() && success->is_boolean() && success->get<bool>() && data != line.end()) return data->dump();
  const auto error = line.find("error");
  // The other side's own text is preferred; the general message stands in when "error" is absent
  // or not a string.
  throw std::runtime_error(error != line.end() && error->is_string() ? error->get<std::string>()
                                                                     : LoadResString(rsRemoteInvalidJSON));
}

// Gathers whatever the broker delivers for the filter within the time window. MQTT does not
// announce the end of the retained messages, so the wait is bounded by time and not by a count. A
// cancel ends the wait early, and the documents received up to then are still returned.
std::vector<std::string> DiscoverDocuments(const TRemoteConnectionSettings& aSettings,
                                           const std::atomic<bool>& aCancel) {
  TMQTTClient client(true, aSettings.Host, aSettings.Port, aSettings.UseSSL, aSettings.Username, aSettings.Password,
                     true, nullptr);
  // "+" stands for exactly one topic level: TALVO/a/full matches, TALVO/a/b/full does not. The
  // same string later selects the publications to extract, so both uses must stay identical.
  const std::string filter = "TALVO/+/full";
  client.Subscribe(filter, 0);
  client.Start();
  const auto deadline = std::chrono::steady_clock::now() + kDiscoveryTime;
  std::vector<std::string> documents;
  // The steady clock keeps the window at five seconds even if the system time is changed
  // meanwhile. The short sleep also bounds how long a cancel goes unnoticed, about 50 ms.
  while (std::chrono::steady_clock::now() < deadline && !aCancel) {
    for (const auto& p : client.ExtractPublications(filter)) documents.emplace_back(p.Payload.begin(), p.Payload.end());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a poll of the inbox, not a synchronisation
  }
  // Picks up what arrived during the last sleep, after the loop's final extraction.
  for (const auto& p : client.ExtractPublications(filter)) documents.emplace_back(p.Payload.begin(), p.Payload.end());
  return documents;
}

}  // namespace

TAddMRLDeviceForm::TAddMRLDeviceForm(QWidget* aParent, IRemoteDevicesTarget& aTarget)
    : QDialog(aParent), Model(aTarget) {
  setObjectName("AddMRLDeviceForm");
  setWindowTitle(Q(rsRemoteWizardCaption));
  auto* layout = new QVBoxLayout(this);
  auto* splitter = new QSplitter(Qt::Vertical, this);
  layout->addWidget(splitter, 1);

  auto* settings = new QWidget(splitter);
  settings->setObjectName("CommunicationTerminalSettingsFrame");
  auto* form = new QFormLayout(settings);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  CommunicationTerminalComboBox = new QComboBox(settings);
  CommunicationTerminalComboBox->setObjectName("CommunicationTerminalComboBox");
  // The order of these two entries is a contract: ReadSettings and the change handler below take
  // index 1 for MQTT and anything else for Ethernet.
  CommunicationTerminalComboBox->addItem(Q(rsCommunicationTerminalMRLEthernet));
  CommunicationTerminalComboBox->addItem(Q(TCommunicationTerminalMRLMQTT::CommunicationTerminalName()));
  form->addRow(CommunicationTerminalComboBox);
  HostEdit = new QLineEdit(settings);
  HostEdit->setObjectName("HostEdit");
  form->addRow(Q(rsRemoteWizardHost), HostEdit);
  PortSpinBox = new TIntegerSpinBox(settings);
  PortSpinBox->setObjectName("PortSpinBox");
  // This range is what makes the cast to uint16_t in ReadSettings lossless.
  PortSpinBox->setRange(1, 65535);
  PortSpinBox->setValue(TCommunicationTerminalMRLEthernet::DefaultPort);
  form->addRow(Q(rsRemoteWizardPort), PortSpinBox);
  FMQTTBox = new QWidget(settings);
  auto* mqtt = new QFormLayout(FMQTTBox);
  mqtt->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  mqtt->setContentsMargins(0, 0, 0, 0);
  UseSSLCheckBox = new QCheckBox(Q(rsMQTTBrokerUseSSL), FMQTTBox);
  UseSSLCheckBox->setObjectName("UseSSLCheckBox");
  mqtt->addRow(UseSSLCheckBox);
  UsernameEdit = new QLineEdit(FMQTTBox);
  UsernameEdit->setObjectName("UsernameEdit");
  mqtt->addRow(Q(rsMQTTBrokerUsername), UsernameEdit);
  PasswordEdit = ui::PasswordEdit(FMQTTBox, "PasswordEdit", Q(rsShowPassword));
  mqtt->addRow(Q(rsMQTTBrokerPassword), PasswordEdit);
  mqtt->addRow(new QLabel("TALVO/+/full", FMQTTBox));
  form->addRow(FMQTTBox);
  // Matches the initial entry, index 0. The change handler is connected further down, so it does
  // not run for that first entry and the state has to be set here.
  FMQTTBox->setVisible(false);

  auto* list = new QWidget(splitter);
  auto* listLayout = new QVBoxLayout(list);
  listLayout->setContentsMargins(0, 0, 0, 0);
  auto* buttons = new QHBoxLayout;
  RefreshButton = new QPushButton(Q(rsRemoteWizardRefresh), list);
  RefreshButton->setObjectName("RefreshButton");
  RefreshButton->setToolTip(Q(rsRemoteWizardRefreshHint));
  AddOneButton = new QPushButton(Q(rsRemoteWizardAddOne), list);
  AddOneButton->setObjectName("AddOneButton");
  AddOneButton->setToolTip(Q(rsRemoteWizardAddOneHint));
  AddAllButton = new QPushButton(Q(rsRemoteWizardAddAll), list);
  AddAllButton->setObjectName("AddAllButton");
  AddAllButton->setToolTip(Q(rsRemoteWizardAddAllHint));
  DevicesTreesComboBox = new QComboBox(list);
  DevicesTreesComboBox->setObjectName("DevicesTreesComboBox");
  buttons->addWidget(RefreshButton);
  buttons->addWidget(DevicesTreesComboBox, 1);
  buttons->addWidget(AddOneButton);
  buttons->addWidget(AddAllButton);
  listLayout->addLayout(buttons);
  // The four columns correspond to the cells array in ShowRows; a new column has to be added in
  // both places.
  StringGrid = new QTableWidget(0, 4, list);
  StringGrid->setObjectName("StringGrid");
  StringGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  StringGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  StringGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  StringGrid->setHorizontalHeaderLabels(
      {Q(rsRemoteWizardDevice), Q(rsRemoteWizardTechNumber), Q(rsRemoteWizardTerminal), Q(rsRemoteWizardNotes)});
  StringGrid->verticalHeader()->hide();
  StringGrid->horizontalHeader()->setStretchLastSection(true);
  listLayout->addWidget(StringGrid, 1);
  splitter->setStretchFactor(1, 1);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  OKButton = new QPushButton("OK", this);
  OKButton->setObjectName("OKButton");
  bottom->addWidget(OKButton);
  layout->addLayout(bottom);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  // Switching the kind replaces a port typed by hand with that kind's default. The port is set
  // before ReadSettings so that the model receives the new value, and the settings are read before
  // the trees are reloaded so that the model already knows the new kind.
  connect(CommunicationTerminalComboBox, &QComboBox::currentIndexChanged, this, [this](int aIndex) {
    const bool mqttKind = aIndex == 1;
    FMQTTBox->setVisible(mqttKind);
    PortSpinBox->setValue(mqttKind ? 1883 : TCommunicationTerminalMRLEthernet::DefaultPort);
    ReadSettings();
    ReloadDevicesTrees();
  });
  connect(HostEdit, &QLineEdit::returnPressed, this, [this] { RefreshButtonClick(); });
  connect(RefreshButton, &QPushButton::clicked, this, [this] { RefreshButtonClick(); });
  connect(AddOneButton, &QPushButton::clicked, this, [this] { AddOneButtonClick(); });
  connect(AddAllButton, &QPushButton::clicked, this, [this] { AddAllButtonClick(); });
  // Serves changes made by the user; ReloadDevicesTrees blocks this signal and does the same two
  // steps itself.
  connect(DevicesTreesComboBox, &QComboBox::currentIndexChanged, this, [this](int aIndex) {
    Model.SelectTree(aIndex);
    ShowRows();
  });
  connect(StringGrid, &QTableWidget::itemSelectionChanged, this, [this] { UpdateEnabled(); });
  connect(StringGrid, &QTableWidget::cellDoubleClicked, this, [this](int, int) { AddOneButtonClick(); });
  resize(640, 640);
  UpdateEnabled();
  ui::AddMnemonics(this);
}

// The model does not see the widgets, so its Settings are as fresh as the last call here. Refresh,
// both add commands and the kind switch therefore call this before they go on to use the model.
void TAddMRLDeviceForm::ReadSettings() {
  Model.Settings.Kind = CommunicationTerminalComboBox->currentIndex() == 1 ? TKind::MQTT : TKind::Ethernet;
  Model.Settings.Host = S(HostEdit->text());
  Model.Settings.Port = static_cast<uint16_t>(PortSpinBox->value());
  Model.Settings.UseSSL = UseSSLCheckBox->isChecked();
  Model.Settings.Username = S(UsernameEdit->text());
  Model.Settings.Password = S(PasswordEdit->text());
}

void TAddMRLDeviceForm::RefreshButtonClick() {
  Guarded([this] {
    ReadSettings();
    // The worker reads this copy and not Model.Settings, so it shares no settings with the main
    // thread.
    const TRemoteConnectionSettings settings = Model.Settings;
    TRemoteDevices devices;
    // The lambda writes to locals of this function by reference, which relies on RunOnWorker not
    // returning before the work has ended. The fourth argument is true just for MQTT, the one
    // branch that looks at aCancel.
    ui::RunOnWorker(this, LoadResString(rsRemoteWizardRefresh), LoadResString(rsRemoteWizardRefreshHint),
                    settings.Kind == TKind::MQTT, [&](const std::atomic<bool>& aCancel) {
                      devices = settings.Kind == TKind::Ethernet
                                    ? ParseRemoteDevicesList(FetchList(settings))
                                    : ParseRemoteDeviceDocuments(DiscoverDocuments(settings, aCancel));
                    });
    // The model is touched here, back on the main thread. An exception from fetching or parsing
    // skips both lines, which is how the previous list survives a failure.
    Model.SetList(settings.Kind, std::move(devices));
    ReloadDevicesTrees();
  });
}

void TAddMRLDeviceForm::ReloadDevicesTrees() {
  // clear() and the first addItem() change the current index. Unblocked, they would run the
  // handler that selects a tree and redraws the grid while the box is still half filled.
  const QSignalBlocker block(DevicesTreesComboBox);
  DevicesTreesComboBox->clear();
  for (const auto& tree : Model.Trees()) DevicesTreesComboBox->addItem(Q(tree.Caption), tree.Key);
  // Selects the first tree, or -1 when there is none. The index is then read back from the model,
  // so the box shows what the model holds, and ShowRows is called directly because the signal is
  // blocked.
  Model.SelectTree(DevicesTreesComboBox->count() > 0 ? 0 : -1);
  DevicesTreesComboBox->setCurrentIndex(Model.SelectedTree());
  ShowRows();
}

void TAddMRLDeviceForm::ShowRows() {
  // Going through zero rows discards the old items along with the selection, so no row of the
  // previous list stays current. Grid row i shows Rows()[i], and AddOneButtonClick depends on that
  // match.
  StringGrid->setRowCount(0);
  const auto& rows = Model.Rows();
  StringGrid->setRowCount(static_cast<int>(rows.size()));
  for (int i = 0; i < static_cast<int>(rows.size()); ++i) {
    const TRemoteDevice& r = rows[i];
    const std::string cells[] = {r.Name, r.TechNumber, r.CommunicationTerminal, r.Note};
    for (int c = 0; c < 4; ++c) StringGrid->setItem(i, c, new QTableWidgetItem(Q(cells[c])));
    // A number some device of the station has already.
    if (TAddMRLDeviceModel::TechNumberTaken(r.TechNumber))
      StringGrid->item(i, 1)->setForeground(QColor(0xB8, 0x86, 0x0B));
  }
  SizeColumnsToTexts(StringGrid);
  // Needed because the refill has changed both the rows and the current row that the button states
  // are derived from.
  UpdateEnabled();
}

// currentRow() is -1 when no row is current and is passed on as it is, so CanAddOne has to accept
// that value.
void TAddMRLDeviceForm::UpdateEnabled() {
  DevicesTreesComboBox->setEnabled(DevicesTreesComboBox->count() > 0);
  AddOneButton->setEnabled(Model.CanAddOne(StringGrid->currentRow()));
  AddAllButton->setEnabled(Model.CanAddAll());
}

void TAddMRLDeviceForm::AddOneButtonClick() {
  Guarded([this] {
    ReadSettings();
    // The shared pointer returned by GetCurrent lives until the condition has been evaluated,
    // which keeps the raw pointer valid during the call. When AddOne returns false the grid is not
    // redrawn, so the user's selection stays.
    if (Model.AddOne(StringGrid->currentRow(), TUser::GetCurrent().get())) ShowRows();
  });
}

void TAddMRLDeviceForm::AddAllButtonClick() {
  Guarded([this] {
    ReadSettings();
    Model.AddAll(TUser::GetCurrent().get());
    // Redrawing recomputes the colour of numbers already taken, which the added devices may have
    // changed.
    ShowRows();
  });
}

// Returns nothing because devices are added while the dialog is open; closing it by any route does
// not undo them.
void AddMRLDeviceWizard(QWidget* aParent, IRemoteDevicesTarget& aTarget) {
  TAddMRLDeviceForm form(aParent, aTarget);
  form.exec();
}

TSelectRemoteDeviceForm::TSelectRemoteDeviceForm(QWidget* aParent, const std::string& aListData)
    : QDialog(aParent), FList(ParseRemotePickerList(aListData)) {
  setObjectName("SelectRemoteDeviceForm");
  setWindowTitle(Q(rsRemotePickerCaption));
  auto* layout = new QVBoxLayout(this);
  DevicesTreesComboBox = new QComboBox(this);
  DevicesTreesComboBox->setObjectName("DevicesTreesComboBox");
  TreeView = new QTreeWidget(this);
  TreeView->setObjectName("TreeView");
  TreeView->setHeaderHidden(true);
  TreeView->setRootIsDecorated(false);
  layout->addWidget(DevicesTreesComboBox);
  layout->addWidget(TreeView, 1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  CancelButton->setText(Q(rsCancelButton));
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  for (const auto& window : FList.Windows) DevicesTreesComboBox->addItem(Q(window.Caption));
  // Adding items has made index 0 current. Resetting it before the handler is connected makes the
  // later setCurrentIndex(0) a real change, so the signal fires and ShowWindow fills the tree;
  // otherwise the tree would stay empty.
  DevicesTreesComboBox->setCurrentIndex(-1);
  connect(DevicesTreesComboBox, &QComboBox::currentIndexChanged, this, [this](int aIndex) { ShowWindow(aIndex); });
  connect(TreeView, &QTreeWidget::itemSelectionChanged, this, [this] {
    // An item can be current without being selected, so both are tested, as in Selected().
    OKButton->setEnabled(TreeView->currentItem() != nullptr && TreeView->currentItem()->isSelected());
  });
  connect(TreeView, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int) {
    if (TreeView->currentItem() != nullptr) accept();
  });
  // An incomplete list opens with no window chosen, and the tree stays empty until the user picks
  // one.
  if (FList.Complete && !FList.Windows.empty()) DevicesTreesComboBox->setCurrentIndex(0);
  OKButton->setEnabled(false);
  resize(360, 420);
  ui::AddMnemonics(this);
}

// aIndex counts into FList.Windows, whose order the combo box repeats; -1, meaning no entry, just
// leaves the tree empty.
void TSelectRemoteDeviceForm::ShowWindow(int aIndex) {
  TreeView->clear();
  if (aIndex < 0 || aIndex >= static_cast<int>(FList.Windows.size())) return;
  for (const auto& [name, number] : FList.Windows[aIndex].Devices) {
    // The label is for reading only. Name and number are also stored separately, so Selected()
    // need not split the text: name "A {1}" with number "7" shows as "A {1} {7}" and still comes
    // back intact.
    auto* item = new QTreeWidgetItem(TreeView, {Q(name + " {" + number + "}")});
    item->setData(0, Qt::UserRole, Q(name));
    item->setData(0, Qt::UserRole + 1, Q(number));
    item->setIcon(0, ImageListIcon(2));
  }
  // Refilling drops the selection, so OK must go off here without relying on a selection signal.
  OKButton->setEnabled(false);
}

bool TSelectRemoteDeviceForm::Selected(std::string& aName, std::string& aTechNumber) const {
  aName.clear();
  aTechNumber.clear();
  const QTreeWidgetItem* item = TreeView->currentItem();
  if (item == nullptr || !item->isSelected()) return false;
  aName = S(item->data(0, Qt::UserRole).toString());
  aTechNumber = S(item->data(0, Qt::UserRole + 1).toString());
  return true;
}

bool SelectRemoteDevice(QWidget* aParent, const std::string& aListData, std::string& aName, std::string& aTechNumber) {
  // Cleared here as well as in Selected(), because a cancelled dialog returns before Selected() is
  // reached.
  aName.clear();
  aTechNumber.clear();
  TSelectRemoteDeviceForm form(aParent, aListData);
  if (form.exec() != QDialog::Accepted) return false;
  return form.Selected(aName, aTechNumber);
}

}  // namespace mrl
