// Guards the update check against a local HTTPS server with a test CA: version comparison, a missing key, refused redirects, a certificate for another host, capped bodies, a trickling answer's total deadline, the settings file, and the saved installer's mode.
#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/Config.h"

#include "platform/Process.h"
#include "station/UpdateCheck.h"

namespace fs = std::filesystem;
using namespace mrl;
using namespace std::chrono_literals;

namespace {

// Returns void because ASSERT_EQ needs it. A failed command ends only this helper: the test is
// marked failed, but the caller goes on to its next line.
void Openssl(const std::vector<std::string>& aArgs) {
  std::vector<std::string> argv = {"openssl"};
  argv.insert(argv.end(), aArgs.begin(), aArgs.end());
  TProcessResult r = RunProcess(argv, 60s);
  ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Serves the update files over TLS on a thread of its own for as long as the object lives. The
// constructor returns once the server runs or 10 seconds have passed, so a test can send requests
// straight away.
class TTestUpdateServer {
 public:
  TTestUpdateServer(const std::string& aCert, const std::string& aKey) : server_(aCert.c_str(), aKey.c_str()) {
    // The text is read anew for each request, so a test can change the answer between two GETs
    // without restarting the server.
    server_.Get("/software/mrl/(ru|en)/versioninfo.ini", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(versionInfo, "text/plain");
    });
    // Nothing has to listen at the target: the test looks for "redirect" in the error, which must
    // come from the 302 itself and not from a failed second connection.
    server_.Get("/software/mrl/en/changelog.html", [](const httplib::Request&, httplib::Response& r) {
      r.status = 302;
      r.set_header("Location", "https://127.0.0.1:1/elsewhere");
    });
    // 100 KB lies between the two limits used below: over the 64 KB default and under the 200 KB
    // set for an installer.
    server_.Get("/software/mrl/en/setup64.msi", [](const httplib::Request&, httplib::Response& r) {
      r.set_content(std::string(100 * 1024, 'M'), "application/octet-stream");
    });
    // A hostile server: an endless body without a length.
    server_.Get("/software/mrl/ru/setup64.msi", [](const httplib::Request&, httplib::Response& r) {
      // The provider never marks the body as done, so it ends only when a write fails, that is,
      // when the client hangs up.
      r.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
        const std::string chunk(16 * 1024, 'X');
        return sink.write(chunk.data(), chunk.size());
      });
    });
    // A server that never finishes: one byte of its answer every 100 ms,
    // fast enough for any low-speed limit.
    server_.Get("/software/mrl/trickle/versioninfo.ini", [this](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("text/plain", [this](size_t, httplib::DataSink& sink) {
        // Lets the destructor finish: without this check a handler could go on trickling while the
        // server waits for its workers to end.
        if (stopping_.load()) return false;
        std::this_thread::sleep_for(100ms);  // the trickle's pace
        return sink.write("[", 1);
      });
    });
    // The system picks a free port, so two servers can live in one test. Binding before the thread
    // starts means the port is known by the time Settings is called.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!server_.is_running() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  // The flag goes first so that a trickling handler ends, then the listener is stopped, then its
  // thread joined. Destroying a thread that is still joinable would terminate the program.
  ~TTestUpdateServer() {
    stopping_.store(true);
    server_.stop();
    thread_.join();
  }
  // The address uses the name localhost, which the "server" certificate lists and the "wrong" one
  // does not.
  TUpdateSettings Settings(const std::string& aCA) const {
    TUpdateSettings s;
    s.BaseAddress = "https://localhost:" + std::to_string(port_) + "/";
    s.CAFile = aCA;
    return s;
  }
  // Set it before sending a request: the handler reads it on a server thread without a lock.
  std::string versionInfo;

 private:
  httplib::SSLServer server_;
  std::atomic<bool> stopping_{false};
  int port_ = 0;
  std::thread thread_;
};

class UpdateCheck : public ::testing::Test {
 protected:
  // The keys and certificates are made once for the whole suite, since each takes a run of
  // openssl. The tests share the folder, so files that one leaves behind are there for the next.
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the X's in place.
    char pattern[] = "/tmp/mrl-update-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
    Openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             P("ca.key"), "-out", P("ca.crt"), "-days", "2", "-subj", "/CN=MRL Test CA", "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
    // Both certificates are signed by the same CA and differ in their host names, so a refusal of
    // "wrong" comes from the name check and not from the chain.
    for (auto [name, alt] : {std::pair{"server", "DNS:localhost,IP:127.0.0.1"}, std::pair{"wrong", "DNS:wrong.example"}}) {
      Openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
               P(std::string(name) + ".key"), "-out", P(std::string(name) + ".csr"), "-subj", "/CN=test"});
      // The temporary stream closes at the end of the statement, so the file is complete before
      // openssl reads it.
      std::ofstream(P(std::string(name) + ".ext")) << "subjectAltName=" << alt << "\n";
      Openssl({"x509", "-req", "-in", P(std::string(name) + ".csr"), "-CA", P("ca.crt"), "-CAkey", P("ca.key"),
               "-CAcreateserial", "-out", P(std::string(name) + ".crt"), "-days", "2", "-extfile",
               P(std::string(name) + ".ext")});
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string P(const std::string& aName) { return (dir_ / aName).string(); }
  static fs::path dir_;
};
fs::path UpdateCheck::dir_;

std::string VersionText(int a, int b, int c) {
  return "[VersionInfo]\r\nMajorVersion=" + std::to_string(a) + "\r\nMinorVersion=" + std::to_string(b) +
         "\r\nMicroVersion=" + std::to_string(c) + "\r\n";
}

TEST_F(UpdateCheck, ComparesTheServersVersion) {
  TTestUpdateServer server(P("server.crt"), P("server.key"));
  TUpdateSettings settings = server.Settings(P("ca.crt"));
  TDownloadOptions options;
  options.CAFile = settings.CAFile;
  const int major = ProgramMajorVersion(), minor = ProgramMinorVersion(), micro = ProgramMicroVersion();
  // The last case has lower-case names, bare line feeds, a minor that is no number and an empty
  // micro. It still parses, and major 99 decides the comparison.
  struct TCase {
    std::string text;
    int comparison;
  } cases[] = {
      {VersionText(99, 0, 0), 1},
      {VersionText(major, minor, micro), 0},
      {VersionText(major, minor, micro - 1), -1},
      {"[versioninfo]\nmajorversion=99\nminorversion=x\nmicroversion=\n", 1},
  };
  for (const auto& c : cases) {
    server.versionInfo = c.text;
    std::optional<TVersionInfo> v = ParseVersionInfo(HttpsGet(VersionInfoURL(settings, "en"), options));
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(CompareVersion(v->Major, v->Minor, v->Micro), c.comparison) << c.text;
  }
  // A value that is no number reads as the running program's.
  EXPECT_EQ(ParseVersionInfo("[VersionInfo]\nMajorVersion=1\nMinorVersion=x\nMicroVersion=2\n")->Minor, minor);
  // Here the micro line is absent, not just empty as in the last case above, and the whole text is
  // rejected.
  server.versionInfo = "[VersionInfo]\nMajorVersion=99\nMinorVersion=0\n";
  EXPECT_FALSE(ParseVersionInfo(HttpsGet(VersionInfoURL(settings, "ru"), options)));
}

TEST_F(UpdateCheck, RefusesRedirectsForeignCertificatesAndLargeBodies) {
  TTestUpdateServer server(P("server.crt"), P("server.key"));
  TTestUpdateServer wrong(P("wrong.crt"), P("wrong.key"));
  // Both servers offer a valid newer version, so the failures below can't be blamed on the text.
  server.versionInfo = wrong.versionInfo = VersionText(99, 0, 0);
  TUpdateSettings settings = server.Settings(P("ca.crt"));
  TDownloadOptions options;
  options.CAFile = settings.CAFile;
  // Turns a download error into its message so that each check can look for a word in it. Other
  // exceptions pass through and fail the test.
  auto failure = [&](const std::string& aURL, const TDownloadOptions& aOptions) -> std::string {
    try {
      HttpsGet(aURL, aOptions);
    } catch (const EDownloadError& e) {
      return e.what();
    }
    // Reached only when the GET succeeded, so comparing with this value tells success from
    // refusal.
    return "";
  };
  EXPECT_NE(failure(ChangeLogURL(settings, "en"), options).find("redirect"), std::string::npos);
  // The CA is the right one here; what fails is the host, as the certificate is for wrong.example
  // and the request goes to localhost.
  EXPECT_NE(failure(VersionInfoURL(wrong.Settings(P("ca.crt")), "en"), options), "");
  TDownloadOptions untrusted;  // the system's store does not know the test CA
  EXPECT_NE(failure(VersionInfoURL(settings, "en"), untrusted), "");
  EXPECT_NE(failure(InstallerURL(settings, "en"), options).find("larger"), std::string::npos) << "64 KB cap";
  TDownloadOptions installer = options;
  // 204800 bytes, enough for the 102400 of the English installer but not for the endless Russian
  // one.
  installer.MaxBytes = 200 * 1024;
  std::vector<uint64_t> progress;
  installer.Progress = [&](uint64_t got, uint64_t) { progress.push_back(got); };
  EXPECT_EQ(HttpsGet(InstallerURL(settings, "en"), installer).size(), 100u * 1024);
  // The last report carries 0 and not the 102400 bytes received, so a progress display must not
  // take the final call for the total. Calling back() also needs at least one report to have been
  // made.
  EXPECT_EQ(progress.back(), 0u);
  EXPECT_NE(failure("http://localhost/software/mrl/en/versioninfo.ini", options), "");
  EXPECT_NE(failure(InstallerURL(settings, "ru"), installer).find("larger"), std::string::npos)
      << "an endless body stops at the cap";

  // A copy of options that have just worked, so the cancel callback alone makes the difference. It
  // has its own exception type, which lets a caller tell a cancel from a failure.
  TDownloadOptions cancelled = installer;
  cancelled.Cancelled = [] { return true; };
  EXPECT_THROW(HttpsGet(InstallerURL(settings, "en"), cancelled), EDownloadCancelled);
}

TEST_F(UpdateCheck, ATricklingServerIsLeftAtTheTotalDeadline) {
  TTestUpdateServer server(P("server.crt"), P("server.key"));
  TDownloadOptions options;
  options.CAFile = P("ca.crt");
  EXPECT_GT(options.TotalTimeoutSeconds, 0) << "the check's default has a deadline";
  EXPECT_LE(options.TotalTimeoutSeconds, 600);
  // Shortened to keep the test quick. At one byte per 100 ms, about 20 bytes arrive in that time.
  options.TotalTimeoutSeconds = 2;
  // Without a deadline the GET would run on: the test ends it itself.
  std::atomic<bool> abandoned{false};
  options.Cancelled = [&] { return abandoned.load(); };
  // Runs on another thread so that the test can stop waiting. The future's destructor blocks until
  // the GET returns, which is why a way to end it is needed.
  auto get = std::async(std::launch::async, [&] {
    HttpsGet(VersionInfoURL(server.Settings(P("ca.crt")), "trickle"), options);
  });
  const bool ended = get.wait_for(60s) == std::future_status::ready;
  // Set before get() below, which would otherwise wait without end for a GET that ignored its
  // deadline.
  abandoned.store(true);
  EXPECT_TRUE(ended) << "the trickling GET outlived its deadline";
  // The exception thrown on the worker thread is kept in the future and rethrown here.
  EXPECT_THROW(get.get(), EDownloadError);
}

TEST_F(UpdateCheck, TheServersAddressComesFromTheSettingsFile) {
  SetConfigDirectoryOverride(P("config"));
  fs::create_directories(P("config"));
  // The folder exists but holds no update.ini yet, so this must run before the file is written.
  EXPECT_EQ(LoadUpdateSettings().BaseAddress, TUpdateSettings{}.BaseAddress) << "no file: the default";
  std::ofstream(P("config/update.ini")) << "[Update]\r\nBaseAddress=https://mirror.example:8443/\r\nMaxInstallerBytes=1000\r\n";
  const TUpdateSettings s = LoadUpdateSettings();
  EXPECT_EQ(s.BaseAddress, "https://mirror.example:8443/");
  EXPECT_EQ(s.MaxInstallerBytes, 1000u);
  EXPECT_EQ(VersionInfoURL(s, "ru"), "https://mirror.example:8443/software/mrl/ru/versioninfo.ini");
  SetConfigDirectoryOverride("");
}

TEST_F(UpdateCheck, NamesAndSavesTheInstaller) {
  TUpdateSettings s;
  s.BaseAddress = "https://example.test/";
  EXPECT_EQ(VersionInfoURL(s, "en"), "https://example.test/software/mrl/en/versioninfo.ini");
  EXPECT_EQ(ChangeLogURL(s, "ru"), "https://example.test/software/mrl/ru/changelog.html");
  EXPECT_EQ(InstallerURL(s, "en"), "https://example.test/software/mrl/en/setup64.msi");
  EXPECT_EQ(InstallerFileName(2, 5, 7), "mrl_2.5.7_x64.msi");
  const std::string path = P("mrl_2.5.7_x64.msi");
  ::umask(077);
  // With the umask of 077 a plainly created file would end up 0600, so 0644 shows that the mode is
  // set explicitly.
  SaveInstaller(path, "MSI");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so one of those
  // would fail the check too.
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "readable, never executable";
}

}  // namespace
