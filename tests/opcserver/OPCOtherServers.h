/*
 * Supplies three stand-alone COM servers that a client can find, create and browse through the
 * class table. While a TOtherServers lives, the table holds a factory for each of them, and a
 * creation builds a fresh object with its own tree and browse position. TBrowsedServer answers
 * from the level its position names: moving changes the position, listing reads that level, and an
 * item identifier is the position joined to the name. Listed turns the names found into the
 * enumerator handed to the client. The destructor takes the factories out again, so the guard must
 * outlive the creations a test makes.
 */
#pragma once
// Other makers' OPC DA servers as the client frames meet them: a flat one, a
// tree whose browse position cannot jump to the root (it starts deep inside
// and must be walked up), and one without browsing. None offers item
// properties. Each registers in the class table for one test.
#include <string>
#include <vector>

#include "opcserver/Enumerators.h"
#include "opcserver/OPCServer.h"
#include "opcserver/com/ClassTable.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Text.h"

namespace mrl::opc::opctest {

// The server interface, answering nothing but its status.
template <class... I>
class TOtherServer : public com::TComObject<IOPCServer, I...> {
 public:
  com::HRESULT GetErrorString(com::HRESULT, uint32_t, char16_t**) override { return com::E_NOTIMPL; }
  com::HRESULT GetStatus(TOPCServerStatus**) override { return com::E_NOTIMPL; }
  com::HRESULT AddGroup(const char16_t*, int32_t, uint32_t, uint32_t, const int32_t*, const float*, uint32_t,
                        uint32_t*, uint32_t*, const com::TIID&, com::IUnknown**) override {
    return com::E_NOTIMPL;
  }
  com::HRESULT GetGroupByName(const char16_t*, const com::TIID&, com::IUnknown**) override { return com::E_NOTIMPL; }
  com::HRESULT RemoveGroup(uint32_t, int32_t) override { return com::E_NOTIMPL; }
  com::HRESULT CreateGroupEnumerator(uint32_t, const com::TIID&, com::IUnknown**) override { return com::E_NOTIMPL; }
};

// A leaf of a served tree: its name and data type.
struct TOtherLeaf {
  std::string Name;
  uint16_t Type;
};
// Branches nest by value, which std::vector permits for a type still incomplete at this point. A
// tree therefore owns all its levels, and copying the root copies everything below it.
struct TOtherBranch {
  std::string Name;
  std::vector<TOtherLeaf> Leaves;
  std::vector<TOtherBranch> Branches;
};

// Hands over an enumerator even for an empty list, with S_FALSE as the only difference, so the
// caller must release it in both cases. Detach passes the single reference on to the caller.
inline com::HRESULT Listed(const std::vector<std::string>& aNames, IEnumString** aEnum) {
  std::vector<std::u16string> names;
  for (const std::string& n : aNames) names.push_back(UTF8ToUTF16(n));
  *aEnum = com::MakeCom<TEnumString, IEnumString>(std::move(names)).Detach();
  // Looks at aNames because names has been moved from by now.
  return aNames.empty() ? com::S_FALSE : com::S_OK;
}

class TBrowsedServer final : public TOtherServer<IOPCBrowseServerAddressSpace> {
 public:
  // Flat: the leaves of the root are the whole space.
  TBrowsedServer(bool aFlat, TOtherBranch aRoot, std::vector<std::string> aStart = {})
      : FFlat(aFlat), FRoot(std::move(aRoot)), FPosition(std::move(aStart)) {}

  com::HRESULT QueryOrganization(uint32_t* aType) override {
    *aType = FFlat ? OPC_NS_FLAT : OPC_NS_HIERARCHIAL;
    return com::S_OK;
  }
  // Moves one level at a time, and a refused move leaves the position as it was. From the start
  // {"Area1", "Sub"}, two steps up succeed and reach the root, and a third answers E_FAIL, which
  // tells a client walking up that it has arrived.
  com::HRESULT ChangeBrowsePosition(uint32_t aDirection, const char16_t* aName) override {
    if (FFlat) return com::E_FAIL;
    if (aDirection == OPC_BROWSE_TO) return com::E_INVALIDARG;  // walked up instead
    if (aDirection == OPC_BROWSE_UP) {
      if (FPosition.empty()) return com::E_FAIL;
      FPosition.pop_back();
      return com::S_OK;
    }
    // Whatever direction is neither "to" nor "up" is taken as a step down. Only direct children of
    // the current level match, so a dotted path is not followed.
    const std::string name = UTF16ToUTF8(aName);
    for (const TOtherBranch& b : Here().Branches)
      if (b.Name == name) {
        FPosition.push_back(name);
        return com::S_OK;
      }
    return com::E_INVALIDARG;
  }
  // The name filter and the access rights are ignored. A filter other than OPC_BRANCH lists
  // leaves, so a flat request is served like a leaf request, and asking the flat server for
  // branches gives an empty enumerator with S_FALSE.
  com::HRESULT BrowseOPCItemIDs(uint32_t aFilter, const char16_t*, uint16_t aType, uint32_t,
                                IEnumString** aEnum) override {
    *aEnum = nullptr;
    std::vector<std::string> names;
    if (aFilter == OPC_BRANCH) {
      for (const TOtherBranch& b : Here().Branches) names.push_back(b.Name);
    } else {
      // VT_EMPTY lets every type through. On the flat server VT_R8 leaves only "Boiler.T".
      for (const TOtherLeaf& l : Here().Leaves)
        if (aType == com::VT_EMPTY || l.Type == aType) names.push_back(l.Name);
    }
    return Listed(names, aEnum);
  }
  // Joins the position and the name with dots without checking that such a leaf exists. "Level" at
  // {"Area1", "Sub"} becomes "Area1.Sub.Level", while at the root "Global" stays "Global". The
  // text is task memory that the caller frees.
  com::HRESULT GetItemID(const char16_t* aName, char16_t** aItemID) override {
    std::string path;
    for (const std::string& p : FPosition) path += p + ".";
    *aItemID = com::TaskMemString(UTF8ToUTF16(path + UTF16ToUTF8(aName)));
    return com::S_OK;
  }
  com::HRESULT BrowseAccessPaths(const char16_t*, IEnumString**) override { return com::E_NOTIMPL; }

 private:
  // Finds the current level afresh from the root on each call, so the position can be kept as
  // names rather than pointers.
  const TOtherBranch& Here() const {
    const TOtherBranch* level = &FRoot;
    // The inner loop fixes its range before level moves, so reassigning level inside it is
    // harmless. A name without a matching branch is passed over.
    for (const std::string& p : FPosition)
      for (const TOtherBranch& b : level->Branches)
        if (b.Name == p) level = &b;
    return *level;
  }
  bool FFlat;
  TOtherBranch FRoot;
  // Branch names from the root down to the current level, empty at the root. The constructor takes
  // a start position unchecked.
  std::vector<std::string> FPosition;
};

class TUnbrowsedServer final : public TOtherServer<> {};

// The destructor unregisters by these same constants, so the three must stay distinct.
inline constexpr com::TCLSID kFlatServer{0x0F1A7000, 0x0001, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x01}};
inline constexpr com::TCLSID kTreeServer{0x0F1A7000, 0x0002, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x02}};
inline constexpr com::TCLSID kUnbrowsedServer{0x0F1A7000, 0x0003, 0x4000, {0x80, 0, 0, 0, 0, 0, 0, 0x03}};

// Puts the three in the class table while it lives.
class TOtherServers {
 public:
  TOtherServers() {
    using namespace com;
    RegisterComClass({kFlatServer, "Other.Flat", "Плоский сервер",
                      [](const TIID& aIid, void** aObject) {
                        TOtherBranch root{"", {{"Boiler.T", VT_R8}, {"Boiler.On", VT_BOOL}, {"Pump.Flow", uint16_t{4}}}, {}};
                        // The temporary pointer drops its reference after QueryInterface. A
                        // granted interface keeps the object alive for the client, and a refused
                        // one lets it go.
                        return MakeCom<TBrowsedServer, IOPCServer>(true, root)->QueryInterface(aIid, aObject);
                      },
                      true});
    RegisterComClass({kTreeServer, "Other.Tree", "Иерархический сервер",
                      [](const TIID& aIid, void** aObject) {
                        TOtherBranch root{"",
                                          {{"Global", uint16_t{4}}},
                                          {{"Area1", {{"Temp", VT_R8}}, {{"Sub", {{"Level", VT_R8}}, {}}}}}};
                        // The client starts beside "Level" and needs two steps up before it sees
                        // "Global".
                        return MakeCom<TBrowsedServer, IOPCServer>(false, root, std::vector<std::string>{"Area1", "Sub"})
                            ->QueryInterface(aIid, aObject);
                      },
                      true});
    RegisterComClass({kUnbrowsedServer, "Other.Unbrowsed", "Сервер без просмотра",
                      [](const TIID& aIid, void** aObject) {
                        return MakeCom<TUnbrowsedServer, IOPCServer>()->QueryInterface(aIid, aObject);
                      },
                      true});
  }
  ~TOtherServers() {
    for (const com::TCLSID& c : {kFlatServer, kTreeServer, kUnbrowsedServer}) com::UnregisterComClass(c);
  }
  // A copy's destructor would unregister the classes while the first guard still lives.
  TOtherServers(const TOtherServers&) = delete;
  TOtherServers& operator=(const TOtherServers&) = delete;
};

}  // namespace mrl::opc::opctest
