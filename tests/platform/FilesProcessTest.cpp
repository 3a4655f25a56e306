// Guards file replacement that never loses the original, folder listing, and child processes run without a shell.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/Files.h"
#include "platform/Process.h"

namespace mrl {
namespace {

// Tries the file helpers on real folders and the process helper on real programs such as sh, head
// and sleep, so a POSIX system is needed. Each FilesTest gets its own new folder under /tmp, which
// is removed with its contents afterwards. The folder name ends in a slash, so tests simply append
// file names to it. Leftover temporary files are found by listing that folder after a write.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/mrl-files-XXXXXX";
    // mkdtemp writes the final name over the X letters, so tmpl has to be a writable array. A
    // failure here keeps the test body from running.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = std::string(tmpl) + "/";
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::string dir_;
};

TEST_F(FilesTest, AtomicWriteReplacesAndKeepsMode) {
  const std::string path = dir_ + "device.ini";
  AtomicWriteFile(path, "first");
  ::chmod(path.c_str(), 0640);
  // The length 12 counts the zero byte in the middle; without it the text would end at "second".
  // The second write must carry over the 0640 set just before.
  AtomicWriteFile(path, std::string("second\0bytes", 12));
  EXPECT_EQ(ReadFileBytes(path), std::string("second\0bytes", 12));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(ListFiles(dir_), (std::vector<std::string>{"device.ini"}));  // no temporary left
}

TEST_F(FilesTest, AtomicWriteFailureLeavesOriginalAndNoTemporary) {
  // The target is a non-empty folder: the rename cannot happen.
  const std::string target = dir_ + "busy";
  ForceDirectories(target + "/inner");
  AtomicWriteFile(target + "/inner/keep.txt", "original");
  EXPECT_THROW(AtomicWriteFile(target, "new"), std::runtime_error);
  EXPECT_TRUE(DirectoryExists(target));
  EXPECT_EQ(ReadFileBytes(target + "/inner/keep.txt"), "original");
  // ListFiles skips folders, so an empty result means the failed write left no temporary file
  // beside the target.
  EXPECT_TRUE(ListFiles(dir_).empty());
  // A folder that does not exist: nothing is created.
  EXPECT_THROW(AtomicWriteFile(dir_ + "missing/x.ini", "x"), std::runtime_error);
}

TEST_F(FilesTest, ReadMissingFileNamesThePath) {
  try {
    ReadFileBytes(dir_ + "nope.ini");
    // Reached only when the read did not throw.
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("nope.ini"), std::string::npos);
  }
}

TEST_F(FilesTest, ListFilesSortsWithoutCaseAndSkipsFolders) {
  for (const char* name : {"b.ini", "A.ini", "c.INI", "Яблоко.ini", "абв.ini", "a.ini"})
    AtomicWriteFile(dir_ + name, "x");
  ForceDirectories(dir_ + "B-folder");
  ::symlink((dir_ + "b.ini").c_str(), (dir_ + "link.ini").c_str());
  // Names equal without case still have a fixed order, A.ini before a.ini. Case is ignored for
  // Cyrillic too: by plain bytes Яблоко would come before абв. The symbolic link to a file is
  // listed like a file.
  EXPECT_EQ(ListFiles(dir_), (std::vector<std::string>{"A.ini", "a.ini", "b.ini", "c.INI", "link.ini",
                                                       "абв.ini", "Яблоко.ini"}));
  // A missing folder gives an empty list, not an error.
  EXPECT_TRUE(ListFiles(dir_ + "absent").empty());
}

TEST_F(FilesTest, ForceDirectoriesAndChecks) {
  const std::string deep = dir_ + "a/b/c/";
  ForceDirectories(deep);
  ForceDirectories(deep);  // existing is fine
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_FALSE(FileExists(deep));
  AtomicWriteFile(dir_ + "file", "x");
  EXPECT_TRUE(FileExists(dir_ + "file"));
  // A regular file stands where a folder is needed, so the path cannot be made.
  EXPECT_THROW(ForceDirectories(dir_ + "file/sub"), std::runtime_error);
  EXPECT_THROW(ForceDirectories(""), std::runtime_error);
}

TEST(Paths, NameHelpers) {
  EXPECT_EQ(ExtractFilePath("/var/lib/talvomirelon/device.ini"), "/var/lib/talvomirelon/");
  EXPECT_EQ(ExtractFilePath("device.ini"), "");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/var/lib"), "/var/lib/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/var/lib/"), "/var/lib/");
  for (const char* ok : {"device.ini", "{0A1B}.sqlite3", "..x", "журнал.txt"}) EXPECT_TRUE(IsPlainFileName(ok)) << ok;
  // The backslash is refused as well, although Linux allows it in names. Two dots are refused only
  // as the whole name or next to a separator, so ..x passes.
  for (const char* bad : {"", ".", "..", "../x", "a/b", "/abs", "..\\x"}) EXPECT_FALSE(IsPlainFileName(bad)) << bad;
  // The explicit length keeps the zero byte in the view; a plain literal would be just "a".
  EXPECT_FALSE(IsPlainFileName(std::string_view("a\0b", 3)));
}

TEST(Paths, ExecutableAndUserData) {
  const std::string exe = ExecutablePath();
  EXPECT_EQ(exe.front(), '/');
  EXPECT_TRUE(FileExists(exe));
  const char* old = std::getenv("XDG_DATA_HOME");
  // Copied because setenv may invalidate the pointer that getenv returned. The value is put back
  // at the end, since the environment is shared with the other tests of the process.
  const std::string saved = old ? old : "";
  ::setenv("XDG_DATA_HOME", "/srv/data", 1);
  EXPECT_EQ(UserDataDirectory(), "/srv/data");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  const char* home = std::getenv("HOME");
  // A relative XDG_DATA_HOME falls back to a folder under HOME, which can be checked only if HOME
  // is itself an absolute path.
  if (home && home[0] == '/' && std::string(home) != "/") {
    EXPECT_EQ(UserDataDirectory(), std::string(home) + "/.local/share");
  }
  if (old)
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

TEST(RunProcess, ExitCodeAndOutputOfBothStreams) {
  using namespace std::chrono_literals;
  TProcessResult r = RunProcess({"sh", "-c", "echo out; echo err >&2; exit 3"}, 10s);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitCode, 3);
  // Both streams end up in one text, in the order they were written.
  EXPECT_EQ(r.output, "out\nerr\n");
  // Arguments reach the program as they are, with no shell in between.
  r = RunProcess({"printf", "%s|", "a b", "$HOME", "; rm -rf x"}, 10s);
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "a b|$HOME|; rm -rf x|");
}

TEST(RunProcess, OutputIsCapped) {
  using namespace std::chrono_literals;
  TProcessResult r = RunProcess({"head", "-c", "3000000", "/dev/zero"}, 30s);
  // The child writes 3000000 bytes but only 1048576 are kept. Its exit code of 0 shows that the
  // rest is still read: otherwise head would block on a full pipe or fail on a closed one.
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output.size(), 1024u * 1024u);
}

TEST(RunProcess, MissingProgramIsNotStarted) {
  using namespace std::chrono_literals;
  TProcessResult r = RunProcess({"mrl-no-such-program-here"}, 10s);
  EXPECT_FALSE(r.started);
  // The exit code is -1 when no program ran; callers should look at started first.
  EXPECT_EQ(r.exitCode, -1);
  EXPECT_FALSE(RunProcess({}, 10s).started);
  EXPECT_FALSE(RunProcess({"/etc/passwd"}, 10s).started);  // not executable
}

TEST(RunProcess, TimeOutKillsTheChild) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::now();
  TProcessResult r = RunProcess({"sleep", "30"}, 200ms);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timedOut);
  // The bound lies well above 200 ms for slow machines, yet below the 30 seconds the child would
  // sleep.
  EXPECT_LT(took, 20s);  // killed, not waited for
}

}  // namespace
}  // namespace mrl
