#pragma once
// The rules of the tree-element pickers, without their widgets: which
// device-tree windows are offered (a window the user may not open is listed
// but shows nothing), the tree of one window with what may be chosen in it,
// the refusal of check marks, when OK may be pressed and what the picker
// answers.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configui/tree/Dialogs.h"
#include "core/LanguageManager.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl {
class IGUIDAble;
}

namespace mrl::configui {

// What an element must be to be chosen. CalculatedParameter counts as a
// parameter wherever parameters are gathered.
enum class TPickerClass { Object, Device, Channel, Parameter, CalculatedParameter };

// Judges one candidate (single pickers).
using TElementAccept = std::function<bool(IGUIDAble* aElement)>;

bool IsOfPickerClass(const IGUIDAble* aElement, TPickerClass aClass);

struct TPickerOptions {
  std::string Caption;
  TPickerClass Class = TPickerClass::Object;
  bool CheckBoxes = false;
  TElementAccept AcceptElement;
  TElementsAccept AcceptElements;
  // The windows offered; all of them when empty.
  std::vector<TDevicesTreeFrameModel*> Frames;
};

// One entry of the window list; Frame is null for a window the current user
// may not open.
struct TPickerWindow {
  std::string Text;
  TDevicesTreeFrameModel* Frame = nullptr;
};

struct TPickerNode {
  IGUIDAble* Object = nullptr;
  TDevicesTreeNodeKind Kind = TDevicesTreeNodeKind::Device;
  std::string Text;
  int ImageIndex = -1;
  bool Acceptable = false;  // drawn opaque; otherwise at half opacity
  bool Expanded = false;
  bool Checked = false;
  TPickerNode* Parent = nullptr;
  std::vector<std::unique_ptr<TPickerNode>> Children;
};

class TTreePickerModel {
 public:
  // Fills the window list and builds the tree of its first entry.
  explicit TTreePickerModel(TPickerOptions aOptions);

  const TPickerOptions& Options() const { return FOptions; }
  const std::vector<TPickerWindow>& Windows() const { return FWindows; }
  int SelectedWindow() const { return FSelectedWindow; }
  // Rebuilds the tree for that entry (empty for a window without access).
  void SelectWindow(int aIndex);
  const std::vector<std::unique_ptr<TPickerNode>>& Nodes() const { return FNodes; }

  // The user set or cleared a check mark; returns the mark the node keeps.
  bool SetChecked(TPickerNode* aNode, bool aChecked);
  // Every checked node's object, depth first in tree order.
  std::vector<IGUIDAble*> CheckedObjects() const;

  bool OKEnabled(const TPickerNode* aSelected) const;
  // The single picker's answer: the selected node's object when it is of the
  // class; null otherwise.
  IGUIDAble* Result(const TPickerNode* aSelected) const;
  // The check-box picker's answer: the checked objects of the class.
  std::vector<IGUIDAble*> Results() const;

  // Depth first, a node before its children.
  void ForEachNode(const std::function<void(TPickerNode&)>& aVisit) const;

 private:
  bool Acceptable(IGUIDAble* aObject) const;
  std::vector<IGUIDAble*> CheckedOfClass() const;

  TPickerOptions FOptions;
  std::vector<TPickerWindow> FWindows;
  int FSelectedWindow = -1;
  std::vector<std::unique_ptr<TPickerNode>> FNodes;
};

MRL_RESOURCESTRING(rsSelectParameter, "Выберите параметр");
MRL_RESOURCESTRING(rsSelectParameters, "Выберите параметры");
MRL_RESOURCESTRING(rsSelectCalculatedParameters, "Выберите вычисляемые параметры");
MRL_RESOURCESTRING(rsSelectDevice, "Выберите прибор");
MRL_RESOURCESTRING(rsSelectDevices, "Выберите приборы");
MRL_RESOURCESTRING(rsSelectObject, "Выберите объект");
MRL_RESOURCESTRING(rsAccessRestricted, "<доступ запрещён>");

// A set accepted only when every element is a calculated parameter and
// aAccept, when given, accepts it too.
TElementsAccept CalculatedParametersOnly(TElementsAccept aAccept);

}  // namespace mrl::configui
