#include "protocol/text/utf8.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/text.h"

namespace lumivane::text {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

using lumivane::testing::repeat;

TEST(CleanUtf8, EachInvalidSequenceBecomesOneReplacementCharacter) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"valid text is kept", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", ""},
      {"stray byte",
       "a\xFF"
       "b",
       "a" + kFffd + "b"},
      {"sequence cut by the end", "a\xE2\x82", "a" + kFffd},
      {"sequence cut by ASCII",
       "\xE2\x82"
       "a",
       kFffd + "a"},
      {"overlong lead byte C0", "\xC0\xAF", kFffd + kFffd},
      {"overlong three-byte form", "\xE0\x80\xAF", repeat(kFffd, 3)},
      {"surrogate", "\xED\xA0\x80", repeat(kFffd, 3)},
      {"above U+10FFFF", "\xF4\x90\x80\x80", repeat(kFffd, 4)},
      {"four-byte sequence cut short", "\xF0\x9F\x98", kFffd},
      // The maximal-subpart example of the Unicode standard (chapter 3, table 3-8).
      {"maximal subparts",
       "a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       "a" + repeat(kFffd, 3) + "b" + kFffd + "c" + repeat(kFffd, 2) + "d"},
  };
  for (const auto& c : cases) {
    const std::string want = c.out.empty() ? c.in : c.out;
    EXPECT_EQ(clean_utf8(c.in), want) << c.name;
    EXPECT_TRUE(is_valid_utf8(clean_utf8(c.in))) << c.name;
  }
}

TEST(Utf16, LengthCountsTwoUnitsAboveTheBasicPlane) {
  EXPECT_EQ(utf16_length(""), 0u);
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("\xC3\xA9\xE2\x82\xAC"), 2u);  // é €
  EXPECT_EQ(utf16_length("a\xF0\x9F\x98\x80"
                         "b"),
            4u);  // a 😀 b
  EXPECT_EQ(utf16_length(repeat("\xF0\x9F\x98\x80", 2000)), 4000u);
}

TEST(Utf8, CharacterCountCountsEachScalarValueOnce) {
  EXPECT_EQ(character_count(""), 0u);
  EXPECT_EQ(character_count("abc"), 3u);
  EXPECT_EQ(character_count("\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 3u);  // é € 😀
  EXPECT_EQ(character_count("a\xFF\xE2\x82"), 3u);  // one per invalid sequence, as replaced
}

TEST(Utf16, TruncateNeverSplitsASurrogatePair) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  const std::string s = "a" + emoji + "b";
  const struct {
    std::size_t limit;
    std::string want;
  } cases[] = {
      {0, ""}, {1, "a"}, {2, "a"}, {3, "a" + emoji}, {4, s}, {100, s},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_utf16(s, c.limit), c.want) << c.limit;

  const std::string bmp = repeat("\xC3\xA9", 300);
  EXPECT_EQ(truncate_utf16(bmp, 300), bmp);
  const std::string crossing = repeat("x", 299) + emoji;  // the emoji takes units 300, 301
  EXPECT_EQ(truncate_utf16(crossing, 300), repeat("x", 299));
}

TEST(TruncateCharacters, CountsWholeCharactersAndIllFormedSequences) {
  const std::string emoji = "\xF0\x9F\x98\x80";
  EXPECT_EQ(truncate_characters(repeat(emoji, 301), 300), repeat(emoji, 300));
  EXPECT_EQ(truncate_characters("a\xE6\x97"
                                "bc",
                                2),
            "a\xE6\x97");  // a cut-off sequence is one
  EXPECT_EQ(truncate_characters("abc", 0), "");
  EXPECT_EQ(truncate_characters("abc", kOutsideTextCharacters), "abc");
}

}  // namespace
}  // namespace lumivane::text
