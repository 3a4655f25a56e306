#pragma once
// The device-tree window without its widgets: a root node, one node per
// device the window shows (in the window's order), under each its channels,
// under each channel its parameters. Each node carries what the view draws:
// an icon index, a text and badges, worked out from the live state of its
// object when the object's Update reaches the window (it is the object's
// visual delegate). The window is saved in "devicestrees/{GUID}.ini".
//
// Every window is process-wide (the application's list of device trees, in
// creation order); the lookups used for access rights walk that list. Each
// change of which devices a window shows is published to the servers'
// directory (remote/tcpjson/DevicesTrees.h), which other threads read under
// its own lock. Everything else runs on the main thread.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/LanguageManager.h"
#include "core/VisualDelegate.h"
#include "platform/Guid.h"
#include "windows/AttachableFrameModel.h"

namespace mrl {

class IGUIDAble;
class TChannel;
class TDevice;
class TParameter;
class TThreshold;

// Indexes of the window's image list: the contract between the node states,
// the menus and the badges.
enum TDevicesTreeImage : int {
  kImageFrame = 0,
  kImageDeviceNotPolled = 6,
  kImageChannelNotPolled = 7,
  kImageMeasuredNotPolled = 8,
  kImagePolledInOrder = 18,
  kImagePollInProgress = 19,
  kImageError = 20,
  kImageWaiting = 21,
  kImageActiveThresholds = 22,
  kImageThresholdLow = 23,
  kImageThresholdMedium = 24,
  kImageThresholdHigh = 25,
  kImageCalculatedNotPolled = 27,
  kImageActiveNotifications = 29,
  kImageActiveMQTTExport = 34,
};

enum class TDevicesTreeBadge { ActiveNotifications, ActiveMQTTExport, ActiveThresholds };

struct TDevicesTreeBadgeInfo {
  const char* Name;  // "ActiveNotificationsImage", ...
  int ImageIndex;
  const TResourceString* Hint;
};
const TDevicesTreeBadgeInfo& DevicesTreeBadgeInfo(TDevicesTreeBadge aBadge);

// The brief colour fades of a node: light green after a copy, light yellow
// after a cut (each from its colour back to black).
enum class TDevicesTreeAnimation { Copy, Cut };

enum class TDevicesTreeNodeKind { Root, Device, Channel, Parameter };

struct TDevicesTreeNode {
  TDevicesTreeNodeKind Kind = TDevicesTreeNodeKind::Root;
  IGUIDAble* Object = nullptr;  // the TDevice, TChannel or TParameter; null for the root
  TDevicesTreeNode* Parent = nullptr;
  std::vector<std::unique_ptr<TDevicesTreeNode>> Children;
  std::string Text;
  int ImageIndex = -1;
  std::vector<TDevicesTreeBadge> Badges;  // in the order they were added
  bool Expanded = true;
  // Counts the refreshes of a polled parameter: the view flashes the node
  // when it changes.
  uint64_t Flashes = 0;

  TDevice* Device() const;
  TChannel* Channel() const;
  TParameter* Parameter() const;
  int Row() const;  // the index among the parent's children; 0 for the root
  bool HasBadge(TDevicesTreeBadge aBadge) const;

 private:
  // Where Row() found the node last: a view asks for the rows of a thousand
  // siblings at every repaint, and they seldom move.
  mutable std::size_t FRowHint = 0;
};

// What a view of the window hears about its nodes (main thread). Inserting
// and removing come in pairs around the change; NodeChanged only when the
// node's text, icon, badges or flash count changed.
class IDevicesTreeObserver {
 public:
  virtual ~IDevicesTreeObserver() = default;
  virtual void NodeInserting(TDevicesTreeNode* aParent, int aRow) = 0;
  virtual void NodeInserted() = 0;
  virtual void NodeRemoving(TDevicesTreeNode* aParent, int aRow) = 0;
  virtual void NodeRemoved() = 0;
  virtual void NodeChanged(TDevicesTreeNode* aNode) = 0;
  virtual void NodeExpandedChanged(TDevicesTreeNode* aNode) = 0;
  // The window's caption changed.
  virtual void Renamed() {}
  virtual void NodeAnimated(TDevicesTreeNode* aNode, TDevicesTreeAnimation aAnimation) {}
  // The window is being destroyed: the observer lets go of it (it is no
  // observer any more afterwards).
  virtual void FrameDestroyed() {}
};

class TDevicesTreeFrameModel : public TAttachableFrameModel, public IVisualDelegate {
 public:
  // A new window with a new GUID, in the application's list of device trees.
  explicit TDevicesTreeFrameModel(bool aPersistent = true);
  // Takes every device out of the window (last first), so no device keeps
  // the window as its delegate, and leaves the list of device trees.
  ~TDevicesTreeFrameModel() override;

  // TAttachableFrameModel
  int GetFrameIconImageIndex() const override { return kImageFrame; }
  TUserPermission GetAddDeletePermission() const override;
  TUserPermission GetEditPermission() const override;
  void OnRename() override;
  void SaveAttachableFrameIfPersistent() override;
  std::string ConfigDirectory() const override;

  // IVisualDelegate (main thread).
  void Attach(IGUIDAble* aObject) override;
  void Update(IGUIDAble* aObject) override;
  void Deattach(IGUIDAble* aObject) override;
  void RemoveForever(IGUIDAble* aObject) override;

  // Throws std::runtime_error when the window may not be deleted: it shows
  // a device, or it is the only device tree.
  void AssertDeleteIsPossible() const;

  TDevicesTreeNode* Root() { return &FRoot; }
  const TDevicesTreeNode* Root() const { return &FRoot; }
  // Depth first from the root, a node before its children; null when none
  // (or when the object is null).
  TDevicesTreeNode* FindNode(const TGUID& aGUID) const;
  TDevicesTreeNode* FindNode(const IGUIDAble* aObject) const;
  // The devices directly under the root, in order.
  std::vector<TDevice*> AttachedDevices() const;

  // The window's file, "devicestrees/{GUID}.ini": replaced by SaveDevicesTree;
  // LoadDevicesTree attaches the devices it names that exist and sets the
  // nodes' expanded state. Throws std::runtime_error when the file cannot be
  // written or read.
  void SaveDevicesTree() const;
  void LoadDevicesTree(const std::string& aFileName);

  void SetExpanded(TDevicesTreeNode* aNode, bool aExpanded);
  // The node and everything below it.
  void SetExpandedRecursively(TDevicesTreeNode* aNode, bool aExpanded);
  // The root and everything below it opened; every device node closed with
  // everything below it (the root stays open).
  void UnfoldTree();
  void FoldTree();
  // While the window shows no device, its add buttons invite a click.
  bool AddButtonsGlow() const { return FRoot.Children.empty(); }

  // Plays the fade on the node's view.
  void Animate(TDevicesTreeNode* aNode, TDevicesTreeAnimation aAnimation);

  // Whether the nodes follow their objects' polls (on unless told). A
  // program that never shows the window turns it off, so that no poll hands
  // its states over to the main thread for it; the structure (objects added,
  // renamed or removed) is followed either way.
  void SetLiveStates(bool aLive);
  bool LiveStates() const { return FLiveStates; }

  void AddObserver(IDevicesTreeObserver* aObserver);
  void RemoveObserver(IDevicesTreeObserver* aObserver);

 private:
  TDevicesTreeNode* AddNode(TDevicesTreeNode* aParent, TDevicesTreeNodeKind aKind, IGUIDAble* aObject);
  void FreeNode(TDevicesTreeNode* aNode);
  void AttachDevice(TDevice* aDevice);
  void AttachChannel(TChannel* aChannel);
  void AttachParameter(TParameter* aParameter);
  // Each refreshes the object's node, aNode (whose object it is), and with
  // aChildren the nodes below it.
  void UpdateDevice(TDevice* aDevice, TDevicesTreeNode* aNode, bool aChildren);
  void UpdateChannel(TChannel* aChannel, TDevicesTreeNode* aNode, bool aChildren);
  void UpdateParameter(TParameter* aParameter, TDevicesTreeNode* aNode);
  // The node of the object itself, else the node of its GUID; null when none.
  TDevicesTreeNode* NodeOfObject(const IGUIDAble* aObject) const;
  // aObject's node: aNode's child at aIndex when that shows it, else looked up.
  TDevicesTreeNode* ChildNode(const TDevicesTreeNode* aNode, std::size_t aIndex, const IGUIDAble* aObject) const;
  void DeattachDevice(TDevice* aDevice);
  void DeattachChannel(TChannel* aChannel);
  void DeattachParameter(TParameter* aParameter);
  // Each returns whether the node changed; the caller reports it once.
  bool SetState(TDevicesTreeNode* aNode, std::string&& aText, int aImageIndex);
  bool SetBadge(TDevicesTreeNode* aNode, TDevicesTreeBadge aBadge, bool aShown);
  void Changed(TDevicesTreeNode* aNode);
  void DevicesChanged();

  void Unindex(const TDevicesTreeNode* aNode);

  TDevicesTreeNode FRoot;
  // Every node below the root by its object's GUID: a window shows each
  // object once, and a refresh looks nodes up at every poll.
  std::unordered_map<TGUID, TDevicesTreeNode*, TGUIDHash> FIndex;
  // The same nodes by their object: a poll's refresh finds its nodes without
  // hashing a GUID or asking the object's type.
  std::unordered_map<const IGUIDAble*, TDevicesTreeNode*> FObjects;
  std::vector<IDevicesTreeObserver*> FObservers;
  bool FLiveStates = true;
};

// The application's device trees, in creation order.
const std::vector<TDevicesTreeFrameModel*>& DevicesTreeFrameModels();

// Creates one persistent window for each device-tree file of the folder
// (name order) and loads it. Files that cannot be read are left out and
// their errors added to aErrors when given. The windows belong to the
// caller; they stay in the list until destroyed.
std::vector<std::unique_ptr<TDevicesTreeFrameModel>> LoadDevicesTreeFrameModels(
    const std::string& aFolder, std::vector<std::string>* aErrors = nullptr);

// The first window with a node for the device (of the channel, the
// parameter, the threshold's parameter); null when none.
TDevicesTreeFrameModel* FindDevicesTreeFrame(const TDevice& aDevice);
TDevicesTreeFrameModel* FindChannelDevicesTreeFrame(const TChannel& aChannel);
TDevicesTreeFrameModel* FindParameterDevicesTreeFrame(const TParameter& aParameter);
TDevicesTreeFrameModel* FindThresholdDevicesTreeFrame(const TThreshold& aThreshold);
// Over every window in order, the first node of the object's GUID; null when
// none or when the object is null.
TDevicesTreeNode* FindDevicesTreeNode(const IGUIDAble* aObject);

// Every device of the device list that no window shows goes into one new
// persistent window captioned "Потерянные и найденные приборы", its node
// expanded fully; the window is saved. Null when every device has a window.
std::unique_ptr<TDevicesTreeFrameModel> CollectLostAndFoundDevices();
// A new persistent window "Список устройств #1", saved.
std::unique_ptr<TDevicesTreeFrameModel> CreateDefaultDevicesTree();

MRL_RESOURCESTRING(rsDevicesTreeCaption, "Список устройств");
MRL_RESOURCESTRING(rsDevicesTreeAllDevices, "Все приборы");
MRL_RESOURCESTRING(rsDevicesTreeInactive, "НЕАКТИВЕН");
MRL_RESOURCESTRING(rsDevicesTreeLostAndFound, "Потерянные и найденные приборы");
MRL_RESOURCESTRING(rsDevicesTreeHasActiveNotifications, "Есть активные оповещения");
MRL_RESOURCESTRING(rsDevicesTreeExportsToMQTT, "Прибор экспортирует данные на MQTT-брокер");
MRL_RESOURCESTRING(rsDevicesTreeHasActiveThresholds, "Есть активные пороговые значения");
MRL_RESOURCESTRING(rsDevicesTreeDeleteNotEmpty,
                   "Окно списка устройств можно удалить только если в нём отсутствуют приборы!");
MRL_RESOURCESTRING(rsDevicesTreeDeleteLast, "В программе должно присутствовать хотя бы одно окно списка устройств!");

}  // namespace mrl
