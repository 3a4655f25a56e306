/*
 * Shows modal dialogs in which the user picks objects from a tree, and turns the choice into typed
 * pointers for the caller. For device trees, the Select functions pack their arguments into
 * TPickerOptions, RunTreePicker runs the form, and PickOne or PickMany casts the result to the
 * wanted class. That form mirrors the nodes of its TTreePickerModel: an item carries the address
 * of its node, and check changes and the OK state are decided by the model. The generic picker has
 * no such model and reads an object pointer straight from the items the caller built.
 */
#include "configui/ui/windows/TreePickerForms.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <functional>

#include "configui/ui/tree/DevicesTreeItemModel.h"
#include "core/CalculatedParameter.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "widgets/ApplicationIdle.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"

namespace mrl::configui {

MRL_RESOURCESTRING(rsUnfoldAll, "Развернуть все элементы");
MRL_RESOURCESTRING(rsFoldAll, "Свернуть все элементы");

namespace {

// The keys are spelled as the class name given to TranslateForm, then the control's name, then
// Text or Hint, so keep them in step when a form or control is renamed.
const TEnglishUITwins kPickerFormTwins{
    {"TSelectDeviceTreeElementFormCancelButtonText", "Cancel"},
    {"TTreeViewSelectionFormCancelButtonText", "Cancel"},
    {"TTreeViewSelectionFormUnfoldAllSpeedButtonHint", "Unfold all"},
    {"TTreeViewSelectionFormFoldAllSpeedButtonHint", "Fold all"},
};

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Without a parent the dialog attaches to the active window; if the application has none either,
// the result is null and the dialog is a top-level window of its own.
QWidget* Owner(QWidget* aParent) { return aParent != nullptr ? aParent : QApplication::activeWindow(); }

// One above kTreeViewItemObjectRole, so the node address and the generic picker's object pointer
// never share a role.
constexpr int kNodeRole = Qt::UserRole + 1;

// An item without data under kNodeRole yields 0 and thus null, so callers need only the one null
// test. The pointer is a plain address into the model's nodes and doesn't keep the node alive.
TPickerNode* NodeOf(const QTreeWidgetItem* aItem) {
  return aItem != nullptr ? reinterpret_cast<TPickerNode*>(aItem->data(0, kNodeRole).value<quintptr>()) : nullptr;
}

// Visits the item before its children, depth first. The walk can't be stopped from aVisit, and the
// item is used again after the visit, so aVisit must not delete it.
void ForEachItem(QTreeWidgetItem* aItem, const std::function<void(QTreeWidgetItem*)>& aVisit) {
  aVisit(aItem);
  for (int i = 0; i < aItem->childCount(); ++i) ForEachItem(aItem->child(i), aVisit);
}

}  // namespace

// ---- Tree-element picker.

TSelectDeviceTreeElementForm::TSelectDeviceTreeElementForm(TPickerOptions aOptions, QWidget* aParent)
    : QDialog(Owner(aParent)), FModel(std::move(aOptions)) {
  setObjectName("SelectDeviceTreeElementForm");
  setWindowTitle(Q(FModel.Options().Caption));
  setMinimumSize(430, 350);
  auto* layout = new QVBoxLayout(this);
  DevicesTreesComboBox = new QComboBox(this);
  DevicesTreesComboBox->setObjectName("DevicesTreesComboBox");
  layout->addWidget(DevicesTreesComboBox);
  TreeView = new QTreeWidget(this);
  TreeView->setObjectName("TreeView");
  TreeView->setHeaderHidden(true);
  TreeView->setColumnCount(1);
  TreeView->setExpandsOnDoubleClick(true);
  layout->addWidget(TreeView, 1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  OKButton->setDefault(true);
  // The idle pass may not have run since the last change of selection or check, so the state is
  // worked out again before the click is accepted.
  connect(OKButton, &QPushButton::clicked, this, [this] {
    OnIdle();
    if (OKButton->isEnabled()) accept();
  });
  TranslateForm(this, "TSelectDeviceTreeElementForm");
  // Set once more after TranslateForm so that the caller's caption is the one that stands.
  setWindowTitle(Q(FModel.Options().Caption));

  FFilling = true;
  for (const TPickerWindow& w : FModel.Windows()) DevicesTreesComboBox->addItem(Q(w.Text));
  if (DevicesTreesComboBox->count() > 0) DevicesTreesComboBox->setCurrentIndex(0);
  FFilling = false;
  // Connected only after the combo box is filled: adding the first entry to an empty box already
  // changes its index and would build the tree early. The first tree is built by the direct call
  // below.
  connect(DevicesTreesComboBox, &QComboBox::currentIndexChanged, this, [this] { Guarded([this] { DevicesTreesComboBoxChange(); }); });
  connect(TreeView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* aItem) {
    Guarded([&] { TreeViewChangeCheck(aItem); });
  });
  DevicesTreesComboBoxChange();
  FIdle = std::make_unique<TIdleScope>([this] { OnIdle(); });
  OnIdle();
}

// Defined here because the header only forward-declares TIdleScope, and unique_ptr needs the
// complete type to delete it.
TSelectDeviceTreeElementForm::~TSelectDeviceTreeElementForm() = default;

void TSelectDeviceTreeElementForm::DevicesTreesComboBoxChange() {
  // itemChanged fires for every text, icon, colour and check state set below; the flag keeps
  // TreeViewChangeCheck from taking these for clicks of the user.
  FFilling = true;
  // The items go before the model switches windows, so none is left holding the address of a node
  // from the previous window. With no windows at all the index passed on is -1.
  TreeView->clear();
  FModel.SelectWindow(DevicesTreesComboBox->currentIndex());
  const bool checks = FModel.Options().CheckBoxes;
  const std::function<void(QTreeWidgetItem*, const TPickerNode&)> add = [&](QTreeWidgetItem* aParent,
                                                                           const TPickerNode& aNode) {
    auto* item = aParent != nullptr ? new QTreeWidgetItem(aParent) : new QTreeWidgetItem(TreeView);
    item->setText(0, Q(aNode.Text));
    item->setIcon(0, DevicesTreeImage(aNode.ImageIndex));
    // Stores the address of the model's own node, which is why the nodes are passed by reference
    // all the way down; a copy would leave the item with a dangling pointer.
    item->setData(0, kNodeRole, QVariant::fromValue(reinterpret_cast<quintptr>(&aNode)));
    // Nodes that aren't acceptable are drawn in black at alpha 0x80, 128 of 255 or about half
    // opaque, but they stay selectable; it is OnIdle that decides whether OK is available.
    QColor color(0, 0, 0, aNode.Acceptable ? 0xFF : 0x80);
    item->setForeground(0, color);
    if (checks) {
      item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
      item->setCheckState(0, aNode.Checked ? Qt::Checked : Qt::Unchecked);
    }
    for (const auto& child : aNode.Children) add(item, *child);
    // The expanded state is held by the view, so it can be set only on an item that is already in
    // the tree.
    item->setExpanded(aNode.Expanded);
  };
  for (const auto& node : FModel.Nodes()) add(nullptr, *node);
  FFilling = false;
}

void TSelectDeviceTreeElementForm::TreeViewChangeCheck(QTreeWidgetItem* aItem) {
  if (FFilling || !FModel.Options().CheckBoxes) return;
  TPickerNode* node = NodeOf(aItem);
  if (node == nullptr) return;
  const bool wanted = aItem->checkState(0) == Qt::Checked;
  // itemChanged also reports changes other than checks; when the box already agrees with the node
  // there is nothing to pass on.
  if (wanted == node->Checked) return;
  // The model has the last word and returns the state it kept. If the user ticks a box (wanted
  // true) and the model answers false, the tick is taken back below, with FFilling set so that
  // this doesn't come back here as another change.
  const bool kept = FModel.SetChecked(node, wanted);
  if (kept != wanted) {
    FFilling = true;
    aItem->setCheckState(0, kept ? Qt::Checked : Qt::Unchecked);
    FFilling = false;
  }
}

TPickerNode* TSelectDeviceTreeElementForm::SelectedNode() const { return NodeOf(TreeView->currentItem()); }

QTreeWidgetItem* TSelectDeviceTreeElementForm::ItemOf(const IGUIDAble* aObject) const {
  QTreeWidgetItem* found = nullptr;
  // ForEachItem always walks a whole branch, so the visitor tests found as well: the first match
  // in tree order wins, and later top-level branches are skipped.
  for (int i = 0; i < TreeView->topLevelItemCount() && found == nullptr; ++i)
    ForEachItem(TreeView->topLevelItem(i), [&](QTreeWidgetItem* aItem) {
      if (found == nullptr && NodeOf(aItem) != nullptr && NodeOf(aItem)->Object == aObject) found = aItem;
    });
  return found;
}

void TSelectDeviceTreeElementForm::OnIdle() { OKButton->setEnabled(FModel.OKEnabled(SelectedNode())); }

std::vector<IGUIDAble*> RunTreePicker(TPickerOptions aOptions, QWidget* aParent) {
  // Read before aOptions is moved into the form, after which its contents can't be relied on.
  const bool checks = aOptions.CheckBoxes;
  TSelectDeviceTreeElementForm form(std::move(aOptions), aParent);
  if (form.exec() != QDialog::Accepted) return {};
  // With check boxes the checked set counts and the current item is ignored; without them the
  // current item alone decides. An empty list means Cancel or no choice, and PickOne and PickMany
  // treat the two alike.
  if (checks) return form.Model().Results();
  IGUIDAble* chosen = form.Model().Result(form.SelectedNode());
  if (chosen == nullptr) return {};
  return {chosen};
}

namespace {

template <class T>
bool PickOne(T*& aOut, TPickerOptions aOptions, QWidget* aParent) {
  // aOut is written only on success, so after Cancel or an object of another class the caller's
  // pointer is unchanged.
  const std::vector<IGUIDAble*> chosen = RunTreePicker(std::move(aOptions), aParent);
  if (chosen.empty()) return false;
  T* object = dynamic_cast<T*>(chosen.front());
  if (object == nullptr) return false;
  aOut = object;
  return true;
}

template <class T>
bool PickMany(std::vector<T*>& aOut, TPickerOptions aOptions, QWidget* aParent) {
  // Cleared before the dialog opens, so unlike in PickOne a Cancel leaves the caller with an empty
  // list, not the old one.
  aOut.clear();
  const std::vector<IGUIDAble*> chosen = RunTreePicker(std::move(aOptions), aParent);
  if (chosen.empty()) return false;
  // Objects of another class are dropped without a message: from three chosen objects of which one
  // isn't a T, two are stored. The result tells that something was chosen, not how many objects
  // passed the cast.
  for (IGUIDAble* e : chosen)
    if (T* object = dynamic_cast<T*>(e)) aOut.push_back(object);
  return true;
}

TPickerOptions Options(const TResourceString& aCaption, TPickerClass aClass, bool aCheckBoxes,
                       TDevicesTreeFrameModel* aFrame) {
  TPickerOptions o;
  o.Caption = LoadResString(aCaption);
  o.Class = aClass;
  o.CheckBoxes = aCheckBoxes;
  // A null frame leaves Frames as TPickerOptions sets it by default.
  if (aFrame != nullptr) o.Frames = {aFrame};
  return o;
}

}  // namespace

bool SelectParameter(TParameter*& aParameter, TDevicesTreeFrameModel* aDevicesTreeFrame,
                     const TElementAccept& aAcceptElementFunction, QWidget* aParent) {
  TPickerOptions o = Options(rsSelectParameter, TPickerClass::Parameter, false, aDevicesTreeFrame);
  o.AcceptElement = aAcceptElementFunction;
  return PickOne(aParameter, std::move(o), aParent);
}

bool SelectDevice(TDevice*& aDevice, TDevicesTreeFrameModel* aDevicesTreeFrame,
                  const TElementAccept& aAcceptElementFunction, QWidget* aParent) {
  TPickerOptions o = Options(rsSelectDevice, TPickerClass::Device, false, aDevicesTreeFrame);
  o.AcceptElement = aAcceptElementFunction;
  return PickOne(aDevice, std::move(o), aParent);
}

bool SelectObject(IGUIDAble*& aObject, TDevicesTreeFrameModel* aDevicesTreeFrame,
                  const TElementAccept& aAcceptElementFunction, QWidget* aParent) {
  TPickerOptions o = Options(rsSelectObject, TPickerClass::Object, false, aDevicesTreeFrame);
  o.AcceptElement = aAcceptElementFunction;
  return PickOne(aObject, std::move(o), aParent);
}

bool SelectParameters(std::vector<TParameter*>& aParameters, TDevicesTreeFrameModel* aDevicesTreeFrame,
                      const TElementsAccept& aAcceptElementsFunction, QWidget* aParent) {
  TPickerOptions o = Options(rsSelectParameters, TPickerClass::Parameter, true, aDevicesTreeFrame);
  o.AcceptElements = aAcceptElementsFunction;
  return PickMany(aParameters, std::move(o), aParent);
}

bool SelectCalculatedParameters(std::vector<TCalculatedParameter*>& aCalculatedParameters,
                                TDevicesTreeFrameModel* aDevicesTreeFrame,
                                const TElementsAccept& aAcceptElementsFunction, QWidget* aParent) {
  TPickerOptions o =
      Options(rsSelectCalculatedParameters, TPickerClass::CalculatedParameter, true, aDevicesTreeFrame);
  // The caller's function is wrapped by CalculatedParametersOnly here, where the other check-box
  // pickers pass theirs on as it is.
  o.AcceptElements = CalculatedParametersOnly(aAcceptElementsFunction);
  return PickMany(aCalculatedParameters, std::move(o), aParent);
}

bool SelectDevices(std::vector<TDevice*>& aDevices, TDevicesTreeFrameModel* aDevicesTreeFrame,
                   const TElementsAccept& aAcceptElementsFunction, QWidget* aParent) {
  TPickerOptions o = Options(rsSelectDevices, TPickerClass::Device, true, aDevicesTreeFrame);
  o.AcceptElements = aAcceptElementsFunction;
  return PickMany(aDevices, std::move(o), aParent);
}

// ---- Generic picker.

TTreeViewSelectionForm::TTreeViewSelectionForm(const std::string& aCaption, QWidget* aParent)
    : QDialog(Owner(aParent)) {
  setObjectName("TreeViewSelectionForm");
  setMinimumSize(340, 240);
  auto* layout = new QVBoxLayout(this);
  ToolBar = new QWidget(this);
  ToolBar->setObjectName("ToolBar");
  auto* tools = new QHBoxLayout(ToolBar);
  tools->setContentsMargins(0, 0, 0, 0);
  UnfoldAllSpeedButton = SpeedButton(ToolBar, "UnfoldAllSpeedButton", rsUnfoldAll.Text, "");
  UnfoldAllSpeedButton->setIcon(style()->standardIcon(QStyle::SP_ArrowDown));
  FoldAllSpeedButton = SpeedButton(ToolBar, "FoldAllSpeedButton", rsFoldAll.Text, "");
  FoldAllSpeedButton->setIcon(style()->standardIcon(QStyle::SP_ArrowUp));
  tools->addWidget(UnfoldAllSpeedButton);
  tools->addWidget(FoldAllSpeedButton);
  tools->addStretch(1);
  layout->addWidget(ToolBar);
  TreeView = new QTreeWidget(this);
  TreeView->setObjectName("TreeView");
  TreeView->setHeaderHidden(true);
  TreeView->setExpandsOnDoubleClick(true);
  layout->addWidget(TreeView, 1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, [this] {
    OnIdle();
    if (OKButton->isEnabled()) accept();
  });
  connect(UnfoldAllSpeedButton, &QToolButton::clicked, this, [this] { UnfoldAllSpeedButtonClick(); });
  connect(FoldAllSpeedButton, &QToolButton::clicked, this, [this] { FoldAllSpeedButtonClick(); });
  TranslateForm(this, "TTreeViewSelectionForm");
  // Follows TranslateForm so that the caller's caption stands. OnIdle isn't called here because
  // the tree is still empty; SelectTreeViewItem calls it once the items are in.
  setWindowTitle(Q(aCaption));
  FIdle = std::make_unique<TIdleScope>([this] { OnIdle(); });
}

TTreeViewSelectionForm::~TTreeViewSelectionForm() = default;

void TTreeViewSelectionForm::OnIdle() {
  const QTreeWidgetItem* item = TreeView->currentItem();
  // A branch has nothing under the role, which reads as 0, so OK stays disabled on it.
  OKButton->setEnabled(item != nullptr && item->data(0, kTreeViewItemObjectRole).value<quintptr>() != 0);
}

void TTreeViewSelectionForm::UnfoldAllSpeedButtonClick() { TreeView->expandAll(); }
void TTreeViewSelectionForm::FoldAllSpeedButtonClick() { TreeView->collapseAll(); }

bool SelectTreeViewItem(const std::string& aCaption, const std::vector<QTreeWidgetItem*>& aItems,
                        QTreeWidgetItem*& aItem, QWidget* aParent) {
  TTreeViewSelectionForm form(aCaption, aParent);
  // Null entries are skipped. From here the tree owns the items and deletes them with the form,
  // also on Cancel, so the caller must not use or delete its pointers afterwards.
  for (QTreeWidgetItem* item : aItems)
    if (item != nullptr) form.TreeView->addTopLevelItem(item);
  form.OnIdle();
  if (form.exec() != QDialog::Accepted) return false;
  QTreeWidgetItem* chosen = form.TreeView->currentItem();
  if (chosen == nullptr || chosen->data(0, kTreeViewItemObjectRole).value<quintptr>() == 0) return false;
  // The item must leave the tree before the form is destroyed at the end of this function, or it
  // would be deleted with it. Taking it out needs its parent, or the tree itself for a top-level
  // item; its children stay attached and go to the caller too.
  if (QTreeWidgetItem* parent = chosen->parent())
    parent->takeChild(parent->indexOfChild(chosen));
  else
    form.TreeView->takeTopLevelItem(form.TreeView->indexOfTopLevelItem(chosen));
  aItem = chosen;
  return true;
}

}  // namespace mrl::configui
