/*
 * Shows the clients read from a data source in a grid and lets the user add the selected one as a
 * device. FModel is the shared state: Refresh reads on a worker, applies the result to the model
 * and calls Fill, which rebuilds the grid from the model. Selecting a row goes the other way, from
 * grid to model, and updates the view state. AddSelected acts on the model's selection and then
 * refills. ShowDataSourceClients runs the dialog and queues the first read.
 */
#include "configui/ui/instrument/DevicesOnAirDialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "configui/ui/device/DeviceSettingsForms.h"
#include "configui/ui/device/FormBinding.h"
#include "core/Device.h"
#include "core/PollingThread.h"
#include "widgets/FormKit.h"
#include "widgets/Messages.h"
#include "widgets/SmallDialogs.h"

namespace mrl::configui {

TDataSourceClientsForm::TDataSourceClientsForm(TDevice& aSource, QWidget* aParent)
    : QDialog(aParent), FModel(aSource) {
  setObjectName("DataSourceClientsForm");
  setWindowTitle(ui::Q(rsDevicesOnAirCaption));
  setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
  setMinimumSize(600, 260);
  resize(800, 260);

  FGrid = new QTableWidget(this);
  FGrid->setObjectName("StringGrid");
  FGrid->setEditTriggers(QAbstractItemView::NoEditTriggers);
  FGrid->setSelectionBehavior(QAbstractItemView::SelectRows);
  FGrid->setSelectionMode(QAbstractItemView::SingleSelection);
  FGrid->verticalHeader()->hide();
  FGrid->horizontalHeader()->setStretchLastSection(true);
  FGrid->setColumnCount(6);
  QStringList headers;
  for (const std::string& h : TDataSourceClientsModel::Columns()) headers << ui::Q(h);
  FGrid->setHorizontalHeaderLabels(headers);

  auto* refresh = new QPushButton(this);
  refresh->setObjectName("RefreshButton");
  refresh->setToolTip(ui::Q(rsDevicesOnAirRefreshHint));
  auto* add = new QPushButton(this);
  add->setObjectName("AddOneButton");
  add->setToolTip(ui::Q(rsDevicesOnAirAddHint));
  auto* result = new QLabel(this);
  result->setObjectName("RefreshResultLabel");
  result->setAlignment(Qt::AlignCenter);
  auto* controls = new QWidget(this);
  controls->setObjectName("ControlLayout");
  auto* controlLayout = new QVBoxLayout(controls);
  controlLayout->setContentsMargins(0, 0, 0, 0);
  controlLayout->addWidget(refresh);
  controlLayout->addWidget(add);
  controlLayout->addWidget(result);
  controlLayout->addStretch();

  auto* splitter = new QSplitter(this);
  splitter->setObjectName("MainLayout");
  splitter->addWidget(FGrid);
  splitter->addWidget(controls);
  splitter->setStretchFactor(0, 1);
  splitter->setChildrenCollapsible(false);

  auto* buttons = new QDialogButtonBox(this);
  auto* ok = buttons->addButton(QDialogButtonBox::Ok);
  ok->setObjectName("OKButton");
  ok->setDefault(true);
  // OK is also the cancel button: Esc closes with it.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(splitter, 1);
  layout->addWidget(buttons);

  // Set here as a default and kept public, so a caller can replace the dialog step before
  // AddSelected uses it.
  EditCommonSettings = [this](TDevice& aDevice) { return EditDeviceCommonSettings(aDevice, true, this); };
  connect(refresh, &QPushButton::clicked, this, [this] { Guarded([this] { Refresh(); }); });
  connect(add, &QPushButton::clicked, this, [this] { Guarded([this] { AddSelected(); }); });
  // Rows are selected whole and one at a time, so the first selected item is enough to find the
  // row. An empty selection is stored as -1, while picking the third row stores 2.
  connect(FGrid, &QTableWidget::itemSelectionChanged, this, [this] {
    const QList<QTableWidgetItem*> items = FGrid->selectedItems();
    FModel.Select(items.isEmpty() ? -1 : items.first()->row());
    ApplyViewState(this, FModel.ViewState());
  });
  Fill();
}

void TDataSourceClientsForm::Refresh() {
  // A device that does not implement IDataSource skips the read; the empty result is still applied
  // and shown. The worker writes to the local read by reference, so RunOnWorker has to finish the
  // job before it returns.
  auto* source = dynamic_cast<IDataSource*>(&FModel.Source());
  TDataSourceClientsModel::TRead read;
  if (source != nullptr)
    ui::RunOnWorker(this, FModel.Source().Name(), LoadResString(rsDevicesOnAirReading), false,
                    [&](const std::atomic<bool>&) { read = TDataSourceClientsModel::ReadDevicesOnAir(*source); });
  FModel.Apply(std::move(read));
  Fill();
}

void TDataSourceClientsForm::AddSelected() {
  // Passes the settings dialog in as a callback, so the model decides when to open it. If this
  // throws, the refill below is skipped.
  FModel.AddSelected(EditCommonSettings);
  Fill();
}

void TDataSourceClientsForm::Fill() {
  // Taken before the table is touched, since the rebuild must end with the model's selection and
  // not with what the grid makes of it.
  const int selected = FModel.Selected();
  {
    // Rebuilding and selecting rows would otherwise fire itemSelectionChanged, whose handler
    // writes back into the model's selection. As the handler is silent here, the view state is
    // applied explicitly at the end.
    const QSignalBlocker blocker(FGrid);
    FGrid->setRowCount(static_cast<int>(FModel.Records().size()));
    for (int row = 0; row < FGrid->rowCount(); ++row) {
      const std::vector<std::string> cells = FModel.Row(row);
      for (int column = 0; column < static_cast<int>(cells.size()); ++column) {
        auto* item = new QTableWidgetItem(ui::Q(cells[column]));
        if (column == 1) {
          item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
          // A client some device takes already.
          if (FModel.Bound(row)) item->setForeground(QColor::fromRgba(kTextTaken));
        }
        // The table takes ownership of the item and deletes the one that was in the cell.
        FGrid->setItem(row, column, item);
      }
    }
    // A selection of -1, or one past the end of a list that has become shorter, is not restored.
    if (selected >= 0 && selected < FGrid->rowCount()) FGrid->selectRow(selected);
  }
  // The columns as wide as their texts; the window grows to show them whole
  // (within reason), the grid scrolls beyond that.
  FGrid->setMinimumWidth(std::min(GridTextWidth(FGrid), 1000));
  ApplyViewState(this, FModel.ViewState());
}

void ShowDataSourceClients(TDevice& aSource, QWidget* aParent) {
  TDataSourceClientsForm form(aSource, aParent);
  // Read once the window is up, so the user sees what is being waited for.
  QTimer::singleShot(0, &form, [&form] { Guarded([&form] { form.Refresh(); }); });
  // The zero-delay read queued above runs once this event loop starts. The form is the timer's
  // context object, so the call is dropped if the form is destroyed first and the captured
  // reference cannot dangle.
  form.exec();
}

}  // namespace mrl::configui
