#include "platform/Regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>

namespace mrl {

namespace {

std::string PcreMessage(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// pcre2 refuses a null subject pointer even with a zero length in older releases.
inline PCRE2_SPTR Ptr(std::string_view s) {
  return reinterpret_cast<PCRE2_SPTR>(s.data() ? s.data() : "");
}

struct MatchData {
  explicit MatchData(const pcre2_code* code) : md(pcre2_match_data_create_from_pattern(code, nullptr)) {
    if (!md) throw ERegexError("out of memory for a regular expression match");
  }
  ~MatchData() { pcre2_match_data_free(md); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* md;
};

}  // namespace

struct TRegex::Impl {
  pcre2_code* code = nullptr;
  uint32_t captureCount = 0;
  uint32_t newline = PCRE2_NEWLINE_LF;
  std::vector<std::pair<std::string, std::size_t>> names;

  ~Impl() { pcre2_code_free(code); }

  // One pcre2_match; true on a match, false on none, throws when the engine
  // gives up. A JIT stack too small for the subject falls back to the
  // interpreter, whose limits are the library's heap limits.
  bool Run(std::string_view subject, std::size_t start, uint32_t options, pcre2_match_data* md) const {
    int rc = pcre2_match(code, Ptr(subject), subject.size(), start, options, md, nullptr);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
      rc = pcre2_match(code, Ptr(subject), subject.size(), start, options | PCRE2_NO_JIT, md, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return false;
    if (rc < 0) throw ERegexError("regular expression match failed: " + PcreMessage(rc));
    return true;
  }

  TRegexMatch Build(std::string_view subject, pcre2_match_data* md) const;
};

TRegexMatch TRegex::Impl::Build(std::string_view subject, pcre2_match_data* md) const {
  TRegexMatch m;
  m.success_ = true;
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
  uint32_t pairs = std::min<uint32_t>(pcre2_get_ovector_count(md), captureCount + 1);
  m.groups_.resize(captureCount + 1);
  std::size_t lo = subject.size(), hi = 0;
  for (uint32_t i = 0; i < pairs; ++i) {
    PCRE2_SIZE s = ov[2 * i], e = ov[2 * i + 1];
    if (s == PCRE2_UNSET || e == PCRE2_UNSET) continue;
    if (e < s) e = s;  // \K inside a lookaround may end a match before its start
    m.groups_[i] = std::make_pair(static_cast<std::size_t>(s), static_cast<std::size_t>(e - s));
    lo = std::min<std::size_t>(lo, s);
    hi = std::max<std::size_t>(hi, e);
  }
  // Keep only the covered part of the subject: a list of matches over a long
  // text would otherwise hold one copy of the whole text per match.
  if (lo < hi) {
    m.base_ = lo;
    m.subject_.assign(subject.substr(lo, hi - lo));
  } else {
    m.base_ = lo <= subject.size() ? lo : 0;
  }
  m.names_ = names;
  return m;
}

TRegex::TRegex(std::string_view pattern, TRegexOptions options) : impl_(std::make_unique<Impl>()) {
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.caseless) flags |= PCRE2_CASELESS;
  if (options.multiline) flags |= PCRE2_MULTILINE;
  if (options.dotAll) flags |= PCRE2_DOTALL;
  int err = 0;
  PCRE2_SIZE offset = 0;
  impl_->code = pcre2_compile(Ptr(pattern), pattern.size(), flags, &err, &offset, nullptr);
  if (!impl_->code) {
    throw ERegexError("invalid regular expression \"" + std::string(pattern) + "\" at offset " +
                      std::to_string(offset) + ": " + PcreMessage(err));
  }
  // Without JIT support (or memory for it) the interpreter serves the same.
  (void)pcre2_jit_compile(impl_->code, PCRE2_JIT_COMPLETE);

  pcre2_pattern_info(impl_->code, PCRE2_INFO_CAPTURECOUNT, &impl_->captureCount);
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NEWLINE, &impl_->newline);
  uint32_t nameCount = 0, entrySize = 0;
  PCRE2_SPTR table = nullptr;
  pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMECOUNT, &nameCount);
  if (nameCount > 0) {
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMEENTRYSIZE, &entrySize);
    pcre2_pattern_info(impl_->code, PCRE2_INFO_NAMETABLE, &table);
    for (uint32_t i = 0; i < nameCount; ++i) {
      PCRE2_SPTR e = table + static_cast<std::size_t>(i) * entrySize;
      std::size_t number = (static_cast<std::size_t>(e[0]) << 8) | e[1];
      impl_->names.emplace_back(reinterpret_cast<const char*>(e + 2), number);
    }
  }
}

TRegex::~TRegex() = default;
TRegex::TRegex(TRegex&&) noexcept = default;

bool TRegex::IsMatch(std::string_view subject) const {
  MatchData md(impl_->code);
  return impl_->Run(subject, 0, 0, md.md);
}

TRegexMatch TRegex::Match(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return TRegexMatch();
  MatchData md(impl_->code);
  if (!impl_->Run(subject, start, 0, md.md)) return TRegexMatch();
  return impl_->Build(subject, md.md);
}

std::vector<TRegexMatch> TRegex::Matches(std::string_view subject) const {
  std::vector<TRegexMatch> out;
  MatchData md(impl_->code);
  bool crlfNewline = impl_->newline == PCRE2_NEWLINE_ANY || impl_->newline == PCRE2_NEWLINE_CRLF ||
                     impl_->newline == PCRE2_NEWLINE_ANYCRLF;
  std::size_t pos = 0;
  uint32_t flags = 0;  // PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED after an empty match
  while (pos <= subject.size()) {
    if (!impl_->Run(subject, pos, flags, md.md)) {
      if (flags == 0) break;
      // No non-empty match where the empty one was: move on by one
      // character (a CR LF pair counts as one when it is a newline).
      ++pos;
      if (crlfNewline && pos < subject.size() && subject[pos - 1] == '\r' && subject[pos] == '\n')
        ++pos;
      while (pos < subject.size() && (static_cast<unsigned char>(subject[pos]) & 0xC0) == 0x80) ++pos;
      flags = 0;
      continue;
    }
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.md);
    out.push_back(impl_->Build(subject, md.md));
    std::size_t end = ov[1];
    if (end < pos) end = pos;  // never move backwards
    if (ov[0] == ov[1] || end == pos) {
      pos = end;
      flags = PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
    } else {
      pos = end;
      flags = 0;
    }
  }
  return out;
}

std::string TRegex::Replace(std::string_view subject, std::string_view replacement) const {
  // pcre2 knows $0 but not $&; spell it the way pcre2 reads it.
  std::string repl;
  repl.reserve(replacement.size() + 8);
  for (std::size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    if (c == '$' && i + 1 < replacement.size()) {
      char n = replacement[i + 1];
      if (n == '$') {
        repl += "$$";
        ++i;
        continue;
      }
      if (n == '&') {
        repl += "${0}";
        ++i;
        continue;
      }
    }
    repl += c;
  }

  uint32_t options = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH |
                     PCRE2_SUBSTITUTE_UNSET_EMPTY;
  std::string out(subject.size() + repl.size() + 64, '\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    PCRE2_SIZE outLen = out.size();
    int rc = pcre2_substitute(impl_->code, Ptr(subject), subject.size(), 0, options, nullptr, nullptr,
                              Ptr(repl), repl.size(), reinterpret_cast<PCRE2_UCHAR*>(out.data()),
                              &outLen);
    if (rc == PCRE2_ERROR_NOMEMORY) {
      out.assign(outLen, '\0');  // outLen is the size needed, with the terminator
      continue;
    }
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT && !(options & PCRE2_NO_JIT)) {
      options |= PCRE2_NO_JIT;
      continue;
    }
    if (rc < 0) throw ERegexError("regular expression replace failed: " + PcreMessage(rc));
    out.resize(outLen);
    return out;
  }
  throw ERegexError("regular expression replace failed: result kept growing");
}

// ---------------------------------------------------------------------------
// TRegexMatch

bool TRegexMatch::GroupMatched(std::size_t index) const {
  return success_ && index < groups_.size() && groups_[index].has_value();
}

std::string TRegexMatch::Group(std::size_t index) const {
  if (!GroupMatched(index)) return std::string();
  const auto& g = *groups_[index];
  return subject_.substr(g.first - base_, g.second);
}

std::string TRegexMatch::Group(std::string_view name) const {
  // With duplicate names (?J) the first group of that name that took part wins.
  for (const auto& n : names_)
    if (n.first == name && GroupMatched(n.second)) return Group(n.second);
  return std::string();
}

std::size_t TRegexMatch::Position() const { return GroupMatched(0) ? groups_[0]->first : 0; }

std::size_t TRegexMatch::Length() const { return GroupMatched(0) ? groups_[0]->second : 0; }

}  // namespace mrl
