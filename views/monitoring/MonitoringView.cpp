/*
 * Shows a monitoring screen as a tool bar above a scrollable canvas and turns clicks, menu choices
 * and keys into commands on the screen document. Most actions go through RunCommand under an
 * object name, with the dialogs the command may need, and then refresh what they changed; copying,
 * pasting and saving a picture call the document directly. The add actions are shared by the tool
 * bar's menu and the context menu, and a flag with a stored point tells them which one was used.
 * Menus must exist before their texts are updated, and the canvas before the first layout.
 */
#include "views/monitoring/MonitoringView.h"

#include <QAction>
#include <QCursor>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <filesystem>

#include "core/LanguageManager.h"
#include "platform/Numbers.h"
#include "views/WindowView.h"
#include "views/monitoring/MonitoringCanvas.h"
#include "views/monitoring/MonitoringDialogs.h"
#include "widgets/AttachableFrame.h"
#include "widgets/Messages.h"
#include "widgets/SmallDialogs.h"
#include "widgets/TranslateUI.h"
#include "windows/monitoring/MonitoringFrameModel.h"

namespace mrl {

MRL_RESOURCESTRING(rsMonitoringTextElementItem, "Текстовый элемент");
MRL_RESOURCESTRING(rsMonitoringBarElementItem, "Линейный элемент");
MRL_RESOURCESTRING(rsMonitoringArrowElementItem, "Стрелочный элемент");
MRL_RESOURCESTRING(rsMonitoringSchematicElementItem, "Схематичный элемент");
MRL_RESOURCESTRING(rsMonitoringAddElementItem, "Добавить элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringBackgroundItem, "Фоновое изображение");
MRL_RESOURCESTRING(rsMonitoringElementSettingsItem, "Настройки");
MRL_RESOURCESTRING(rsMonitoringDeleteElementItem, "Удалить элемент мониторинга");
// Every translation must keep the %d: GridStepText puts the number there, and a text without it
// would show no step.
MRL_RESOURCESTRING(rsMonitoringGridStepItem, "Шаг сетки: %d");
MRL_RESOURCESTRING(rsMonitoringMoveHelp,
                   "Для перемещения элемента мониторинга зажмите клавишу CTRL, зажмите на элемент левой кнопкой мыши "
                   "и, удерживая кнопки нажатыми, перетащите его в требуемое положение");
MRL_RESOURCESTRING(rsMonitoringResizeHelp,
                   "Для изменения размера элемента мониторинга зажмите клавишу ALT, зажмите на элемент левой кнопкой "
                   "мыши и, удерживая кнопки нажатыми, перетащите его правый нижний угол в требуемое положение");
MRL_RESOURCESTRING(rsMonitoringCopyHelp,
                   "Для копирования элемента мониторинга наведите на него курсор мыши и нажмите клавиши CTRL+C.\r\n"
                   "Для вставки скопированного элемента мониторинга в выбранное местоположение нажмите клавиши "
                   "CTRL+V.");
MRL_RESOURCESTRING(rsMonitoringSaveJpgItem, "Сохранить в формате JPG");
MRL_RESOURCESTRING(rsMonitoringSavePngItem, "Сохранить в формате PNG");
MRL_RESOURCESTRING(rsMonitoringSavePdfItem, "Сохранить в формате PDF");
// A description and a file mask, split by a bar. The filter goes to the save dialog only; the
// saving itself gets just the chosen path.
MRL_RESOURCESTRING(rsMonitoringJpgFilter, "Файлы изображений JPG|*.jpg");
MRL_RESOURCESTRING(rsMonitoringPngFilter, "Файлы изображений PNG|*.png");
MRL_RESOURCESTRING(rsMonitoringPdfFilter, "Файлы документов PDF|*.pdf");
MRL_RESOURCESTRING(rsMonitoringSnapshotTitle, "Файл снимка экрана мониторинга");
MRL_RESOURCESTRING(rsMonitoringSnapshotSaved, "Снимок экрана мониторинга сохранён");

namespace {

// The English texts are tied to the strings above by address, so a new string needs its own entry
// here.
const TEnglishTwins kTwins{
    {&rsMonitoringTextElementItem, "Text monitoring element"},
    {&rsMonitoringBarElementItem, "Bar monitoring element"},
    {&rsMonitoringArrowElementItem, "Arrow monitoring element"},
    {&rsMonitoringSchematicElementItem, "Schematic monitoring element"},
    {&rsMonitoringAddElementItem, "Add monitoring element"},
    {&rsMonitoringBackgroundItem, "Background image"},
    {&rsMonitoringElementSettingsItem, "Settings"},
    {&rsMonitoringDeleteElementItem, "Delete monitoring element"},
    {&rsMonitoringGridStepItem, "Grid step: %d"},
    {&rsMonitoringMoveHelp,
     "To move a monitoring element, hold down the CTRL key, click on the element with the left mouse button and, "
     "while holding the buttons down, drag it to the desired position"},
    {&rsMonitoringResizeHelp,
     "To resize a monitoring element, hold down the ALT key, click on the element with the left mouse button and, "
     "while holding the buttons down, drag its bottom right corner to the desired position"},
    {&rsMonitoringCopyHelp,
     "To copy a monitoring element, hover your mouse over it and press CTRL+C.\r\nTo paste the copied monitoring "
     "element under the mouse cursor, press CTRL+V."},
    {&rsMonitoringSaveJpgItem, "Save form screenshot in JPG format"},
    {&rsMonitoringSavePngItem, "Save form screenshot in PNG format"},
    {&rsMonitoringSavePdfItem, "Save form screenshot in PDF format"},
    {&rsMonitoringJpgFilter, "JPG image files|*.jpg"},
    {&rsMonitoringPngFilter, "PNG image files|*.png"},
    {&rsMonitoringPdfFilter, "PDF files|*.pdf"},
    {&rsMonitoringSnapshotTitle, "Monitoring form screenshot file"},
    {&rsMonitoringSnapshotSaved, "Monitoring form screenshot file saved"},
};

constexpr const char* kPrefix = "TMonitoringFrame";

// A key is kPrefix, the button's object name and "Hint": SettingsSpeedButton gives
// TMonitoringFrameSettingsSpeedButtonHint. Renaming a button therefore means changing its key here
// as well.
const TEnglishUITwins kUITwins{
    {"TMonitoringFrameAddMonitoringElementSpeedButtonHint", "Add new monitoring element"},
    {"TMonitoringFrameSettingsSpeedButtonHint", "Settings"},
    {"TMonitoringFrameSaveMonitoringImageSpeedButtonHint", "Save monitoring form screenshot"},
    {"TMonitoringFrameMoveHelpSpeedButtonHint", "Moving monitoring elements"},
    {"TMonitoringFrameResizeHelpSpeedButtonHint", "Resizing monitoring elements"},
    {"TMonitoringFrameCopyHelpSpeedButtonHint", "Copying and pasting monitoring elements "},
};

QString Q(const std::string& aText) { return QString::fromStdString(aText); }

// The object name is more than a label: the click handlers pass it to RunCommand as the command's
// name, so it must match what the document expects.
QToolButton* Button(QWidget* aParent, const char* aName, const char* aHint, QStyle::StandardPixmap aIcon) {
  auto* b = new QToolButton(aParent);
  b->setObjectName(aName);
  b->setToolTip(QString::fromUtf8(aHint));
  b->setIcon(aParent->style()->standardIcon(aIcon));
  b->setAutoRaise(true);
  b->setFixedHeight(22);
  return b;
}

// The owner matters for the add actions, which AddMonitoringElement looks up by name among the
// view's children.
QAction* Action(QObject* aOwner, const char* aName, const TResourceString& aText) {
  auto* a = new QAction(Q(LoadResString(aText)), aOwner);
  a->setObjectName(aName);
  return a;
}

// Puts the step in place of the two characters of %d: with 10, "Grid step: %d" becomes "Grid step:
// 10". Without the check, replace would throw for a text that has no %d.
std::string GridStepText(int aStep) {
  std::string text = LoadResString(rsMonitoringGridStepItem);
  const std::size_t at = text.find("%d");
  if (at != std::string::npos) text.replace(at, 2, IntToStr(aStep));
  return text;
}

}  // namespace

// The element dialog's function keeps a reference to aScreen, and most of the others keep aParent,
// so both must outlive the returned set. The background dialog instead uses the screen handed to
// it at the call.
TMonitoringViewDialogs TMonitoringViewDialogs::Standard(TMonitoringFrameModel& aScreen, QWidget* aParent) {
  TMonitoringViewDialogs d;
  d.EditElement = [&aScreen, aParent](TMonitoringElement& aElement) {
    return EditMonitoringElementSettings(aElement, &aScreen, aParent);
  };
  d.EditBackground = [aParent](TMonitoringFrameModel& aScreen) {
    return EditMonitoringFrameBackgroundSettings(aScreen, aParent);
  };
  d.InputText = [aParent](const std::string& aCaption, const std::string& aPrompt, std::string& aText) {
    bool ok = false;
    const QString answer = QInputDialog::getText(aParent, Q(aCaption), Q(aPrompt), QLineEdit::Normal, Q(aText), &ok);
    // On cancel the caller's text stays as it was and false is returned; an empty answer that was
    // confirmed still counts as an answer.
    if (ok) aText = answer.toStdString();
    return ok;
  };
  d.ConfirmElementDeletion = [] { return ConfirmMonitoringElementDeletion(); };
  d.SaveDialog = [](const std::string& aTitle, const std::string& aFilter, const std::string& aFolder) {
    return ExecuteSaveDialog(aTitle, aFilter, aFolder,
                             {TFileDialogOption::OverwritePrompt, TFileDialogOption::Resizable});
  };
  return d;
}

TMonitoringView::TMonitoringView(TMonitoringFrameModel& aScreen, QWidget* aParent) : QWidget(aParent), FScreen(aScreen) {
  setObjectName("MonitoringFrame");
  Dialogs = TMonitoringViewDialogs::Standard(FScreen, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  auto* bar = new QWidget(this);
  bar->setObjectName("ToolBar");
  // The height is the document's own constant, so the bar and the screen model cannot come to
  // disagree about it.
  bar->setFixedHeight(static_cast<int>(TMonitoringFrameModel::kToolbarHeight));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  AddMonitoringElementSpeedButton =
      Button(bar, "AddMonitoringElementSpeedButton", "Добавить новый элемент мониторинга", QStyle::SP_FileDialogNewFolder);
  SettingsSpeedButton = Button(bar, "SettingsSpeedButton", "Настройки", QStyle::SP_FileDialogContentsView);
  SaveMonitoringImageSpeedButton =
      Button(bar, "SaveMonitoringImageSpeedButton", "Сохранить снимок окна мониторинга", QStyle::SP_DialogSaveButton);
  MoveHelpSpeedButton = Button(bar, "MoveHelpSpeedButton", "Перемещение элементов мониторинга", QStyle::SP_TitleBarMaxButton);
  ResizeHelpSpeedButton =
      Button(bar, "ResizeHelpSpeedButton", "Измение размера элементов мониторинга", QStyle::SP_TitleBarNormalButton);
  CopyHelpSpeedButton = Button(bar, "CopyHelpSpeedButton", "Копирование элементов мониторинга", QStyle::SP_FileLinkIcon);
  for (QToolButton* b : {AddMonitoringElementSpeedButton, SettingsSpeedButton, SaveMonitoringImageSpeedButton,
                         MoveHelpSpeedButton, ResizeHelpSpeedButton, CopyHelpSpeedButton})
    row->addWidget(b);
  row->addStretch(1);
  layout->addWidget(bar);

  FScrollArea = new QScrollArea(this);
  FScrollArea->setObjectName("ScrollBox");
  // The canvas gets its size from Relayout through UpdateExtent. If the scroll area resized it as
  // well, it could not grow past the viewport and scroll.
  FScrollArea->setWidgetResizable(false);
  FScrollArea->setFrameShape(QFrame::NoFrame);
  FCanvas = new TMonitoringCanvas(FScreen);
  // The canvas is made without a parent; setWidget makes the scroll area its owner.
  FScrollArea->setWidget(FCanvas);
  layout->addWidget(FScrollArea, 1);
  // The canvas fills whatever the scroll area shows, once it is laid out.
  FScrollArea->viewport()->installEventFilter(this);
  // A null element means the click hit no element, and the screen's own menu opens instead.
  FCanvas->OnContextMenu = [this](TMonitoringElement* aElement, QPoint aGlobal) { ShowContextMenu(aElement, aGlobal); };

  BuildMenus();
  for (QToolButton* b : {AddMonitoringElementSpeedButton, SettingsSpeedButton, SaveMonitoringImageSpeedButton})
    connect(b, &QToolButton::clicked, this, [this, b] { PopupMenuButtonClick(b); });
  for (QToolButton* b : {MoveHelpSpeedButton, ResizeHelpSpeedButton, CopyHelpSpeedButton})
    connect(b, &QToolButton::clicked, this, [this, b] { HelpSpeedButtonClick(b); });
  // Translation comes after all the buttons exist, so that their hints are reached. Refresh comes
  // last because it uses the canvas, the scroll area and the add button.
  TranslateUI(this, kPrefix);
  Refresh();
}

TMonitoringView::~TMonitoringView() = default;

void TMonitoringView::BuildMenus() {
  TextMonitoringElementAction = Action(this, "TextMonitoringElementAction", rsMonitoringTextElementItem);
  BarMonitoringElementAction = Action(this, "BarMonitoringElementAction", rsMonitoringBarElementItem);
  ArrowMonitoringElementAction = Action(this, "ArrowMonitoringElementAction", rsMonitoringArrowElementItem);
  SchematicMonitoringElementAction = Action(this, "SchematicMonitoringElementAction", rsMonitoringSchematicElementItem);
  // No menu shows this action itself. The settings menu and the screen's menu each have an item
  // that carries the current step in its text and triggers this action.
  GridStepAction = Action(this, "GridStepAction", rsMonitoringGridStepCaption);
  BackgroundImageAction = Action(this, "BackgroundImageAction", rsMonitoringBackgroundItem);
  const std::pair<QAction*, TMonitoringElementClass> adds[] = {
      {TextMonitoringElementAction, TTextMonitoringElement::Class()},
      {BarMonitoringElementAction, TBarMonitoringElement::Class()},
      {ArrowMonitoringElementAction, TArrowMonitoringElement::Class()},
      {SchematicMonitoringElementAction, TSchematicMonitoringElement::Class()},
  };
  for (const auto& [action, kind] : adds) {
    // The element class is stored as a plain address, and AddMonitoringElement finds the action by
    // comparing addresses. Class() must therefore return the same pointer on each call.
    action->setProperty("mrlElementClass", QVariant::fromValue(static_cast<const void*>(kind)));
    // The capture makes a variable of its own from kind, since a structured binding cannot be
    // captured by name in C++17.
    connect(action, &QAction::triggered, this, [this, kind = kind] {
      // From the screen's context menu the element goes where it was opened.
      const bool there = FFromContextMenu;
      // The flag serves one trigger: once it is cleared, the next add has no position unless the
      // context menu is opened again.
      FFromContextMenu = false;
      AddMonitoringElement(kind, there ? &FContextPoint : nullptr);
    });
  }
  connect(GridStepAction, &QAction::triggered, this, [this] { GridStepActionExecute(); });
  connect(BackgroundImageAction, &QAction::triggered, this, [this] { BackgroundImageActionExecute(); });

  AddMonitoringElementPopupMenu = new QMenu(this);
  AddMonitoringElementPopupMenu->setObjectName("AddMonitoringElementPopupMenu");
  for (const auto& [action, kind] : adds) AddMonitoringElementPopupMenu->addAction(action);
  // A context menu closed without a choice leaves the flag set. Clearing it here keeps an element
  // added from the tool bar from landing at that old point.
  connect(AddMonitoringElementPopupMenu, &QMenu::aboutToShow, this, [this] { FFromContextMenu = false; });

  SettingsPopupMenu = new QMenu(this);
  SettingsPopupMenu->setObjectName("SettingsPopupMenu");
  GridStepMenuItem = SettingsPopupMenu->addAction(QString());
  GridStepMenuItem->setObjectName("GridStepMenuItem");
  connect(GridStepMenuItem, &QAction::triggered, GridStepAction, &QAction::trigger);
  SettingsPopupMenu->addAction(BackgroundImageAction);
  // The step may have changed since the menu was last open, so the text is renewed each time
  // before it shows.
  connect(SettingsPopupMenu, &QMenu::aboutToShow, this, [this] {
    UpdateGridStepTexts();
    HideRedundantSeparators(SettingsPopupMenu);
  });

  MonitoringFramePopupMenu = new QMenu(this);
  MonitoringFramePopupMenu->setObjectName("MonitoringFramePopupMenu");
  QMenu* add = MonitoringFramePopupMenu->addMenu(Q(LoadResString(rsMonitoringAddElementItem)));
  add->menuAction()->setObjectName("AddMonitoringElementMenuItem");
  // These are the same actions as in the tool bar's menu but in another menu object, so opening
  // this submenu does not run the handler that clears FFromContextMenu, and the point survives
  // until the choice.
  for (const auto& [action, kind] : adds) add->addAction(action);
  FrameGridStepMenuItem = MonitoringFramePopupMenu->addAction(QString());
  FrameGridStepMenuItem->setObjectName("FrameGridStepMenuItem");
  connect(FrameGridStepMenuItem, &QAction::triggered, GridStepAction, &QAction::trigger);
  MonitoringFramePopupMenu->addAction(BackgroundImageAction);
  connect(MonitoringFramePopupMenu, &QMenu::aboutToShow, this, [this] {
    UpdateGridStepTexts();
    HideRedundantSeparators(MonitoringFramePopupMenu);
  });

  MonitoringElementPopupMenu = new QMenu(this);
  MonitoringElementPopupMenu->setObjectName("MonitoringElementPopupMenu");
  MonitoringElementSettingsMenuItem = MonitoringElementPopupMenu->addAction(Q(LoadResString(rsMonitoringElementSettingsItem)));
  MonitoringElementSettingsMenuItem->setObjectName("MonitoringElementSettingsMenuItem");
  MonitoringElementPopupMenu->addSeparator();
  DeleteMonitoringElementMenuItem = MonitoringElementPopupMenu->addAction(Q(LoadResString(rsMonitoringDeleteElementItem)));
  DeleteMonitoringElementMenuItem->setObjectName("DeleteMonitoringElementMenuItem");
  // FPopupElement is read when the item is triggered, not when it is connected, so the command
  // works on the element last set by ShowContextMenu.
  connect(MonitoringElementSettingsMenuItem, &QAction::triggered, this,
          [this] { MonitoringElementSettingsMenuItemClick(FPopupElement); });
  connect(DeleteMonitoringElementMenuItem, &QAction::triggered, this,
          [this] { DeleteMonitoringElementMenuItemClick(FPopupElement); });

  SaveMonitoringImagePopupMenu = new QMenu(this);
  SaveMonitoringImagePopupMenu->setObjectName("SaveMonitoringImagePopupMenu");
  SaveImageJpgMenuItem = SaveMonitoringImagePopupMenu->addAction(Q(LoadResString(rsMonitoringSaveJpgItem)));
  SaveImagePngMenuItem = SaveMonitoringImagePopupMenu->addAction(Q(LoadResString(rsMonitoringSavePngItem)));
  SaveImagePdfMenuItem = SaveMonitoringImagePopupMenu->addAction(Q(LoadResString(rsMonitoringSavePdfItem)));
  SaveImageJpgMenuItem->setObjectName("SaveMonitoringImageJpgMenuItem");
  SaveImagePngMenuItem->setObjectName("SaveMonitoringImagePngMenuItem");
  SaveImagePdfMenuItem->setObjectName("SaveMonitoringImagePdfMenuItem");
  // The filter text is loaded at the click, while the item's own text was loaded when the menu was
  // built.
  connect(SaveImageJpgMenuItem, &QAction::triggered, this, [this] { SaveImageItem(LoadResString(rsMonitoringJpgFilter)); });
  connect(SaveImagePngMenuItem, &QAction::triggered, this, [this] { SaveImageItem(LoadResString(rsMonitoringPngFilter)); });
  connect(SaveImagePdfMenuItem, &QAction::triggered, this, [this] { SaveImageItem(LoadResString(rsMonitoringPdfFilter)); });
  // Both grid step items were created with empty texts; this fills them and so has to come after
  // both.
  UpdateGridStepTexts();
}

void TMonitoringView::UpdateGridStepTexts() {
  const QString text = Q(GridStepText(FScreen.GridStep()));
  GridStepMenuItem->setText(text);
  FrameGridStepMenuItem->setText(text);
}

void TMonitoringView::Refresh() {
  Relayout();
  OnIdle();
  FCanvas->update();
}

// The canvas is offered the viewport's size, but the document gets the whole view, tool bar
// included. In a view of 800 by 600, SetSize receives 800 and 600 although the viewport is lower
// than that.
void TMonitoringView::Relayout() {
  FCanvas->UpdateExtent(FScrollArea->viewport()->size());
  // The screen's limits are the window's size.
  FScreen.SetSize(width(), height());
}

void TMonitoringView::resizeEvent(QResizeEvent* aEvent) {
  QWidget::resizeEvent(aEvent);
  Relayout();
}

// The viewport can change size without the view doing so, for instance when a scroll bar appears,
// and resizeEvent would miss that. The event is only observed and still reaches the viewport.
bool TMonitoringView::eventFilter(QObject* aWatched, QEvent* aEvent) {
  if (aWatched == FScrollArea->viewport() && aEvent->type() == QEvent::Resize) Relayout();
  return QWidget::eventFilter(aWatched, aEvent);
}

// Makes the add button glow while the screen has no elements. It is called again and again, so it
// acts only when that state changes; otherwise the animation would start anew on each call and
// never get through its cycle.
void TMonitoringView::OnIdle() {
  const bool on = FScreen.Elements().empty();
  if (on == FAddGlow) return;
  FAddGlow = on;
  if (!on) {
    // Removing the effect also deletes it, and the animation goes with it as its child, so neither
    // needs to be kept in a field.
    AddMonitoringElementSpeedButton->setGraphicsEffect(nullptr);
    return;
  }
  auto* effect = new QGraphicsDropShadowEffect(AddMonitoringElementSpeedButton);
  effect->setColor(QColor::fromRgba(0xFF228B22));
  // With no offset the shadow spreads evenly and looks like a halo around the button.
  effect->setOffset(0, 0);
  auto* animation = new QPropertyAnimation(effect, "blurRadius", effect);
  animation->setDuration(2000);
  animation->setKeyValueAt(0, 0.0);
  // The blur peaks halfway: it is 0 at the start, 7 after 500 ms, 14 after 1000 ms and 0 again
  // after 2000 ms. The loop count of -1 repeats this until the effect is deleted.
  animation->setKeyValueAt(0.5, 14.0);
  animation->setKeyValueAt(1, 0.0);
  animation->setLoopCount(-1);
  AddMonitoringElementSpeedButton->setGraphicsEffect(effect);
  animation->start();
}

// Built afresh for each command, so a function replaced in Dialogs is used from the next command
// on. SaveDialog is left out because SaveImageItem calls it directly.
TWindowDialogs TMonitoringView::CommandDialogs() const {
  TWindowDialogs d;
  d.EditMonitoringElement = Dialogs.EditElement;
  d.EditMonitoringBackground = Dialogs.EditBackground;
  d.InputText = Dialogs.InputText;
  d.ConfirmElementDeletion = Dialogs.ConfirmElementDeletion;
  return d;
}

// aObject has no type, so it must fit the command's name: an element for the element menu's
// commands, a TMonitoringPoint for the add commands. The result tells the caller whether the
// command went through, which deletion relies on.
bool TMonitoringView::RunCommand(const char* aName, const void* aObject) {
  TWindowDialogs dialogs = CommandDialogs();
  return FScreen.RunCommand(aName, dialogs, aObject);
}

// Finds the action whose stored class is aClass and runs the command of that name. Success is read
// from the element count: if the list has grown, its last element is returned, still owned by the
// screen. If it has not, as with a class that matches no action, the result is null.
TMonitoringElement* TMonitoringView::AddMonitoringElement(const TMonitoringElementClassInfo* aClass, const QPointF* aAt) {
  const std::size_t before = FScreen.Elements().size();
  Guarded([&] {
    const TMonitoringPoint at{aAt != nullptr ? aAt->x() : 0, aAt != nullptr ? aAt->y() : 0};
    for (const char* name : {"TextMonitoringElementAction", "BarMonitoringElementAction",
                             "ArrowMonitoringElementAction", "SchematicMonitoringElementAction"}) {
      QAction* action = findChild<QAction*>(name);
      if (action != nullptr && action->property("mrlElementClass").value<const void*>() == aClass) {
        // Without a position the command gets null rather than the zeros in the point, so it can
        // tell "no place given" from the top left corner. The point lives only for this call.
        RunCommand(name, aAt != nullptr ? &at : nullptr);
        return;
      }
    }
  });
  Refresh();
  return FScreen.Elements().size() > before ? FScreen.Elements().back().get() : nullptr;
}

void TMonitoringView::MonitoringElementSettingsMenuItemClick(TMonitoringElement* aElement) {
  // The menu passes FPopupElement, which is null after the element it named has been deleted.
  if (aElement == nullptr) return;
  Guarded([&] { RunCommand("MonitoringElementSettingsMenuItem", aElement); });
  Refresh();
}

void TMonitoringView::DeleteMonitoringElementMenuItemClick(TMonitoringElement* aElement) {
  if (aElement == nullptr) return;
  Guarded([&] {
    // The element goes with the command: the menu forgets it first.
    TMonitoringElement* popup = FPopupElement;
    if (FPopupElement == aElement) FPopupElement = nullptr;
    // False means the element was not deleted, so the menu gets it back. After a successful
    // deletion aElement points to nothing and must not be used again.
    if (!RunCommand("DeleteMonitoringElementMenuItem", aElement)) FPopupElement = popup;
  });
  Refresh();
}

void TMonitoringView::GridStepActionExecute() {
  Guarded([&] { RunCommand("GridStepAction"); });
  UpdateGridStepTexts();
}

void TMonitoringView::BackgroundImageActionExecute() {
  Guarded([&] { RunCommand("BackgroundImageAction"); });
  // A repaint is all that follows here, with no new layout and no check of the glow.
  FCanvas->update();
}

void TMonitoringView::PopupMenuButtonClick(QToolButton* aSender) {
  Guarded([&] {
    QMenu* menu = aSender == AddMonitoringElementSpeedButton  ? AddMonitoringElementPopupMenu
                  : aSender == SettingsSpeedButton            ? SettingsPopupMenu
                  : aSender == SaveMonitoringImageSpeedButton ? SaveMonitoringImagePopupMenu
                                                              : nullptr;
    // A button without a menu of its own does nothing, not even its command.
    if (menu == nullptr) return;
    // The name's bytes are a temporary that lasts until this call returns, so the pointer must not
    // be kept.
    RunCommand(aSender->objectName().toUtf8().constData());
    TWindowView::Popup(menu);
  });
}

void TMonitoringView::HelpSpeedButtonClick(QToolButton* aSender) {
  Guarded([&] {
    RunCommand(aSender->objectName().toUtf8().constData());
    if (aSender == MoveHelpSpeedButton)
      ShowMessage(LoadResString(rsMonitoringMoveHelp));
    else if (aSender == ResizeHelpSpeedButton)
      ShowMessage(LoadResString(rsMonitoringResizeHelp));
    else if (aSender == CopyHelpSpeedButton)
      ShowMessage(LoadResString(rsMonitoringCopyHelp));
  });
}

void TMonitoringView::SaveImageItem(const std::string& aFilter) {
  // While an export from this view is running, a further request is dropped before any dialog
  // opens.
  if (TWindowView::ExportingIn(this)) return;
  Guarded([&] {
    const std::string file =
        Dialogs.SaveDialog(LoadResString(rsMonitoringSnapshotTitle), aFilter, ExportDialogFolder());
    // An empty path means that no file was chosen, and the remembered folder stays as it was.
    if (file.empty()) return;
    // The function returns a reference, so this sets the folder where the next save dialog starts:
    // /home/shots/a.png leaves /home/shots. It is set before the export, whatever the outcome of
    // that.
    ExportDialogFolder() = std::filesystem::path(file).parent_path().string();
    // What the elements show is taken now; the drawing is the worker's.
    std::shared_ptr<TMonitoringFrameModel> copy = FScreen.SnapshotCopy();
    // The job holds the copy through a shared pointer and the path by value. It uses neither the
    // view nor FScreen, so edits made meanwhile do not reach the picture.
    TWindowView::ExportFrom(this, LoadResString(rsMonitoringSnapshotTitle),
                            [copy, file] { copy->SaveMonitoringImageToFile(file); },
                            LoadResString(rsMonitoringSnapshotSaved));
  });
}

void TMonitoringView::ShowContextMenu(TMonitoringElement* aElement, QPoint aGlobal) {
  if (aElement != nullptr) {
    FPopupElement = aElement;
    TWindowView::Popup(MonitoringElementPopupMenu, aGlobal);
  } else {
    // Mapping to the canvas, not the viewport, takes scrolling into account: with the canvas
    // scrolled by 100 pixels, a click 50 pixels from the viewport's left edge gives x = 150.
    FContextPoint = FCanvas->mapFromGlobal(QPointF(aGlobal));
    FFromContextMenu = true;
    TWindowView::Popup(MonitoringFramePopupMenu, aGlobal);
  }
}

// Takes Ctrl+C and Ctrl+V and returns false for other keys, so the caller can pass them on.
// Further modifiers are not looked at, so Ctrl+Shift+C copies too. True means the key was handled,
// even if there was nothing to copy or paste.
bool TMonitoringView::FrameKeyDown(int aKey, Qt::KeyboardModifiers aModifiers) {
  if ((aModifiers & Qt::ControlModifier) == 0 || (aKey != Qt::Key_C && aKey != Qt::Key_V)) return false;
  // Both commands work at the mouse pointer in canvas coordinates, as there is no selected element
  // to go by.
  const QPointF p = FCanvas->PointerPosition();
  Guarded([&] {
    if (aKey == Qt::Key_C) {
      FScreen.CopyAt(p.x(), p.y());
      FCanvas->AnimationFrame();
    } else {
      FScreen.PasteAt(p.x(), p.y());
    }
  });
  Refresh();
  return true;
}

// The host window can also send keys straight to FrameKeyDown; this covers the case where the view
// has the focus. Keys it does not take go to the base class, which lets them travel on to the
// parent.
void TMonitoringView::keyPressEvent(QKeyEvent* aEvent) {
  if (FrameKeyDown(aEvent->key(), aEvent->modifiers()))
    aEvent->accept();
  else
    QWidget::keyPressEvent(aEvent);
}

}  // namespace mrl
