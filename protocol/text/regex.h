#pragma once

// Regular expressions over UTF-8 text (PCRE2, 8-bit). Every pattern is compiled with
// UTF (the pattern and the subject are UTF-8; `.` and classes work on characters), UCP
// (Unicode properties for case-insensitive matching and the POSIX classes) and
// DOLLAR_ENDONLY (`$` is the end of the text, never "before a final line feed").
// Alternation is leftmost-first; `(?i)` turns on Unicode simple case folding.
//
// PCRE2's own `\s`, `\w` and `\b` differ from Unicode's definitions, so patterns do not
// use them. They use the pieces below instead, joined to the rest by literal
// concatenation, and keep the pattern as first written in a comment beside it:
//
//   // \bcxr\b
//   static const text::Regex cxr = text::Regex::fixed(LUMIVANE_RE_B "cxr" LUMIVANE_RE_B);
//
// A compiled `Regex` is immutable: one instance (a function-local static for a fixed
// pattern) may be used by any number of threads at once; every call makes its own
// match data.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A character of a Unicode word (Unicode Technical Standard #18, annex C): Alphabetic, a
// mark, a decimal digit, a connector punctuation or a joiner.
#define LUMIVANE_RE_WORD_CHAR "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]"
// A Unicode word boundary: a word character on exactly one side.
#define LUMIVANE_RE_B                                                                         \
  "(?:(?<=" LUMIVANE_RE_WORD_CHAR ")(?!" LUMIVANE_RE_WORD_CHAR ")|(?<!" LUMIVANE_RE_WORD_CHAR \
  ")(?=" LUMIVANE_RE_WORD_CHAR "))"
// One Unicode white-space character (the White_Space property); usable inside a class.
#define LUMIVANE_RE_S "\\p{White_Space}"

struct pcre2_real_code_8;

namespace lumivane::text {

// The groups of one match, as byte offsets into the subject. Group 0 is the whole match.
// Views returned point into the subject, which must outlive them.
class Captures {
 public:
  Captures(std::string_view subject, std::vector<std::size_t> offsets)
      : subject_(subject), offsets_(std::move(offsets)) {}

  // The number of groups of the pattern, group 0 included.
  std::size_t size() const { return offsets_.size() / 2; }
  // Whether group `i` took part in the match.
  bool matched(std::size_t i) const;
  std::size_t begin(std::size_t i = 0) const { return offsets_[2 * i]; }
  std::size_t end(std::size_t i = 0) const { return offsets_[2 * i + 1]; }
  // The text of group `i`; empty when it did not take part in the match.
  std::string_view group(std::size_t i = 0) const;

 private:
  std::string_view subject_;
  std::vector<std::size_t> offsets_;  // begin and end per group; unset groups hold npos
};

class Regex {
 public:
  // Compiles a pattern; a pattern that does not compile gives PCRE2's message with the
  // offset where it stopped.
  static std::expected<Regex, std::string> compile(std::string_view pattern);
  // Compiles a pattern that is a constant of the program. One that does not compile is
  // a programming error: the message goes to standard error and the process aborts.
  static Regex fixed(std::string_view pattern);

  Regex(Regex&& other) noexcept;
  Regex& operator=(Regex&& other) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex();

  // All searches take valid UTF-8 subjects; a subject that is not fails to match. The
  // engine's resource limits end a search as if nothing (more) matched.

  bool is_match(std::string_view subject) const;
  // The first match that begins at or after byte `start` (a character boundary).
  std::optional<Captures> find(std::string_view subject, std::size_t start = 0) const;
  // Every non-overlapping match from the start, in order, walked as PCRE2's global
  // substitution walks: after an empty match the next may not be empty at the same
  // place; an empty match right behind a non-empty one counts.
  std::vector<Captures> find_all(std::string_view subject) const;

  // The subject with its first match, or every match, replaced. In `replacement`,
  // `${n}` or `$n` stands for group n, `${name}` for a named group and `$$` for a
  // dollar sign; a group that did not take part (or does not exist) gives nothing.
  std::string replace_first(std::string_view subject, std::string_view replacement) const;
  std::string replace_all(std::string_view subject, std::string_view replacement) const;
  // The subject with every match replaced by what `replace` makes of it.
  std::string replace_all_with(std::string_view subject,
                               const std::function<std::string(const Captures&)>& replace) const;

 private:
  explicit Regex(pcre2_real_code_8* code) : code_(code) {}
  std::string substitute(std::string_view subject, std::string_view replacement, bool global) const;

  pcre2_real_code_8* code_ = nullptr;
};

}  // namespace lumivane::text
