#include "protocol/text/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "protocol/text/utf8.h"

namespace lumivane::text {

namespace {

constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY;

PCRE2_SPTR bytes(std::string_view text) {
  // PCRE2 takes a null subject only with length 0 in newer releases; never hand it one.
  static constexpr unsigned char empty = 0;
  return text.data() ? reinterpret_cast<PCRE2_SPTR>(text.data()) : &empty;
}

std::string error_text(int code) {
  PCRE2_UCHAR buffer[256];
  if (pcre2_get_error_message(code, buffer, sizeof buffer) < 0) return "unknown error";
  return reinterpret_cast<const char*>(buffer);
}

struct MatchDataDeleter {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

Captures captures_of(std::string_view subject, pcre2_match_data* data, int rc) {
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
  const std::uint32_t pairs = pcre2_get_ovector_count(data);
  std::vector<std::size_t> offsets(2 * static_cast<std::size_t>(pairs), std::string_view::npos);
  // Groups past `rc` did not take part; PCRE2 leaves their slots unset as well.
  for (std::uint32_t i = 0; i < pairs && static_cast<int>(i) < rc; ++i) {
    if (ovector[2 * i] == PCRE2_UNSET) continue;
    offsets[2 * i] = ovector[2 * i];
    offsets[2 * i + 1] = ovector[2 * i + 1];
  }
  return Captures(subject, std::move(offsets));
}

// Calls `visit` for every non-overlapping match in order, the way PCRE2's own global
// substitution walks: after an empty match, first look for a non-empty one at the same
// place, else move one character on.
template <class Visit>
void for_each_match(const pcre2_code* code, std::string_view subject, Visit&& visit) {
  MatchData data(pcre2_match_data_create_from_pattern(code, nullptr));
  if (!data) return;
  const PCRE2_SPTR s = bytes(subject);
  std::size_t start = 0;
  std::uint32_t options = 0;
  std::uint32_t checked = 0;  // the subject's UTF-8 is checked on the first call only
  for (;;) {
    const int rc =
        pcre2_match(code, s, subject.size(), start, options | checked, data.get(), nullptr);
    checked = PCRE2_NO_UTF_CHECK;
    if (rc == PCRE2_ERROR_NOMATCH && options != 0) {
      // No non-empty match at the place of the last empty one: move one character on.
      if (start >= subject.size()) return;
      decode_utf8_lossy(subject, start);
      options = 0;
      continue;
    }
    if (rc < 0) return;  // no match, a resource limit, or a subject that is not UTF-8
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    if (ovector[1] < ovector[0]) return;  // \K in a lookaround; patterns never do this
    visit(captures_of(subject, data.get(), rc));
    start = ovector[1];
    options = ovector[0] == ovector[1] ? PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED : 0;
  }
}

}  // namespace

bool Captures::matched(std::size_t i) const {
  return i < size() && offsets_[2 * i] != std::string_view::npos;
}

std::string_view Captures::group(std::size_t i) const {
  if (!matched(i)) return {};
  return subject_.substr(begin(i), end(i) - begin(i));
}

std::expected<Regex, std::string> Regex::compile(std::string_view pattern) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code =
      pcre2_compile(bytes(pattern), pattern.size(), kCompileOptions, &error, &offset, nullptr);
  if (!code) {
    return std::unexpected(error_text(error) + " at offset " + std::to_string(offset));
  }
  return Regex(code);
}

Regex Regex::fixed(std::string_view pattern) {
  auto compiled = compile(pattern);
  if (!compiled) {
    std::fprintf(stderr, "built-in pattern does not compile: %s: %.*s\n", compiled.error().c_str(),
                 static_cast<int>(pattern.size()), pattern.data());
    std::abort();
  }
  return std::move(*compiled);
}

Regex::Regex(Regex&& other) noexcept : code_(other.code_) {
  other.code_ = nullptr;
}

Regex& Regex::operator=(Regex&& other) noexcept {
  if (this != &other) {
    pcre2_code_free(code_);
    code_ = other.code_;
    other.code_ = nullptr;
  }
  return *this;
}

Regex::~Regex() {
  pcre2_code_free(code_);
}

bool Regex::is_match(std::string_view subject) const {
  return find(subject).has_value();
}

std::optional<Captures> Regex::find(std::string_view subject, std::size_t start) const {
  if (start > subject.size()) return std::nullopt;
  MatchData data(pcre2_match_data_create_from_pattern(code_, nullptr));
  if (!data) return std::nullopt;
  const int rc = pcre2_match(code_, bytes(subject), subject.size(), start, 0, data.get(), nullptr);
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  if (ovector[1] < ovector[0]) return std::nullopt;
  return captures_of(subject, data.get(), rc);
}

std::vector<Captures> Regex::find_all(std::string_view subject) const {
  std::vector<Captures> all;
  for_each_match(code_, subject, [&](Captures c) { all.push_back(std::move(c)); });
  return all;
}

std::string Regex::replace_first(std::string_view subject, std::string_view replacement) const {
  return substitute(subject, replacement, false);
}

std::string Regex::replace_all(std::string_view subject, std::string_view replacement) const {
  return substitute(subject, replacement, true);
}

std::string Regex::replace_all_with(
    std::string_view subject, const std::function<std::string(const Captures&)>& replace) const {
  std::string out;
  std::size_t copied = 0;
  for_each_match(code_, subject, [&](const Captures& c) {
    out.append(subject.substr(copied, c.begin() - copied));
    out += replace(c);
    copied = c.end();
  });
  out.append(subject.substr(copied));
  return out;
}

std::string Regex::substitute(std::string_view subject, std::string_view replacement,
                              bool global) const {
  const std::uint32_t options = PCRE2_SUBSTITUTE_OVERFLOW_LENGTH | PCRE2_SUBSTITUTE_UNSET_EMPTY |
                                PCRE2_SUBSTITUTE_UNKNOWN_UNSET |
                                (global ? PCRE2_SUBSTITUTE_GLOBAL : 0);
  std::string out(subject.size() + replacement.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    PCRE2_SIZE length = out.size();
    const int rc = pcre2_substitute(code_, bytes(subject), subject.size(), 0, options, nullptr,
                                    nullptr, bytes(replacement), replacement.size(),
                                    reinterpret_cast<PCRE2_UCHAR*>(out.data()), &length);
    if (rc >= 0) {
      out.resize(length);
      return out;
    }
    if (rc != PCRE2_ERROR_NOMEMORY) break;
    out.assign(length, '\0');  // the length needed, the terminating zero included
  }
  return std::string(subject);  // a resource limit or a subject that is not UTF-8
}

}  // namespace lumivane::text
