#pragma once
// The desktop side of a window kind: a TAttachableFrame the main form hosts in
// a tab or a detached window, over the kind's headless document. The view owns
// the document and answers the shell's questions (identity, caption, icon,
// rights, folder, saving) from it; the document's became-meaningless event
// reaches the shell as the view's own. A toolbar sits above MainLayout; the
// kinds add their speed buttons and menus through the helpers here, and run
// every handler through Command so that a refusal or failure is shown and
// nothing else happens.
#include <atomic>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QIcon>

#include "platform/Thread.h"
#include "widgets/AttachableFrame.h"
#include "windows/AttachableFrameModel.h"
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

// The small modal dialogs the windows' commands ask. The defaults are the
// program's dialogs; tests answer in their place.
struct TWindowDialogs {
  // The file name chosen in the save dialog (overwrite prompt, resizable,
  // starting in the shared export folder), or empty.
  // aFileName is the name proposed.
  std::function<std::string(const std::string& aTitle, const std::string& aFilter, const std::string& aFileName)>
      Save;
  std::function<bool(const std::string& aCaption, const std::string& aPrompt, std::string& aText)> InputText;
  std::function<bool(const std::string& aCaption, const std::string& aPrompt, int64_t& aSpan)> InputSpan;
  // The deletion prompt with its confirmation box.
  std::function<bool(const std::string& aPrompt)> ConfirmDeletion;
  std::function<bool(const std::string& aCaption, std::vector<std::pair<const void*, std::string>>& aItems)> Order;
  std::function<bool(const std::string& aCaption, const std::vector<std::string>& aHeaders,
                     const std::vector<std::vector<std::string>>& aRows, std::vector<bool>& aChecked)>
      CheckRows;
  // The read-only text viewer.
  std::function<void(const std::string& aCaption, const std::string& aText)> ShowText;
};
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

// aFormat with its "%s" places filled in order.
std::string FillText(const std::string& aFormat, std::initializer_list<std::string> aValues);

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
  // Command. A checkable item shows its check mark.
  static QAction* AddMenuItem(QMenu* aMenu, const char* aName, const char* aText, std::function<void()> aClick,
                              bool aCheckable = false);
  // Opens a pop-up menu at the mouse position (without waiting for it);
  // tests install a hook that sees the menu instead.
  static void Popup(QMenu* aMenu);
  static void Popup(QMenu* aMenu, const QPoint& aPoint);
  static void SetPopupHook(std::function<void(QMenu*)> aHook);

  // A settings change a menu already checked the right for: the change, the
  // document's file, and in a persistent window one "settings changed"
  // journal entry with aComment.
  void ChangeSetting(const std::string& aComment, const std::function<void()>& aChange);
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
  // Whether an export runs on its worker (tests).
  bool Exporting() const { return FExporting; }

  // The pulsing forest-green glow of a button (a hint that something waits
  // for it); Glowing tells whether it is on.
  static void SetGlow(QWidget* aButton, bool aOn);
  static bool Glowing(const QWidget* aButton);

  // The document's automatic report dialog as the kinds run it: the edit
  // right, the dialog, then on OK the file and the journal entry. The button
  // that opens it is hidden in a window that is not persistent: such a
  // window has no file of its own for the report to live in.
  void AutoreportCommand(TAutoreport& aAutoreport, const std::string& aJournalComment);
  QToolButton* AutoreportButton() const { return FAutoreportButton; }
  void SetAutoreportButton(QToolButton* aButton);

 protected:
  // The kind's constructor ends with it, once its controls exist.
  void Translate();

 private:
  TModelHolder FModel;
  std::string FClassName;
  QWidget* FToolBar = nullptr;
  QHBoxLayout* FToolBarLayout = nullptr;
  QToolButton* FAutoreportButton = nullptr;
  bool FRenaming = false;
  std::shared_ptr<std::atomic<bool>> FExportCancel;
  std::unique_ptr<TThread> FExportThread;
  bool FExporting = false;
};

}  // namespace mrl
