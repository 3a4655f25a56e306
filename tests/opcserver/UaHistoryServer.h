#pragma once
// The node-opcua server of the client device's tests
// (tests/opcserver/ua_peer/ua_history_server.js) as a child process: its
// pinned node-opcua installed into the build folder with `npm ci` when the
// lock file changed (one program at a time), started on an ephemeral port
// of the loopback, stopped (SIGSTOP) and resumed to play a server that no
// longer answers, and ended by closing its input.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace mrl::uatest {

inline std::string PeerFileText(const std::filesystem::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// node-opcua ready in aFolder/node_modules; false with npm's words in aLog.
inline bool PrepareUaPeerModules(const std::filesystem::path& aFolder, std::string& aLog) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(MRL_SOURCE_DIR) / "tests/opcserver/ua_peer";
  fs::create_directories(aFolder);
  const int lock = ::open((aFolder / ".mrl-install-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) {
    aLog = "cannot open the peer's lock file";
    return false;
  }
  struct TUnlock {
    int Fd;
    ~TUnlock() { ::close(Fd); }
  } unlock{lock};
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(330);
  while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() >= until) {
      aLog = "another test program kept the peer's install lock";
      return false;
    }
    ::usleep(100000);
  }
  for (const auto& entry : fs::directory_iterator(source))
    if (entry.is_regular_file())
      fs::copy_file(entry.path(), aFolder / entry.path().filename(), fs::copy_options::overwrite_existing);
  const fs::path stamp = aFolder / "node_modules/.mrl-installed-lock";
  if (fs::exists(aFolder / "node_modules/node-opcua/package.json") &&
      PeerFileText(stamp) == PeerFileText(source / "package-lock.json"))
    return true;
  const TProcessResult result =
      RunProcess({"npm", "ci", "--prefix", aFolder.string(), "--no-audit", "--no-fund", "--loglevel=error"},
                 std::chrono::seconds(300));
  aLog = result.output;
  if (result.exitCode != 0) return false;
  fs::copy_file(source / "package-lock.json", stamp, fs::copy_options::overwrite_existing);
  return true;
}

class TUaHistoryServer {
 public:
  struct TOptions {
    std::string Password = "bench-secret";
    bool Anonymous = false;
    int64_t HistoryStartMs = 0;
    int HistoryRows = 0;
  };

  // The folder of the installed peer (the build's), the pki folder of the server.
  static std::filesystem::path PeerFolder() { return std::filesystem::path(MRL_BINARY_DIR) / "ua_peer"; }

  bool Start(const std::filesystem::path& aPki, const TOptions& aOptions, std::string& aLog) {
    if (!PrepareUaPeerModules(PeerFolder(), aLog)) return false;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return false;
    const std::string script = (PeerFolder() / "ua_history_server.js").string();
    const std::string pki = aPki.string();
    std::vector<std::string> env = {"UA_PEER_PASSWORD=" + aOptions.Password,
                                    "UA_PEER_ANONYMOUS=" + std::string(aOptions.Anonymous ? "1" : "0"),
                                    "UA_PEER_HISTORY_START=" + std::to_string(aOptions.HistoryStartMs),
                                    "UA_PEER_HISTORY_ROWS=" + std::to_string(aOptions.HistoryRows),
                                    "NODE_PATH=" + (PeerFolder() / "node_modules").string(),
                                    "PATH=/usr/bin:/bin", "HOME=" + pki};
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      const int err = ::open((pki + ".log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (err >= 0) ::dup2(err, 2);
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      char node[] = "/usr/bin/node";
      std::string scriptArg = script, pkiArg = pki;
      char* argv[] = {node, scriptArg.data(), pkiArg.data(), nullptr};
      ::execve(node, argv, envp.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = out[0];
    // "ready <port>" within the start's time (first start makes
    // certificates); node-opcua's own notices may come first.
    std::string text;
    std::size_t ready = std::string::npos;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      ready = text.rfind("ready ", 0) == 0 ? 0 : text.find("\nready ");
      if (ready != std::string::npos && text.find('\n', ready + 1) != std::string::npos) break;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    if (ready == std::string::npos) {
      aLog = "the server did not start: " + text + PeerFileText(pki + ".log");
      return false;
    }
    const std::string line = text.substr(ready == 0 ? 0 : ready + 1);
    port_ = std::atoi(line.c_str() + 6);
    return port_ > 0;
  }

  int Port() const { return port_; }
  std::string URL() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
  // The server stops answering (its sockets stay open), and answers again.
  void Freeze() { ::kill(pid_, SIGSTOP); }
  void Thaw() { ::kill(pid_, SIGCONT); }

  void Stop() {
    if (pid_ <= 0) return;
    Thaw();
    ::close(stdin_);
    // Ends by itself once its input closes; killed when it does not.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= until) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      pollfd p{stdout_, POLLIN, 0};
      ::poll(&p, 1, 50);
      char buffer[256];
      if ((p.revents & POLLIN) != 0) static_cast<void>(::read(stdout_, buffer, sizeof buffer));
    }
    ::close(stdout_);
    pid_ = -1;
  }
  ~TUaHistoryServer() { Stop(); }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1, stdout_ = -1;
  int port_ = 0;
};

}  // namespace mrl::uatest
