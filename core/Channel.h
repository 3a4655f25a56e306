#pragma once
// A channel of a device: a named group of parameters with its own activity,
// error, warning and info texts and comment column.
//
// Ownership: a device owns its channels (TDevice::Channels), a channel owns
// its parameters and keeps a plain pointer to its device. Visual delegates
// are not owned. No lock of its own: the polling thread changes a channel
// under the owner device's monitor.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/GUIDAble.h"
#include "core/LanguageManager.h"
#include "core/CalculatedParameter.h"
#include "core/MeasuredParameter.h"
#include "core/Parameter.h"
#include "core/RawIniSection.h"
#include "core/VisualDelegate.h"
#include "platform/Guid.h"

namespace mrl {

class TDevice;
class TMemIniFile;
class TThreshold;

class TChannel : public IGUIDAble {
 public:
  // A new random GUID; active; empty name, texts and lists.
  explicit TChannel(TDevice* aOwner);
  TChannel(TDevice* aOwner, uint32_t aD1);
  // Destroys the parameters; Deattach on every delegate, last to first.
  ~TChannel() override;
  TChannel(const TChannel&) = delete;
  TChannel& operator=(const TChannel&) = delete;

  // A new, empty channel of this object's class owned by aOwner (the copies of
  // a device are made of the same channel classes as the source).
  virtual std::unique_ptr<TChannel> NewInstance(TDevice* aOwner) const;

  // Properties
  const TGUID& GUID() const final { return FGUID; }
  TDevice* Owner() const { return FOwner; }
  int Index() const;
  const std::string& Name() const { return FName; }
  void SetName(const std::string& aValue) { FName = aValue; }
  std::string OPCName() const;  // "(index) Name", no blank at the end
  bool Active() const { return FActive; }
  void SetActive(bool aValue) { FActive = aValue; }
  bool Dormant() const { return FDormant; }
  void SetDormant(bool aValue) { FDormant = aValue; }
  bool Error() const { return FError; }
  void SetError(bool aValue) { FError = aValue; }
  bool Warning() const { return !FWarningString.empty(); }
  bool ParametersError() const;
  bool ParametersWarning() const;
  const std::string& ErrorString() const { return FErrorString; }
  void SetErrorString(const std::string& aValue) { FErrorString = aValue; }
  const std::string& WarningString() const { return FWarningString; }
  void SetWarningString(const std::string& aValue) { FWarningString = aValue; }
  const std::string& InfoString() const { return FInfoString; }
  void SetInfoString(const std::string& aValue) { FInfoString = aValue; }
  std::string ErrorAndWarningAndInfoString() const;
  TParameterList& Parameters() { return FParameters; }
  const TParameterList& Parameters() const { return FParameters; }
  std::vector<TMeasuredParameter*> MeasuredParameters() const;
  std::vector<TCalculatedParameter*> CalculatedParameters() const;
  TVisualDelegateList& VisualDelegates() { return FVisualDelegates; }
  const TVisualDelegateList& VisualDelegates() const { return FVisualDelegates; }
  std::string CommentFieldName() const;  // "{GUID}__comment"
  std::string FullPath() const;          // "device {tech number}/"
  std::string ShortPath() const;         // "device/"

  // State
  bool IsActive() const;
  bool IsError() const;
  bool AreAllMeasuredParametersInError() const;

  void Panic(const std::string& aErrorString);
  void DropErrors();  // also clears Dormant
  void DropWarnings();
  void DropInfos();
  void AppendWarningString(const std::string& aString);

  // Thresholds
  void DropThresholds();
  bool HasActiveThresholds() const;
  TThreshold* MostSignificantViolatedThreshold() const;

  // Visual delegates (main thread; attach and remove wait for it). Update
  // posts nothing while no delegate shows the channel or one of its
  // parameters, and off the main thread posts the device's update.
  void SynchronizedAttachVisualDelegates();
  void SynchronizedUpdateVisualDelegates();
  // Main thread: the refresh itself, which the device's update runs.
  void UpdateVisualDelegatesNow();
  // Any thread: whether a delegate shows the channel or one of its parameters.
  bool ObservedByDelegates() const;
  void SynchronizedRemoveForeverVisualDelegates();
  // Deletes the per-user window settings files of the channel and its
  // parameters.
  void DeleteUsersConfigFiles();

  // Database
  std::string CommentFieldSQLSchema() const;
  // The cell (CommentFieldName, aValue) of a downloaded row.
  TMeasuredDataItem CommentFieldData(const std::string& aValue) const;
  void AddColumn();
  void DropColumns();

  // Persistence. Parameter sections go to "<section>_Parameter<i>".
  void SaveChannel(TMemIniFile& aMemIniFile, const std::string& aSection) const;
  void LoadChannel(const TMemIniFile& aMemIniFile, const std::string& aSection);

  // Name and Active, then copies of the source's measured parameters followed
  // by its calculated ones; never the GUID.
  virtual void Assign(const TChannel& aChannel);

 protected:
  TGUID FGUID;
  TDevice* FOwner;
  std::string FName;
  bool FActive = true;
  bool FDormant = false;
  bool FError = false;
  std::string FErrorString;
  std::string FWarningString;
  std::string FInfoString;
  TParameterList FParameters;
  TVisualDelegateList FVisualDelegates;

 private:
  // A parameter section whose kind this build does not know, kept as read with
  // its threshold sections. Position: the number of loaded parameters before it.
  struct TUnknownParameter {
    std::size_t Position = 0;
    TRawIniSection Section;
    std::vector<TRawIniSection> Thresholds;
  };
  std::vector<TUnknownParameter> FUnknownParameters;
};

using TChannelList = std::vector<std::unique_ptr<TChannel>>;

MRL_RESOURCESTRING(rsChannel, "Канал");
MRL_RESOURCESTRING(rsChannel1, "Канал 1");
MRL_RESOURCESTRING(rsChannel2, "Канал 2");

}  // namespace mrl
