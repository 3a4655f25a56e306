// Guards the MRLService run: it reports its portable configuration folder, runs, shrugs off the user signals and stops cleanly on SIGTERM, SIGINT and SIGHUP.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <string>

#include "platform/Files.h"
#include "support/StationProcess.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

const std::string kBinary = MRL_BINARY_DIR "/service/MRLService";

TEST(RunTest, PortableServiceReportsItsFolderAndStopsOnSignals) {
  const std::string expectedFolder = ExtractFilePath(kBinary) + "talvomirelon/";
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    TStationProcess service(kBinary, {"-portable", "-bogus"});
    ASSERT_TRUE(service.Started()) << kBinary;

    std::string line;
    ASSERT_TRUE(service.WaitForLine("configuration folder", 20s, line)) << service.Output();
    const std::string prefix = "MRLService: configuration folder ";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const std::string folder = line.substr(prefix.size());
    EXPECT_EQ(folder, expectedFolder);
    EXPECT_TRUE(DirectoryExists(folder)) << folder;

    // These must end nothing: were they to, the status below would say so.
    service.Signal(SIGUSR1);
    service.Signal(SIGUSR2);
    service.Signal(sig);
    int status = 0;
    // The station promises an end within 5 s of a stop signal, however loaded the machine.
    ASSERT_TRUE(service.WaitForExit(5s, status)) << "still running 5 s after the signal";
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << service.Errors();
    EXPECT_NE(service.Output().find("MRLService: stopped"), std::string::npos) << service.Output();
    EXPECT_NE(service.Errors().find("\"-bogus\""), std::string::npos) << service.Errors();
  }
}

}  // namespace
}  // namespace mrl
