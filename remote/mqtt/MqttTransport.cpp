#include "remote/mqtt/MqttTransport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace mrl {

namespace {

using TClock = std::chrono::steady_clock;

int LeftMs(TClock::time_point aDeadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(aDeadline - TClock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::string OpenSSLErrors() {
  std::string text;
  while (unsigned long e = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text;
}

bool IsAddressLiteral(const std::string& aHost) {
  in6_addr a6;
  in_addr a4;
  return ::inet_pton(AF_INET, aHost.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, aHost.c_str(), &a6) == 1;
}

}  // namespace

TMQTTTransport::TMQTTTransport() { wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }

TMQTTTransport::~TMQTTTransport() {
  Close({});
  if (wake_ >= 0) ::close(wake_);
}

void TMQTTTransport::Wake() {
  const uint64_t one = 1;
  if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
}

void TMQTTTransport::Abort() {
  aborted_.store(true);
  Wake();
}

void TMQTTTransport::DrainWake() {
  uint64_t value;
  while (wake_ >= 0 && ::read(wake_, &value, sizeof value) > 0) {
  }
}

bool TMQTTTransport::PollSocket(short aEvents, int aTimeoutMs, bool aEndOnWake) {
  const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
  for (;;) {
    if (aborted_.load()) throw std::runtime_error("Terminated");
    pollfd fds[2] = {{fd_, aEvents, 0}, {wake_, POLLIN, 0}};
    const int n = ::poll(fds, 2, LeftMs(deadline));
    if (n < 0 && errno != EINTR) throw std::runtime_error(std::string("poll: ") + std::strerror(errno));
    if (n > 0 && (fds[1].revents & POLLIN)) {
      DrainWake();
      if (aborted_.load()) throw std::runtime_error("Terminated");
      if (aEndOnWake) return false;
      if (giveUp_ && giveUp_()) throw std::runtime_error("Terminated");
    }
    if (n > 0 && fds[0].revents != 0) return true;
    if (LeftMs(deadline) == 0) return false;
  }
}

void TMQTTTransport::TLSFailure(const std::string& aWhat) {
  std::string text = "TLS " + aWhat + " failed";
  if (ssl_ != nullptr) {
    const long verify = SSL_get_verify_result(ssl_);
    if (verify != X509_V_OK) text += ": certificate verification: " + std::string(X509_verify_cert_error_string(verify));
  }
  const std::string errors = OpenSSLErrors();
  if (!errors.empty()) text += ": " + errors;
  throw std::runtime_error(text);
}

void TMQTTTransport::Open(const std::string& aHost, uint16_t aPort, bool aUseTLS, int aTimeoutMs,
                          const TStatusProcedure& aStatus) {
  Close({});
  auto status = [&](uint8_t s) {
    if (aStatus) aStatus(s);
  };
  const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
  status(0);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(aPort);
  const int rc = ::getaddrinfo(aHost.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) throw std::runtime_error("Could not resolve host \"" + aHost + "\": " + ::gai_strerror(rc));
  status(1);
  std::string lastError = "no address";
  for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    fd_ = fd;
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      bool ready = false;
      try {
        ready = PollSocket(POLLOUT, LeftMs(deadline), false);
      } catch (...) {
        ::close(fd);
        fd_ = -1;
        ::freeaddrinfo(found);
        throw;
      }
      int error = ETIMEDOUT;
      socklen_t length = sizeof error;
      if (ready) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
      r = error == 0 ? 0 : -1;
      errno = error;
    }
    if (r != 0) {
      lastError = std::strerror(errno);
      ::close(fd);
      fd_ = -1;
    }
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) throw std::runtime_error("Could not connect to " + aHost + ":" + port + ": " + lastError);
  const int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  if (aUseTLS) {
    try {
      ctx_ = SSL_CTX_new(TLS_client_method());
      if (ctx_ == nullptr) TLSFailure("set-up");
      // The system's trust store (SSL_CERT_FILE / SSL_CERT_DIR when set).
      SSL_CTX_set_default_verify_paths(ctx_);
      SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
      SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
      ssl_ = SSL_new(ctx_);
      if (ssl_ == nullptr) TLSFailure("set-up");
      SSL_set_fd(ssl_, fd_);
      if (IsAddressLiteral(aHost)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), aHost.c_str());
      } else {
        SSL_set_tlsext_host_name(ssl_, aHost.c_str());
        SSL_set_hostflags(ssl_, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(ssl_, aHost.c_str()) != 1) TLSFailure("set-up");
      }
      for (;;) {
        const int r = SSL_connect(ssl_);
        if (r == 1) break;
        const int e = SSL_get_error(ssl_, r);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          if (!PollSocket(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, LeftMs(deadline), false))
            throw std::runtime_error("TLS handshake timed out");
          continue;
        }
        TLSFailure("handshake");
      }
    } catch (...) {
      Close({});
      throw;
    }
  }
  status(2);
}

void TMQTTTransport::Close(const TStatusProcedure& aStatus) {
  if (fd_ < 0) return;
  if (aStatus) aStatus(3);
  if (ssl_ != nullptr) {
    SSL_shutdown(ssl_);  // one close_notify, no wait for the answer
    SSL_free(ssl_);
    ssl_ = nullptr;
  }
  if (ctx_ != nullptr) {
    SSL_CTX_free(ctx_);
    ctx_ = nullptr;
  }
  ::close(fd_);
  fd_ = -1;
  closedByPeer_ = false;
  ERR_clear_error();
  if (aStatus) aStatus(4);
}

void TMQTTTransport::Write(const uint8_t* aData, std::size_t aSize, int aTimeoutMs) {
  if (fd_ < 0) throw std::runtime_error("Not Connected");
  const auto deadline = TClock::now() + std::chrono::milliseconds(aTimeoutMs);
  std::size_t done = 0;
  while (done < aSize) {
    short waitFor = POLLOUT;
    if (ssl_ != nullptr) {
      const int r = SSL_write(ssl_, aData + done, static_cast<int>(std::min<std::size_t>(aSize - done, 1 << 30)));
      if (r > 0) {
        done += static_cast<std::size_t>(r);
        continue;
      }
      const int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ) waitFor = POLLIN;
      else if (e != SSL_ERROR_WANT_WRITE) TLSFailure("write");
    } else {
      const ssize_t r = ::send(fd_, aData + done, aSize - done, MSG_NOSIGNAL);
      if (r > 0) {
        done += static_cast<std::size_t>(r);
        continue;
      }
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        throw std::runtime_error(std::string("Write failed: ") + std::strerror(errno));
    }
    if (!PollSocket(waitFor, LeftMs(deadline), false)) throw std::runtime_error("Write timed out");
  }
}

std::size_t TMQTTTransport::ReadAvailable(std::vector<uint8_t>& aOut) {
  if (fd_ < 0) throw std::runtime_error("Not Connected");
  // The last bytes before a close (a refusing CONNACK) are handled first.
  if (closedByPeer_) throw std::runtime_error("Connection Closed Gracefully.");
  std::size_t total = 0;
  uint8_t buffer[16384];
  for (;;) {
    if (ssl_ != nullptr) {
      const int r = SSL_read(ssl_, buffer, sizeof buffer);
      if (r > 0) {
        aOut.insert(aOut.end(), buffer, buffer + r);
        total += static_cast<std::size_t>(r);
        continue;
      }
      const int e = SSL_get_error(ssl_, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) return total;
      if (total > 0 && (e == SSL_ERROR_ZERO_RETURN || e == SSL_ERROR_SYSCALL || e == SSL_ERROR_SSL)) {
        closedByPeer_ = true;
        return total;
      }
      if (e == SSL_ERROR_ZERO_RETURN) throw std::runtime_error("Connection Closed Gracefully.");
      TLSFailure("read");
    }
    const ssize_t r = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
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
}

void TMQTTTransport::Wait(int aTimeoutMs) {
  if (aborted_.load()) return;
  if (fd_ < 0) {
    pollfd p{wake_, POLLIN, 0};
    if (::poll(&p, 1, aTimeoutMs) > 0) DrainWake();
    return;
  }
  if (ssl_ != nullptr && SSL_pending(ssl_) > 0) return;
  try {
    PollSocket(POLLIN, aTimeoutMs, true);
  } catch (...) {
    // An abort ends the wait; the caller sees it through Aborted.
  }
}

}  // namespace mrl
