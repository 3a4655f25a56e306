// Is the single-instance lock taken once per name on the machine, freed with its holder, and reported with the program's texts?
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <memory>

#include "core/LanguageManager.h"
#include "widgets/ShellTexts.h"
#include "shell/SingleInstance.h"

namespace mrl {
namespace {

// Takes the lock twice in one process, then in two processes, then checks the messages for its
// results. Both lock tests build the name with TestName(), whose process id keeps test binaries
// running side by side off each other's lock. The second test forks a child that holds the lock
// and reports through a pipe, so the parent's attempts come in a known order.
std::string TestName() { return "test-" + std::to_string(::getpid()); }

TEST(SingleInstanceLock, SecondLockOfOneNameIsRefusedUntilTheFirstGoes) {
  auto first = std::make_unique<TSingleInstanceLock>(TestName());
  EXPECT_EQ(first->Result(), TSingleInstanceResult::Created);
  TSingleInstanceLock second(TestName());
  EXPECT_EQ(second.Result(), TSingleInstanceResult::AlreadyExists);
  // The refused second lock is still alive here, so the third attempt also shows that a refused
  // object doesn't hold the name.
  first.reset();
  TSingleInstanceLock third(TestName());
  EXPECT_EQ(third.Result(), TSingleInstanceResult::Created);
}

TEST(SingleInstanceLock, AnotherProcessSeesTheLockAndItIsFreedWhenTheHolderDies) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Built before the fork: the child has another process id, so calling TestName() there would
  // give a different name.
  const std::string name = TestName();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TSingleInstanceLock lock(name);
    const char c = lock.Result() == TSingleInstanceResult::Created ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();  // killed by the parent; the lock is never released by code
    ::_exit(0);
  }
  char c = 0;
  // Blocks until the child has tried the lock, so the parent can't take the name first.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  {
    TSingleInstanceLock second(name);
    EXPECT_EQ(second.Result(), TSingleInstanceResult::AlreadyExists);
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  TSingleInstanceLock after(name);
  EXPECT_EQ(after.Result(), TSingleInstanceResult::Created);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST(SingleInstanceLock, TextsOfTheTwoFailures) {
  RegisterShellTexts();
  TLanguageManager::GetInstance().SetRussianLanguage();
  EXPECT_EQ(SingleInstanceLockText(TSingleInstanceResult::AlreadyExists, 0),
            "Мьютекс программы существует!\nЕдиновременно на одном компьютере может быть запущена только одна копия "
            "Talvo Mirelon!");
  // The second argument is the error number put into the text: 24 gives "(ошибка: 24)".
  EXPECT_EQ(SingleInstanceLockText(TSingleInstanceResult::Failed, 24),
            "Не удалось создать мьютекс процесса (ошибка: 24)!\nЕдиновременно на одном компьютере может быть запущена "
            "только одна копия Talvo Mirelon!");
  EXPECT_EQ(SingleInstanceLockText(TSingleInstanceResult::Created, 0), "");
}

}  // namespace
}  // namespace mrl
