#pragma once
// A removable-drive world for tests: a sysfs block tree, device nodes that
// are image files, a mount table, and mounted card folders, all in a
// temporary folder; installed as the drive layer's system while it lives.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/RemovableDrives.h"

namespace mrl::test {

class TDriveFixture {
 public:
  TDriveFixture() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_drives_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FRoot = pattern;
    std::filesystem::create_directories(FRoot / "sys");
    std::filesystem::create_directories(FRoot / "dev");
    std::ofstream(FRoot / "mounts") << "proc /proc proc rw 0 0\n";
    TRemovableDriveSystem system;
    system.SysBlock = (FRoot / "sys").string();
    system.Mounts = (FRoot / "mounts").string();
    system.DevFolder = (FRoot / "dev").string();
    system.Label = [this](const std::string& aDevice) {
      const auto it = FLabels.find(aDevice);
      return it != FLabels.end() ? it->second : ReadVolumeLabel(aDevice);
    };
    SetRemovableDriveSystem(system);
  }
  ~TDriveFixture() {
    SetRemovableDriveSystem(TRemovableDriveSystem{});
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }

  // A disk in sysfs; its partitions become nodes of their own.
  void AddDisk(const std::string& aName, bool aRemovable) {
    std::filesystem::create_directories(FRoot / "sys" / aName);
    std::ofstream(FRoot / "sys" / aName / "removable") << (aRemovable ? "1\n" : "0\n");
  }
  void AddPartition(const std::string& aDisk, const std::string& aName) {
    std::filesystem::create_directories(FRoot / "sys" / aDisk / aName);
    std::ofstream(FRoot / "sys" / aDisk / aName / "partition") << "1\n";
  }
  // The device node as an image file of the given bytes (padded to a sector).
  std::string AddImage(const std::string& aNode, std::string aBytes) {
    if (aBytes.size() % 512 != 0) aBytes.resize((aBytes.size() / 512 + 1) * 512, '\0');
    const std::string path = Node(aNode);
    std::ofstream(path, std::ios::binary) << aBytes;
    return path;
  }
  void SetLabel(const std::string& aNode, const std::string& aLabel) { FLabels[Node(aNode)] = aLabel; }
  // Mounts a node at a folder of the fixture (a blank in the name is written
  // \040 in the table, as the kernel does).
  std::string Mount(const std::string& aNode, const std::string& aFolder) {
    const std::filesystem::path point = FRoot / "mnt" / aFolder;
    std::filesystem::create_directories(point);
    std::string escaped;
    for (char c : point.string()) escaped += c == ' ' ? std::string("\\040") : std::string(1, c);
    std::ofstream(FRoot / "mounts", std::ios::app) << Node(aNode) << " " << escaped << " vfat rw 0 0\n";
    return point.string() + "/";
  }
  std::string Node(const std::string& aNode) const { return (FRoot / "dev" / aNode).string(); }
  std::filesystem::path Root() const { return FRoot; }

 private:
  std::filesystem::path FRoot;
  std::map<std::string, std::string> FLabels;
};

}  // namespace mrl::test
