/*
 * Wraps POSIX file calls: path helpers, folder creation and sorted listings, whole-file reads,
 * replace-by-rename writes and a nameless temporary file. Failed reads and writes throw
 * std::runtime_error with the path and the system's error text, while existence checks and
 * listings answer false or an empty list. A replacement goes piece by piece through a byte sink
 * into a hidden sibling of the target, which is flushed and then renamed over it. TAnonymousFile
 * shares that write loop but keeps only a descriptor and a byte count. The executable fallback and
 * the random generator are shared between threads, each behind its own mutex.
 */
#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>

#include "platform/WorkCancel.h"

namespace mrl {

namespace {

std::mutex g_fallbackMutex;
std::string g_fallback;

std::runtime_error FileError(const std::string& what, const std::string& path, int err) {
  return std::runtime_error(what + " '" + path + "': " + std::strerror(err));
}

// Next code point of a UTF-8 text; a stray byte stands for itself.
uint32_t NextCodePoint(std::string_view s, std::size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  // The bounds test comes first, so a sequence cut off by the end of the text is never read past
  // it.
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto c = [&](std::size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. For example
  // D0 96 gives 0x10 << 6 | 0x16 = 0x0416.
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    uint32_t cp = (b0 & 0x1Fu) << 6 | c(1);
    i += 2;
    return cp;
  }
  if (b0 >= 0xE0 && b0 <= 0xEF && cont(1) && cont(2)) {
    uint32_t cp = (b0 & 0x0Fu) << 12 | c(1) << 6 | c(2);
    i += 3;
    return cp;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4 && cont(1) && cont(2) && cont(3)) {
    uint32_t cp = (b0 & 0x07u) << 18 | c(1) << 12 | c(2) << 6 | c(3);
    i += 4;
    return cp;
  }
  // Always advancing at least one byte is what lets callers loop until the end on malformed input.
  ++i;
  return b0;
}

// Lower case for ASCII and Cyrillic, the letters file names here are made of.
uint32_t FoldCase(uint32_t cp) {
  if (cp >= 'A' && cp <= 'Z') return cp + 32;
  if (cp >= 0x0410 && cp <= 0x042F) return cp + 0x20;  // А..Я
  // This block lies 0x50 below its lower case, not 0x20: 0x0401 becomes 0x0451.
  if (cp >= 0x0400 && cp <= 0x040F) return cp + 0x50;  // Ѐ..Џ, Ё
  return cp;
}

// Orders by folded code point, not by locale, and a name that is a prefix of another comes first.
// Names differing only in case compare as 0, so a sort needs its own tie-break.
int CompareNoCase(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    uint32_t x = FoldCase(NextCodePoint(a, i));
    uint32_t y = FoldCase(NextCodePoint(b, j));
    if (x != y) return x < y ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    // write() may take only part of the bytes or be interrupted by a signal; the loop resumes
    // after what was accepted.
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw FileError("cannot write", path, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

// Twelve hex digits take the low 48 bits of one draw. A clash remains possible, so the caller has
// to create the file exclusively. The lock is needed because the generator's state is shared.
std::string RandomSuffix() {
  static std::mutex m;
  static std::mt19937_64 rng{std::random_device{}()};
  std::lock_guard<std::mutex> lock(m);
  static const char hex[] = "0123456789abcdef";
  uint64_t v = rng();
  std::string s;
  for (int k = 0; k < 12; ++k, v >>= 4) s.push_back(hex[v & 15]);
  return s;
}

}  // namespace

void SetExecutableFallback(std::string argv0) {
  std::lock_guard<std::mutex> lock(g_fallbackMutex);
  g_fallback = std::move(argv0);
}

std::string ExecutablePath() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink() neither terminates the text nor reports truncation, so a completely filled buffer
  // counts as possibly cut off and the fallback is used instead.
  if (n > 0 && static_cast<std::size_t>(n) < buf.size()) {
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }
  std::lock_guard<std::mutex> lock(g_fallbackMutex);
  return g_fallback;
}

// Keeps the slash, so folder plus name rebuilds the path: "a/b" gives "a/", "/b" gives "/", and
// "b" gives an empty string.
std::string ExtractFilePath(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash + 1));
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string out(path);
  if (out.empty() || out.back() != '/') out.push_back('/');
  return out;
}

void ForceDirectories(const std::string& path, unsigned aMode) {
  if (path.empty()) throw std::runtime_error("cannot create a folder with an empty name");
  std::string current;
  std::size_t pos = 0;
  while (pos <= path.size()) {
    // Each round takes a longer prefix: "/a/b" yields "", "/a" and "/a/b", and the empty one is
    // skipped below.
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    current = path.substr(0, next);
    pos = next + 1;
    if (current.empty() || current == "." || current == "..") continue;
    if (::mkdir(current.c_str(), static_cast<mode_t>(aMode)) != 0) {
      int err = errno;
      // An existing folder is fine, also when another process has just made it. Anything else
      // under that name is reported as ENOTDIR, which says more than "exists".
      if (err == EEXIST && DirectoryExists(current)) continue;
      throw FileError("cannot create folder", current, err == EEXIST ? ENOTDIR : err);
    }
  }
}

bool FileExists(const std::string& path) {
  struct stat st {};
  // stat() follows links, so a link to a regular file counts and a dangling one does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ReadFileBytes(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw FileError("cannot open", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close() may overwrite errno.
      int err = errno;
      ::close(fd);
      throw FileError("cannot read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void AtomicWriteFile(const std::string& path, std::string_view bytes) {
  AtomicWriteFileFrom(path, [bytes](const TByteSink& aSink) { aSink(bytes); });
}

void AtomicWriteFileFrom(const std::string& path, const std::function<void(const TByteSink&)>& aWriter) {
  if (path.empty() || path.back() == '/') throw std::runtime_error("cannot write '" + path + "': not a file name");
  const std::string folder = ExtractFilePath(path);
  const std::string base = path.substr(folder.size());
  std::string temp;
  int fd = -1;
  // Only a name clash is retried; other errors throw at once. The temporary sits in the target's
  // folder because rename() cannot cross file systems.
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = folder + "." + base + "." + RandomSuffix() + ".tmp";
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) throw FileError("cannot create", temp, errno);
  }
  if (fd < 0) throw FileError("cannot create", temp, EEXIST);
  try {
    // The replacement keeps the owner and permissions of the file it replaces
    // (users.ini is not for everyone).
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // The owner is set before the mode because changing it can clear the set-user-ID and
      // set-group-ID bits, which fchmod() then puts back.
      if (::fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not owner and not root: the new file stays ours, as a new file would.
      }
      if (::fchmod(fd, st.st_mode & 07777) != 0) throw FileError("cannot set permissions of", temp, errno);
    }
    aWriter([fd, &temp](std::string_view aPiece) { WriteAll(fd, aPiece, temp); });
    // Flushed before the rename, so that after a crash the final name does not stand for data that
    // never reached the disk.
    if (::fsync(fd) != 0) throw FileError("cannot flush", temp, errno);
    int rc = ::close(fd);
    // Cleared before rc is checked, so the handler below does not close the descriptor a second
    // time.
    fd = -1;
    if (rc != 0) throw FileError("cannot close", temp, errno);
    // Cancelled work leaves the file as it was, whatever it had written.
    ThrowIfWorkCancelled();
    // Until this succeeds, any exception leaves the target untouched and the handler removes the
    // temporary.
    if (::rename(temp.c_str(), path.c_str()) != 0) throw FileError("cannot replace", path, errno);
  } catch (...) {
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  // Make the rename itself durable; the data is already in place, so a
  // failure here is not worth reporting as a failed write.
  int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

namespace {

// The names of the folder's entries (without "." and "..") that aKeep takes,
// given the entry and the folder with a trailing delimiter; sorted without
// regard to case, names that differ only in case in a stable order.
template <class TKeep>
std::vector<std::string> ListEntries(const std::string& folder, TKeep aKeep) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return names;
  const std::string prefix = IncludeTrailingPathDelimiter(folder);
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    if (aKeep(*e, prefix)) names.push_back(std::move(name));
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    int c = CompareNoCase(a, b);
    // The byte-wise tie-break makes the result independent of the order in which readdir()
    // delivers the names.
    return c != 0 ? c < 0 : a < b;
  });
  return names;
}

}  // namespace

std::vector<std::string> ListFiles(const std::string& folder) {
  return ListEntries(folder, [](const dirent& e, const std::string& prefix) {
    // Some file systems do not fill in d_type, and a link has to be followed to learn what it
    // points to; both cases cost a stat().
    if (e.d_type == DT_UNKNOWN || e.d_type == DT_LNK) return FileExists(prefix + e.d_name);
    return e.d_type == DT_REG;
  });
}

std::vector<std::string> ListNonFolderEntries(const std::string& folder) {
  return ListEntries(folder, [](const dirent& e, const std::string& prefix) {
    if (e.d_type != DT_UNKNOWN) return e.d_type != DT_DIR;
    struct stat st {};
    // lstat() does not follow links, so a link to a folder is listed, as it is when d_type is
    // known. An entry that cannot be examined is kept too.
    return !(::lstat((prefix + e.d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  });
}

std::string UserDataDirectory() {
  // A relative XDG_DATA_HOME is ignored, as the result would depend on the current folder.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return xdg;
  std::string home;
  if (const char* h = std::getenv("HOME"); h && h[0]) {
    home = h;
  } else {
    struct passwd pw {};
    struct passwd* result = nullptr;
    std::string buf(16384, '\0');
    // pw_dir points into buf, so it is copied into home before buf goes away.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result && result->pw_dir)
      home = result->pw_dir;
  }
  if (home.empty()) home = "/tmp";
  while (!home.empty() && home.back() == '/') home.pop_back();
  // A home of "/" has been stripped to nothing by now and gives "/.local/share".
  return home + "/.local/share";
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // '\\' too: names that come from Windows-made settings must not carry a path.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

TAnonymousFile::TAnonymousFile() {
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
  if (ec) folder = "/tmp";
  std::string name = (folder / "mrl.XXXXXX").string();
  // mkostemp() replaces the X's in place, hence the writable name. Once unlinked, the file lives
  // only as long as a descriptor holds it open, so nothing is left behind even after a crash.
  FFd = ::mkostemp(name.data(), O_CLOEXEC);
  if (FFd < 0) throw FileError("cannot create", name, errno);
  ::unlink(name.c_str());
}

TAnonymousFile::~TAnonymousFile() {
  if (FFd >= 0) ::close(FFd);
}

TAnonymousFile::TAnonymousFile(TAnonymousFile&& aOther) noexcept : FFd(aOther.FFd), FSize(aOther.FSize) {
  // -1 marks the source as empty, so its destructor does not close the descriptor that has moved
  // here.
  aOther.FFd = -1;
  aOther.FSize = 0;
}

TAnonymousFile& TAnonymousFile::operator=(TAnonymousFile&& aOther) noexcept {
  if (this != &aOther) {
    if (FFd >= 0) ::close(FFd);
    FFd = aOther.FFd;
    FSize = aOther.FSize;
    aOther.FFd = -1;
    aOther.FSize = 0;
  }
  return *this;
}

void TAnonymousFile::Write(std::string_view aBytes) {
  WriteAll(FFd, aBytes, Path());
  // Reached only when the whole piece was written; ReadTo() relies on this count for where to
  // stop.
  FSize += aBytes.size();
}

// The file has no name of its own any more; this one works within this process while the
// descriptor is open.
std::string TAnonymousFile::Path() const { return "/proc/self/fd/" + std::to_string(FFd); }

void TAnonymousFile::ReadTo(const TByteSink& aSink) const {
  std::string buffer(std::size_t{256} << 10, '\0');
  for (uint64_t at = 0; at < FSize;) {
    // pread() leaves the file offset alone, so later writes still append. With full reads, 600 KiB
    // reach the sink as 256, 256 and 88 KiB.
    const ssize_t n = ::pread(FFd, buffer.data(), buffer.size(), static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw FileError("cannot read", Path(), errno);
    // End of file before FSize bytes means the file is shorter than what was counted; without this
    // check the loop would never end.
    if (n == 0) throw FileError("cannot read", Path(), EIO);
    aSink(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    at += static_cast<uint64_t>(n);
  }
}

}  // namespace mrl
