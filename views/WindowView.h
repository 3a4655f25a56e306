#pragma once
// The desktop side of a window kind: a TAttachableFrame the main form hosts in
// a tab or a detached window, over the kind's headless document. The view owns
// the document and answers the shell's questions (identity, caption, icon,
// rights, folder, saving) from it; the document's became-meaningless event
// reaches the shell as the view's own. A toolbar sits above MainLayout; the
// kinds add their speed buttons and menus through the helpers here, and run
// every handler through Command so that a refusal or failure is shown and
// nothing else happens.
#include <functional>
#include <memory>
#include <string>

#include <QIcon>

#include "widgets/AttachableFrame.h"
#include "windows/AttachableFrameModel.h"

class QAction;
class QHBoxLayout;
class QMenu;
class QToolButton;
class QVBoxLayout;
class QWidget;

namespace mrl {

class TAutoreport;

// The pictures of the windows' image lists, by what they show.
enum class TWindowImage {
  Refresh, Settings, Save, Add, Remove, Parameter, Database, RealTime, Eye, Order, Txt, Xls, Pdf, Comment,
  Report, StatisticView, StatisticViewEdit, Manual, Warning, Error, Filter, Chunk
};
QIcon WindowImage(TWindowImage aImage);

class TWindowView : public TAttachableFrame {
 public:
  // aModel must not be null; aClassName prefixes the translation keys
  // ("TGridStatisticFrame").
  TWindowView(std::unique_ptr<TAttachableFrameModel> aModel, std::string aClassName, QWidget* aParent = nullptr);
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

  // After the document read its file (identity, caption and size may have
  // changed) and whenever it changed outside the view: the view shows it.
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
  static void SetPopupHook(std::function<void(QMenu*)> aHook);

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
  std::unique_ptr<TAttachableFrameModel> FModel;
  std::string FClassName;
  QWidget* FToolBar = nullptr;
  QHBoxLayout* FToolBarLayout = nullptr;
  QToolButton* FAutoreportButton = nullptr;
  bool FRenaming = false;
};

}  // namespace mrl
