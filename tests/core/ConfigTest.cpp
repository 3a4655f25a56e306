// Guards the configuration folder: its place (portable or not), its creation and its subfolders.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/Config.h"
#include "platform/Files.h"

namespace mrl {
namespace {

// The portable flag and the folder override are process-wide, so TearDown() puts the flag back and
// clears the override for the next test. The process id in base_ keeps test processes running at
// the same time out of each other's folders.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = std::string(MRL_BINARY_DIR) + "/tests/config-test-" + std::to_string(::getpid());
    root_ = base_ + "/cfg";
    saved_ = IsPortable();
  }
  void TearDown() override {
    SetConfigDirectoryOverride("");
    SetPortable(saved_);
    std::filesystem::remove_all(base_);
  }
  std::string base_, root_;
  bool saved_ = false;
};

// Setting the override creates nothing; the folder appears when ConfigDirectory() is first asked
// for it. Returned paths end in a slash, so callers can append a file name directly.
TEST_F(ConfigTest, OverriddenFolderAndSubfoldersAreCreated) {
  SetConfigDirectoryOverride(root_);
  EXPECT_FALSE(DirectoryExists(root_));
  EXPECT_EQ(ConfigDirectory(), root_ + "/");
  EXPECT_TRUE(DirectoryExists(root_));
  EXPECT_EQ(ConfigSubdirectory("devices"), root_ + "/devices/");
  EXPECT_TRUE(DirectoryExists(root_ + "/devices"));
  // A second call finds what the first made.
  EXPECT_EQ(ConfigSubdirectory("devices"), root_ + "/devices/");
}

// A subfolder must be one plain name: empty, dot and slash-containing names are refused with an
// exception.
TEST_F(ConfigTest, SubfolderNamesStayInsideTheFolder) {
  SetConfigDirectoryOverride(root_);
  for (const char* bad : {"", ".", "..", "../etc", "a/b", "/tmp"})
    EXPECT_THROW(ConfigSubdirectory(bad), std::invalid_argument) << bad;
}

TEST_F(ConfigTest, PortableFolderSitsNextToTheExecutable) {
  SetPortable(true);
  EXPECT_TRUE(IsPortable());
  const std::string expected = ExtractFilePath(ExecutablePath()) + "talvomirelon/";
  EXPECT_EQ(ConfigDirectory(), expected);
  EXPECT_TRUE(DirectoryExists(expected));
}

// The override is given with a trailing slash here and without one above; both must come back with
// exactly one.
TEST_F(ConfigTest, OverrideWinsOverPortable) {
  SetPortable(true);
  SetConfigDirectoryOverride(root_ + "/");
  EXPECT_EQ(ConfigDirectory(), root_ + "/");
}

}  // namespace
}  // namespace mrl
