/*
 * Shows the device tree in a window with a toolbar, status badges and a context menu for each kind
 * of node. Buttons, menu items and clipboard keys run inside Guarded() and lead to a
 * TDevicesTreeCommands object, the window model or a device's own command. Expansion lives in the
 * model and is mirrored to the view, with FSyncing stopping the echo. PrepareMenu() has to run
 * before a menu opens, because it records the node the handlers act on and sets which items show.
 */
#include "configui/ui/tree/DevicesTreeFrame.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPointer>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "configui/tree/MenuRules.h"
#include "windows/devicestree/Recalculation.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "widgets/Messages.h"
#include "widgets/ProgressForm.h"
#include "widgets/SmallDialogs.h"

namespace mrl {

namespace {

// Menu captions, read once when BuildMenus() creates the items. Some serve several menus:
// rsMenuActive appears for devices, channels and parameters, so changing its text changes all
// three.
MRL_RESOURCESTRING(rsMenuStartAll, "Запустить опрос всех приборов");
MRL_RESOURCESTRING(rsMenuStopAll, "Остановить опрос всех приборов");
MRL_RESOURCESTRING(rsMenuUnfold, "Развернуть дерево приборов");
MRL_RESOURCESTRING(rsMenuFold, "Свернуть дерево приборов");
MRL_RESOURCESTRING(rsMenuAddDevice, "Добавить прибор");
MRL_RESOURCESTRING(rsMenuAddRemote, "Добавить удалённые приборы Talvo Mirelon");
MRL_RESOURCESTRING(rsMenuReadSDCard, "Прочитать статистику прибора с SD-карты");
MRL_RESOURCESTRING(rsMenuDevicesSettings, "Групповая настройка приборов");
MRL_RESOURCESTRING(rsMenuSetCommon, "Задать общие настройки");
MRL_RESOURCESTRING(rsMenuSetSpecial, "Задать специальные настройки");
MRL_RESOURCESTRING(rsMenuSetNotifications, "Задать оповещения");
MRL_RESOURCESTRING(rsMenuSetDataExport, "Задать экспорт данных");
MRL_RESOURCESTRING(rsMenuParametersSettings, "Групповая настройка параметров");
MRL_RESOURCESTRING(rsMenuSetThresholds, "Задать пороговые значения");
MRL_RESOURCESTRING(rsMenuSetCalculation, "Задать настройки вычисления");
MRL_RESOURCESTRING(rsMenuSetReadTalvo, "Задать настройки вычитывания (Талво)");
MRL_RESOURCESTRING(rsMenuSetReadModbus, "Задать настройки вычитывания (Modbus)");
MRL_RESOURCESTRING(rsMenuSetOPC, "Задать настройки OPC");
MRL_RESOURCESTRING(rsMenuStartPoll, "Запустить опрос прибора");
MRL_RESOURCESTRING(rsMenuStopPoll, "Остановить опрос прибора");
MRL_RESOURCESTRING(rsMenuActive, "Активен");
MRL_RESOURCESTRING(rsMenuViewStatistic, "Просмотр статистики");
MRL_RESOURCESTRING(rsMenuChart, "График");
MRL_RESOURCESTRING(rsMenuGrid, "Таблица");
MRL_RESOURCESTRING(rsMenuSummary, "Сводка");
MRL_RESOURCESTRING(rsMenuControl, "Управление прибором");
MRL_RESOURCESTRING(rsMenuAdditional, "Дополнительные действия");
MRL_RESOURCESTRING(rsMenuRecalculate, "Пересчитать значения вычисляемых параметров");
MRL_RESOURCESTRING(rsMenuAddChannel, "Добавить канал");
MRL_RESOURCESTRING(rsMenuSettings, "Настройки");
MRL_RESOURCESTRING(rsMenuCommonSettings, "Общие настройки");
MRL_RESOURCESTRING(rsMenuCommunication, "Интерфейс связи");
MRL_RESOURCESTRING(rsMenuNotifications, "Оповещения");
MRL_RESOURCESTRING(rsMenuDataExport, "Экспорт данных");
MRL_RESOURCESTRING(rsMenuSpecialSettings, "Специальные настройки");
MRL_RESOURCESTRING(rsMenuInformation, "Информация");
MRL_RESOURCESTRING(rsMenuDeleteDevice, "Удалить прибор");
MRL_RESOURCESTRING(rsMenuAddMeasured, "Добавить измеряемый параметр");
MRL_RESOURCESTRING(rsMenuAddCalculated, "Добавить вычисляемый параметр");
MRL_RESOURCESTRING(rsMenuRenameChannel, "Переименовать канал");
MRL_RESOURCESTRING(rsMenuDeleteChannel, "Удалить канал");
MRL_RESOURCESTRING(rsMenuThresholds, "Пороговые значения");
MRL_RESOURCESTRING(rsMenuCalculation, "Настройки вычисления");
MRL_RESOURCESTRING(rsMenuRead, "Настройки вычитывания");
MRL_RESOURCESTRING(rsMenuOPC, "Настройки OPC");
MRL_RESOURCESTRING(rsMenuDeleteParameter, "Удалить параметр");

// English texts keyed by the address of the resource string. Besides the captions above, the table
// covers the rsTree hints that the toolbar shows as tooltips. A new caption needs an entry here to
// have an English text.
const TEnglishTwins kTwins{
    {&rsTreeAddDeviceHint, "Add new device"},
    {&rsTreeStopAllHint, "Stop polling all devices"},
    {&rsTreeStartAllHint, "Start polling all active devices"},
    {&rsTreeUnfoldHint, "Unfold device tree"},
    {&rsTreeFoldHint, "Fold device tree"},
    {&rsTreeCopyPasteHint, "Copying and pasting devices help"},
    {&rsTreeAddRemoteHint, "Add new remote Talvo Mirelon devices"},
    {&rsMenuStartAll, "Start polling all active devices"},
    {&rsMenuStopAll, "Stop polling all devices"},
    {&rsMenuUnfold, "Unfold devices tree"},
    {&rsMenuFold, "Fold device tree"},
    {&rsMenuAddDevice, "Add new device"},
    {&rsMenuAddRemote, "Add new remote Talvo Mirelon devices"},
    {&rsMenuReadSDCard, "Download device statistics from a SD card"},
    {&rsMenuDevicesSettings, "Devices settings"},
    {&rsMenuSetCommon, "Set common settings"},
    {&rsMenuSetSpecial, "Set special settings"},
    {&rsMenuSetNotifications, "Set notifications sttings"},
    {&rsMenuSetDataExport, "Set data export settings"},
    {&rsMenuParametersSettings, "Parameters settings"},
    {&rsMenuSetThresholds, "Set thresholds settings"},
    {&rsMenuSetCalculation, "Set calculation settings"},
    {&rsMenuSetReadTalvo, "Set read settings (TLVP)"},
    {&rsMenuSetReadModbus, "Set read settings (Modbus)"},
    {&rsMenuSetOPC, "Set OPC settings"},
    {&rsMenuStartPoll, "Start device poll"},
    {&rsMenuStopPoll, "Stop device poll"},
    {&rsMenuActive, "Active"},
    {&rsMenuViewStatistic, "View statistics"},
    {&rsMenuChart, "Chart"},
    {&rsMenuGrid, "Grid"},
    {&rsMenuSummary, "Summary"},
    {&rsMenuControl, "Device control"},
    {&rsMenuAdditional, "Additional actions"},
    {&rsMenuRecalculate, "Recalculate calculated parameters values"},
    {&rsMenuAddChannel, "Add channel"},
    {&rsMenuSettings, "Settings"},
    {&rsMenuCommonSettings, "Common settings"},
    {&rsMenuCommunication, "Communication"},
    {&rsMenuNotifications, "Notifications"},
    {&rsMenuDataExport, "Data export"},
    {&rsMenuSpecialSettings, "Special settings"},
    {&rsMenuInformation, "Information"},
    {&rsMenuDeleteDevice, "Delete device"},
    {&rsMenuAddMeasured, "Add measured parameter"},
    {&rsMenuAddCalculated, "Add calculated parameter"},
    {&rsMenuRenameChannel, "Rename channel"},
    {&rsMenuDeleteChannel, "Delete channel"},
    {&rsMenuThresholds, "Thresholds settings"},
    {&rsMenuCalculation, "Calculation settings"},
    {&rsMenuRead, "Read settings"},
    {&rsMenuOPC, "OPC settings"},
    {&rsMenuDeleteParameter, "Delete parameter"},
};

QString Q(const std::string& aText) { return QString::fromStdString(aText); }
QString Q(const TResourceString& aText) { return Q(LoadResString(aText)); }

// A recalculation's progress window, owned by the tree window.
class TProgressWindow : public IProgressWindow {
 public:
  // The form is a child of aOwner, so Qt may delete it before this object goes. The QPointer then
  // becomes null, and the methods below check for that.
  TProgressWindow(QWidget* aOwner, const std::string& aCaption, const std::string& aLabel, float aMaximum)
      : FForm(new TProgressForm(aOwner, aCaption, aLabel, aMaximum, true)) {
    FForm->show();
  }
  // Deleting null does nothing, which covers a form that has already gone with its owner.
  ~TProgressWindow() override { delete FForm.data(); }
  void UpdateProgress(const std::string& aLabel, float aProgress) override {
    if (FForm) FForm->UpdateProgress(aLabel, aProgress);
  }
  // A window that went with its owner counts as cancelled.
  bool Cancelled() const override { return !FForm || FForm->Cancelled(); }

 private:
  QPointer<TProgressForm> FForm;
};

// The device's own commands as menu items; true when one is visible.
bool FillCommands(QMenu* aMenu, const TDeviceCommands& aCommands) {
  // Separators leave this flag alone, so a menu with nothing but separators counts as having
  // nothing to show.
  bool visible = false;
  for (const TDeviceCommand& command : aCommands) {
    if (command.IsSeparator()) {
      aMenu->addSeparator();
      continue;
    }
    if (!command.Items.empty()) {
      QMenu* sub = aMenu->addMenu(Q(command.Text));
      // A group shows only if it is visible itself and something inside it is. A visible group
      // holding two hidden commands gives any = false, so the group is hidden and does not count
      // for its parent either.
      const bool any = FillCommands(sub, command.Items);
      sub->menuAction()->setVisible(any && command.IsVisible());
      visible = visible || (any && command.IsVisible());
      continue;
    }
    QAction* action = aMenu->addAction(Q(command.Text));
    action->setVisible(command.IsVisible());
    action->setEnabled(command.IsEnabled());
    visible = visible || command.IsVisible();
    // Copied so that the handler does not depend on aCommands, which the caller may discard once
    // the menu is filled.
    auto run = command.Action;
    QObject::connect(action, &QAction::triggered, aMenu, [run] {
      if (run) Guarded(run);
    });
  }
  return visible;
}

}  // namespace

// Draws the normal row in a narrowed rectangle and the badges in the space freed at its right
// edge. With two badges the text loses 2 * kBadgeWidth pixels, so a long name is cut short instead
// of running under them.
void TDevicesTreeBadgeDelegate::paint(QPainter* aPainter, const QStyleOptionViewItem& aOption,
                                      const QModelIndex& aIndex) const {
  const QList<QVariant> badges = aIndex.data(TDevicesTreeItemModel::BadgesRole).toList();
  QStyleOptionViewItem option = aOption;
  option.rect.setRight(option.rect.right() - kBadgeWidth * static_cast<int>(badges.size()));
  QStyledItemDelegate::paint(aPainter, option, aIndex);
  int right = aOption.rect.right();
  // Walks backwards from the right edge, which leaves the badges in list order from left to right.
  for (auto it = badges.rbegin(); it != badges.rend(); ++it) {
    // QRect::right() is the last pixel inside the rectangle, hence the + 1. If kBadgeWidth were 20
    // and right 199, the cell would cover 180 to 199 and the next one would end at 179.
    QRect cell(right - kBadgeWidth + 1, aOption.rect.top(), kBadgeWidth, aOption.rect.height());
    DevicesTreeImage(it->toInt()).paint(aPainter, cell.adjusted(3, 0, -3, 0), Qt::AlignCenter);
    right -= kBadgeWidth;
  }
}

// Asks for the width that paint() takes away for the badges, so that a row given its full hint has
// room for both. The height is at least 20 pixels, whatever the font.
QSize TDevicesTreeBadgeDelegate::sizeHint(const QStyleOptionViewItem& aOption, const QModelIndex& aIndex) const {
  QSize size = QStyledItemDelegate::sizeHint(aOption, aIndex);
  const int badges = static_cast<int>(aIndex.data(TDevicesTreeItemModel::BadgesRole).toList().size());
  size.setWidth(size.width() + kBadgeWidth * badges);
  size.setHeight(std::max(size.height(), 20));
  return size;
}

// Builds the window from the top down: commands, toolbar, tree, the links between tree and model,
// and finally the menus. The commands object comes before the menus because their handlers keep a
// reference to it, and the item model comes before any code that turns nodes into indexes.
TDevicesTreeFrameWidget::TDevicesTreeFrameWidget(QWidget* aParent, TDevicesTreeFrameModel& aModel,
                                                 IDialogs& aDialogs)
    : TAttachableFrame(aParent, aModel.Persistent()), FModel(aModel) {
  FGUID = aModel.GUID();
  FCaption = aModel.Caption();
  FCommands = std::make_unique<TDevicesTreeCommands>(aModel, aDialogs);
  SetDesignSize(static_cast<int>(aModel.OriginalWidth()), static_cast<int>(aModel.OriginalHeight()));

  ToolBar = new QWidget(this);
  ToolBar->setObjectName("ToolBar");
  auto* bar = new QHBoxLayout(ToolBar);
  bar->setContentsMargins(2, 2, 2, 2);
  // Creates one button and stores it in the member passed by reference. The local captures are
  // used only during construction; the connection keeps a copy of the handler and runs it inside
  // Guarded().
  const auto button = [&](QToolButton*& aButton, const char* aName, int aImage, const TResourceString& aHint,
                          std::function<void()> aHandler) {
    aButton = new QToolButton(ToolBar);
    aButton->setObjectName(aName);
    aButton->setAutoRaise(true);
    aButton->setIcon(DevicesTreeImage(aImage));
    aButton->setToolTip(Q(aHint));
    aButton->setAccessibleName(Q(aHint));
    bar->addWidget(aButton);
    connect(aButton, &QToolButton::clicked, this, [aHandler] { Guarded(aHandler); });
  };
  button(AddDeviceSpeedButton, "AddDeviceSpeedButton", kImagePolledInOrder, rsTreeAddDeviceHint,
         [this] { FCommands->AddDevice(); });
  button(StopExchangeSpeedButton, "StopExchangeSpeedButton", kImageError, rsTreeStopAllHint,
         [this] { FCommands->StopAll(); });
  button(StartExchangeSpeedButton, "StartExchangeSpeedButton", kImagePolledInOrder, rsTreeStartAllHint,
         [this] { FCommands->StartAll(); });
  button(UnfoldTreeSpeedButton, "UnfoldTreeSpeedButton", kImageChannelNotPolled, rsTreeUnfoldHint,
         [this] { FModel.UnfoldTree(); });
  button(FoldTreeSpeedButton, "FoldTreeSpeedButton", kImageDeviceNotPolled, rsTreeFoldHint,
         [this] { FModel.FoldTree(); });
  button(CopyPasteElementSpeedButton, "CopyPasteElementSpeedButton", kImageFrame, rsTreeCopyPasteHint,
         [this] { FCommands->ShowClipboardHelp(); });
  button(AddMRLRemoteDevicesSpeedButton, "AddMRLRemoteDevicesSpeedButton", kImageActiveMQTTExport,
         rsTreeAddRemoteHint, [this] { FCommands->AddMRLRemoteDevices(); });
  AddDeviceSpeedButton->setText("+");
  bar->addStretch();
  MainLayout()->addWidget(ToolBar);

  TreeView = new QTreeView(this);
  TreeView->setObjectName("TreeView");
  TreeView->setHeaderHidden(true);
  // The view then takes one row's height for all rows. Badges only widen a row, so they do not
  // break this.
  TreeView->setUniformRowHeights(true);
  TreeView->setExpandsOnDoubleClick(true);
  TreeView->setContextMenuPolicy(Qt::CustomContextMenu);
  // A view does not own its delegate; the parent passed here is what gets it deleted.
  TreeView->setItemDelegate(new TDevicesTreeBadgeDelegate(TreeView));
  FItemModel = new TDevicesTreeItemModel(FModel, this);
  TreeView->setModel(FItemModel);
  // Lets eventFilter() see key presses before the tree handles them itself.
  TreeView->installEventFilter(this);
  MainLayout()->addWidget(TreeView);

  // Model to view: a node whose expansion changed in the model is shown that way, together with
  // its subtree.
  FItemModel->ExpandedChanged = [this](TDevicesTreeNode* aNode) { SyncExpanded(aNode); };
  // Only the shown rows whose colour moves: with every node unfolded most
  // rows are out of sight, and painting a row lays its text out afresh.
  FItemModel->RepaintFades = [this] {
    QWidget* viewport = TreeView->viewport();
    const int height = viewport->height(), width = viewport->width();
    // Starts at the row at the top of the viewport and steps down through the displayed rows. The
    // loop ends at the first row below the visible area, or when there is no row left, so its cost
    // depends on the window's height and not on the size of the tree.
    for (QModelIndex index = TreeView->indexAt(QPoint(0, 0)); index.isValid(); index = TreeView->indexBelow(index)) {
      const QRect row = TreeView->visualRect(index);
      if (row.top() >= height) break;
      // Repaints the full width, since visualRect() leaves out the indentation to the left of the
      // item.
      if (FItemModel->Fading(FItemModel->NodeOf(index))) viewport->update(0, row.top(), width, row.height());
    }
  };
  // The view starts new rows folded, so the Expanded flag of a node that arrives already unfolded
  // has to be passed on. NodeOf() may give null for the parent, and then there is nothing to sync.
  connect(FItemModel, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& aParent, int aFirst, int) {
    if (TDevicesTreeNode* parent = FItemModel->NodeOf(aParent)) SyncExpanded(parent->Children[aFirst].get());
  });
  // View to model: the user's folding is stored in the node. While SyncExpanded() is at work the
  // change came from the model, and writing it back would be an echo.
  connect(TreeView, &QTreeView::expanded, this, [this](const QModelIndex& aIndex) {
    if (!FSyncing) FModel.SetExpanded(FItemModel->NodeOf(aIndex), true);
  });
  connect(TreeView, &QTreeView::collapsed, this, [this](const QModelIndex& aIndex) {
    if (!FSyncing) FModel.SetExpanded(FItemModel->NodeOf(aIndex), false);
  });
  // Ctrl is read when the menu is requested and passed on, because the menu rules take it into
  // account.
  connect(TreeView, &QWidget::customContextMenuRequested, this, [this](const QPoint& aPosition) {
    ShowMenuAt(aPosition, (QApplication::keyboardModifiers() & Qt::ControlModifier) != 0);
  });
  // Gives a recalculation its own set of callbacks. They hold the window through a QPointer and
  // not through this, so they may still be called after the window has been closed.
  FCommands->RecalculationUserInterface = [this] {
    TRecalculationUserInterface ui;
    QPointer<QWidget> owner(this);
    ui.ShowProgress = [owner](const std::string& aCaption, const std::string& aLabel,
                              float aMaximum) -> std::unique_ptr<IProgressWindow> {
      // Without the window there is nothing to own a progress form, so the caller gets null and
      // has to cope with that.
      if (owner.isNull()) return nullptr;
      return std::make_unique<TProgressWindow>(owner.data(), aCaption, aLabel, aMaximum);
    };
    ui.ShowMessage = [](const std::string& aText) { mrl::ShowMessage(aText); };
    ui.ShowError = [](const std::string& aText) { mrl::ShowError(aText); };
    return ui;
  };
  BuildMenus();
  // Brings the view to the expansion already stored in the model, since the signals above report
  // later changes only.
  SyncExpanded(FModel.Root());
  setObjectName(QString());
}

// Done by hand because Qt deletes children in the base class's destructor, when the members of
// this class are already gone. The view lets go of the item model before it is deleted.
TDevicesTreeFrameWidget::~TDevicesTreeFrameWidget() {
  // The item model leaves the window model's observers before the model
  // goes on without it.
  TreeView->setModel(nullptr);
  delete FItemModel;
  FItemModel = nullptr;
}

// Copies the Expanded flag of a node and of everything below it to the view. FSyncing is up only
// around setExpanded(), so the expanded and collapsed handlers ignore the signals it causes. The
// recursion visits folded nodes as well, so their descendants already have the right state when
// they come into sight.
void TDevicesTreeFrameWidget::SyncExpanded(TDevicesTreeNode* aNode) {
  FSyncing = true;
  TreeView->setExpanded(FItemModel->IndexOf(aNode), aNode->Expanded);
  FSyncing = false;
  for (const auto& child : aNode->Children) SyncExpanded(child.get());
}

// Lights up or dims the two add buttons as the model asks. An empty style sheet returns them to
// their normal look, and aDone is set to true in either case.
void TDevicesTreeFrameWidget::OnIdle(bool& aDone) {
  const bool glow = FModel.AddButtonsGlow();
  for (QToolButton* b : {AddDeviceSpeedButton, AddMRLRemoteDevicesSpeedButton})
    b->setStyleSheet(glow ? "QToolButton { border: 2px solid #5fb0ff; border-radius: 4px; }" : QString());
  aDone = true;
}

// Passes the caption edited in the window on to the window model.
void TDevicesTreeFrameWidget::OnRename() { FModel.SetCaption(FCaption); }

// Runs the command for a key on the current node, which is null when no row is current. The node
// is read before the guarded call, so the command works on what was selected when the key was
// pressed.
void TDevicesTreeFrameWidget::FrameKeyDown(int aKey, Qt::KeyboardModifiers aModifiers) {
  TDevicesTreeNode* selected = SelectedNode();
  Guarded([&] { FCommands->KeyDown(aKey, (aModifiers & Qt::ControlModifier) != 0, selected); });
}

bool TDevicesTreeFrameWidget::eventFilter(QObject* aObject, QEvent* aEvent) {
  if (aObject == TreeView && aEvent->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(aEvent);
    // These three are taken from the tree, as item views have a copy action of their own on
    // Ctrl+C. Returning true ends the event here; other keys, and C, X or V without Ctrl, go on to
    // the base class.
    if ((key->modifiers() & Qt::ControlModifier) &&
        (key->key() == Qt::Key_C || key->key() == Qt::Key_X || key->key() == Qt::Key_V)) {
      FrameKeyDown(key->key(), key->modifiers());
      return true;
    }
  }
  return TAttachableFrame::eventFilter(aObject, aEvent);
}

// Uses the current index rather than the selection, the same one that Select() and ShowMenuAt()
// set.
TDevicesTreeNode* TDevicesTreeFrameWidget::SelectedNode() const {
  return FItemModel->NodeOf(TreeView->currentIndex());
}

void TDevicesTreeFrameWidget::Select(TDevicesTreeNode* aNode) {
  TreeView->setCurrentIndex(FItemModel->IndexOf(aNode));
}

// Uses find() because operator[] would insert an empty entry for an unknown name; such a name
// gives nullptr.
QAction* TDevicesTreeFrameWidget::MenuItem(const std::string& aName) const {
  auto it = FItems.find(aName);
  return it != FItems.end() ? it->second : nullptr;
}

// Adds an item and files it under its name, by which PrepareMenu() later finds it to apply the
// rules. Names must be unique over all four menus: a second item with the same name would take the
// first one's place in FItems, and the rules would no longer reach the first.
QAction* TDevicesTreeFrameWidget::Item(QMenu* aMenu, const char* aName, const TResourceString& aText,
                                       std::function<void()> aHandler) {
  QAction* action = aMenu->addAction(Q(aText));
  action->setObjectName(aName);
  FItems[aName] = action;
  connect(action, &QAction::triggered, this, [aHandler] { Guarded(aHandler); });
  return action;
}

// Finds the device for the menu's node: the node's own device, the owner of its channel or the
// device of its parameter. The root node, or no node, gives nullptr.
TDevice* TDevicesTreeFrameWidget::DeviceOfMenu() const {
  if (FMenuNode == nullptr) return nullptr;
  if (TDevice* d = FMenuNode->Device()) return d;
  if (TChannel* c = FMenuNode->Channel()) return c->Owner();
  if (TParameter* p = FMenuNode->Parameter()) return p->OwnerDevice();
  return nullptr;
}

IGUIDAble* TDevicesTreeFrameWidget::ElementOfMenu() const { return FMenuNode != nullptr ? FMenuNode->Object : nullptr; }

// Creates the four menus once; they are reused for every node. The handlers are not bound to an
// element but look it up through FMenuNode when chosen, so the same items serve whichever node
// PrepareMenu() was last given.
void TDevicesTreeFrameWidget::BuildMenus() {
  const auto menu = [this](QMenu*& aMenu, const char* aName) {
    aMenu = new QMenu(this);
    aMenu->setObjectName(aName);
  };
  // Files the submenu's own action as well, so the rules can hide a whole submenu by name. The
  // action keeps the plain name and the menu gets a suffix: DevicesSettingsMenuItem opens
  // DevicesSettingsMenuItemMenu.
  const auto sub = [this](QMenu* aMenu, const char* aName, const TResourceString& aText) {
    QMenu* s = aMenu->addMenu(Q(aText));
    s->setObjectName(QString(aName) + "Menu");
    s->menuAction()->setObjectName(aName);
    FItems[aName] = s->menuAction();
    return s;
  };
  const auto device = [this] { return DeviceOfMenu(); };
  const auto element = [this] { return ElementOfMenu(); };
  // Handlers that capture c refer to the commands object itself, not to this local name, so they
  // stay valid after the function returns. The object must not be replaced while the menus exist.
  TDevicesTreeCommands& c = *FCommands;

  menu(AllDevicesPopupMenu, "AllDevicesPopupMenu");
  Item(AllDevicesPopupMenu, "StartExchangeMenuItem", rsMenuStartAll, [&c] { c.StartAll(); });
  Item(AllDevicesPopupMenu, "StopExchangeMenuItem", rsMenuStopAll, [&c] { c.StopAll(); });
  AllDevicesPopupMenu->addSeparator();
  Item(AllDevicesPopupMenu, "UnfoldTreeMenuItem", rsMenuUnfold, [this] { FModel.UnfoldTree(); });
  Item(AllDevicesPopupMenu, "FoldTreeMenuItem", rsMenuFold, [this] { FModel.FoldTree(); });
  AllDevicesPopupMenu->addSeparator();
  Item(AllDevicesPopupMenu, "AddDeviceMenuItem", rsMenuAddDevice, [&c] { c.AddDevice(); });
  Item(AllDevicesPopupMenu, "AddMRLRemoteDeviceMenuItem", rsMenuAddRemote, [&c] { c.AddMRLRemoteDevices(); });
  AllDevicesPopupMenu->addSeparator();
  Item(AllDevicesPopupMenu, "ReadStatisticFromSDCardMenuItem", rsMenuReadSDCard, [&c] { c.ReadStatisticFromSDCard(); });
  AllDevicesPopupMenu->addSeparator();
  QMenu* devices = sub(AllDevicesPopupMenu, "DevicesSettingsMenuItem", rsMenuDevicesSettings);
  Item(devices, "DevicesCommonSettingsMenuItem", rsMenuSetCommon, [&c] { c.DevicesCommonSettings(); });
  Item(devices, "DevicesSpecialSettingsMenuItem", rsMenuSetSpecial, [] {});
  Item(devices, "DevicesNotificationsMenuItem", rsMenuSetNotifications, [&c] { c.DevicesNotifications(); });
  Item(devices, "DevicesDataExportMenuItem", rsMenuSetDataExport, [&c] { c.DevicesDataExport(); });
  QMenu* parameters = sub(AllDevicesPopupMenu, "ParametersSettingsMenuItem", rsMenuParametersSettings);
  Item(parameters, "ParametersCommonSettingsMenuItem", rsMenuSetCommon, [&c] { c.ParametersCommonSettings(); });
  Item(parameters, "ParametersThresholdsSettingsMenuItem", rsMenuSetThresholds, [&c] { c.ParametersThresholds(); });
  Item(parameters, "ParametersCalculationSettingsMenuItem", rsMenuSetCalculation,
       [&c] { c.ParametersCalculation(); });
  // Listed with the group settings, but no group form edits these: greyed
  // rather than an item that does nothing when chosen.
  for (const auto& [name, text] : {std::pair{"ParametersReadTalvoSettingsMenuItem", &rsMenuSetReadTalvo},
                                   std::pair{"ParametersReadModbusSettingsMenuItem", &rsMenuSetReadModbus},
                                   std::pair{"ParametersOPCSettingsMenuItem", &rsMenuSetOPC}})
    Item(parameters, name, *text, [] {})->setEnabled(false);

  // The handlers below dereference device() without a check. They rely on PrepareMenu() offering
  // this menu for device nodes only, where DeviceOfMenu() finds the node's own device.
  menu(DevicePopupMenu, "DevicePopupMenu");
  Item(DevicePopupMenu, "DeviceStartPollMenuItem", rsMenuStartPoll, [&c, device] { c.StartDevice(*device()); });
  Item(DevicePopupMenu, "DeviceStopPollMenuItem", rsMenuStopPoll, [&c, device] { c.StopDevice(*device()); });
  // A click flips the check mark before the handler runs, but the mark is only display: the state
  // belongs to the device, and PrepareMenu() sets the mark anew each time.
  Item(DevicePopupMenu, "DeviceActiveMenuItem", rsMenuActive, [&c, device] { c.ToggleActive(*device()); })
      ->setCheckable(true);
  DevicePopupMenu->addSeparator();
  QMenu* deviceViews = sub(DevicePopupMenu, "DeviceViewStatisticMenuItem", rsMenuViewStatistic);
  Item(deviceViews, "ViewDeviceChartStatisticMenuItem", rsMenuChart, [&c, device] { c.ViewChart(*device()); });
  Item(deviceViews, "ViewDeviceGridStatisticMenuItem", rsMenuGrid, [&c, device] { c.ViewGrid(*device()); });
  Item(deviceViews, "ViewDeviceAnalysisStatisticMenuItem", rsMenuSummary, [&c, device] { c.ViewSummary(*device()); });
  // These two start out empty. Their contents depend on the device and are filled in by
  // PrepareMenu(), while their place in the menu is fixed here.
  DeviceControlPopupMenu = sub(DevicePopupMenu, "DeviceControlMenuItem", rsMenuControl);
  DeviceAdditionalPopupMenu = sub(DevicePopupMenu, "DeviceAdditionalMenuItem", rsMenuAdditional);
  // The device's own menus pass the checks first.
  connect(DeviceControlPopupMenu, &QMenu::aboutToShow, this, [&c] { Guarded([&c] { c.AssertDeviceControl(); }); });
  connect(DeviceAdditionalPopupMenu, &QMenu::aboutToShow, this,
          [&c] { Guarded([&c] { c.AssertDeviceAdditional(); }); });
  Item(DevicePopupMenu, "RecalculateCalculatedParametersMenuItem", rsMenuRecalculate,
       [&c, device] { c.RecalculateCalculatedParameters(*device()); });
  DevicePopupMenu->addSeparator();
  Item(DevicePopupMenu, "AddChannelMenuItem", rsMenuAddChannel, [&c, device] { c.AddChannel(*device()); });
  DevicePopupMenu->addSeparator();
  QMenu* settings = sub(DevicePopupMenu, "DeviceSettingsMenuItem", rsMenuSettings);
  Item(settings, "CommonSettingsMenuItem", rsMenuCommonSettings, [&c, device] { c.DeviceCommonSettings(*device()); });
  Item(settings, "CommunicationTerminalMenuItem", rsMenuCommunication,
       [&c, device] { c.DeviceCommunicationTerminal(*device()); });
  Item(settings, "NotificationsMenuItem", rsMenuNotifications, [&c, device] { c.DeviceNotifications(*device()); });
  Item(settings, "DataExportMenuItem", rsMenuDataExport, [&c, device] { c.DeviceDataExport(*device()); });
  Item(settings, "SpecialSettingsMenuItem", rsMenuSpecialSettings, [] {});
  Item(DevicePopupMenu, "DeviceInformationMenuItem", rsMenuInformation, [&c, device] { c.Information(*device()); });
  DevicePopupMenu->addSeparator();
  Item(DevicePopupMenu, "DeleteDeviceMenuItem", rsMenuDeleteDevice, [&c, device] { c.DeleteDevice(*device()); });

  // Needs a current channel node; PrepareMenu() returns this menu for no other kind.
  const auto channel = [this] { return FMenuNode->Channel(); };
  menu(ChannelPopupMenu, "ChannelPopupMenu");
  Item(ChannelPopupMenu, "ChannelActiveMenuItem", rsMenuActive, [&c, channel] { c.ToggleActive(*channel()); })
      ->setCheckable(true);
  ChannelPopupMenu->addSeparator();
  QMenu* channelViews = sub(ChannelPopupMenu, "ChannelViewStatisticMenuItem", rsMenuViewStatistic);
  Item(channelViews, "ViewChannelChartStatisticMenuItem", rsMenuChart, [&c, channel] { c.ViewChart(*channel()); });
  Item(channelViews, "ViewChannelGridStatisticMenuItem", rsMenuGrid, [&c, channel] { c.ViewGrid(*channel()); });
  Item(channelViews, "ViewChannelAnalysisStatisticMenuItem", rsMenuSummary,
       [&c, channel] { c.ViewSummary(*channel()); });
  ChannelPopupMenu->addSeparator();
  Item(ChannelPopupMenu, "AddMeasuredParameterMenuItem", rsMenuAddMeasured,
       [&c, channel] { c.AddMeasuredParameter(*channel()); });
  Item(ChannelPopupMenu, "AddCalculatedParameterMenuItem", rsMenuAddCalculated,
       [&c, channel] { c.AddCalculatedParameter(*channel()); });
  ChannelPopupMenu->addSeparator();
  Item(ChannelPopupMenu, "RenameChannelMenuItem", rsMenuRenameChannel, [&c, channel] { c.RenameChannel(*channel()); });
  Item(ChannelPopupMenu, "ChannelInformationMenuItem", rsMenuInformation, [&c, channel] { c.Information(*channel()); });
  ChannelPopupMenu->addSeparator();
  Item(ChannelPopupMenu, "DeleteChannelMenuItem", rsMenuDeleteChannel, [&c, channel] { c.DeleteChannel(*channel()); });

  // As with channels, FMenuNode has to be a parameter node by the time an item is chosen.
  const auto parameter = [this] { return FMenuNode->Parameter(); };
  menu(ParameterPopupMenu, "ParameterPopupMenu");
  Item(ParameterPopupMenu, "ParameterActiveMenuItem", rsMenuActive,
       [&c, parameter] { c.ToggleActive(*parameter()); })
      ->setCheckable(true);
  ParameterPopupMenu->addSeparator();
  QMenu* parameterViews = sub(ParameterPopupMenu, "ParameterViewStatisticMenuItem", rsMenuViewStatistic);
  Item(parameterViews, "ViewParameterChartStatisticMenuItem", rsMenuChart,
       [&c, parameter] { c.ViewChart(*parameter()); });
  Item(parameterViews, "ViewParameterGridStatisticMenuItem", rsMenuGrid, [&c, parameter] { c.ViewGrid(*parameter()); });
  Item(parameterViews, "ViewParameterAnalysisStatisticMenuItem", rsMenuSummary,
       [&c, parameter] { c.ViewSummary(*parameter()); });
  ParameterPopupMenu->addSeparator();
  QMenu* parameterSettings = sub(ParameterPopupMenu, "ParameterSettingsMenuItem", rsMenuSettings);
  Item(parameterSettings, "CommonParameterSettingsMenuItem", rsMenuCommonSettings,
       [&c, parameter] { c.ParameterCommonSettings(*parameter()); });
  Item(parameterSettings, "ThresholdsSettingsMenuItem", rsMenuThresholds,
       [&c, parameter] { c.ParameterThresholds(*parameter()); });
  Item(parameterSettings, "CalculationSettingsMenuItem", rsMenuCalculation,
       [&c, parameter] { c.ParameterCalculation(*parameter()); });
  Item(parameterSettings, "ReadSettingsMenuItem", rsMenuRead, [&c, parameter] { c.ParameterReadSettings(*parameter()); });
  Item(parameterSettings, "OPCSettingsMenuItem", rsMenuOPC, [&c, parameter] { c.ParameterOPCSettings(*parameter()); });
  Item(ParameterPopupMenu, "ParameterInformationMenuItem", rsMenuInformation,
       [&c, parameter] { c.Information(*parameter()); });
  ParameterPopupMenu->addSeparator();
  Item(ParameterPopupMenu, "DeleteParameterMenuItem", rsMenuDeleteParameter,
       [&c, parameter] { c.DeleteParameter(*parameter()); });
  (void)element;
}

// Readies the menu for a node without showing it: remembers the node, refills a device's own
// submenus, applies the rules and tidies the separators. The steps depend on that order. Without a
// node it returns nullptr, and FMenuNode is null as well.
QMenu* TDevicesTreeFrameWidget::PrepareMenu(TDevicesTreeNode* aNode, bool aCtrl) {
  FMenuNode = aNode;
  if (aNode == nullptr) return nullptr;
  QMenu* menu = nullptr;
  bool control = false, additional = false;
  switch (aNode->Kind) {
    case TDevicesTreeNodeKind::Root: menu = AllDevicesPopupMenu; break;
    case TDevicesTreeNodeKind::Device: {
      menu = DevicePopupMenu;
      // The menu is shared by all devices, so commands left from the previous one must go before
      // this device's are added.
      DeviceControlPopupMenu->clear();
      DeviceAdditionalPopupMenu->clear();
      // The results tell whether there is anything to show in each submenu, and they go into the
      // rules below.
      control = FillCommands(DeviceControlPopupMenu, aNode->Device()->DeviceControlCommands());
      additional = FillCommands(DeviceAdditionalPopupMenu, aNode->Device()->DeviceAdditionalCommands());
      break;
    }
    case TDevicesTreeNodeKind::Channel: menu = ChannelPopupMenu; break;
    case TDevicesTreeNodeKind::Parameter: menu = ParameterPopupMenu; break;
  }
  // The rules work from traits of the object, not from widgets, and answer with one state for each
  // item name.
  const TMenuItemStates states =
      DevicesTreeMenuRules(DevicesTreeMenuTraitsOf(aNode->Object, aCtrl, control, additional));
  for (const auto& [name, state] : states) {
    // A name without an action is skipped, and an action without a state keeps what it had. The
    // names given in BuildMenus() therefore have to match those used by the rules.
    QAction* action = MenuItem(name);
    if (action == nullptr) continue;
    action->setVisible(state.Visible);
    action->setEnabled(state.Enabled);
    // setChecked() emits toggled but not triggered, so updating the mark does not run the item's
    // ToggleActive() handler.
    if (action->isCheckable()) action->setChecked(state.Checked);
  }
  // Has to follow the loop, because which separators are redundant depends on which items are now
  // visible.
  HideRedundantSeparators(menu);
  return menu;
}

// The position is in viewport coordinates, as scroll areas report it. That suits indexAt()
// directly and is why the viewport, not the tree view, maps it to the screen.
void TDevicesTreeFrameWidget::ShowMenuAt(const QPoint& aPosition, bool aCtrl) {
  const QModelIndex index = TreeView->indexAt(aPosition);
  TDevicesTreeNode* node = FItemModel->NodeOf(index);
  // A click on the empty area below the rows has no node and opens no menu.
  if (node == nullptr) return;
  // Makes the clicked row current, so the highlighted row and the menu refer to the same node.
  TreeView->setCurrentIndex(index);
  // popup() returns at once, before anything is chosen. The node therefore has to be kept in
  // FMenuNode for the handlers, as a local variable would be gone by then.
  if (QMenu* menu = PrepareMenu(node, aCtrl)) menu->popup(TreeView->viewport()->mapToGlobal(aPosition));
}

}  // namespace mrl
