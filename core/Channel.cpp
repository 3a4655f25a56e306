/*
 * Keeps a channel's parameters, merges their state with the channel's own and the device's, and
 * stores the channel in ini sections. Resets, panics and visual updates reach the channel first
 * and then its parameters. Loading creates a parameter from the class registered for its
 * identifier and keeps sections of other kinds raw with their position, so that saving can weave
 * them back in. The channel owns its parameters; the device pointer may be null, and methods that
 * need the device then fall back or do nothing.
 */
#include "core/Channel.h"

#include "core/CoreUnits.h"
#include <algorithm>

#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/ModelText.h"
#include "core/VisualUpdates.h"
#include "platform/MainThread.h"
#include "platform/Numbers.h"

namespace mrl {

namespace {

const TEnglishTwins kTwins{
    {&rsChannel, "Channel"},
    {&rsChannel1, "Channel 1"},
    {&rsChannel2, "Channel 2"},
};

// Loading and saving both build the name here, so they agree on it: "S_Parameter2" with index 0
// gives "S_Parameter2_Threshold0".
std::string ThresholdSectionName(const std::string& aParameterSection, std::size_t aIndex) {
  return aParameterSection + "_Threshold" + IntToStr(static_cast<int64_t>(aIndex));
}

}  // namespace

void units::ChannelUnit() {}

TChannel::TChannel(TDevice* aOwner) : FGUID(NewGUID()), FOwner(aOwner) {}

// Fixes only the first field of the new GUID; the rest stays as generated.
TChannel::TChannel(TDevice* aOwner, uint32_t aD1) : TChannel(aOwner) { FGUID.D1 = aD1; }

TChannel::~TChannel() {
  // The parameters were created with a pointer to this channel, so they go while its other members
  // still exist.
  FParameters.clear();
  FVisualDelegates.DeattachAll(this);
}

std::unique_ptr<TChannel> TChannel::NewInstance(TDevice* aOwner) const { return std::make_unique<TChannel>(aOwner); }

// Found by address in the device's list; -1 without a device or while the channel is not in that
// list. OPCName contains this number, so it changes when the channels are reordered.
int TChannel::Index() const {
  if (FOwner == nullptr) return -1;
  const auto& list = FOwner->Channels();
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].get() == this) return static_cast<int>(i);
  return -1;
}

std::string TChannel::OPCName() const { return "(" + IntToStr(Index()) + ") " + FName; }

bool TChannel::ParametersError() const {
  return std::any_of(FParameters.begin(), FParameters.end(), [](const auto& p) { return p->Error(); });
}

bool TChannel::ParametersWarning() const {
  return std::any_of(FParameters.begin(), FParameters.end(), [](const auto& p) { return p->Warning(); });
}

std::string TChannel::ErrorAndWarningAndInfoString() const {
  return model::JoinErrorWarningInfo(FErrorString, FWarningString, FInfoString);
}

std::vector<TMeasuredParameter*> TChannel::MeasuredParameters() const {
  std::vector<TMeasuredParameter*> result;
  for (const auto& p : FParameters)
    if (auto* m = dynamic_cast<TMeasuredParameter*>(p.get())) result.push_back(m);
  return result;
}

std::vector<TCalculatedParameter*> TChannel::CalculatedParameters() const {
  std::vector<TCalculatedParameter*> result;
  for (const auto& p : FParameters)
    if (auto* c = dynamic_cast<TCalculatedParameter*>(p.get())) result.push_back(c);
  return result;
}

// Built from the GUID, not from the name, so renaming the channel leaves its column name
// unchanged.
std::string TChannel::CommentFieldName() const { return GUIDToString(FGUID) + "__comment"; }

std::string TChannel::FullPath() const {
  if (FOwner == nullptr) return " {}/";
  return FOwner->Name() + " {" + FOwner->TechNumber() + "}/";
}

std::string TChannel::ShortPath() const { return (FOwner != nullptr ? FOwner->Name() : std::string()) + "/"; }

bool TChannel::IsActive() const {
  // A channel without parameters is inactive, because any_of is false for an empty list.
  return FActive && !FDormant && FOwner != nullptr && FOwner->Active() &&
         std::any_of(FParameters.begin(), FParameters.end(), [](const auto& p) { return p->Active(); });
}

bool TChannel::IsError() const {
  // One parameter without an error keeps the result false if neither the channel nor the device is
  // in error. all_of is true for an empty list, so a channel without parameters reports an error.
  return FError || (FOwner != nullptr && FOwner->Error()) ||
         std::all_of(FParameters.begin(), FParameters.end(), [](const auto& p) { return p->Error(); });
}

bool TChannel::AreAllMeasuredParametersInError() const {
  const std::vector<TMeasuredParameter*> measured = MeasuredParameters();
  return !measured.empty() &&
         std::all_of(measured.begin(), measured.end(), [](const TMeasuredParameter* p) { return p->Error(); });
}

void TChannel::Panic(const std::string& aErrorString) {
  // The old messages go first: DropErrors clears FError and FErrorString, so calling it later
  // would erase the panic.
  DropErrors();
  DropWarnings();
  DropInfos();
  FError = true;
  FErrorString = aErrorString;
  for (const auto& p : FParameters) p->Panic(aErrorString);
}

void TChannel::DropErrors() {
  FError = false;
  FErrorString.clear();
  // Dropping the errors also ends dormancy, which lets IsActive become true again.
  FDormant = false;
  for (const auto& p : FParameters) p->DropErrors();
}

void TChannel::DropWarnings() {
  FWarningString.clear();
  for (const auto& p : FParameters) p->DropWarnings();
}

void TChannel::DropInfos() {
  FInfoString.clear();
  for (const auto& p : FParameters) p->DropInfos();
}

void TChannel::AppendWarningString(const std::string& aString) { model::AppendWithPlus(FWarningString, aString); }

void TChannel::DropThresholds() {
  for (const auto& p : FParameters) p->DropThresholds();
}

bool TChannel::HasActiveThresholds() const {
  return std::any_of(FParameters.begin(), FParameters.end(), [](const auto& p) { return p->HasActiveThresholds(); });
}

// List order decides: the first parameter that has a violated threshold supplies the result, with
// no comparison across parameters.
TThreshold* TChannel::MostSignificantViolatedThreshold() const {
  for (const auto& p : FParameters)
    if (TThreshold* t = p->MostSignificantViolatedThreshold()) return t;
  return nullptr;
}

void TChannel::SynchronizedAttachVisualDelegates() {
  Synchronize([this] {
    FVisualDelegates.AttachAll(this);
    for (const auto& p : FParameters) p->SynchronizedAttachVisualDelegates();
  });
}

bool TChannel::ObservedByDelegates() const {
  if (FVisualDelegates.Observed()) return true;
  for (const auto& p : FParameters)
    if (p->VisualDelegates().Observed()) return true;
  return false;
}

void TChannel::SynchronizedUpdateVisualDelegates() {
  if (!ObservedByDelegates()) return;
  // Off the main thread the device's update is posted; it refreshes the
  // channel with the rest of the device.
  if (!IsMainThread() && FOwner != nullptr) {
    PostVisualUpdate(*FOwner, vuDelegates);
    return;
  }
  UpdateVisualDelegatesNow();
}

void TChannel::UpdateVisualDelegatesNow() {
  if (!ObservedByDelegates()) return;
  TVisualRefreshPass pass;
  FVisualDelegates.UpdateAll(this);
  for (const auto& p : FParameters) p->UpdateVisualDelegatesNow();
}

void TChannel::SynchronizedRemoveForeverVisualDelegates() {
  Synchronize([this] {
    FVisualDelegates.RemoveAllForever(this);
    for (const auto& p : FParameters) p->SynchronizedRemoveForeverVisualDelegates();
  });
}

// The brackets quote the name, since the hyphens of a GUID cannot stand in a bare SQL identifier.
std::string TChannel::CommentFieldSQLSchema() const { return "[" + CommentFieldName() + "] TEXT"; }

TMeasuredDataItem TChannel::CommentFieldData(const std::string& aValue) const {
  return {CommentFieldName(), aValue};
}

void TChannel::AddColumn() {
  if (FOwner != nullptr) FOwner->ExecuteSQL("ALTER TABLE [STATISTIC] ADD COLUMN " + CommentFieldSQLSchema());
}

void TChannel::DropColumns() {
  for (const auto& p : FParameters) p->DropColumns();
}

void TChannel::SaveChannel(TMemIniFile& aMemIniFile, const std::string& aSection) const {
  aMemIniFile.WriteGUID(aSection, "GUID", FGUID);
  aMemIniFile.WriteString(aSection, "Name", FName);
  aMemIniFile.WriteBool(aSection, "Active", FActive);
  // Parameters of unknown kinds go back between the loaded ones where they
  // stood; an empty section carries nothing and takes no index.
  std::size_t index = 0;
  // Loaded and unknown parameters share one running index, so the section numbers have no gaps;
  // LoadChannel stops at the first missing number.
  auto sectionOf = [&aSection](std::size_t i) { return aSection + "_Parameter" + IntToStr(static_cast<int64_t>(i)); };
  auto writeUnknown = [&](const TUnknownParameter& u) {
    if (u.Section.Empty()) return;
    const std::string section = sectionOf(index++);
    u.Section.Write(aMemIniFile, section);
    // An empty threshold section cannot be written; the later ones move up
    // so that they are still read.
    std::size_t written = 0;
    for (const TRawIniSection& t : u.Thresholds)
      if (!t.Empty()) t.Write(aMemIniFile, ThresholdSectionName(section, written++));
  };
  std::size_t next = 0;  // next unknown parameter
  // With A and B loaded and an unknown U at position 1, A gets _Parameter0, U _Parameter1 and B
  // _Parameter2. Unknown ones positioned past the last loaded parameter follow after the loop.
  for (std::size_t i = 0; i < FParameters.size(); ++i) {
    while (next < FUnknownParameters.size() && FUnknownParameters[next].Position <= i)
      writeUnknown(FUnknownParameters[next++]);
    FParameters[i]->SaveParameter(aMemIniFile, sectionOf(index++));
  }
  while (next < FUnknownParameters.size()) writeUnknown(FUnknownParameters[next++]);
}

void TChannel::LoadChannel(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  // The current values serve as defaults, so a missing key leaves its field as it was. Parameters
  // are appended, so a second load into the same channel would double them.
  FGUID = aMemIniFile.ReadGUID(aSection, "GUID", FGUID);
  FName = aMemIniFile.ReadString(aSection, "Name", FName);
  FActive = aMemIniFile.ReadBool(aSection, "Active", FActive);
  for (int64_t i = 0;; ++i) {
    const std::string section = aSection + "_Parameter" + IntToStr(i);
    if (!aMemIniFile.SectionExists(section)) break;
    const TGUID identifier = aMemIniFile.ReadGUID(section, "Identifier", GUID_NULL);
    if (TParameterClass parameterClass = FindParameterClass(identifier)) {
      std::unique_ptr<TParameter> parameter = parameterClass->Create(this);
      parameter->LoadParameter(aMemIniFile, section);
      FParameters.push_back(std::move(parameter));
      continue;
    }
    // A kind this build does not know: keep it for the next save.
    TUnknownParameter unknown;
    // Counts the loaded parameters before this one, not the sections: known, unknown, unknown,
    // known gives both unknown ones position 1, and their order in the vector is kept. Positions
    // therefore never decrease here, which the merge in SaveChannel relies on.
    unknown.Position = FParameters.size();
    unknown.Section = TRawIniSection::Read(aMemIniFile, section);
    for (std::size_t t = 0;; ++t) {
      const std::string thresholdSection = ThresholdSectionName(section, t);
      if (!aMemIniFile.SectionExists(thresholdSection)) break;
      unknown.Thresholds.push_back(TRawIniSection::Read(aMemIniFile, thresholdSection));
    }
    FUnknownParameters.push_back(std::move(unknown));
  }
}

// The GUID stays this channel's own, so the copy keeps a separate comment column. Parameters are
// added to those already here.
void TChannel::Assign(const TChannel& aChannel) {
  FName = aChannel.FName;
  FActive = aChannel.FActive;
  auto copy = [this](const TParameter& source) {
    // Creating through the source's class gives the copy the same concrete type, with this channel
    // as its owner.
    FParameters.push_back(source.ClassType()->Create(this));
    FParameters.back()->Assign(source);
  };
  // Measured parameters come first whatever their order in the source: a calculated C followed by
  // a measured M arrives as M, C.
  for (const TMeasuredParameter* p : aChannel.MeasuredParameters()) copy(*p);
  for (const TCalculatedParameter* p : aChannel.CalculatedParameters()) copy(*p);
}

}  // namespace mrl
