#pragma once
// A device whose parameters are items of an OPC DA server: polling builds a
// group of the active OPC parameters, each poll reads them from the
// server's cache, a shutdown notice of the server stops the polling, and
// the server's history can be downloaded into the device's database.
//
// Threads: the in-process server's objects live on the main thread, so the
// group is made and let go there (CallOnMainThread); a poll reads it on the
// polling thread, and the group answers from its cache. Another program's
// OPC UA server is read on the polling thread itself over the device's own
// session, which a broken link closes and the next poll opens again; the
// history download makes a session of its own on its worker.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "communication/TalvoDeviceUserInterface.h"
#include "core/Device.h"
#include "core/LanguageManager.h"
#include "opcserver/client/OPCClientTerminal.h"
#include "opcserver/client/OPCParameters.h"

namespace mrl::opc {

class TDeviceOPCShutdownSink;

class TDeviceOPC : public TDevice {
  MRL_DEVICE_CLASS(TDeviceOPC)
 public:
  TDeviceOPC();
  ~TDeviceOPC() override;
  static TDeviceType DeviceType();
  static std::vector<TDeviceAlias> DeviceAliases();

  // Throws std::runtime_error "Некорректный интерфейс связи!" for another terminal.
  TCommunicationTerminalOPC& CommunicationTerminalOPC() const;
  // The measured parameters that are OPC parameters and active, in order.
  std::vector<TOPCParameter*> ActiveOPCParameters() const;

  bool IsFixed() const override { return false; }
  void BuildDevice(const TDeviceFeatures& aDeviceFeatures) override;
  void OnStartPoll(TDeviceCommunicationThread* aDeviceCommunicationThread) override;
  bool ReadDevice() override;
  void OnEndPoll() override;
  // The server's shutdown notice: journalled, the device in error, polling stopped.
  void ShutdownRequest(const std::string& aReason);
  // The control menu: the inherited items, then the history download.
  TDeviceCommands DeviceControlCommands() override;
  // The history download of the menu: the period asked (today by default),
  // then the download on a worker behind the progress window with Cancel,
  // its outcome shown at the end. Main thread; returns at once.
  void ReadHistorianDataMenuItemClick();

  // The server's raw history of the active OPC parameters from aStart to
  // aEnd (Unix ms) into the database as automatic statistic. False when
  // some parameter was not read; throws on failure or when cancelled
  // (nothing of a cancelled write stays). aProgress may be null.
  bool DownloadHistorianData(int64_t aStart, int64_t aEnd, IProgress* aProgress);

  uint32_t OPCGroupHandle() const { return FOPCGroupHandle; }

  // One value of a history answer, whichever server gave it: the instant,
  // the quality as the HDA reader gives it (the raw flag in the upper 16
  // bits, the DA quality in the lower) and the value.
  struct THistoryValue {
    int64_t TimeMs = 0;
    uint32_t Quality = 0;
    enum class TKind : uint8_t { None, Real, Integer } Kind = TKind::None;
    double Real = 0.0;
    int64_t Integer = 0;
  };

 private:
  bool ReadDeviceUa();
  struct THistoryAnswer;
  void GatherHistoryInProcess(int64_t aStart, int64_t aEnd, THistoryAnswer& aAnswer);
  void GatherHistoryUa(int64_t aStart, int64_t aEnd, IProgress* aProgress, THistoryAnswer& aAnswer);

  struct THDAHandle {
    TOPCParameter* Parameter;
    uint32_t Handle;
  };
  std::vector<THDAHandle> GetHDAItemHandles(const std::vector<TOPCParameter*>& aParameters);
  void ReleaseHDAItemHandles(const std::vector<uint32_t>& aHandles);
  void StartPollOnMainThread();
  void EndPollOnMainThread();

  uint32_t FOPCGroupHandle = 0;
  com::ComPtr<IOPCItemMgt> FOPCItemMgt;
  com::ComPtr<IOPCSyncIO> FOPCSyncIO;
  uint32_t FShutdownRequestConnectionPointCookie = 0xFFFFFFFF;
  com::ComPtr<TDeviceOPCShutdownSink> FShutdownSink;
  // The OPC UA session of the polls: made by the start of polling, used by
  // the polling thread, aborted by the end of polling (from its own thread).
  std::mutex FUaSessionLock;
  std::shared_ptr<ua::TUaClientSession> FUaSession;
};

// The DA quality of an OPC UA status code (severity, sub-status, limit
// bits); false for a bad code that has no DA quality (an item error).
bool UaStatusToOPCQuality(uint32_t aStatus, uint16_t& aQuality);

void RegisterOPCClientClasses();

MRL_RESOURCESTRING(rsOPCInvalidCommunicationInterface, "Некорректный интерфейс связи!");
MRL_RESOURCESTRING(rsOPCServerShutdown,
                   "Опрос прибора остановлен, так как OPC-сервер сообщил о прекращении работы (%s)!");
MRL_RESOURCESTRING(rsOPCAddItemFailed, "Не удалось добавить OPC-параметр %s в группу (%08x)!");
MRL_RESOURCESTRING(rsOPCNoShutdown, "Не удалось получить интерфейс IOPCShutdown!");
MRL_RESOURCESTRING(rsOPCBadQuality, "Плохое качество (%02x)!");
MRL_RESOURCESTRING(rsOPCUncertainQuality, "Неопределённое качество (%02x)!");
MRL_RESOURCESTRING(rsOPCReadError, "Ошибка чтения (%08x)!");
MRL_RESOURCESTRING(rsOPCEveryParameterFailed, "Опрос всех параметров завершился с ошибкой!");
MRL_RESOURCESTRING(rsOPCSomeParametersFailed, "Опрос некоторых параметров завершился с ошибкой");
MRL_RESOURCESTRING(rsOPCReadHistorianData, "Загрузить архивные данные");
MRL_RESOURCESTRING(rsOPCHistorianPeriodCaption, "Временной период");
MRL_RESOURCESTRING(rsOPCHistorianPeriodPrompt, "Укажите период времени, за который необходимо загрузить данные");
MRL_RESOURCESTRING(rsOPCHistorianDownloading, "Загрузка архивных данных...");
MRL_RESOURCESTRING(rsOPCHistorianProcessing, "Обработка полученных архивных данных...");
MRL_RESOURCESTRING(rsOPCHistorianWriting, "Запись архивных данных в базу данных...");
MRL_RESOURCESTRING(rsOPCHistorianCancelled, "Процесс загрузки архивных данных прерван пользователем!");
MRL_RESOURCESTRING(rsOPCNoHDASyncRead,
                   "OPC-сервер не поддерживает интерфейс загрузки архивных данных IOPCHDA_SyncRead!");
MRL_RESOURCESTRING(rsOPCNoHDAHandles, "Не удалось получить OPC-дескрипторы параметров на сервере!");
MRL_RESOURCESTRING(rsOPCHistorianDone, "Загрузка архивных данных успешно завершёна");
MRL_RESOURCESTRING(rsOPCHistorianPartlyDone, "Загрузка архивных данных завершёна, но не для всех параметров успешно!");
// The message a download ends with: done, or done but not for every parameter.
std::string HistorianDownloadMessage(bool aComplete);
MRL_RESOURCESTRING(rsOPCDeviceAliasName, "Прибор из OPC-сервера");
MRL_RESOURCESTRING(rsOPCDeviceAliasDescription, "Прибор из OPC-сервера (технология OPC Data Access).");

}  // namespace mrl::opc
