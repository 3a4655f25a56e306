/*
 * Holds the editable state behind the internal terminal's settings and turns it into control
 * states for the view. GetSettings copies a terminal into the fields, ApplyRestrictions loads the
 * addresses taken under each source, ViewState reads both, and SetSettings writes the fields back.
 * The source is held as a GUID and resolved through DataSource at each use, so the caption, the
 * clash check and the validation follow the current device list. The on-air listing stands apart
 * from that state: its functions fetch the client records, sort them and format them as rows.
 */
#include "configui/terminals/InternalTerminalFrame.h"

#include <algorithm>
#include <stdexcept>

#include "communication/InternalTerminal.h"
#include "configui/tree/TerminalUsage.h"
#include "core/Device.h"
#include "core/PollingThread.h"
#include "instruments/ClientRecords.h"
#include "windows/TextReport.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsInternalDataSource, "Data source"},
    {&rsInternalDevicesOnAir, "Client devices of the data source"},
    {&rsInternalClientAddress, "Client device address"},
    {&rsInternalAddressRestricted, "A device with this address already exists!"},
    {&rsInternalKeepOnlyLastData, "Process only the lastest device data"},
    {&rsInternalKeepOnlyLastDataHint, "Only the latest data of the client device will be used"},
    {&rsInternalNotADataSource, "Selected device is not a data source!"},
    {&rsInternalReadError, "Error getting device list from the data source!"},
    {&rsInternalDevicesCaption, "Devices from the data source"},
    {&rsInternalColumnDevice, "Device"},
    {&rsInternalColumnAddress, "Address"},
    {&rsInternalColumnData, "Data"},
    {&rsInternalColumnDateTime, "Datetime"},
};

}  // namespace

TDevice* TCommunicationTerminalMRLInternalSettingsFrame::DataSource() const {
  return FDataSource.IsEmpty() ? nullptr : FindDevice(FDataSource);
}

// Keeps the GUID and not the pointer, so the frame never holds a pointer to a device that has
// since been deleted.
void TCommunicationTerminalMRLInternalSettingsFrame::SetDataSource(TDevice* aDevice) {
  FDataSource = aDevice != nullptr ? aDevice->GUID() : TGUID{};
}

void TCommunicationTerminalMRLInternalSettingsFrame::GetSettings(const TCommunicationTerminal& aTerminal) {
  const auto* terminal = dynamic_cast<const TCommunicationTerminalMRLInternal*>(&aTerminal);
  if (terminal == nullptr) return;
  // A source that has left the device list is dropped here, so the frame shows no source and a
  // later SetSettings does not write the old GUID back.
  SetDataSource(FindDevice(terminal->DataSource()));
  FAddressText = std::to_string(terminal->ClientAddress());
  FKeepOnlyLastData = terminal->KeepOnlyLastData();
}

void TCommunicationTerminalMRLInternalSettingsFrame::SetSettings(TCommunicationTerminal& aTerminal) {
  auto* terminal = dynamic_cast<TCommunicationTerminalMRLInternal*>(&aTerminal);
  if (terminal == nullptr) return;
  const TDevice* source = DataSource();
  terminal->SetDataSource(source != nullptr ? source->GUID() : TGUID{});
  long long address = 0;
  // Text that is not an integer leaves the terminal's address as it was. The clamp comes before
  // the narrowing cast, so 70000 is stored as 65535.
  if (ParseInteger(FAddressText, address)) terminal->SetClientAddress(static_cast<int32_t>(std::clamp(address, 0LL, 65535LL)));
  terminal->SetKeepOnlyLastData(FKeepOnlyLastData);
}

void TCommunicationTerminalMRLInternalSettingsFrame::ApplyRestrictions(TCommunicationTerminalClass,
                                                                       ICommunicationTerminalSettingsFrameHelper* aHelper) {
  // Starting from empty makes a second call replace the lists instead of adding to them, and a
  // null helper then means that nothing is restricted.
  FRestrictedAddresses.clear();
  if (aHelper == nullptr) return;
  for (auto& [source, addresses] : aHelper->TCommunicationTerminalMRLInternal_RestrictedAddresses())
    for (int address : addresses) FRestrictedAddresses[source].push_back(address);
}

void TCommunicationTerminalMRLInternalSettingsFrame::ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                                                                       ICommunicationTerminalSettingsFrameHelper* aHelper) {
  // The class overload clears and refills the lists, so it must run before the terminal's own
  // address is taken out. Without that removal an edited terminal would clash with itself: with 1
  // and 5 taken under its source and 5 its own, only 1 should stay restricted.
  ApplyRestrictions(aTerminal.ClassType(), aHelper);
  if (const auto* terminal = dynamic_cast<const TCommunicationTerminalMRLInternal*>(&aTerminal))
    RemoveOne(FRestrictedAddresses[terminal->DataSource()], static_cast<int>(terminal->ClientAddress()));
}

// Looks only at the list of the chosen source, so the same address under two sources is no clash.
// With no source, or with text that does not parse, there is nothing to compare and the answer is
// false.
bool TCommunicationTerminalMRLInternalSettingsFrame::AddressRestricted() const {
  const TDevice* source = DataSource();
  long long address = 0;
  if (source == nullptr || !ParseInteger(FAddressText, address)) return false;
  const auto it = FRestrictedAddresses.find(source->GUID());
  return it != FRestrictedAddresses.end() && Holds(it->second, static_cast<int>(address));
}

// The cast gives null both for a missing source and for a device that does not implement
// IDataSource, so either one fails. An address clash is not tested here; ViewState marks it.
bool TCommunicationTerminalMRLInternalSettingsFrame::ValidateSettings() {
  return dynamic_cast<IDataSource*>(DataSource()) != nullptr;
}

TViewState TCommunicationTerminalMRLInternalSettingsFrame::ViewState() const {
  TViewState s;
  const TDevice* source = DataSource();
  s["DataSourceLabel"].Text = LoadResString(rsInternalDataSource);
  s["DataSourceButton"].Text =
      source != nullptr ? FormatTexts("%s {%s}", {source->Name(), source->TechNumber()}) : std::string();
  s["DevicesOnAirSpeedButton"].Text = LoadResString(rsInternalDevicesOnAir);
  s["DevicesOnAirSpeedButton"].Enabled = source != nullptr;
  s["ClientAddressLabel"].Text = LoadResString(rsInternalClientAddress);
  s["ClientAddressSpinBox"].Text = FAddressText;
  const bool restricted = AddressRestricted();
  s["ClientAddressSpinBox"].Color = InUseColor(restricted);
  s["AddressRestrictedHintLabel"].Text = LoadResString(rsInternalAddressRestricted);
  // The address controls are hidden when several terminals are set up at once, so the hint must be
  // hidden with them even if the clash test is true.
  s["AddressRestrictedHintLabel"].Visible = restricted && !FMultiple;
  s["ClientAddressLabel"].Visible = !FMultiple;
  s["ClientAddressSpinBox"].Visible = !FMultiple;
  s["KeepOnlyLastDataCheckBox"].Text = LoadResString(rsInternalKeepOnlyLastData);
  s["KeepOnlyLastDataCheckBox"].Checked = FKeepOnlyLastData;
  return s;
}

std::vector<TDevice*> TCommunicationTerminalMRLInternalSettingsFrame::DataSourceDevices() {
  std::vector<TDevice*> sources;
  for (TDevice* device : Devices().Snapshot())
    if (dynamic_cast<IDataSource*>(device) != nullptr) sources.push_back(device);
  return sources;
}

TClientDataArray TCommunicationTerminalMRLInternalSettingsFrame::DevicesOnAir(TDevice* aSource) {
  // A null aSource ends in the same error as a device that is no data source.
  auto* source = dynamic_cast<IDataSource*>(aSource);
  if (source == nullptr) throw std::runtime_error(LoadResString(rsInternalNotADataSource));
  TClientDataArray records;
  if (!source->ReadDevicesOnAir(records)) throw std::runtime_error(LoadResString(rsInternalReadError));
  // The comparator below dereferences both records, so null entries have to go before the sort.
  records.erase(std::remove(records.begin(), records.end(), nullptr), records.end());
  // The stable sort keeps records with equal addresses in the order the source gave them.
  std::stable_sort(records.begin(), records.end(), [](const TClientDataPtr& a, const TClientDataPtr& b) {
    return ClientDataAddressCompare(*a, *b) < 0;
  });
  return records;
}

std::vector<std::string> TCommunicationTerminalMRLInternalSettingsFrame::DevicesOnAirColumns() {
  return {LoadResString(rsInternalColumnDevice), LoadResString(rsInternalColumnAddress),
          LoadResString(rsInternalColumnData), LoadResString(rsInternalColumnDateTime)};
}

// The cells must stay in the order of DevicesOnAirColumns: device, address, data, time. Each
// record is dereferenced, so the array must hold no nulls, as is the case for the result of
// DevicesOnAir.
std::vector<std::vector<std::string>> TCommunicationTerminalMRLInternalSettingsFrame::DevicesOnAirRows(
    const TClientDataArray& aRecords) {
  std::vector<std::vector<std::string>> rows;
  for (const TClientDataPtr& r : aRecords)
    rows.push_back({r->CommonName(), std::to_string(r->Address),
                    FormatTexts("%s, %s, %s", {r->FormatMeasures(), FormatBattery(*r), FormatSignal(*r)}),
                    UnixMsToLocalText(r->Timestamp)});
  return rows;
}

void RegisterInternalTerminalSettingsFrame() {
  RegisterCommunicationTerminalSettingsFrame(TCommunicationTerminalMRLInternal::StaticClass(), [] {
    return std::make_unique<TCommunicationTerminalMRLInternalSettingsFrame>();
  });
}

}  // namespace mrl::configui
