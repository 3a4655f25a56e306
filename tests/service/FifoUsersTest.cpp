// Does MRLService refuse a FIFO as users.ini at once, naming the path, instead of waiting for a writer that never comes?
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "support/StationProcess.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

TEST(FifoUsers, AFifoAsUsersIniEndsTheStartWithAClearError) {
  TStationFolder folder;
  const std::string users = (folder.Config() / "users.ini").string();
  ASSERT_EQ(::mkfifo(users.c_str(), 0600), 0);
  TStationProcess station(folder.Binary(), {"-portable"});
  ASSERT_TRUE(station.Started());
  int status = 0;
  const bool ended = station.WaitForExit(20s, status);
  if (!ended) station.Signal(SIGKILL);
  ASSERT_TRUE(ended) << "the start waited on the FIFO";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_NE(station.Errors().find(users), std::string::npos) << station.Errors();
  EXPECT_NE(station.Errors().find("not a regular file"), std::string::npos) << station.Errors();
}

}  // namespace
}  // namespace mrl
