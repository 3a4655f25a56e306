/*
 * Keeps the state and rules of the device wizard apart from any drawing code. The constructor
 * expands the class registry into FDeviceList, and FillDeviceTypes narrows that to FModels, the
 * list the user picks from. Two filters tie the pages together: the chosen model limits the
 * terminal classes, or the chosen terminal limits the models, depending on which page comes first
 * in FOrder. Forward sets the filter, prepares the next visible page and only then moves to it.
 * Finish builds the device from the selected model or the source device, plus the terminal and
 * common settings.
 */
#include "configui/device/AddDeviceWizard.h"

#include <algorithm>

#include "communication/InternalTerminal.h"
#include "communication/PassiveJSON.h"
#include "communication/TalvoTerminal.h"
#include "configui/terminals/EthernetTerminalFrame.h"
#include "configui/terminals/MQTTTerminalFrame.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsAddDeviceCaption, "New device wizard"},
    {&rsCopyDeviceCaption, "Device copy wizard"},
    {&rsAddDeviceCategoryLabel, "Device type"},
    {&rsAddDeviceTypeLabel, "Device model"},
    {&rsAddDeviceTypeHint, "To determine the device model, please refer to device passport"},
    {&rsAddDeviceShowDiscontinued, "Include discontinued modifications"},
    {&rsAddDeviceTerminalFirst, "Select the method of connecting the device to the computer first"},
    {&rsAddDeviceTypeFirst, "Select the type and model of the device first"},
    {&rsAddDeviceCopyWord, "copy"},
    {&rsAddDeviceFilterNote, "Only those devices that have communication interfaces are included: %s"},
};

bool Intersects(const std::vector<TCommunicationTerminalClass>& a, const std::vector<TCommunicationTerminalClass>& b) {
  for (auto x : a)
    if (std::find(b.begin(), b.end(), x) != b.end()) return true;
  return false;
}

// The search resumes behind the inserted text, so a replacement that contains aFrom is not
// replaced again. aFrom must not be empty: an empty pattern matches at every position and the loop
// would not end.
std::string Replace(std::string aText, const std::string& aFrom, const std::string& aTo) {
  for (std::size_t at = aText.find(aFrom); at != std::string::npos; at = aText.find(aFrom, at + aTo.size()))
    aText.replace(at, aFrom.size(), aTo);
  return aText;
}

}  // namespace

std::vector<TCommunicationTerminalClass> AllWizardTerminalClasses() {
  static const char* const kNames[] = {
      "TCommunicationTerminalTalvoCOM",         "TCommunicationTerminalTalvoUSB",
      "TCommunicationTerminalTalvoUDP",         "TCommunicationTerminalTalvoWiFi",
      "TCommunicationTerminalTalvoBLE",         "TCommunicationTerminalModbusRTU",
      "TCommunicationTerminalModbusASCII",      "TCommunicationTerminalModbusTCP",
      "TCommunicationTerminalMRLInternal",      "TCommunicationTerminalTalvoPassiveJSONWiFi",
      "TCommunicationTerminalMRLEthernet",      "TCommunicationTerminalMRLMQTT"};
  std::vector<TCommunicationTerminalClass> classes;
  // A name the registry does not know gives a null class and is skipped, so the result may be
  // shorter than the table but keeps its order.
  for (const char* name : kNames)
    if (TCommunicationTerminalClass c = FindCommunicationTerminalClass(name)) classes.push_back(c);
  return classes;
}

// Adds one entry per alias, so a class with three aliases gives three models that share class and
// type. FDeviceList must be complete before the type page is prepared, because FModels holds
// pointers to its elements and a later push_back could move them.
TAddDeviceWizardModel::TAddDeviceWizardModel(ICommunicationTerminalSettingsFrameHelper* aHelper) {
  FTerminal.AssignHelper(aHelper);
  for (TDeviceClass c : DeviceClasses()) {
    const TDeviceType type = c->DeviceType();
    if (!type.OfferedOn(CurrentDevicePlatform)) continue;
    for (const TDeviceAlias& alias : c->DeviceAliases()) FDeviceList.push_back({c, alias, type});
  }
  FCommon = std::make_unique<TDeviceCommonSettingsModel>();
  PrepareDeviceTypePage();
  FDeviceName.clear();
  FTechNumber = "10000000";
}

TAddDeviceWizardModel::TAddDeviceWizardModel(const TDevice& aSource, ICommunicationTerminalSettingsFrameHelper* aHelper)
    : TAddDeviceWizardModel(aHelper) {
  FSourceDevice = &aSource;
  FDeviceName = aSource.Name() + " (" + LoadResString(rsAddDeviceCopyWord) + ")";
  FTechNumber = aSource.TechNumber();
  FTerminalFilter = aSource.ClassType()->DeviceType().CommunicationTerminals;
  // Hiding the type page does more than skip it: PrepareCommonPage then ignores the model that the
  // delegated constructor preselected.
  FVisible[DeviceTypePage] = false;
  if (!FTerminalFilter.empty()) {
    // The terminal model is adjusted directly and not through PrepareTerminalPage, which would
    // wipe the name and number just taken from the source.
    FTerminal.AdjustAvailableCommunicationTerminals(FTerminalFilter);
    if (const auto* terminal = dynamic_cast<const TCommunicationTerminal*>(aSource.CommunicationTerminal().get()))
      FTerminal.GetSettings(*terminal);
    MoveToFirst(CommunicationTerminalPage);
    FPosition = 0;
  } else {
    // Without terminal classes only the common page is left. It is prepared here because no
    // Forward leads to it; in the default order its position is 2.
    FVisible[CommunicationTerminalPage] = false;
    PrepareCommonPage();
    FPosition = PositionOf(CommonSettingsPage);
  }
}

std::string TAddDeviceWizardModel::Caption() const {
  return LoadResString(FSourceDevice != nullptr ? rsCopyDeviceCaption : rsAddDeviceCaption);
}

std::vector<std::string> TAddDeviceWizardModel::CategoryNames() const {
  std::vector<std::string> names;
  for (const TResourceString* name : DeviceCategories) names.push_back(LoadResString(*name));
  return names;
}

// An index outside the category table becomes -1, which also keeps ForwardEnabled false on the
// type page.
void TAddDeviceWizardModel::SelectCategory(int aIndex) {
  FCategory = aIndex >= 0 && aIndex < DeviceCategoryCount ? aIndex : -1;
  FillDeviceTypes();
}

void TAddDeviceWizardModel::SetShowDiscontinued(bool aValue) {
  FShowDiscontinued = aValue;
  FillDeviceTypes();
}

// Rebuilds the visible models after a change of category, of the discontinued switch or of the
// filter. The selection goes back to the first entry, or to -1 for an empty list, since an old
// index could point at another model or past the end.
void TAddDeviceWizardModel::FillDeviceTypes() {
  FModels.clear();
  for (const TDeviceInfo& info : FDeviceList) {
    if (info.DeviceAlias.Category != FCategory) continue;
    if (info.DeviceType.Discontinued && !FShowDiscontinued) continue;
    // An empty filter means no restriction. Otherwise one terminal class in common is enough to
    // keep the model.
    if (!FDeviceTypeFilter.empty() && !Intersects(info.DeviceType.CommunicationTerminals, FDeviceTypeFilter)) continue;
    FModels.push_back(&info);
  }
  // The stable sort leaves models of equal name in registry order.
  std::stable_sort(FModels.begin(), FModels.end(), [](const TDeviceInfo* a, const TDeviceInfo* b) {
    return a->DeviceAlias.Name < b->DeviceAlias.Name;
  });
  FModel = FModels.empty() ? -1 : 0;
}

// The filter note goes below the model's own text: a description "A" gives "A", a line "===" and
// the note, while without a selected model the text begins with "===".
std::string TAddDeviceWizardModel::Description() const {
  std::string text;
  if (const TDeviceInfo* info = SelectedInfo()) text = Replace(info->DeviceAlias.Description, "\r\n", "\n");
  if (!FDeviceTypeFilter.empty()) {
    std::string note = LoadResString(rsAddDeviceFilterNote);
    note = Replace(note, "%s", CommunicationTerminalNames(FDeviceTypeFilter));
    text += (text.empty() ? "" : "\n") + std::string("===\n") + note;
  }
  return text;
}

int TAddDeviceWizardModel::PositionOf(TPage aPage) const {
  return static_cast<int>(std::find(FOrder.begin(), FOrder.end(), aPage) - FOrder.begin());
}

// The other pages keep their relative order: moving page 1 to the front turns {0, 1, 2} into {1,
// 0, 2}. FPosition is not adjusted and may now mean another page, so callers set it afterwards.
void TAddDeviceWizardModel::MoveToFirst(TPage aPage) {
  FOrder.erase(FOrder.begin() + PositionOf(aPage));
  FOrder.insert(FOrder.begin(), aPage);
}

void TAddDeviceWizardModel::PreparePage(TPage aPage) {
  switch (aPage) {
    case DeviceTypePage: PrepareDeviceTypePage(); break;
    case CommunicationTerminalPage: PrepareTerminalPage(); break;
    case CommonSettingsPage: PrepareCommonPage(); break;
  }
}

// Going through SelectCategory refills the models under the current FDeviceTypeFilter, so the
// filter must be set first. It also means that entering the page by Forward resets the category
// and the model.
void TAddDeviceWizardModel::PrepareDeviceTypePage() { SelectCategory(2); }

// Drops a name and number kept by FoundDevice on an earlier visit, then offers the terminal
// classes in FTerminalFilter, which the caller must have set.
void TAddDeviceWizardModel::PrepareTerminalPage() {
  FDeviceName.clear();
  FTechNumber = "10000000";
  FTerminal.AdjustAvailableCommunicationTerminals(FTerminalFilter);
}

// Builds the last page from scratch, so edits made there are lost when the user goes back and
// forward again. Defaults are layered: the stored name wins over the model's alias name, and the
// shown terminal frame may then override both.
void TAddDeviceWizardModel::PrepareCommonPage() {
  const TDeviceInfo* info = FVisible[DeviceTypePage] ? SelectedInfo() : nullptr;
  std::string name = !FDeviceName.empty() ? FDeviceName : info != nullptr ? info->DeviceAlias.Name : std::string();
  std::string techNumber = FTechNumber;
  FCommon = std::make_unique<TDeviceCommonSettingsModel>();
  const TDeviceClass deviceClass =
      FSourceDevice != nullptr ? FSourceDevice->ClassType() : info != nullptr ? info->DeviceClass : nullptr;
  FCommon->ApplyRestrictions(deviceClass, FTerminal.SelectedCommunicationTerminalClass());
  // What the shown interface frame holds changes the defaults: the terminal
  // it would make tells, and a remote instance's frame names the device it
  // picked.
  if (ICommunicationTerminalSettingsFrame* frame = FTerminal.VisibleCommunicationTerminalSettingsFrame()) {
    const auto terminal = FTerminal.SetSettings();
    if (const auto* usb = dynamic_cast<const TCommunicationTerminalTalvoUSB*>(terminal.get()))
      techNumber = usb->TechNumber();
    // The flag is inverted: a terminal that does not keep only the last data disables the
    // write-every setting.
    if (const auto* internal = dynamic_cast<const TCommunicationTerminalMRLInternal*>(terminal.get()))
      FCommon->SetWriteEveryXDisabled(!internal->KeepOnlyLastData());
    if (const auto* passive = dynamic_cast<const TCommunicationTerminalTalvoPassiveJSON*>(terminal.get())) {
      FCommon->SetWriteEveryXDisabled(!passive->KeepOnlyLastData());
      techNumber = passive->TechNumber();
    }
    if (const auto* ethernet = dynamic_cast<const TCommunicationTerminalMRLEthernetSettingsFrame*>(frame)) {
      name = ethernet->DeviceName();
      techNumber = ethernet->TechNumber();
    }
    if (const auto* mqtt = dynamic_cast<const TCommunicationTerminalMRLMQTTSettingsFrame*>(frame)) {
      name = mqtt->DeviceName();
      techNumber = mqtt->TechNumber();
    }
  }
  // Set after the checks above, so that values reported by a terminal or its frame win over the
  // stored ones.
  FCommon->SetName(name);
  FCommon->SetTechNumber(techNumber);
}

// Puts the terminal page in front and offers the full wizard set. FTerminalFilter must be filled
// before PrepareTerminalPage reads it.
void TAddDeviceWizardModel::CommunicationTerminalFirst() {
  FDeviceTypeFilter.clear();
  FTerminalFilter = AllWizardTerminalClasses();
  MoveToFirst(CommunicationTerminalPage);
  PrepareTerminalPage();
  // Forward may have hidden this page for a model without terminal classes, so it has to be shown
  // again.
  FVisible[CommunicationTerminalPage] = true;
  FPosition = 0;
}

// Both filters are cleared before the page is prepared, so that the list again holds models for
// any terminal class.
void TAddDeviceWizardModel::DeviceTypeFirst() {
  FDeviceTypeFilter.clear();
  FTerminalFilter.clear();
  MoveToFirst(DeviceTypePage);
  PrepareDeviceTypePage();
  FPosition = 0;
}

void TAddDeviceWizardModel::Forward() {
  const TPage current = CurrentPage();
  if (current == DeviceTypePage) {
    const TDeviceInfo* info = SelectedInfo();
    FTerminalFilter = info != nullptr ? info->DeviceType.CommunicationTerminals : std::vector<TCommunicationTerminalClass>{};
    // A model without terminal classes skips the terminal page. In the order {0, 1, 2} the loop
    // below then passes over position 1, prepares the common page and sets FPosition to 2.
    FVisible[CommunicationTerminalPage] = !FTerminalFilter.empty();
  } else if (current == CommunicationTerminalPage) {
    FDeviceTypeFilter.clear();
    // The filter holds at most this one class, so a type page that follows lists just the models
    // that support it.
    if (TCommunicationTerminalClass c = FTerminal.SelectedCommunicationTerminalClass()) FDeviceTypeFilter.push_back(c);
  }
  for (int next = FPosition + 1; next < static_cast<int>(FOrder.size()); ++next)
    if (FVisible[FOrder[static_cast<std::size_t>(next)]]) {
      PreparePage(FOrder[static_cast<std::size_t>(next)]);
      FPosition = next;
      return;
    }
}

// Clears the filter that the page being left would set in Forward. The page returned to is not
// prepared again, so this method does not reset its selections.
void TAddDeviceWizardModel::Backward() {
  const TPage current = CurrentPage();
  if (current == DeviceTypePage) FTerminalFilter.clear();
  if (current == CommunicationTerminalPage) FDeviceTypeFilter.clear();
  for (int previous = FPosition - 1; previous >= 0; --previous)
    if (FVisible[FOrder[static_cast<std::size_t>(previous)]]) {
      FPosition = previous;
      return;
    }
}

// Only stores the values. They reach the common page when PrepareCommonPage next runs, unless
// PrepareTerminalPage resets them before that.
void TAddDeviceWizardModel::FoundDevice(const std::string& aName, const std::string& aTechNumber) {
  FDeviceName = aName;
  FTechNumber = aTechNumber;
}

bool TAddDeviceWizardModel::ForwardEnabled() {
  switch (CurrentPage()) {
    case DeviceTypePage: return FCategory >= 0 && SelectedInfo() != nullptr;
    case CommunicationTerminalPage: return FTerminal.Valid();
    case CommonSettingsPage: return false;
  }
  return false;
}

bool TAddDeviceWizardModel::DoneEnabled() { return CurrentPage() == CommonSettingsPage && FCommon->Valid(); }

TViewState TAddDeviceWizardModel::ViewState() {
  TViewState s;
  const TPage page = CurrentPage();
  const bool first = FPosition == 0;
  bool back = false;
  if (page == DeviceTypePage) back = !first;
  // A copy opens on the terminal page at position 0 with the type page hidden, so both conditions
  // rule out a way back.
  if (page == CommunicationTerminalPage) back = FVisible[DeviceTypePage] && !first;
  if (page == CommonSettingsPage)
    back = (FVisible[DeviceTypePage] || FVisible[CommunicationTerminalPage]) && !first;
  s["CancelButton"] = {true, true, kTextBlack, LoadResString(rsWizardCancel)};
  s["BackwardButton"] = {true, back, kTextBlack, LoadResString(rsWizardBackward)};
  s["ForwardButton"] = {ForwardEnabled(), page != CommonSettingsPage, kTextBlack, LoadResString(rsWizardForward)};
  s["DoneButton"] = {DoneEnabled(), page == CommonSettingsPage, kTextBlack, LoadResString(rsWizardDone)};
  s["CommunicationTerminalFirstButton"] = {true, page == DeviceTypePage && first, kTextBlack,
                                           LoadResString(rsAddDeviceTerminalFirst)};
  s["DeviceTypeFirstButton"] = {true, page == CommunicationTerminalPage && first && FVisible[DeviceTypePage],
                                kTextBlack, LoadResString(rsAddDeviceTypeFirst)};
  s["DeviceCategoryLabel"] = {true, true, kTextBlack, LoadResString(rsAddDeviceCategoryLabel)};
  s["DeviceTypeLabel"] = {true, true, kTextBlack, LoadResString(rsAddDeviceTypeLabel)};
  s["ShowDiscontinuedCheckBox"] = {true, true, kTextBlack, LoadResString(rsAddDeviceShowDiscontinued),
                                   FShowDiscontinued};
  s["DescriptionMemo"] = {true, true, kTextBlack, Description()};
  return s;
}

// Returns null when a new device has no selected model. For a copy, Assign comes first so that the
// terminal and common settings chosen in the wizard replace the copied ones.
std::unique_ptr<TDevice> TAddDeviceWizardModel::Finish() {
  std::unique_ptr<TDevice> device;
  if (FSourceDevice != nullptr) {
    device = FSourceDevice->ClassType()->Create();
    device->Assign(*FSourceDevice);
  } else {
    const TDeviceInfo* info = SelectedInfo();
    if (info == nullptr) return nullptr;
    device = info->DeviceClass->Create();
  }
  device->SetCommunicationTerminal(FTerminal.SetSettings());
  FCommon->SetSettings(*device);
  // Only a new device is built from the alias features, after its terminal and common settings are
  // in place. SelectedInfo cannot be null here, since that case returned above.
  if (FSourceDevice == nullptr) device->BuildDevice(SelectedInfo()->DeviceAlias.Features);
  return device;
}

}  // namespace mrl::configui
