#pragma once
// A test process in a network namespace of its own: programs that listen on
// fixed ports (and the desktop's machine-wide single-instance lock) meet no
// other copy running on this machine.
#include <gtest/gtest.h>

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace mrl::test {

inline bool CIRun() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// The desktop's single-instance lock (an abstract socket name) and the
// servers' fixed ports belong to the network namespace: one of its own keeps
// other copies out. Needs root; elsewhere the test shares the machine's. Its
// loopback starts down and is brought up for the peers.
inline void OwnNetworkNamespace() {
  if (::unshare(CLONE_NEWNET) != 0) {
    if (CIRun()) ADD_FAILURE() << "cannot make a network namespace: " << std::strerror(errno);
    return;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (fd < 0 || ::ioctl(fd, SIOCGIFFLAGS, &request) != 0) {
    ADD_FAILURE() << "no loopback interface: " << std::strerror(errno);
  } else {
    request.ifr_flags |= IFF_UP;
    if (::ioctl(fd, SIOCSIFFLAGS, &request) != 0) ADD_FAILURE() << "loopback stays down: " << std::strerror(errno);
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace mrl::test
