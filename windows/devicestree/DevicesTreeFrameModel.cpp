/*
 * Keeps a tree of nodes in step with devices, channels and parameters, and reports each change to
 * the registered observers. Attaching an object adds its nodes from the device down and registers
 * the window as a visual delegate; later Update calls find the node through two lookup maps and
 * recompute its text, icon and badges. AddNode and FreeNode are where rows come and go, so they
 * keep the child lists, the maps and the observers' notifications aligned. The windows share one
 * process-wide list, from which the servers' directory is rebuilt and across which the free Find
 * functions search.
 */
#include "windows/devicestree/DevicesTreeFrameModel.h"

#include <algorithm>
#include <stdexcept>

#include "core/CalculatedParameter.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/DevicesTreeFile.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "core/Users.h"
#include "remote/tcpjson/DevicesTrees.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsDevicesTreeCaption, "Device tree"},
    {&rsDevicesTreeAllDevices, "My devices"},
    {&rsDevicesTreeInactive, "INACTIVE"},
    {&rsDevicesTreeLostAndFound, "Lost and found devices"},
    {&rsDevicesTreeHasActiveNotifications, "Has active notifications"},
    {&rsDevicesTreeExportsToMQTT, "The device exports data to the MQTT broker"},
    {&rsDevicesTreeHasActiveThresholds, "Has active thresholds"},
    {&rsDevicesTreeDeleteNotEmpty, "The device tree form can only be deleted if there are no devices in it!"},
    {&rsDevicesTreeDeleteLast, "The program must have at least one device tree form!"},
};

// The design size of the window.
constexpr double kWidth = 400, kHeight = 600;

// The list holds plain pointers and owns nothing: the constructor adds a window and the destructor
// removes it. Being a function-local static, it is created at the first call, whatever the order
// in which other statics are initialised.
std::vector<TDevicesTreeFrameModel*>& Models() {
  static std::vector<TDevicesTreeFrameModel*> models;
  return models;
}

// The servers' directory follows the windows: every window with the GUIDs
// of the devices it shows.
void PublishDirectory() {
  // The directory is rebuilt whole on each call and handed over in one piece, so there is no
  // separate step for adding, renaming or removing a window.
  std::vector<TDevicesTreeFrame> frames;
  frames.reserve(Models().size());
  for (TDevicesTreeFrameModel* model : Models()) {
    TDevicesTreeFrame frame{model->GUID(), model->Caption(), {}};
    // Only the root's children are listed, and those are the devices; channels and parameters stay
    // out of the directory.
    for (const auto& node : model->Root()->Children) frame.Devices.push_back(node->Object->GUID());
    frames.push_back(std::move(frame));
  }
  SetDevicesTreeFrames(std::move(frames));
}

// With the English text, "Pump" becomes "Pump [INACTIVE]".
std::string Inactive(const std::string& aText) { return aText + " [" + LoadResString(rsDevicesTreeInactive) + "]"; }

// "Pump" with "no reply" becomes "Pump {no reply}"; with no texts the braces are left out too.
std::string WithTexts(const std::string& aText, const std::string& aTexts) {
  return aTexts.empty() ? aText : aText + " {" + aTexts + "}";
}

// Safe to repeat for the same object: the delegate is listed once, while its quiet flag is set
// again on each call and so follows the latest request.
template <class T>
void Register(T* aObject, IVisualDelegate* aDelegate, bool aQuiet) {
  TVisualDelegateList& list = aObject->VisualDelegates();
  if (std::find(list.begin(), list.end(), aDelegate) == list.end()) list.push_back(aDelegate);
  list.SetQuiet(aDelegate, aQuiet);
}

// Gives the delegate list without the caller having to know the object's type. The root has no
// object, hence the null that callers must test for.
TVisualDelegateList* DelegatesOf(const TDevicesTreeNode& aNode) {
  switch (aNode.Kind) {
    case TDevicesTreeNodeKind::Device: return &aNode.Device()->VisualDelegates();
    case TDevicesTreeNodeKind::Channel: return &aNode.Channel()->VisualDelegates();
    case TDevicesTreeNodeKind::Parameter: return &aNode.Parameter()->VisualDelegates();
    case TDevicesTreeNodeKind::Root: break;
  }
  return nullptr;
}

template <class T>
void Unregister(T* aObject, IVisualDelegate* aDelegate) {
  TVisualDelegateList& list = aObject->VisualDelegates();
  auto it = std::find(list.begin(), list.end(), aDelegate);
  if (it != list.end()) list.erase(it);
}

int ThresholdImage(const TThreshold* aThreshold) {
  switch (aThreshold->Significance()) {
    case TThreshold::TSignificance::Low: return kImageThresholdLow;
    case TThreshold::TSignificance::Medium: return kImageThresholdMedium;
    case TThreshold::TSignificance::High: return kImageThresholdHigh;
  }
  return kImageThresholdLow;
}

// Writes a flat list, each node before its children. The root is left out since it has no object
// and so no GUID. Nesting is not recorded: on loading, each state finds its node by GUID alone.
void CollectNodeStates(const TDevicesTreeNode& aNode, std::vector<TDevicesTreeNodeState>& aStates) {
  for (const auto& child : aNode.Children) {
    aStates.push_back({child->Object->GUID(), child->Expanded});
    CollectNodeStates(*child, aStates);
  }
}

}  // namespace

// The enum value is the index into the table, so the rows must stay in the order of
// TDevicesTreeBadge: ActiveThresholds is 2 and takes the third row. A new badge needs its row at
// the matching place.
const TDevicesTreeBadgeInfo& DevicesTreeBadgeInfo(TDevicesTreeBadge aBadge) {
  static const TDevicesTreeBadgeInfo kBadges[] = {
      {"ActiveNotificationsImage", kImageActiveNotifications, &rsDevicesTreeHasActiveNotifications},
      {"ActiveMQTTExportImage", kImageActiveMQTTExport, &rsDevicesTreeExportsToMQTT},
      {"ActiveThresholdsImage", kImageActiveThresholds, &rsDevicesTreeHasActiveThresholds},
  };
  return kBadges[static_cast<int>(aBadge)];
}

// --- TDevicesTreeNode

TDevice* TDevicesTreeNode::Device() const {
  // The static_cast relies on Kind matching the real type of Object. AddNode sets both together,
  // and its callers pass the pair that belongs together.
  return Kind == TDevicesTreeNodeKind::Device ? static_cast<TDevice*>(Object) : nullptr;
}
TChannel* TDevicesTreeNode::Channel() const {
  return Kind == TDevicesTreeNodeKind::Channel ? static_cast<TChannel*>(Object) : nullptr;
}
TParameter* TDevicesTreeNode::Parameter() const {
  return Kind == TDevicesTreeNodeKind::Parameter ? static_cast<TParameter*>(Object) : nullptr;
}

int TDevicesTreeNode::Row() const {
  if (Parent == nullptr) return 0;
  const auto& siblings = Parent->Children;
  // The remembered row is used only if this very node still stands there, so a stale value costs a
  // search and nothing more. If the hint is 5 and an earlier sibling is removed, row 5 holds
  // another node or none; the loop finds this one at 4 and remembers that.
  if (FRowHint < siblings.size() && siblings[FRowHint].get() == this) return static_cast<int>(FRowHint);
  for (std::size_t i = 0; i < siblings.size(); ++i)
    if (siblings[i].get() == this) {
      FRowHint = i;
      return static_cast<int>(i);
    }
  return -1;
}

bool TDevicesTreeNode::HasBadge(TDevicesTreeBadge aBadge) const {
  return std::find(Badges.begin(), Badges.end(), aBadge) != Badges.end();
}

// --- TDevicesTreeFrameModel

TDevicesTreeFrameModel::TDevicesTreeFrameModel(bool aPersistent)
    : TAttachableFrameModel(aPersistent, kWidth, kHeight) {
  FCaption = LoadResString(rsDevicesTreeCaption);
  FRoot.Text = LoadResString(rsDevicesTreeAllDevices);
  FRoot.Expanded = true;
  // Has to come before PublishDirectory, which walks the list and would otherwise leave the new
  // window out.
  Models().push_back(this);
  PublishDirectory();
}

TDevicesTreeFrameModel::~TDevicesTreeFrameModel() {
  BeginDestroy();
  // The observers are moved out before they are told, so one that calls RemoveObserver from
  // FrameDestroyed does not disturb this loop. With FObservers empty, the removal of the nodes
  // below is reported to nobody.
  const std::vector<IDevicesTreeObserver*> observers = std::move(FObservers);
  FObservers.clear();
  for (IDevicesTreeObserver* o : observers) o->FrameDestroyed();
  while (!FRoot.Children.empty()) DeattachDevice(FRoot.Children.back()->Device());
  // The window stays listed while its devices are taken out, so each removal publishes it with one
  // device fewer. The last publication then drops the window itself.
  auto& models = Models();
  models.erase(std::remove(models.begin(), models.end(), this), models.end());
  PublishDirectory();
}

TUserPermission TDevicesTreeFrameModel::GetAddDeletePermission() const {
  return TUserPermission::upAddDeleteDevicesTrees;
}
TUserPermission TDevicesTreeFrameModel::GetEditPermission() const { return TUserPermission::upEditDevicesTrees; }

void TDevicesTreeFrameModel::OnRename() {
  // The caption is part of the published directory, so a rename must publish as well as tell the
  // views. Neither is done for a window on its way out.
  if (FDestroying) return;
  for (IDevicesTreeObserver* o : FObservers) o->Renamed();
  DevicesChanged();
}

void TDevicesTreeFrameModel::SaveAttachableFrameIfPersistent() {
  if (FPersistent) SaveDevicesTree();
}

std::string TDevicesTreeFrameModel::ConfigDirectory() const { return DevicesTreesDirectory(); }

void TDevicesTreeFrameModel::AddObserver(IDevicesTreeObserver* aObserver) { FObservers.push_back(aObserver); }

void TDevicesTreeFrameModel::SetLiveStates(bool aLive) {
  if (FLiveStates == aLive) return;
  FLiveStates = aLive;
  // The map holds the nodes at every level below the root, so one flat pass reaches devices,
  // channels and parameters without recursion. Objects attached later get the same setting from
  // Register.
  for (const auto& [guid, node] : FIndex)
    if (TVisualDelegateList* list = DelegatesOf(*node)) list->SetQuiet(this, !aLive);
  // What the polls did meanwhile was not followed.
  if (aLive)
    for (const auto& node : FRoot.Children) UpdateDevice(node->Device(), node.get(), true);
}
void TDevicesTreeFrameModel::RemoveObserver(IDevicesTreeObserver* aObserver) {
  FObservers.erase(std::remove(FObservers.begin(), FObservers.end(), aObserver), FObservers.end());
}

void TDevicesTreeFrameModel::Animate(TDevicesTreeNode* aNode, TDevicesTreeAnimation aAnimation) {
  for (IDevicesTreeObserver* o : FObservers) o->NodeAnimated(aNode, aAnimation);
}

void TDevicesTreeFrameModel::DevicesChanged() {
  // A window that is not in the list would not appear in the directory, so publishing for it would
  // change nothing.
  if (std::find(Models().begin(), Models().end(), this) != Models().end()) PublishDirectory();
}

TDevicesTreeNode* TDevicesTreeFrameModel::FindNode(const TGUID& aGUID) const {
  auto it = FIndex.find(aGUID);
  return it != FIndex.end() ? it->second : nullptr;
}

// Must run while the node and its object still exist, as it reads the object's GUID and walks the
// children. An entry is erased only if it points to this node: emplace keeps the first node for a
// key, and removing another node with the same key must not make the first one unfindable.
void TDevicesTreeFrameModel::Unindex(const TDevicesTreeNode* aNode) {
  auto it = FIndex.find(aNode->Object->GUID());
  if (it != FIndex.end() && it->second == aNode) FIndex.erase(it);
  auto object = FObjects.find(aNode->Object);
  if (object != FObjects.end() && object->second == aNode) FObjects.erase(object);
  for (const auto& child : aNode->Children) Unindex(child.get());
}

TDevicesTreeNode* TDevicesTreeFrameModel::FindNode(const IGUIDAble* aObject) const {
  return aObject == nullptr ? nullptr : FindNode(aObject->GUID());
}

// The pointer lookup is the quick path. An object that is not itself in the map but carries the
// GUID of a shown one still reaches that node through the second lookup.
TDevicesTreeNode* TDevicesTreeFrameModel::NodeOfObject(const IGUIDAble* aObject) const {
  if (aObject == nullptr) return nullptr;
  auto it = FObjects.find(aObject);
  return it != FObjects.end() ? it->second : FindNode(aObject->GUID());
}

TDevicesTreeNode* TDevicesTreeFrameModel::ChildNode(const TDevicesTreeNode* aNode, std::size_t aIndex,
                                                    const IGUIDAble* aObject) const {
  // Children follow their objects' order unless a paste put one elsewhere.
  if (aIndex < aNode->Children.size() && aNode->Children[aIndex]->Object == aObject)
    return aNode->Children[aIndex].get();
  return NodeOfObject(aObject);
}

std::vector<TDevice*> TDevicesTreeFrameModel::AttachedDevices() const {
  std::vector<TDevice*> devices;
  devices.reserve(FRoot.Children.size());
  for (const auto& node : FRoot.Children)
    if (TDevice* d = node->Device()) devices.push_back(d);
  return devices;
}

// Appends a node as the last child; the parent must already be in the tree. With three children
// present the new row is 3, announced before the list grows. The text is still empty and the icon
// -1 until an Update fills them in.
TDevicesTreeNode* TDevicesTreeFrameModel::AddNode(TDevicesTreeNode* aParent, TDevicesTreeNodeKind aKind,
                                                  IGUIDAble* aObject) {
  auto node = std::make_unique<TDevicesTreeNode>();
  node->Kind = aKind;
  node->Object = aObject;
  node->Parent = aParent;
  // Nodes start out open by default, so this is what makes added ones appear closed.
  node->Expanded = false;
  int row = static_cast<int>(aParent->Children.size());
  for (IDevicesTreeObserver* o : FObservers) o->NodeInserting(aParent, row);
  FIndex.emplace(aObject->GUID(), node.get());
  FObjects.emplace(aObject, node.get());
  // The list holds unique_ptr, so when it grows only the pointers move. The nodes keep their
  // addresses, on which both maps, the Parent links and the pointers held by callers depend.
  aParent->Children.push_back(std::move(node));
  for (IDevicesTreeObserver* o : FObservers) o->NodeInserted();
  return aParent->Children.back().get();
}

// The order matters: the row is worked out while the node is still in place, observers hear of it
// before the change, and the maps are cleared before erase destroys the node with its whole
// subtree. Afterwards aNode and any pointer to a node below it are dangling. Not for the root,
// which has no parent.
void TDevicesTreeFrameModel::FreeNode(TDevicesTreeNode* aNode) {
  TDevicesTreeNode* parent = aNode->Parent;
  int row = aNode->Row();
  for (IDevicesTreeObserver* o : FObservers) o->NodeRemoving(parent, row);
  Unindex(aNode);
  parent->Children.erase(parent->Children.begin() + row);
  for (IDevicesTreeObserver* o : FObservers) o->NodeRemoved();
}

void TDevicesTreeFrameModel::Changed(TDevicesTreeNode* aNode) {
  for (IDevicesTreeObserver* o : FObservers) o->NodeChanged(aNode);
}

// aText is moved from only when something differs. The comparison is what keeps a refresh with the
// same result from causing a repaint.
bool TDevicesTreeFrameModel::SetState(TDevicesTreeNode* aNode, std::string&& aText, int aImageIndex) {
  if (aNode->Text == aText && aNode->ImageIndex == aImageIndex) return false;
  aNode->Text = std::move(aText);
  aNode->ImageIndex = aImageIndex;
  return true;
}

bool TDevicesTreeFrameModel::SetBadge(TDevicesTreeNode* aNode, TDevicesTreeBadge aBadge, bool aShown) {
  auto it = std::find(aNode->Badges.begin(), aNode->Badges.end(), aBadge);
  // Leaves at once when the badge is already as wanted. Below this point the badge is absent if it
  // is to be added and present if it is to be erased, so there are no duplicates and erase gets a
  // valid position.
  if (aShown == (it != aNode->Badges.end())) return false;
  if (aShown)
    aNode->Badges.push_back(aBadge);
  else
    aNode->Badges.erase(it);
  return true;
}

void TDevicesTreeFrameModel::SetExpanded(TDevicesTreeNode* aNode, bool aExpanded) {
  if (aNode->Expanded == aExpanded) return;
  aNode->Expanded = aExpanded;
  for (IDevicesTreeObserver* o : FObservers) o->NodeExpandedChanged(aNode);
}

void TDevicesTreeFrameModel::SetExpandedRecursively(TDevicesTreeNode* aNode, bool aExpanded) {
  SetExpanded(aNode, aExpanded);
  for (const auto& child : aNode->Children) SetExpandedRecursively(child.get(), aExpanded);
}

void TDevicesTreeFrameModel::UnfoldTree() { SetExpandedRecursively(&FRoot, true); }

// The root is opened explicitly because it may have been closed; closing it along with the rest
// would hide the devices as well.
void TDevicesTreeFrameModel::FoldTree() {
  SetExpanded(&FRoot, true);
  for (const auto& device : FRoot.Children) SetExpandedRecursively(device.get(), false);
}

// --- The delegate

void TDevicesTreeFrameModel::Attach(IGUIDAble* aObject) {
  // An object of any other type is ignored and gets no Update either.
  if (auto* device = dynamic_cast<TDevice*>(aObject))
    AttachDevice(device);
  else if (auto* channel = dynamic_cast<TChannel*>(aObject))
    AttachChannel(channel);
  else if (auto* parameter = dynamic_cast<TParameter*>(aObject))
    AttachParameter(parameter);
  else
    return;
  // AddNode creates nodes without text or icon; this call gives them their first state.
  Update(aObject);
}

void TDevicesTreeFrameModel::AttachDevice(TDevice* aDevice) {
  // The window is the device's delegate even when a step below fails.
  struct TRegister {
    TDevice* Device;
    IVisualDelegate* Delegate;
    bool Quiet;
    ~TRegister() { Register(Device, Delegate, Quiet); }
  } registration{aDevice, this, !FLiveStates};
  // The device's node must exist before the channels are attached, since AttachChannel looks it up
  // as their parent. A device already shown keeps its node, but its channels are still walked, so
  // those added since then get theirs.
  TDevicesTreeNode* node = FindNode(aDevice);
  bool added = node == nullptr;
  if (added) node = AddNode(&FRoot, TDevicesTreeNodeKind::Device, aDevice);
  for (const auto& channel : aDevice->Channels()) AttachChannel(channel.get());
  if (!aDevice->Active()) SetExpanded(node, false);
  // Published once, after the new row exists. Attaching a device again does not change the list of
  // devices and publishes nothing.
  if (added) DevicesChanged();
}

void TDevicesTreeFrameModel::AttachChannel(TChannel* aChannel) {
  if (TDevicesTreeNode* deviceNode = FindNode(aChannel->Owner())) {
    TDevicesTreeNode* node = FindNode(aChannel);
    if (node == nullptr) node = AddNode(deviceNode, TDevicesTreeNodeKind::Channel, aChannel);
    for (const auto& parameter : aChannel->Parameters()) AttachParameter(parameter.get());
    if (!aChannel->Active()) SetExpanded(node, false);
  }
  Register(aChannel, this, !FLiveStates);
}

void TDevicesTreeFrameModel::AttachParameter(TParameter* aParameter) {
  if (TDevicesTreeNode* channelNode = FindNode(aParameter->Owner())) {
    // Without this test a second Attach of the same parameter would add a second row for it.
    if (FindNode(aParameter) == nullptr)
      AddNode(channelNode, TDevicesTreeNodeKind::Parameter, aParameter);
  }
  Register(aParameter, this, !FLiveStates);
}

void TDevicesTreeFrameModel::Update(IGUIDAble* aObject) {
  TDevicesTreeNode* node = NodeOfObject(aObject);
  // An object this window has no node for is passed over without error.
  if (node == nullptr) return;
  // A hand-over calls the channels and parameters after their device: each
  // node is refreshed once, by its own object's call.
  const bool children = !TVisualRefreshPass::Running();
  switch (node->Kind) {
    case TDevicesTreeNodeKind::Device: UpdateDevice(static_cast<TDevice*>(aObject), node, children); break;
    case TDevicesTreeNodeKind::Channel: UpdateChannel(static_cast<TChannel*>(aObject), node, children); break;
    case TDevicesTreeNodeKind::Parameter: UpdateParameter(static_cast<TParameter*>(aObject), node); break;
    case TDevicesTreeNodeKind::Root: break;
  }
}

void TDevicesTreeFrameModel::UpdateDevice(TDevice* aDevice, TDevicesTreeNode* aNode, bool aChildren) {
  // During a poll only the icon moves: the rest is as the poll found it
  // (the channels' and parameters' refreshes change nothing either).
  if (aDevice->PollInProcess()) {
    // The icon is compared first, so repeated calls during one poll report a single change. The
    // text and badges of the previous state stay visible.
    if (aNode->ImageIndex != kImagePollInProgress) {
      aNode->ImageIndex = kImagePollInProgress;
      Changed(aNode);
    }
    return;
  }
  std::string text = aDevice->Name();
  if (!aDevice->Active()) text = Inactive(text);
  int image = kImageDeviceNotPolled;
  // With the exchange down the icon stays "not polled" and the error texts are left out. With it
  // up, a LastPoll of 0 means no poll to judge yet, hence the waiting icon; after that the error
  // state decides. An inactive device "Pump" with the text "no reply" reads "Pump [INACTIVE] {no
  // reply}".
  if (aDevice->IsExchangeUp()) {
    if (aDevice->LastPoll() == 0) {
      image = kImageWaiting;
    } else {
      image = aDevice->Error() ? kImageError : kImagePolledInOrder;
      text = WithTexts(text, aDevice->ErrorAndWarningAndInfoString());
    }
  }
  bool changed = SetState(aNode, std::move(text), image);
  // The |= operator evaluates its right side even when changed is already true. Written with ||, a
  // changed text would keep the badges from being brought up to date.
  changed |= SetBadge(aNode, TDevicesTreeBadge::ActiveNotifications, aDevice->HasActiveNotificationsWithRecipients());
  changed |=
      SetBadge(aNode, TDevicesTreeBadge::ActiveMQTTExport, aDevice->DataExportMQTT() && aDevice->MQTTDataExportAllowed());
  if (changed) Changed(aNode);
  if (!aChildren) return;
  const auto& channels = aDevice->Channels();
  for (std::size_t i = 0; i < channels.size(); ++i) {
    TChannel* channel = channels[i].get();
    if (TDevicesTreeNode* child = ChildNode(aNode, i, channel)) UpdateChannel(channel, child, true);
  }
}

void TDevicesTreeFrameModel::UpdateChannel(TChannel* aChannel, TDevicesTreeNode* aNode, bool aChildren) {
  TDevice* device = aChannel->Owner();
  // The device's own node shows that a poll is running; its channels keep their last state until
  // it ends.
  if (device->PollInProcess()) return;
  std::string text = aChannel->Name();
  int image = kImageChannelNotPolled;
  if (device->IsExchangeUp()) {
    if (aChannel->IsActive()) {
      if (device->LastPoll() == 0) {
        image = kImageWaiting;
      } else {
        // A device error outranks the channel's own state: the channel then shows waiting, and the
        // error icon stays with the device. Only with the device in order does the channel's own
        // error decide.
        image = device->Error() ? kImageWaiting : aChannel->IsError() ? kImageError : kImagePolledInOrder;
      }
      text = WithTexts(text, aChannel->ErrorAndWarningAndInfoString());
    } else {
      image = kImageWaiting;
      text = Inactive(text);
    }
  } else if (!aChannel->Active()) {
    text = Inactive(text);
  }
  if (SetState(aNode, std::move(text), image)) Changed(aNode);
  if (!aChildren) return;
  const auto& parameters = aChannel->Parameters();
  for (std::size_t i = 0; i < parameters.size(); ++i) {
    TParameter* parameter = parameters[i].get();
    if (TDevicesTreeNode* child = ChildNode(aNode, i, parameter)) UpdateParameter(parameter, child);
  }
}

// Chooses text and icon together. With the exchange up, an active parameter shows its full name
// until the first poll and then its value or a placeholder, and an inactive one the inactive mark
// with its short name. With the exchange down, the full name is shown and the icon tells
// calculated parameters from measured ones.
void TDevicesTreeFrameModel::UpdateParameter(TParameter* aParameter, TDevicesTreeNode* aNode) {
  TDevice* device = aParameter->OwnerDevice();
  if (device->PollInProcess()) return;
  std::string text;
  int image;
  bool polling = device->IsExchangeUp();
  if (polling && aParameter->IsActive()) {
    if (device->LastPoll() == 0) {
      image = kImageWaiting;
      text = aParameter->FullName();
    } else {
      // Placeholder for a missing value, such as "--- [T1]". It stays if the channel or the
      // parameter has an error, so an old value is not shown as current; with the text "no reply"
      // the node then reads "--- [T1] {no reply}".
      text = "--- [" + aParameter->ShortName() + "]";
      if (aParameter->Owner()->IsError()) {
        image = kImageWaiting;
      } else if (aParameter->IsError()) {
        image = kImageError;
      } else {
        text = aParameter->ValueAndShortName();
        const TThreshold* violated = aParameter->MostSignificantViolatedThreshold();
        // A violated threshold replaces only the icon, by its significance; the value stays in the
        // text.
        image = violated != nullptr ? ThresholdImage(violated) : kImagePolledInOrder;
      }
      text = WithTexts(text, aParameter->ErrorAndWarningAndInfoString());
    }
  } else if (polling) {
    image = kImageWaiting;
    text = LoadResString(rsDevicesTreeInactive) + " [" + aParameter->ShortName() + "]";
  } else {
    text = aParameter->FullName();
    if (!aParameter->Active()) text = Inactive(text);
    image = dynamic_cast<const TCalculatedParameter*>(aParameter) != nullptr ? kImageCalculatedNotPolled
                                                                               : kImageMeasuredNotPolled;
  }
  bool changed = SetState(aNode, std::move(text), image);
  changed |= SetBadge(aNode, TDevicesTreeBadge::ActiveThresholds, aParameter->HasActiveThresholds());
  // A refresh while polling flashes the aNode even when nothing else changed.
  if (polling) {
    // The count is what lets a view notice a refresh that brought the same value again. The
    // condition is the device's exchange, so waiting and inactive parameters count up too.
    ++aNode->Flashes;
    changed = true;
  }
  if (changed) Changed(aNode);
}

void TDevicesTreeFrameModel::Deattach(IGUIDAble* aObject) {
  if (auto* device = dynamic_cast<TDevice*>(aObject))
    DeattachDevice(device);
  else if (auto* channel = dynamic_cast<TChannel*>(aObject))
    DeattachChannel(channel);
  else if (auto* parameter = dynamic_cast<TParameter*>(aObject))
    DeattachParameter(parameter);
}

// Undoes AttachDevice from the bottom up: the parameters' nodes go first, then the channels', then
// the device's own. The directory is published after the node is gone, so it no longer names the
// device, and only if there was a node to remove.
void TDevicesTreeFrameModel::DeattachDevice(TDevice* aDevice) {
  Unregister(aDevice, this);
  for (const auto& channel : aDevice->Channels()) DeattachChannel(channel.get());
  if (TDevicesTreeNode* node = FindNode(aDevice)) {
    FreeNode(node);
    DevicesChanged();
  }
}

void TDevicesTreeFrameModel::DeattachChannel(TChannel* aChannel) {
  Unregister(aChannel, this);
  for (const auto& parameter : aChannel->Parameters()) DeattachParameter(parameter.get());
  if (TDevicesTreeNode* node = FindNode(aChannel)) FreeNode(node);
}

void TDevicesTreeFrameModel::DeattachParameter(TParameter* aParameter) {
  Unregister(aParameter, this);
  if (TDevicesTreeNode* node = FindNode(aParameter)) FreeNode(node);
}

void TDevicesTreeFrameModel::RemoveForever(IGUIDAble* aObject) {
  // Detaching comes before saving, so that the file is written without the object.
  Deattach(aObject);
  SaveDevicesTree();
}

void TDevicesTreeFrameModel::AssertDeleteIsPossible() const {
  // Both conditions must be met, and the devices are checked first. The list counts this window
  // too, so a size of 1 means it is the last one.
  if (!FRoot.Children.empty()) throw std::runtime_error(LoadResString(rsDevicesTreeDeleteNotEmpty));
  if (Models().size() <= 1) throw std::runtime_error(LoadResString(rsDevicesTreeDeleteLast));
}

// --- The file

void TDevicesTreeFrameModel::SaveDevicesTree() const {
  TDevicesTreeFile file;
  file.GUID = FGUID;
  file.Caption = FCaption;
  file.Width = FWidth;
  file.Height = FHeight;
  // The order of the root's children is the order in the file, and LoadDevicesTree attaches in
  // that order, so the arrangement of the devices survives a restart.
  for (const auto& node : FRoot.Children) file.Devices.push_back(node->Object->GUID());
  CollectNodeStates(FRoot, file.Nodes);
  WriteDevicesTreeFile(ConfigFile(), file);
}

void TDevicesTreeFrameModel::LoadDevicesTree(const std::string& aFileName) {
  TDevicesTreeFile file = ReadDevicesTreeFile(aFileName);
  FGUID = file.GUID;
  // The size is applied only when the file gives both values; with one missing the window keeps
  // the size it has.
  if (file.Width && file.Height) SetSize(*file.Width, *file.Height);
  SetCaption(file.Caption);
  // A null GUID or one without an existing device is skipped. The devices must be attached before
  // the states below are applied, because those look up nodes that Attach creates. A saved state
  // therefore also prevails over the closing of inactive devices in Attach, while a node without
  // one stays as Attach left it.
  for (const TGUID& guid : file.Devices)
    if (TDevice* device = guid == GUID_NULL ? nullptr : FindDevice(guid)) Attach(device);
  for (const TDevicesTreeNodeState& state : file.Nodes)
    if (TDevicesTreeNode* node = state.Expanded ? FindNode(state.GUID) : nullptr) SetExpanded(node, *state.Expanded);
  // The constructor published this window under its initial GUID. This publishes it under the one
  // from the file, even if no device could be attached.
  DevicesChanged();
}

// --- The application's windows

const std::vector<TDevicesTreeFrameModel*>& DevicesTreeFrameModels() { return Models(); }

std::vector<std::unique_ptr<TDevicesTreeFrameModel>> LoadDevicesTreeFrameModels(const std::string& aFolder,
                                                                               std::vector<std::string>* aErrors) {
  std::vector<std::unique_ptr<TDevicesTreeFrameModel>> models;
  // The folder loader also rewrites files of the older layout once.
  for (const TDevicesTreeFileEntry& entry : LoadDevicesTreeFiles(aFolder, aErrors)) {
    // The window joins the application's list as soon as it is constructed. If loading throws, the
    // pointer goes out of scope at continue, and the destructor takes the window and any devices
    // already attached out again; the remaining files are still loaded.
    auto model = std::make_unique<TDevicesTreeFrameModel>(true);
    try {
      model->LoadDevicesTree(entry.FileName);
    } catch (const std::exception& e) {
      if (aErrors != nullptr) aErrors->push_back(entry.FileName + ": " + e.what());
      continue;
    }
    models.push_back(std::move(model));
  }
  return models;
}

TDevicesTreeFrameModel* FindDevicesTreeFrame(const TDevice& aDevice) {
  for (TDevicesTreeFrameModel* model : Models())
    if (model->FindNode(&aDevice) != nullptr) return model;
  return nullptr;
}

TDevicesTreeFrameModel* FindChannelDevicesTreeFrame(const TChannel& aChannel) {
  return aChannel.Owner() != nullptr ? FindDevicesTreeFrame(*aChannel.Owner()) : nullptr;
}

TDevicesTreeFrameModel* FindParameterDevicesTreeFrame(const TParameter& aParameter) {
  TDevice* device = aParameter.OwnerDevice();
  return device != nullptr ? FindDevicesTreeFrame(*device) : nullptr;
}

// Climbs from the threshold to its parameter, then to the device and its window. A missing owner
// at any step gives null.
TDevicesTreeFrameModel* FindThresholdDevicesTreeFrame(const TThreshold& aThreshold) {
  const TParameter* parameter = aThreshold.Owner();
  return parameter != nullptr ? FindParameterDevicesTreeFrame(*parameter) : nullptr;
}

TDevicesTreeNode* FindDevicesTreeNode(const IGUIDAble* aObject) {
  if (aObject == nullptr) return nullptr;
  for (TDevicesTreeFrameModel* model : Models())
    if (TDevicesTreeNode* node = model->FindNode(aObject)) return node;
  return nullptr;
}

std::unique_ptr<TDevicesTreeFrameModel> CollectLostAndFoundDevices() {
  std::unique_ptr<TDevicesTreeFrameModel> window;
  // The window is created at the first device without one. Of five devices with three already
  // shown, the new window gets two; if all are shown, nothing is created or saved.
  for (TDevice* device : Devices().Snapshot()) {
    if (FindDevicesTreeFrame(*device) != nullptr) continue;
    if (!window) {
      window = std::make_unique<TDevicesTreeFrameModel>(true);
      window->SetCaption(LoadResString(rsDevicesTreeLostAndFound));
    }
    window->Attach(device);
    // Comes after Attach, which adds nodes closed and also closes inactive devices and channels.
    window->SetExpandedRecursively(window->FindNode(device), true);
  }
  if (window) window->SaveDevicesTree();
  // The caller must keep the window: destroying it detaches its devices, which are then without a
  // window again.
  return window;
}

std::unique_ptr<TDevicesTreeFrameModel> CreateDefaultDevicesTree() {
  auto window = std::make_unique<TDevicesTreeFrameModel>(true);
  window->SetCaption(LoadResString(rsDevicesTreeCaption) + " #1");
  window->SaveDevicesTree();
  return window;
}

}  // namespace mrl
