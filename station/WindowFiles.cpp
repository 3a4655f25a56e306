/*
 * Judges window files by their bytes and GUIDs, then matches the findings with the windows loaded
 * from them. The readers produce one TWindowFile per file in the folder listing's order, and
 * CheckWindowFiles pairs files and windows by index, so both lists must keep that order. Damaged
 * files are only journalled, while repeated GUIDs also put their window among the refused, which
 * the caller drops.
 */
#include "station/WindowFiles.h"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "core/DevicesTreeFile.h"
#include "core/IniFiles.h"
#include "core/Journal.h"
#include "core/LanguageManager.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "windows/AttachableFrameModel.h"
#include "windows/TextReport.h"

namespace mrl {

namespace {

MRL_RESOURCESTRING(rsWindowFileDamaged, "файл \"%s\" повреждён и не прочитан, окно открыто с настройками по умолчанию");
// The first name is the refused file, the second the one kept; the English twin needs the same
// order.
MRL_RESOURCESTRING(rsWindowFileRepeatsGUID, "файл \"%s\" повторяет GUID окна из файла \"%s\" и не загружен");

const TEnglishTwins windowFilesTwins{
    {&rsWindowFileDamaged, "the file \"%s\" is damaged and was not read, the window opens with its default settings"},
    {&rsWindowFileRepeatsGUID, "the file \"%s\" repeats the GUID of the window of the file \"%s\" and was not loaded"},
};

// A file the INI reader takes without complaint may still be no window
// file: empty, cut in the middle of a line, overwritten with zeros or with
// something else entirely. What it reads then is a blank window.
TWindowFile ReadWindowFile(const std::string& aName, bool aTreeFile) {
  TWindowFile file{aName};
  std::string bytes;
  try {
    bytes = ReadFileBytes(aName);
  } catch (const std::exception&) {
    file.Damaged = true;
    return file;
  }
  // UTF-16 text is full of zero bytes ("A" is 41 00), so the byte order mark, in either order,
  // exempts a file from the zero-byte test below.
  const bool utf16 = bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
  TMemIniFile ini;
  ini.SetBytes(bytes);
  const std::string stem = std::filesystem::path(aName).stem().string();
  TGUID named = GUID_NULL;
  if (!TryStringToGUID(stem, named)) named = GUID_NULL;
  // An older device-tree file has a section of its own, named by its file.
  const bool oldTree = aTreeFile && !ini.SectionExists("AttachableFrame") && ini.SectionExists("DevicesTree");
  // An old tree file takes its GUID from its name; if the name is no GUID either, the file counts
  // as damaged.
  file.GUID = oldTree ? named : ini.ReadGUID("AttachableFrame", "GUID", GUID_NULL);
  file.Damaged = bytes.empty() || (!utf16 && bytes.find('\0') != std::string::npos) || ini.SkippedLines() > 0 ||
                 file.GUID == GUID_NULL;
  // Must follow the damage test: a tree file with no GUID of its own gets the one in its name but
  // stays marked as damaged. Done earlier, this would hide the damage.
  if (file.GUID == GUID_NULL && aTreeFile) file.GUID = named;
  return file;
}

}  // namespace

std::vector<TWindowFile> ReadWindowFiles(const std::string& aFolder) {
  std::vector<TWindowFile> files;
  for (const std::string& name : GUIDIniFiles(aFolder)) files.push_back(ReadWindowFile(name, false));
  return files;
}

std::vector<TWindowFile> ReadDevicesTreeWindowFiles(const std::string& aFolder) {
  std::vector<TWindowFile> files;
  for (const std::string& name : DevicesTreeFileNames(aFolder)) files.push_back(ReadWindowFile(name, true));
  return files;
}

std::vector<const TAttachableFrameModel*> CheckWindowFiles(const std::vector<TWindowFile>& aFiles,
                                                           const std::vector<TAttachableFrameModel*>& aWindows) {
  std::vector<const TAttachableFrameModel*> refused;
  const auto fileName = [](const TWindowFile& aFile) { return std::filesystem::path(aFile.Name).filename().string(); };
  const auto named = [&fileName](const TWindowFile& aFile) {
    return SameText(fileName(aFile), GUIDToString(aFile.GUID) + ".ini");
  };
  // Stops at the shorter list, so a file with no matching window slot is not reported.
  for (std::size_t i = 0; i < aFiles.size() && i < aWindows.size(); ++i) {
    TAttachableFrameModel* window = aWindows[i];
    if (window == nullptr) continue;
    const TWindowFile& file = aFiles[i];
    // A damaged file is never refused and never competes for a GUID, so its window stays open.
    if (file.Damaged) {
      if (Journal != nullptr) Journal->JournalAttachableFrameError(*window, FormatTexts(LoadResString(rsWindowFileDamaged), {fileName(file)}));
      continue;
    }
    // The file this GUID belongs to: the one it names, else the first.
    std::size_t keeper = aFiles.size();
    // For files a.ini, b.ini and one named by the GUID they all share, the keeper is first a.ini,
    // stays so at b.ini, then moves to the third. Once a file with the fitting name is found, no
    // later one displaces it.
    for (std::size_t j = 0; j < aFiles.size(); ++j)
      if (!aFiles[j].Damaged && aFiles[j].GUID == file.GUID && (keeper == aFiles.size() || (named(aFiles[j]) && !named(aFiles[keeper]))))
        keeper = j;
    if (keeper == i || keeper == aFiles.size()) continue;
    refused.push_back(window);
    // The refused window is about to be dropped, so the entry goes to the window that stays; the
    // refused one stands in only when the kept file has no window.
    const TAttachableFrameModel* kept = keeper < aWindows.size() && aWindows[keeper] != nullptr ? aWindows[keeper] : window;
    if (Journal != nullptr)
      Journal->JournalAttachableFrameError(
          *kept, FormatTexts(LoadResString(rsWindowFileRepeatsGUID), {fileName(file), fileName(aFiles[keeper])}));
  }
  // The pointers serve to identify windows by address and carry no ownership.
  return refused;
}

}  // namespace mrl
