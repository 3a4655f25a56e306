/*
 * Implements the behaviour shared by all parameter kinds, plus the list of registered kinds.
 * Questions about activity, errors, paths and polling go up from the parameter to its channel and
 * from there to the device, and each step copes with a missing owner. Settings travel through
 * SaveParameter, LoadParameter and Assign, which also carry the thresholds. Database column names
 * are built from the GUID, so the GUID must be final before AddColumns runs. Observers are
 * refreshed on the main thread, and a call from another thread is passed on through the device.
 */
#include "core/Parameter.h"

#include "core/CoreUnits.h"
#include <algorithm>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/ModelText.h"
#include "core/VisualUpdates.h"
#include "platform/MainThread.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

// Pairs the address of each quantity name declared in the header with its English text; a name
// added there needs its pair here.
const TEnglishTwins kTwins{
    {&rsParameterTemperature, "Temperature"},
    {&rsParameterHumidity, "Humidity"},
    {&rsParameterPressure, "Pressure"},
    {&rsParameterHeatFluxDensity, "Heat flux density"},
    {&rsParameterMethane, "Methane"},
    {&rsParameterOxygen, "Oxygen"},
    {&rsParameterCarbonDioxide, "Carbon dioxide"},
    {&rsParameterCarbonMonoxide, "Carbon monoxide"},
    {&rsParameterAmmonia, "Ammonia"},
    {&rsParameterHydrogenSulfide, "Hydrogen sulfide"},
    {&rsParameterNitrogenDioxide, "Nitrogen dioxide"},
    {&rsParameterSulfurDioxide, "Sulfur dioxide"},
    {&rsParameterNitrogen, "Nitrogen"},
    {&rsParameterFlowRate, "Flow rate"},
    {&rsParameterFlowConsumption, "Flow consumption"},
    {&rsParameterIlluminance, "Illuminance"},
    {&rsParameterParticulateMatter, "Particulate matter"},
    {&rsParameterIonicActivityIndex, "Ionic activity index"},
    {&rsParameterOxidationReductionPotential, "Oxidation-reduction potential"},
    {&rsParameterMeasuringPotential, "Measuring potential"},
    {&rsParameterBattery, "Battery"},
    {&rsParameterSignal, "Signal"},
};

// The function-local static is built on the first call, so the list exists whenever registration
// begins.
std::vector<TParameterClass>& ParameterClassList() {
  static std::vector<TParameterClass> list;
  return list;
}

// "a (b)", or the one that is set.
std::string WithParenthesis(const std::string& a, const std::string& b) {
  // "Temperature" and "room" give "Temperature (room)"; with one text empty the other stands
  // alone, and two empty texts give an empty one.
  if (!a.empty() && !b.empty()) return a + " (" + b + ")";
  return a.empty() ? b : a;
}

}  // namespace

void units::ParameterUnit() {}

std::string NameWithUnits(const std::string& aName, const std::string& aUnits) {
  if (aUnits.empty()) return aName;
  if (aName.empty()) return aUnits;
  return aName + ", " + aUnits;
}

// --- Registry

std::unique_ptr<TParameter> TParameterClassInfo::CreateWithD1(TChannel* aOwner, uint32_t aD1) const {
  // Only D1 is replaced. The other GUID fields keep the random values set by the constructor.
  std::unique_ptr<TParameter> parameter = Create(aOwner);
  parameter->FGUID.D1 = aD1;
  return parameter;
}

void RegisterParameterClass(TParameterClass aClass) { ParameterClassList().push_back(aClass); }

void CutParameterClassesBackTo(std::size_t aCount) {
  // The size test stops resize from growing the list: added entries would be null pointers, which
  // FindParameterClass would dereference.
  if (aCount < ParameterClassList().size()) ParameterClassList().resize(aCount);
}

TParameterClass FindParameterClass(const TGUID& aIdentifier) {
  for (TParameterClass c : ParameterClassList())
    if (c->Identifier == aIdentifier) return c;
  return nullptr;
}

const std::vector<TParameterClass>& ParameterClasses() { return ParameterClassList(); }

// --- TParameter

TParameter::TParameter(TChannel* aOwner) : FGUID(NewGUID()), FOwner(aOwner) {}

TParameter::TParameter(TChannel* aOwner, uint32_t aD1) : TParameter(aOwner) { FGUID.D1 = aD1; }

// The derived part is already destroyed here, so Deattach must not ask the parameter for its value
// text or class type, which are pure virtual at this level. Delegates also find the threshold list
// empty.
TParameter::~TParameter() {
  FThresholds.clear();
  // A delegate takes itself out of the list in Deattach.
  FVisualDelegates.DeattachAll(this);
}

TDevice* TParameter::OwnerDevice() const { return FOwner != nullptr ? FOwner->Owner() : nullptr; }

// The position is searched for on each call, so it follows changes in the channel's list; -1 means
// no owner or not yet in the list.
int TParameter::IndexInChannel() const {
  if (FOwner == nullptr) return -1;
  const auto& list = FOwner->Parameters();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == this) return static_cast<int>(i);
  return -1;
}

int TParameter::IndexInDevice() const {
  const TDevice* device = OwnerDevice();
  if (device == nullptr) return -1;
  // Held in a local so that begin, end and the found iterator all belong to the same vector.
  const std::vector<TParameter*> all = device->Parameters();
  const auto it = std::find(all.begin(), all.end(), this);
  return it == all.end() ? -1 : static_cast<int>(it - all.begin());
}

int64_t TParameter::CurrentDataTimestamp() const {
  const TDevice* device = OwnerDevice();
  return device != nullptr ? device->CurrentDataTimestamp() : 0;
}

std::string TParameter::ErrorAndWarningAndInfoString() const {
  return model::JoinErrorWarningInfo(FErrorString, FWarningString, FInfoString);
}

std::string TParameter::GetFullName() const { return WithParenthesis(FName, FDescription); }

std::string TParameter::GetShortName() const { return WithParenthesis(FSymbol, FDescription); }

// The index is part of the name, so reordering the channel's parameters changes it. Symbol "T" at
// position 2 without a description gives "(2) T ".
std::string TParameter::OPCName() const { return "(" + IntToStr(IndexInChannel()) + ") " + ShortName() + " "; }

std::string TParameter::ShortPath() const {
  if (FOwner == nullptr) return {};
  std::string path = FOwner->ShortPath();
  const TDevice* device = OwnerDevice();
  if (device != nullptr && device->Channels().size() > 1) path += FOwner->Name() + "/";
  return path;
}

std::string TParameter::FullPath() const {
  if (FOwner == nullptr) return {};
  return FOwner->FullPath() + FOwner->Name() + "/";
}

std::string TParameter::Label() const {
  const TDevice* device = OwnerDevice();
  // With a single channel its name would tell the reader nothing, so it is left out. Otherwise the
  // channel's name leads, as in "Ch1/T".
  if (device != nullptr && device->Channels().size() == 1) return ShortName();
  return (FOwner != nullptr ? FOwner->Name() : std::string()) + "/" + ShortName();
}

std::string TParameter::ValueAndShortName() const { return ValueString() + " [" + ShortName() + "]"; }

std::string TParameter::ValueLabel() const {
  // The cast finds the interface from the base class. The blank is added even when the units are
  // empty.
  if (const auto* numeric = dynamic_cast<const INumericParameter*>(this))
    return ValueString() + " " + numeric->Units();
  return ValueString();
}

std::string TParameter::MeasureFieldName() const { return GUIDToString(FGUID) + "__measure"; }

std::string TParameter::CommentFieldName() const { return GUIDToString(FGUID) + "__comment"; }

// Clearing FDormant lets IsActive return true again, provided the setting and the channel allow
// it.
void TParameter::DropErrors() {
  FError = false;
  FErrorString.clear();
  FDormant = false;
}

void TParameter::DropWarnings() { FWarningString.clear(); }

void TParameter::DropInfos() { FInfoString.clear(); }

void TParameter::SaveParameter(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  // LoadParameter doesn't read this key: the kind must be known before the object can be created.
  aMemIniFile.WriteGUID(aSection, "Identifier", ClassType()->Identifier);
  aMemIniFile.WriteGUID(aSection, "GUID", FGUID);
  aMemIniFile.WriteString(aSection, "Name", FName);
  aMemIniFile.WriteString(aSection, "Symbol", FSymbol);
  aMemIniFile.WriteString(aSection, "Description", FDescription);
  aMemIniFile.WriteBool(aSection, "Active", FActive);
  // Sections are numbered from 0 without gaps, because loading stops at the first missing number.
  for (std::size_t i = 0; i < FThresholds.size(); ++i)
    FThresholds[i]->SaveThreshold(aMemIniFile, aSection + "_Threshold" + IntToStr(static_cast<int64_t>(i)));
}

void TParameter::LoadParameter(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  // Each current field serves as the default, so a missing key leaves it unchanged.
  FGUID = aMemIniFile.ReadGUID(aSection, "GUID", FGUID);
  FName = aMemIniFile.ReadString(aSection, "Name", FName);
  FSymbol = aMemIniFile.ReadString(aSection, "Symbol", FSymbol);
  FDescription = aMemIniFile.ReadString(aSection, "Description", FDescription);
  FActive = aMemIniFile.ReadBool(aSection, "Active", FActive);
  // Loaded thresholds are appended to those already present, so a second load into the same object
  // would double them.
  for (int64_t i = 0;; ++i) {
    const std::string section = aSection + "_Threshold" + IntToStr(i);
    if (!aMemIniFile.SectionExists(section)) break;
    // The virtual call picks the threshold class that suits this parameter's kind.
    std::unique_ptr<TThreshold> threshold = CreateThreshold();
    threshold->LoadThreshold(aMemIniFile, section);
    FThresholds.push_back(std::move(threshold));
  }
}

// Thresholds are added to the existing ones, not exchanged for them. The source must be another
// object, since the loop would otherwise grow the list it is walking.
void TParameter::Assign(const TParameter& aParameter) {
  FName = aParameter.FName;
  FSymbol = aParameter.FSymbol;
  FDescription = aParameter.FDescription;
  FActive = aParameter.FActive;
  for (const auto& source : aParameter.FThresholds) {
    // The copy takes its class from the source threshold and this parameter as its owner.
    FThresholds.push_back(source->ClassType()->Create(this));
    FThresholds.back()->Assign(*source);
  }
}

// FActive is the saved setting and FDormant a passing state that isn't saved; either one, or the
// channel, can switch the parameter off.
bool TParameter::IsActive() const { return FActive && !FDormant && FOwner != nullptr && FOwner->IsActive(); }

// An error of the channel counts for its parameters, although their own FError and text stay
// untouched.
bool TParameter::IsError() const { return FError || (FOwner != nullptr && FOwner->IsError()); }

bool TParameter::IsExchangeUp() const {
  const TDevice* device = OwnerDevice();
  return device != nullptr && device->IsExchangeUp();
}

bool TParameter::IsCorrect() const {
  const TDevice* device = OwnerDevice();
  // LastPoll of 0 blocks the result, so a value isn't reported as correct before the device has a
  // poll recorded.
  return IsActive() && !IsError() && IsExchangeUp() && device != nullptr && device->LastPoll() != 0;
}

// Unlike SetError, this also removes warnings, infos and the dormant state. The drops come first
// because DropErrors would wipe the new error.
void TParameter::Panic(const std::string& aErrorString) {
  DropErrors();
  DropWarnings();
  DropInfos();
  FError = true;
  FErrorString = aErrorString;
}

void TParameter::SetError(const std::string& aErrorString) {
  FError = true;
  FErrorString = aErrorString;
}

void TParameter::AppendWarningString(const std::string& aString) { model::AppendWithPlus(FWarningString, aString); }

void TParameter::DropThresholds() {
  for (const auto& t : FThresholds) t->DropViolated();
}

// The pointers remain owned by FThresholds and are valid only while those thresholds stay in it.
std::vector<TThreshold*> TParameter::ActiveThresholds() const {
  std::vector<TThreshold*> result;
  for (const auto& t : FThresholds)
    if (t->Active()) result.push_back(t.get());
  return result;
}

bool TParameter::HasActiveThresholds() const {
  return std::any_of(FThresholds.begin(), FThresholds.end(), [](const auto& t) { return t->Active(); });
}

// The strict comparison keeps the earlier of two equally significant thresholds. Active isn't
// tested here.
TThreshold* TParameter::MostSignificantViolatedThreshold() const {
  TThreshold* result = nullptr;
  for (const auto& t : FThresholds)
    if (t->Violated() && (result == nullptr || t->Significance() > result->Significance())) result = t.get();
  return result;
}

TThresholdClass TParameter::ThresholdClass() const {
  if (dynamic_cast<const IDoubleParameter*>(this) != nullptr) return TDoubleThreshold::StaticClass();
  if (dynamic_cast<const IIntegerParameter*>(this) != nullptr) return TIntegerThreshold::StaticClass();
  return nullptr;
}

TThreshold* TParameter::FindThresholdByOPCName(const std::string& aOPCName) const {
  for (const auto& t : FThresholds)
    if (t->OPCName() == aOPCName) return t.get();
  return nullptr;
}

void TParameter::SynchronizedAttachVisualDelegates() {
  // The caller waits for the main thread to finish, so the captured pointer stays valid
  // throughout.
  Synchronize([this] {
    FVisualDelegates.AttachAll(this);
  });
}

void TParameter::SynchronizedUpdateVisualDelegates() {
  // Leaves early when nobody observes, which spares the device a needless posted update.
  if (!FVisualDelegates.Observed()) return;
  // As a channel's: off the main thread the device's update is posted.
  if (TDevice* device = OwnerDevice(); !IsMainThread() && device != nullptr) {
    // Posting doesn't wait, so the polling thread can go on while holding the device's monitor.
    PostVisualUpdate(*device, vuDelegates);
    return;
  }
  UpdateVisualDelegatesNow();
}

void TParameter::UpdateVisualDelegatesNow() {
  // Tested again because observers may have left between posting and running the update.
  if (FVisualDelegates.Observed()) FVisualDelegates.UpdateAll(this);
}

void TParameter::SynchronizedRemoveForeverVisualDelegates() {
  Synchronize([this] {
    FVisualDelegates.RemoveAllForever(this);
  });
}

// The brackets are needed because the GUID in the column name contains braces and hyphens. The SQL
// type follows the numeric interface, and a kind with neither gives an empty text.
std::string TParameter::MeasureFieldSQLSchema() const {
  if (dynamic_cast<const IDoubleParameter*>(this) != nullptr) return "[" + MeasureFieldName() + "] REAL";
  if (dynamic_cast<const IIntegerParameter*>(this) != nullptr) return "[" + MeasureFieldName() + "] INT64";
  return {};
}

std::string TParameter::CommentFieldSQLSchema() const { return "[" + CommentFieldName() + "] TEXT"; }

TMeasuredDataItem TParameter::CommentFieldData(const std::string& aValue) const {
  return {CommentFieldName(), aValue};
}

void TParameter::AddColumns() {
  TDevice* device = OwnerDevice();
  if (device == nullptr) return;
  // A parameter of neither numeric kind has no measure column.
  const std::string measure = MeasureFieldSQLSchema();
  // Runs before the comment column is added, which every kind receives.
  if (!measure.empty()) device->ExecuteSQL("ALTER TABLE [STATISTIC] ADD COLUMN " + measure);
  device->ExecuteSQL("ALTER TABLE [STATISTIC] ADD COLUMN " + CommentFieldSQLSchema());
}

// The columns of a deleted parameter keep their data.
void TParameter::DropColumns() {}

void TParameter::InitializeParameter(const std::string& aName, const std::string& aSymbol,
                                     const std::string& aDescription) {
  FName = aName;
  FSymbol = aSymbol;
  FDescription = aDescription;
}

}  // namespace mrl
