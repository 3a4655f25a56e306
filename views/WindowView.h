#pragma once
// The desktop side of a window kind: a TAttachableFrame the main form hosts in
// a tab or a detached window, over the kind's headless document. The view owns
// the document and answers the shell's questions (identity, caption, icon,
// rights, folder, saving) from it; the document's became-meaningless event
// reaches the shell as the view's own. A toolbar sits above MainLayout; the
// kinds add their speed buttons and menus through the helpers here, and run
// every handler through Command so that a refusal or failure is shown and
// nothing else happens. The rules of the commands are the document's: the
// view connects each control to the document's command of its object name
// and only shows what changed.
#include <atomic>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QIcon>

#include "platform/Thread.h"
#include "widgets/AttachableFrame.h"
#include "windows/AttachableFrameModel.h"
#include "windows/WindowCommands.h"
#include "windows/reports/ReportTarget.h"

class QAction;
class QDateEdit;
class QTimeEdit;
class QHBoxLayout;
class QMenu;
class QPoint;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace mrl {

class TAutoreport;
class TUser;

// The pictures of the windows' image lists, by what they show.
enum class TWindowImage {
  Refresh, Settings, Save, Add, Remove, Parameter, Database, RealTime, Eye, Order, Txt, Xls, Pdf, Comment,
  Report, StatisticView, StatisticViewEdit, Manual, Warning, Error, Filter, Chunk
};
QIcon WindowImage(TWindowImage aImage);

// The dialogs in use; a member set to empty falls back to the program's.
TWindowDialogs& WindowDialogs();
void ResetWindowDialogs();

// The period of a window: a start time and date and an end time and date on
// the toolbar, local time; the document keeps the period as Unix ms.
class TPeriodEdits {
 public:
  TPeriodEdits(QWidget* aParent, QHBoxLayout* aLayout);
  void Show(int64_t aStart, int64_t aEnd);
  int64_t Start() const;
  int64_t End() const;
  void SetEnabled(bool aEnabled);
  // Called after the user changed any of the four fields.
  std::function<void()> OnChange;
  QTimeEdit* StartTimeTimeEdit = nullptr;
  QDateEdit* StartDateDateEdit = nullptr;
  QTimeEdit* EndTimeTimeEdit = nullptr;
  QDateEdit* EndDateDateEdit = nullptr;

 private:
  bool FShowing = false;
};

// "%.02d:%.02d:%.02d" of whole seconds, hours not limited to 24.
std::string SpanText(int64_t aMs);

MRL_RESOURCESTRING(rsWindowExporting, "Сохранение файла...");

class TWindowView : public TAttachableFrame {
 public:
  // The document goes with the view (after its controls): aRelease frees a
  // document someone else holds (the station's windows), or deletes it.
  using TRelease = std::function<void(TAttachableFrameModel*)>;
  using TModelHolder = std::unique_ptr<TAttachableFrameModel, TRelease>;
  // aModel must not be null; aClassName prefixes the translation keys
  // ("TGridStatisticFrame").
  TWindowView(TModelHolder aModel, std::string aClassName, QWidget* aParent = nullptr);
  static TModelHolder Own(std::unique_ptr<TAttachableFrameModel> aModel) {
    return TModelHolder(aModel.release(), [](TAttachableFrameModel* m) { delete m; });
  }
  ~TWindowView() override;

  TAttachableFrameModel& FrameModel() const { return *FModel; }
  const std::string& ClassName() const { return FClassName; }

  // The shell's questions, answered by the document.
  TGUID GUID() const override { return FModel->GUID(); }
  std::string Caption() const override { return FModel->Caption(); }
  bool Persistent() const override { return FModel->Persistent(); }
  TJournalFrameKind JournalFrameKind() const override { return FModel->JournalFrameKind(); }
  int GetFrameIconImageIndex() const override { return FModel->GetFrameIconImageIndex(); }
  TUserPermission GetAddDeletePermission() const override { return FModel->GetAddDeletePermission(); }
  TUserPermission GetEditPermission() const override { return FModel->GetEditPermission(); }
  std::string ConfigDirectory() const override { return FModel->ConfigDirectory(); }
  void OnRename() override;
  // The document's file with the size the window has now.
  void SaveAttachableFrameIfPersistent() override;
  void OnIdle(bool& aDone) override;

  // After the document read its file: the view takes its identity, caption
  // and size.
  void SyncFromModel();
  // The kind's controls from the document; the base does nothing.
  virtual void ShowModel() {}
  // Enables the controls from the document's state (the idle pass).
  virtual void UpdateControls() {}

  // Runs a handler; an exception goes to the application's exception handler
  // and ends the handler there. True when it ran through.
  static bool Command(const std::function<void()>& aHandler);

  // The window's toolbar (above MainLayout's content).
  QWidget* ToolBar() const { return FToolBar; }
  QHBoxLayout* ToolBarLayout() const { return FToolBarLayout; }
  // A speed button at the end of the toolbar: its object name, the Russian
  // hint, its picture; the click runs as a Command. A checkable button keeps
  // its pressed state.
  QToolButton* AddSpeedButton(const char* aName, const char* aHint, TWindowImage aImage,
                              std::function<void()> aClick, bool aCheckable = false);
  // A menu item with its object name and Russian text; the click runs as a
  // Command (none: BindCommands connects the document's command of its
  // name). A checkable item shows its check mark.
  static QAction* AddMenuItem(QMenu* aMenu, const char* aName, const char* aText, std::function<void()> aClick,
                              bool aCheckable = false);
  // Opens a pop-up menu at the mouse position (without waiting for it);
  // tests install a hook that sees the menu instead.
  static void Popup(QMenu* aMenu);
  static void Popup(QMenu* aMenu, const QPoint& aPoint);
  static void SetPopupHook(std::function<void(QMenu*)> aHook);

  // Runs the document's command of aName with the program's dialogs (or
  // the tests' in their place), then what the view shows after it; the
  // controls' states follow the document whatever happened (after a refusal
  // or failure, ShowModel). aObject is the
  // object an entry of a list of them stands for.
  void RunCommand(const std::string& aName, const void* aObject = nullptr);
  // A menu entry for one object of a list, running the command of aName for
  // aObject.
  QAction* AddCommandItem(QMenu* aMenu, const char* aName, const QIcon& aIcon, const std::string& aText,
                          const void* aObject);
  // The save dialog (proposing the caption as the file name), then the
  // export into the chosen file with the current user named, then aSaved as
  // a message; the shared export folder follows the file. Nothing without a
  // file chosen. A window that does not follow the live data is exported
  // from its report copy on a worker under the progress window, whose Cancel
  // leaves no file: aExport then gets the copy with aReload set, to read its
  // period first. A live window is exported as it stands (aReload false).
  using TExport =
      std::function<void(IReportTarget& aWindow, bool aReload, const std::string& aFile, const TUser* aUser)>;
  void SaveCommand(const std::string& aTitle, const std::string& aFilter, TExport aExport,
                   const std::string& aSaved);
  // aWrite on a worker under the progress window titled aTitle, whose Cancel
  // leaves no file, then aSaved as a message; the window stays painted.
  // aWrite works on a copy made beforehand (it runs under the export's
  // cancel flag). Nothing while an export runs.
  void ExportOnWorker(const std::string& aTitle, std::function<void()> aWrite, const std::string& aSaved);
  // Whether an export runs on its worker (tests).
  bool Exporting() const { return FExporting; }
  // The window a view inside it belongs to, or null.
  static TWindowView* Of(QWidget* aWidget);
  // Whether the window aWidget sits in runs an export.
  static bool ExportingIn(QWidget* aWidget);
  // aWrite on the worker of the window aWidget sits in, as ExportOnWorker;
  // outside a window at once, then aSaved as a message.
  static void ExportFrom(QWidget* aWidget, const std::string& aTitle, std::function<void()> aWrite,
                         const std::string& aSaved);

  // The pulsing forest-green glow of a button (a hint that something waits
  // for it); Glowing tells whether it is on.
  static void SetGlow(QWidget* aButton, bool aOn);
  static bool Glowing(const QWidget* aButton);

  // The button of the automatic report is hidden in a window that is not
  // persistent: such a window has no file of its own for the report to live
  // in.
  QToolButton* AutoreportButton() const { return FAutoreportButton; }
  void SetAutoreportButton(QToolButton* aButton);

 protected:
  // The kind's constructor ends with it, once its controls exist.
  void Translate();
  // Connects every button and menu item whose object name has a command in
  // the document; once, after the controls exist.
  void BindCommands();
  // What the view shows after the command of aName ran through (the user
  // did not cancel); nothing when not set.
  void AfterCommand(const std::string& aName, std::function<void()> aAfter);
  // The check marks and pressed buttons from the document, after every
  // command whatever happened to it.
  virtual void ShowChecks() {}

 private:
  TModelHolder FModel;
  std::string FClassName;
  std::map<std::string, std::function<void()>, std::less<>> FAfter;
  QWidget* FToolBar = nullptr;
  QHBoxLayout* FToolBarLayout = nullptr;
  QToolButton* FAutoreportButton = nullptr;
  bool FRenaming = false;
  std::shared_ptr<std::atomic<bool>> FExportCancel;
  std::unique_ptr<TThread> FExportThread;
  bool FExporting = false;
};

}  // namespace mrl
