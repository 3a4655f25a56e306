/*
 * Lets one of several terminal classes be chosen and passes the work on to the settings frame
 * registered for it. Factories are registered per class first;
 * AdjustAvailableCommunicationTerminals then builds one frame for each offered class and selects
 * the first. Loading, restrictions and idle calls go to every frame, while storing, validation and
 * device search use the selected one alone. A class without a factory is held with a null frame,
 * so each use of a frame tests for null.
 */
#include "configui/device/CommunicationSettings.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsTerminalLabel, "Communication type"},
    {&rsTerminalHint, "Method of connecting the device to the computer"},
    {&rsTerminalFindDevices, "Find devices"},
    {&rsTerminalFormCaption, "Device communication settings"},
};

// The map is created on first use, so a unit can register its frame during static initialization,
// whatever order the units are initialized in.
std::map<TCommunicationTerminalClass, TCommunicationTerminalSettingsFrameFactory>& Factories() {
  static std::map<TCommunicationTerminalClass, TCommunicationTerminalSettingsFrameFactory> factories;
  return factories;
}

}  // namespace

// A second registration for the same class replaces the first. Frames already built are not
// affected.
void RegisterCommunicationTerminalSettingsFrame(TCommunicationTerminalClass aClass,
                                                TCommunicationTerminalSettingsFrameFactory aFactory) {
  Factories()[aClass] = std::move(aFactory);
}

void UnregisterCommunicationTerminalSettingsFrame(TCommunicationTerminalClass aClass) { Factories().erase(aClass); }

std::unique_ptr<ICommunicationTerminalSettingsFrame> CreateCommunicationTerminalSettingsFrame(
    TCommunicationTerminalClass aClass) {
  const auto it = Factories().find(aClass);
  // An empty factory counts as none, because calling an empty std::function would throw.
  if (it == Factories().end() || !it->second) return nullptr;
  return it->second();
}

// Clearing the map destroys the earlier frames, so pointers obtained from FrameOf before this call
// are no longer usable. The helper is handed over as each frame is built, so AssignHelper has to
// come first for the frames to receive it here.
void TCommunicationTerminalSettingsModel::AdjustAvailableCommunicationTerminals(
    const std::vector<TCommunicationTerminalClass>& aClasses) {
  FFrames.clear();
  FClasses.clear();
  for (TCommunicationTerminalClass c : aClasses) {
    if (c == nullptr) continue;
    auto frame = CreateCommunicationTerminalSettingsFrame(c);
    if (frame) frame->ApplyRestrictions(c, FHelper);
    // A null frame is stored as well, and the class is still offered. Null classes were skipped
    // above, so null is never a key and looking up the frame for no selection finds nothing.
    FFrames[c] = std::move(frame);
    FClasses.push_back(c);
  }
  Select(FClasses.empty() ? -1 : 0);
}

// An index outside the offered list becomes -1. The handler runs on every call, even if the
// selection stays the same, and receives null when nothing is selected.
void TCommunicationTerminalSettingsModel::Select(int aIndex) {
  FSelected = aIndex >= 0 && aIndex < static_cast<int>(FClasses.size()) ? aIndex : -1;
  if (FOnChanged) FOnChanged(SelectedCommunicationTerminalClass());
}

TCommunicationTerminalClass TCommunicationTerminalSettingsModel::SelectedCommunicationTerminalClass() const {
  return FSelected >= 0 ? FClasses[static_cast<std::size_t>(FSelected)] : nullptr;
}

ICommunicationTerminalSettingsFrame* TCommunicationTerminalSettingsModel::FrameOf(
    TCommunicationTerminalClass aClass) const {
  const auto it = FFrames.find(aClass);
  return it == FFrames.end() ? nullptr : it->second.get();
}

ICommunicationTerminalSettingsFrame* TCommunicationTerminalSettingsModel::VisibleCommunicationTerminalSettingsFrame()
    const {
  return FrameOf(SelectedCommunicationTerminalClass());
}

// The class must match exactly; a terminal of a derived class does not select its base. Selecting
// first means the change handler runs before the frames are filled. Hidden frames are filled too,
// so a later switch of class shows one that has already seen this terminal.
void TCommunicationTerminalSettingsModel::GetSettings(const TCommunicationTerminal& aTerminal) {
  int index = -1;
  for (std::size_t i = 0; i < FClasses.size(); ++i)
    if (FClasses[i] == aTerminal.ClassType()) index = static_cast<int>(i);
  Select(index);
  for (auto& [c, frame] : FFrames)
    if (frame) frame->GetSettings(aTerminal);
}

// Each call makes a new terminal and leaves the loaded one alone. If the selected class has no
// frame, the terminal stays as Create made it.
std::shared_ptr<TCommunicationTerminal> TCommunicationTerminalSettingsModel::SetSettings() const {
  const TCommunicationTerminalClass c = SelectedCommunicationTerminalClass();
  std::shared_ptr<TCommunicationTerminal> terminal =
      c != nullptr ? c->Create() : std::make_shared<TCommunicationTerminal>();
  if (ICommunicationTerminalSettingsFrame* frame = VisibleCommunicationTerminalSettingsFrame())
    frame->SetSettings(*terminal);
  return terminal;
}

void TCommunicationTerminalSettingsModel::ApplyRestrictions(const TCommunicationTerminal& aTerminal) {
  for (auto& [c, frame] : FFrames)
    if (frame) frame->ApplyRestrictions(aTerminal, FHelper);
}

void TCommunicationTerminalSettingsModel::ApplyRestrictions(TCommunicationTerminalClass aClass) {
  for (auto& [c, frame] : FFrames)
    if (frame) frame->ApplyRestrictions(aClass, FHelper);
}

void TCommunicationTerminalSettingsModel::AdjustForMultiple() {
  for (auto& [c, frame] : FFrames)
    if (frame) frame->AdjustForMultiple();
}

// Every frame gets its idle call even after one has reported unfinished work, because the call
// comes before the results are combined. With no frames the answer is true.
bool TCommunicationTerminalSettingsModel::OnIdle() {
  bool done = true;
  for (auto& [c, frame] : FFrames)
    if (frame) {
      bool frameDone = true;
      frame->OnIdle(frameDone);
      done = done && frameDone;
    }
  return done;
}

bool TCommunicationTerminalSettingsModel::Valid() const {
  ICommunicationTerminalSettingsFrame* frame = VisibleCommunicationTerminalSettingsFrame();
  return frame != nullptr && frame->ValidateSettings();
}

// The flag is raised for the duration of the search, and ViewState uses it to disable the
// controls. It is lowered on an exception as well, before the exception goes on to the caller;
// otherwise the controls would stay disabled.
void TCommunicationTerminalSettingsModel::FindDevices() {
  const TCommunicationTerminalClass c = SelectedCommunicationTerminalClass();
  ICommunicationTerminalSettingsFrame* frame = VisibleCommunicationTerminalSettingsFrame();
  if (frame == nullptr || !frame->FindDevicesProcedurePresent(c)) return;
  FSearching = true;
  try {
    frame->FindDevices(FOnFoundDevice);
  } catch (...) {
    FSearching = false;
    throw;
  }
  FSearching = false;
}

TViewState TCommunicationTerminalSettingsModel::ViewState() const {
  TViewState s;
  ICommunicationTerminalSettingsFrame* frame = VisibleCommunicationTerminalSettingsFrame();
  const TCommunicationTerminalClass c = SelectedCommunicationTerminalClass();
  s["CommunicationTerminalLabel"] = {!FSearching, true, kTextBlack, LoadResString(rsTerminalLabel)};
  s["CommunicationTerminalComboBox"] = {!FSearching, true, kTextBlack,
                                        c != nullptr ? c->CommunicationTerminalName() : std::string()};
  // The search button depends on two separate things: it is disabled during a search, and it is
  // offered only if the selected class's frame has a search procedure.
  s["FindDevicesSpeedButton"] = {!FSearching, frame != nullptr && frame->FindDevicesProcedurePresent(c), kTextBlack,
                                 LoadResString(rsTerminalFindDevices)};
  return s;
}

}  // namespace mrl::configui
