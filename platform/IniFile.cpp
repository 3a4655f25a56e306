/*
 * Keeps settings in memory as ordered sections of key=value lines, read from an INI file and
 * written back whole. The constructor reads the bytes, SetBytes works out their encoding and Parse
 * fills the sections. The typed readers look a value up and convert it, falling back to the
 * caller's default; the typed writers make text for WriteString. Writes change memory only, until
 * UpdateFile puts GetText's output on disk. Beside each list stands an index of views into its
 * names, so a removal has to be followed by Reindex before the next lookup.
 */
#include "platform/IniFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <limits>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <unordered_map>

#include "platform/Files.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace mrl {

namespace {

// Settings files are small; anything this big is not one of ours.
constexpr off_t kMaxFileSize = 64 * 1024 * 1024;

// Has to agree with TextEqual: names that SameText takes as equal must hash alike, or lookups miss
// them.
struct TextHasher {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return TextHash(s); }
};
struct TextEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return SameText(a, b); }
};
// Keys of the index are views of names owned by stable storage next to it.
using NameIndex = std::unordered_map<std::string_view, std::size_t, TextHasher, TextEqual>;

// The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 Cyrillic, would be
// negative and be trimmed as blanks.
inline bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

inline std::string_view TrimView(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

inline int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Integer text as the old settings files hold it: leading blanks, a sign,
// then decimal digits or "$"/"0x" and hex digits filling at most the
// unsigned width of T (so "$FFFFFFFF" is -1 for 32 bits). Nothing may follow.
template <typename T>
std::optional<T> ParseInteger(std::string_view s) {
  using U = std::make_unsigned_t<T>;
  std::size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool hex = false;
  if (i < s.size() && s[i] == '$') {
    hex = true;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i >= s.size()) return std::nullopt;
  U value = 0;
  if (hex) {
    for (; i < s.size(); ++i) {
      const int d = HexDigit(s[i]);
      // Checked before the shift, which would push set top bits out. For 32 bits, "$FFFFFFFF"
      // passes and "$100000000" fails at its ninth digit.
      if (d < 0 || value > (std::numeric_limits<U>::max() >> 4)) return std::nullopt;
      value = static_cast<U>(value << 4 | static_cast<U>(d));
    }
    if (negative) value = static_cast<U>(U{0} - value);
    return static_cast<T>(value);
  }
  const U limit = negative ? static_cast<U>(std::numeric_limits<T>::max()) + 1u
                           : static_cast<U>(std::numeric_limits<T>::max());
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    const U d = static_cast<U>(s[i] - '0');
    // The same test as value * 10 + d > limit, without the overflow. With limit 2147483647 and
    // value 214748364, a digit 7 gives (limit - 7) / 10 = 214748364 and passes; an 8 gives
    // 214748363 and fails.
    if (value > (limit - d) / 10) return std::nullopt;
    value = static_cast<U>(value * 10 + d);
  }
  // Negated as unsigned, because the lowest value has no positive counterpart in T.
  if (negative) return static_cast<T>(U{0} - value);
  return static_cast<T>(value);
}

template <typename T>
std::string IntegerText(T v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

[[noreturn]] void ThrowFileError(const char* what, const std::string& path, int err) {
  throw std::runtime_error(std::string(what) + " \"" + path + "\": " + std::strerror(err));
}

// The file's bytes; nullopt when there is no such file.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  // Non-blocking: opening a FIFO (or a device) for reading would wait for a
  // writer forever. The type is looked at before a single byte is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, since lstat may overwrite errno.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR) {
      struct stat link {};
      // A link whose target is gone fails to open just as a missing file does. lstat looks at the
      // link itself, so this case raises an error rather than passing for empty settings.
      if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
        throw std::runtime_error("Cannot read INI file \"" + path + "\": a symbolic link to nothing");
      return std::nullopt;
    }
    ThrowFileError("Cannot read INI file", path, err);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) ThrowFileError("Cannot read INI file", path, errno);
  if (S_ISDIR(st.st_mode)) ThrowFileError("Cannot read INI file", path, EISDIR);
  if (!S_ISREG(st.st_mode))
    throw std::runtime_error("Cannot read INI file \"" + path + "\": not a regular file");
  if (st.st_size > kMaxFileSize)
    throw std::runtime_error("Cannot read INI file \"" + path + "\": file too large");
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ThrowFileError("Cannot read INI file", path, errno);
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // Checked again because the file can grow after fstat.
    if (bytes.size() > static_cast<std::size_t>(kMaxFileSize))
      throw std::runtime_error("Cannot read INI file \"" + path + "\": file too large");
  }
  return bytes;
}

}  // namespace

struct TMemIniFileBase::Section {
  struct Line {
    std::string key;
    std::string value;
  };
  std::string name;
  // A deque keeps the key strings in place as lines are added, so the index
  // can refer to them; any removal rebuilds the index.
  std::deque<Line> lines;
  NameIndex index;  // key -> first line with that key

  const Line* Find(std::string_view key) const {
    auto it = index.find(key);
    return it == index.end() ? nullptr : &lines[it->second];
  }
  Line* Find(std::string_view key) {
    auto it = index.find(key);
    return it == index.end() ? nullptr : &lines[it->second];
  }
  // A repeated key is kept as a line of its own, but try_emplace leaves the index on the first:
  // after "A=1" and "A=2" a lookup gives 1. The index key views the stored line, not the argument,
  // which may not outlive the call.
  void Add(std::string_view key, std::string_view value) {
    lines.push_back(Line{std::string(key), std::string(value)});
    index.try_emplace(lines.back().key, lines.size() - 1);
  }
  // Rebuilds everything, because a removal shifts positions and may move the strings the views
  // point to. Going from the front keeps the first of equal keys.
  void Reindex() {
    index.clear();
    for (std::size_t i = 0; i < lines.size(); ++i) index.try_emplace(lines[i].key, i);
  }
};

struct TMemIniFileBase::Sections {
  // Held by pointer, so that a Section and its name stay in place when the vector grows; the index
  // and the references from FindOrAdd rely on it.
  std::vector<std::unique_ptr<Section>> list;
  NameIndex index;  // section name -> position in list

  void Reindex() {
    index.clear();
    for (std::size_t i = 0; i < list.size(); ++i) index.try_emplace(list[i]->name, i);
  }
};

TMemIniFileBase::TMemIniFileBase() : sections_(std::make_unique<Sections>()) {}

TMemIniFileBase::TMemIniFileBase(std::string fileName, TIniEncoding encoding)
    : fileName_(std::move(fileName)),
      encoding_(encoding),
      bom_(encoding == TIniEncoding::UTF8),
      sections_(std::make_unique<Sections>()) {
  // Without a name the object lives in memory only. A missing file gives empty settings and is no
  // error; the encoding alone then decides whether a save starts with a mark.
  if (fileName_.empty()) return;
  if (auto bytes = ReadWholeFile(fileName_)) SetBytes(*bytes);
}

TMemIniFileBase::~TMemIniFileBase() = default;

TMemIniFileBase::Section* TMemIniFileBase::Find(std::string_view section) const {
  auto it = sections_->index.find(section);
  return it == sections_->index.end() ? nullptr : sections_->list[it->second].get();
}

TMemIniFileBase::Section& TMemIniFileBase::FindOrAdd(std::string_view section) {
  if (Section* s = Find(section)) return *s;
  auto s = std::make_unique<Section>();
  s->name = std::string(section);
  Section& ref = *s;
  sections_->list.push_back(std::move(s));
  sections_->index.try_emplace(ref.name, sections_->list.size() - 1);
  return ref;
}

const std::string* TMemIniFileBase::FindValue(std::string_view section, std::string_view key) const {
  const Section* s = Find(section);
  if (!s) return nullptr;
  const Section::Line* line = s->Find(key);
  return line ? &line->value : nullptr;
}

std::string TMemIniFileBase::ReadString(std::string_view section, std::string_view key,
                                        std::string_view def) const {
  const std::string* v = FindValue(section, key);
  return v ? *v : std::string(def);
}

// Creates the section if needed. Where a key is repeated, the first line is changed, the one that
// lookups find.
void TMemIniFileBase::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  Section& s = FindOrAdd(section);
  // A line break inside a value would turn the rest of it into lines of their
  // own on the next read (a name could smuggle in "Admin=1"): values stay on
  // one line.
  std::string clean(value);
  for (char& c : clean)
    if (c == '\r' || c == '\n') c = ' ';
  value = clean;
  if (Section::Line* line = s.Find(key))
    line->value = std::string(value);  // not assign(): g++ 12 warns falsely (-Wrestrict) on it
  else
    s.Add(key, value);
}

// The default stands in for a missing key and also for text that is no integer or does not fit,
// such as "12 px" or "3000000000".
int32_t TMemIniFileBase::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  const std::string* v = FindValue(section, key);
  return v ? ParseInteger<int32_t>(*v).value_or(def) : def;
}

void TMemIniFileBase::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, IntegerText(value));
}

int64_t TMemIniFileBase::ReadInt64(std::string_view section, std::string_view key, int64_t def) const {
  const std::string* v = FindValue(section, key);
  return v ? ParseInteger<int64_t>(*v).value_or(def) : def;
}

void TMemIniFileBase::WriteInt64(std::string_view section, std::string_view key, int64_t value) {
  WriteString(section, key, IntegerText(value));
}

// Goes through ReadInteger, so any number but 0 is true, while a word such as "true" gives the
// default.
bool TMemIniFileBase::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TMemIniFileBase::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

double TMemIniFileBase::ReadFloat(std::string_view section, std::string_view key, double def) const {
  const std::string* v = FindValue(section, key);
  if (!v) return def;
  // Values set by WriteString keep their outer blanks until the next parse, so they are trimmed
  // here.
  return TryParseDouble(TrimView(*v)).value_or(def);
}

void TMemIniFileBase::WriteFloat(std::string_view section, std::string_view key, double value) {
  WriteString(section, key, FloatToStrInvariant(value));
}

bool TMemIniFileBase::SectionExists(std::string_view section) const { return Find(section) != nullptr; }

bool TMemIniFileBase::ValueExists(std::string_view section, std::string_view key) const {
  return FindValue(section, key) != nullptr;
}

void TMemIniFileBase::EraseSection(std::string_view section) {
  auto it = sections_->index.find(section);
  if (it == sections_->index.end()) return;
  sections_->list.erase(sections_->list.begin() + static_cast<std::ptrdiff_t>(it->second));
  sections_->Reindex();
}

// Removes the first line with the key; where the key is repeated, the next one becomes visible
// through the rebuilt index.
void TMemIniFileBase::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = Find(section);
  if (!s) return;
  auto it = s->index.find(key);
  if (it == s->index.end()) return;
  s->lines.erase(s->lines.begin() + static_cast<std::ptrdiff_t>(it->second));
  s->Reindex();
}

std::vector<std::string> TMemIniFileBase::ReadSections() const {
  std::vector<std::string> names;
  names.reserve(sections_->list.size());
  for (const auto& s : sections_->list) names.push_back(s->name);
  return names;
}

std::vector<std::string> TMemIniFileBase::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = Find(section)) {
    keys.reserve(s->lines.size());
    for (const auto& line : s->lines) keys.push_back(line.key);
  }
  return keys;
}

std::vector<std::string> TMemIniFileBase::ReadSectionValues(std::string_view section) const {
  std::vector<std::string> lines;
  if (const Section* s = Find(section)) {
    lines.reserve(s->lines.size());
    for (const auto& line : s->lines) lines.push_back(line.key + "=" + line.value);
  }
  return lines;
}

void TMemIniFileBase::Clear() {
  sections_->list.clear();
  sections_->index.clear();
  skipped_ = 0;
}

std::string TMemIniFileBase::GetText() const {
  std::size_t size = 0;
  for (const auto& s : sections_->list) {
    // 6 is for the brackets and the two line ends of a section, the 3 below for '=' and a line
    // end. Section "A" with "K=1" takes 1 + 6 + 1 + 1 + 3 = 12 bytes.
    size += s->name.size() + 6;
    for (const auto& line : s->lines) size += line.key.size() + line.value.size() + 3;
  }
  std::string text;
  text.reserve(size);
  for (const auto& s : sections_->list) {
    text += '[';
    text += s->name;
    text += "]\r\n";
    for (const auto& line : s->lines) {
      text += line.key;
      text += '=';
      text += line.value;
      text += "\r\n";
    }
    text += "\r\n";
  }
  return text;
}

// Replaces all content. Comments, lines before the first section and lines without '=' are not
// stored, so a later save drops them; skipped_ counts them, except for comments.
void TMemIniFileBase::Parse(std::string_view text) {
  Clear();
  Section* current = nullptr;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    // A line ends at CR, LF or CR LF.
    const char* e = p;
    while (e < end && *e != '\n' && *e != '\r') ++e;
    const std::string_view line = TrimView(std::string_view(p, static_cast<std::size_t>(e - p)));
    if (e < end && *e == '\r' && e + 1 < end && e[1] == '\n') ++e;
    p = e + 1;

    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
      // A section named twice is continued, not doubled, as FindOrAdd returns the earlier one.
      current = &FindOrAdd(TrimView(line.substr(1, line.size() - 2)));
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!current || eq == std::string_view::npos) {
      ++skipped_;
      continue;
    }
    // Split at the first '=', so "Path=a=b" gives key "Path" and value "a=b". Add keeps repeated
    // keys, which WriteString would merge.
    current->Add(TrimView(line.substr(0, eq)), TrimView(line.substr(eq + 1)));
  }
}

// Takes the text as UTF-8. A mark in front is dropped without touching bom_, so the form of the
// saved file stays as it was.
void TMemIniFileBase::SetText(std::string_view text) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Parse(ToStorableUTF8(text));
}

// Marks are looked for first. Unmarked bytes are tried as UTF-8 before CP1251, because nearly any
// bytes can be read as CP1251, so its turn has to come last; plain ASCII reads the same both ways.
// Text from any of these sources is saved as UTF-8, and bom_ only decides on the mark in front.
void TMemIniFileBase::SetBytes(std::string_view bytes) {
  const bool asUTF8 = encoding_ == TIniEncoding::UTF8;
  // Whatever the file holds, what is parsed is valid UTF-8 without NUL: a
  // file marked UTF-8 with broken sequences keeps U+FFFD in their place.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    bom_ = true;
    Parse(ToStorableUTF8(bytes.substr(3)));
  } else if (bytes.substr(0, 2) == "\xFF\xFE") {
    bom_ = true;  // written back as UTF-8, keeping the mark that names it
    Parse(ToStorableUTF8(UTF16LEBytesToUTF8(bytes.substr(2))));
  } else if (bytes.substr(0, 2) == "\xFE\xFF") {
    bom_ = true;
    Parse(ToStorableUTF8(UTF16BEBytesToUTF8(bytes.substr(2))));
  } else if (IsValidUTF8(bytes)) {
    // An unmarked file gains a mark on saving if the object was made for UTF8; otherwise it stays
    // unmarked, and the next read recognises it by this same test.
    bom_ = asUTF8;
    Parse(ToStorableUTF8(bytes));
  } else {
    bom_ = asUTF8;
    Parse(ToStorableUTF8(CP1251ToUTF8(bytes)));
  }
}

// Writes all sections each time, changed or not. AtomicWriteFile replaces the file by renaming, so
// a failed save leaves the old settings in place; the error is thrown on with the file's name and
// the cause.
void TMemIniFileBase::UpdateFile() {
  if (fileName_.empty()) return;
  std::string bytes = bom_ ? "\xEF\xBB\xBF" : "";
  bytes += GetText();
  try {
    AtomicWriteFile(fileName_, bytes);
  } catch (const std::exception& e) {
    throw std::runtime_error("Cannot write INI file \"" + fileName_ + "\": " + e.what());
  }
}

}  // namespace mrl
