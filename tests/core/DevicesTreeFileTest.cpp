// Does the device-tree window file read and write the window's layout (frame keys, devices, nodes), and is a file of the older layout read once and rewritten in it?
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/Config.h"
#include "core/DevicesTreeFile.h"

namespace mrl {
namespace {

namespace fs = std::filesystem;

const TGUID kWindow = StringToGUID("{5A0C3E1F-2B4D-4F60-8A1B-9C2D3E4F5061}");
const TGUID kDeviceA = StringToGUID("{00000001-0000-4000-8000-000000000001}");
const TGUID kChannelA = StringToGUID("{00000001-0000-4000-8000-0000000000C1}");
const TGUID kParameterA = StringToGUID("{00000001-0000-4000-8000-0000000000E1}");
const TGUID kDeviceB = StringToGUID("{00000002-0000-4000-8000-000000000002}");

class DevicesTreeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mrl-trees-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FDir = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(FDir, ec);
  }
  std::string Put(const std::string& aName, const std::string& aText) {
    const std::string path = (FDir / aName).string();
    std::ofstream(path, std::ios::binary) << aText;
    return path;
  }
  static std::string Bytes(const std::string& aPath) {
    std::ifstream in(aPath, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path FDir;
};

// A window file as the tree window saves it: the frame's four keys, the
// devices in tree order, then every node of the tree numbered across devices.
const std::string kWindowFile =
    "\xEF\xBB\xBF[AttachableFrame]\r\n"
    "GUID={5A0C3E1F-2B4D-4F60-8A1B-9C2D3E4F5061}\r\n"
    "Caption=Цех №2\r\n"
    "Width=640\r\n"
    "Height=480.5\r\n"
    "\r\n[Device0]\r\n"
    "GUID={00000001-0000-4000-8000-000000000001}\r\n"
    "\r\n[Device1]\r\n"
    "GUID={00000002-0000-4000-8000-000000000002}\r\n"
    "\r\n[Node0]\r\n"
    "GUID={00000001-0000-4000-8000-000000000001}\r\n"
    "Expanded=1\r\n"
    "\r\n[Node1]\r\n"
    "GUID={00000001-0000-4000-8000-0000000000C1}\r\n"
    "Expanded=0\r\n"
    "\r\n[Node2]\r\n"
    "GUID={00000001-0000-4000-8000-0000000000E1}\r\n"
    "Expanded=0\r\n"
    "\r\n[Node3]\r\n"
    "GUID={00000002-0000-4000-8000-000000000002}\r\n"
    "Expanded=1\r\n"
    "\r\n";

TEST_F(DevicesTreeFileTest, AWindowFileReadsAndWritesTheWindowsLayout) {
  const std::string path = Put(GUIDToString(kWindow) + ".ini", kWindowFile);
  bool old = true;
  const TDevicesTreeFile file = ReadDevicesTreeFile(path, &old);
  EXPECT_FALSE(old);
  EXPECT_EQ(file.GUID, kWindow);
  EXPECT_EQ(file.Caption, "Цех №2");
  EXPECT_EQ(file.Width, 640.0);
  EXPECT_EQ(file.Height, 480.5);
  EXPECT_EQ(file.Devices, (std::vector<TGUID>{kDeviceA, kDeviceB}));
  ASSERT_EQ(file.Nodes.size(), 4u);
  const std::vector<std::pair<TGUID, bool>> nodes = {
      {kDeviceA, true}, {kChannelA, false}, {kParameterA, false}, {kDeviceB, true}};
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    EXPECT_EQ(file.Nodes[i].GUID, nodes[i].first) << i;
    EXPECT_EQ(file.Nodes[i].Expanded, std::optional<bool>(nodes[i].second)) << i;
  }
  // Written back, byte for byte the same file.
  const std::string copy = (FDir / "copy.ini").string();
  WriteDevicesTreeFile(copy, file);
  EXPECT_EQ(Bytes(copy), kWindowFile);
}

TEST_F(DevicesTreeFileTest, MissingAndDamagedKeysKeepTheirDefaults) {
  struct TCase {
    const char* Name;
    std::string Text;
    std::string Caption;
    std::optional<double> Width;
    std::vector<TGUID> Devices;
    std::vector<std::optional<bool>> Expanded;
  };
  const std::string a = GUIDToString(kDeviceA), b = GUIDToString(kDeviceB);
  const std::vector<TCase> cases = {
      // No frame keys at all: the name's GUID, the new window's caption, the design size.
      {"no frame section", "[Device0]\r\nGUID=" + a + "\r\n", kDevicesTreeDefaultCaption, std::nullopt, {kDeviceA}, {}},
      // A width written under a decimal comma still reads.
      {"comma", "[AttachableFrame]\r\nCaption=X\r\nWidth=320,25\r\n", "X", 320.25, {}, {}},
      {"bad width", "[AttachableFrame]\r\nWidth=wide\r\n", kDevicesTreeDefaultCaption, std::nullopt, {}, {}},
      // A section whose GUID names nothing keeps the numbering going; a gap ends it.
      {"bad device", "[Device0]\r\nGUID=junk\r\n[Device1]\r\nGUID=" + b + "\r\n[Device3]\r\nGUID=" + a + "\r\n", kDevicesTreeDefaultCaption,
       std::nullopt, {GUID_NULL, kDeviceB}, {}},
      {"node states", "[Node0]\r\nGUID=" + a + "\r\n[Node1]\r\nExpanded=yes\r\n[Node2]\r\nExpanded=0\r\n",
       kDevicesTreeDefaultCaption, std::nullopt, {}, {std::nullopt, std::nullopt, false}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TDevicesTreeFile file = ReadDevicesTreeFile(Put(GUIDToString(kWindow) + ".ini", c.Text));
    EXPECT_EQ(file.GUID, kWindow);
    EXPECT_EQ(file.Caption, c.Caption);
    EXPECT_EQ(file.Width, c.Width);
    EXPECT_EQ(file.Devices, c.Devices);
    ASSERT_EQ(file.Nodes.size(), c.Expanded.size());
    for (std::size_t i = 0; i < c.Expanded.size(); ++i) EXPECT_EQ(file.Nodes[i].Expanded, c.Expanded[i]) << i;
  }
  // A GUID key names the window even when the file's name says otherwise.
  const TDevicesTreeFile renamed =
      ReadDevicesTreeFile(Put(GUIDToString(kDeviceB) + ".ini", "[AttachableFrame]\r\nGUID=" + GUIDToString(kWindow) + "\r\n"));
  EXPECT_EQ(renamed.GUID, kWindow);
}

TEST_F(DevicesTreeFileTest, TheFolderLoaderRewritesTheOlderLayoutOnce) {
  const std::string old = Put(GUIDToString(kWindow) + ".ini",
                              "[DevicesTree]\r\nCaption=Склад\r\nDevice0=" + GUIDToString(kDeviceB) +
                                  "\r\nDevice1=" + GUIDToString(kDeviceA) + "\r\n");
  const std::string current = Put("{00000000-0000-4000-8000-0000000000FF}.ini", kWindowFile);
  // Names the loader must pass over.
  Put("notes.ini", "[DevicesTree]\r\nCaption=x\r\n");
  Put(GUIDToString(kWindow) + ".ini.bak", "[DevicesTree]\r\nCaption=x\r\n");
  Put("5A0C3E1F-2B4D-4F60-8A1B-9C2D3E4F5061.ini", "[DevicesTree]\r\nCaption=x\r\n");

  std::vector<std::string> errors;
  const std::vector<TDevicesTreeFileEntry> entries = LoadDevicesTreeFiles(FDir.string(), &errors);
  EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].FileName, current);
  EXPECT_EQ(entries[0].File.Caption, "Цех №2");
  EXPECT_EQ(entries[1].FileName, old);
  EXPECT_EQ(entries[1].File.GUID, kWindow);
  EXPECT_EQ(entries[1].File.Caption, "Склад");
  EXPECT_EQ(entries[1].File.Devices, (std::vector<TGUID>{kDeviceB, kDeviceA}));
  EXPECT_EQ(Bytes(old),
            "\xEF\xBB\xBF[AttachableFrame]\r\nGUID=" + GUIDToString(kWindow) + "\r\nCaption=Склад\r\n\r\n[Device0]\r\nGUID=" +
                GUIDToString(kDeviceB) + "\r\n\r\n[Device1]\r\nGUID=" + GUIDToString(kDeviceA) + "\r\n\r\n");
  // The file in the window's layout is left as it was, and a second load
  // changes nothing.
  EXPECT_EQ(Bytes(current), kWindowFile);
  const std::string rewritten = Bytes(old);
  const std::vector<TDevicesTreeFileEntry> again = LoadDevicesTreeFiles(FDir.string());
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[1].File.Devices, entries[1].File.Devices);
  EXPECT_EQ(Bytes(old), rewritten);
}

TEST_F(DevicesTreeFileTest, AnOldFileThatCannotBeRewrittenIsStillRead) {
  const std::string text = "[DevicesTree]\r\nCaption=Склад\r\nDevice0=" + GUIDToString(kDeviceA) + "\r\n";
  const std::string old = Put(GUIDToString(kWindow) + ".ini", text);
  // 0 when the folder could not be written and the file was still read.
  auto load = [&]() -> int {
    std::vector<std::string> errors;
    const std::vector<TDevicesTreeFileEntry> entries = LoadDevicesTreeFiles(FDir.string(), &errors);
    if (entries.size() != 1 || entries[0].File.Devices != std::vector<TGUID>{kDeviceA}) return 1;
    return errors.size() == 1 ? 0 : 2;
  };
  if (::geteuid() != 0) {
    fs::permissions(FDir, fs::perms::owner_read | fs::perms::owner_exec);
    const int result = load();
    fs::permissions(FDir, fs::perms::owner_all);
    EXPECT_EQ(result, 0);
  } else {
    // Root writes anywhere: the load runs as an unprivileged user in a child.
    fs::permissions(FDir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(load());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(Bytes(old), text);
}

}  // namespace
}  // namespace mrl
