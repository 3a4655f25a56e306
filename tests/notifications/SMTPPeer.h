#pragma once
// The aiosmtpd peer of the e-mail tests: a test CA and certificates made with
// openssl, a server in one of its modes, and the messages it received.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "peers/PeerProcess.h"
#include "platform/Files.h"
#include "platform/Process.h"

namespace mrl::test {

// A CA, a certificate for localhost/127.0.0.1 and one for another host, all
// signed by the CA, in a folder of their own.
class TTestCertificates {
 public:
  TTestCertificates() {
    Folder = std::filesystem::temp_directory_path() /
             ("mrl_smtp_ca_" + std::to_string(::getpid()) + "_" + std::to_string(++Counter()));
    std::filesystem::create_directories(Folder);
    Run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
         "-keyout", Path("ca.key"), "-out", Path("ca.pem"), "-days", "2", "-subj", "/CN=MRL Test CA", "-addext",
         "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    Issue("server", "localhost", "subjectAltName=DNS:localhost,IP:127.0.0.1");
    Issue("wrong", "wrong.example", "subjectAltName=DNS:wrong.example");
  }
  ~TTestCertificates() {
    std::error_code ec;
    std::filesystem::remove_all(Folder, ec);
  }
  std::string Path(const std::string& aName) const { return (Folder / aName).string(); }
  std::filesystem::path Folder;
  // A key and a certificate of the test CA for aCN, with aSAN as its extension.
  void Issue(const std::string& aName, const std::string& aCN, const std::string& aSAN) {
    AtomicWriteFile(Path(aName + ".ext"), aSAN + "\n");
    Run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
         Path(aName + ".key"), "-out", Path(aName + ".csr"), "-subj", "/CN=" + aCN});
    Run({"openssl", "x509", "-req", "-in", Path(aName + ".csr"), "-CA", Path("ca.pem"), "-CAkey", Path("ca.key"),
         "-CAcreateserial", "-out", Path(aName + ".pem"), "-days", "2", "-extfile", Path(aName + ".ext")});
  }

 private:
  static int& Counter() {
    static int counter = 0;
    return counter;
  }
  void Run(const std::vector<std::string>& aArgv) {
    const TProcessResult r = RunProcess(aArgv, std::chrono::seconds(30));
    ASSERT_EQ(r.exitCode, 0) << r.output;
  }
};

// What the peer reports of an attachment ("data"): base64 back to bytes.
inline std::string Base64Decode(const std::string& aText) {
  static const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : aText) {
    const auto at = kAlphabet.find(c);
    if (at == std::string::npos) continue;
    bits = bits << 6 | static_cast<uint32_t>(at);
    if ((count += 6) >= 8) {
      count -= 8;
      out += static_cast<char>(bits >> count & 0xFF);
    }
  }
  return out;
}

class TSMTPPeer {
 public:
  // aMode: "plain", "starttls", "tls" or "silent"; aCert: "server" or "wrong".
  bool Start(const TTestCertificates& aCertificates, const std::string& aMode, const std::string& aAuth = "",
             const std::string& aCert = "server") {
    Record = aCertificates.Folder / ("received_" + aMode + std::to_string(++Started));
    std::filesystem::create_directories(Record);
    std::vector<std::string> argv{"/usr/bin/python3", MRL_SMTP_TEST_SERVER, "--mode", aMode, "--record",
                                  Record.string(), "--cert", aCertificates.Path(aCert + ".pem"), "--key",
                                  aCertificates.Path(aCert + ".key")};
    if (!aAuth.empty()) {
      argv.push_back("--auth");
      argv.push_back(aAuth);
    }
    if (!Peer.Start(argv)) return false;
    std::string port;
    if (!Peer.WaitForPrefix("READY ", port, std::chrono::seconds(20))) return false;
    Port = static_cast<uint16_t>(std::stoi(port));
    return true;
  }
  // The messages received so far, in order.
  std::vector<nlohmann::json> Messages() const {
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(Record))
      if (e.path().extension() == ".json") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    std::vector<nlohmann::json> messages;
    for (const std::string& f : files) {
      std::ifstream in(f);
      messages.push_back(nlohmann::json::parse(in));
    }
    return messages;
  }
  // The first n messages, waiting for them until the deadline.
  std::vector<nlohmann::json> WaitMessages(std::size_t n, std::chrono::milliseconds aTimeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + aTimeout;
    auto messages = Messages();
    while (messages.size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      messages = Messages();
    }
    return messages;
  }
  TPeerProcess Peer;
  uint16_t Port = 0;
  std::filesystem::path Record;
  int Started = 0;
};

inline bool SMTPPeerAvailable() {
  return ::access("/usr/bin/python3", X_OK) == 0 &&
         RunProcess({"/usr/bin/python3", "-c", "import aiosmtpd"}, std::chrono::seconds(20)).exitCode == 0;
}

// With CI=true a missing peer fails the test instead of skipping it.
#define MRL_REQUIRE_SMTP_PEER()                                                         \
  do {                                                                                  \
    if (!::mrl::test::SMTPPeerAvailable()) {                                            \
      const char* ci = ::getenv("CI");                                                  \
      if (ci != nullptr && std::string(ci) == "true") FAIL() << "python3-aiosmtpd is missing"; \
      GTEST_SKIP() << "python3-aiosmtpd is missing";                                    \
    }                                                                                   \
  } while (0)

}  // namespace mrl::test
