#pragma once
// A monitoring screen's face: the tool bar (add, settings, snapshot and the
// three help buttons), the canvas in a scroll area, the menus of the screen
// and of an element, and the keys Ctrl+C and Ctrl+V. Every control runs the
// screen document's command of its name, which asks the rights first, then
// its dialog, then saves and journals.
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "windows/WindowCommands.h"

class QAction;
class QKeyEvent;
class QMenu;
class QScrollArea;
class QToolButton;

namespace mrl {

class TMonitoringCanvas;
class TMonitoringElement;
class TMonitoringFrameModel;
struct TMonitoringElementClassInfo;

// The dialogs the screen asks; the real ones by default, replaced by tests.
struct TMonitoringViewDialogs {
  std::function<bool(TMonitoringElement& aElement)> EditElement;
  std::function<bool(TMonitoringFrameModel& aScreen)> EditBackground;
  std::function<bool(const std::string& aCaption, const std::string& aPrompt, std::string& aText)> InputText;
  std::function<bool()> ConfirmElementDeletion;
  std::function<std::string(const std::string& aTitle, const std::string& aFilter, const std::string& aFolder)>
      SaveDialog;
  static TMonitoringViewDialogs Standard(TMonitoringFrameModel& aScreen, QWidget* aParent);
};

class TMonitoringView : public QWidget {
 public:
  explicit TMonitoringView(TMonitoringFrameModel& aScreen, QWidget* aParent = nullptr);
  ~TMonitoringView() override;

  TMonitoringFrameModel& Screen() const { return FScreen; }
  TMonitoringViewDialogs Dialogs;

  // The application's idle pass: the add button glows on an empty screen.
  void OnIdle();
  bool AddButtonGlowing() const { return FAddGlow; }
  // Ctrl+C and Ctrl+V at the pointer; true when the key was used.
  bool FrameKeyDown(int aKey, Qt::KeyboardModifiers aModifiers);
  // After the document changed from outside (loaded).
  void Refresh();

 protected:
  void keyPressEvent(QKeyEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;
  bool eventFilter(QObject* aWatched, QEvent* aEvent) override;

 private:
  // Handlers, one per control.
  // Adds an element of the class; with aAt (canvas coordinates) at that
  // point, snapped, as from the screen's context menu.
  TMonitoringElement* AddMonitoringElement(const TMonitoringElementClassInfo* aClass, const QPointF* aAt = nullptr);
  void MonitoringElementSettingsMenuItemClick(TMonitoringElement* aElement);
  void DeleteMonitoringElementMenuItemClick(TMonitoringElement* aElement);
  void GridStepActionExecute();
  void BackgroundImageActionExecute();
  void PopupMenuButtonClick(QToolButton* aSender);
  void HelpSpeedButtonClick(QToolButton* aSender);
  void SaveImageItem(const std::string& aFilter);

  // The controls, found by tests through their object names.
  QToolButton *AddMonitoringElementSpeedButton = nullptr, *SettingsSpeedButton = nullptr,
      *SaveMonitoringImageSpeedButton = nullptr, *MoveHelpSpeedButton = nullptr, *ResizeHelpSpeedButton = nullptr,
      *CopyHelpSpeedButton = nullptr;
  QMenu *AddMonitoringElementPopupMenu = nullptr, *SettingsPopupMenu = nullptr, *MonitoringFramePopupMenu = nullptr,
      *MonitoringElementPopupMenu = nullptr, *SaveMonitoringImagePopupMenu = nullptr;
  QAction *TextMonitoringElementAction = nullptr, *BarMonitoringElementAction = nullptr,
      *ArrowMonitoringElementAction = nullptr, *SchematicMonitoringElementAction = nullptr, *GridStepAction = nullptr,
      *BackgroundImageAction = nullptr;
  QAction *GridStepMenuItem = nullptr, *FrameGridStepMenuItem = nullptr, *MonitoringElementSettingsMenuItem = nullptr,
      *DeleteMonitoringElementMenuItem = nullptr;
  QAction *SaveImageJpgMenuItem = nullptr, *SaveImagePngMenuItem = nullptr, *SaveImagePdfMenuItem = nullptr;

  void BuildMenus();
  // The screen's command of aName, its dialogs answered by Dialogs; false
  // when the user cancelled.
  bool RunCommand(const char* aName, const void* aObject = nullptr);
  TWindowDialogs CommandDialogs() const;
  void ShowContextMenu(TMonitoringElement* aElement, QPoint aGlobal);
  void UpdateGridStepTexts();
  void Relayout();

  TMonitoringFrameModel& FScreen;
  QScrollArea* FScrollArea = nullptr;
  TMonitoringCanvas* FCanvas = nullptr;
  TMonitoringElement* FPopupElement = nullptr;
  QPointF FContextPoint;
  bool FFromContextMenu = false;
  bool FAddGlow = false;
};

}  // namespace mrl
