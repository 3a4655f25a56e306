#pragma once
// A bad TCP JSON server for the client tests: accepts on loopback, records
// each request line and answers by a script (lines to send, then hold the
// connection open without a word until the test ends).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mrl::test {

class TScriptedServer {
 public:
  // aAnswer: the bytes sent after the request line arrived.
  explicit TScriptedServer(std::string aAnswer, int aBacklog = 16)
      : TScriptedServer([aAnswer](const std::string&) { return aAnswer; }, aBacklog) {}
  // aResponder: the bytes to send for a request line (LF included).
  explicit TScriptedServer(std::function<std::string(const std::string&)> aResponder, int aBacklog = 16)
      : FResponder(std::move(aResponder)) {
    FListen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(FListen, aBacklog);
    socklen_t l = sizeof a;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &l);
    FPort = ntohs(a.sin_port);
    FThread = std::thread([this] { Run(); });
  }
  ~TScriptedServer() {
    FStop.store(true);
    FThread.join();
    for (int fd : FClients)
      if (fd >= 0) ::close(fd);
    ::close(FListen);
  }
  uint16_t Port() const { return FPort; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
  }

 private:
  void Run() {
    std::vector<std::string> pending;
    while (!FStop.load()) {
      std::vector<pollfd> fds{{FListen, POLLIN, 0}};
      for (int fd : FClients) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
          FClients.push_back(fd);
          pending.emplace_back();
        }
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        char chunk[4096];
        const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
          // A client that left stays readable forever: polled again, it
          // would spin this thread for the rest of the test.
          if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            ::close(FClients[i - 1]);
            FClients[i - 1] = -1;
          }
          continue;
        }
        std::string& got = pending[i - 1];
        got.append(chunk, static_cast<std::size_t>(n));
        const std::size_t lf = got.find('\n');
        if (lf == std::string::npos) continue;
        {
          std::lock_guard<std::mutex> lock(FLock);
          FRequests.push_back(got.substr(0, lf + 1));
        }
        const std::string answer = FResponder(got.substr(0, lf + 1));
        got.clear();
        std::size_t sent = 0;
        while (sent < answer.size()) {
          const ssize_t w = ::send(fds[i].fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
          if (w <= 0) break;
          sent += static_cast<std::size_t>(w);
        }
      }
    }
  }

  std::function<std::string(const std::string&)> FResponder;
  int FListen = -1;
  uint16_t FPort = 0;
  std::atomic<bool> FStop{false};
  std::thread FThread;
  std::vector<int> FClients;
  std::mutex FLock;
  std::vector<std::string> FRequests;
};

}  // namespace mrl::test
