/*
 * Routes the class reference in a TKind to the registry that its variant alternative selects, and
 * answers questions about it the same way, through std::visit. RegistryMarks and
 * CutRegistriesBackTo treat the four registries as a whole: marks are taken first and handed back
 * later, to undo what was appended in between.
 */
#include "core/Kinds.h"

#include "core/CommunicationTerminal.h"
#include "core/Device.h"
#include "core/Notification.h"
#include "core/Parameter.h"

namespace mrl {

namespace {

// Merges several lambdas into one callable, so that std::visit picks one by overload resolution;
// an alternative that no lambda accepts fails to compile.
template <class... F>
struct TOverloaded : F... {
  using F::operator()...;
};
template <class... F>
TOverloaded(F...) -> TOverloaded<F...>;

// Compares addresses, so two classes with equal contents still count as different.
template <class C>
bool Holds(const std::vector<C>& aList, C aClass) {
  for (C c : aList)
    if (c == aClass) return true;
  return false;
}

}  // namespace

void RegisterKinds(const TKindList& aKinds) {
  // Membership is looked up afresh for each kind, just before it is added, so a kind listed twice
  // is found the second time.
  for (const TKind& kind : aKinds)
    std::visit(TOverloaded{[](TCommunicationTerminalClass c) {
                             if (!Holds(CommunicationTerminalClasses(), c)) RegisterCommunicationTerminalClass(c);
                           },
                           [](TParameterClass c) {
                             if (!Holds(ParameterClasses(), c)) RegisterParameterClass(c);
                           },
                           [](TDeviceClass c) {
                             if (!Holds(DeviceClasses(), c)) RegisterDeviceClass(c);
                           },
                           [](TNotificationClass c) {
                             // Notification kinds are few; their list is not handed out.
                             if (FindNotificationClass(c->Identifier) != c) RegisterNotificationClass(c);
                           }},
               kind);
}

TRegistryMarks RegistryMarks() {
  return {CommunicationTerminalClasses().size(), ParameterClasses().size(), DeviceClasses().size(),
          NotificationClassCount()};
}

void CutRegistriesBackTo(const TRegistryMarks& aMarks) {
  CutCommunicationTerminalClassesBackTo(aMarks.Terminals);
  CutParameterClassesBackTo(aMarks.Parameters);
  CutDeviceClassesBackTo(aMarks.Devices);
  CutNotificationClassesBackTo(aMarks.Notifications);
}

const char* KindClassName(const TKind& aKind) {
  return std::visit([](auto c) { return c->ClassName; }, aKind);
}

// The lambdas spell out their return type because std::visit demands the same one from all of
// them, and nullopt and a TGUID would differ.
std::optional<TGUID> KindIdentifier(const TKind& aKind) {
  return std::visit(TOverloaded{[](TCommunicationTerminalClass) -> std::optional<TGUID> { return std::nullopt; },
                                [](TParameterClass c) -> std::optional<TGUID> { return c->Identifier; },
                                [](TDeviceClass c) -> std::optional<TGUID> { return c->DeviceType().Identifier; },
                                [](TNotificationClass c) -> std::optional<TGUID> { return c->Identifier; }},
                    aKind);
}

// Comparing with c rather than with null also gives false when another class is found under the
// same key.
bool KindIsRegistered(const TKind& aKind) {
  return std::visit(
      TOverloaded{[](TCommunicationTerminalClass c) { return FindCommunicationTerminalClass(c->ClassName) == c; },
                  [](TParameterClass c) { return FindParameterClass(c->Identifier) == c; },
                  [](TDeviceClass c) { return FindDeviceClass(c->DeviceType().Identifier) == c; },
                  [](TNotificationClass c) { return FindNotificationClass(c->Identifier) == c; }},
      aKind);
}

}  // namespace mrl
