/*
 * Stores which server item feeds a parameter and describes that item for the device's group.
 * Saving, loading and assigning run the base class first and then add the item identifier and the
 * quality flag.
 */
#include "opcserver/client/OPCParameters.h"

#include "core/IniFiles.h"
#include "opcserver/client/OPCClientDevice.h"
#include "opcserver/com/TaskMem.h"
#include "platform/Text.h"

namespace mrl::opc {

// Both answers follow the owner's class at the time of the call; a parameter without an owner
// counts as fixed.
bool TOPCParameter::GetFixed() const { return dynamic_cast<const TDeviceOPC*>(OwnerDevice()) == nullptr; }
bool TOPCParameter::GetDeletable() const { return dynamic_cast<const TDeviceOPC*>(OwnerDevice()) != nullptr; }

void TOPCParameter::SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  TMeasuredParameter::SaveParameter(aMemIniFile, aSection);
  aMemIniFile.WriteString(aSection, "ItemID", FItemID);
  aMemIniFile.WriteBool(aSection, "AcceptUncertainQuality", FAcceptUncertainQuality);
}

void TOPCParameter::LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  TMeasuredParameter::LoadParameter(aMemIniFile, aSection);
  FItemID = aMemIniFile.ReadString(aSection, "ItemID", FItemID);
  FAcceptUncertainQuality = aMemIniFile.ReadBool(aSection, "AcceptUncertainQuality", FAcceptUncertainQuality);
}

void TOPCParameter::Assign(const TParameter& aParameter) {
  TMeasuredParameter::Assign(aParameter);
  // A source of another kind gives only its base part. FOPCHandle is not copied, so the target
  // keeps its own handle.
  if (const auto* p = dynamic_cast<const TOPCParameter*>(&aParameter)) {
    FItemID = p->FItemID;
    FAcceptUncertainQuality = p->FAcceptUncertainQuality;
  }
}

TOPCItemDef TOPCParameter::OPCItemDefinition() const {
  TOPCItemDef item;
  item.szAccessPath = com::TaskMemString(u"");
  item.szItemID = com::TaskMemString(UTF8ToUTF16(FItemID));
  item.bActive = 1;
  item.hClient = GUID().D1;
  item.vtRequestedDataType = RequestedDataType();
  return item;
}

TGUID TOPCDoubleParameter::ParameterIdentifier() {
  static const TGUID id = StringToGUID("{A0BE9E12-1F71-47E0-A34F-2C6BD6538037}");
  return id;
}

// VT_R4 and VT_R8; both fit the requested VT_R8 without loss.
std::vector<uint16_t> TOPCDoubleParameter::SupportedVarTypes() { return {4, 5}; }
uint16_t TOPCDoubleParameter::RequestedDataType() const { return com::VT_R8; }

TGUID TOPCIntegerParameter::ParameterIdentifier() {
  static const TGUID id = StringToGUID("{4F47FC0F-4DA6-4D8E-8583-22A0A9BCE38A}");
  return id;
}

// Signed and unsigned integers of 8, 16 and 32 bits, VT_I8, VT_INT and VT_UINT. VT_UI8 (21) is
// absent; its upper half would not fit an int64_t.
std::vector<uint16_t> TOPCIntegerParameter::SupportedVarTypes() { return {16, 17, 2, 18, 3, 19, 20, 22, 23}; }
uint16_t TOPCIntegerParameter::RequestedDataType() const { return com::VT_I8; }

}  // namespace mrl::opc
