#pragma once
// The file of a device-tree window, "devicestrees/{GUID}.ini": the window's
// identity and size ("AttachableFrame"), the devices directly under its
// all-devices node in tree order ("Device%d") and the expanded state of its
// nodes ("Node%d", numbered across the whole tree). One reader and one
// writer, with no user interface, for every part that reads these files: the
// servers' directory of windows and the tree window itself.
//
// Files of an older layout of ours (one "DevicesTree" section with "Caption"
// and "Device%d" keys) are still read; the folder loader rewrites them once
// in the window's layout.
#include <optional>
#include <string>
#include <vector>

#include "platform/Guid.h"

namespace mrl {

// The caption a new device-tree window has.
inline constexpr const char* kDevicesTreeDefaultCaption = "Список устройств";

struct TDevicesTreeNodeState {
  TGUID GUID;                     // the node's object; GUID_NULL when the file has none
  std::optional<bool> Expanded;   // none: the key is missing or unreadable (the node keeps its state)
};

struct TDevicesTreeFile {
  TGUID GUID;
  std::string Caption = kDevicesTreeDefaultCaption;
  // None when the file has no such key: the window keeps its design size.
  std::optional<double> Width, Height;
  // In tree order; GUID_NULL for a section without a readable GUID (it
  // names no device, and the numbering goes on after it).
  std::vector<TGUID> Devices;
  std::vector<TDevicesTreeNodeState> Nodes;
};

// True for "{8-4-4-4-12 hexadecimal digits}.ini", case ignored.
bool IsDevicesTreeFileName(const std::string& aFileName);

// Reads one window file. A missing "GUID" key gives the GUID of the file's
// name (a random one when the name is no GUID), so the window keeps the
// identity that its access rights name. aOldLayout, when given, tells whether
// the file is in the older layout. Throws std::runtime_error when the file
// exists but cannot be read.
TDevicesTreeFile ReadDevicesTreeFile(const std::string& aFileName, bool* aOldLayout = nullptr);

// Replaces the file with the window's layout (UTF-8, through a temporary file
// in the same folder): "AttachableFrame" (GUID, Caption, Width, Height; a
// size that is not known is left out), then "Device%d", then "Node%d".
// Throws std::runtime_error when it cannot be written.
void WriteDevicesTreeFile(const std::string& aFileName, const TDevicesTreeFile& aFile);

struct TDevicesTreeFileEntry {
  std::string FileName;
  TDevicesTreeFile File;
};

// The paths of the folder's window files: names of IsDevicesTreeFileName, in
// name order, case ignored.
std::vector<std::string> DevicesTreeFileNames(const std::string& aFolder);

// Every window file of the folder (in the order of DevicesTreeFileNames). A file in the older layout is rewritten in the
// window's layout; one that cannot be rewritten is still read as it is. A
// file that cannot be read is left out and its error added to aErrors when
// given.
std::vector<TDevicesTreeFileEntry> LoadDevicesTreeFiles(const std::string& aFolder,
                                                        std::vector<std::string>* aErrors = nullptr);

// The "devicestrees" folder of the configuration folder (created if missing).
std::string DevicesTreesDirectory();

}  // namespace mrl
