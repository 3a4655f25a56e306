#pragma once
// The base of every instrument model of the maker: the firmware version read
// through the identification request, the one-time initialisation on the
// first successful poll (kept in the device file), the model operations for
// stored statistics, record period and clock with the commands that drive
// them, and helpers for the models.
//
// Threads: ReadDevice, ReadVersion, EnsureVersion and InitializeDevice run on
// the polling thread under the device's monitor. The commands start on the
// main thread and hand their work to a worker thread; the worker reaches the
// main thread only through Synchronize. A device outlives the workers of its
// commands: while one runs, its progress window keeps the user from deleting
// the device. The version fields are plain
// integers written by both with values read from the same instrument.
//
// The database: a download holds the monitor of the device's connection from
// the start of its transaction to its commit or rollback, so statements of
// the polling thread wait and never join the download's transaction.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "communication/TalvoTerminal.h"
#include "core/Device.h"
#include "core/LanguageManager.h"
#include "core/TalvoParameter.h"

namespace mrl {

using TTalvoBytes = std::vector<uint8_t>;
// Receives a running count or a percentage; throws to end the command (the
// user cancelled).
using TTalvoProgressCallback = std::function<void(int)>;

// A model operation that the model does not implement was called.
class EAbstractError : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

// An item of the statistic commands that a model can show, hide or
// re-caption.
struct TTalvoCommandItem {
  const TResourceString* Caption = nullptr;
  bool Visible = true;
};

class TTalvoDevice : public TDevice {
 public:
  using TDevice::LoadDevice;
  using TDevice::SaveDevice;

  // Versions unknown (-1), not initialised.
  TTalvoDevice();
  ~TTalvoDevice() override;

  // The model fixes its channels and parameters.
  bool IsFixed() const override { return true; }
  // Reads the version when unknown (its result is not used), then answers
  // true when initialised, else InitializeDevice. Models call it first in
  // their ReadDevice and go on only when it returns true.
  bool ReadDevice() override;
  // Versions back to unknown, so the first poll after a start reads them.
  void OnStartPoll(TDeviceCommunicationThread* aDeviceCommunicationThread) override;
  // "Initialized" in section "TalvoDevice", after every key of the base.
  void SaveDevice(TMemIniFile& aMemIniFile) const override;
  void LoadDevice(const TMemIniFile& aMemIniFile) override;
  // Nothing until the device is initialised.
  void InitializeDatabase() override;
  void Assign(const TDevice& aDevice) override;

  // The terminal as the maker's terminal; throws std::runtime_error with
  // "Некорректный интерфейс связи!" for a terminal of another kind.
  ICommunicationTerminalTalvo& CommunicationTerminalTalvo() const;

  // The identification read into the version fields (each -1 without a
  // revision); false, changing nothing, when the terminal is of another kind
  // or the identification fails.
  bool ReadVersion();
  // True when both versions are known, reading them first when either is
  // not.
  bool EnsureVersion();

  bool Initialized() const { return FInitialized; }
  int MajorVersion() const { return FMajorVersion; }
  int MinorVersion() const { return FMinorVersion; }

  // The one-time initialisation. Models build or check their channels and
  // parameters, then call this base, which marks the device initialised,
  // creates its database, saves the device file, attaches the visual
  // delegates and prepares the calculated parameters.
  virtual bool InitializeDevice();

  // Model operations; a model overrides those its instrument supports (the
  // base throws EAbstractError). Progress callbacks get percentages 0-100
  // unless stated otherwise; the parse operations run inside the command's
  // transaction and store rows with WriteToDatabaseDownload.
  virtual bool LoadSDCardStatistic(const std::string& aPath, TTalvoBytes& aData,
                                   const TTalvoProgressCallback& aProgress);
  virtual bool ParseSDCardStatistic(const std::string& aPath, const TTalvoBytes& aData,
                                    const TTalvoProgressCallback& aProgress);
  // Empty data with true: the memory holds no statistic.
  virtual bool DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed,
                                 const TTalvoProgressCallback& aProgress);
  virtual bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress);
  // Milliseconds.
  virtual bool ReadStatisticPeriod(int32_t& aPeriod);
  virtual bool WriteStatisticPeriod(int32_t aPeriod);
  virtual bool SynchronizeClock();
  virtual bool ClearStatistic();
  virtual bool DownloadStore(TTalvoBytes& aData, const TTalvoProgressCallback& aProgress);
  virtual bool ParseStore(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress);
  virtual bool ClearStore();
  // The smallest record period the user may set, in ms.
  virtual int32_t MinimalStatisticPeriod() const { return 5000; }
  // A model without a clock: the clear commands skip their clock step.
  virtual bool HasClock() const { return true; }
  // Whether the model writes its statistic to an SD card (a class function:
  // models hide it; callers without an instance use TalvoDeviceHasSDCard).
  static bool HasSDCard() { return false; }

  // The maker's parameters whose Address is one of aAddresses, in
  // parameter-list order, each once; the area is not compared.
  std::vector<TTalvoParameter*> FindTalvoParameters(const std::vector<int32_t>& aAddresses) const;
  // The instrument clock value of the computer's local time: seconds,
  // minutes, hours, day, month, year - 2000.
  static TTalvoBytes TalvoTimeNow();

  // The standard statistic commands, in menu order, appended to aCommands;
  // models call it from DeviceControlCommands after the inherited call.
  void CreateStatisticMenuItems(TDeviceCommands& aCommands);

  // Commands (main thread). Each asks first; the work runs on a worker.
  void DownloadAndParseStatistic(bool aTreatAsOverflowed);
  void DownloadAndParseStore();
  void RestoreStatisticMenuItemClick() { DownloadAndParseStatistic(true); }
  void DownloadStatisticMenuItemClick() { DownloadAndParseStatistic(false); }
  void DownloadManualStatisticMenuItemClick() { DownloadAndParseStore(); }
  void SetWritePeriodMenuItemClick();
  void SynchronizeDateTimeMenuItemClick();
  void ResetStatisticMenuItemClick();
  void ResetManualStatisticMenuItemClick();
  // Reads and stores the statistic of an SD card on a worker: aPath is a
  // statistic file or the root of a raw card. No question, no clear step.
  void ReadAndParseStatistic(const std::string& aPath);
  // The device's own SD-card command: chooses drive and file with the user
  // (ChooseSDCardStatisticPath), then ReadAndParseStatistic.
  void ReadStatisticFromSDCard();
  // Writes the downloaded bytes to the debug folder; nothing for no bytes.
  // Throws when the file cannot be written.
  void DumpRawData(const TTalvoBytes& aData) const;
  // The dump file of a download made at aUnixMs: the user's data folder plus
  // "talvomirelon/debug/" and "name_technumber_ddmmyyyy-hhnnss.raw".
  std::string DumpRawDataFileName(int64_t aUnixMs) const;

 protected:
  // Reads aCount bytes of area aMem from aAddr through the terminal in pieces
  // of aChunk bytes, reporting the share done in percent after each. False as
  // soon as a piece fails; aData then holds the pieces read before it.
  bool ReadMemoryRange(char aMem, uint32_t aAddr, uint32_t aCount, uint32_t aChunk, TTalvoBytes& aData,
                       const TTalvoProgressCallback& aProgress);

  // A command's work on a worker behind a cancellable progress window
  // titled with the device's name: aWork's progress callback shows aLabel
  // and the percentage, and throws aCancelled once Cancel is pressed. The
  // text aWork returns goes to aDone on the main thread, after the window
  // has closed; an exception ends the worker and is reported as any
  // command thread's.
  void StartTextCommand(const TResourceString& aLabel, const TResourceString& aCancelled,
                        std::function<std::string(const TTalvoProgressCallback&)> aWork,
                        std::function<void(const std::string&)> aDone);

  bool FInitialized = false;
  int FMajorVersion = -1;
  int FMinorVersion = -1;

  TTalvoCommandItem FRestoreStatisticMenuItem;
  TTalvoCommandItem FDownloadStatisticMenuItem;
  TTalvoCommandItem FDownloadManualStatisticMenuItem;
  TTalvoCommandItem FSetWritePeriodMenuItem;
  TTalvoCommandItem FSynchronizeDateTimeMenuItem;
  TTalvoCommandItem FResetStatisticMenuItem;
  TTalvoCommandItem FResetManualStatisticMenuItem;

 private:
  // A statistic download (automatic or store) on a worker thread.
  struct TDownloadTexts;
  void StartDownload(const TDownloadTexts& aTexts, bool aTreatAsOverflowed, bool aStore);
  // A question, then model operations on a worker, stopping at the first
  // false.
  void StartMemoryCommand(const TResourceString& aQuestion, const TResourceString& aLabel,
                          std::vector<std::function<bool()>> aOperations, const TResourceString& aError,
                          const TResourceString& aWhat, const TResourceString& aDone);
};

// The SD-card answer of a registered maker's model class; false for other
// classes.
bool TalvoDeviceHasSDCard(TDeviceClass aClass);
// Registers a maker's model class with the device-class registry and keeps
// its HasSDCard answer.
void RegisterTalvoDeviceClass(TDeviceClass aClass, bool (*aHasSDCard)());
template <class T>
void RegisterTalvoDeviceClass() {
  RegisterTalvoDeviceClass(T::StaticClass(), &T::HasSDCard);
}

// Whether downloads write their raw bytes to the debug folder: the
// "dumpstatistic" switch of the command line ("-" or "/", any letter case),
// unless set otherwise.
bool DumpStatisticEnabled();
void SetDumpStatisticEnabled(bool aEnabled);

// Waits, draining the main-thread queue, until every command worker has
// ended; false when aTimeoutMs passed first.
bool WaitForTalvoDeviceCommands(int64_t aTimeoutMs);

MRL_RESOURCESTRING(rsRestoreStatistic,
                   "Восстановить данные автоматической статистики из внутренней памяти прибора");
MRL_RESOURCESTRING(rsDownloadStatistic, "Загрузить данные автоматической статистики из внутренней памяти прибора");
MRL_RESOURCESTRING(rsDownloadManualStatistic, "Загрузить данные ручной статистики из внутренней памяти прибора");
MRL_RESOURCESTRING(rsSetWritePeriod, "Установить период записи во внутреннюю память прибора");
MRL_RESOURCESTRING(rsSetWritePeriodRadio,
                   "Установить период записи во внутреннюю память прибора (период передачи данных по радио)");
MRL_RESOURCESTRING(rsSynchronizeDateTime, "Синхронизировать дату/время в приборе");
MRL_RESOURCESTRING(rsResetStatistic, "Очистить данные автоматической статистики во внутренней памяти прибора");
MRL_RESOURCESTRING(rsResetManualStatistic, "Очистить данные ручной статистики во внутренней памяти прибора");
MRL_RESOURCESTRING(rsReadStatisticFromSDCard, "Прочитать статистику с SD-карты");

MRL_RESOURCESTRING(rsSDCardDownloading, "Загрузка данных (%d)...");
MRL_RESOURCESTRING(rsSDCardCancelled,
                   "Процесс загрузки данных автоматической статистики из SD-карты прерван пользователем!");
MRL_RESOURCESTRING(rsSDCardDownloadError, "Ошибка загрузки данных автоматической статистики из SD-карты прибора!");
MRL_RESOURCESTRING(rsSDCardNoData,
                   "Внутренняя память прибора на SD-карте не содержит данных автоматической статистики! Убедитесь, "
                   "что SD-карта исправна. Если прибор не был инициализирован после отгрузки или замены элементов "
                   "питания, то сначала установите требуемый период записи и выполните синхронизацию внутренних "
                   "часов!");
MRL_RESOURCESTRING(rsSDCardParsing, "Распознавание данных (%d %%)...");
MRL_RESOURCESTRING(rsSDCardParseError,
                   "Ошибка распознавания данных автоматической статистики, полученных из SD-карты прибора!");
MRL_RESOURCESTRING(rsSDCardDownloaded, "Данные автоматической статистики из SD-карты прибора успешно загружены");
MRL_RESOURCESTRING(rsSDCardOwnerQuestion,
                   "Данные на карте принадлежат прибору с технологическим номером %s. Вы пытаетесь выгрузить их в "
                   "прибор с технологическим номером %s. Продолжить?");

MRL_RESOURCESTRING(rsDownloadStatisticQuestion,
                   "Загрузить данные автоматической статистики из внутренней памяти прибора?");
MRL_RESOURCESTRING(rsDownloadingStatistic, "Загрузка данных...");
MRL_RESOURCESTRING(rsParsingStatistic, "Распознавание данных...");
MRL_RESOURCESTRING(rsStatisticDownloadCancelled,
                   "Процесс загрузки данных автоматической статистики из внутренней памяти прерван пользователем!");
MRL_RESOURCESTRING(rsStatisticDownloadError,
                   "Ошибка загрузки данных автоматической статистики из внутренней памяти прибора!");
MRL_RESOURCESTRING(rsStatisticNoData,
                   "Внутренняя память прибора не содержит данных автоматической статистики! Если прибор не был "
                   "инициализирован после отгрузки или замены элементов питания, то сначала установите требуемый "
                   "период записи и выполните синхронизацию внутренних часов!");
MRL_RESOURCESTRING(rsStatisticParseError,
                   "Ошибка распознавания данных автоматической статистики, загруженных из внутренней памяти прибора!");
MRL_RESOURCESTRING(rsStatisticDownloaded,
                   "Данные автоматической статистики из внутренней памяти прибора успешно загружены");

MRL_RESOURCESTRING(rsDownloadStoreQuestion, "Загрузить данные ручной статистики из внутренней памяти прибора?");
MRL_RESOURCESTRING(rsDownloadingStore, "Загрузка данных...");
MRL_RESOURCESTRING(rsParsingStore, "Распознавание данных...");
MRL_RESOURCESTRING(rsStoreDownloadCancelled,
                   "Процесс загрузки данных автоматической статистики из внутренней памяти прерван пользователем!");
MRL_RESOURCESTRING(rsStoreDownloadError, "Ошибка загрузки данных ручной статистики из внутренней памяти прибора!");
MRL_RESOURCESTRING(rsStoreNoData, "Внутренняя память прибора не содержит данных ручной статистики!");
MRL_RESOURCESTRING(rsStoreParseError,
                   "Ошибка распознавания данных ручной статистики, загруженных из внутренней памяти прибора!");
MRL_RESOURCESTRING(rsStoreDownloaded, "Данные ручной статистики из внутренней памяти прибора успешно загружены");

MRL_RESOURCESTRING(rsReadStatisticPeriodError, "Ошибка чтения периода записи автоматической статистики!");
MRL_RESOURCESTRING(rsStatisticPeriodCaption, "Период записи автоматической статистики во внутреннюю память");
MRL_RESOURCESTRING(rsStatisticPeriodPrompt,
                   "Укажите период записи измерений автоматической статистики во внутреннюю память прибора");
MRL_RESOURCESTRING(rsWriteStatisticPeriodError, "Ошибка записи периода записи автоматической статистики!");
MRL_RESOURCESTRING(rsStatisticPeriodWhat, "период записи автоматической статистики");
MRL_RESOURCESTRING(rsStatisticPeriodChanged,
                   "Период записи автоматической статистики во внутреннюю память успешно изменён");

MRL_RESOURCESTRING(rsSynchronizeQuestion,
                   "Синхронизировать дату/время в приборе?\r\nУже записанные данные не претерпят изменений");
MRL_RESOURCESTRING(rsSynchronizeError, "Ошибка синхронизации!");
MRL_RESOURCESTRING(rsSynchronizeWhat, "внутренние часы синхронизированы");
MRL_RESOURCESTRING(rsSynchronizeDone, "Дата/время в приборе успешно синхронизированы с компьютером");

MRL_RESOURCESTRING(rsResetStatisticQuestion,
                   "Очистить внутреннюю память автоматической статистики прибора?\r\nЦикл накопления данных в "
                   "приборе начнётся заново");
MRL_RESOURCESTRING(rsResetStatisticError, "Ошибка очистки внутренней памяти автоматической статистики прибора!");
MRL_RESOURCESTRING(rsResetStatisticWhat, "внутренняя память автоматической статистики очищена");
MRL_RESOURCESTRING(rsResetStatisticDone, "Внутренняя память автоматической статистики прибора успешно очищена");

MRL_RESOURCESTRING(rsResetStoreQuestion, "Очистить внутреннюю память ручной статистики прибора?");
MRL_RESOURCESTRING(rsResetStoreError, "Ошибка очистки внутренней памяти ручной статистики прибора!");
MRL_RESOURCESTRING(rsResetStoreWhat, "внутренняя память ручной статистики очищена");
MRL_RESOURCESTRING(rsResetStoreDone, "Внутренняя память ручной статистики прибора успешно очищена");

}  // namespace mrl
