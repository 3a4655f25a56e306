#pragma once
// The machine-wide single-instance lock of the desktop program: a Unix socket
// bound to a name in the abstract namespace. The kernel frees the name when
// the process ends, however it ends; every user of the machine sees it.
#include <string>

namespace mrl {

inline constexpr const char* SingleInstanceLockName = "Global\\TalvoMirelon";

enum class TSingleInstanceResult { Created, AlreadyExists, Failed };

class TSingleInstanceLock {
 public:
  explicit TSingleInstanceLock(const std::string& aName = SingleInstanceLockName);
  ~TSingleInstanceLock();
  TSingleInstanceLock(const TSingleInstanceLock&) = delete;
  TSingleInstanceLock& operator=(const TSingleInstanceLock&) = delete;

  TSingleInstanceResult Result() const { return result_; }
  int Error() const { return error_; }  // errno of a failure

 private:
  int fd_ = -1;
  TSingleInstanceResult result_ = TSingleInstanceResult::Failed;
  int error_ = 0;
};

// The start-up text for a lock that was not created (two lines); empty for a
// created one.
std::string SingleInstanceLockText(TSingleInstanceResult aResult, int aError);

}  // namespace mrl
