/*
 * Builds the tree that a picker shows for one device-tree window and decides what may be checked
 * or chosen in it. The constructor turns the frames into window entries, and SelectWindow rebuilds
 * the device, channel and parameter nodes of the selected one. SetChecked then guards each mark,
 * OKEnabled judges the current choice, and Result or Results gives the answer. The model owns the
 * nodes, so SelectWindow ends the life of node pointers held outside and loses the check marks.
 */
#include "configui/windows/TreePickers.h"

#include <algorithm>

#include "core/CalculatedParameter.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Users.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kPickerTwins{
    {&rsSelectParameter, "Select parameter"},
    {&rsSelectParameters, "Select parameters"},
    {&rsSelectCalculatedParameters, "Select calculated parameters"},
    {&rsSelectDevice, "Select device"},
    {&rsSelectDevices, "Select devices"},
    {&rsAccessRestricted, "<access restricted>"},
};

bool IsTreeElement(const IGUIDAble* aElement) {
  return dynamic_cast<const TDevice*>(aElement) != nullptr || dynamic_cast<const TChannel*>(aElement) != nullptr ||
         dynamic_cast<const TParameter*>(aElement) != nullptr;
}

// The kind whose objects a check-box picker gathers for OK.
bool GatheredFor(const IGUIDAble* aElement, TPickerClass aClass) {
  switch (aClass) {
    case TPickerClass::Object: return true;
    case TPickerClass::Device: return dynamic_cast<const TDevice*>(aElement) != nullptr;
    case TPickerClass::Channel: return dynamic_cast<const TChannel*>(aElement) != nullptr;
    case TPickerClass::Parameter:
    // This is looser than IsOfPickerClass, since a plain parameter passes too; SetChecked applies
    // the strict test before such a mark can be kept.
    case TPickerClass::CalculatedParameter: return dynamic_cast<const TParameter*>(aElement) != nullptr;
  }
  return false;
}

}  // namespace

bool IsOfPickerClass(const IGUIDAble* aElement, TPickerClass aClass) {
  // Null is refused first, because the Object class would otherwise accept it.
  if (aElement == nullptr) return false;
  switch (aClass) {
    case TPickerClass::Object: return true;
    case TPickerClass::Device: return dynamic_cast<const TDevice*>(aElement) != nullptr;
    case TPickerClass::Channel: return dynamic_cast<const TChannel*>(aElement) != nullptr;
    case TPickerClass::Parameter: return dynamic_cast<const TParameter*>(aElement) != nullptr;
    case TPickerClass::CalculatedParameter: return dynamic_cast<const TCalculatedParameter*>(aElement) != nullptr;
  }
  return false;
}

// The type test runs first, so aAccept sees only sets made up of calculated parameters. An empty
// set passes the loop and depends on aAccept alone, or is accepted when there is none.
TElementsAccept CalculatedParametersOnly(TElementsAccept aAccept) {
  return [accept = std::move(aAccept)](const std::vector<IGUIDAble*>& aElements) {
    for (IGUIDAble* e : aElements)
      if (dynamic_cast<TCalculatedParameter*>(e) == nullptr) return false;
    return !accept || accept(aElements);
  };
}

TTreePickerModel::TTreePickerModel(TPickerOptions aOptions) : FOptions(std::move(aOptions)) {
  for (TDevicesTreeFrameModel* frame : DevicesTreeFrameModels()) {
    // Frames only narrows the offer: the entries keep the order of DevicesTreeFrameModels,
    // whatever the order in Frames.
    if (!FOptions.Frames.empty() &&
        std::find(FOptions.Frames.begin(), FOptions.Frames.end(), frame) == FOptions.Frames.end())
      continue;
    if (CurrentUserObjectAccessible(frame->GUID()))
      FWindows.push_back({frame->Caption(), frame});
    else
      FWindows.push_back({frame->Caption() + " " + LoadResString(rsAccessRestricted), nullptr});
  }
  SelectWindow(FWindows.empty() ? -1 : 0);
}

bool TTreePickerModel::Acceptable(IGUIDAble* aObject) const {
  // The set predicate goes first and is asked about a set of just this object; the class test
  // counts only when neither predicate is given. The answer is stored in the node for display,
  // while SetChecked and OKEnabled make their own tests.
  if (FOptions.AcceptElements) return FOptions.AcceptElements({aObject});
  if (FOptions.AcceptElement) return FOptions.AcceptElement(aObject);
  return IsOfPickerClass(aObject, FOptions.Class);
}

void TTreePickerModel::SelectWindow(int aIndex) {
  // Clearing before the checks below makes an invalid index or a window without access show an
  // empty tree instead of the previous window's nodes.
  FNodes.clear();
  FSelectedWindow = aIndex >= 0 && aIndex < static_cast<int>(FWindows.size()) ? aIndex : -1;
  if (FSelectedWindow < 0) return;
  TDevicesTreeFrameModel* frame = FWindows[static_cast<std::size_t>(FSelectedWindow)].Frame;
  if (frame == nullptr) return;
  // The tree opens just far enough to show the wanted class: Channel expands devices, the two
  // parameter classes expand devices and channels, and Device and Object start collapsed.
  const bool openDevices = FOptions.Class == TPickerClass::Channel || FOptions.Class == TPickerClass::Parameter ||
                           FOptions.Class == TPickerClass::CalculatedParameter;
  const bool openChannels =
      FOptions.Class == TPickerClass::Parameter || FOptions.Class == TPickerClass::CalculatedParameter;
  const auto node = [this](TPickerNode* aParent, TDevicesTreeNodeKind aKind, IGUIDAble* aObject, std::string aText,
                           int aImage, bool aExpanded) {
    auto n = std::make_unique<TPickerNode>();
    n->Object = aObject;
    n->Kind = aKind;
    n->Text = std::move(aText);
    n->ImageIndex = aImage;
    n->Expanded = aExpanded;
    n->Acceptable = Acceptable(aObject);
    n->Parent = aParent;
    auto& list = aParent != nullptr ? aParent->Children : FNodes;
    list.push_back(std::move(n));
    // The list may move its unique_ptrs as it grows, but the node itself stays where it is, so
    // this pointer can serve as the parent of later nodes.
    return list.back().get();
  };
  for (TDevice* device : frame->AttachedDevices()) {
    TPickerNode* d = node(nullptr, TDevicesTreeNodeKind::Device, device, device->Name(), kImageDeviceNotPolled,
                          openDevices);
    for (const auto& channel : device->Channels()) {
      TPickerNode* c = node(d, TDevicesTreeNodeKind::Channel, channel.get(), channel->Name(),
                            kImageChannelNotPolled, openChannels);
      for (const auto& parameter : channel->Parameters()) {
        const bool calculated = dynamic_cast<TCalculatedParameter*>(parameter.get()) != nullptr;
        node(c, TDevicesTreeNodeKind::Parameter, parameter.get(), parameter->GetFullName(),
             calculated ? kImageCalculatedNotPolled : kImageMeasuredNotPolled, false);
      }
    }
  }
}

void TTreePickerModel::ForEachNode(const std::function<void(TPickerNode&)>& aVisit) const {
  const std::function<void(const std::vector<std::unique_ptr<TPickerNode>>&)> walk =
      [&](const std::vector<std::unique_ptr<TPickerNode>>& aList) {
        for (const auto& n : aList) {
          aVisit(*n);
          walk(n->Children);
        }
      };
  walk(FNodes);
}

std::vector<IGUIDAble*> TTreePickerModel::CheckedObjects() const {
  std::vector<IGUIDAble*> objects;
  ForEachNode([&](TPickerNode& n) {
    if (n.Checked) objects.push_back(n.Object);
  });
  return objects;
}

bool TTreePickerModel::SetChecked(TPickerNode* aNode, bool aChecked) {
  if (aNode == nullptr) return false;
  // The mark is set provisionally so that CheckedObjects below includes this node when the whole
  // set is judged; a refusal takes it back. When a mark is being cleared, a refusal changes
  // nothing.
  aNode->Checked = aChecked;
  // A device, channel or parameter of the wrong class loses its mark at once: a device cannot be
  // checked in a Parameter picker but can in an Object picker.
  if (aChecked && IsTreeElement(aNode->Object) && !IsOfPickerClass(aNode->Object, FOptions.Class))
    aNode->Checked = false;
  if (FOptions.AcceptElements && !FOptions.AcceptElements(CheckedObjects())) aNode->Checked = false;
  return aNode->Checked;
}

std::vector<IGUIDAble*> TTreePickerModel::CheckedOfClass() const {
  std::vector<IGUIDAble*> objects;
  ForEachNode([&](TPickerNode& n) {
    if (n.Checked && GatheredFor(n.Object, FOptions.Class)) objects.push_back(n.Object);
  });
  return objects;
}

bool TTreePickerModel::OKEnabled(const TPickerNode* aSelected) const {
  if (FOptions.CheckBoxes) {
    const std::vector<IGUIDAble*> chosen = CheckedOfClass();
    // With nothing checked OK stays disabled, even if the predicate would accept an empty set.
    return !chosen.empty() && (!FOptions.AcceptElements || FOptions.AcceptElements(chosen));
  }
  if (aSelected == nullptr || !IsOfPickerClass(aSelected->Object, FOptions.Class)) return false;
  return !FOptions.AcceptElement || FOptions.AcceptElement(aSelected->Object);
}

IGUIDAble* TTreePickerModel::Result(const TPickerNode* aSelected) const {
  // Only the class is tested here; the AcceptElement predicate is asked by OKEnabled.
  return aSelected != nullptr && IsOfPickerClass(aSelected->Object, FOptions.Class) ? aSelected->Object : nullptr;
}

std::vector<IGUIDAble*> TTreePickerModel::Results() const {
  std::vector<IGUIDAble*> objects;
  ForEachNode([&](TPickerNode& n) {
    // The strict class test applies here, unlike in CheckedOfClass, so a CalculatedParameter
    // picker returns calculated parameters only.
    if (n.Checked && IsOfPickerClass(n.Object, FOptions.Class)) objects.push_back(n.Object);
  });
  return objects;
}

}  // namespace mrl::configui
