#pragma once
// PCRE2 (8-bit, UTF mode) regular expressions with named groups.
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
  // Group 0 is the whole match; empty for a group that did not take part.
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
  std::string subject_;
  std::vector<std::pair<std::string, std::size_t>> names_;
};

class TRegex {
 public:
  // Throws ERegexError with the position on a bad pattern.
  explicit TRegex(std::string_view pattern, TRegexOptions options = {});
  ~TRegex();
  TRegex(TRegex&&) noexcept;
  TRegex(const TRegex&) = delete;

  bool IsMatch(std::string_view subject) const;
  TRegexMatch Match(std::string_view subject, std::size_t start = 0) const;
  std::vector<TRegexMatch> Matches(std::string_view subject) const;
  // Replaces every match; the replacement may use $1, ${name}.
  std::string Replace(std::string_view subject, std::string_view replacement) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace mrl
