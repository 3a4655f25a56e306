/*
 * Lists removable disks by walking the sysfs block folder, pairs each with a mount point and
 * label, and reads raw sectors from it. GetRemovableDrives works from one copy of the settings and
 * one reading of the mount table, and keeps a node only when its first sector can be read. For raw
 * reads, DeviceOfRoot turns a mount point back into its device node; the order is then open, block
 * reads, close. The settings are the shared state: they are copied out under a mutex, so no lock
 * is held during file or device access.
 */
#include "platform/RemovableDrives.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <mutex>

namespace mrl {

namespace {

std::mutex gSystemLock;
TRemovableDriveSystem gSystem;

// Returns the first line without its newline. A missing file gives an empty string, so a disk
// without the attribute simply fails the comparison with "1".
std::string ReadSmallFile(const std::string& aPath) {
  std::ifstream in(aPath);
  std::string text;
  std::getline(in, text);
  return text;
}

// A folder that cannot be opened gives an empty list.
std::vector<std::string> Entries(const std::string& aFolder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(aFolder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  // readdir promises no order. The sort is by bytes, so "sda10" comes before "sda2".
  std::sort(names.begin(), names.end());
  return names;
}

// True for whatever stat can reach, folders included.
bool IsFile(const std::string& aPath) {
  struct stat st {};
  return ::stat(aPath.c_str(), &st) == 0;
}

bool IsDirectory(const std::string& aPath) {
  struct stat st {};
  return ::stat(aPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The same file through links (/dev/disk/by-label/... in the mount table).
bool SameNode(const std::string& a, const std::string& b) {
  // Equal names match without touching the file system, even when the node does not exist.
  if (a == b) return true;
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino && sa.st_rdev == sb.st_rdev;
}

struct TMount {
  std::string Device, MountPoint;
};

// Keeps the order of the table, which callers rely on to let a later mount override an earlier
// one.
std::vector<TMount> ReadMounts(const std::string& aMounts) {
  std::vector<TMount> mounts;
  std::ifstream in(aMounts);
  std::string line;
  // A mount table is small; a huge one is no mount table.
  for (int lines = 0; lines < 100000 && std::getline(in, line); ++lines) {
    TMount m;
    if (ParseMountLine(line, m.Device, m.MountPoint)) mounts.push_back(std::move(m));
  }
  return mounts;
}

// Makes "/media/card" and "/media/card/" compare equal.
std::string TrailingSlash(std::string aPath) {
  if (aPath.empty() || aPath.back() != '/') aPath += '/';
  return aPath;
}

// The device behind a drive root: a mount point's device, else the root.
std::string DeviceOfRoot(const std::string& aRoot) {
  // A device node or image file is no folder and passes through unchanged.
  if (!IsDirectory(aRoot)) return aRoot;
  const TRemovableDriveSystem system = RemovableDriveSystem();
  std::string root = TrailingSlash(aRoot);
  std::string device;
  for (const TMount& m : ReadMounts(system.Mounts))
    if (TrailingSlash(m.MountPoint) == root) device = m.Device;  // the last mount wins
  // Empty when the folder is not itself a mount point; OpenRemovableDrive then returns an invalid
  // handle.
  return device;
}

}  // namespace

void SetRemovableDriveSystem(const TRemovableDriveSystem& aSystem) {
  std::lock_guard<std::mutex> lock(gSystemLock);
  gSystem = aSystem;
}

TRemovableDriveSystem RemovableDriveSystem() {
  std::lock_guard<std::mutex> lock(gSystemLock);
  TRemovableDriveSystem system = gSystem;
  // The default goes into the copy only, so callers can invoke Label without testing it.
  if (!system.Label) system.Label = ReadVolumeLabel;
  return system;
}

// The outputs are written only on success; a rejected line leaves them untouched.
bool ParseMountLine(std::string_view aLine, std::string& aDevice, std::string& aMountPoint) {
  // Fields are separated by blanks; blanks inside a field are written \040.
  auto field = [&aLine](std::size_t& aAt, std::string& aOut) {
    while (aAt < aLine.size() && (aLine[aAt] == ' ' || aLine[aAt] == '\t')) ++aAt;
    if (aAt >= aLine.size()) return false;
    aOut.clear();
    while (aAt < aLine.size() && aLine[aAt] != ' ' && aLine[aAt] != '\t') {
      const char c = aLine[aAt];
      // A backslash and three octal digits make one byte: \040 is 0*64 + 4*8 + 0 = 32, a blank.
      // The first digit stops at 3 so that the value fits in a byte; any other backslash is taken
      // literally.
      if (c == '\\' && aAt + 3 < aLine.size() && aLine[aAt + 1] >= '0' && aLine[aAt + 1] <= '3' &&
          aLine[aAt + 2] >= '0' && aLine[aAt + 2] <= '7' && aLine[aAt + 3] >= '0' && aLine[aAt + 3] <= '7') {
        aOut += static_cast<char>((aLine[aAt + 1] - '0') * 64 + (aLine[aAt + 2] - '0') * 8 + (aLine[aAt + 3] - '0'));
        aAt += 4;
      } else {
        aOut += c;
        ++aAt;
      }
    }
    return true;
  };
  std::size_t at = 0;
  std::string device, point;
  if (!field(at, device) || !field(at, point)) return false;
  if (device.empty() || device[0] == '#' || point.empty() || point[0] != '/') return false;
  // An escaped \000 decodes to a zero byte, which would cut the path short once it is passed on as
  // a C string.
  if (device.find('\0') != std::string::npos || point.find('\0') != std::string::npos) return false;
  aDevice = std::move(device);
  aMountPoint = std::move(point);
  return true;
}

std::string ReadVolumeLabel(const std::string& aDevice) {
  blkid_probe probe = blkid_new_probe_from_filename(aDevice.c_str());
  if (probe == nullptr) return std::string();
  std::string label;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_LABEL);
  const char* value = nullptr;
  // Only a result of 0 counts, so a device with no recognised or with ambiguous signatures has an
  // empty label. The value belongs to the probe and must be copied before the probe is freed.
  if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "LABEL", &value, nullptr) == 0 &&
      value != nullptr)
    label = value;
  blkid_free_probe(probe);
  return label;
}

std::vector<TRemovableDrive> GetRemovableDrives() {
  const TRemovableDriveSystem system = RemovableDriveSystem();
  const std::vector<TMount> mounts = ReadMounts(system.Mounts);
  std::vector<TRemovableDrive> drives;
  for (const std::string& disk : Entries(system.SysBlock)) {
    const std::string diskFolder = system.SysBlock + "/" + disk;
    if (ReadSmallFile(diskFolder + "/removable") != "1") continue;
    std::vector<std::string> nodes;
    // A partition is a subfolder that starts with the disk's name and holds a "partition" entry,
    // such as sdb1 under sdb.
    for (const std::string& name : Entries(diskFolder))
      if (name.rfind(disk, 0) == 0 && IsFile(diskFolder + "/" + name + "/partition")) nodes.push_back(name);
    // A card without partitions is offered as the whole disk.
    if (nodes.empty()) nodes.push_back(disk);
    for (const std::string& node : nodes) {
      TRemovableDrive drive;
      drive.Device = system.DevFolder + "/" + node;
      drive.Root = drive.Device;
      // An unmounted node keeps its device path as root; one mounted several times gets the last
      // mount point in the table.
      for (const TMount& m : mounts)
        if (SameNode(m.Device, drive.Device)) drive.Root = TrailingSlash(m.MountPoint);
      drive.Label = system.Label(drive.Device);
      // A trial read of the first sector drops nodes that cannot be read, such as a reader slot
      // with no card in it.
      uint8_t sector[kDriveSectorSize];
      if (ReadRemovableDrive(drive.Device, 0, sizeof sector, sector, sizeof sector)) drives.push_back(std::move(drive));
    }
  }
  return drives;
}

// The caller owns the returned descriptor and gives it back through CloseRemovableDrive.
int OpenRemovableDrive(const std::string& aRoot) {
  const std::string device = DeviceOfRoot(aRoot);
  if (device.empty()) return kInvalidDriveHandle;
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, which the type check below then
  // rejects.
  const int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return kInvalidDriveHandle;
  struct stat st {};
  // A block device or an image file; never a FIFO or a folder.
  if (::fstat(fd, &st) != 0 || !(S_ISBLK(st.st_mode) || S_ISREG(st.st_mode))) {
    ::close(fd);
    return kInvalidDriveHandle;
  }
  return fd;
}

int64_t RemovableDriveSize(int aHandle) {
  if (aHandle < 0) return -1;
  // Moving the file position does no harm, since block reads use pread with their own offset.
  const off_t end = ::lseek(aHandle, 0, SEEK_END);
  return end < 0 ? -1 : static_cast<int64_t>(end);
}

bool ReadRemovableDriveBlock(int aHandle, int64_t aOffset, std::size_t aCount, uint8_t* aBuffer,
                             std::size_t aBufferSize) {
  if (aHandle < 0 || aBuffer == nullptr || aOffset < 0 || aCount == 0 || aCount > aBufferSize) return false;
  // Offset 512 with count 1024 passes; offset 100 or count 700 is refused.
  if (aOffset % static_cast<int64_t>(kDriveSectorSize) != 0 || aCount % kDriveSectorSize != 0) return false;
  std::size_t done = 0;
  // pread may return less than asked, so the loop continues from what it has. After a failure the
  // buffer may be partly filled.
  while (done < aCount) {
    const ssize_t n = ::pread(aHandle, aBuffer + done, aCount - done, static_cast<off_t>(aOffset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // an error, or the end before the count
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void CloseRemovableDrive(int& aHandle) {
  if (aHandle >= 0) ::close(aHandle);
  // Resetting the caller's variable makes a second close do nothing, instead of closing a
  // descriptor number that has since been reused.
  aHandle = kInvalidDriveHandle;
}

bool ReadRemovableDrive(const std::string& aRoot, int64_t aOffset, std::size_t aCount, uint8_t* aBuffer,
                        std::size_t aBufferSize) {
  int handle = OpenRemovableDrive(aRoot);
  if (handle == kInvalidDriveHandle) return false;
  const bool ok = ReadRemovableDriveBlock(handle, aOffset, aCount, aBuffer, aBufferSize);
  CloseRemovableDrive(handle);
  return ok;
}

}  // namespace mrl
