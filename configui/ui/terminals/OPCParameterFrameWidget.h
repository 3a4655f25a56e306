#pragma once
// The OPC page of a parameter as a widget, and the parameter form that shows
// it alone.
#include "configui/terminals/OPCParameterFrame.h"
#include "configui/ui/device/ParameterForms.h"

namespace mrl::configui {

class TOPCParameterSettingsFrame : public TParameterPage {
 public:
  TOPCParameterSettingsFrame(TOPCParameterSettingsModel& aModel, QWidget* aParent = nullptr);
  IParameterSettingsModel& Model() override { return FModel; }
  void Refresh() override;
  // The two buttons: the server's contents in a list (flat) or a tree
  // (hierarchical), a picked item's identifier going into the page; the
  // item's properties in a text window. Failures go to the application's
  // handler and leave the page as it was.
  void ItemIDButtonClick();
  void ItemPropertiesSpeedButtonClick();

 private:
  void Edited();
  TOPCParameterSettingsModel& FModel;
};

// The parameter's OPC settings in the parameter form; true on OK, when the
// parameter took them.
bool EditParameterOPCSettings(TParameter& aParameter, QWidget* aParent = nullptr);

}  // namespace mrl::configui
