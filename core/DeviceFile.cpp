// The device files: one INI file per device, named by its GUID, in the
// "devices" folder of the configuration folder.
#include <exception>

#include "core/Device.h"
#include "core/IniFiles.h"
#include "core/DeviceJournal.h"
#include "core/Journal.h"
#include "core/LanguageManager.h"
#include "core/Schedule.h"
#include "platform/Files.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace mrl {

namespace {

constexpr const char* kDeviceSection = "Device";
constexpr const char* kTerminalSection = "CommunicationTerminal";
// LoadDevice and SaveDevice both pass this prefix on, so it must stay the same for both or saved
// schedules are not found again.
constexpr const char* kSchedulePrefix = "WriteStatisticSchedule";

MRL_RESOURCESTRING(rsDevicePollPeriodRaised,
                   "период опроса %s мс в файле меньше наименьшего: прибор опрашивается раз в %s мс");
const TEnglishTwins kTwins{
    {&rsDevicePollPeriodRaised, "the file's poll period of %s ms is below the least allowed: the device is polled every %s ms"},
};

// Sections are counted from 0 without a gap: Channel0, Channel1 and so on. Loading stops at the
// first number that is missing, so whoever writes these sections must keep the numbers
// consecutive.
std::string ChannelSection(std::size_t aIndex) { return "Channel" + IntToStr(static_cast<int64_t>(aIndex)); }

std::string NotificationSection(std::size_t aIndex) {
  return "Notification" + IntToStr(static_cast<int64_t>(aIndex));
}

// The file's name without folder and extension.
std::string BaseName(const std::string& aPath) {
  // Only '/' counts as a folder separator. A path without one is taken whole as the name.
  const std::size_t slash = aPath.find_last_of('/');
  std::string name = slash == std::string::npos ? aPath : aPath.substr(slash + 1);
  // Cuts at the last dot only, so "{...}.ini" becomes "{...}", the form TryStringToGUID is given.
  // A name without a dot stays as it is.
  const std::size_t dot = name.find_last_of('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}.ini", hex digits and extension of
// either case.
bool IsGUIDIniFileName(const std::string& aName, TGUID& aGUID) {
  // 42 is the braced GUID of 38 characters plus the 4 of ".ini". The size is tested first because
  // substr(38) throws on a name shorter than that.
  if (aName.size() != 42 || LowerCase(aName.substr(38)) != ".ini") return false;
  return TryStringToGUID(aName.substr(0, 38), aGUID);
}

}  // namespace

void TDevice::LoadDevice(const TMemIniFile& aMemIniFile) {
  // The device's GUID comes from the file's name, not from a key inside the file. A name that is
  // no GUID gives the device a new one.
  if (!TryStringToGUID(BaseName(aMemIniFile.FileName()), FGUID)) FGUID = NewGUID();

  const std::string s = kDeviceSection;
  // The reads here pass the field's present value as the default, so a key missing from the file
  // leaves the field as it was.
  FName = aMemIniFile.ReadString(s, "Name", FName);
  FTechNumber = aMemIniFile.ReadString(s, "TechNumber", FTechNumber);
  FPollPeriod = aMemIniFile.ReadInt64(s, "PollPeriod", FPollPeriod);
  FWriteStatistic = aMemIniFile.ReadBool(s, "WriteStatistic", FWriteStatistic);
  if (aMemIniFile.ValueExists(s, "WriteStatisticPattern")) {
    // The low byte as stored; a value outside the enumeration writes nothing.
    const int32_t pattern =
        aMemIniFile.ReadInteger(s, "WriteStatisticPattern", static_cast<int32_t>(FWriteStatisticPattern));
    // For example, a stored 258 (0x102) is cut to 2 and taken as the enumeration's value 2.
    FWriteStatisticPattern = static_cast<TWriteStatisticPattern>(static_cast<uint8_t>(pattern & 0xFF));
  }
  // The period in milliseconds wins over the old poll count. A count of 10 with a PollPeriod of
  // 1000 gives 10000 ms, which is why PollPeriod has to be read before this. With neither key the
  // period becomes 0, whatever the field held before.
  if (aMemIniFile.ValueExists(s, "WriteStatisticPeriod"))
    FWriteStatisticPeriod = aMemIniFile.ReadInt64(s, "WriteStatisticPeriod", FWriteStatisticPeriod);
  else if (aMemIniFile.ValueExists(s, "WriteStatisticPatternEveryXValue"))
    // Old files counted polls instead of milliseconds.
    FWriteStatisticPeriod =
        static_cast<int64_t>(aMemIniFile.ReadInteger(s, "WriteStatisticPatternEveryXValue", 0)) * FPollPeriod;
  else
    FWriteStatisticPeriod = 0;
  LoadSchedules(FWriteStatisticSchedule, aMemIniFile, s, kSchedulePrefix);
  FAutostart = aMemIniFile.ReadBool(s, "Autostart", FAutostart);
  FActive = aMemIniFile.ReadBool(s, "Active", FActive);

  std::shared_ptr<TCommunicationTerminal> terminal =
      TCommunicationTerminal::LoadCommunicationTerminal(aMemIniFile, kTerminalSection);
  // A kind counts as unknown only when the file names one, no class is found for it and it is not
  // the base class itself. A missing or empty name counts as known.
  const std::string terminalName = aMemIniFile.ReadString(kTerminalSection, "Terminal", "");
  if (!terminalName.empty() && FindCommunicationTerminalClass(terminalName) == nullptr &&
      !SameText(terminalName, TCommunicationTerminal::StaticClass()->ClassName)) {
    // A terminal kind this build does not know: its settings go back as read.
    FUnknownTerminalSection = TRawIniSection::Read(aMemIniFile, kTerminalSection);
    // Ties the raw section to this very terminal object. SaveDevice writes the raw text back only
    // while the device still has that terminal; once another is set, the new one's own settings
    // are saved.
    FUnknownTerminalOwner = terminal;
  } else {
    // Drops what an earlier load may have left, so that SaveDevice cannot write a stale raw
    // section.
    FUnknownTerminalSection = {};
    FUnknownTerminalOwner.reset();
  }
  // The move empties the local pointer, so it comes after the owner is noted. The change handler
  // runs when the new terminal is already in place.
  FCommunicationTerminal = std::move(terminal);
  OnCommunicationTerminalChanged();

  // A period below the kind's least (0 in a hand-edited file, say) would poll
  // without pause and take a whole core.
  if (ClassType()->Pollable()) {
    // The least period depends on the terminal's class, so this check must come after the terminal
    // is set.
    const int64_t least =
        ClassType()->MinimalPollPeriod(CommunicationTerminalClassOf(FCommunicationTerminal.get()));
    if (FPollPeriod < least) {
      // Journaled before the field is overwritten, so that the message can show the file's period
      // beside the one used. Without a journal the period is raised silently.
      if (Journal != nullptr)
        Journal->JournalDeviceConfigurationChanged(
            *this, LoadResString(rsDevicePollPeriodRaised, {IntToStr(FPollPeriod), IntToStr(least)}));
      FPollPeriod = least;
    }
  }

  // Channels are appended to those the device already holds. With Channel0, Channel1 and Channel3
  // in the file, only the first two are loaded.
  for (std::size_t i = 0; aMemIniFile.SectionExists(ChannelSection(i)); ++i) {
    auto channel = std::make_unique<TChannel>(this);
    channel->LoadChannel(aMemIniFile, ChannelSection(i));
    FChannels.push_back(std::move(channel));
  }

  for (std::size_t i = 0; aMemIniFile.SectionExists(NotificationSection(i)); ++i) {
    const std::string section = NotificationSection(i);
    // A missing identifier reads as GUID_NULL. When no class is found for it, the section is kept
    // raw instead of being lost.
    const TGUID identifier = aMemIniFile.ReadGUID(section, "Identifier", GUID_NULL);
    if (TNotificationClass notificationClass = FindNotificationClass(identifier)) {
      std::unique_ptr<TNotification> notification = notificationClass->Create(this);
      notification->LoadNotification(aMemIniFile, section);
      FNotifications.push_back(std::move(notification));
    } else {
      // The position is the number of known notifications loaded so far. For known A, unknown U,
      // known B, U gets position 1.
      FUnknownNotifications.push_back({FNotifications.size(), TRawIniSection::Read(aMemIniFile, section)});
    }
  }

  FDataExportMQTT = aMemIniFile.ReadBool(s, "DataExportMQTT", FDataExportMQTT);
  FDataExportMQTTQoS = aMemIniFile.ReadInteger(s, "DataExportMQTTQoS", FDataExportMQTTQoS);
}

void TDevice::SaveDevice(TMemIniFile& aMemIniFile) const {
  // Starts from an empty file image. Otherwise the sections of a deleted channel or notification
  // would remain and be loaded again.
  aMemIniFile.Clear();
  const std::string s = kDeviceSection;
  TDeviceClass deviceClass = ClassType();
  // The static LoadDevice picks the device class by this key, so a file without it cannot be
  // loaded again.
  aMemIniFile.WriteGUID(s, "Identifier", deviceClass->DeviceType().Identifier);
  aMemIniFile.WriteString(s, "Name", FName);
  aMemIniFile.WriteString(s, "TechNumber", FTechNumber);
  if (deviceClass->Pollable()) aMemIniFile.WriteInt64(s, "PollPeriod", FPollPeriod);
  if (deviceClass->Statisticable()) {
    aMemIniFile.WriteBool(s, "WriteStatistic", FWriteStatistic);
    aMemIniFile.WriteInteger(s, "WriteStatisticPattern", static_cast<int32_t>(FWriteStatisticPattern));
    aMemIniFile.WriteInt64(s, "WriteStatisticPeriod", FWriteStatisticPeriod);
    for (std::size_t i = 0; i < FWriteStatisticSchedule.size(); ++i)
      FWriteStatisticSchedule[i]->SaveSchedule(aMemIniFile, s, kSchedulePrefix, static_cast<int>(i));
  }
  aMemIniFile.WriteBool(s, "Autostart", FAutostart);
  aMemIniFile.WriteBool(s, "Active", FActive);

  if (FCommunicationTerminal) {
    // lock() gives null once the noted terminal is gone, and that never equals the current
    // terminal, which is not null here.
    if (!FUnknownTerminalSection.Empty() && FUnknownTerminalOwner.lock() == FCommunicationTerminal)
      FUnknownTerminalSection.Write(aMemIniFile, kTerminalSection);
    else
      FCommunicationTerminal->Save(aMemIniFile, kTerminalSection);
  }

  for (std::size_t i = 0; i < FChannels.size(); ++i) FChannels[i]->SaveChannel(aMemIniFile, ChannelSection(i));

  // Notifications of unknown kinds go back between the loaded ones where they
  // stood.
  std::size_t index = 0;
  // One index numbers both kinds of notification. With A and B loaded and U at position 1, A is
  // written as 0, U as 1 just before B, and B as 2. Those positioned after the last loaded one are
  // written by the loop at the end.
  std::size_t next = 0;
  // An empty section is skipped without using up an index, since a gap in the numbers would end
  // the next load early.
  auto writeUnknown = [&](const TUnknownNotification& u) {
    if (!u.Section.Empty()) u.Section.Write(aMemIniFile, NotificationSection(index++));
  };
  for (std::size_t i = 0; i < FNotifications.size(); ++i) {
    while (next < FUnknownNotifications.size() && FUnknownNotifications[next].Position <= i)
      writeUnknown(FUnknownNotifications[next++]);
    FNotifications[i]->SaveNotification(aMemIniFile, NotificationSection(index++));
  }
  while (next < FUnknownNotifications.size()) writeUnknown(FUnknownNotifications[next++]);

  aMemIniFile.WriteBool(s, "DataExportMQTT", FDataExportMQTT);
  aMemIniFile.WriteInteger(s, "DataExportMQTTQoS", FDataExportMQTTQoS);
}

// Throws EDeviceFileDamaged before a device is created when the file has lines that are not INI.
// SaveDevice rewrites the file whole, so a device loaded from a partly read file would lose the
// rest at its next save. Returns null when the device type is not known.
std::unique_ptr<TDevice> TDevice::LoadDevice(const std::string& aFile) {
  const TMemIniFile ini(aFile, TIniEncoding::UTF8);
  if (ini.SkippedLines() > 0)
    throw EDeviceFileDamaged("The device file \"" + aFile + "\" is damaged: " + IntToStr(ini.SkippedLines()) +
                             " line(s) are not INI lines");
  TDeviceClass deviceClass = FindDeviceClass(ini.ReadGUID(kDeviceSection, "Identifier", GUID_NULL));
  if (deviceClass == nullptr) return nullptr;
  std::unique_ptr<TDevice> device = deviceClass->Create();
  device->LoadDevice(ini);
  // A database that cannot be initialized does not stop the load: the error goes to the journal's
  // handler, if one is set, and the device is still returned.
  try {
    device->InitializeDatabase();
  } catch (const std::exception& e) {
    if (const auto& report = DeviceModelJournal().DeviceDatabaseInitializationException) report(*device, e.what());
  }
  return device;
}

// The other overload only fills the INI object in memory; UpdateFile is the step that writes it
// out.
void TDevice::SaveDevice() const {
  TMemIniFile ini(ConfigFile(), TIniEncoding::UTF8);
  SaveDevice(ini);
  ini.UpdateFile();
}

std::vector<TSkippedDeviceFile> LoadDevices() { return LoadDevices(TDevice::DevicesConfigDirectory()); }

// One bad file does not stop the others: it is added to the result with its reason and the loop
// goes on.
std::vector<TSkippedDeviceFile> LoadDevices(const std::string& aFolder) {
  using TReason = TSkippedDeviceFile::TReason;
  std::vector<TSkippedDeviceFile> skipped;
  const std::string folder = IncludeTrailingPathDelimiter(aFolder);
  // FIFOs and dangling links among them too: each is reported as a file
  // that could not be read.
  for (const std::string& name : ListNonFolderEntries(folder)) {
    TGUID guid;
    // Files with other names are passed over without a report.
    if (!IsGUIDIniFileName(name, guid)) continue;
    const std::string path = folder + name;
    // Two names that differ only in case would make two devices of one GUID
    // that save into one file.
    if (FindDevice(guid) != nullptr) {
      // Each loaded device joins the list before the next name is checked, so of two such names
      // the one listed first is loaded and the other is reported here.
      skipped.push_back({path, TReason::Duplicate, "A device with this GUID is loaded already"});
      continue;
    }
    try {
      std::unique_ptr<TDevice> device = TDevice::LoadDevice(path);
      if (device)
        Devices().Add(std::move(device));
      else
        skipped.push_back({path, TReason::UnknownType, "The device type is not known"});
    } catch (const EDeviceFileDamaged& e) {
      // Stands before the general handler so that a damaged file keeps its own reason.
      skipped.push_back({path, TReason::Damaged, e.what()});
    } catch (const std::exception& e) {
      skipped.push_back({path, TReason::Failed, e.what()});
    }
  }
  return skipped;
}

void SaveDevices() {
  // Nothing is caught here: an exception from one device's save goes to the caller, and the
  // devices after it are not saved in this pass.
  for (TDevice* device : Devices().Snapshot()) device->SaveDevice();
}

}  // namespace mrl
