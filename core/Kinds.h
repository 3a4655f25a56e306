#pragma once
// A library's kinds (terminals, parameters, devices, notifications) in one
// list, in registry order. The library's Register...Classes() call registers
// the list, and its test checks that each kind of the list is found in its
// registry with a GUID and class name of its own: a new kind is its own file
// plus one line in its library's list.
#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

#include "platform/Guid.h"

namespace mrl {

struct TCommunicationTerminalClassInfo;
struct TParameterClassInfo;
struct TDeviceClassInfo;
struct TNotificationClassInfo;

// A kind is its class reference; the alternative names its registry.
using TKind = std::variant<const TCommunicationTerminalClassInfo*, const TParameterClassInfo*,
                           const TDeviceClassInfo*, const TNotificationClassInfo*>;
using TKindList = std::vector<TKind>;

// Appends every kind of the list that its registry does not hold yet, in
// list order; so a library's registration may run again and adds only what
// is missing.
void RegisterKinds(const TKindList& aKinds);

const char* KindClassName(const TKind& aKind);
// The GUID its registry finds it by; terminals are found by class name and
// have none.
std::optional<TGUID> KindIdentifier(const TKind& aKind);
// Whether its registry finds this very kind (by GUID, or by class name).
bool KindIsRegistered(const TKind& aKind);

// How long each registry is, and cutting them back to such marks (a test
// takes out the kinds it registered; a library's registration called again
// afterwards puts its own back).
struct TRegistryMarks {
  std::size_t Terminals = 0;
  std::size_t Parameters = 0;
  std::size_t Devices = 0;
  std::size_t Notifications = 0;
};
TRegistryMarks RegistryMarks();
void CutRegistriesBackTo(const TRegistryMarks& aMarks);

}  // namespace mrl
