#pragma once
// Files and folders: atomic replacement, the program's own path, user folders.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

// The running executable (/proc/self/exe); argv[0] if that cannot be read.
std::string ExecutablePath();
void SetExecutableFallback(std::string argv0);
std::string ExtractFilePath(std::string_view path);  // folder with trailing '/'
std::string IncludeTrailingPathDelimiter(std::string_view path);
// Creates the folder and its parents (those it makes get aMode, less the
// umask); throws std::runtime_error on failure.
void ForceDirectories(const std::string& path, unsigned aMode = 0777);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
// Reads a whole file; throws std::runtime_error naming the path on failure.
std::string ReadFileBytes(const std::string& path);
// Writes to a temporary file in the same folder, flushes it and renames it
// over `path` (keeping the mode of the file it replaces); throws
// std::runtime_error on failure, leaving `path` intact and no temporary behind.
void AtomicWriteFile(const std::string& path, std::string_view bytes);
// The same, for a file written piece by piece: aWriter hands each piece to
// the sink it is given, so the whole file is never held in memory.
using TByteSink = std::function<void(std::string_view)>;
void AtomicWriteFileFrom(const std::string& path, const std::function<void(const TByteSink&)>& aWriter);

// A file without a name, in $TMPDIR (or /tmp): it is unlinked as soon as it
// is made, so what it holds goes with it, even when the process is killed.
// For output too large to be held in memory.
class TAnonymousFile {
 public:
  TAnonymousFile();  // throws std::runtime_error when no file can be made
  ~TAnonymousFile();
  TAnonymousFile(TAnonymousFile&& aOther) noexcept;
  TAnonymousFile& operator=(TAnonymousFile&& aOther) noexcept;
  TAnonymousFile(const TAnonymousFile&) = delete;
  TAnonymousFile& operator=(const TAnonymousFile&) = delete;

  // Appends; throws std::runtime_error (a full disk, say).
  void Write(std::string_view aBytes);
  uint64_t Size() const { return FSize; }
  // A path this process can open the file by while it lives.
  std::string Path() const;
  // What it holds, in pieces of a few hundred KiB.
  void ReadTo(const TByteSink& aSink) const;

 private:
  int FFd = -1;
  uint64_t FSize = 0;
};
// Names (not paths) of the regular files of a folder (links to files count),
// sorted without regard to ASCII/Cyrillic case; empty when the folder is missing.
std::vector<std::string> ListFiles(const std::string& folder);
// Every entry of the folder that is not a folder (FIFOs, sockets, symbolic
// links, dangling ones too), in ListFiles' order: for a reader that reports
// what it cannot read instead of passing it by.
std::vector<std::string> ListNonFolderEntries(const std::string& folder);
// $XDG_DATA_HOME (when absolute), else ~/.local/share; no trailing '/'.
std::string UserDataDirectory();
// True when `name` is a plain file name (no '/', '\\' or NUL, not "." or "..").
bool IsPlainFileName(std::string_view name);

}  // namespace mrl
