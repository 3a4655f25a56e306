#pragma once
// The device-tree window's widgets over its model: the tool bar, the tree
// view, the four node menus. Every command is the window's commands object
// (configui/tree/DevicesTreeCommands.h); menu items are shown and enabled
// by the rule table each time a menu opens.
#include <QStyledItemDelegate>
#include <QTreeView>
#include <map>
#include <memory>
#include <string>

#include "configui/tree/DevicesTreeCommands.h"
#include "configui/ui/tree/DevicesTreeItemModel.h"
#include "widgets/AttachableFrame.h"

class QMenu;
class QAction;
class QToolButton;

namespace mrl {

class IDialogs;

// Draws a node's badges at the right edge of its row: 22 wide, the row's
// height, a 16 × 16 picture centred in each.
class TDevicesTreeBadgeDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kBadgeWidth = 22;
  void paint(QPainter* aPainter, const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;
  QSize sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const override;
};

class TDevicesTreeFrameWidget : public TAttachableFrame {
 public:
  // The model outlives the widget.
  TDevicesTreeFrameWidget(QWidget* aParent, TDevicesTreeFrameModel& aModel, IDialogs& aDialogs);
  ~TDevicesTreeFrameWidget() override;

  TDevicesTreeFrameModel& Model() { return FModel; }
  TDevicesTreeCommands& Commands() { return *FCommands; }
  TDevicesTreeItemModel& ItemModel() { return *FItemModel; }

  // TAttachableFrame
  void AssertDeleteIsPossible() override { FModel.AssertDeleteIsPossible(); }
  int GetFrameIconImageIndex() const override { return FModel.GetFrameIconImageIndex(); }
  TUserPermission GetAddDeletePermission() const override { return FModel.GetAddDeletePermission(); }
  TUserPermission GetEditPermission() const override { return FModel.GetEditPermission(); }
  void OnIdle(bool& aDone) override;
  void OnRename() override;
  void SaveAttachableFrameIfPersistent() override { FModel.SaveAttachableFrameIfPersistent(); }
  std::string ConfigDirectory() const override { return FModel.ConfigDirectory(); }
  void FrameKeyDown(int aKey, Qt::KeyboardModifiers aModifiers) override;

  // Shows and enables the items of the node's menu as the rules say, then
  // returns it (the caller opens it).
  QMenu* PrepareMenu(TDevicesTreeNode* aNode, bool aCtrl);
  TDevicesTreeNode* SelectedNode() const;
  void Select(TDevicesTreeNode* aNode);
  // An item of the node menus by its name.
  QAction* MenuItem(const std::string& aName) const;

  QWidget* ToolBar = nullptr;
  QToolButton* AddDeviceSpeedButton = nullptr;
  QToolButton* StopExchangeSpeedButton = nullptr;
  QToolButton* StartExchangeSpeedButton = nullptr;
  QToolButton* UnfoldTreeSpeedButton = nullptr;
  QToolButton* FoldTreeSpeedButton = nullptr;
  QToolButton* CopyPasteElementSpeedButton = nullptr;
  QToolButton* AddMRLRemoteDevicesSpeedButton = nullptr;
  QTreeView* TreeView = nullptr;
  QMenu* AllDevicesPopupMenu = nullptr;
  QMenu* DevicePopupMenu = nullptr;
  QMenu* ChannelPopupMenu = nullptr;
  QMenu* ParameterPopupMenu = nullptr;
  QMenu* DeviceControlPopupMenu = nullptr;
  QMenu* DeviceAdditionalPopupMenu = nullptr;

 protected:
  bool eventFilter(QObject* aObject, QEvent* aEvent) override;

 private:
  QAction* Item(QMenu* aMenu, const char* aName, const TResourceString& aText, std::function<void()> aHandler);
  void BuildMenus();
  void ShowMenuAt(const QPoint& aPosition, bool aCtrl);
  void SyncExpanded(TDevicesTreeNode* aNode);
  TDevice* DeviceOfMenu() const;
  IGUIDAble* ElementOfMenu() const;

  TDevicesTreeFrameModel& FModel;
  std::unique_ptr<TDevicesTreeCommands> FCommands;
  TDevicesTreeItemModel* FItemModel = nullptr;
  std::map<std::string, QAction*> FItems;
  TDevicesTreeNode* FMenuNode = nullptr;
  bool FSyncing = false;
};

MRL_RESOURCESTRING(rsTreeAddDeviceHint, "Добавить новый прибор в список");
MRL_RESOURCESTRING(rsTreeStopAllHint, "Остановить опрос всех приборов");
MRL_RESOURCESTRING(rsTreeStartAllHint, "Запустить опрос всех активных приборов");
MRL_RESOURCESTRING(rsTreeUnfoldHint, "Развернуть дерево приборов");
MRL_RESOURCESTRING(rsTreeFoldHint, "Свернуть дерево приборов");
MRL_RESOURCESTRING(rsTreeCopyPasteHint, "Копирование и вставка приборов");
MRL_RESOURCESTRING(rsTreeAddRemoteHint, "Добавить новые удалённые приборы Talvo Mirelon в список");

}  // namespace mrl
