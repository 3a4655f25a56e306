// Does one registration call make every kind of the core and communication lists findable, each with a GUID and class name of its own, in list order?
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "communication/CommunicationClasses.h"
#include "core/CommunicationTerminal.h"
#include "core/CoreClasses.h"
#include "core/Device.h"
#include "core/Parameter.h"

namespace mrl {
namespace {

// Whether aSub appears in aAll in the same order (other kinds may lie between).
template <class T>
bool InOrder(const std::vector<T>& aAll, const std::vector<T>& aSub) {
  auto it = aAll.begin();
  for (const T& item : aSub) {
    it = std::find(it, aAll.end(), item);
    if (it == aAll.end()) return false;
    ++it;
  }
  return true;
}

TEST(CommunicationClasses, EveryKindOfEachListIsFoundWithItsOwnGUIDAndClassName) {
  RegisterCommunicationClasses();
  RegisterCommunicationClasses();  // a second call adds nothing

  struct TList {
    const char* Library;
    const TKindList& Kinds;
  };
  const TList lists[] = {{"core", CoreKinds()}, {"communication", CommunicationKinds()}};
  std::set<std::string> names;
  std::set<std::pair<std::size_t, TGUID>> identifiers;  // per registry
  std::vector<TDeviceClass> devices;
  std::vector<TParameterClass> parameters;
  std::vector<TCommunicationTerminalClass> terminals;
  for (const TList& list : lists) {
    EXPECT_FALSE(list.Kinds.empty()) << list.Library;
    for (const TKind& kind : list.Kinds) {
      SCOPED_TRACE(std::string(list.Library) + ": " + KindClassName(kind));
      EXPECT_TRUE(KindIsRegistered(kind));
      EXPECT_TRUE(names.insert(KindClassName(kind)).second) << "class name used twice";
      if (const auto id = KindIdentifier(kind))
        EXPECT_TRUE(identifiers.insert({kind.index(), *id}).second) << "GUID used twice in one registry";
      if (auto c = std::get_if<TDeviceClass>(&kind)) devices.push_back(*c);
      if (auto c = std::get_if<TParameterClass>(&kind)) parameters.push_back(*c);
      if (auto c = std::get_if<TCommunicationTerminalClass>(&kind)) terminals.push_back(*c);
    }
  }

  // Registered once each, in list order.
  EXPECT_TRUE(InOrder(DeviceClasses(), devices));
  EXPECT_TRUE(InOrder(ParameterClasses(), parameters));
  EXPECT_TRUE(InOrder(CommunicationTerminalClasses(), terminals));
  for (TDeviceClass c : devices) EXPECT_EQ(std::count(DeviceClasses().begin(), DeviceClasses().end(), c), 1);
  for (TParameterClass c : parameters)
    EXPECT_EQ(std::count(ParameterClasses().begin(), ParameterClasses().end(), c), 1);
  for (TCommunicationTerminalClass c : terminals)
    EXPECT_EQ(std::count(CommunicationTerminalClasses().begin(), CommunicationTerminalClasses().end(), c), 1);

  // The names the device files use.
  for (const char* name :
       {"TCommunicationTerminalTalvoCOM", "TCommunicationTerminalTalvoUSB", "TCommunicationTerminalTalvoUDP",
        "TCommunicationTerminalTalvoWiFi", "TCommunicationTerminalTalvoBLE", "TCommunicationTerminalModbusRTU",
        "TCommunicationTerminalModbusASCII", "TCommunicationTerminalModbusTCP",
        "TCommunicationTerminalTalvoPassiveJSONWiFi", "TCommunicationTerminalMRLInternal"})
    EXPECT_NE(FindCommunicationTerminalClass(name), nullptr) << name;
}

}  // namespace
}  // namespace mrl
