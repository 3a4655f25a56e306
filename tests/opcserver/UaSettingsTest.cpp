// Does "opcua.ini" read as written, keep its defaults for what is missing or unreadable, and leave "opcserver.ini" alone?
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "opcserver/OPCServer.h"
#include "opcserver/uaserver/UaSettings.h"

namespace mrl::uasettings {
namespace {

namespace fs = std::filesystem;
using ua::TUaSettings;

// Gives each test a directory of its own under the temporary path, named by the process id so that
// parallel runs do not meet, and removes it afterwards.
class UaSettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mrl-uasettings-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* aName) const { return (dir_ / aName).string(); }
  // Binary mode keeps the \r\n as written on any platform. The stream is a temporary, so the file
  // is closed and complete when the statement ends.
  void Write(const char* aName, const std::string& aText) const { std::ofstream(Path(aName), std::ios::binary) << aText; }
  std::string Read(const char* aName) const {
    std::ifstream in(Path(aName), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path dir_;
};

TEST_F(UaSettingsFile, ReadsWhatIsWrittenAndTheDefaultsOfWhatIsNot) {
  struct Case {
    const char* Name;
    const char* Text;
    TUaSettings Expected;
  };
  // The second half of each row holds Active, the port, the modes and AllowAnonymous. A value that
  // cannot be used falls back to its own default, as 70000 does to 4840, while 0 is kept. Any
  // number but zero, such as 2, may switch Active on.
  const Case cases[] = {
      {"no file", nullptr, {false, 4840, ua::umSignAndEncrypt, false}},
      {"all keys", "[OPCUA]\r\nActive=1\r\nPort=4841\r\nSecurityModes=None,SignAndEncrypt\r\nAllowAnonymous=1\r\n",
       {true, 4841, ua::umNone | ua::umSignAndEncrypt, true}},
      {"any case and blanks", "[opcua]\r\nactive=2\r\nSecurityModes= sign , none\r\n",
       {true, 4840, ua::umNone | ua::umSign, false}},
      // A port no socket can take, or a list of nothing known, is not half-used.
      {"port out of range", "[OPCUA]\r\nPort=70000\r\n", {false, 4840, ua::umSignAndEncrypt, false}},
      {"any free port", "[OPCUA]\r\nPort=0\r\n", {false, 0, ua::umSignAndEncrypt, false}},
      {"negative port", "[OPCUA]\r\nPort=-1\r\n", {false, 4840, ua::umSignAndEncrypt, false}},
      {"no known mode", "[OPCUA]\r\nSecurityModes=Basic128,\r\n", {false, 4840, ua::umSignAndEncrypt, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Clears what the row before wrote; a missing file is no error here.
    fs::remove(Path("opcua.ini"));
    if (c.Text != nullptr) Write("opcua.ini", c.Text);
    EXPECT_EQ(ua::LoadUaSettings(Path("opcua.ini")), c.Expected);
  }
}

TEST_F(UaSettingsFile, SavesItsOwnFileAndTheSwitchesKeepTheirs) {
  // Compared byte for byte after a load and a save, so the order of the keys and the blank line at
  // the end matter.
  const std::string switches = "[OPCServer]\r\nDA2Active=1\r\nHDAActive=0\r\nAEActive=1\r\nSPActive=1\r\n\r\n";
  Write("opcserver.ini", switches);
  const TUaSettings s{true, 14840, ua::umSign | ua::umSignAndEncrypt, true};
  ua::SaveUaSettings(Path("opcua.ini"), s);
  EXPECT_EQ(Read("opcua.ini"), "[OPCUA]\r\nActive=1\r\nPort=14840\r\nSecurityModes=Sign,SignAndEncrypt\r\nAllowAnonymous=1\r\n\r\n");
  EXPECT_EQ(ua::LoadUaSettings(Path("opcua.ini")), s);
  // The object model's file still has its four keys and nothing else.
  opc::LoadOPCServerSettings(Path("opcserver.ini"));
  opc::SaveOPCServerSettings(Path("opcserver.ini"));
  EXPECT_EQ(Read("opcserver.ini"), switches);
  // These settings are shared by the whole process, so the defaults are put back for the tests
  // that follow.
  opc::OPCServerSettings() = {};
}

}  // namespace
}  // namespace mrl::uasettings
