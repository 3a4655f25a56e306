#pragma once
// Debian's mosquitto as the tests' real broker: a folder of its own with a
// test CA made with openssl (a certificate for localhost/127.0.0.1 and one
// for a wrong host), a password file and persistence, four loopback
// listeners on free ports (anonymous, TLS, TLS with the wrong-host
// certificate, password). Stop and Start again keep the ports and the
// persisted sessions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "peers/PeerProcess.h"

namespace mrl::test {

// N distinct free TCP ports, each bound on every address until all are
// chosen, so no two of them can be the same port. They lie below the
// system's ephemeral range (32768 and up): a port the kernel picked could be
// handed to another test's outgoing connection before the program under test
// binds it, these never are. Each call starts at a random place, so test
// processes running at once spread over the range.
inline std::vector<uint16_t> FreeLoopbackPorts(std::size_t aCount) {
  constexpr unsigned kFirst = 20000, kCount = 12000;
  std::vector<int> fds;
  std::vector<uint16_t> ports;
  unsigned next = std::random_device{}() % kCount;
  for (unsigned tried = 0; ports.size() < aCount && tried < kCount; ++tried, next = (next + 1) % kCount) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    a.sin_port = htons(static_cast<uint16_t>(kFirst + next));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      continue;
    }
    fds.push_back(fd);
    ports.push_back(static_cast<uint16_t>(kFirst + next));
  }
  for (int fd : fds) ::close(fd);
  // Thrown rather than reported through the test framework: the benchmarks
  // take their ports here too.
  if (ports.size() < aCount) throw std::runtime_error("no free port below the ephemeral range");
  return ports;
}

// A free loopback TCP port (bound once and released).
inline uint16_t FreeLoopbackPort() { return FreeLoopbackPorts(1)[0]; }

// Runs a program to its end (at most aTimeout); its exit status, -1 on failure.
inline int RunProgram(const std::vector<std::string>& aArgv, std::chrono::seconds aTimeout = std::chrono::seconds(30)) {
  TPeerProcess p;
  if (!p.Start(aArgv)) return -1;
  p.WaitForLines([](const std::string&) { return false; }, aTimeout);  // until it closes its output
  const auto deadline = std::chrono::steady_clock::now() + aTimeout;
  while (p.Alive()) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    p.Drain(10);
  }
  return 0;
}

class TMosquittoBroker {
 public:
  static constexpr const char* kUser = "station";
  static constexpr const char* kPassword = "s3cret-pw";

  TMosquittoBroker() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl_mosquitto_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    MakeCertificates();
    RunProgram({"mosquitto_passwd", "-c", "-b", Path("passwd"), kUser, kPassword});
    WriteConfiguration();
  }
  ~TMosquittoBroker() {
    process_.Stop(std::chrono::seconds(5));
    ReleasePorts();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // True once every listener accepts connections (its log is block-buffered
  // on a pipe, so the ports are what tells). A free port can be taken by
  // another process before the broker binds it: a first start that dies
  // then tries again on new ports; later starts keep theirs.
  bool Start() {
    ReleasePorts();
    for (int attempt = 0;; ++attempt) {
      if (StartOnce()) {
        started_ = true;
        return true;
      }
      if (started_ || attempt == 2 || process_.Alive()) return false;
      WriteConfiguration();
    }
  }
  // The ports stay bound (not listening, so connections are refused as with
  // no broker) until the next start: a test running beside this one cannot
  // take them for a listener of its own while the broker is away.
  void Stop() {
    process_.Stop(std::chrono::seconds(5));
    if (started_) ReservePorts();
  }
  // What the broker said on its pipe (only what comes before its log is
  // set up: a configuration it refuses) and the end of its log.
  std::string Output() const {
    const std::string log = Log();
    constexpr std::size_t kTail = 16 * 1024;
    return process_.Output() + (log.size() > kTail ? log.substr(log.size() - kTail) : log);
  }
  // The log of every start, written as it happens.
  std::string Log() const {
    std::ifstream in(Path("mosquitto.log"), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  uint16_t PlainPort() const { return plain_; }
  uint16_t TLSPort() const { return tls_; }
  uint16_t WrongHostPort() const { return wrongHost_; }
  uint16_t PasswordPort() const { return password_; }
  // The test CA, for SSL_CERT_FILE.
  std::string CAFile() const { return Path("ca.crt"); }
  std::string Path(const std::string& aName) const { return (dir_ / aName).string(); }

 private:
  bool StartOnce() {
    if (!process_.Start({"mosquitto", "-c", Path("mosquitto.conf")})) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (uint16_t port : {plain_, tls_, wrongHost_, password_}) {
      while (!Accepts(port)) {
        if (std::chrono::steady_clock::now() > deadline || !process_.Alive()) return false;
        process_.Drain(20);
      }
    }
    return true;
  }

  void WriteConfiguration() {
    const std::vector<uint16_t> ports = FreeLoopbackPorts(4);
    plain_ = ports[0];
    tls_ = ports[1];
    wrongHost_ = ports[2];
    password_ = ports[3];
    std::ofstream conf(Path("mosquitto.conf"));
    conf << "per_listener_settings true\n"
         << "user root\n"
         << "persistence true\n"
         << "persistence_location " << dir_.string() << "/\n"
         << "autosave_interval 1\n"
         // The log goes to a file only: nobody reads the pipe while a test
         // runs, and a broker whose pipe is full stops at its next log line,
         // accepting nobody (a test making a client a second fills 64 KiB
         // in minutes).
         << "log_dest file " << Path("mosquitto.log") << "\n"
         << "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n"
         << "max_queued_messages 100000\n"
         << "listener " << plain_ << " 127.0.0.1\nallow_anonymous true\n"
         << "listener " << tls_ << " 127.0.0.1\nallow_anonymous true\n"
         << "certfile " << Path("server.crt") << "\nkeyfile " << Path("server.key") << "\n"
         << "listener " << wrongHost_ << " 127.0.0.1\nallow_anonymous true\n"
         << "certfile " << Path("wrong.crt") << "\nkeyfile " << Path("wrong.key") << "\n"
         << "listener " << password_ << " 127.0.0.1\nallow_anonymous false\npassword_file " << Path("passwd")
         << "\n";
  }

  void Cert(const std::string& aName, const std::string& aSubject, const std::string& aAltNames) {
    RunProgram({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                Path(aName + ".key"), "-out", Path(aName + ".csr"), "-subj", aSubject});
    std::ofstream(Path(aName + ".ext")) << "subjectAltName=" << aAltNames << "\n";
    RunProgram({"openssl", "x509", "-req", "-in", Path(aName + ".csr"), "-CA", Path("ca.crt"), "-CAkey", Path("ca.key"),
                "-CAcreateserial", "-out", Path(aName + ".crt"), "-days", "2", "-extfile", Path(aName + ".ext")});
  }
  void MakeCertificates() {
    RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                "-keyout", Path("ca.key"), "-out", Path("ca.crt"), "-days", "2", "-subj", "/CN=MRL Test CA",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    Cert("server", "/CN=localhost", "DNS:localhost,IP:127.0.0.1");
    Cert("wrong", "/CN=wrong.example", "DNS:wrong.example");
    if (!std::filesystem::exists(Path("server.crt")) || !std::filesystem::exists(Path("wrong.crt")))
      throw std::runtime_error("openssl did not make the test certificates");
  }

  void ReservePorts() {
    ReleasePorts();
    for (uint16_t port : {plain_, tls_, wrongHost_, password_}) {
      const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // The broker closed its clients' connections as it stopped, and they
      // linger in TIME_WAIT on its port for a minute: without this the bind
      // fails, and the port is free for any other process the rest of the
      // outage, so a client could reach someone else's listener there.
      const int on = 1;
      if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        reserved_.push_back(fd);
      else if (fd >= 0)
        ::close(fd);
    }
  }
  void ReleasePorts() {
    for (int fd : reserved_) ::close(fd);
    reserved_.clear();
  }

  static bool Accepts(uint16_t aPort) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(aPort);
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
  }

  std::filesystem::path dir_;
  uint16_t plain_ = 0, tls_ = 0, wrongHost_ = 0, password_ = 0;
  bool started_ = false;
  std::vector<int> reserved_;
  TPeerProcess process_;
};

}  // namespace mrl::test
