/*
 * Checks the white space predicate against ICU for the whole code point range, then runs the
 * trimming functions over small UTF-8 samples. Every sample in the table goes through the copying
 * and the in-place functions, once with the byte order mark kept and once with it trimmed, so both
 * forms are held to the same results.
 */
#include "protocol/text/white_space.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <string>

namespace lumivane::text {
namespace {

TEST(WhiteSpace, TableAgreesWithIcu) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool icu = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
    ASSERT_EQ(is_white_space(c), icu) << std::hex << static_cast<unsigned>(c);
  }
}

TEST(WhiteSpace, Trim) {
  // U+FEFF in UTF-8. It is not white space, so plain trimming stops at it and keeps the spaces
  // inside.
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string in, plain, with_bom;
  } cases[] = {
      {"", "", ""},
      {"  a b  ", "a b", "a b"},
      {" \t\n\v\f\r", "", ""},
      {"\xC2\x85x\xE2\x80\xA9", "x", "x"},  // U+0085, U+2029
      {"\xE3\x80\x80x\xC2\xA0", "x", "x"},  // U+3000, U+00A0
      {bom + " x " + bom, bom + " x " + bom, "x"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B is not white space
      {"\xE1\xA0\x8E", "\xE1\xA0\x8E", "\xE1\xA0\x8E"},     // nor is U+180E
      {"x\xC3\xA9", "x\xC3\xA9", "x\xC3\xA9"},              // a trailing non-space character
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.plain) << c.in;
    EXPECT_EQ(trim_white_space_and_bom(c.in), c.with_bom) << c.in;
    std::string a = c.in, b = c.in;
    trim_white_space_in_place(a);
    trim_white_space_and_bom_in_place(b);
    EXPECT_EQ(a, c.plain);
    EXPECT_EQ(b, c.with_bom);
  }
}

TEST(WhiteSpace, TrimOneEnd) {
  // The literal is split after \xA0 because a hex escape takes in the hex digits that follow it,
  // and the a would otherwise become part of it.
  EXPECT_EQ(trim_start_white_space(" \xC2\xA0" "a b \n"), "a b \n");
  EXPECT_EQ(trim_end_white_space(" a b\xE2\x80\xA8\t"), " a b");
  EXPECT_EQ(trim_start_white_space(" \t"), "");
  EXPECT_EQ(trim_end_white_space(" \t"), "");
}

}  // namespace
}  // namespace lumivane::text
