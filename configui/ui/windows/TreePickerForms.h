#pragma once
// The tree-element pickers over the device-tree windows, and the generic
// picker over a tree the caller builds. Each picker is modal; it returns
// true on OK with the choice in its out argument.
#include <QDialog>

#include <memory>
#include <string>
#include <vector>

#include "configui/windows/TreePickers.h"

class QComboBox;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace mrl {
class TCalculatedParameter;
class TDevice;
class TIdleScope;
class TParameter;
}  // namespace mrl

namespace mrl::configui {

class TSelectDeviceTreeElementForm : public QDialog {
 public:
  TSelectDeviceTreeElementForm(TPickerOptions aOptions, QWidget* aParent);
  ~TSelectDeviceTreeElementForm() override;

  TTreePickerModel& Model() { return FModel; }
  // The node of the current tree item; null when none is selected.
  TPickerNode* SelectedNode() const;
  // The tree item of a node's object; null when the tree has none.
  QTreeWidgetItem* ItemOf(const IGUIDAble* aObject) const;
  void DevicesTreesComboBoxChange();
  void OnIdle();

  QComboBox* DevicesTreesComboBox = nullptr;
  QTreeWidget* TreeView = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  void TreeViewChangeCheck(QTreeWidgetItem* aItem);

  TTreePickerModel FModel;
  bool FFilling = false;
  std::unique_ptr<TIdleScope> FIdle;
};

// Single pickers; a null frame offers every device-tree window.
bool SelectParameter(TParameter*& aParameter, TDevicesTreeFrameModel* aDevicesTreeFrame,
                     const TElementAccept& aAcceptElementFunction, QWidget* aParent = nullptr);
bool SelectDevice(TDevice*& aDevice, TDevicesTreeFrameModel* aDevicesTreeFrame,
                  const TElementAccept& aAcceptElementFunction, QWidget* aParent = nullptr);
bool SelectObject(IGUIDAble*& aObject, TDevicesTreeFrameModel* aDevicesTreeFrame,
                  const TElementAccept& aAcceptElementFunction, QWidget* aParent = nullptr);

// Pickers with check boxes: the out list is cleared first.
bool SelectParameters(std::vector<TParameter*>& aParameters, TDevicesTreeFrameModel* aDevicesTreeFrame,
                      const TElementsAccept& aAcceptElementsFunction, QWidget* aParent = nullptr);
bool SelectCalculatedParameters(std::vector<TCalculatedParameter*>& aCalculatedParameters,
                                TDevicesTreeFrameModel* aDevicesTreeFrame,
                                const TElementsAccept& aAcceptElementsFunction, QWidget* aParent = nullptr);
bool SelectDevices(std::vector<TDevice*>& aDevices, TDevicesTreeFrameModel* aDevicesTreeFrame,
                   const TElementsAccept& aAcceptElementsFunction, QWidget* aParent = nullptr);
// Any picker: the chosen objects (one for a single picker) on OK, nothing on
// Cancel.
std::vector<IGUIDAble*> RunTreePicker(TPickerOptions aOptions, QWidget* aParent = nullptr);

// ---- The generic picker.

// The role under which a selectable item refers to its object (a non-null
// pointer stored as quintptr); items without one are branches.
inline constexpr int kTreeViewItemObjectRole = Qt::UserRole;

class TTreeViewSelectionForm : public QDialog {
 public:
  TTreeViewSelectionForm(const std::string& aCaption, QWidget* aParent);
  ~TTreeViewSelectionForm() override;
  void OnIdle();
  void UnfoldAllSpeedButtonClick();
  void FoldAllSpeedButtonClick();

  QWidget* ToolBar = nullptr;
  QToolButton* UnfoldAllSpeedButton = nullptr;
  QToolButton* FoldAllSpeedButton = nullptr;
  QTreeWidget* TreeView = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  std::unique_ptr<TIdleScope> FIdle;
};

// The tree takes the items over. On OK the chosen item is taken out of the
// tree and handed to the caller (who then owns it); every other item goes
// with the form.
bool SelectTreeViewItem(const std::string& aCaption, const std::vector<QTreeWidgetItem*>& aItems,
                        QTreeWidgetItem*& aItem, QWidget* aParent = nullptr);

}  // namespace mrl::configui
