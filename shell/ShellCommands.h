#pragma once
// The main form's commands around its windows: the service panel and
// submenu, the configuration menu (settings, save-all, backup, restore, the
// backup schedule), the window and view commands, the help menu's update
// check, change log and manual, the status bar, and the automatic backup's
// tick. The main form owns one and forwards its idle pass, its journal
// entries and its start and stop steps.
#include <QObject>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Journal.h"
#include "core/ProcessObjects.h"
#include "core/Users.h"
#include "station/Autobackup.h"
#include "station/ServiceControl.h"
#include "station/StatusBarModel.h"
#include "station/UpdateCheck.h"

class QAction;
class QLabel;
class QMenu;
class QTimer;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace mrl {

class TAnonymousThread;
class TAttachableFrame;
class TBackupThread;
class TMainForm;
class TProgressForm;
class TThread;

// A window kind of the "Новое окно" menu, registered by the kind's forms.
struct TNewWindowKind {
  const char* ItemName;    // the menu item's object name
  const char* ItemText;    // its Russian text
  const char* Word;        // the caption's first word, Russian
  const char* EnglishWord;
  TUserPermission AddPermission;
};
// The six kinds in menu order.
const std::vector<TNewWindowKind>& NewWindowKinds();
// Creates a persistent window of the kind (index in NewWindowKinds()); the
// kind's forms register it.
void RegisterNewWindowKind(int aIndex, std::function<TAttachableFrame*()> aCreate);
// "%s #%d" with the first n from 1 whose text no window has (exact compare).
std::string ProposeWindowCaption(const std::string& aWord, const std::function<bool(const std::string&)>& aTaken);

// The settings dialogs of the configuration menu, by the menu item's object
// name ("SMTPMenuItem", ...): each checks, edits, saves and journals; the
// owners of the dialogs register them.
void RegisterConfigurationCommand(const std::string& aItemName, std::function<void()> aCommand);

// Whether a restore happened before this start, and whether it came from
// another computer or system; "backup.info" is deleted in every case.
bool CheckRestoredBackup(const std::string& aConfigFolder, bool& aAnotherComputer);

class TShellCommands : public QObject {
 public:
  explicit TShellCommands(TMainForm& aForm);
  ~TShellCommands() override;

  // Menus, panel and status bar into the main form.
  void Build(QMenu* aProgramMenu, QMenu* aViewMenu, QMenu* aHelpMenu, QVBoxLayout* aMainLayout);
  // The form's own start and stop steps, before the station's step aBefore.
  void AddSteps(const std::string& aBefore, TProcessSteps& aSteps);
  void Idle();
  void OnJournalEvent(const TJournalEntry& aEntry);
  // Waits for every task and the backups (the queue keeps being served).
  void Shutdown();

  // ---- Service.
  void StartServiceDaemonSpeedButtonClick();
  void StopServiceDaemonSpeedButtonClick();
  void ServiceDaemonActivateMenuItemClick();
  void ServiceDaemonDeactivateMenuItemClick();
  void ServiceDaemonMenuItemClick();
  void RefreshServicePanel();
  // Tests play the service manager.
  std::function<TServiceView()> ServiceStateQuery;
  std::function<TServiceTaskContext()> ServiceTaskContext;
  TServiceStateCache& ServiceState() { return *serviceState_; }

  // ---- Configuration.
  // The settings commands: the permission first, then the component's dialog
  // on the live object; after OK its file is rewritten and the change
  // journalled in the current user's name.
  void SMTPMenuItemClick();
  void GSMMenuItemClick();
  void TelegramMenuItemClick();
  void ViberMenuItemClick();
  void MQTTMenuItemClick();
  void WebServerMenuItemClick();
  void TCPServerMenuItemClick();
  void OPCServerMenuItemClick();
  void SaveConfigurationMenuItemClick();
  void BackupMenuItemClick();
  void BackupThreadTerminated(TThread& aThread);
  void BackupScheduleMenuItemClick();
  void RestoreMenuItemClick();
  std::string FBackupInitialDialogDirectory;
  // Tests answer the file dialogs and end the program their own way.
  std::function<std::string()> AskBackupFile, AskRestoreFile;
  std::function<void()> EndProgram;
  TBackupThread* BackupThread() const { return FBackupThread.get(); }
  TAutobackup& Autobackup() { return *FAutobackup; }
  TAutobackupDueRule& AutobackupRule() { return *FAutobackupRule; }
  // The automatic backup's part of a scheduler tick (the station's
  // scheduler runs it as its first job); failures are journalled.
  void SchedulerTick(TDateTime aNow);

  // ---- Windows and views.
  void NewWindowMenuItemClick(int aKind);
  // Frees a deleted window; a device tree's model goes with it.
  void FreeFrame(TAttachableFrame* aFrame);
  void RenameFormMenuItemClick();
  void MoveLeftMenuItemClick();
  void MoveRightMenuItemClick();
  void TabsOrderMenuItemClick();
  void FullScreenModeMenuItemClick();
  void ManualMenuItemClick();
  void ChangeLogMenuItemClick();
  void CheckForUpdatesMenuItemClick();
  // Tests answer the text input and see what would be opened.
  std::function<bool(const std::string& aCaption, const std::string& aPrompt, std::string& aText)> InputQuery;
  std::function<void(const std::string& aPath)> OpenDocument;
  TUpdateSettings UpdateSettings;
  // Tests answer the change-log window (true: download) and the save dialog.
  std::function<bool(const std::string& aHtml)> ShowChangeLog;
  std::function<std::string(const std::string& aProposed)> AskInstallerFile;

  // ---- Status bar.
  void UpdateWebServerHint();
  void UpdateTCPServerHint();
  void UpdateUDPServerHint();
  void LastEventDblClick(QObject* aSender);
  void PassiveJSONImageDblClick();
  void Notification(int aChannel, bool aInProcess);  // 0 sound ... 4 Viber
  void ServerActivity(int aServer, bool aStart);     // 0 web, 1 TCP, 2 UDP
  const TLastEvents& LastEvents() const { return FLastEvents; }
  // Tests read what the memo windows would show.
  std::function<void(const std::string& aCaption, const std::string& aText)> ShowMemoHook;

  // Controls (the names the forms' translation keys use).
  QLabel* ServiceDaemonLabel = nullptr;
  QWidget* ServiceDaemonLayout = nullptr;
  QToolButton *StartServiceDaemonSpeedButton = nullptr, *StopServiceDaemonSpeedButton = nullptr;
  QMenu* ServiceDaemonMenuItem = nullptr;
  QAction *ServiceDaemonStartMenuItem = nullptr, *ServiceDaemonStopMenuItem = nullptr,
          *ServiceDaemonActivateMenuItem = nullptr, *ServiceDaemonDeactivateMenuItem = nullptr;
  QMenu *ConfigurationMenuItem = nullptr, *AdditionalMenuItem = nullptr, *NewFormMenuItem = nullptr;
  std::map<std::string, QAction*> ConfigurationItems;
  QAction *SaveConfigurationMenuItem = nullptr, *BackupMenuItem = nullptr, *RestoreMenuItem = nullptr,
          *BackupScheduleMenuItem = nullptr, *ReadStatisticFromSDCardMenuItem = nullptr;
  std::vector<QAction*> NewWindowItems;
  QAction *JournalMenuItem = nullptr, *FullScreenModeMenuItem = nullptr, *TabsOrderMenuItem = nullptr,
          *ManualMenuItem = nullptr, *ChangeLogMenuItem = nullptr, *CheckForUpdatesMenuItem = nullptr;
  QLabel *WebServerImage = nullptr, *TCPServerImage = nullptr, *TalvoPassiveJSONUDPServerImage = nullptr,
         *OPCServerImage = nullptr, *AutobackupActiveImage = nullptr, *SoundImage = nullptr, *EmailImage = nullptr,
         *SMSImage = nullptr, *TelegramImage = nullptr, *ViberImage = nullptr, *JournalWarningImage = nullptr,
         *JournalErrorImage = nullptr, *LastEventLabel = nullptr;

 protected:
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  using TTask = std::function<void(TProgressForm* aProgress, TAnonymousThread& aThread)>;
  void RunTask(const std::string& aCaption, const std::string& aLabel, TTask aTask);
  void RunServiceTask(const std::string& aCaption, int aKind);
  void BuildStatusBar();
  void DownloadUpdate(int aMajor, int aMinor, int aMicro, const std::string& aLanguage);
  void ShowText(const std::string& aCaption, const std::string& aText);
  void Restore(const std::string& aFile, const struct TBackupInfo& aInfo);
  void SetIndicator(QLabel* aImage, const char* aPicture);
  // A new window of a kind, by the kind's registered factory or the shell's own.
  std::function<TAttachableFrame*()> NewWindowFactory(int aKind);

  TMainForm& form_;
  bool restored_ = false, restoredFromAnother_ = false;
  std::unique_ptr<TServiceStateCache> serviceState_;
  std::vector<std::unique_ptr<TAnonymousThread>> tasks_;
  std::unique_ptr<TBackupThread> FBackupThread;
  std::unique_ptr<TAutobackup> FAutobackup;
  std::unique_ptr<TAutobackupDueRule> FAutobackupRule;
  TLastEvents FLastEvents;
  TActivityCounter counters_[5];
  TActivityCounter servers_[3];
};

}  // namespace mrl
