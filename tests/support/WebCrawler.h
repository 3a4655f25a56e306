#pragma once
// The headless-Chromium crawler of the web pages (tests/remote/web_crawl) as
// the tests run it: copied into the build folder, its pinned puppeteer-core
// installed with `npm ci` whenever the lock file changed, one test program at
// a time (a lock file keeps two programs from installing at once).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace mrl::test {

constexpr const char* kChromium = "/usr/bin/chromium";

// Runs a shell command: its output and exit status (-1 when it did not end
// by itself). The web tests run it off their main thread, which serves the
// web server's steps; a test of a separate program runs it in place.
using TCrawlCommand = std::function<int(const std::string& aCommand, std::string& aOutput, std::chrono::seconds aTimeout)>;

inline std::string CrawlerFileText(const std::filesystem::path& aPath) {
  std::ifstream in(aPath, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The crawler ready in aFolder; false (with npm's words in aLog) when it
// could not be installed.
inline bool PrepareCrawler(const std::filesystem::path& aFolder, const TCrawlCommand& aRun, std::string& aLog) {
  namespace fs = std::filesystem;
  const fs::path source = fs::path(MRL_SOURCE_DIR) / "tests/remote/web_crawl";
  fs::create_directories(aFolder);
  const int lock = ::open((aFolder / ".mrl-install-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock < 0) {
    aLog = "cannot open the crawler's lock file";
    return false;
  }
  struct TUnlock {
    int Fd;
    ~TUnlock() { ::close(Fd); }
  } unlock{lock};
  // The other program's npm ci ends within its own time-out.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(330);
  while (::flock(lock, LOCK_EX | LOCK_NB) != 0) {
    if (std::chrono::steady_clock::now() >= until) {
      aLog = "another test program kept the crawler's install lock";
      return false;
    }
    ::usleep(100000);
  }
  for (const char* name : {"package.json", "package-lock.json", "crawl.js"})
    fs::copy_file(source / name, aFolder / name, fs::copy_options::overwrite_existing);
  const fs::path stamp = aFolder / "node_modules/.mrl-installed-lock";
  if (fs::exists(aFolder / "node_modules/puppeteer-core/package.json") &&
      CrawlerFileText(stamp) == CrawlerFileText(source / "package-lock.json"))
    return true;
  const int rc = aRun("cd '" + aFolder.string() + "' && timeout 300 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error",
                      aLog, std::chrono::seconds(320));
  if (rc != 0) return false;
  fs::copy_file(source / "package-lock.json", stamp, fs::copy_options::overwrite_existing);
  return true;
}

}  // namespace mrl::test
