/*
 * Fills a TWindowServices with three functions that open the configurator's tree pickers, then
 * hands it over once all of them are set. Each picker receives the window that is active when the
 * service is called, not the one active at installation.
 */
#include "configui/ui/windows/WindowServicesInstall.h"

#include <QApplication>

#include "configui/ui/windows/TreePickerForms.h"
#include "core/Parameter.h"
#include "windows/WindowServices.h"

namespace mrl {

void InstallWindowServices() {
  TWindowServices services;
  services.SelectParameters = [](std::vector<TParameter*>& aParameters,
                                 const std::vector<TDevicesTreeFrameModel*>& aTrees, const TTreeObjectAccept& aFilter) {
    configui::TPickerOptions o;
    o.Caption = LoadResString(configui::rsSelectParameters);
    o.Class = configui::TPickerClass::Parameter;
    o.CheckBoxes = true;
    o.Frames = aTrees;
    // An empty filter leaves AcceptElements unset, so the picker falls back on its class test;
    // wrapping it regardless would call an empty std::function, which throws.
    if (aFilter)
      o.AcceptElements = [aFilter](const std::vector<IGUIDAble*>& aElements) {
        for (IGUIDAble* e : aElements)
          if (!aFilter(e)) return false;
        return true;
      };
    // The caller's list is replaced even when nothing gets chosen, so a false return leaves it
    // empty.
    aParameters.clear();
    const std::vector<IGUIDAble*> chosen = configui::RunTreePicker(std::move(o), QApplication::activeWindow());
    for (IGUIDAble* e : chosen)
      if (auto* p = dynamic_cast<TParameter*>(e)) aParameters.push_back(p);
    return !aParameters.empty();
  };
  services.SelectParameter = [](TParameter*& aParameter, TDevicesTreeFrameModel* aTree,
                                const TTreeObjectAccept& aAccept) {
    return configui::SelectParameter(aParameter, aTree, aAccept, QApplication::activeWindow());
  };
  services.SelectObject = [](IGUIDAble*& aObject, TDevicesTreeFrameModel* aTree, const TTreeObjectAccept& aAccept) {
    return configui::SelectObject(aObject, aTree, aAccept, QApplication::activeWindow());
  };
  SetWindowServices(std::move(services));
}

}  // namespace mrl
