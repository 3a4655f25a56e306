/*
 * Edits a TCP server's activity and the devices it gives access to. Changes collect in Model, and
 * the server itself is written to only after OK, so Cancel discards them. Check boxes and list
 * events update Model, and the list is then rebuilt from Model instead of being patched. List rows
 * and device rows are matched to the model by position.
 */
#include "remote/ui/TCPServerSettingsForm.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include "remote/tcpjson/TCPServer.h"
#include "widgets/DecimalSpinBox.h"
#include "widgets/FormKit.h"
#include "remote/ui/RemoteForms.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"

namespace mrl {

using ui::Q;

TTCPServerSettingsForm::TTCPServerSettingsForm(QWidget* aParent) : QDialog(aParent) {
  setObjectName("TCPServerSettingsForm");
  setWindowTitle(Q(rsTCPServerSettingsCaption));
  auto* layout = new QVBoxLayout(this);
  ActiveCheckBox = new QCheckBox(Q(rsTCPServerSettingsActive), this);
  ActiveCheckBox->setObjectName("ActiveCheckBox");
  layout->addWidget(ActiveCheckBox);
  auto* portRow = new QHBoxLayout;
  PortLabel = new QLabel(Q(rsTCPServerSettingsPort), this);
  PortLabel->setObjectName("PortLabel");
  PortSpinBox = new TIntegerSpinBox(this);
  PortSpinBox->setObjectName("PortSpinBox");
  PortSpinBox->setRange(TTCPServer::DefaultPort, 65535);
  PortSpinBox->setValue(TTCPServer::DefaultPort);
  PortLabel->setBuddy(PortSpinBox);
  // The port is for display: both widgets are disabled, and LoadFrom does not set them.
  PortLabel->setEnabled(false);
  PortSpinBox->setEnabled(false);
  portRow->addWidget(PortLabel);
  portRow->addWidget(PortSpinBox, 1);
  layout->addLayout(portRow);
  AccessGroupBox = new QGroupBox(Q(rsTCPServerSettingsAccess), this);
  AccessGroupBox->setObjectName("AccessGroupBox");
  auto* access = new QVBoxLayout(AccessGroupBox);
  FullAccessCheckBox = new QCheckBox(Q(rsTCPServerSettingsFullAccess), AccessGroupBox);
  FullAccessCheckBox->setObjectName("FullAccessCheckBox");
  DevicesTreesListBox = new QListWidget(AccessGroupBox);
  DevicesTreesListBox->setObjectName("DevicesTreesListBox");
  access->addWidget(FullAccessCheckBox);
  access->addWidget(DevicesTreesListBox, 1);
  layout->addWidget(AccessGroupBox, 1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  CancelButton->setText(Q(rsCancelButton));
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  connect(ActiveCheckBox, &QCheckBox::toggled, this, [this](bool aOn) {
    Model.Active = aOn;
    UpdateEnabled();
  });
  connect(FullAccessCheckBox, &QCheckBox::toggled, this, [this](bool aOn) {
    Model.FullAccess = aOn;
    UpdateEnabled();
  });
  connect(DevicesTreesListBox, &QListWidget::itemChanged, this, [this](QListWidgetItem* aItem) {
    // ShowItems sets check states itself, and that raises this signal too. Without the test,
    // filling the list would write back to the model and queue another refill, which would raise
    // it again without end.
    if (FFilling) return;
    const int row = DevicesTreesListBox->row(aItem);
    Guarded([&] { Model.SetWindowChecked(static_cast<std::size_t>(row), aItem->checkState() == Qt::Checked); });
    // Refilled once the check event has finished with the item.
    QTimer::singleShot(0, this, [this] { ShowItems(); });
  });
  connect(DevicesTreesListBox, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem* aItem) { EditWindowDevices(DevicesTreesListBox->row(aItem)); });
  resize(360, 420);
  ShowItems();
  UpdateEnabled();
  ui::AddMnemonics(this);
}

// setChecked emits toggled only when the state really changes, so the handlers may not run at all.
// The list and the enabled states are therefore refreshed explicitly at the end.
void TTCPServerSettingsForm::LoadFrom(const TTCPServer& aServer) {
  Model.Load(aServer);
  ActiveCheckBox->setChecked(Model.Active);
  FullAccessCheckBox->setChecked(Model.FullAccess);
  ShowItems();
  UpdateEnabled();
}

void TTCPServerSettingsForm::ShowItems() {
  FFilling = true;
  // Saved before clear(), which loses the current row. It is restored only if that position still
  // exists after the refill.
  const int current = DevicesTreesListBox->currentRow();
  DevicesTreesListBox->clear();
  for (const auto& item : Model.Items()) {
    auto* line = new QListWidgetItem(Q(item.Text), DevicesTreesListBox);
    line->setFlags(line->flags() | Qt::ItemIsUserCheckable);
    line->setCheckState(item.Checked ? Qt::Checked : Qt::Unchecked);
    line->setToolTip(Q(rsTCPServerSettingsAvailableDevices) + "…");
  }
  if (current >= 0 && current < DevicesTreesListBox->count()) DevicesTreesListBox->setCurrentRow(current);
  FFilling = false;
}

// Disabling the group box also disables the list inside it, so the list is usable only if both
// conditions hold.
void TTCPServerSettingsForm::UpdateEnabled() {
  AccessGroupBox->setEnabled(Model.AccessEnabled());
  DevicesTreesListBox->setEnabled(Model.ListEnabled());
}

void TTCPServerSettingsForm::EditWindowDevices(int aRow) {
  // Row -1 means that no row was found; cast to std::size_t it would become a huge index.
  if (aRow < 0) return;
  Guarded([&] {
    // rows, cells and checks run in parallel, one entry per device. The dialog changes checks in
    // place, and the result goes back by position, so the order must not be altered in between.
    const auto rows = Model.DeviceRows(static_cast<std::size_t>(aRow));
    std::vector<std::vector<std::string>> cells;
    std::vector<bool> checks;
    for (const auto& r : rows) {
      cells.push_back({r.Text});
      checks.push_back(r.Checked);
    }
    if (!CheckStringGridRows(LoadResString(rsTCPServerSettingsAvailableDevices),
                             {LoadResString(rsTCPServerSettingsDevice)}, cells, checks))
      return;
    ApplyDeviceChecks(aRow, checks);
  });
}

void TTCPServerSettingsForm::ApplyDeviceChecks(int aRow, const std::vector<bool>& aChecked) {
  Model.ApplyDeviceChecks(static_cast<std::size_t>(aRow), aChecked);
  // The window's line is derived from its devices, so the list is rebuilt after they change.
  ShowItems();
}

bool EditTCPServerSettings(QWidget* aParent, TTCPServer& aServer) {
  TTCPServerSettingsForm form(aParent);
  // Loading comes before exec() so that OK without any edit stores the values that were read, not
  // the constructor's defaults.
  form.LoadFrom(aServer);
  if (form.exec() != QDialog::Accepted) return false;
  form.StoreInto(aServer);
  return true;
}

}  // namespace mrl
