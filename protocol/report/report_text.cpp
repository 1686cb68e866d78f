#include "protocol/report/report_text.h"

#include "protocol/text/regex.h"
#include "protocol/text/white_space.h"

namespace lumivane::report {

namespace {

#define B LUMIVANE_RE_B
#define S LUMIVANE_RE_S

// Each pattern's comment gives it in the usual notation (\b a Unicode word boundary, \s
// Unicode white space, ^ and $ the ends of the whole text).

const text::Regex& opening_fence() {
  // ^```(?:markdown)?\s*\n?
  static const text::Regex re = text::Regex::fixed("^```(?:markdown)?" S "*\\n?");
  return re;
}

const text::Regex& closing_fence() {
  // \n?```\s*$
  static const text::Regex re = text::Regex::fixed("\\n?```" S "*$");
  return re;
}

const text::Regex& vertebral_level() {
  // (?i)\b([LTCS])\s+([0-9]{1,2})\b
  // with a guard: the letter may not follow an apostrophe, or the possessive in "the
  // patient's 3 scans" would be joined to the number.
  static const text::Regex re =
      text::Regex::fixed("(?i)" B "(?<!['\xE2\x80\x99])([LTCS])" S "+([0-9]{1,2})" B);
  return re;
}

const text::Regex& dimension() {
  // [0-9]+(?:\.[0-9]+)?(?:\s*[xX×*]\s*[0-9]+(?:\.[0-9]+)?)+
  static const text::Regex re =
      text::Regex::fixed("[0-9]+(?:\\.[0-9]+)?(?:" S "*[xX\xC3\x97*]" S "*[0-9]+(?:\\.[0-9]+)?)+");
  return re;
}

const text::Regex& dimension_separator() {
  // \s*[xX×*]\s*
  static const text::Regex re = text::Regex::fixed(S "*[xX\xC3\x97*]" S "*");
  return re;
}

const text::Regex& word_glued_to_digit() {
  // \b([A-Z][a-z]{3,})([0-9])
  static const text::Regex re = text::Regex::fixed(B "([A-Z][a-z]{3,})([0-9])");
  return re;
}

const text::Regex& blanks() {
  // [ \t]+
  static const text::Regex re = text::Regex::fixed("[ \\t]+");
  return re;
}

#undef B
#undef S

constexpr std::string_view kBlankLine = "[[BLANK_LINE]]";

}  // namespace

std::string normalise_report_text(std::string_view answer) {
  std::string text(text::trim_white_space(answer));
  text = opening_fence().replace_first(text, "");
  text = closing_fence().replace_first(text, "");

  std::string joined;
  joined.reserve(text.size());
  std::string_view rest = text;
  for (;;) {
    const std::size_t lf = rest.find('\n');
    const std::string_view line = rest.substr(0, lf);
    if (text::trim_white_space(line) != kBlankLine) joined += line;
    if (lf == std::string_view::npos) break;
    joined += '\n';
    rest.remove_prefix(lf + 1);
  }
  return tidy_report_text(joined);
}

std::string tidy_report_text(std::string_view input) {
  std::string text = vertebral_level().replace_all(input, "${1}${2}");
  text = dimension().replace_all_with(text, [](const text::Captures& m) {
    return dimension_separator().replace_all(m.group(), "\xC3\x97");
  });
  text = word_glued_to_digit().replace_all(text, "${1} ${2}");
  text = blanks().replace_all(text, " ");
  return std::string(text::trim_white_space(text));
}

}  // namespace lumivane::report
