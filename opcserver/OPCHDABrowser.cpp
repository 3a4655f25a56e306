/*
 * Lets an OPC HDA client walk the tree of devices, channels and parameters and turn browse names
 * into item IDs. The only state is the GUID of the current object, and an empty GUID stands for
 * the root. ChangeBrowsePosition moves it, while the other methods look the object up anew at each
 * call, so no pointer into the tree is held between calls. Branch and leaf lists carry browse
 * names; flat lists and item IDs carry GUID text, which the server takes when it makes item
 * handles.
 */
#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Threshold.h"
#include "opcserver/OPCHDA.h"
#include "opcserver/OPCServer.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Text.h"

namespace mrl::opc {

using namespace com;

namespace {

std::u16string Id(const IGUIDAble& aObject) { return UTF8ToUTF16(GUIDToString(aObject.GUID())); }
std::u16string Name(const std::string& aName) { return UTF8ToUTF16(aName); }

// Replaces the string already held in aOut. The new text is allocated before the old one is freed,
// so a failed allocation leaves aOut as it was.
HRESULT Answer(char16_t** aOut, std::u16string_view aText) {
  char16_t* text = TaskMemString(aText);
  if (text == nullptr) return E_OUTOFMEMORY;
  TaskMemFree(std::exchange(*aOut, text));
  return S_OK;
}

}  // namespace

// The reference taken here and given back in the destructor keeps the server alive as long as a
// client holds the browser.
TMRLOPCHDABrowser::TMRLOPCHDABrowser(TMRLOPCCOMServer* aServer) : FMRLOPCHDAServer(aServer) {
  FMRLOPCHDAServer->AddRef();
}

TMRLOPCHDABrowser::~TMRLOPCHDABrowser() { FMRLOPCHDAServer->Release(); }

// Lists what lies below the current position. A browse type that does not fit the level, such as
// leaves at the root, gives an empty enumerator and S_FALSE, not an error.
HRESULT TMRLOPCHDABrowser::GetEnum(uint32_t aBrowseType, IEnumString** aEnum) {
  if (aEnum == nullptr) return E_POINTER;
  *aEnum = nullptr;
  if (!OPCServerSettings().HDAActive) return MRL_E_HDADOWN;
  auto list = MakeCom<TEnumString>();
  const TMRLOPCCOMServer& server = *FMRLOPCHDAServer;
  // Adds each channel's GUID, then those of its parameters. It does no access check itself:
  // callers test the device first.
  auto flatChannels = [&](const TDevice& aDevice) {
    for (const auto& c : aDevice.Channels()) {
      list->Add(Id(*c));
      for (const auto& p : c->Parameters()) list->Add(Id(*p));
    }
  };
  IGUIDAble* at = FCurrentBrowsingObject.IsEmpty() ? nullptr : FindObject(FCurrentBrowsingObject);
  if (FCurrentBrowsingObject.IsEmpty()) {
    for (TDevice* d : Devices().Snapshot()) {
      if (!server.ObjectAccessible(*d)) continue;
      // A device without channels has nothing to descend into, so it is no branch; the flat list
      // still has it.
      if (aBrowseType == OPCHDA_BRANCH && !d->Channels().empty()) list->Add(Name(OPCBrowseName(*d)));
      if (aBrowseType == OPCHDA_FLAT) {
        list->Add(Id(*d));
        flatChannels(*d);
      }
    }
  } else if (auto* d = dynamic_cast<TDevice*>(at)) {
    if (server.ObjectAccessible(*d)) {
      if (aBrowseType == OPCHDA_BRANCH)
        for (const auto& c : d->Channels())
          if (!c->Parameters().empty()) list->Add(Name(OPCBrowseName(*c)));
      if (aBrowseType == OPCHDA_FLAT) {
        list->Add(Id(*d));
        flatChannels(*d);
      }
    }
  } else if (auto* c = dynamic_cast<TChannel*>(at)) {
    if (server.ObjectAccessible(*c))
      for (const auto& p : c->Parameters()) {
        // Parameters have no children, so a channel answers leaves and items but has no branches.
        if (aBrowseType == OPCHDA_LEAF || aBrowseType == OPCHDA_ITEMS) list->Add(Name(OPCBrowseName(*p)));
        if (aBrowseType == OPCHDA_FLAT) list->Add(Id(*p));
      }
  }
  // The count must be read before Detach gives the list away.
  const HRESULT result = list->Count() == 0 ? S_FALSE : S_OK;
  *aEnum = static_cast<IEnumString*>(list.Detach());
  return result;
}

// The position changes only on paths that return S_OK; after an error the client stays where it
// was.
HRESULT TMRLOPCHDABrowser::ChangeBrowsePosition(uint32_t aBrowseDirection, const char16_t* aString) {
  if (!OPCServerSettings().HDAActive) return MRL_E_HDADOWN;
  const TMRLOPCCOMServer& server = *FMRLOPCHDAServer;
  const std::string text = aString == nullptr ? std::string() : UTF16ToUTF8(aString);
  IGUIDAble* at = FCurrentBrowsingObject.IsEmpty() ? nullptr : FindObject(FCurrentBrowsingObject);
  switch (aBrowseDirection) {
    // A direct move takes GUID text, not a browse name; empty text leads back to the root.
    case OPCHDA_BROWSE_DIRECT: {
      if (text.empty()) {
        FCurrentBrowsingObject = TGUID{};
        return S_OK;
      }
      TGUID guid;
      IGUIDAble* object = TryStringToGUID(text, guid) ? FindObject(guid) : nullptr;
      if (object == nullptr) return E_INVALIDARG;
      if (!server.Accessible(object)) return MRL_E_INACCESSIBLE;
      FCurrentBrowsingObject = guid;
      return S_OK;
    }
    case OPCHDA_BROWSE_UP: {
      if (!text.empty()) return E_INVALIDARG;
      if (FCurrentBrowsingObject.IsEmpty()) return E_FAIL;
      // Above a device lies the root. A current object that can no longer be found also leads
      // there, so the client is not stuck at it.
      if (at == nullptr || dynamic_cast<TDevice*>(at) != nullptr) {
        FCurrentBrowsingObject = TGUID{};
        return S_OK;
      }
      if (auto* channel = dynamic_cast<TChannel*>(at)) {
        TDevice* device = channel->Owner();
        if (device == nullptr) {
          FCurrentBrowsingObject = TGUID{};
          return S_OK;
        }
        if (!server.ObjectAccessible(*device)) return MRL_E_INACCESSIBLE;
        FCurrentBrowsingObject = device->GUID();
        return S_OK;
      }
      return E_INVALIDARG;
    }
    case OPCHDA_BROWSE_DOWN: {
      if (text.empty()) return E_INVALIDARG;
      if (FCurrentBrowsingObject.IsEmpty()) {
        TDevice* device = FindDeviceByNameAndTechNumber(text);
        // The device found must also carry exactly this browse name, the one GetEnum hands out.
        if (device == nullptr || OPCBrowseName(*device) != text) return E_INVALIDARG;
        if (!server.ObjectAccessible(*device)) return MRL_E_INACCESSIBLE;
        FCurrentBrowsingObject = device->GUID();
        return S_OK;
      }
      // Only a device can be descended from here. Parameters are leaves, so going down from a
      // channel ends in E_INVALIDARG.
      if (auto* device = dynamic_cast<TDevice*>(at)) {
        if (!server.ObjectAccessible(*device)) return MRL_E_INACCESSIBLE;
        for (const auto& channel : device->Channels())
          if (OPCBrowseName(*channel) == text) {
            FCurrentBrowsingObject = channel->GUID();
            return S_OK;
          }
      }
      return E_INVALIDARG;
    }
    default: return E_FAIL;
  }
}

// An empty node asks for the ID of the current object itself, a name for that of a direct child.
// At the root an empty node answers the empty string made up front.
HRESULT TMRLOPCHDABrowser::GetItemID(const char16_t* aNode, char16_t** aItemID) {
  if (aItemID == nullptr) return E_POINTER;
  *aItemID = nullptr;
  if (!OPCServerSettings().HDAActive) return MRL_E_HDADOWN;
  *aItemID = TaskMemString(u"");
  if (*aItemID == nullptr) return E_OUTOFMEMORY;
  const TMRLOPCCOMServer& server = *FMRLOPCHDAServer;
  const std::string node = aNode == nullptr ? std::string() : UTF16ToUTF8(aNode);
  if (FCurrentBrowsingObject.IsEmpty()) {
    if (node.empty()) return S_OK;
    TDevice* device = FindDeviceByNameAndTechNumber(node);
    if (device == nullptr || OPCBrowseName(*device) != node) return E_INVALIDARG;
    if (!server.ObjectAccessible(*device)) return MRL_E_INACCESSIBLE;
    return Answer(aItemID, Id(*device));
  }
  IGUIDAble* at = FindObject(FCurrentBrowsingObject);
  if (auto* device = dynamic_cast<TDevice*>(at)) {
    if (!server.ObjectAccessible(*device)) return MRL_E_INACCESSIBLE;
    if (node.empty()) return Answer(aItemID, Id(*device));
    for (const auto& c : device->Channels())
      if (OPCBrowseName(*c) == node) return Answer(aItemID, Id(*c));
    return E_INVALIDARG;
  }
  if (auto* channel = dynamic_cast<TChannel*>(at)) {
    if (!server.ObjectAccessible(*channel)) return MRL_E_INACCESSIBLE;
    if (node.empty()) return Answer(aItemID, Id(*channel));
    for (const auto& p : channel->Parameters())
      if (OPCBrowseName(*p) == node) return Answer(aItemID, Id(*p));
    return E_INVALIDARG;
  }
  // The position is neither a device nor a channel, or its object is no longer found.
  return E_FAIL;
}

// Builds the path from the top down, as in "Device\Channel\Parameter". The root, an object not
// found or one with a missing owner gives an empty string and still S_OK.
HRESULT TMRLOPCHDABrowser::GetBranchPosition(char16_t** aBranchPos) {
  if (aBranchPos == nullptr) return E_POINTER;
  *aBranchPos = nullptr;
  if (!OPCServerSettings().HDAActive) return MRL_E_HDADOWN;
  std::string path;
  IGUIDAble* at = FCurrentBrowsingObject.IsEmpty() ? nullptr : FindObject(FCurrentBrowsingObject);
  if (auto* d = dynamic_cast<TDevice*>(at)) {
    path = OPCBrowseName(*d);
  } else if (auto* c = dynamic_cast<TChannel*>(at)) {
    if (c->Owner() != nullptr) path = OPCBrowseName(*c->Owner()) + "\\" + OPCBrowseName(*c);
  } else if (auto* p = dynamic_cast<TParameter*>(at)) {
    const TChannel* channel = p->Owner();
    if (channel != nullptr && channel->Owner() != nullptr)
      path = OPCBrowseName(*channel->Owner()) + "\\" + OPCBrowseName(*channel) + "\\" + OPCBrowseName(*p);
  }
  *aBranchPos = TaskMemString(Name(path));
  return *aBranchPos == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace mrl::opc
