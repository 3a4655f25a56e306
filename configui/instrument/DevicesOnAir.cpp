/*
 * Lists the clients a data source hears and turns a chosen one into a device of its own. A read
 * travels in two steps: ReadDevicesOnAir does the exchange without touching the model, then Apply
 * puts the result into FRecords, which Row, Bound and ViewState work from. Select keeps a row
 * index, and AddSelected uses it to find the record, build the device through MakeClientDevice and
 * hand it to the device list and the tree window. Row indexes hold only until the next Apply,
 * which replaces the list and drops the selection.
 */
#include "configui/instrument/DevicesOnAir.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include "communication/InternalTerminal.h"
#include "core/Device.h"
#include "core/Journal.h"
#include "core/PollingThread.h"
#include "core/Users.h"
#include "instruments/ClientRecords.h"
#include "windows/TextReport.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl::configui {

namespace {

// FormatNumber looks for the %d and %s marks in whatever text LoadResString gives, so a
// translation has to keep the marks of its Russian text.
const TEnglishTwins kTwins{
    {&rsDevicesOnAirCaption, "Devices on air"},
    {&rsDevicesOnAirDeviceColumn, "Device"},
    {&rsDevicesOnAirAddressColumn, "Address"},
    {&rsDevicesOnAirDataColumn, "Data"},
    {&rsDevicesOnAirTimestampColumn, "Datetme"},
    {&rsDevicesOnAirBatteryColumn, "Battery"},
    {&rsDevicesOnAirSignalColumn, "Signal"},
    {&rsDevicesOnAirRefresh, "Update"},
    {&rsDevicesOnAirRefreshHint, "Reload the list from the device"},
    {&rsDevicesOnAirAdd, "Add device"},
    {&rsDevicesOnAirAddHint, "Add selected device to device tree form"},
    {&rsDevicesOnAirCount, "Devices count: %d"},
    {&rsDevicesOnAirReadError, "Communication error!"},
    {&rsDevicesOnAirReading, "Reading the devices on air..."},
    {&rsDevicesOnAirAddressExists, "Device with address %d already exists under the name \"%s\"!"},
    {&rsDevicesOnAirNoTree, "The data source device is shown in no device tree form: there is nowhere to add the device!"},
};

// Replaces the first %d and the first %s; a text without the mark is left as it is. The name goes
// in last, so a "%d" inside a device name is not mistaken for the mark.
std::string FormatNumber(const TResourceString& aText, long long aValue, const std::string& aName = {}) {
  std::string text = LoadResString(aText);
  if (const auto at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(aValue));
  if (const auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, aName);
  return text;
}

// Both ends are included. Each thread seeds its own generator on its first call, so calls from
// different threads share no state.
uint32_t DefaultRandom(uint32_t aLow, uint32_t aHigh) {
  static thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(aLow, aHigh)(generator);
}

}  // namespace

TDataSourceClientsModel::TDataSourceClientsModel(TDevice& aSource) : FSource(aSource), FRandom(&DefaultRandom) {}

TDataSourceClientsModel::TRead TDataSourceClientsModel::ReadDevicesOnAir(IDataSource& aSource) {
  TRead read;
  read.Success = aSource.ReadDevicesOnAir(read.Records);
  // A failed exchange may have filled some records already; they are dropped so that failure never
  // comes with a partial list.
  if (!read.Success) read.Records.clear();
  return read;
}

void TDataSourceClientsModel::Apply(TRead aRead) {
  FRecords = std::move(aRead.Records);
  // The old index would point at some other client in the new list.
  FSelected = -1;
  if (!aRead.Success) {
    FRecords.clear();
    FResultText = LoadResString(rsDevicesOnAirReadError);
    return;
  }
  // Has to come before the sort, whose comparison dereferences both pointers; Row and Bound rely
  // on it too.
  FRecords.erase(std::remove(FRecords.begin(), FRecords.end(), nullptr), FRecords.end());
  // Stable, so records with equal addresses keep the order the source gave them.
  std::stable_sort(FRecords.begin(), FRecords.end(), [](const TClientDataPtr& a, const TClientDataPtr& b) {
    return ClientDataAddressCompare(*a, *b) < 0;
  });
  FResultText = FormatNumber(rsDevicesOnAirCount, static_cast<long long>(FRecords.size()));
}

std::vector<std::string> TDataSourceClientsModel::Columns() {
  return {LoadResString(rsDevicesOnAirDeviceColumn),    LoadResString(rsDevicesOnAirAddressColumn),
          LoadResString(rsDevicesOnAirDataColumn),      LoadResString(rsDevicesOnAirTimestampColumn),
          LoadResString(rsDevicesOnAirBatteryColumn),   LoadResString(rsDevicesOnAirSignalColumn)};
}

// The row has to exist: at() throws std::out_of_range otherwise, also for a negative row, which
// becomes a huge index in the cast.
std::vector<std::string> TDataSourceClientsModel::Row(int aRow) const {
  const TClientData& r = *FRecords.at(static_cast<std::size_t>(aRow));
  return {r.CommonName(), std::to_string(r.Address), r.FormatMeasures(), UnixMsToLocalText(r.Timestamp),
          FormatBattery(r), FormatSignal(r)};
}

// Asks the source on each call instead of keeping a flag, so the answer follows devices added or
// removed since the read. A row outside the list counts as not bound.
bool TDataSourceClientsModel::Bound(int aRow) const {
  if (aRow < 0 || aRow >= static_cast<int>(FRecords.size())) return false;
  return FSource.FindInternalDevice(FRecords[static_cast<std::size_t>(aRow)]->Address) != nullptr;
}

bool TDataSourceClientsModel::AddEnabled() const {
  // The range is checked here as well because Bound answers false for a row that does not exist,
  // which alone would enable the button with nothing selected.
  return FSelected >= 0 && FSelected < static_cast<int>(FRecords.size()) && !Bound(FSelected);
}

TViewState TDataSourceClientsModel::ViewState() const {
  TViewState s;
  s["OKButton"].Text = "OK";
  s["RefreshButton"].Text = LoadResString(rsDevicesOnAirRefresh);
  s["AddOneButton"].Text = LoadResString(rsDevicesOnAirAdd);
  s["AddOneButton"].Enabled = AddEnabled();
  s["RefreshResultLabel"].Text = FResultText;
  return s;
}

TDevicesTreeFrameModel* TDataSourceClientsModel::TargetWindow() const {
  // A window that shows the source wins; the captions are compared only when there is none. The
  // caption may be in the current language or in the resource's own text, so both are tried.
  if (TDevicesTreeFrameModel* window = FindDevicesTreeFrame(FSource)) return window;
  // The source may have been placed in no window yet: the window start-up
  // gathers such devices into takes the client as well.
  for (TDevicesTreeFrameModel* window : DevicesTreeFrameModels())
    if (window->Caption() == LoadResString(rsDevicesTreeLostAndFound) ||
        window->Caption() == rsDevicesTreeLostAndFound.Text)
      return window;
  return nullptr;
}

std::string TDataSourceClientsModel::FreeTechNumber() const {
  std::string number;
  // Draws again until the number has eight digits and no device holds it. The default range gives
  // eight digits by itself; the length test matters for a generator given to SetRandom, which must
  // sooner or later yield a free number or the loop does not end.
  do {
    number = std::to_string(FRandom(10000000u, 99999999u));
  } while (number.size() != 8 || FindDeviceByTechNumber(number) != nullptr);
  return number;
}

std::unique_ptr<TDevice> TDataSourceClientsModel::MakeClientDevice(const TClientData& aRecord) const {
  // The address check comes before the model check, so a taken address throws even when the
  // client's model is unknown. Devices bound through another kind of terminal fail the cast and
  // are passed over.
  for (TDevice* bound : InternalDevicesOf(&FSource)) {
    auto* terminal = dynamic_cast<TCommunicationTerminalMRLInternal*>(bound->CommunicationTerminal().get());
    if (terminal != nullptr && terminal->ClientAddress() == aRecord.Address)
      throw EFormRule(FormatNumber(rsDevicesOnAirAddressExists, aRecord.Address, bound->Name()));
  }
  const TDeviceClassInfo* deviceClass = aRecord.DeviceClass();
  if (deviceClass == nullptr) return nullptr;
  std::unique_ptr<TDevice> device = deviceClass->Create();
  // The address keeps clients of one model apart: common name "X" at address 17 gives "X <17>".
  device->SetName(aRecord.CommonName() + " <" + std::to_string(aRecord.Address) + ">");
  auto terminal = std::make_shared<TCommunicationTerminalMRLInternal>();
  // The link to the source is kept as its GUID, not as a pointer to the device.
  terminal->SetDataSource(FSource.GUID());
  terminal->SetClientAddress(aRecord.Address);
  device->SetCommunicationTerminal(terminal);
  device->SetTechNumber(FreeTechNumber());
  // Starts at the shortest period the class allows over an internal terminal; aEdit can still
  // change it before the device is added.
  device->SetPollPeriod(deviceClass->MinimalPollPeriod(TCommunicationTerminalMRLInternal::StaticClass()));
  device->SetWriteStatistic(true);
  return device;
}

TDevice* TDataSourceClientsModel::AddSelected(const std::function<bool(TDevice&)>& aEdit) {
  if (FSelected < 0 || FSelected >= static_cast<int>(FRecords.size())) return nullptr;
  // The window and the user's rights are checked before anything is built, so a refusal leaves no
  // device behind and the settings are not shown in vain.
  TDevicesTreeFrameModel* window = TargetWindow();
  if (window == nullptr) throw EFormRule(LoadResString(rsDevicesOnAirNoTree));
  AssertCurrentUserPermission(TUserPermission::upAddDeleteDevices);
  AssertCurrentUserObjectAccessible(window->GUID(), window->Caption());
  const TClientDataPtr record = FRecords[static_cast<std::size_t>(FSelected)];
  std::unique_ptr<TDevice> created = MakeClientDevice(*record);
  // Nothing is registered yet, so on an unknown model, an empty aEdit or Cancel the unique_ptr
  // simply destroys the device.
  if (!created || !aEdit || !aEdit(*created)) return nullptr;
  // Ownership passes to the device list here; the raw pointer serves the remaining steps and the
  // caller.
  TDevice* device = Devices().Add(std::move(created));
  device->SaveDevice();
  if (Journal != nullptr) {
    const std::shared_ptr<TUser> user = TUser::GetCurrent();
    Journal->JournalDeviceAdded(*device, user.get());
  }
  // Attaching comes first because FindNode looks for the device's node, and the tree is saved last
  // so that the new node is in it.
  window->Attach(device);
  window->SetExpandedRecursively(window->FindNode(device), true);
  window->SaveDevicesTree();
  return device;
}

}  // namespace mrl::configui
