/*
 * Converts device-tree window files between INI text and TDevicesTreeFile, and loads a whole
 * folder of them. Loading lists the matching names in order, reads each file, and writes an
 * old-layout one back at once, so that the next load finds the current layout. Reader and writer
 * share the section names and the numbering from 0, which must stay in step. A failure with one
 * file is kept to that file.
 */
#include "core/DevicesTreeFile.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "core/Config.h"
#include "core/IniFiles.h"
#include "platform/Files.h"
#include "platform/Text.h"

namespace mrl {

namespace {

constexpr const char* kFrameSection = "AttachableFrame";
constexpr const char* kOldSection = "DevicesTree";

std::string Numbered(const char* aPrefix, std::size_t aNumber) { return aPrefix + std::to_string(aNumber); }

// NaN serves as the default because no real size equals it, so a missing or unreadable value can
// be told from a stored 0.
std::optional<double> ReadSize(const TMemIniFile& aIni, const char* aKey) {
  const double v = aIni.ReadFloat(kFrameSection, aKey, std::numeric_limits<double>::quiet_NaN());
  if (std::isnan(v)) return std::nullopt;
  return v;
}

std::optional<bool> ReadOptionalBool(const TMemIniFile& aIni, const std::string& aSection, const char* aKey) {
  // The two defaults differ only when the value is missing or no number.
  const bool asFalse = aIni.ReadBool(aSection, aKey, false);
  const bool asTrue = aIni.ReadBool(aSection, aKey, true);
  // With no "Expanded" key the reads give false and true, so the answer is none; a stored true
  // gives true twice.
  if (asFalse != asTrue) return std::nullopt;
  return asFalse;
}

// When the name holds no GUID, each call makes a new one, so two reads of such a file give
// different identities.
TGUID NameGUID(const std::string& aFileName) {
  TGUID guid;
  if (TryStringToGUID(std::filesystem::path(aFileName).stem().string(), guid)) return guid;
  return NewGUID();
}

}  // namespace

bool IsDevicesTreeFileName(const std::string& aFileName) {
  const std::filesystem::path path(aFileName);
  TGUID guid;
  return SameText(path.extension().string(), ".ini") && TryStringToGUID(path.stem().string(), guid);
}

TDevicesTreeFile ReadDevicesTreeFile(const std::string& aFileName, bool* aOldLayout) {
  TMemIniFile ini(aFileName, TIniEncoding::UTF8);
  TDevicesTreeFile file;
  const TGUID named = NameGUID(aFileName);
  // The current layout wins when both sections are present. A file with neither is read as the
  // current layout and gets the defaults: the name's GUID, the default caption and no devices.
  const bool old = !ini.SectionExists(kFrameSection) && ini.SectionExists(kOldSection);
  if (aOldLayout != nullptr) *aOldLayout = old;
  if (old) {
    file.GUID = named;
    file.Caption = ini.ReadString(kOldSection, "Caption", file.Caption);
    for (std::size_t n = 0;; ++n) {
      const std::string key = Numbered("Device", n);
      // The first missing number ends the list: with Device0, Device1 and Device3, only the first
      // two are read. An unreadable GUID does not end it, since only the key's presence is tested.
      if (!ini.ValueExists(kOldSection, key)) break;
      file.Devices.push_back(ini.ReadGUID(kOldSection, key, GUID_NULL));
    }
    return file;
  }
  file.GUID = ini.ReadGUID(kFrameSection, "GUID", named);
  file.Caption = ini.ReadString(kFrameSection, "Caption", file.Caption);
  file.Width = ReadSize(ini, "Width");
  file.Height = ReadSize(ini, "Height");
  for (std::size_t n = 0;; ++n) {
    const std::string section = Numbered("Device", n);
    // The section is tested rather than its "GUID" key, so a section without one still takes its
    // place as GUID_NULL and the later devices are not cut off.
    if (!ini.SectionExists(section)) break;
    file.Devices.push_back(ini.ReadGUID(section, "GUID", GUID_NULL));
  }
  for (std::size_t n = 0;; ++n) {
    const std::string section = Numbered("Node", n);
    if (!ini.SectionExists(section)) break;
    file.Nodes.push_back({ini.ReadGUID(section, "GUID", GUID_NULL), ReadOptionalBool(ini, section, "Expanded")});
  }
  return file;
}

void WriteDevicesTreeFile(const std::string& aFileName, const TDevicesTreeFile& aFile) {
  // Starts empty instead of loading the existing file, so a list that shrinks from three devices
  // to two leaves no stale Device2 section for the reader to pick up.
  TMemIniFile ini;
  ini.WriteGUID(kFrameSection, "GUID", aFile.GUID);
  ini.WriteString(kFrameSection, "Caption", aFile.Caption);
  if (aFile.Width) ini.WriteFloat(kFrameSection, "Width", *aFile.Width);
  if (aFile.Height) ini.WriteFloat(kFrameSection, "Height", *aFile.Height);
  for (std::size_t n = 0; n < aFile.Devices.size(); ++n) ini.WriteGUID(Numbered("Device", n), "GUID", aFile.Devices[n]);
  for (std::size_t n = 0; n < aFile.Nodes.size(); ++n) {
    const std::string section = Numbered("Node", n);
    ini.WriteGUID(section, "GUID", aFile.Nodes[n].GUID);
    // An unknown state is left out, so that it reads back as none and not as collapsed.
    if (aFile.Nodes[n].Expanded) ini.WriteBool(section, "Expanded", *aFile.Nodes[n].Expanded);
  }
  try {
    // The text is preceded by the UTF-8 byte order mark.
    AtomicWriteFile(aFileName, "\xEF\xBB\xBF" + ini.GetText());
  } catch (const std::exception& e) {
    throw std::runtime_error("Cannot write INI file \"" + aFileName + "\": " + e.what());
  }
}

std::vector<std::string> DevicesTreeFileNames(const std::string& aFolder) {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  // The error_code forms keep a missing folder from throwing: it gives an empty list, and an error
  // midway ends the walk with the names found so far.
  for (std::filesystem::directory_iterator it(aFolder, ec), end; !ec && it != end; it.increment(ec))
    if (IsDevicesTreeFileName(it->path().filename().string())) paths.push_back(it->path());
  // Directory iteration has no specified order, so the sort is what makes the result repeatable.
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) {
    return CompareText(a.filename().string(), b.filename().string()) < 0;
  });
  std::vector<std::string> names;
  for (const auto& path : paths) names.push_back(path.string());
  return names;
}

std::vector<TDevicesTreeFileEntry> LoadDevicesTreeFiles(const std::string& aFolder, std::vector<std::string>* aErrors) {
  std::vector<TDevicesTreeFileEntry> entries;
  for (const std::string& path : DevicesTreeFileNames(aFolder)) {
    TDevicesTreeFileEntry entry{path, {}};
    bool old = false;
    try {
      entry.File = ReadDevicesTreeFile(entry.FileName, &old);
    } catch (const std::exception& e) {
      if (aErrors != nullptr) aErrors->push_back(e.what());
      continue;
    }
    // The rewrite also stores the GUID taken from the file's name as a key. If it fails, the entry
    // is still added below, because its contents were read in full.
    if (old) {
      try {
        WriteDevicesTreeFile(entry.FileName, entry.File);
      } catch (const std::exception& e) {
        // Read as it is again at the next start.
        if (aErrors != nullptr) aErrors->push_back(e.what());
      }
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::string DevicesTreesDirectory() { return ConfigSubdirectory("devicestrees"); }

}  // namespace mrl
