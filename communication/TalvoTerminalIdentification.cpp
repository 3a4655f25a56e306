/*
 * Takes identification texts apart with regular expressions, each function searching the text
 * afresh. IDName removes the known tokens and keeps the rest, while the number and revision
 * functions keep the first match; the version numbers are cut from what IDRevision found. "ABC
 * 12345678 r1.25" gives the name "ABC", the number "12345678", the versions 1 and 25, and the
 * description "ABC (r1.25)".
 */
#include "communication/TalvoTerminalIdentification.h"

#include <charconv>
#include <vector>

#include "platform/Regex.h"
#include "platform/Text.h"

namespace mrl {

namespace {

// Compiled once, shared by every thread (matching is thread-safe).
const std::vector<TRegex>& NamePatterns() {
  static const std::vector<TRegex> patterns = [] {
    std::vector<TRegex> list;
    for (const char* p : {"EAL=[0-9a-f]{4}\\s?", "PID=[0-9a-f]{4}\\s?", "VID=[0-9a-f]{4}\\s?", "(\\d{8}[^\\s]*)\\s",
                          "[r]\\d[.]\\d{1,3}\\s?"})
      list.emplace_back(p, TRegexOptions{true});
    return list;
  }();
  return patterns;
}

const TRegex& TechNumberPattern() {
  static const TRegex pattern("\\d{8}\\s?");
  return pattern;
}

const TRegex& RevisionPattern() {
  static const TRegex pattern("[r]\\d[.]\\d{1,3}\\s?");
  return pattern;
}

const TRegex& MajorPattern() {
  static const TRegex pattern("[r]\\d+[.]");
  return pattern;
}

const TRegex& MinorPattern() {
  static const TRegex pattern("[.]\\d+");
  return pattern;
}

std::string FirstMatch(const TRegex& aPattern, const std::string& aText) {
  if (aText.empty()) return {};
  TRegexMatch m = aPattern.Match(aText);
  return m ? m.Group(0) : std::string();
}

// The number in a match of aPattern in the revision, less the match's first
// character and, with aDropLast, its last.
int VersionNumber(const std::string& aID, const TRegex& aPattern, bool aDropLast) {
  // For "r1.25" the major match "r1." loses both ends and gives 1; the minor match ".25" loses its
  // dot and gives 25.
  const std::string match = FirstMatch(aPattern, IDRevision(aID));
  const std::size_t drop = aDropLast ? 2 : 1;
  // A text without a revision gives an empty match and so -1.
  if (match.size() <= drop) return -1;
  const std::string digits = match.substr(1, match.size() - drop);
  int value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole digit string must convert, so a leftover character or a value beyond int gives -1.
  if (ec != std::errc() || end != digits.data() + digits.size()) return -1;
  return value;
}

}  // namespace

std::string IDName(const std::string& aID) {
  std::string text = aID;
  for (const TRegex& pattern : NamePatterns()) text = pattern.Replace(text, "");
  return Trim(text);
}

// Of a longer run of digits the first eight are taken: "123456789" gives "12345678".
std::string IDTechNumber(const std::string& aID) { return Trim(FirstMatch(TechNumberPattern(), aID)); }

std::string IDRevision(const std::string& aID) { return Trim(FirstMatch(RevisionPattern(), aID)); }

int IDMajorVersion(const std::string& aID) { return VersionNumber(aID, MajorPattern(), true); }

int IDMinorVersion(const std::string& aID) { return VersionNumber(aID, MinorPattern(), false); }

std::string IDDescription(const std::string& aID) {
  const std::string name = IDName(aID);
  const std::string revision = IDRevision(aID);
  if (!name.empty() && !revision.empty()) return name + " (" + revision + ")";
  if (!name.empty()) return name;
  // Without a name, even a revision that was found is not shown by itself.
  return aID;
}

}  // namespace mrl
