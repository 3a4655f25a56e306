#pragma once
// The devices-on-air window's rules: the clients a data source (a radio
// modem) hears, read on a worker and listed by address, and a chosen client
// added as a device of its own bound to the source through an internal
// terminal, in the device-tree window that shows the source.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configui/device/FormState.h"
#include "core/ClientData.h"
#include "core/LanguageManager.h"

namespace mrl {
class TDevice;
class IDataSource;
class TDevicesTreeFrameModel;
}  // namespace mrl

namespace mrl::configui {

MRL_RESOURCESTRING(rsDevicesOnAirCaption, "Приборы на связи");
MRL_RESOURCESTRING(rsDevicesOnAirDeviceColumn, "Прибор");
MRL_RESOURCESTRING(rsDevicesOnAirAddressColumn, "Адрес");
MRL_RESOURCESTRING(rsDevicesOnAirDataColumn, "Данные");
MRL_RESOURCESTRING(rsDevicesOnAirTimestampColumn, "Дата/время");
MRL_RESOURCESTRING(rsDevicesOnAirBatteryColumn, "Заряд");
MRL_RESOURCESTRING(rsDevicesOnAirSignalColumn, "Сигнал");
MRL_RESOURCESTRING(rsDevicesOnAirRefresh, "Обновить");
MRL_RESOURCESTRING(rsDevicesOnAirRefreshHint, "Загрузить список из прибора");
MRL_RESOURCESTRING(rsDevicesOnAirAdd, "Добавить");
MRL_RESOURCESTRING(rsDevicesOnAirAddHint, "Добавить выделенный прибор в список");
MRL_RESOURCESTRING(rsDevicesOnAirCount, "Приборов: %d");
MRL_RESOURCESTRING(rsDevicesOnAirReadError, "Ошибка связи!");
MRL_RESOURCESTRING(rsDevicesOnAirReading, "Чтение списка приборов на связи...");
MRL_RESOURCESTRING(rsDevicesOnAirAddressExists, "Прибор с адресом %d уже присутствует в списке под именем \"%s\"!");
MRL_RESOURCESTRING(rsDevicesOnAirNoTree,
                   "Прибор-источник данных не показан ни в одном окне списка устройств, добавить прибор некуда!");

// Dark goldenrod: an address some device is bound to already.
inline constexpr uint32_t kTextTaken = 0xFFB8860Bu;

class TDataSourceClientsModel {
 public:
  // A number drawn from [aLow, aHigh].
  using TRandom = std::function<uint32_t(uint32_t aLow, uint32_t aHigh)>;
  // What a read gave: the records, or failure.
  struct TRead {
    bool Success = false;
    TClientDataArray Records;
  };

  // aSource is the data source as a device (it must implement IDataSource).
  explicit TDataSourceClientsModel(TDevice& aSource);

  TDevice& Source() const { return FSource; }
  void SetRandom(TRandom aRandom) { FRandom = std::move(aRandom); }

  // The exchange with the source: any thread, touches nothing of the model
  // (the source keeps its port to one exchange at a time).
  static TRead ReadDevicesOnAir(IDataSource& aSource);
  // The read's result into the list, sorted by address; main thread.
  void Apply(TRead aRead);

  static std::vector<std::string> Columns();
  const TClientDataArray& Records() const { return FRecords; }
  // The six cell texts of a row.
  std::vector<std::string> Row(int aRow) const;
  const std::string& ResultText() const { return FResultText; }

  void Select(int aRow) { FSelected = aRow; }
  int Selected() const { return FSelected; }
  // A device is bound to the row's client already.
  bool Bound(int aRow) const;
  bool AddEnabled() const;
  TViewState ViewState() const;

  // The window the new device goes to: the one that shows the source, else
  // the start-up window of devices no other window shows; null when neither.
  TDevicesTreeFrameModel* TargetWindow() const;
  // Adds the selected client: checks the window and the user's rights (each
  // refusal throws with its message), builds the device, lets aEdit show its
  // common settings (true: OK), then lists, saves, journals and attaches it.
  // Null when nothing was added (no row, unknown model, Cancel).
  TDevice* AddSelected(const std::function<bool(TDevice&)>& aEdit);
  // The device for a record, bound to the source; null for a client of
  // unknown model. Throws EFormRule when a device is bound to its address.
  std::unique_ptr<TDevice> MakeClientDevice(const TClientData& aRecord) const;

 private:
  std::string FreeTechNumber() const;

  TDevice& FSource;
  TClientDataArray FRecords;
  std::string FResultText;
  int FSelected = -1;
  TRandom FRandom;
};

}  // namespace mrl::configui
