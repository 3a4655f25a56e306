/*
 * Works out which removable drive and which statistic file to read for an instrument, then hands
 * the path to the device. ChooseSDCardStatisticPath picks the drive by label or by asking, then
 * branches: a labelled drive yields an .xls file, an unlabelled one is read raw and yields its
 * root. An empty optional means the user cancelled, while a thrown std::runtime_error carries text
 * for the user. TTalvoDevice::ReadStatisticFromSDCard runs that choice with the prompts set
 * through SetSDCardPrompts or, without them, the device's own user interface, and turns exceptions
 * into a message.
 */
#include "communication/TalvoSDCard.h"

#include <cerrno>
#include <cstdint>
#include <stdexcept>

#include "communication/TalvoDevice.h"
#include "communication/TalvoDeviceUserInterface.h"
#include "platform/Files.h"
#include "platform/Numbers.h"
#include "platform/RemovableDrives.h"
#include "platform/Text.h"

namespace mrl {

namespace {

// The "%d" and "%s" marks are found by search when a text is filled, so a text that loses its mark
// still shows, only without the value.
const TEnglishTwins kTwins{
    {&rsNoRemovableDrives, "No removable disks were found in the system!"},
    {&rsDriveReadFailed, "Failed to read data from disk (%d)!"},
    {&rsDriveOwnerUnknown, "Unable to determine device owner of data on the selected disk!"},
    {&rsSinceLastConnectionQuestion,
     "Download statistics since the last time the SD card was connected?\r\nClick \"No\" to select a file with data "
     "for a different time period."},
    {&rsSelectStatisticFile, "Select a file with statistics"},
    {&rsNoStatisticFiles, "No statistics files were found on the selected disk!"},
    {&rsSDCardDeviceNotInTree,
     "The statistics on the SD card belong to the device with the technological number %s, but such a device is not "
     "present in this device tree form!"},
    {&rsSDCardDeviceWithoutFeature,
     "The statistics on the SD card belong to the device with the technological number %s, but such a device does "
     "not have the feature of writing statistics to the SD card!"},
    {&rsSelectDrive, "Select the disk with the device data"},
    {&rsDriveColumn, "Disk"},
    {&rsLabelColumn, "Label"},
    {&rsDataFileColumn, "Data file"},
    {&rsSDCard, "SD card"},
    {&rsSpecifySDCardPath, "Specify the path to the SD card"},
};

// Accepts the bytes '0' to '9' alone, so it can also judge bytes taken from a raw sector.
bool IsEightDigits(std::string_view aText) {
  if (aText.size() != 8) return false;
  for (char c : aText)
    if (c < '0' || c > '9') return false;
  return true;
}

// Each "%s" in turn takes the next value.
std::string FormatStrings(std::string aPattern, const std::vector<std::string>& aValues) {
  // Searching on from behind the inserted value keeps a "%s" inside a value from being filled: "%s
  // / %s" with "A%s" and "B" gives "A%s / B".
  std::size_t from = 0;
  for (const std::string& value : aValues) {
    const std::size_t at = aPattern.find("%s", from);
    if (at == std::string::npos) break;
    aPattern.replace(at, 2, value);
    from = at + value.size();
  }
  return aPattern;
}

// False when the user declined to load another instrument's data.
bool ConfirmOwner(const std::string& aCardNumber, const std::string& aTechNumber, ISDCardPrompts& aPrompts) {
  if (aCardNumber == aTechNumber || aTechNumber == kAnyTechNumber) return true;
  return aPrompts.Confirm(FormatStrings(LoadResString(rsSDCardOwnerQuestion), {aCardNumber, aTechNumber}));
}

// The length test rejects a bare ".xls", which has no name before the extension.
bool EndsWithXls(const std::string& aName) { return aName.size() > 4 && SameText(aName.substr(aName.size() - 4), ".xls"); }

}  // namespace

std::optional<std::string> ChooseSDCardStatisticPath(const std::string& aTechNumber, ISDCardPrompts& aPrompts) {
  const std::vector<TRemovableDrive> drives = GetRemovableDrives();
  if (drives.empty()) throw std::runtime_error(LoadResString(rsNoRemovableDrives));

  const TRemovableDrive* drive = nullptr;
  for (const TRemovableDrive& d : drives)
    if (d.Label == aTechNumber) drive = &d;  // the last one listed
  if (drive == nullptr) {
    std::vector<std::vector<std::string>> rows;
    for (const TRemovableDrive& d : drives) rows.push_back({d.Root, d.Label});
    const int row =
        aPrompts.SelectRow(LoadResString(rsSelectDrive), {LoadResString(rsDriveColumn), LoadResString(rsLabelColumn)},
                           rows);
    // Rows stand in the order of drives, so the row index picks the drive; a negative or too large
    // index counts as Cancel.
    if (row < 0 || row >= static_cast<int>(drives.size())) return std::nullopt;
    drive = &drives[static_cast<std::size_t>(row)];
  }

  if (!drive->Label.empty()) {
    const std::string root = IncludeTrailingPathDelimiter(drive->Root);
    std::string file;
    // Only a label of eight digits names an owner; with any other label no ownership question is
    // asked and the file list comes next.
    if (IsEightDigits(drive->Label)) {
      if (!ConfirmOwner(drive->Label, aTechNumber, aPrompts)) return std::nullopt;
      const std::string candidate = root + drive->Label + ".xls";
      // When this file is missing or the user answers No, file stays empty and the list below
      // opens.
      if (FileExists(candidate) && aPrompts.Confirm(LoadResString(rsSinceLastConnectionQuestion))) file = candidate;
    }
    if (file.empty()) {
      std::vector<std::string> names;
      for (const std::string& name : ListFiles(root))
        if (EndsWithXls(name)) names.push_back(name);
      if (names.empty()) throw std::runtime_error(LoadResString(rsNoStatisticFiles));
      std::vector<std::vector<std::string>> rows;
      for (const std::string& name : names) rows.push_back({name});
      const int row = aPrompts.SelectRow(LoadResString(rsSelectStatisticFile), {LoadResString(rsDataFileColumn)}, rows);
      if (row < 0 || row >= static_cast<int>(names.size())) return std::nullopt;
      file = root + names[static_cast<std::size_t>(row)];
    }
    return file;
  }

  // A raw card: its first 8 bytes are the instrument's number.
  uint8_t sector[kDriveSectorSize];
  // Cleared first so that an error left by an earlier call is not reported; a failure that sets no
  // errno is reported as EIO.
  errno = 0;
  if (!ReadRemovableDrive(drive->Root, 0, sizeof sector, sector, sizeof sector)) {
    const int error = errno != 0 ? errno : EIO;
    std::string text = LoadResString(rsDriveReadFailed);
    const std::size_t at = text.find("%d");
    if (at != std::string::npos) text.replace(at, 2, IntToStr(error));
    throw std::runtime_error(text);
  }
  // The length is given because the sector bytes need not hold a terminating zero.
  const std::string number(reinterpret_cast<const char*>(sector), 8);
  if (!IsEightDigits(number)) throw std::runtime_error(LoadResString(rsDriveOwnerUnknown));
  if (!ConfirmOwner(number, aTechNumber, aPrompts)) return std::nullopt;
  return drive->Root;
}

namespace {

// The commands' user interface as the SD-card prompts.
class TUserInterfacePrompts : public ISDCardPrompts {
 public:
  explicit TUserInterfacePrompts(IDeviceCommandUserInterface& aUI) : FUI(aUI) {}
  bool Confirm(const std::string& aQuestion) override { return FUI.Confirm(aQuestion); }
  int SelectRow(const std::string& aTitle, const std::vector<std::string>& aColumns,
                const std::vector<std::vector<std::string>>& aRows) override {
    return FUI.SelectStringGridRow(aTitle, aColumns, aRows);
  }

 private:
  IDeviceCommandUserInterface& FUI;
};

// Not owned: whoever sets it keeps the object alive until it is replaced or set to null.
ISDCardPrompts* gPrompts = nullptr;

}  // namespace

void SetSDCardPrompts(ISDCardPrompts* aPrompts) { gPrompts = aPrompts; }

void TTalvoDevice::ReadStatisticFromSDCard() {
  IDeviceCommandUserInterface* ui = DeviceCommandUserInterface();
  // Without a user interface the command does nothing, even when gPrompts is set, since errors are
  // shown through ui.
  if (ui == nullptr) return;
  TUserInterfacePrompts fallback(*ui);
  ISDCardPrompts& prompts = gPrompts != nullptr ? *gPrompts : fallback;
  try {
    const std::optional<std::string> path = ChooseSDCardStatisticPath(FTechNumber, prompts);
    // An empty path is a cancel and ends without a message; exceptions from choosing and from
    // reading both reach the handler below.
    if (path) ReadAndParseStatistic(*path);
  } catch (const std::exception& e) {
    ui->ShowMessage(e.what());
  }
}

}  // namespace mrl
