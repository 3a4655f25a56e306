#pragma once
// The device: the base of every device kind, the device-class registry, the
// process-wide device list with its lookups, and the device files.
//
// Ownership:
// - Devices() owns every device (std::unique_ptr); the shell creates the
//   devices by LoadDevices and the wizards, and destroys them at shutdown.
//   Removing a device from the list is the owner's job before destroying it.
// - A device owns its channels (which own parameters, which own thresholds),
//   its notifications, its schedules and its database connection. It shares
//   its communication terminal (std::shared_ptr). Visual delegates are not
//   owned.
// - Pointers to devices, channels, parameters and thresholds handed out by
//   the lookups stay valid while the object is in its owner's list.
//
// Locks, in this order only: the device's Monitor(), then its database
// connection's monitor, then list locks (the device list's own lock). The
// polling thread holds the device's monitor for a whole poll; other threads
// that read a device's values or serialise it take the same monitor. The main
// thread never waits for a device monitor. Devices() and the class registry
// are changed on the main thread only.
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "core/CalculatedParameter.h"
#include "core/Channel.h"
#include "core/CommunicationTerminal.h"
#include "core/DeviceCommand.h"
#include "core/DeviceDatabase.h"
#include "core/DeviceTypes.h"
#include "core/GUIDAble.h"
#include "core/LanguageManager.h"
#include "core/MeasuredParameter.h"
#include "core/Notification.h"
#include "core/Parameter.h"
#include "core/RawIniSection.h"
#include "core/Threshold.h"
#include "core/VisualDelegate.h"
#include "platform/Guid.h"
#include "platform/Sync.h"

namespace mrl {

class TDevice;
class TDeviceCommunicationThread;
class TMemIniFile;
class TSchedule;
class TSQLiteConnection;
class TStatisticDataSet;

// ---------------------------------------------------------------------------
// Class references and the registry

// The class reference of a device kind: its constructor and class functions.
struct TDeviceClassInfo {
  const char* ClassName;
  std::unique_ptr<TDevice> (*Create)();
  TDeviceType (*DeviceType)();
  std::vector<TDeviceAlias> (*DeviceAliases)();
  bool (*Pollable)();
  bool (*Statisticable)();
  // Null unless the kind declares its own MinimalPollPeriod.
  int32_t (*MinimalPollPeriodOf)(TCommunicationTerminalClass);

  // 1000 ms for a pollable class, else 0, unless the kind says otherwise.
  int32_t MinimalPollPeriod(TCommunicationTerminalClass aTerminalClass) const;
  // The type lists at least one terminal class.
  bool DeviceWithCommunicationTerminal() const;
};
using TDeviceClass = const TDeviceClassInfo*;

template <class T>
TDeviceClassInfo MakeDeviceClassInfo(const char* aClassName) {
  TDeviceClassInfo info{aClassName,
                        []() -> std::unique_ptr<TDevice> { return std::make_unique<T>(); },
                        &T::DeviceType,
                        &T::DeviceAliases,
                        &T::Pollable,
                        &T::Statisticable,
                        nullptr};
  if constexpr (requires(TCommunicationTerminalClass c) {
                  { T::MinimalPollPeriod(c) } -> std::convertible_to<int32_t>;
                })
    info.MinimalPollPeriodOf = [](TCommunicationTerminalClass c) -> int32_t { return T::MinimalPollPeriod(c); };
  return info;
}

// Declares the class reference of a concrete device kind inside its class.
// The kind declares `static TDeviceType DeviceType();` and
// `static std::vector<TDeviceAlias> DeviceAliases();` and may hide the
// defaults `static bool Pollable()`, `static bool Statisticable()` and declare
// `static int32_t MinimalPollPeriod(TCommunicationTerminalClass)`.
#define MRL_DEVICE_CLASS(T)                                                             \
 public:                                                                                \
  static ::mrl::TDeviceClass StaticClass() {                                            \
    static const ::mrl::TDeviceClassInfo info = ::mrl::MakeDeviceClassInfo<T>(#T);      \
    return &info;                                                                       \
  }                                                                                     \
  ::mrl::TDeviceClass ClassType() const override { return StaticClass(); }

// Appends the class; each class once, from its unit's Register... function.
void RegisterDeviceClass(TDeviceClass aClass);
// The first registered class whose DeviceType().Identifier equals aGUID; null
// when none.
TDeviceClass FindDeviceClass(const TGUID& aGUID);
const std::vector<TDeviceClass>& DeviceClasses();
// Drops the classes registered after the first aCount (see core/Kinds.h).
void CutDeviceClassesBackTo(std::size_t aCount);

// ---------------------------------------------------------------------------

// A device file that could not be loaded; LoadDevices reports these and
// leaves the files as they are.
struct TSkippedDeviceFile {
  // UnknownType: the type names no registered class. Damaged: lines that are
  // no INI. Duplicate: a device with the file's GUID is loaded already.
  // Failed: the file could not be read or loading it raised.
  enum class TReason { UnknownType, Damaged, Duplicate, Failed };
  std::string FileName;  // full path
  TReason Reason;
  std::string Message;
};

// A device file whose content is damaged (lines that are no INI at all).
class EDeviceFileDamaged : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TDevice : public IGUIDAble {
 public:
  enum class TWriteStatisticPattern : uint8_t { wspAll = 0, wspEveryX = 1, wspBySchedule = 2 };
  enum class TDataSource : uint8_t { dsRealTime = 0, dsAutomaticStatistic = 1, dsManualStatistic = 2 };
  using TScheduleList = std::vector<std::unique_ptr<TSchedule>>;

  // A new random GUID; active; everything else off, zero or empty; no
  // terminal; the database connection not open.
  TDevice();
  // Detaches from its polling thread, destroys the channels, Deattach on every
  // delegate (last to first), then notifications, connection and schedules.
  ~TDevice() override;
  TDevice(const TDevice&) = delete;
  TDevice& operator=(const TDevice&) = delete;

  virtual TDeviceClass ClassType() const = 0;
  const char* ClassName() const { return ClassType()->ClassName; }

  // Default class functions (hidden by kinds, read through ClassType()).
  static bool Pollable() { return true; }
  static bool Statisticable() { return true; }

  // Properties
  const TGUID& GUID() const final { return FGUID; }
  const std::string& Name() const { return FName; }
  void SetName(const std::string& aValue) { FName = aValue; }
  const std::string& TechNumber() const { return FTechNumber; }
  void SetTechNumber(const std::string& aValue) { FTechNumber = aValue; }
  std::string NameAndTechNumber() const;  // "Name [TechNumber]"
  bool WriteStatistic() const { return FWriteStatistic; }
  void SetWriteStatistic(bool aValue) { FWriteStatistic = aValue; }
  TWriteStatisticPattern WriteStatisticPattern() const { return FWriteStatisticPattern; }
  void SetWriteStatisticPattern(TWriteStatisticPattern aValue) { FWriteStatisticPattern = aValue; }
  int64_t WriteStatisticPeriod() const { return FWriteStatisticPeriod; }
  void SetWriteStatisticPeriod(int64_t aValue) { FWriteStatisticPeriod = aValue; }
  TScheduleList& WriteStatisticSchedule() { return FWriteStatisticSchedule; }
  const TScheduleList& WriteStatisticSchedule() const { return FWriteStatisticSchedule; }
  int64_t PollPeriod() const { return FPollPeriod; }
  void SetPollPeriod(int64_t aValue) { FPollPeriod = aValue; }
  int64_t LastPoll() const { return FLastPoll; }
  void SetLastPoll(int64_t aValue) { FLastPoll = aValue; }
  int64_t CurrentDataTimestamp() const { return FCurrentDataTimestamp; }
  int64_t DatabaseTimestamp() const { return FDatabaseTimestamp; }
  bool Autostart() const { return FAutostart; }
  void SetAutostart(bool aValue) { FAutostart = aValue; }
  bool Active() const { return FActive; }
  void SetActive(bool aValue) { FActive = aValue; }
  // The polling thread that serves this device; null when it is not polled.
  TDeviceCommunicationThread* DeviceCommunicationThread() const;
  bool PollInProcess() const { return FPollInProcess; }
  void SetPollInProcess(bool aValue) { FPollInProcess = aValue; }
  int32_t PollCounter() const { return FPollCounter; }
  void SetPollCounter(int32_t aValue) { FPollCounter = aValue; }
  TEvent& FirstPollEvent() { return FFirstPollEvent; }
  bool Error() const { return FError; }
  void SetError(bool aValue) { FError = aValue; }
  bool Warning() const { return !FWarningString.empty(); }
  bool ChannelsOrParametersError() const;
  bool ChannelsOrParametersWarning() const;
  const std::string& ErrorString() const { return FErrorString; }
  void SetErrorString(const std::string& aValue) { FErrorString = aValue; }
  const std::string& WarningString() const { return FWarningString; }
  void SetWarningString(const std::string& aValue) { FWarningString = aValue; }
  const std::string& InfoString() const { return FInfoString; }
  void SetInfoString(const std::string& aValue) { FInfoString = aValue; }
  std::string ErrorAndWarningAndInfoString() const;
  const ICommunicationTerminalPtr& CommunicationTerminal() const { return FCommunicationTerminal; }
  void SetCommunicationTerminal(ICommunicationTerminalPtr aValue) {
    FCommunicationTerminal = std::move(aValue);
    OnCommunicationTerminalChanged();
  }
  TChannelList& Channels() { return FChannels; }
  const TChannelList& Channels() const { return FChannels; }
  std::vector<TParameter*> Parameters() const;
  std::vector<TMeasuredParameter*> MeasuredParameters() const;
  std::vector<TCalculatedParameter*> CalculatedParameters() const;
  std::vector<TThreshold*> Thresholds() const;
  TVisualDelegateList& VisualDelegates() { return FVisualDelegates; }
  const TVisualDelegateList& VisualDelegates() const { return FVisualDelegates; }
  TNotificationList& Notifications() { return FNotifications; }
  const TNotificationList& Notifications() const { return FNotifications; }
  bool DataExportMQTT() const { return FDataExportMQTT; }
  void SetDataExportMQTT(bool aValue) { FDataExportMQTT = aValue; }
  int32_t DataExportMQTTQoS() const { return FDataExportMQTTQoS; }
  void SetDataExportMQTTQoS(int32_t aValue) { FDataExportMQTTQoS = aValue; }
  // The device database; null until InitializeDatabase opened it.
  TSQLiteConnection* FDConnection() const { return FFDConnection.get(); }
  std::string CommentFieldName() const;  // "{GUID}__comment"
  TMonitor& Monitor() { return FMonitor; }

  // Commands of the two popup menus, built afresh on each call; kinds add
  // theirs after the base's.
  virtual TDeviceCommands DeviceControlCommands();
  virtual TDeviceCommands DeviceAdditionalCommands();

  // Virtual operations
  // The kind fixes its channels and measured parameters.
  virtual bool IsFixed() const { return false; }
  // Reads the instrument into the parameters; false when the poll failed.
  virtual bool ReadDevice() = 0;
  virtual void OnCommunicationTerminalChanged() {}
  // A polling thread takes the device / the device leaves it.
  virtual void OnStartPoll(TDeviceCommunicationThread* aDeviceCommunicationThread);
  virtual void OnEndPoll();
  // Writes the device into the in-memory file (cleared first); kinds call the
  // base first and add their keys and sections.
  virtual void SaveDevice(TMemIniFile& aMemIniFile) const;
  // Reads the content into this device; kinds call the base first.
  virtual void LoadDevice(const TMemIniFile& aMemIniFile);
  // Opens the device database and creates its table when missing.
  virtual void InitializeDatabase();
  // Creates the channels and parameters of a model for its feature set.
  virtual void BuildDevice(const TDeviceFeatures& aDeviceFeatures) {}
  // Copies the settings of another device into this new one: never the GUID,
  // the terminal, the polling state, the texts or the delegates.
  virtual void Assign(const TDevice& aDevice);

  // Lookups within the device
  // The device, one of its channels or parameters with that GUID; null otherwise.
  IGUIDAble* FindObject(const TGUID& aGUID) const;
  TThreshold* FindThreshold(const TGUID& aGUID) const;
  // aObject is one of the device's channels or parameters.
  bool IsChild(const IGUIDAble* aObject) const;
  // The device whose internal terminal names this device as its data source
  // with that client address.
  TDevice* FindInternalDevice(int32_t aClientAddress) const;
  bool IsExchangeUp() const { return DeviceCommunicationThread() != nullptr; }

  // Polling. Declared here, defined by the polling and database units:
  void StartPolling();
  void StopPolling();
  void PollDevice();
  void ProceedDataExport();
  bool MQTTDataExportAllowed() const;
  // CalculateValue of every calculated parameter, in Parameters order.
  void ProceedCalculatedVariables();
  // Proceed of every notification, in list order.
  void ProceedNotifications();
  // True only while ProceedNotifications runs and no object of the device is
  // in error, in warning or past a threshold: no notification's condition can
  // hold then.
  bool NotificationsQuiet() const { return FNotificationsQuiet; }

  // JSON documents (defined by the device JSON unit), compact UTF-8 text.
  std::string FullJSON() const;
  std::string StructureJSON() const;
  std::string ValuesJSON() const;
  // One text per row of the query, from its first row to its end (the query
  // is left at its end).
  std::vector<std::string> StatisticJSON(TStatisticDataSet& aFDQuery) const;

  // Database (the write rules, rows and reads are defined in
  // core/DeviceDatabase.cpp)
  // Runs a statement under the connection's monitor; nothing while the
  // connection is not open.
  void ExecuteSQL(const std::string& aSQL);
  void DropColumns();
  // Whether this poll is written; sets DatabaseTimestamp.
  bool TimeToWriteToDatabase();
  // Inserts the real-time row of the current values (nothing while the
  // connection is not open). A row whose DataDateTime is stored is dropped.
  // A row that cannot be written is kept in memory (DeviceDatabaseBacklogLimit)
  // and written before the next one; the first failure of an outage is
  // journalled and thrown, later ones are only thrown, and the first write
  // that succeeds again is journalled (with the rows the bound let go). A
  // damaged file is set aside and the row written to a new database.
  void WriteToDatabaseRealTime();
  // Inserts one downloaded row, with the values of the internal calculated
  // parameters added. Column names must be columns of the table
  // (std::invalid_argument otherwise); a row whose DataDateTime is stored is
  // dropped. Called alone or inside a transaction of the caller's on
  // FDConnection().
  void WriteToDatabaseDownload(int64_t aDataDateTime, const TMeasuredData& aMeasuredData,
                               TDataSource aDataSource);
  // The cells of the calculated parameters without external variables,
  // computed over one downloaded row.
  TMeasuredData CalculateInternalCalculatedParametersValues(const TMeasuredData& aMeasuredData);
  // The rows with aStartDataDateTime <= DataDateTime <= aEndDataDateTime,
  // fetched, ordered by DataDateTime and rowid. Fields: InsertDateTime (when
  // asked), DataDateTime, DataSource (when asked), the device's comment column
  // (with comments), for each of aParameters that belongs to this device its
  // measure column (with measures) and comment column (with comments), rowid.
  // Throws when the database is not open or the read fails.
  std::unique_ptr<TStatisticDataSet> QueryStatistic(const std::vector<TParameter*>& aParameters,
                                                    int64_t aStartDataDateTime, int64_t aEndDataDateTime,
                                                    bool aInsertDateTime, bool aDatasource, bool aMeasures,
                                                    bool aComments);
  // Recomputes the stored values of the calculated parameters without
  // external variables over the range, one transaction per parameter. The
  // callback gets 0..100 per parameter and may throw to abort: that
  // parameter's changes are rolled back and the exception leaves the call.
  void RecalculateCalculatedParameters(int64_t aStartDataDateTime, int64_t aEndDataDateTime,
                                       const std::function<void(int)>& aProgressCallback);
  // An online backup of the open database; null while it is not open.
  std::unique_ptr<TDeviceDatabaseBackup> CreateFDSQLiteBackup();
  // Renames the damaged database file aside (with the moment in its name),
  // journals it and starts a new database; rows kept from an outage move to
  // it. False when the file could not be moved or the new one not made.
  bool SetDatabaseAside(const std::string& aReason);

  // Texts
  void AppendErrorString(const std::string& aString);
  void AppendWarningString(const std::string& aString);
  // Drops every text of the tree, then puts the device, every channel and
  // every parameter in error with aErrorString.
  void Panic(const std::string& aErrorString);
  // Panic for a real-time row that could not be written. The texts it
  // replaces are kept for the next poll to compare with, so the outage is
  // journalled once by the database code, not as an error and a recovery of
  // every channel and parameter at each poll.
  void DatabasePanic(const std::string& aErrorString);
  void DropErrors();
  void DropWarnings();
  void DropInfos();
  void DropNotifications();
  void DropThresholds();
  bool HasActiveThresholds() const;
  // The first channel's, in list order, that has one.
  TThreshold* MostSignificantViolatedThreshold() const;
  bool HasActiveNotificationsWithRecipients() const;
  bool AtLeastOneInternalCalculatedParameter() const;

  // Files
  std::string ConfigFile() const;    // DevicesConfigDirectory + "{GUID}.ini"
  std::string DatabaseFile() const;  // DevicesDatabaseDirectory + "{GUID}.sqlite3"
  // The configuration folder plus "devices/" or "databases/", created when
  // missing.
  static std::string DevicesConfigDirectory();
  static std::string DevicesDatabaseDirectory();
  // Deletes the per-user window settings files of the device, its channels
  // and parameters.
  void DeleteUsersConfigFiles();

  // Creates and loads a device from its file: null when the file names no
  // registered type (the file stays as it is). Throws EDeviceFileDamaged for
  // a file with lines that are no INI, std::runtime_error for one that cannot
  // be read. A database that cannot be opened is journalled; the device is
  // returned all the same.
  static std::unique_ptr<TDevice> LoadDevice(const std::string& aFile);
  // Writes the device into its ConfigFile (temporary file, then rename). A
  // kind that overrides SaveDevice(TMemIniFile&) adds `using TDevice::SaveDevice;`.
  void SaveDevice() const;

  // Visual delegates. On the main thread the calls run at once; from any
  // other thread attach and update are posted (core/VisualUpdates.h) and the
  // caller goes on: a poll never waits for the main thread. Update posts
  // nothing while no delegate shows the device, a channel or a parameter.
  // RemoveForever runs on the main thread (the caller waits).
  void SynchronizedAttachVisualDelegates();
  void SynchronizedUpdateVisualDelegates();
  // Main thread: what the posted updates run, the device's monitor held.
  void AttachVisualDelegatesNow();
  void UpdateVisualDelegatesNow();
  // The OPC server objects read the device's values and alarms; each is
  // called only while it is still in the list.
  void UpdateOPCServerObjects();
  // Any thread: whether a delegate shows the device, one of its channels or
  // parameters.
  bool ObservedByDelegates() const;
  void SynchronizedRemoveForeverVisualDelegates();

 protected:
  TGUID FGUID;
  std::string FName;
  std::string FTechNumber;
  int64_t FPollPeriod = 0;
  int64_t FLastPoll = 0;
  int64_t FCurrentDataTimestamp = 0;
  int64_t FDatabaseTimestamp = 0;
  bool FWriteStatistic = false;
  TWriteStatisticPattern FWriteStatisticPattern = TWriteStatisticPattern::wspAll;
  int64_t FWriteStatisticPeriod = 0;
  TScheduleList FWriteStatisticSchedule;
  double FNextDatabaseWrite = 0.0;  // local date-time as a day count
  bool FAutostart = false;
  bool FActive = true;
  bool FPollInProcess = false;
  int32_t FPollCounter = 0;
  TEvent FFirstPollEvent{true, false};
  bool FError = false;
  std::string FErrorString;
  std::string FWarningString;
  std::string FInfoString;
  ICommunicationTerminalPtr FCommunicationTerminal;
  TChannelList FChannels;
  TVisualDelegateList FVisualDelegates;
  // The error and warning texts of the tree before a DatabasePanic, in tree
  // order; empty when the last poll ended without one.
  struct TTextsBeforePanic {
    const IGUIDAble* Object;
    TGUID GUID;
    std::string Error;
    std::string Warning;
  };
  std::vector<TTextsBeforePanic> FTextsBeforePanic;
  std::unique_ptr<TSQLiteConnection> FFDConnection;
  // Prepared statements and the read connection of the database code; reset
  // before FFDConnection is closed.
  std::shared_ptr<TDeviceDatabaseState> FDatabaseState;
  TNotificationList FNotifications;
  bool FNotificationsQuiet = false;
  bool FDataExportMQTT = false;
  int32_t FDataExportMQTTQoS = 0;
  TMonitor FMonitor;

 private:
  friend std::shared_ptr<void> HoldDevice(TDevice& aDevice);
  friend void RetireOfDevice(TDevice& aDevice, std::shared_ptr<void> aObject, std::function<void()> aThen);
  struct THolds;
  std::shared_ptr<THolds> FHolds;

  // Sections of kinds this build does not know, kept as read and written back
  // in place. The terminal section is kept while the loaded terminal is still
  // the device's terminal.
  struct TUnknownNotification {
    std::size_t Position = 0;  // notifications loaded before it
    TRawIniSection Section;
  };
  std::vector<TUnknownNotification> FUnknownNotifications;
  TRawIniSection FUnknownTerminalSection;
  std::weak_ptr<ICommunicationTerminal> FUnknownTerminalOwner;
};


// The process-wide device list, in load and creation order. Changed on the
// main thread; lookups from other threads take its lock, which is the last in
// the lock order (never take a device monitor while holding it).
class TDeviceList {
 public:
  TDeviceList() = default;
  ~TDeviceList();
  TDeviceList(const TDeviceList&) = delete;
  TDeviceList& operator=(const TDeviceList&) = delete;

  TDevice* Add(std::unique_ptr<TDevice> aDevice);
  // Takes the device out of the list and hands it to the caller; null when it
  // is not in the list.
  std::unique_ptr<TDevice> Extract(TDevice* aDevice);
  // Destroys every device, last first, then empties the list.
  void Clear();
  std::size_t Count() const;
  TDevice* operator[](std::size_t aIndex) const;
  int IndexOf(const TDevice* aDevice) const;
  // The devices at this moment, in list order.
  std::vector<TDevice*> Snapshot() const;

 private:
  mutable std::mutex FLock;
  std::vector<std::unique_ptr<TDevice>> FItems;
};

TDeviceList& Devices();

// A worker that reads a device without its monitor (a window's copy making a
// report or a download) holds it: a device deleted meanwhile leaves the list
// at once, and is destroyed when its last hold goes. Take a hold on the main
// thread, where devices are deleted, while the device is in the list.
using TDeviceHold = std::shared_ptr<void>;
TDeviceHold HoldDevice(TDevice& aDevice);
// Destroys aObject (a channel or parameter taken out of aDevice, or aDevice
// itself once out of the list), then runs aThen; while aDevice is held, both
// happen on the main thread once its last hold has gone.
void RetireOfDevice(TDevice& aDevice, std::shared_ptr<void> aObject, std::function<void()> aThen = {});
void RetireDevice(std::unique_ptr<TDevice> aDevice, std::function<void()> aThen);

// Lookups over Devices(), in list order; null or empty when none.
TDevice* FindDevice(const TGUID& aGUID);
TDevice* FindDeviceByTechNumber(const std::string& aTechNumber);
TDevice* FindDeviceByNameAndTechNumber(const std::string& aText);
std::vector<TDevice*> InternalDevicesOf(const TDevice* aDevice);
std::vector<TDevice*> DevicesOnCOMPorts();
TChannel* FindChannel(const TGUID& aGUID);
TParameter* FindParameter(const TGUID& aGUID);
TThreshold* FindThreshold(const TGUID& aGUID);
IGUIDAble* FindObject(const TGUID& aGUID);
std::vector<ICommunicationTerminalPtr> CommunicationTerminalsOf(const std::vector<TDevice*>& aDevices);
std::vector<TCommunicationTerminalClass> CommunicationTerminalClassesOf(const std::vector<TDevice*>& aDevices);

// Loads every device file ("{GUID}.ini", case-insensitive name order) of
// DevicesConfigDirectory, or of aFolder, into Devices(). Files that cannot be
// loaded are skipped, left as they are, and returned.
std::vector<TSkippedDeviceFile> LoadDevices();
std::vector<TSkippedDeviceFile> LoadDevices(const std::string& aFolder);
// SaveDevice on every device of Devices(), in list order.
void SaveDevices();

// What the device model asks of the polling unit, which sets these at its
// initialisation: the thread serving a device (DeviceCommunicationThread) and
// the detach a device does when it is destroyed. Without them no device is
// polled.
struct TDevicePollingHooks {
  TDeviceCommunicationThread* (*FindDeviceCommunicationThread)(const TGUID& aGUID) = nullptr;
  void (*DetachFromDeviceCommunicationThread)(TDevice* aDevice) = nullptr;
};
void SetDevicePollingHooks(const TDevicePollingHooks& aHooks);
// The hooks in place (tests put their own in and restore these).
TDevicePollingHooks DevicePollingHooks();

MRL_RESOURCESTRING(rsConnectionError, "Ошибка связи!");
MRL_RESOURCESTRING(rsInactive, "Неактивен");

}  // namespace mrl
