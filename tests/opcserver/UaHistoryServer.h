#pragma once
// The node-opcua server of the client device's tests
// (tests/opcserver/ua_peer/ua_history_server.js) through the peer harness:
// started on an ephemeral port of the loopback, stopped (SIGSTOP) and
// resumed to play a server that no longer answers.
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "support/UaPeer.h"

namespace mrl::uatest {

class TUaHistoryServer {
 public:
  struct TOptions {
    std::string Password = "bench-secret";
    bool Anonymous = false;
    int64_t HistoryStartMs = 0;
    int HistoryRows = 0;
  };

  bool Start(const std::filesystem::path& aPki, const TOptions& aOptions, std::string& aLog) {
    if (!test::PrepareUaPeer(aLog)) return false;
    process_ = std::make_unique<test::TUaPeerProcess>(
        "ua_history_server.js",
        std::vector<std::string>{aPki.string(), aOptions.Password, aOptions.Anonymous ? "1" : "0",
                                 std::to_string(aOptions.HistoryStartMs), std::to_string(aOptions.HistoryRows)});
    // The first start makes the server's certificates.
    const std::optional<std::string> ready = process_->WaitForLine("ready ", std::chrono::seconds(60));
    if (!ready) {
      aLog = "the server did not start: " + process_->Output();
      return false;
    }
    char* end = nullptr;
    port_ = static_cast<int>(std::strtol(ready->c_str(), &end, 10));
    pid_ = static_cast<pid_t>(std::strtol(end, nullptr, 10));
    return port_ > 0 && pid_ > 0;
  }

  int Port() const { return port_; }
  std::string URL() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
  // The server stops answering (its sockets stay open), and answers again.
  void Freeze() {
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
  }
  void Thaw() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }
  void Stop() {
    Thaw();
    process_.reset();
    pid_ = -1;
  }
  ~TUaHistoryServer() { Stop(); }

 private:
  std::unique_ptr<test::TUaPeerProcess> process_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace mrl::uatest
