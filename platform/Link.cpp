#include "platform/Link.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace mrl {

void PauseUntil(const TDeadline& aDeadline) {
  std::this_thread::sleep_until(aDeadline.At());
}

int PollFd(int aFd, short aEvents, const TDeadline& aDeadline) {
  for (;;) {
    pollfd p{aFd, aEvents, 0};
    const int r = ::poll(&p, 1, aDeadline.RemainingMs());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    return r == 0 ? 0 : p.revents;
  }
}

void TDescriptorLink::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void TDescriptorLink::Purge() { DrainFd(fd_); }

TLinkStatus TDescriptorLink::Write(const uint8_t* aData, std::size_t aSize, const TDeadline& aDeadline) {
  return WriteFd(fd_, aData, aSize, aDeadline);
}

TLinkStatus TDescriptorLink::Read(std::vector<uint8_t>& aBuffer, std::size_t aMax, const TDeadline& aDeadline) {
  return framing_ == TLinkFraming::Stream ? ReadStreamFd(fd_, aBuffer, aMax, aDeadline)
                                          : ReadMessageFd(fd_, aBuffer, aMax, aDeadline);
}

TLinkStatus TDescriptorLink::WriteFd(int aFd, const uint8_t* aData, std::size_t aSize, const TDeadline& aDeadline) {
  if (aFd < 0) return TLinkStatus::Failed;
  const bool message = framing_ == TLinkFraming::Message;
  std::size_t done = 0;
  for (;;) {
    if (!message && done == aSize) return TLinkStatus::Ok;
    // Never blocking, even on a socket whose reads wait in the call.
    ssize_t n = ::send(aFd, aData + done, aSize - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) n = ::write(aFd, aData + done, aSize - done);  // a terminal
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      if (message) return TLinkStatus::Ok;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EPIPE || errno == ECONNRESET) {
      SetError("the peer closed the connection");
      return TLinkStatus::Closed;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      SetError(std::string("write: ") + std::strerror(errno));
      return TLinkStatus::Failed;
    }
    const int ev = PollFd(aFd, POLLOUT, aDeadline);
    if (ev == 0) return TLinkStatus::TimedOut;
    if (ev < 0 || (ev & (POLLERR | POLLNVAL))) {
      SetError("the link refused the write");
      return TLinkStatus::Failed;
    }
    if ((ev & POLLOUT) == 0) {
      SetError("the peer closed the connection");
      return TLinkStatus::Closed;
    }
  }
}

TLinkStatus TDescriptorLink::ReadStreamFd(int aFd, std::vector<uint8_t>& aBuffer, std::size_t aMax,
                                          const TDeadline& aDeadline, bool aReadFirst) {
  if (aFd < 0) return TLinkStatus::Failed;
  if (aMax == 0) return TLinkStatus::Ok;
  // Wait first unless told otherwise: on a request/response link the reply
  // is seldom there yet, so a read before the wait would mostly cost a
  // system call for nothing.
  bool wait = !aReadFirst;
  for (;;) {
    if (wait) {
      const int ev = PollFd(aFd, POLLIN, aDeadline);
      if (ev == 0) {
        NoteTimedOut();
        return TLinkStatus::TimedOut;
      }
      if (ev < 0 || (ev & POLLNVAL)) {
        SetError("poll failed");
        return TLinkStatus::Failed;
      }
      if ((ev & POLLIN) == 0) {
        // Hang-up or error with nothing to read: it reports at once and for
        // ever, so wait out the deadline rather than spin.
        PauseUntil(aDeadline);
        NoteTimedOut();
        return TLinkStatus::TimedOut;
      }
    }
    wait = true;
    uint8_t chunk[1024];
    const std::size_t want = aMax < sizeof chunk ? aMax : sizeof chunk;
    const ssize_t n = ::read(aFd, chunk, want);
    if (n > 0) {
      aBuffer.insert(aBuffer.end(), chunk, chunk + n);
      return TLinkStatus::Ok;
    }
    if (n == 0 && !terminal_) {
      SetError("the peer closed the connection");
      return TLinkStatus::Closed;
    }
    if (n == 0) {
      // A terminal in raw mode (VMIN 0) reads 0 when nothing is there.
      if (aDeadline.Expired()) {
        NoteTimedOut();
        return TLinkStatus::TimedOut;
      }
      continue;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    if (errno == EIO) {
      // A pty whose other end is gone reads EIO; a serial adapter pulled out too.
      SetError("the line hung up");
      return TLinkStatus::Closed;
    }
    SetError(std::string("read: ") + std::strerror(errno));
    return TLinkStatus::Failed;
  }
}

TLinkStatus TDescriptorLink::ReadMessageFd(int aFd, std::vector<uint8_t>& aBuffer, std::size_t aMax,
                                           const TDeadline& aDeadline) {
  if (aFd < 0) return TLinkStatus::Failed;
  for (;;) {
    const std::size_t at = aBuffer.size();
    aBuffer.resize(at + aMax);
    const ssize_t n = ::recv(aFd, aBuffer.data() + at, aMax, MSG_TRUNC);
    if (n >= 0) {
      if (static_cast<std::size_t>(n) > aMax) {
        aBuffer.resize(at);
        SetError("a message longer than its buffer");
        return TLinkStatus::Oversize;
      }
      aBuffer.resize(at + static_cast<std::size_t>(n));
      if (n == 0 && framing_ == TLinkFraming::Message) {
        // SOCK_SEQPACKET gives 0 at the peer's close; an empty datagram is
        // no reply of any protocol here either.
        int type = 0;
        socklen_t len = sizeof type;
        if (::getsockopt(aFd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_SEQPACKET) {
          SetError("the peer closed the connection");
          return TLinkStatus::Closed;
        }
      }
      return TLinkStatus::Ok;
    }
    aBuffer.resize(at);
    if (errno == EINTR) continue;
    if (errno == ECONNREFUSED) {
      // A datagram peer with nothing bound: the ICMP error of an earlier send.
      SetError("the peer refused the datagram");
      return TLinkStatus::Closed;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      SetError(std::string("recv: ") + std::strerror(errno));
      return TLinkStatus::Failed;
    }
    const int ev = PollFd(aFd, POLLIN, aDeadline);
    if (ev == 0) {
      NoteTimedOut();
      return TLinkStatus::TimedOut;
    }
    if (ev < 0 || (ev & POLLNVAL)) return TLinkStatus::Failed;
    if ((ev & POLLIN) == 0 && (ev & (POLLHUP | POLLERR))) {
      if (ev & POLLERR) continue;  // the pending error is read by recv
      SetError("the peer closed the connection");
      return TLinkStatus::Closed;
    }
  }
}

void TDescriptorLink::DrainFd(int aFd) {
  if (aFd < 0) return;
  // Bounded: a peer that floods cannot keep us here.
  uint8_t chunk[1024];
  for (int i = 0; i < 256; ++i) {
    const ssize_t n = ::recv(aFd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOTSOCK) {
      const ssize_t r = ::read(aFd, chunk, sizeof chunk);
      if (r > 0) continue;
    }
    break;
  }
}

bool MakeSocketPair(TLinkFraming aFraming, int& aOurs, int& aTheirs) {
  int fds[2];
  const int type = aFraming == TLinkFraming::Stream ? SOCK_STREAM : SOCK_SEQPACKET;
  if (::socketpair(AF_UNIX, type | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds) != 0) return false;
  aOurs = fds[0];
  aTheirs = fds[1];
  return true;
}

}  // namespace mrl
