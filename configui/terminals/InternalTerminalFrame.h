#pragma once
// The frame of the internal terminal: the device of this station that
// relays the readings (a data source such as the radio modem), the client
// address the device takes, and whether only the newest record of a poll
// is used. The clients the source hears can be listed to pick an address.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "configui/terminals/TerminalFrameKit.h"
#include "core/ClientData.h"
#include "platform/Guid.h"

namespace mrl {
class TDevice;
class IDataSource;
}  // namespace mrl

namespace mrl::configui {

MRL_RESOURCESTRING(rsInternalDataSource, "Источник данных");
MRL_RESOURCESTRING(rsInternalDevicesOnAir, "Клиентские приборы источника данных");
MRL_RESOURCESTRING(rsInternalClientAddress, "Адрес клиентского прибора");
MRL_RESOURCESTRING(rsInternalAddressRestricted, "Прибор с таким адресом уже существует!");
MRL_RESOURCESTRING(rsInternalKeepOnlyLastData, "Обрабатывать только последние данные прибора");
MRL_RESOURCESTRING(rsInternalKeepOnlyLastDataHint, "Будут использоваться только последние данные клиентского прибора");
MRL_RESOURCESTRING(rsInternalNotADataSource, "Выбранный прибор не является источником данных!");
MRL_RESOURCESTRING(rsInternalReadError, "Ошибка получения списка приборов источника данных!");
MRL_RESOURCESTRING(rsInternalDevicesCaption, "Приборы источника данных");
MRL_RESOURCESTRING(rsInternalColumnDevice, "Прибор");
MRL_RESOURCESTRING(rsInternalColumnAddress, "Адрес");
MRL_RESOURCESTRING(rsInternalColumnData, "Данные");
MRL_RESOURCESTRING(rsInternalColumnDateTime, "Дата/время");

class TCommunicationTerminalMRLInternalSettingsFrame : public TTerminalSettingsFrameModel {
 public:
  void GetSettings(const TCommunicationTerminal& aTerminal) override;
  void SetSettings(TCommunicationTerminal& aTerminal) override;
  void ApplyRestrictions(TCommunicationTerminalClass aClass, ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void ApplyRestrictions(const TCommunicationTerminal& aTerminal,
                         ICommunicationTerminalSettingsFrameHelper* aHelper) override;
  void AdjustForMultiple() override { FMultiple = true; }
  bool FindDevicesProcedurePresent(TCommunicationTerminalClass) override { return false; }
  void FindDevices(const TFoundDevice&) override {}
  bool ValidateSettings() override;
  TViewState ViewState() const override;

  // The chosen source (null: none); looked up in the device list each time,
  // so a deleted source reads as none.
  TDevice* DataSource() const;
  void SetDataSource(TDevice* aDevice);
  // The address as typed (any text; only an integer is checked).
  void SetClientAddressText(const std::string& aText) { FAddressText = aText; }
  const std::string& ClientAddressText() const { return FAddressText; }
  void SetKeepOnlyLastData(bool aValue) { FKeepOnlyLastData = aValue; }
  bool AddressRestricted() const;

  // The devices the source picker offers: every data source of the list.
  static std::vector<TDevice*> DataSourceDevices();
  // The clients the source hears, by address, as the picker shows them;
  // throws with the user's text. Talks to the source: call on a worker.
  static TClientDataArray DevicesOnAir(TDevice* aSource);
  static std::vector<std::string> DevicesOnAirColumns();
  static std::vector<std::vector<std::string>> DevicesOnAirRows(const TClientDataArray& aRecords);
  void PickClient(const TClientData& aRecord) { FAddressText = std::to_string(aRecord.Address); }

 private:
  TGUID FDataSource;
  std::string FAddressText = "1";
  bool FKeepOnlyLastData = false;
  bool FMultiple = false;
  std::map<TGUID, std::vector<int>> FRestrictedAddresses;
};

void RegisterInternalTerminalSettingsFrame();

}  // namespace mrl::configui
