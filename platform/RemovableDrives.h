#pragma once
// Removable drives (SD-card slots and card readers) and raw reads of them.
// A drive is a block device that sysfs marks removable; a mounted card is
// listed by its mount point, a card without a file system by its device
// node. Labels come from libblkid.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

struct TRemovableDrive {
  std::string Root;    // mount point with a trailing "/", or the device node
  std::string Label;   // volume label; empty when none or unreadable
  std::string Device;  // the device node
};

// Where the layer looks; tests point it at fixture trees and image files.
struct TRemovableDriveSystem {
  std::string SysBlock = "/sys/block";
  std::string Mounts = "/proc/mounts";
  std::string DevFolder = "/dev";
  // The label of a device node (libblkid by default).
  std::function<std::string(const std::string& aDevice)> Label;
};
void SetRemovableDriveSystem(const TRemovableDriveSystem& aSystem);
TRemovableDriveSystem RemovableDriveSystem();

// One line of the mount table: the device, the mount point (octal escapes of
// blanks and the like undone); false for a line that is none.
bool ParseMountLine(std::string_view aLine, std::string& aDevice, std::string& aMountPoint);

// The usable removable drives (their first 512 bytes can be read), in device
// order.
std::vector<TRemovableDrive> GetRemovableDrives();

// The libblkid label of a device node or image file.
std::string ReadVolumeLabel(const std::string& aDevice);

inline constexpr int kInvalidDriveHandle = -1;
inline constexpr std::size_t kDriveSectorSize = 512;

// A read handle on the raw volume of a drive root (a mount point stands for
// its device); kInvalidDriveHandle when it cannot be opened.
int OpenRemovableDrive(const std::string& aRoot);
// True only when exactly aCount bytes were read at aOffset into a buffer of
// aBufferSize bytes; offset and count must be whole sectors.
bool ReadRemovableDriveBlock(int aHandle, int64_t aOffset, std::size_t aCount, uint8_t* aBuffer,
                             std::size_t aBufferSize);
void CloseRemovableDrive(int& aHandle);
// The byte size of an open drive (block device or image); -1 when unknown.
int64_t RemovableDriveSize(int aHandle);
// Open, read one block, close (also when the read fails).
bool ReadRemovableDrive(const std::string& aRoot, int64_t aOffset, std::size_t aCount, uint8_t* aBuffer,
                        std::size_t aBufferSize);

}  // namespace mrl
