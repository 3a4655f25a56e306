#pragma once
// The remote device: stands for one device of another instance of the
// station. Its first good read builds a mirror of the remote channels and
// parameters (their "id" kept as the first word of the local GUIDs); each
// later poll copies the remote values and states into the mirror. It can
// rebuild the mirror on demand and copy the remote stored rows of a period.
//
// How the device reaches the other instance depends on its terminal; each
// terminal kind that can serve a remote device registers a transport (the
// Ethernet terminal here, the MQTT terminal in its own unit). A transport
// only fetches text; the device parses and applies it the same way for all.
#include <atomic>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <vector>

#include "core/Device.h"
#include "core/LanguageManager.h"

namespace mrl {

class TUser;
class ICommunicationTerminalMRLEthernet;

// What a transport fetched for the device.
struct TRemoteFetch {
  bool Success = false;
  // The answer: a protocol answer line when Enveloped ({"success":...,
  // "data":document} or an error answer), else the device document itself,
  // which then carries the data time in its "timestamp".
  std::string Text;
  bool Enveloped = false;
  // The device error when Success is false.
  std::string FailureText;
};

struct TRemoteDeviceTransport {
  TCommunicationTerminalClass TerminalClass = nullptr;
  // The document of one poll, on the polling thread. aInitialized: the
  // mirror exists (the Ethernet transport then asks for values only).
  TRemoteFetch (*Poll)(ICommunicationTerminal& aTerminal, bool aInitialized) = nullptr;
  // A document with the structure, for SynchronizeStructure.
  TRemoteFetch (*Structure)(ICommunicationTerminal& aTerminal) = nullptr;
  // When a polling thread takes the device / the device leaves it; may be null.
  void (*StartPoll)(ICommunicationTerminal& aTerminal) = nullptr;
  void (*EndPoll)(ICommunicationTerminal& aTerminal) = nullptr;
};

// Appends a transport; the terminal classes of the device type follow the
// order of registration. Call on the main thread at start-up.
void RegisterRemoteDeviceTransport(const TRemoteDeviceTransport& aTransport);
// The transport of the terminal's class; null when none.
const TRemoteDeviceTransport* FindRemoteDeviceTransport(const ICommunicationTerminal* aTerminal);

class TDeviceMRLRemote : public TDevice {
  MRL_DEVICE_CLASS(TDeviceMRLRemote)
 public:
  using TDevice::LoadDevice;
  using TDevice::SaveDevice;
  // Gets a text to show and a whole percentage.
  using TSyncProgress = std::function<void(const std::string& aText, int aPercent)>;
  using TRowProgress = std::function<void(int)>;

  static TDeviceType DeviceType();
  static std::vector<TDeviceAlias> DeviceAliases();

  bool Initialized() const { return FInitialized; }
  void SetInitialized(bool aValue) { FInitialized = aValue; }

  // The terminal as the Ethernet interface; throws "Некорректный интерфейс
  // связи!" for any other terminal.
  ICommunicationTerminalMRLEthernet& CommunicationTerminalMRLEthernet() const;

  bool IsFixed() const override { return true; }
  // The two synchronisations, when the desktop has handed in their forms.
  TDeviceCommands DeviceControlCommands() override;
  bool ReadDevice() override;
  void OnStartPoll(TDeviceCommunicationThread* aDeviceCommunicationThread) override;
  void OnEndPoll() override;
  void SaveDevice(TMemIniFile& aMemIniFile) const override;
  void LoadDevice(const TMemIniFile& aMemIniFile) override;
  void BuildDevice(const TDeviceFeatures& aDeviceFeatures) override;
  void Assign(const TDevice& aDevice) override;

  // The mirror lookups by remote "id".
  TChannel* FindChannelByID(uint32_t aId) const;
  // Measured parameters only.
  TParameter* FindChannelParameterByID(const TChannel& aChannel, uint32_t aId) const;
  TParameter* FindParameterByID(uint32_t aId) const;

  // Builds or updates the mirror from a device document; false (nothing
  // changed) when the text is no JSON; throws for JSON that is no object.
  // The mirror stays within a column budget of its database (the rest is
  // left out and journalled once); a stop of the polling thread ends the
  // build early, with false, and a later call goes on from there.
  // The caller holds the device's monitor.
  bool ParseStructure(const std::string& aDocument);
  // Fetches the structure without a lock, then rebuilds the mirror under the
  // device's monitor; throws with the failure's text. Journals the change.
  void SynchronizeStructure(const TUser* aUser = nullptr);

  // The ARCHIVE row lines of the period through the Ethernet terminal, each
  // handed over as it arrives; false when the exchange failed.
  bool RetrieveStatistic(int64_t aStart, int64_t aEnd, const std::function<void(const std::string&)>& aRow,
                         const TRowProgress& aProgress);
  // Copies the remote rows of the period into the device database, on the
  // caller's thread (a worker; the UI shows aProgress and sets aCancel). The
  // rows are downloaded and parsed into a staging database first; one short
  // transaction then adds those whose time is not stored yet. A cancel or a
  // failure writes nothing. Throws with the failure's text.
  void SynchronizeAndParseStatistic(int64_t aStart, int64_t aEnd, const TSyncProgress& aProgress,
                                    const std::atomic<bool>& aCancel, const TUser* aUser = nullptr);

  // One ARCHIVE row line: its time and the (id, value) pairs whose value is
  // a number in invariant notation (a JSON integer gives an integer, other
  // numbers a double). False for a line that lacks "data", "timestamp" or
  // "parameters"; throws for JSON that is no object.
  struct TStatisticCell {
    uint32_t Id;
    TDatabaseValue Value;
  };
  static bool ParseStatisticRow(const std::string& aLine, int64_t& aTimestamp, std::vector<TStatisticCell>& aCells);

 private:
  // ParseStructure on a document already parsed (a poll has it at hand).
  bool BuildStructure(const nlohmann::json& aDocument);

  bool FInitialized = false;
  bool FStructureCapJournalled = false;
  // The polling thread of the read in progress, so that its stop ends a
  // structure build even once the device has been detached from it.
  const TDeviceCommunicationThread* FReadingThread = nullptr;  // a document beyond the column budget, journalled once
};

// The forms of the control-menu commands; the desktop sets them at start-up
// (main thread), the service sets none and the menu then offers none.
struct TRemoteDeviceCommandForms {
  std::function<void(TDeviceMRLRemote&)> SynchronizeStructure;
  std::function<void(TDeviceMRLRemote&)> SynchronizeStatistic;
};
void SetRemoteDeviceCommandForms(TRemoteDeviceCommandForms aForms);

// Registers the remote device kind, its measured parameter kinds, the
// Ethernet terminal and its transport, once.
void RegisterDeviceMRLRemote();

MRL_RESOURCESTRING(rsRemoteDeviceAliasName, "Удалённый прибор Talvo Mirelon");
MRL_RESOURCESTRING(rsRemoteDeviceAliasDescription, "Любой прибор, опрашиваемый Talvo Mirelon на другом компьютере.");
MRL_RESOURCESTRING(rsRemoteInvalidInterface, "Некорректный интерфейс связи!");
MRL_RESOURCESTRING(rsRemoteConnectionError, "Ошибка связи с удалённым компьютером!");
MRL_RESOURCESTRING(rsRemoteInvalidJSON, "Некорректный JSON!");
MRL_RESOURCESTRING(rsRemoteTimestampNotFound, "Не удалось определить время данных!");
MRL_RESOURCESTRING(rsRemoteInitializeError, "Не удалось инициализировать прибор!");
MRL_RESOURCESTRING(rsRemoteDataFrom, "Данные от %s!");
MRL_RESOURCESTRING(rsRemoteDeviceInactive, "Удалённый прибор не активен!");
MRL_RESOURCESTRING(rsRemoteDeviceStopped, "Опрос удалённого прибора остановлен!");
MRL_RESOURCESTRING(rsRemoteElementNotFound, "Данные этого элемента не найдены на удалённом приборе!");
MRL_RESOURCESTRING(rsRemoteChannelInactive, "Канал удалённого прибора не активен!");
MRL_RESOURCESTRING(rsRemoteParameterInactive, "Параметр канала удалённого прибора не активен!");
MRL_RESOURCESTRING(rsRemoteInvalidValue, "Ошибка получения значения!");
MRL_RESOURCESTRING(rsRemoteStructureChanged, "Структура удалённого прибора изменилась!");
MRL_RESOURCESTRING(rsRemoteUnknownError, "Неизвестная ошибка!");
MRL_RESOURCESTRING(rsRemoteStructureSyncError, "Ошибка синхронизации каналов и параметров!");
MRL_RESOURCESTRING(rsRemoteStructureSynchronized, "Структура каналов и параметров успешно синхронизирована");
MRL_RESOURCESTRING(rsRemoteSynchronizing, "Синхронизация данных...");
MRL_RESOURCESTRING(rsRemoteSyncInterrupted, "Процесс синхронизации данных удалённого прибора прерван пользователем!");
MRL_RESOURCESTRING(rsRemoteSyncError, "Ошибка синхронизации данных!");
MRL_RESOURCESTRING(rsRemoteNoData, "Удалённый прибор не содержит данных за выбранный период!");
MRL_RESOURCESTRING(rsRemoteParsing, "Распознавание данных...");
MRL_RESOURCESTRING(rsRemoteParseError, "Ошибка распознавания данных, полученных от удалённого прибора!");
MRL_RESOURCESTRING(rsRemoteStatisticSynchronized, "Данные прибора успешно синхронизированы с данными его удалённого прототипа");
MRL_RESOURCESTRING(rsRemoteSynchronizeStructureCommand, "Синхронизировать структуру каналов и параметров");
MRL_RESOURCESTRING(rsRemoteSynchronizeStatisticCommand, "Синхронизировать данные измерений");
MRL_RESOURCESTRING(rsRemoteStructureTooLarge,
                   "Структура удалённого прибора слишком велика: отражены не все каналы и параметры!");

}  // namespace mrl
