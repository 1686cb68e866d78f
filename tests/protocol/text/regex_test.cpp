#include "protocol/text/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumivane::text {
namespace {

TEST(Regex, UnicodeWordBoundary) {
  // \bcafe\b
  static const Regex word = Regex::fixed(LUMIVANE_RE_B "cafe" LUMIVANE_RE_B);
  const struct {
    const char* subject;
    bool match;
  } cases[] = {
      {"cafe", true},
      {"the cafe.", true},
      {"cafe\xE2\x80\x94open", true},  // an em dash is no word character
      {"cafes", false},
      {"cafe_", false},  // connector punctuation joins words
      {"cafe2", false},
      {"cafe\xCC\x81", false},      // a combining accent belongs to the word
      {"cafe\xE2\x80\x8D", false},  // so does a zero-width joiner
      {"\xC3\xA9"
       "cafe",
       false},  // é is a letter
      {"\xD9\xA3"
       "cafe",
       false},  // an Arabic-Indic digit is a digit
  };
  for (const auto& c : cases) EXPECT_EQ(word.is_match(c.subject), c.match) << c.subject;
}

TEST(Regex, UnicodeWhiteSpace) {
  static const Regex blank = Regex::fixed("^" LUMIVANE_RE_S "+$");
  for (const char* s :
       {" ", "\t\n\v\f\r", "\xC2\x85", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8"}) {
    EXPECT_TRUE(blank.is_match(s)) << s;
  }
  for (const char* s : {"\xE1\xA0\x8E", "\xE2\x80\x8B", "\xEF\xBB\xBF", "x"}) {
    EXPECT_FALSE(blank.is_match(s)) << s;
  }
  // [\s-]
  static const Regex in_class = Regex::fixed("^x[" LUMIVANE_RE_S "-]y$");
  EXPECT_TRUE(in_class.is_match("x-y"));
  EXPECT_TRUE(in_class.is_match("x\xC2\xA0y"));
  EXPECT_FALSE(in_class.is_match("x_y"));
}

TEST(Regex, CompileOptions) {
  // `$` is the end of the text only.
  EXPECT_FALSE(Regex::fixed("^a$").is_match("a\n"));
  EXPECT_TRUE(Regex::fixed("^a$").is_match("a"));
  // Leftmost-first alternation.
  EXPECT_EQ(Regex::fixed("a|ab").find("ab")->group(), "a");
  // (?i) folds Unicode case: the long s and the Kelvin sign.
  EXPECT_TRUE(Regex::fixed("(?i)^sk$").is_match("\xC5\xBF\xE2\x84\xAA"));
  EXPECT_FALSE(Regex::fixed("^sk$").is_match("SK"));
  // Classes work on characters, not bytes.
  EXPECT_EQ(Regex::fixed("4[x\xC3\x97]5")
                .replace_all("4\xC3\x97"
                             "5",
                             "ok"),
            "ok");
}

TEST(Regex, CompileFailureNamesTheProblem) {
  auto bad = Regex::compile("a(b");
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().find("at offset 3"), std::string::npos) << bad.error();
}

TEST(Regex, FindAndCaptures) {
  static const Regex re = Regex::fixed("([a-z]+)(?:-([0-9]+))?");
  auto m = re.find("12 ab-34 cd", 0);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->size(), 3u);
  EXPECT_EQ(m->group(0), "ab-34");
  EXPECT_EQ(m->begin(), 3u);
  EXPECT_EQ(m->group(2), "34");

  m = re.find("12 ab-34 cd", 8);
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->group(1), "cd");
  EXPECT_FALSE(m->matched(2));
  EXPECT_EQ(m->group(2), "");

  EXPECT_FALSE(re.find("123").has_value());
  EXPECT_FALSE(re.find("ab", 3).has_value());
  // A subject that is not UTF-8 matches nothing rather than failing loudly.
  EXPECT_FALSE(re.find("ab\xFF").has_value());
  EXPECT_EQ(re.replace_all("ab\xFF", "x"), "ab\xFF");
}

TEST(Regex, Replace) {
  static const Regex level = Regex::fixed("([LT])\\s+([0-9])");
  EXPECT_EQ(level.replace_first("L 4 and T 5", "${1}${2}"), "L4 and T 5");
  EXPECT_EQ(level.replace_all("L 4 and T 5", "${1}${2}"), "L4 and T5");
  EXPECT_EQ(level.replace_all("L 4", "$2$$$1"), "4$L");
  EXPECT_EQ(level.replace_all("none here", "x"), "none here");
  EXPECT_EQ(level.replace_all("", "x"), "");
  // A group that did not take part, or does not exist, gives nothing.
  EXPECT_EQ(Regex::fixed("a(b)?").replace_all("a ab", "[${1}${7}]"), "[] [b]");

  static const Regex number = Regex::fixed("[0-9]+");
  EXPECT_EQ(number.replace_all_with(
                "a1b22c", [](const Captures& c) { return "<" + std::string(c.group()) + ">"; }),
            "a<1>b<22>c");
}

TEST(Regex, EmptyMatchesAdvanceByWholeCharacters) {
  static const Regex re = Regex::fixed("x*");
  std::vector<std::string> found;
  for (const auto& c : re.find_all("\xC3\xA9x")) {
    found.push_back(std::to_string(c.begin()) + "-" + std::to_string(c.end()));
  }
  EXPECT_EQ(found, (std::vector<std::string>{"0-0", "2-3", "3-3"}));
  EXPECT_EQ(re.replace_all("\xC3\xA9x", "-"),
            re.replace_all_with("\xC3\xA9x", [](const Captures&) { return std::string("-"); }));
}

}  // namespace
}  // namespace lumivane::text
