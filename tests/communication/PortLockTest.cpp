// The port lock keeps threads and processes apart per resource, survives a holder that died, and names its files safely.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/PortLock.h"
#include "support/TalvoSimulator.h"
#include "platform/Files.h"

namespace mrl {
namespace {

using namespace std::chrono_literals;

// The hooks set in these tests capture locals of the test body by reference, so TearDown clears
// the hook before a later test could call into a dead frame.
class PortLock : public ::testing::Test {
 protected:
  test::TTempLockFolder folder;
  void TearDown() override { SetExchangeLockContendedHook({}); }
};

TEST_F(PortLock, FileNamesKeepEveryIdentifierApartAndInsideTheFolder) {
  EXPECT_EQ(ExchangeLockFileName("COM3"), "MRL_COM3");
  EXPECT_NE(ExchangeLockFileName("COM3"), ExchangeLockFileName("com3"));
  EXPECT_EQ(ExchangeLockFileName("/dev/ttyUSB0"), "MRL_%2Fdev%2FttyUSB0");
  // The dots stay but the slash is escaped, so the result is a single file name and cannot climb
  // out of the folder.
  EXPECT_EQ(ExchangeLockFileName("../x"), "MRL_..%2Fx");
  EXPECT_EQ(ExchangeLockFileName("UDP_10.0.0.1:1337"), "MRL_UDP_10.0.0.1%3A1337");
  // An escape character of its own cannot be mistaken for an escape.
  EXPECT_NE(ExchangeLockFileName("%2F"), ExchangeLockFileName("/"));
  // The two differ only in their 300th character. Names are limited to 200, so simply cutting them
  // would give both resources the same lock file.
  const std::string longA(300, 'a');
  const std::string longB = std::string(299, 'a') + "b";
  EXPECT_LE(ExchangeLockFileName(longA).size(), 200u);
  EXPECT_NE(ExchangeLockFileName(longA), ExchangeLockFileName(longB));
  for (const std::string& id : {std::string("/dev/pts/3"), longA, std::string("a\nb\\c")})
    EXPECT_TRUE(IsPlainFileName(ExchangeLockFileName(id))) << id;

  EXPECT_EQ(ExchangeLockDirectory(), folder.Path() + "/");
  // Taking the lock is what creates the file, so its presence is checked while the lock is held.
  TExchangeMutexHandle h = LockExchangeMutex("/dev/pts/99");
  EXPECT_TRUE(FileExists(folder.Path() + "/MRL_%2Fdev%2Fpts%2F99"));
  UnlockExchangeMutex(h);
}

TEST_F(PortLock, UsbPathHash) {
  EXPECT_EQ(ExchangePathHash("abc"), 100387);
  EXPECT_EQ(ExchangePathHash(""), 0);
  // Long paths wrap into negative numbers.
  EXPECT_LT(ExchangePathHash("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/0003:3412:0001.0004/hidraw/hidraw3"),
            INT32_MAX);
}

TEST_F(PortLock, DefaultFolderIsSharedAndUsable) {
  SetExchangeLockDirectoryOverride("");
  const std::string chosen = ExchangeLockDirectory();
  // Has to stop the test here, since back() on an empty string is undefined.
  ASSERT_FALSE(chosen.empty());
  EXPECT_EQ(chosen.back(), '/');
  EXPECT_TRUE(DirectoryExists(chosen));
  // Creating a lock file in a directory takes both write and search permission.
  EXPECT_EQ(::access(chosen.c_str(), W_OK | X_OK), 0);
  SetExchangeLockDirectoryOverride(folder.Path());
}

TEST_F(PortLock, ThreadsTakeTurnsAndTheOwnerReenters) {
  // Recursive for its owner.
  TExchangeMutexHandle outer = LockExchangeMutex("COM7");
  // Each successful lock needs its own unlock: after the inner release the owner still holds COM7
  // once.
  TExchangeMutexHandle inner = LockExchangeMutex("COM7");
  EXPECT_EQ(outer, inner);
  UnlockExchangeMutex(inner);
  // Still held once: another thread cannot have it, but another name is free.
  auto other = std::async(std::launch::async, [] {
    // Differs from the held name only in case, so it counts as another resource and is free at
    // once.
    TExchangeLock lock("com7");
    return true;
  });
  ASSERT_EQ(other.wait_for(10s), std::future_status::ready);
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    TExchangeLock lock("COM7");
    taken = true;
  });
  // A release by a thread that does not own the lock does nothing.
  std::thread([outer] { UnlockExchangeMutex(outer); }).join();
  // Holds however far the waiter has got, because it can set the flag only after the owner's last
  // release.
  EXPECT_FALSE(taken.load());
  UnlockExchangeMutex(outer);
  waiter.join();
  EXPECT_TRUE(taken.load());

  // Many threads, one resource: never two inside at once.
  std::atomic<int> inside{0}, most{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        TExchangeLock lock("COM8");
        const int now = ++inside;
        int seen = most.load();
        // Raises the recorded maximum. A failed exchange reloads seen, so the loop ends once this
        // thread has stored its value or another has stored one at least as high.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Gives the other threads a chance to run while this one is inside, which would expose an
        // overlap.
        std::this_thread::yield();
        --inside;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1);
}

// A child process that takes the lock, says so on a pipe, and holds it until
// told (or killed).
struct TLockingChild {
  // Positive in the parent while there is a child to kill and reap; -1 if a pipe or the fork
  // failed, or after Kill().
  pid_t Pid = -1;
  int ToChild[2] = {-1, -1};
  int FromChild[2] = {-1, -1};

  // The child runs entirely inside this constructor and leaves through _exit, so it never returns
  // into the test or runs the parent's destructors. A failed pipe leaves Pid at -1, which the
  // tests assert on.
  explicit TLockingChild(const std::string& aResource) {
    if (::pipe(ToChild) != 0 || ::pipe(FromChild) != 0) return;
    Pid = ::fork();
    if (Pid == 0) {
      TExchangeMutexHandle h = LockExchangeMutex(aResource);
      char c = 'L';
      (void)!::write(FromChild[1], &c, 1);
      (void)!::read(ToChild[0], &c, 1);
      UnlockExchangeMutex(h);
      c = 'U';
      (void)!::write(FromChild[1], &c, 1);
      ::_exit(0);
    }
  }
  ~TLockingChild() {
    if (Pid > 0) {
      ::kill(Pid, SIGKILL);
      ::waitpid(Pid, nullptr, 0);
    }
    for (int fd : {ToChild[0], ToChild[1], FromChild[0], FromChild[1]})
      if (fd >= 0) ::close(fd);
  }
  // Blocks until the child reports: 'L' once it holds the lock, 'U' once it has released it. Gives
  // 0 if no byte could be read.
  char Next() {
    char c = 0;
    return ::read(FromChild[0], &c, 1) == 1 ? c : 0;
  }
  // The child waits for one byte and ignores its value.
  void Release() {
    char c = 'R';
    (void)!::write(ToChild[1], &c, 1);
  }
  // SIGKILL leaves the child no chance to unlock. Waiting for it ensures the process is gone on
  // return, and resetting Pid keeps the destructor from signalling a reaped process.
  void Kill() {
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, nullptr, 0);
    Pid = -1;
  }
};

// The order matters: 'L' proves the child has the lock before the waiter starts, and the hook
// proves the waiter met a held lock before the flag is checked.
TEST_F(PortLock, AnotherProcessHoldingTheLockMakesUsWait) {
  TLockingChild child("/dev/ttyS5");
  ASSERT_GT(child.Pid, 0);
  ASSERT_EQ(child.Next(), 'L');

  std::promise<void> contended;
  SetExchangeLockContendedHook([&](const std::string& id) {
    // A promise accepts one value only, so this relies on the hook firing once for the wait.
    if (id == "/dev/ttyS5") contended.set_value();
  });
  std::atomic<bool> taken{false};
  std::thread waiter([&] {
    TExchangeLock lock("/dev/ttyS5");
    taken = true;
  });
  ASSERT_EQ(contended.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_FALSE(taken.load());  // the child still holds it
  child.Release();
  waiter.join();
  EXPECT_TRUE(taken.load());
  // The waiter may get in before the child has written this byte; the blocking read covers that
  // gap.
  EXPECT_EQ(child.Next(), 'U');
}

TEST_F(PortLock, ALockWhoseHolderDiedIsTakenOver) {
  TLockingChild child("COM9");
  ASSERT_GT(child.Pid, 0);
  ASSERT_EQ(child.Next(), 'L');
  std::promise<void> contended;
  SetExchangeLockContendedHook([&](const std::string&) { contended.set_value(); });
  auto waiter = std::async(std::launch::async, [] {
    TExchangeLock lock("COM9");
    return true;
  });
  ASSERT_EQ(contended.get_future().wait_for(10s), std::future_status::ready);
  // Killed only after the waiter has reported contention, so the takeover happens during a wait
  // and not on a fresh attempt.
  child.Kill();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());
}

// With a folder that does not exist, locking still yields a handle, and threads of this process
// still exclude each other.
TEST_F(PortLock, AnUnwritableFolderStillKeepsThreadsApart) {
  SetExchangeLockDirectoryOverride(folder.Path() + "/missing/deeper");
  TExchangeMutexHandle h = LockExchangeMutex("COM10");
  ASSERT_NE(h, nullptr);
  auto other = std::async(std::launch::async, [] {
    TExchangeLock lock("COM10");
    return true;
  });
  // A timeout here means the other thread is still waiting; the release below must then let it
  // through.
  EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout);
  UnlockExchangeMutex(h);
  EXPECT_EQ(other.wait_for(10s), std::future_status::ready);
  SetExchangeLockDirectoryOverride(folder.Path());
}

}  // namespace
}  // namespace mrl
