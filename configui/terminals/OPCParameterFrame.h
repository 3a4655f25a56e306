#pragma once
// The OPC page of a parameter: the item identifier and the uncertain-quality
// flag, over the OPC layer's own frame model, and what its two buttons show
// of the device's server: its contents (a list of a flat server's items or
// the tree of a hierarchical one) and an item's properties.
#include <string>
#include <vector>

#include "configui/device/ParameterSettings.h"
#include "opcserver/forms/OPCParameterFrameModel.h"

namespace mrl::configui {

class TOPCParameterSettingsModel : public IParameterSettingsModel {
 public:
  void GetSettings(TParameter& aParameter) override;
  void SetSettings(TParameter& aParameter) override;
  // Any device: one that is no OPC client device makes the buttons fail
  // with the terminal's error.
  void ApplyRestrictions(const TDevice* aDevice) override;
  void ApplyRestrictions(const TParameter& aParameter) override { ApplyRestrictions(aParameter.ClassType()); }
  // Throws std::invalid_argument for a class that is no OPC parameter.
  void ApplyRestrictions(TParameterClass aParameterClass) override;
  bool Valid() const override { return FModel.ValidateSettings(); }
  TViewState ViewState() const override;

  void SetItemID(const std::string& aValue) { FModel.ItemID = aValue; }
  void SetAcceptUncertainQuality(bool aValue) { FModel.AcceptUncertainQuality = aValue; }
  const opc::TOPCParameterFrameModel& Model() const { return FModel; }

  // The contents of the device's server (failures throw with their text),
  // and the texts of the pickers that show them.
  opc::TOPCBrowseResult Browse() const { return FModel.Browse(); }
  static std::string ContentsTitle();
  static std::string ItemColumn();
  // The item's properties as the text window shows them, one per line.
  std::string PropertiesText() const;
  static std::string PropertiesTitle();

 private:
  opc::TOPCParameterFrameModel FModel;
  bool FClassApplied = false;
};

}  // namespace mrl::configui
