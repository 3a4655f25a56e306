#pragma once
// In-memory INI file: sections and keys compared without regard to case, the
// order of sections and keys kept. Reads BOM-marked UTF-8/UTF-16, else valid
// UTF-8, else Windows-1251; writes UTF-8 (with a BOM when the file had one or
// was opened as UTF-8) and CR LF line ends. UpdateFile replaces the file
// through a temporary file in the same folder.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

enum class TIniEncoding { Default, UTF8 };

class TMemIniFileBase {
 public:
  // Reads the file when it exists; a missing file is an empty INI. A file that
  // exists but cannot be read throws std::runtime_error naming the path.
  explicit TMemIniFileBase(std::string fileName, TIniEncoding encoding = TIniEncoding::Default);
  // An INI with no file behind it (UpdateFile then does nothing).
  TMemIniFileBase();
  virtual ~TMemIniFileBase();
  TMemIniFileBase(const TMemIniFileBase&) = delete;
  TMemIniFileBase& operator=(const TMemIniFileBase&) = delete;

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  // Integers are decimal, or hexadecimal after "$" or "0x" (hex may use the
  // whole unsigned width: "$FFFFFFFF" reads as -1); the default when the
  // value is missing, not such a number or out of range.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  int64_t ReadInt64(std::string_view section, std::string_view key, int64_t def) const;
  void WriteInt64(std::string_view section, std::string_view key, int64_t value);
  // "0" is false, any other integer true; a non-number gives the default.
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;
  void WriteBool(std::string_view section, std::string_view key, bool value);  // "1" / "0"
  // Invariant "." only; see the core TMemIniFile for the tolerant reader.
  virtual double ReadFloat(std::string_view section, std::string_view key, double def) const;
  void WriteFloat(std::string_view section, std::string_view key, double value);  // FloatToStrInvariant

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);
  std::vector<std::string> ReadSections() const;
  std::vector<std::string> ReadSection(std::string_view section) const;  // key names
  // "key=value" lines of a section, in order.
  std::vector<std::string> ReadSectionValues(std::string_view section) const;
  void Clear();

  // The whole file as text (UTF-8, CR LF), as UpdateFile would write it but
  // without the byte-order mark.
  std::string GetText() const;
  // Replaces the content by parsing text (UTF-8; a leading BOM is skipped).
  void SetText(std::string_view text);
  // Parses raw file bytes with the encoding rules above. Lines are trimmed;
  // empty lines and lines starting with ';' are dropped; "[name]" opens a
  // section (a repeated one continues the first); "key=value" has both sides
  // trimmed; of repeated keys the first is read.
  void SetBytes(std::string_view bytes);

  // Writes the file (atomically); throws std::runtime_error on failure.
  void UpdateFile();

  // Lines that could not be understood by the last read (no section yet, no "=").
  // They are dropped; the count lets callers report a damaged file.
  int SkippedLines() const { return skipped_; }

 private:
  struct Section;
  struct Sections;  // sections in file order plus a case-insensitive index
  Section* Find(std::string_view section) const;
  Section& FindOrAdd(std::string_view section);
  const std::string* FindValue(std::string_view section, std::string_view key) const;
  void Parse(std::string_view text);

  std::string fileName_;
  TIniEncoding encoding_ = TIniEncoding::Default;
  bool bom_ = false;
  int skipped_ = 0;
  std::unique_ptr<Sections> sections_;
};

}  // namespace mrl
