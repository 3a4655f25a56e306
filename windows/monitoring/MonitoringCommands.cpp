// The monitoring screen's commands: the right each asks before its dialog,
// and the change; the screen's own methods save and journal each change
// with the text of the element's kind.
#include <cmath>
#include <memory>

#include "platform/Numbers.h"
#include "windows/monitoring/MonitoringElements.h"
#include "windows/monitoring/MonitoringFrameModel.h"

namespace mrl {

namespace {

const TEnglishTwins kCommandTwins{
    {&rsMonitoringGridStepCaption, "Grid step"},
    {&rsMonitoringGridStepPrompt, "Enter grid step"},
};

}  // namespace

TWindowCommands TMonitoringFrameModel::MakeCommands() {
  constexpr TUserPermission edit = TUserPermission::upEditMonitorings;
  TWindowCommands c;
  // The buttons that open a menu, and the help buttons, ask the right of the
  // screen's editing first.
  for (const char* button : {"AddMonitoringElementSpeedButton", "SettingsSpeedButton", "MoveHelpSpeedButton",
                             "ResizeHelpSpeedButton", "CopyHelpSpeedButton"})
    c.push_back(Command(button, edit, nullptr, {}));
  // A snapshot needs no right, only the screen itself.
  TWindowCommand snapshot = Command("SaveMonitoringImageSpeedButton", std::nullopt, nullptr, {});
  snapshot.ObjectOnly = true;
  c.push_back(std::move(snapshot));

  const std::pair<const char*, TMonitoringElementClass> adds[] = {
      {"TextMonitoringElementAction", TTextMonitoringElement::Class()},
      {"BarMonitoringElementAction", TBarMonitoringElement::Class()},
      {"ArrowMonitoringElementAction", TArrowMonitoringElement::Class()},
      {"SchematicMonitoringElementAction", TSchematicMonitoringElement::Class()},
  };
  for (const auto& [name, kind] : adds)
    c.push_back(Command(name, edit, nullptr, [this, kind = kind](TWindowCommandRun& aRun) {
      std::unique_ptr<TMonitoringElement> element = kind->Create();
      // From the screen's context menu the element goes where it was opened,
      // snapped, and its dialog shows it there.
      if (const auto* at = static_cast<const TMonitoringPoint*>(aRun.Object))
        element->SetPosition(std::nearbyint(Snap(static_cast<float>(at->X), GridStep())),
                             std::nearbyint(Snap(static_cast<float>(at->Y), GridStep())));
      if (!aRun.Dialogs.EditMonitoringElement || !aRun.Dialogs.EditMonitoringElement(*element)) return false;
      AddMonitoringElement(std::move(element));
      return true;
    }));
  auto element = [this](const void* aObject) -> TMonitoringElement* {
    for (const auto& e : Elements())
      if (e.get() == aObject) return e.get();
    return nullptr;
  };
  c.push_back(Command("MonitoringElementSettingsMenuItem", edit, nullptr, [this, element](TWindowCommandRun& aRun) {
    TMonitoringElement* e = element(aRun.Object);
    if (e == nullptr || !aRun.Dialogs.EditMonitoringElement || !aRun.Dialogs.EditMonitoringElement(*e)) return false;
    MonitoringElementSettingsChanged(e);
    return true;
  }));
  c.push_back(Command("DeleteMonitoringElementMenuItem", edit, nullptr, [this, element](TWindowCommandRun& aRun) {
    TMonitoringElement* e = element(aRun.Object);
    if (e == nullptr || !aRun.Dialogs.ConfirmElementDeletion || !aRun.Dialogs.ConfirmElementDeletion()) return false;
    DeleteMonitoringElement(e);
    return true;
  }));
  c.push_back(Command("GridStepAction", edit, nullptr, [this](TWindowCommandRun& aRun) {
    std::string text = IntToStr(GridStep());
    if (!aRun.Dialogs.InputText ||
        !aRun.Dialogs.InputText(LoadResString(rsMonitoringGridStepCaption), LoadResString(rsMonitoringGridStepPrompt),
                                text))
      return false;
    GridStepCommand(text);
    return true;
  }));
  c.push_back(Command("BackgroundImageAction", edit, nullptr, [this](TWindowCommandRun& aRun) {
    if (!aRun.Dialogs.EditMonitoringBackground || !aRun.Dialogs.EditMonitoringBackground(*this)) return false;
    BackgroundSettingsChanged();
    return true;
  }));
  return c;
}

}  // namespace mrl
