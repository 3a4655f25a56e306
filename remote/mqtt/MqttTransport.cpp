/*
 * Carries bytes over a TCP link, optionally through TLS, and lets other threads interrupt the
 * waits through an eventfd. Open connects and runs the handshake; after that Write and
 * ReadAvailable try the transfer first, and the handshake, Write and Wait share PollSocket, which
 * watches the socket and the eventfd together. Abort sets a flag that nothing here clears, so an
 * aborted object stays aborted, while a plain Wake leaves the link usable.
 */
#include "remote/mqtt/MqttTransport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace mrl {

// The descriptor is non-blocking so that DrainWake can read until nothing is left. If eventfd
// fails, wake_ is -1, which poll ignores and the other users test for.
TMQTTTransport::TMQTTTransport() { wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

TMQTTTransport::~TMQTTTransport() {
  Close({});
  if (wake_ >= 0) ::close(wake_);
}

// Wakes add up in the eventfd counter, so several before the next drain end one wait. A write that
// fails because the counter is full loses nothing: the descriptor is readable already.
void TMQTTTransport::Wake() {
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
}

void TMQTTTransport::Abort() {
  // The flag is set before the wake, so a thread woken by it finds the flag set.
  aborted_.store(true);
  Wake();
}

void TMQTTTransport::DrainWake() {
  uint64_t value;
  while (wake_ >= 0 && ::read(wake_, &value, sizeof value) > 0) {
  }
}

void TMQTTTransport::CheckGiveUp() {
  if (aborted_.load() || (giveUp_ && giveUp_())) throw std::runtime_error("Terminated");
}

// An interrupted poll, or a wake that does not end the wait, goes round again with only the
// remaining time. False means time-out, or a wake when aEndOnWake is set; an abort raises.
bool TMQTTTransport::PollSocket(short aEvents, const TDeadline& aDeadline, bool aEndOnWake) {
  for (;;) {
    if (aborted_.load()) throw std::runtime_error("Terminated");
    pollfd fds[2] = {{Fd(), aEvents, 0}, {wake_, POLLIN, 0}};
    const int n = ::poll(fds, 2, aDeadline.RemainingMs());
    if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    if (n > 0 && (fds[1].revents & POLLIN)) {
      // Draining comes before the checks: an Abort arriving after the drain makes the descriptor
      // readable again and ends the next poll.
      DrainWake();
      if (aborted_.load()) throw std::runtime_error("Terminated");
      if (aEndOnWake) return false;
      if (giveUp_ && giveUp_()) throw std::runtime_error("Terminated");
    }
    // Error and hang-up events count as ready too, so that the caller's next transfer reports the
    // actual reason.
    if (n > 0 && fds[0].revents != 0) return true;
    if (aDeadline.Expired()) return false;
  }
}

void TMQTTTransport::Open(const std::string& aHost, uint16_t aPort, bool aUseTLS, int aTimeoutMs,
                          const TStatusProcedure& aStatus) {
  Close({});
  auto status = [&](uint8_t s) {
    if (aStatus) aStatus(s);
  };
  // One deadline covers the connect and the TLS handshake together.
  const TDeadline deadline = TDeadline::InMs(aTimeoutMs);
  status(0);
  status(1);
  for (;;) {
    CheckGiveUp();
    // A time-out of 2500 ms gives slices of about 1000, 1000 and 500 ms; the lower bound of 1
    // keeps a zero from reaching the connect.
    const int slice = std::max(1, std::min(kConnectSliceMs, deadline.RemainingMs()));
    const TDeadline sliceEnd = TDeadline::InMs(slice);
    tcp_.SetConnectTimeout(slice);
    if (tcp_.Connect(aHost, aPort)) break;
    // A refusal or an unknown host comes back before the slice ends and is
    // final; a connect still in progress at its end goes on in a new slice.
    if (!sliceEnd.Expired() || deadline.Expired()) break;
  }
  // The TCP layer's own text ("unknown host …", "no connection to …").
  if (!tcp_.Connected()) throw std::runtime_error(tcp_.ErrorText());

  if (aUseTLS) {
    try {
      tls_ = std::make_unique<TTlsStream>(Fd(), aHost);
      for (;;) {
        const TTlsStream::TStep step = tls_->Handshake();
        if (step == TTlsStream::TStep::Done) break;
        if (!PollSocket(step == TTlsStream::TStep::WantRead ? POLLIN : POLLOUT, deadline, false))
          throw std::runtime_error("TLS handshake timed out");
      }
    } catch (...) {
      // A failed handshake must not leave the TCP link open, or IsOpen would report a link that
      // cannot be used.
      Close({});
      throw;
    }
  }
  status(2);
}

void TMQTTTransport::Close(const TStatusProcedure& aStatus) {
  // Closing a link that is not connected does nothing and reports no status, so repeated calls are
  // harmless.
  if (!tcp_.Connected()) return;
  if (aStatus) aStatus(3);
  if (tls_) {
    tls_->Shutdown();  // one close_notify, no wait for the answer
    tls_.reset();
  }
  tcp_.Disconnect();
  closedByPeer_ = false;
  if (aStatus) aStatus(4);
}

// Sends everything or raises; after an exception part of the data may already have gone out. The
// deadline is looked at only when a transfer makes no progress.
void TMQTTTransport::Write(const uint8_t* aData, std::size_t aSize, int aTimeoutMs) {
  if (!tcp_.Connected()) throw std::runtime_error("Not Connected");
  const TDeadline deadline = TDeadline::InMs(aTimeoutMs);
  std::size_t done = 0;
  while (done < aSize) {
    short waitFor = POLLOUT;
    if (tls_) {
      std::size_t moved = 0;
      const TTlsStream::TStep step = tls_->Write(aData + done, aSize - done, moved);
      done += moved;
      if (step == TTlsStream::TStep::Done) continue;
      if (step == TTlsStream::TStep::Closed) throw std::runtime_error("Connection Closed Gracefully.");
      // TLS may have to receive a record before it can go on sending, so the wait follows what the
      // stream asks for.
      if (step == TTlsStream::TStep::WantRead) waitFor = POLLIN;
    } else {
      // MSG_NOSIGNAL turns a write to a closed link into an error instead of a SIGPIPE, which
      // would end the process by default.
      const ssize_t r = ::send(Fd(), aData + done, aSize - done, MSG_NOSIGNAL);
      if (r > 0) {
        done += static_cast<std::size_t>(r);
        continue;
      }
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        throw std::runtime_error(std::string("Write failed: ") + std::strerror(errno));
    }
    if (!PollSocket(waitFor, deadline, false)) throw std::runtime_error("Write timed out");
  }
}

// Reads in pieces until aMax is reached or nothing more is there; with aMax 20000 the second piece
// is at most 3616 bytes. Zero means nothing has arrived yet. If the link ends behind bytes already
// read, those are returned and the next call raises.
std::size_t TMQTTTransport::ReadAvailable(std::vector<uint8_t>& aOut, std::size_t aMax) {
  if (!tcp_.Connected()) throw std::runtime_error("Not Connected");
  // The last bytes before a close (a refusing CONNACK) are handled first.
  if (closedByPeer_) throw std::runtime_error("Connection Closed Gracefully.");
  std::size_t total = 0;
  uint8_t buffer[16384];
  while (total < aMax) {
    const std::size_t want = std::min(sizeof buffer, aMax - total);
    if (tls_) {
      std::size_t got = 0;
      TTlsStream::TStep step;
      try {
        step = tls_->Read(buffer, want, got);
      } catch (const std::exception&) {
        if (total == 0) throw;
        closedByPeer_ = true;
        return total;
      }
      if (got > 0) {
        aOut.insert(aOut.end(), buffer, buffer + got);
        total += got;
        continue;
      }
      if (step == TTlsStream::TStep::WantRead || step == TTlsStream::TStep::WantWrite) return total;
      if (total > 0) {
        closedByPeer_ = true;
        return total;
      }
      throw std::runtime_error("Connection Closed Gracefully.");
    }
    const ssize_t r = ::recv(Fd(), buffer, want, MSG_DONTWAIT);
    if (r > 0) {
      aOut.insert(aOut.end(), buffer, buffer + r);
      total += static_cast<std::size_t>(r);
      continue;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return total;
    if (total > 0) {
      closedByPeer_ = true;
      return total;
    }
    if (r == 0) throw std::runtime_error("Connection Closed Gracefully.");
    throw std::runtime_error(std::string("Read failed: ") + std::strerror(errno));
  }
  return total;
}

void TMQTTTransport::Wait(int aTimeoutMs) {
  if (aborted_.load()) return;
  if (!tcp_.Connected()) {
    // Without a link only the wake descriptor is polled, which makes this a pause that Wake or
    // Abort can cut short.
    pollfd p{wake_, POLLIN, 0};
    if (::poll(&p, 1, aTimeoutMs) > 0) DrainWake();
    return;
  }
  // Bytes already inside the TLS stream no longer make the socket readable, so polling could sleep
  // although data is waiting.
  if (tls_ && tls_->HasPending()) return;
  try {
    PollSocket(POLLIN, TDeadline::InMs(aTimeoutMs), true);
  } catch (...) {
    // An abort ends the wait; the caller sees it through Aborted.
  }
}

}  // namespace mrl
