#pragma once
// The event journal: any thread reports an event, which only queues an entry;
// the journal's own thread writes the entries into "journal.sqlite3" and then
// hands each one to the owner's callback on the main thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/LanguageManager.h"
#include "platform/Guid.h"
#include "platform/Sync.h"
#include "platform/Thread.h"

namespace mrl {

class TSQLiteConnection;
class TSQLiteStatement;
class TDevice;
class TChannel;
class TParameter;
class TThreshold;
class TNotification;
struct TNotificationJournalSubject;
class TUser;

enum class TSeverity { Info = 0, Warning = 1, Error = 2 };

struct TJournalEntry {
  int64_t Timestamp = 0;  // Unix ms, whole seconds
  TGUID Source;
  TGUID User;
  TSeverity Severity = TSeverity::Info;
  std::string Text;

  // An entry of now with no source and no user; owners build the entries they
  // show without writing them this way.
  static TJournalEntry Create(TSeverity aSeverity, std::string aText);
};

using TJournalEventCallback = std::function<void(const TJournalEntry& aJournalEntry)>;

// What the journal needs of a window (and of the window an automatic report
// belongs to): its identity and its caption. The window classes implement it.
enum class TJournalFrameKind { Other, DevicesTree, GridStatistic, ChartStatistic, SummaryStatistic };

class IJournalSource {
 public:
  virtual ~IJournalSource() = default;
  virtual TGUID GUID() const = 0;
  virtual std::string Caption() const = 0;
  // Picks the text of JournalAttachableFrameAdded.
  virtual TJournalFrameKind JournalFrameKind() const { return TJournalFrameKind::Other; }
};

// Shown by the owner when the journal cannot write (and when its thread died).
MRL_RESOURCESTRING(rsJournalFailure,
                   "Критическая ошибка в системе журналирования событий программы: \"%s\"!\r\n"
                   "Перезапустите программу для возобновления работы системы журналирования!");

struct TJournalSettings {
  // Folder of "journal.sqlite3"; empty: the "databases" folder of the
  // configuration folder.
  std::string DatabaseDirectory;
  // Entries kept while the database cannot be written; beyond it the oldest
  // unwritten entry is dropped (and counted).
  std::size_t QueueLimit = 100000;
  // Entries written in one transaction at most.
  std::size_t BatchLimit = 1000;
  // Wait before the first retry of a failed write, doubled up to the maximum.
  uint32_t RetryDelayMs = 100;
  uint32_t MaxRetryDelayMs = 5000;
  // How long InitializeJournal waits for a database that another process
  // holds locked before it leaves the opening to the journal's thread.
  uint32_t OpenWaitMs = 3000;
  // How long one write waits for a lock another connection holds.
  uint32_t BusyWaitMs = 10000;
  // What the journal gets at termination to write what is queued; the rest
  // goes to standard error.
  uint32_t StopFlushMs = 2000;
};

class TFDSQLiteBackup;

class TJournal : public TThread {
 public:
  explicit TJournal(TJournalSettings aSettings = {});
  ~TJournal() override;

  // Opens the database, creates the table (and its index) when missing and
  // starts the thread. A database that cannot be opened within OpenWaitMs
  // (locked by another process, unwritable) holds nothing up: the thread
  // starts anyway, reports the failure once and keeps trying to open it,
  // while entries wait in the queue. Throws only when called twice.
  void InitializeJournal();
  std::string DatabaseFile() const;
  // Null until the database is open. Every use takes its Monitor().
  TSQLiteConnection* FDConnection() const { return FConnectionView.load(); }
  // An online copy of the open database (the caller sets the destination).
  std::unique_ptr<TFDSQLiteBackup> CreateFDSQLiteBackup();

  TJournalEventCallback JournalEventCallback() const;
  void SetJournalEventCallback(TJournalEventCallback aCallback);

  // Entries dropped because the queue was full (the database stayed
  // unwritable), plus any that could not be written at termination (those
  // were written to standard error).
  uint64_t DroppedEntries() const;
  // Entries waiting to be written.
  std::size_t QueuedEntries() const;
  // True from a failed write (or opening) of the database until a write
  // succeeds: what is reported meanwhile reaches no reader of the journal.
  bool WriteFailing() const { return FWriteFailing.load(); }

  // --- Program, service and users
  void JournalApplicationStarted(const TUser* aUser = nullptr);
  void JournalApplicationStopped(const TUser* aUser = nullptr);
  void JournalServiceStarted();
  void JournalServiceStopped();
  void JournalUserLoggedIn(const TUser* aUser);
  void JournalUserListChanged(const TUser* aUser = nullptr);

  // --- Windows
  void JournalAttachableFrameAdded(const IJournalSource& aAttachableFrame, const TUser* aUser = nullptr);
  void JournalAttachableFrameDeleted(const IJournalSource& aAttachableFrame, const TUser* aUser = nullptr);
  void JournalAttachableFrameSettingsChanged(const IJournalSource& aAttachableFrame, std::string_view aComment,
                                             const TUser* aUser = nullptr);
  void JournalAttachableFrameError(const IJournalSource& aAttachableFrame, std::string_view aComment);

  // --- Settings of the components
  void JournalSMTPSettingsChanged(const TUser* aUser = nullptr);
  void JournalGSMSettingsChanged(const TUser* aUser = nullptr);
  void JournalTelegramSettingsChanged(const TUser* aUser = nullptr);
  void JournalViberSettingsChanged(const TUser* aUser = nullptr);
  void JournalMQTTSettingsChanged(const TUser* aUser = nullptr);
  void JournalAutobackupSettingsChanged(const TUser* aUser = nullptr);

  // --- Servers
  void JournalWebServerStarted(int aPort, const TUser* aUser = nullptr);
  void JournalWebServerStopped(const TUser* aUser = nullptr);
  void JournalWebServerSettingsChanged(const TUser* aUser = nullptr);
  void JournalWebServerException(std::string_view aMessage);
  void JournalWebServerUserLoggedIn(const TUser* aUser);
  void JournalWebServerUserLoggedOut(const TUser* aUser);
  // With no users defined the web server serves every address without a
  // login (warning, at each activation).
  void JournalWebServerOpenWithoutUsers();
  void JournalTCPServerStarted(int aPort, const TUser* aUser = nullptr);
  void JournalTCPServerStopped(const TUser* aUser = nullptr);
  void JournalTCPServerSettingsChanged(const TUser* aUser = nullptr);
  void JournalTCPServerException(std::string_view aMessage);
  void JournalTalvoPassiveJSONUDPServerStarted(int aPort);
  void JournalTalvoPassiveJSONUDPServerStopped();
  void JournalTalvoPassiveJSONUDPServerException(std::string_view aMessage);
  void JournalOPCServerStarted();
  void JournalOPCServerStopped();
  void JournalOPCServerSettingsChanged(const TUser* aUser = nullptr);
  void JournalOPCServerUserLoggedIn(const TUser* aUser);
  void JournalOPCServerUserLoggedOut(const TUser* aUser);
  void JournalMQTTClientException(std::string_view aMessage);

  // --- Notifications
  void JournalNotificationQueued(const TDevice& aDevice, const TNotification& aNotification);
  void JournalNotificationException(const TDevice& aDevice, const TNotification& aNotification,
                                    std::string_view aMessage);
  void JournalNotificationRecipientsListNotFound(const TDevice& aDevice, const TNotification& aNotification);
  void JournalNotificationEmptyRecipientsList(const TDevice& aDevice, const TNotification& aNotification);
  // The same entries from a snapshot, for deliveries on their own threads.
  void JournalNotificationQueued(const TNotificationJournalSubject& aSubject);
  void JournalNotificationException(const TNotificationJournalSubject& aSubject, std::string_view aMessage);
  // A recipient address with a control character (CR, LF, ...) was left out
  // of the message (warning).
  void JournalNotificationAddressDropped(const TNotificationJournalSubject& aSubject, std::string_view aAddress);
  // The e-mail client logs in without TLS (warning, once per load).
  void JournalSMTPClearTextLogin();
  // A stored secret (password, token) could not be read and is not used;
  // aWhere names the file and key, aReason why (never the secret).
  void JournalSecretUnreadable(std::string_view aWhere, std::string_view aReason);

  // --- Devices
  void JournalDevicePollStarted(const TDevice& aDevice, const TUser* aUser = nullptr);
  void JournalDevicePollStopped(const TDevice& aDevice, const TUser* aUser = nullptr);
  void JournalDeviceAdded(const TDevice& aDevice, const TUser* aUser = nullptr);
  void JournalDeviceDeleted(const TDevice& aDevice, const TUser* aUser = nullptr);
  void JournalDeviceCommonSettingsChanged(const TDevice& aDevice, const TUser* aUser = nullptr);
  void JournalDeviceExchangeSettingsChanged(const TDevice& aDevice, const TUser* aUser = nullptr);
  void JournalDeviceNotificationsSettingsChanged(const TDevice& aDevice, const TUser* aUser = nullptr);
  void JournalDeviceDataExportSettingsChanged(const TDevice& aDevice, const TUser* aUser = nullptr);
  void JournalDeviceActivityChanged(const TDevice& aDevice, const TUser* aUser = nullptr);
  void JournalDeviceMoved(const TDevice& aDevice, std::string_view aOldDevicesTreeFrameCaption,
                          std::string_view aNewDevicesTreeFrameCaption, const TUser* aUser = nullptr);
  void JournalDeviceConfigurationChanged(const TDevice& aDevice, std::string_view aText,
                                         const TUser* aUser = nullptr);
  void JournalDeviceStatisticRead(const TDevice& aDevice, const TUser* aUser = nullptr);
  void JournalDeviceStatisticDownloaded(const TDevice& aDevice, const TUser* aUser = nullptr);
  void JournalDeviceStoreDownloaded(const TDevice& aDevice, const TUser* aUser = nullptr);
  void JournalRemoteDeviceStructureSynchronized(const TDevice& aDevice, const TUser* aUser = nullptr);
  // The period's bounds are Unix ms.
  void JournalRemoteDeviceStatisticSynchronized(const TDevice& aDevice, int64_t aStartTimestamp,
                                                int64_t aEndTimestamp, const TUser* aUser = nullptr);

  // --- Device failures
  void JournalDeviceStartPollError(const TDevice& aDevice, std::string_view aMessage);
  void JournalDeviceStartPollWarning(const TDevice& aDevice, std::string_view aMessage);
  void JournalDeviceStartPollException(const TDevice& aDevice, std::string_view aMessage);
  void JournalDeviceEndPollException(const TDevice& aDevice, std::string_view aMessage);
  void JournalDevicePollException(const TDevice& aDevice, std::string_view aMessage);
  void JournalDeviceDatabaseInitializationException(const TDevice& aDevice, std::string_view aMessage);
  void JournalDeviceDatabaseException(const TDevice& aDevice, std::string_view aMessage);
  // The end of an outage of a device database: its writes succeed again, and
  // the rows its bounded backlog could not keep.
  void JournalDeviceDatabaseResumed(const TDevice& aDevice);
  void JournalDeviceDatabaseRowsLost(const TDevice& aDevice, uint64_t aRows);
  // A damaged database file was renamed to aKeptFile and a new one started.
  void JournalDeviceDatabaseSetAside(const TDevice& aDevice, std::string_view aMessage, std::string_view aKeptFile);
  void JournalDeviceNotificationsException(const TDevice& aDevice, std::string_view aMessage);
  void JournalDeviceDataExportException(const TDevice& aDevice, std::string_view aMessage);
  void JournalOPCServerShutdown(const TDevice& aDevice, std::string_view aReason);

  // --- Channels
  void JournalChannelAdded(const TChannel& aChannel, const TUser* aUser = nullptr);
  void JournalChannelDeleted(const TChannel& aChannel, const TUser* aUser = nullptr);
  void JournalChannelSettingsChanged(const TChannel& aChannel, const TUser* aUser = nullptr);
  void JournalChannelActivityChanged(const TChannel& aChannel, const TUser* aUser = nullptr);

  // --- Parameters
  void JournalParameterAdded(const TParameter& aParameter, const TUser* aUser = nullptr);
  void JournalParameterDeleted(const TParameter& aParameter, const TUser* aUser = nullptr);
  void JournalParameterCommonSettingsChanged(const TParameter& aParameter, const TUser* aUser = nullptr);
  void JournalParameterThresholdsSettingsChanged(const TParameter& aParameter, const TUser* aUser = nullptr);
  void JournalParameterCalculationSettingsChanged(const TParameter& aParameter, const TUser* aUser = nullptr);
  void JournalParameterReadSettingsChanged(const TParameter& aParameter, const TUser* aUser = nullptr);
  void JournalParameterOPCSettingsChanged(const TParameter& aParameter, const TUser* aUser = nullptr);
  void JournalParameterActivityChanged(const TParameter& aParameter, const TUser* aUser = nullptr);
  void JournalParameterThresholdViolated(const TParameter& aParameter, const TThreshold& aThreshold);
  void JournalParameterThresholdNormalized(const TParameter& aParameter, const TThreshold& aThreshold);

  // --- Errors and warnings of devices, channels and parameters
  void JournalDeviceError(const TDevice& aDevice);
  void JournalDeviceErrorChanged(const TDevice& aDevice);
  void JournalDeviceWarning(const TDevice& aDevice);
  void JournalDeviceWarningChanged(const TDevice& aDevice);
  void JournalChannelError(const TChannel& aChannel);
  void JournalChannelErrorChanged(const TChannel& aChannel);
  void JournalChannelWarning(const TChannel& aChannel);
  void JournalChannelWarningChanged(const TChannel& aChannel);
  void JournalParameterError(const TParameter& aParameter);
  void JournalParameterErrorChanged(const TParameter& aParameter);
  void JournalParameterWarning(const TParameter& aParameter);
  void JournalParameterWarningChanged(const TParameter& aParameter);

  // --- Automatic reports (the window the report belongs to)
  void JournalAutoreportStart(const IJournalSource& aAutoreportFrame);
  void JournalAutoreportSuccess(const IJournalSource& aAutoreportFrame);
  void JournalAutoreportException(const IJournalSource& aAutoreportFrame, std::string_view aMessage);
  void JournalAutoreportRecipientsListNotFound(const IJournalSource& aAutoreportFrame);
  void JournalAutoreportEmptyRecipientsList(const IJournalSource& aAutoreportFrame);

  // --- Backup, restore and scheduler
  void JournalBackupStart(const TUser* aUser = nullptr);
  void JournalBackupSuccess(std::string_view aBackupFile);
  void JournalBackupAbort(const TUser* aUser = nullptr);
  void JournalBackupException(std::string_view aMessage);
  // The backup's moment as Unix ms; written in local time.
  void JournalRestoreSuccess(const TUser* aUser, int64_t aBackupDateTime);
  void JournalSchedulerException(std::string_view aMessage);

 protected:
  void Execute() override;
  void TerminatedSet() override;

 private:
  // The catalogue's ways in: with no source, a window, a device, a channel or
  // a parameter as the source.
  void AddEntry(std::string aText, TSeverity aSeverity, const TUser* aUser = nullptr);
  void AddEntry(const IJournalSource& aAttachableFrame, std::string aText, TSeverity aSeverity,
                const TUser* aUser = nullptr);
  void AddEntry(const TDevice& aDevice, std::string aText, TSeverity aSeverity, const TUser* aUser = nullptr);
  void AddEntry(const TChannel& aChannel, std::string aText, TSeverity aSeverity, const TUser* aUser = nullptr);
  void AddEntry(const TParameter& aParameter, std::string aText, TSeverity aSeverity,
                const TUser* aUser = nullptr);
  // Queues one entry (any thread) and wakes the journal thread.
  void Enqueue(const TGUID& aSource, const TGUID& aUser, TSeverity aSeverity, std::string aText);

  // Opens the database (creating the table when missing), its lock waits
  // bounded by aBusyMs. Throws on failure.
  void OpenDatabase(uint32_t aBusyMs);
  // Whether the database is open, trying to open it when it is not; the
  // failure's message otherwise.
  bool EnsureOpen(uint32_t aBusyMs, std::string& aFailure);
  // Writes the entries in one transaction; throws (rolled back) on failure.
  void WriteBatch(const std::vector<TJournalEntry>& aEntries);
  // Takes up to BatchLimit queued entries into FBatch; false when none.
  bool TakeBatch();
  // Writes FBatch, retrying with a growing wait until it is written or
  // termination is requested. Reports the first failure of a run of them.
  bool WriteCurrentBatch(std::vector<TJournalEntry>& aWritten);
  void WaitBeforeRetry(uint32_t aDelayMs);
  void DeliverCallbacks(std::vector<TJournalEntry>& aWritten);
  void ReportFailure(const std::string& aMessage);
  void FlushAtTermination();
  static int BusyHandler(void* aJournal, int aCount);

  TJournalSettings FSettings;
  std::unique_ptr<TSQLiteConnection> FFDConnection;
  std::atomic<TSQLiteConnection*> FConnectionView{nullptr};
  std::unique_ptr<TSQLiteStatement> FInsertStatement;

  // The queue: entries not yet written. The thread takes a batch of the
  // oldest out into FBatch while it writes it (and keeps it there while it
  // retries), so the limit bounds what waits behind it.
  mutable std::mutex FQueueLock;
  std::deque<TJournalEntry> FJournalEntries;
  std::size_t FBatchSize = 0;         // under FQueueLock: entries in FBatch
  std::vector<TJournalEntry> FBatch;  // touched by the journal thread only
  uint64_t FDropped = 0;

  mutable std::mutex FCallbackLock;
  TJournalEventCallback FJournalEventCallback;
  // Written entries on their way to the callback on the main thread; shared
  // with the call queued there, which may run after the journal is gone.
  struct TCallbackHandOver;
  std::shared_ptr<TCallbackHandOver> FHandOver;
  void HandOver(std::vector<TJournalEntry> aEntries);

  TEvent FNewEntryEvent{false, false};
  bool FFailureReported = false;
  std::atomic<bool> FWriteFailing{false};
  // Monotonic ms: a lock wait gives up then; termination brings it forward
  // to the end of the flush.
  std::atomic<int64_t> FBusyDeadline{0};
  std::atomic<int64_t> FStopDeadline{0};
};

// An online copy of the journal database into DestinationFile, taken inside
// the connection's monitor.
class TFDSQLiteBackup {
 public:
  explicit TFDSQLiteBackup(TSQLiteConnection& aConnection) : FConnection(aConnection) {}
  std::string DestinationFile;
  void Backup();

 private:
  TSQLiteConnection& FConnection;
};

// The process-wide journal, created and freed by the owner of the process.
extern TJournal* Journal;

// A report made before the journal runs (the notification clients load
// before it starts): made on the next journal that starts, or at once on the
// one running. At most 64 wait; more are dropped.
void JournalWhenStarted(std::function<void(TJournal&)> aReport);

}  // namespace mrl
