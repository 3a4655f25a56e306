#pragma once
// The desktop program's main window: it starts every process-wide part in
// one ordered list of start/stop steps (shared objects with MRLService, plus
// its own UI steps), logs the user in, hosts the windows as tabs or detached
// container windows, keeps the View menu and the tab history, saves the
// arrangement in mainform.ini, asks before exit and stops everything in the
// order of the list.
#include <QMainWindow>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ProcessObjects.h"
#include "core/Users.h"
#include "shell/DesktopCommandLine.h"
#include "shell/SingleInstance.h"

class QAction;
class QLabel;
class QMenu;
class QTabWidget;

namespace mrl {

class IDeviceCommandUserInterface;
class TAttachableFrame;
class TMainThreadPump;
class TShellCommands;
class TStation;

struct TMainFormOptions {
  TDesktopCommandLine CommandLine;
  // Started by COM as the OPC server's local server (no login then).
  bool StartedByCOM = false;
  std::string SingleInstanceName = SingleInstanceLockName;
  // The log-in dialog; default LoginUser.
  std::function<bool(TUserList&, const std::string&)> Login;
  // The program's service running (no autostart then); default IsServiceRunning.
  std::function<bool()> ServiceRunning;
  // The deletion prompt of a persistent window; default ConfirmWindowDeletion.
  std::function<bool(const std::string&)> ConfirmWindowDeletion;
  // Lines for whoever watches the program (standard output).
  std::function<void(const std::string&)> Report;
  // Closing the form ends the application's loop.
  bool QuitOnClose = true;
};

// A detached window hosting one attachable frame.
class TContainerForm : public QWidget {
 public:
  using TCloseEvent = std::function<bool(TContainerForm*)>;
  TContainerForm(QWidget* aOwner, TAttachableFrame* aFrame, TCloseEvent aCloseEvent);
  TAttachableFrame* GetAttachableFrame() const { return FAttachableFrame; }
  // Unparents the frame and forgets it.
  TAttachableFrame* ExtractAttachableFrame();
  void Host(TAttachableFrame* aFrame);

 protected:
  void closeEvent(QCloseEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;

 private:
  TAttachableFrame* FAttachableFrame = nullptr;
  TCloseEvent FCloseEvent;
};

// The page of a tab: its tag object is the frame it holds.
class TTabItem : public QWidget {
 public:
  explicit TTabItem(TAttachableFrame* aFrame);
  TAttachableFrame* Frame = nullptr;
};

class TMainForm : public QMainWindow {
 public:
  explicit TMainForm(TMainFormOptions aOptions = {});
  ~TMainForm() override;

  // ---- Start-up and shutdown.
  const TProcessSteps& Steps() const { return FSteps; }
  TStation& Station() { return *FStation; }
  bool Locked() const { return locked_; }
  std::string LockText() const { return lockText_; }
  void LockWithMessage(const std::string& aText);
  // The login and the detached windows (queued once when first shown).
  void FormShow();
  // The question before exit; true when the form may close.
  bool FormCloseQuery();
  // Stops everything in the list's stop order (once).
  void FormDestroy();
  // SIGTERM: closes without the question.
  void TerminateWithoutQuestion();
  void RussianLanguageMenuItemClick();
  void EnglishLanguageMenuItemClick();
  // The users dialog; after OK the users' file is rewritten and journalled, a
  // user who logged in meanwhile is journalled and remembered, the web server
  // restarts, and connected OPC clients may be asked to disconnect.
  void UsersMenuItemClick();
  // Tests answer the users dialog; default EditUsers.
  std::function<bool(TUserList&)> EditUsersDialog;
  void ApplicationIdle();
  static std::string LanguageConfigFile();
  std::string LastUser() const { return FLastUser; }

  // ---- Tabs and detached windows.
  TTabItem* AttachFrame(TAttachableFrame* aFrame, bool aScrollToTab);
  TContainerForm* DeattachFrame(TAttachableFrame* aFrame, bool aVisible);
  TContainerForm* FindContainerForm(const TAttachableFrame* aFrame) const;
  TContainerForm* FindContainerForm(const TGUID& aGUID) const;
  TTabItem* FindTabItem(const TAttachableFrame* aFrame) const;
  QAction* FindViewMenuItem(const TAttachableFrame* aFrame) const;
  std::vector<TContainerForm*> ScreenForms() const;
  std::vector<TTabItem*> TabItems() const;
  TTabItem* ActiveTab() const;
  void UpdateViewMenuItem(TAttachableFrame* aFrame);
  void ReorderViewMenu();
  void HideViewMenuItem(TAttachableFrame* aFrame);
  void ViewMenuItemClick(QAction* aItem);
  void TabControlChange();
  // The tab the popup menu works on (a right click, the cross, a middle click).
  void SetPopupTab(TTabItem* aTab) { popupTab_ = aTab; }
  TTabItem* PopupTab() const { return popupTab_; }
  // The commands around the windows: service, backup, menus, status bar.
  TShellCommands& Commands() { return *commands_; }
  // Frees every window and tab (also before a restore).
  void FreeWindows();
  void AttachableFramePopupMenuPopup();
  void DeattachFromMainFormMenuItemClick();
  void DeleteFormMenuItemClick();
  void AttachAllMenuItemClick();
  void DeattachAllMenuItemClick();
  bool ContainerFormClose(TContainerForm* aForm);
  void NonPersistentFrameBecameMeaningless(TAttachableFrame* aFrame);
  void SaveMainForm();
  void LoadMainForm();
  // F11: full screen on, or off back to the maximised or normal window it was.
  void ToggleFullScreen();
  static std::string MainFormConfigFile();
  void EnableUI();
  void DisableUI();
  void ConnectAttachableFrame(TAttachableFrame* aFrame);
  void ConnectAttachableFrames();
  void AttachUnattachedFrames();
  void MoveWindowsOntoScreen();
  const std::vector<TTabItem*>& TabItemHistory() const { return FTabItemHistory; }

  QTabWidget* TabControl = nullptr;
  QWidget* MainLayout = nullptr;
  QMenu* AttachableFramePopupMenu = nullptr;
  QAction *UsersMenuItem = nullptr, *CloseMenuItem = nullptr, *RussianLanguageMenuItem = nullptr,
          *EnglishLanguageMenuItem = nullptr, *AttachAllMenuItem = nullptr, *DeattachAllMenuItem = nullptr,
          *AboutMenuItem = nullptr;
  QAction *RenameFormMenuItem = nullptr, *MoveTabLeftMenuItem = nullptr, *MoveTabRightMenuItem = nullptr,
          *DeattachFromMainFormMenuItem = nullptr, *SaveFormMenuItem = nullptr, *DeleteFormMenuItem = nullptr;
  QMenu* ViewMenuItem = nullptr;

 protected:
  void showEvent(QShowEvent* aEvent) override;
  void closeEvent(QCloseEvent* aEvent) override;
  void keyPressEvent(QKeyEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  void BuildUI();
  // After the texts are final: Alt + letter opens a menu, F10 the first one.
  void AssignMainMenuMnemonics();
  void FormCreate();
  void ChooseLanguage();
  void CreateSingleInstanceMutex();
  void FatalStartupError(const std::string& aText);
  void RemoveFromHistoryAndActivateNext(TTabItem* aTab);
  void RemoveTab(TTabItem* aTab);
  void QueueTabDeletion(TTabItem* aTab);
  void SwitchLanguage(bool aEnglish);
  void Report(const std::string& aLine);

  TMainFormOptions options_;
  std::unique_ptr<TMainThreadPump> pump_;
  std::unique_ptr<IDeviceCommandUserInterface> deviceCommandUI_;
  std::unique_ptr<TStation> FStation;
  std::unique_ptr<TShellCommands> commands_;
  TProcessSteps FSteps;
  std::unique_ptr<TSingleInstanceLock> FMutex;
  std::string FLastUser;
  std::vector<TTabItem*> FTabItemHistory;
  std::vector<TContainerForm*> containers_;
  std::map<const TAttachableFrame*, QAction*> viewItems_;
  QAction* viewSeparator_ = nullptr;
  TTabItem* popupTab_ = nullptr;
  QLabel* lockLabel_ = nullptr;
  std::string lockText_;
  bool locked_ = false;
  bool shownOnce_ = false;
  bool destroyed_ = false;
  bool closing_ = false;
  // Full screen covers the state beneath it, which comes back when it ends.
  bool maximizedBeneathFullScreen_ = false;
};

// The position of a window edge kept on a screen of that extent: one beyond
// it comes back to 0; negative positions are left alone.
int KeepOnScreen(int aPosition, int aScreenExtent);

}  // namespace mrl
