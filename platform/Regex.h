#pragma once
// PCRE2 (8-bit, UTF mode, Unicode properties for \w \d \b and caseless
// matching) regular expressions with named groups, JIT-compiled when the
// library offers it.
//
// A subject that is not valid UTF-8 never makes a call fail: its invalid
// bytes are matched by nothing, so a match lies wholly in the valid parts
// (PCRE2_MATCH_INVALID_UTF). Offsets are byte offsets into the subject.
// A compiled expression may be used from several threads at once.
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

class ERegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TRegexOptions {
  bool caseless = false;
  bool multiline = false;
  bool dotAll = false;
};

class TRegexMatch {
 public:
  bool Success() const { return success_; }
  explicit operator bool() const { return success_; }
  // Group 0 is the whole match. Empty for a group that did not take part, an
  // index beyond the groups or a name the pattern does not have.
  std::string Group(std::size_t index) const;
  std::string Group(std::string_view name) const;
  bool GroupMatched(std::size_t index) const;
  std::size_t GroupCount() const { return groups_.size(); }
  std::size_t Position() const;  // byte offset of group 0
  std::size_t Length() const;

 private:
  friend class TRegex;
  bool success_ = false;
  std::vector<std::optional<std::pair<std::size_t, std::size_t>>> groups_;  // offset, length
  std::string subject_;     // the part of the subject the groups cover
  std::size_t base_ = 0;    // offset of subject_ in the subject
  std::vector<std::pair<std::string, std::size_t>> names_;
};

class TRegex {
 public:
  // Throws ERegexError with the position on a bad pattern.
  explicit TRegex(std::string_view pattern, TRegexOptions options = {});
  ~TRegex();
  TRegex(TRegex&&) noexcept;
  TRegex(const TRegex&) = delete;

  // Matching throws ERegexError only when the engine gives up (match limit).
  bool IsMatch(std::string_view subject) const;
  // The first match at or after byte offset start; none when start is past the end.
  TRegexMatch Match(std::string_view subject, std::size_t start = 0) const;
  // Every non-overlapping match, left to right. An empty match is followed by
  // a search for a non-empty one at the same place, then by a move of one
  // character (Perl's rule: "x*" in "axb" gives "", "x", "", "").
  std::vector<TRegexMatch> Matches(std::string_view subject) const;
  // Replaces every match. In the replacement $1, ${1}, ${name}, $0 and $& put
  // in a group's text (empty when the group did not take part), $$ a dollar;
  // every other character, backslashes too, is taken as it is. A reference to
  // a group the pattern lacks throws ERegexError.
  std::string Replace(std::string_view subject, std::string_view replacement) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mrl
