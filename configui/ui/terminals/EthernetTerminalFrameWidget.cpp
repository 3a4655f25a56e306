/*
 * Builds the settings panels for three kinds of terminal, each over a model it holds by reference,
 * so the model must outlive the panel. The constructors create named controls, connect edits to
 * model setters and finish with Refresh, which applies the model's view state. The pick buttons
 * share one path: collect a list, show it in a grid, hand the chosen row to the model and report a
 * change. Remote and on-air lists are read on a worker, while the local data sources are listed
 * directly. InstallStationTerminalSettingsFrames registers the models and panels.
 */
#include "configui/ui/terminals/EthernetTerminalFrameWidget.h"

#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>
#include <QStyle>

#include "communication/InternalTerminal.h"
#include "configui/ui/terminals/TerminalFrameWidgetKit.h"
#include "core/Device.h"
#include "remote/devices/CommunicationTerminalMRLEthernet.h"
#include "remote/devices/MqttTerminal.h"
#include "widgets/FormKit.h"
#include "widgets/Messages.h"
#include "widgets/ProgressForm.h"
#include "widgets/SmallDialogs.h"

namespace mrl::configui {

namespace {

QToolButton* ListButton(const char* aName) {
  auto* button = NamedControl(new QToolButton, aName);
  button->setIcon(QApplication::style()->standardIcon(QStyle::SP_FileDialogContentsView));
  return button;
}

// A row of a field and its button.
QWidget* Row(const char* aName, QWidget* aField, QWidget* aButton) {
  auto* row = NamedControl(new QWidget, aName);
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(aField, 1);
  layout->addWidget(aButton);
  return row;
}

// Calls aEnter when Enter is pressed in the watched edit.
class TEnterFilter : public QObject {
 public:
  // The callers pass the watched edit as parent, so the filter lives exactly as long as the edit
  // does.
  TEnterFilter(QObject* aParent, std::function<void()> aEnter) : QObject(aParent), FEnter(std::move(aEnter)) {}
  bool eventFilter(QObject* aObject, QEvent* aEvent) override {
    if (aEvent->type() == QEvent::KeyPress) {
      // The cast is valid because the event type was checked first. Return on the main keyboard
      // and Enter on the keypad are separate key codes, so both are tested.
      const int key = static_cast<QKeyEvent*>(aEvent)->key();
      if ((key == Qt::Key_Return || key == Qt::Key_Enter) && FEnter) Guarded(FEnter);
    }
    // The key is not consumed: the base implementation returns false, and the edit goes on to
    // handle Enter as usual.
    return QObject::eventFilter(aObject, aEvent);
  }

 private:
  std::function<void()> FEnter;
};

int PickRow(const std::string& aTitle, const std::vector<std::string>& aColumns,
            const std::vector<std::vector<std::string>>& aRows) {
  // Starts with no row preselected. Callers test for a result of 0 or more, so a declined pick
  // must come back as -1.
  int row = -1;
  return SelectStringGridRow(aTitle, aColumns, aRows, row) ? row : -1;
}

// Registers a factory that turns a general settings frame into the widget for its concrete model.
// The cast is checked at run time: a frame of another type yields null instead of a widget.
template <class TModel, class TWidget>
void RegisterWidget(TCommunicationTerminalClass aClass) {
  RegisterCommunicationTerminalSettingsFrameWidget(
      aClass, [](ICommunicationTerminalSettingsFrame& aFrame, QWidget* aParent) -> TCommunicationTerminalSettingsFrameWidget* {
        auto* model = dynamic_cast<TModel*>(&aFrame);
        return model != nullptr ? new TWidget(*model, aParent) : nullptr;
      });
}

}  // namespace

// ---- Ethernet ----------------------------------------------------------------

TCommunicationTerminalMRLEthernetSettingsFrameWidget::TCommunicationTerminalMRLEthernetSettingsFrameWidget(
    TCommunicationTerminalMRLEthernetSettingsFrame& aModel, QWidget* aParent)
    : TCommunicationTerminalSettingsFrameWidget(aParent), FModel(aModel) {
  setObjectName("CommunicationTerminalMRLEthernetSettingsFrame");
  auto* host = NamedControl(new QLineEdit, "HostEdit");
  host->setMaxLength(16);
  auto* list = ListButton("DevicesListSpeedButton");
  auto* port = SpinBox("PortSpinBox", 1, 65535);
  auto* number = NamedControl(new QLineEdit, "RemoteTechNumberEdit");
  number->setMaxLength(8);
  number->setToolTip(QStr(LoadResString(rsTechNumberHint)));
  auto* form = FrameForm(this);
  form->addRow(BuddyLabel("HostLabel", host), Row("HostLayout", host, list));
  form->addRow(BuddyLabel("PortLabel", port), port);
  form->addRow(BuddyLabel("RemoteTechNumberLabel", number), number);
  form->addRow(HintLabel("TechNumberExistsHintLabel"));
  // The procedure is tested at each key press and not when the filter is installed, so it may be
  // set on the model later or left empty.
  host->installEventFilter(new TEnterFilter(host, [this] {
    if (FModel.HostEnteredProcedure) FModel.HostEnteredProcedure();
  }));
  connect(host, &QLineEdit::textEdited, this, [this](const QString& t) {
    FModel.SetHost(t.toStdString());
    Changed();
  });
  connect(number, &QLineEdit::textEdited, this, [this](const QString& t) {
    FModel.SetTechNumber(t.toStdString());
    Changed();
  });
  connect(list, &QToolButton::clicked, this, [this] { Guarded([this] { PickRemoteDevice(); }); });
  FModel.SetOnChanged(ChangedByFrame());
  // Comes last because the view state is applied to the controls created above.
  Refresh();
}

void TCommunicationTerminalMRLEthernetSettingsFrameWidget::Refresh() { ApplyViewState(this, FModel.ViewState()); }

void TCommunicationTerminalMRLEthernetSettingsFrameWidget::PickRemoteDevice() {
  FModel.StartPicking();
  // Filled on the worker through a reference and parsed right after, so RunOnWorker must not
  // return before the job has ended.
  std::string list;
  ui::RunOnWorker(this, LoadResString(rsEthernetRemoteDevicesList), FModel.Host(), false,
                  [&](const std::atomic<bool>&) { list = FModel.RetrieveDevicesListJSONString(); });
  const auto rows = TCommunicationTerminalMRLEthernetSettingsFrame::DeviceRows(list);
  const int row = PickRow(LoadResString(rsEthernetRemoteDevicesList),
                          {LoadResString(rsMQTTColumnDevice), LoadResString(rsMQTTColumnTechNumber)}, rows);
  // The picker's index refers to the same rows that were shown, with the device in cell 0 and its
  // number in cell 1. Picking the second line gives 1 and so uses rows[1].
  if (row >= 0) FModel.PickDevice(rows[static_cast<std::size_t>(row)][0], rows[static_cast<std::size_t>(row)][1]);
  // Runs after a declined pick too, although the model then got no new device.
  Changed();
}

// ---- MQTT --------------------------------------------------------------------

TCommunicationTerminalMRLMQTTSettingsFrameWidget::TCommunicationTerminalMRLMQTTSettingsFrameWidget(
    TCommunicationTerminalMRLMQTTSettingsFrame& aModel, QWidget* aParent)
    : TCommunicationTerminalSettingsFrameWidget(aParent), FModel(aModel) {
  setObjectName("CommunicationTerminalMRLMQTTSettingsFrame");
  auto* host = NamedControl(new QLineEdit, "HostEdit");
  auto* port = SpinBox("PortSpinBox", 1, 65535);
  auto* ssl = NamedControl(new QCheckBox, "SSLCheckBox");
  auto* user = NamedControl(new QLineEdit, "UsernameEdit");
  auto* password = ui::PasswordEdit(this, "PasswordEdit", QStr(LoadResString(rsMQTTBrokerPassword)));
  auto* topic = NamedControl(new QLineEdit, "TopicFilterEdit");
  topic->setReadOnly(true);
  auto* number = TechNumberEdit();
  auto* list = ListButton("DevicesListSpeedButton");
  auto* broker = NamedControl(new QWidget, "MQTTBrokerSettingsFrame");
  auto* brokerForm = FrameForm(broker);
  brokerForm->addRow(BuddyLabel("HostLabel", host), host);
  brokerForm->addRow(BuddyLabel("PortLabel", port), port);
  brokerForm->addRow(ssl);
  brokerForm->addRow(BuddyLabel("UsernameLabel", user), user);
  brokerForm->addRow(BuddyLabel("PasswordLabel", password), password);
  auto* form = FrameForm(this);
  form->addRow(broker);
  form->addRow(BuddyLabel("TopicFilterLabel", topic), topic);
  form->addRow(BuddyLabel("TechNumberLabel", number), Row("TechNumberLayout", number, list));
  form->addRow(HintLabel("TechNumberExistsHintLabel"));
  host->installEventFilter(new TEnterFilter(host, [this] {
    if (FModel.HostEnteredProcedure) FModel.HostEnteredProcedure();
  }));
  // The model takes the broker settings as a whole, so one edit copies them, changes a single
  // field and writes them back. Typing a user name thus keeps the host, port, SSL choice and
  // password.
  auto broker_changed = [this](auto aEdit) {
    TMQTTBrokerSettings settings = FModel.Broker();
    aEdit(settings);
    FModel.SetBroker(settings);
    // The number is checked again only when it changes itself.
    if (OnChanged) OnChanged();
  };
  // The outer lambda captures by copy because broker_changed is a local of the constructor and
  // would be gone when the signal fires. The inner one may capture by reference, as it is run
  // before the handler returns.
  connect(host, &QLineEdit::textEdited, this,
          [=](const QString& t) { broker_changed([&](TMQTTBrokerSettings& s) { s.Host = t.toStdString(); }); });
  // Unlike textEdited, valueChanged is also emitted when code sets a different value, so a refresh
  // that moves the port comes through here as well.
  connect(port, &QSpinBox::valueChanged, this,
          [=](int v) { broker_changed([&](TMQTTBrokerSettings& s) { s.Port = ClampBrokerPort(v); }); });
  connect(ssl, &QCheckBox::toggled, this,
          [=](bool on) { broker_changed([&](TMQTTBrokerSettings& s) { s.UseSSL = on; }); });
  connect(user, &QLineEdit::textEdited, this,
          [=](const QString& t) { broker_changed([&](TMQTTBrokerSettings& s) { s.Username = t.toStdString(); }); });
  connect(password, &QLineEdit::textEdited, this,
          [=](const QString& t) { broker_changed([&](TMQTTBrokerSettings& s) { s.Password = t.toStdString(); }); });
  // Uses Changed, unlike the broker fields, because an edit of the number is what calls for
  // checking it again.
  connect(number, &QLineEdit::textEdited, this, [this](const QString& t) {
    FModel.SetTechNumber(t.toStdString());
    Changed();
  });
  connect(list, &QToolButton::clicked, this, [this] { Guarded([this] { DiscoverDevices(); }); });
  FModel.SetOnChanged(ChangedByFrame());
  Refresh();
}

void TCommunicationTerminalMRLMQTTSettingsFrameWidget::Refresh() { ApplyViewState(this, FModel.ViewState()); }

void TCommunicationTerminalMRLMQTTSettingsFrameWidget::DiscoverDevices() {
  // Set from the progress window's cancel callback and read through events.Cancelled during
  // discovery, hence atomic. Shared ownership keeps the flag alive for as long as either callback
  // exists.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  TProgressForm progress(this, LoadResString(rsMQTTDiscoveryCaption), LoadResString(rsMQTTDiscoveryConnecting),
                         TProgressForm::TCancelCallback([cancel](TProgressForm*) { *cancel = true; }));
  TMQTTDiscoveryEvents events;
  // Handed over without waiting: the client's thread never waits for the
  // main thread, and nothing reaches the window once it is gone.
  events.Progress = [window = &progress](const std::string& aText) {
    QMetaObject::invokeMethod(window, [window, aText] { window->UpdateIndicator(aText); }, Qt::QueuedConnection);
  };
  events.Cancelled = [cancel] { return cancel->load(); };
  std::vector<std::string> documents;
  // Copied before the job starts, so the discovery works on fixed settings and does not read the
  // model from another thread.
  const TMQTTBrokerSettings broker = FModel.Broker();
  // The job writes to documents and uses events by reference, which relies on RunBehind returning
  // only when the job is done.
  ui::RunBehind(progress, [&] { documents = DiscoverMQTTDevices(broker, events); });
  // There is no early exit after a cancel: whatever the discovery returned is still parsed and
  // offered in the picker.
  const std::vector<TMQTTDiscoveredDevice> devices = DiscoveredDevices(documents);
  std::vector<std::vector<std::string>> rows;
  // Rows are built in the order of devices, so the picked index addresses both lists; the third
  // line gives 2 and selects devices[2].
  for (const TMQTTDiscoveredDevice& d : devices) rows.push_back({d.Name, d.TechNumber, d.DataTime});
  const int row = PickRow(LoadResString(rsMQTTFoundDevices),
                          {LoadResString(rsMQTTColumnDevice), LoadResString(rsMQTTColumnTechNumber),
                           LoadResString(rsMQTTColumnDataTime)},
                          rows);
  if (row >= 0) FModel.PickDevice(devices[static_cast<std::size_t>(row)]);
  Changed();
}

// ---- Internal ----------------------------------------------------------------

TCommunicationTerminalMRLInternalSettingsFrameWidget::TCommunicationTerminalMRLInternalSettingsFrameWidget(
    TCommunicationTerminalMRLInternalSettingsFrame& aModel, QWidget* aParent)
    : TCommunicationTerminalSettingsFrameWidget(aParent), FModel(aModel) {
  setObjectName("CommunicationTerminalMRLInternalSettingsFrame");
  auto* source = NamedControl(new QPushButton, "DataSourceButton");
  auto* onAir = ListButton("DevicesOnAirSpeedButton");
  auto* address = SpinBox("ClientAddressSpinBox", 0, 65535);
  auto* keep = NamedControl(new QCheckBox, "KeepOnlyLastDataCheckBox");
  keep->setToolTip(QStr(LoadResString(rsInternalKeepOnlyLastDataHint)));
  auto* form = FrameForm(this);
  form->addRow(BuddyLabel("DataSourceLabel", source), Row("DataSourceLayout", source, onAir));
  form->addRow(BuddyLabel("ClientAddressLabel", address), address);
  form->addRow(HintLabel("AddressRestrictedHintLabel"));
  form->addRow(keep);
  connect(source, &QPushButton::clicked, this, [this] { Guarded([this] { ChooseDataSource(); }); });
  connect(onAir, &QToolButton::clicked, this, [this] { Guarded([this] { PickClient(); }); });
  // The model takes the address as text, so a value of 42 is passed on as "42". This also runs
  // when code changes the spin box value.
  connect(address, &QSpinBox::valueChanged, this, [this](int v) {
    FModel.SetClientAddressText(std::to_string(v));
    Changed();
  });
  connect(keep, &QCheckBox::toggled, this, [this](bool on) {
    FModel.SetKeepOnlyLastData(on);
    Changed();
  });
  FModel.SetOnChanged(ChangedByFrame());
  Refresh();
}

void TCommunicationTerminalMRLInternalSettingsFrameWidget::Refresh() { ApplyViewState(this, FModel.ViewState()); }

void TCommunicationTerminalMRLInternalSettingsFrameWidget::ChooseDataSource() {
  // The pointers are not owned here. The list is kept until after the pick because the row index
  // is resolved against it, and each entry is dereferenced for its name and number.
  const std::vector<TDevice*> sources = TCommunicationTerminalMRLInternalSettingsFrame::DataSourceDevices();
  std::vector<std::vector<std::string>> rows;
  for (const TDevice* d : sources) rows.push_back({d->Name(), d->TechNumber()});
  const int row = PickRow(LoadResString(rsInternalDataSource),
                          {LoadResString(rsInternalColumnDevice), LoadResString(rsMQTTColumnTechNumber)}, rows);
  if (row >= 0) FModel.SetDataSource(sources[static_cast<std::size_t>(row)]);
  Changed();
}

void TCommunicationTerminalMRLInternalSettingsFrameWidget::PickClient() {
  TDevice* source = FModel.DataSource();
  TClientDataArray records;
  // Without a chosen data source the title is empty and the null pointer is passed on to
  // DevicesOnAir as it is. The name is read here, before the worker starts.
  ui::RunOnWorker(this, source != nullptr ? source->Name() : std::string(), LoadResString(rsInternalDevicesCaption),
                  false, [&](const std::atomic<bool>&) {
                    records = TCommunicationTerminalMRLInternalSettingsFrame::DevicesOnAir(source);
                  });
  const int row = PickRow(LoadResString(rsInternalDevicesCaption),
                          TCommunicationTerminalMRLInternalSettingsFrame::DevicesOnAirColumns(),
                          TCommunicationTerminalMRLInternalSettingsFrame::DevicesOnAirRows(records));
  // Relies on DevicesOnAirRows giving one row per record in the same order, as the picked index is
  // used directly on records.
  if (row >= 0) FModel.PickClient(*records[static_cast<std::size_t>(row)]);
  Changed();
}

void InstallStationTerminalSettingsFrames() {
  RegisterEthernetTerminalSettingsFrame();
  RegisterMQTTTerminalSettingsFrame();
  RegisterInternalTerminalSettingsFrame();
  // The model type and the terminal class must belong together. A wrong pair still compiles, but
  // the factory's cast then fails and no widget is created.
  RegisterWidget<TCommunicationTerminalMRLEthernetSettingsFrame, TCommunicationTerminalMRLEthernetSettingsFrameWidget>(
      TCommunicationTerminalMRLEthernet::StaticClass());
  RegisterWidget<TCommunicationTerminalMRLMQTTSettingsFrame, TCommunicationTerminalMRLMQTTSettingsFrameWidget>(
      TCommunicationTerminalMRLMQTT::StaticClass());
  RegisterWidget<TCommunicationTerminalMRLInternalSettingsFrame, TCommunicationTerminalMRLInternalSettingsFrameWidget>(
      TCommunicationTerminalMRLInternal::StaticClass());
}

}  // namespace mrl::configui
