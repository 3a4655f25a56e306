#pragma once
// A scripted MQTT broker for the client tests: listens on a free loopback
// port, hands each accepted connection to the test's script on a thread of
// its own, and gives the script packet reads with a deadline and raw writes
// (so it can send malformed, split or missing replies). Every wait has a
// deadline; the destructor closes everything and joins.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "remote/mqtt/MqttPacket.h"

namespace mrl::test {

class TFakeBrokerConnection {
 public:
  explicit TFakeBrokerConnection(int aFd) : fd_(aFd) {}
  // The next whole packet within the time; none on time-out or close.
  std::optional<TMQTTPacket> Read(std::chrono::milliseconds aTimeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    TMQTTPacket packet;
    for (;;) {
      try {
        if (reader_.Next(packet)) return packet;
      } catch (const EMQTTProtocolViolation&) {
        return std::nullopt;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      uint8_t buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return std::nullopt;
      reader_.Feed(buffer, static_cast<std::size_t>(n));
    }
  }
  // The next packet of a type, skipping others (PINGREQs...).
  std::optional<TMQTTPacket> ReadType(uint8_t aType, std::chrono::milliseconds aTimeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto p = Read(left);
      if (!p || p->Type == aType) return p;
    }
  }
  bool Send(const TMQTTBytes& aBytes) {
    std::size_t done = 0;
    while (done < aBytes.size()) {
      const ssize_t n = ::send(fd_, aBytes.data() + done, aBytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Waits until the client closes the link; true when it did in time.
  bool WaitClosed(std::chrono::milliseconds aTimeout = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      uint8_t buffer[4096];
      if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return true;
    }
  }

 private:
  int fd_;
  TMQTTPacketReader reader_{1u << 24};
};

class TFakeBroker {
 public:
  using TScript = std::function<void(TFakeBrokerConnection&, int aIndex)>;

  explicit TFakeBroker(TScript aScript) : script_(std::move(aScript)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 16);
    socklen_t length = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~TFakeBroker() {
    stop_.store(true);
    ::shutdown(listen_, SHUT_RDWR);
    acceptor_.join();
    {
      std::lock_guard lock(mutex_);
      for (int fd : fds_) ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& t : sessions_) t.join();
    for (int fd : fds_) ::close(fd);
    ::close(listen_);
  }
  uint16_t Port() const { return port_; }
  int Connections() const { return connections_.load(); }
  // Waits until at least aCount connections were accepted.
  bool WaitConnections(int aCount, std::chrono::milliseconds aTimeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, aTimeout, [&] { return connections_.load() >= aCount; });
  }
  // Waits until the scripts of at least aCount connections have returned.
  bool WaitScriptsDone(int aCount, std::chrono::milliseconds aTimeout = std::chrono::seconds(30)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, aTimeout, [&] { return done_ >= aCount; });
  }

 private:
  void Accept() {
    while (!stop_.load()) {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(mutex_);
      fds_.push_back(fd);
      const int index = connections_.fetch_add(1);
      sessions_.emplace_back([this, fd, index] {
        TFakeBrokerConnection connection(fd);
        script_(connection, index);
        ::shutdown(fd, SHUT_RDWR);
        std::lock_guard lock2(mutex_);
        ++done_;
        changed_.notify_all();
      });
      changed_.notify_all();
    }
  }

  TScript script_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  int done_ = 0;
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> fds_;
  std::vector<std::thread> sessions_;
};

}  // namespace mrl::test
