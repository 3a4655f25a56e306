// Guards the removable-drive layer: which block devices are listed and under which root, labels from real file-system images, mount-table lines, and raw reads that only ever read whole sectors inside the buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "platform/RemovableDrives.h"
#include "support/DriveFixture.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

TEST(RemovableDrives, ListsRemovableNodesByMountPointOrDevice) {
  test::TDriveFixture world;
  world.AddDisk("sda", false);  // a fixed disk is never listed
  world.AddImage("sda", "system");
  world.AddDisk("mmcblk0", true);
  world.AddPartition("mmcblk0", "mmcblk0p1");
  world.AddImage("mmcblk0p1", "card");
  world.SetLabel("mmcblk0p1", "12345678");
  const std::string point = world.Mount("mmcblk0p1", "card one");
  world.AddDisk("sdb", true);  // a raw card: no file system, no mount
  world.AddImage("sdb", "12345678 raw card");
  world.AddDisk("sdc", true);  // an empty reader: nothing to read
  const std::vector<TRemovableDrive> drives = GetRemovableDrives();
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].Root, point);
  EXPECT_EQ(drives[0].Label, "12345678");
  EXPECT_EQ(drives[0].Device, world.Node("mmcblk0p1"));
  EXPECT_EQ(drives[1].Root, world.Node("sdb"));
  EXPECT_EQ(drives[1].Label, "");
}

TEST(RemovableDrives, LabelsComeFromTheFileSystem) {
  test::TDriveFixture world;
  const std::string image = world.Node("card.img");
  const TProcessResult made = RunProcess({"/sbin/mkfs.vfat", "-C", "-n", "12345678", image, "1024"}, 30s);
  if (!made.started && std::getenv("CI") == nullptr) GTEST_SKIP() << "mkfs.vfat (dosfstools) is not installed";
  ASSERT_EQ(made.exitCode, 0) << made.output;
  EXPECT_EQ(ReadVolumeLabel(image), "12345678");
  EXPECT_EQ(ReadVolumeLabel(world.AddImage("blank.img", std::string(4096, '\0'))), "");
  EXPECT_EQ(ReadVolumeLabel(world.Node("missing.img")), "");
}

TEST(RemovableDrives, MountLines) {
  struct TCase {
    std::string Line;
    bool Ok;
    std::string Device, Point;
  };
  const std::vector<TCase> cases = {
      {"/dev/mmcblk0p1 /media/user/12345678 vfat rw,nosuid 0 0", true, "/dev/mmcblk0p1", "/media/user/12345678"},
      {"/dev/sdb1 /media/a\\040b\\011c vfat rw 0 0", true, "/dev/sdb1", "/media/a b\tc"},
      {"  /dev/sdb1\t/mnt  ext4 rw 0 0", true, "/dev/sdb1", "/mnt"},
      {"/dev/sdb1 /mnt\\", true, "/dev/sdb1", "/mnt\\"},
      {"/dev/sdb1 relative vfat", false, "", ""},
      {"/dev/sdb1", false, "", ""},
      {"# comment /x", false, "", ""},
      {"/dev/sdb1 /a\\000b vfat", false, "", ""},
      {"", false, "", ""},
  };
  for (const TCase& c : cases) {
    std::string device, point;
    EXPECT_EQ(ParseMountLine(c.Line, device, point), c.Ok) << c.Line;
    if (c.Ok) {
      EXPECT_EQ(device, c.Device) << c.Line;
      EXPECT_EQ(point, c.Point) << c.Line;
    }
  }
}

TEST(RemovableDrives, RawReadsAreWholeSectorsInsideTheBuffer) {
  test::TDriveFixture world;
  std::string bytes(2048, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i / 512 + 'A');
  const std::string node = world.AddImage("sdb", bytes);
  std::vector<uint8_t> buffer(1024);
  struct TCase {
    int64_t Offset;
    std::size_t Count;
    std::size_t Buffer;
    bool Ok;
  };
  const std::vector<TCase> cases = {
      {0, 512, 1024, true},    {512, 1024, 1024, true}, {1536, 512, 1024, true},
      {1536, 1024, 1024, false},  // past the end: a short read is a failure
      {100, 512, 1024, false},    // not a sector boundary
      {0, 500, 1024, false},      // not whole sectors
      {0, 1024, 512, false},      // more than the buffer
      {-512, 512, 1024, false},   {0, 0, 1024, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ReadRemovableDrive(node, c.Offset, c.Count, buffer.data(), c.Buffer), c.Ok)
        << c.Offset << " " << c.Count << " " << c.Buffer;
    if (c.Ok) EXPECT_EQ(buffer[0], static_cast<uint8_t>(c.Offset / 512 + 'A'));
  }
  int handle = OpenRemovableDrive(node);
  ASSERT_NE(handle, kInvalidDriveHandle);
  CloseRemovableDrive(handle);
  EXPECT_EQ(handle, kInvalidDriveHandle);
  // Not a device or an image: refused.
  EXPECT_EQ(OpenRemovableDrive(world.Node("missing")), kInvalidDriveHandle);
  std::filesystem::create_directories(world.Node("folder"));
  EXPECT_FALSE(ReadRemovableDrive(world.Node("folder"), 0, 512, buffer.data(), buffer.size()));
  // A mount point reads its device.
  const std::string point = world.Mount("sdb", "card");
  EXPECT_TRUE(ReadRemovableDrive(point, 512, 512, buffer.data(), buffer.size()));
  EXPECT_EQ(buffer[0], 'B');
}

}  // namespace
}  // namespace mrl
