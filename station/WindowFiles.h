#pragma once
// The window files of one kind's folder as the station finds them before the
// kind's loader reads them: which cannot be read (the window opens blank, as
// the loader leaves it, and the journal says why once) and which repeat
// another file's GUID (refused: two windows of one GUID would save over each
// other).
#include <string>
#include <utility>
#include <vector>

#include "platform/Guid.h"

namespace mrl {

class TAttachableFrameModel;

struct TWindowFile {
  std::string Name;
  // The window's GUID as the file gives it; GUID_NULL when it gives none.
  TGUID GUID = GUID_NULL;
  bool Damaged = false;
};

// The files of a data window folder, in the order its loader reads them.
std::vector<TWindowFile> ReadWindowFiles(const std::string& aFolder);
// The files of the device-tree folder, in the order its loader reads them;
// a tree file without a GUID of its own is named by its file name.
std::vector<TWindowFile> ReadDevicesTreeWindowFiles(const std::string& aFolder);

// aWindows[i] is the window loaded from aFiles[i] (null when none was).
// Journals each damaged file against its window, and each file that repeats
// the GUID of another (the one the GUID names is kept, else the first);
// answers the windows of the refused files.
std::vector<const TAttachableFrameModel*> CheckWindowFiles(const std::vector<TWindowFile>& aFiles,
                                                           const std::vector<TAttachableFrameModel*>& aWindows);

// The windows the files were loaded into, in file order: the last
// aFiles.size() of aList (each loader makes one window per file).
template <class TList>
std::vector<TAttachableFrameModel*> LoadedWindows(const TList& aList, const std::vector<TWindowFile>& aFiles) {
  std::vector<TAttachableFrameModel*> windows;
  if (aList.size() < aFiles.size()) return std::vector<TAttachableFrameModel*>(aFiles.size(), nullptr);
  for (std::size_t i = aList.size() - aFiles.size(); i < aList.size(); ++i) windows.push_back(&*aList[i]);
  return windows;
}

// Drops the refused windows from a kind's list.
template <class TList>
void DropRefusedWindows(TList& aList, const std::vector<const TAttachableFrameModel*>& aRefused) {
  if (aRefused.empty()) return;
  std::erase_if(aList, [&aRefused](const auto& w) {
    for (const TAttachableFrameModel* r : aRefused)
      if (r == &*w) return true;
    return false;
  });
}

// Runs a data window kind's loader (which adds one window per file of
// aFolder to aList), then checks the files it read.
template <class TList, class TLoad>
void LoadCheckedWindows(const std::string& aFolder, TList& aList, TLoad&& aLoad) {
  const std::vector<TWindowFile> files = ReadWindowFiles(aFolder);
  aLoad();
  DropRefusedWindows(aList, CheckWindowFiles(files, LoadedWindows(aList, files)));
}

}  // namespace mrl
