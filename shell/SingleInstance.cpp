/*
 * Claims a name in the abstract socket namespace by binding it, so a second process that binds the
 * same name is refused. The constructor makes the one attempt and stores its outcome; the
 * destructor closes the socket, which gives the name up.
 */
#include "shell/SingleInstance.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "widgets/ShellTexts.h"

namespace mrl {

TSingleInstanceLock::TSingleInstanceLock(const std::string& aName) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Abstract namespace: a leading NUL, then the name (cut to the room there is).
  const std::string name = "TalvoMirelon:" + aName;
  const std::size_t length = std::min(name.size(), sizeof(address.sun_path) - 1);
  std::memcpy(address.sun_path + 1, name.data(), length);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    error_ = errno;
    return;
  }
  // The size marks where the name ends, because zero bytes count in abstract names. The default
  // name gives 32 characters, so with a two-byte family the size is 2 + 1 + 32 = 35.
  const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), size) == 0) {
    result_ = TSingleInstanceResult::Created;
    return;
  }
  // Saved before close, which may change errno.
  error_ = errno;
  result_ = error_ == EADDRINUSE ? TSingleInstanceResult::AlreadyExists : TSingleInstanceResult::Failed;
  ::close(fd_);
  fd_ = -1;
}

TSingleInstanceLock::~TSingleInstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SingleInstanceLockText(TSingleInstanceResult aResult, int aError) {
  switch (aResult) {
    case TSingleInstanceResult::Created: return {};
    case TSingleInstanceResult::AlreadyExists: return LoadResString(rsMutexExists) + "\n" + LoadResString(rsSingleCopyOnly);
    case TSingleInstanceResult::Failed: break;
  }
  return FormatText(rsMutexCreateFailed, aError) + "\n" + LoadResString(rsSingleCopyOnly);
}

}  // namespace mrl
