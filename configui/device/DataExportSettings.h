#pragma once
// Whether a device (or each device of a group) publishes its document to the
// exporter's MQTT broker after every poll, and with which quality of service.
// A device read from that same broker may not export.
#include <vector>

#include "configui/device/FormState.h"
#include "core/Device.h"
#include "core/LanguageManager.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsExportCaption, "Настройки экспорта данных");
MRL_RESOURCESTRING(rsExportGroupCaption, "Настройки экспорта данных группы приборов");
MRL_RESOURCESTRING(rsExportMQTT, "Отправлять данные на MQTT-брокер");
MRL_RESOURCESTRING(rsExportQoS, "QoS посылаемых сообщений");
MRL_RESOURCESTRING(rsExportNotAllowed, "Получение и экспорт данных на один и тот же MQTT-брокер невозможны!");

class TDataExportSettingsModel {
 public:
  // One device: its values; a device that may not export shows export off
  // and the check box disabled.
  void Load(const TDevice& aDevice);
  // A group starts unchecked with QoS 0; the hint shows when a member may
  // not export.
  void Load(const std::vector<TDevice*>& aDevices);
  void Store(TDevice& aDevice) const;
  // Only the members that may export change.
  void Store(const std::vector<TDevice*>& aDevices) const;

  void SetExport(bool aValue) { FExport = aValue && FAllowed; }
  // 0 to 2.
  void SetQoS(int aValue) { FQoS = aValue < 0 ? 0 : aValue > 2 ? 2 : aValue; }
  bool Export() const { return FExport; }
  int QoS() const { return FQoS; }
  bool Valid() const { return true; }
  TViewState ViewState() const;

 private:
  bool FExport = false;
  int FQoS = 0;
  bool FAllowed = true;
  bool FHint = false;
};

}  // namespace mrl::configui
