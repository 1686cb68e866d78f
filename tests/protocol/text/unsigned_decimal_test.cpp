#include "protocol/text/unsigned_decimal.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumivane::text {
namespace {

TEST(UnsignedDecimal, ReadsNumbersStrictly) {
  constexpr std::uint64_t u32 = 0xFFFFFFFF;
  EXPECT_EQ(parse_unsigned_decimal("+3", u32), 3u);
  EXPECT_EQ(parse_unsigned_decimal("0007", u32), 7u);
  EXPECT_EQ(parse_unsigned_decimal("4294967295", u32), u32);
  for (std::string_view bad : {"", "+", "++3", "-3", " 3", "3 ", "4294967296", "3a", "0x10"}) {
    EXPECT_FALSE(parse_unsigned_decimal(bad, u32)) << bad;
  }
  EXPECT_EQ(parse_unsigned_decimal("18446744073709551615", UINT64_MAX), UINT64_MAX);
  EXPECT_FALSE(parse_unsigned_decimal("18446744073709551616", UINT64_MAX));
}

// Query numbers and DICOM integer strings take a leading "+"; ports do not. Everything
// else is refused alike in both modes.
TEST(UnsignedDecimal, TakesTheSameTextsInBothModesButThePlus) {
  constexpr std::uint64_t u32 = 0xFFFFFFFF;
  struct Case {
    std::string_view text;
    std::uint64_t max;
    std::optional<std::uint64_t> with_plus, without_plus;
  };
  const Case cases[] = {
      {"0", u32, 0, 0},
      {"000", u32, 0, 0},
      {"8080", u32, 8080, 8080},
      {"+8080", u32, 8080, std::nullopt},
      {"+0", u32, 0, std::nullopt},
      {"-0", u32, std::nullopt, std::nullopt},
      {"+-1", u32, std::nullopt, std::nullopt},
      {"+ 1", u32, std::nullopt, std::nullopt},
      {"\t1", u32, std::nullopt, std::nullopt},
      {"1\n", u32, std::nullopt, std::nullopt},
      {"1.0", u32, std::nullopt, std::nullopt},
      {"1e3", u32, std::nullopt, std::nullopt},
      {"\xD9\xA3", u32, std::nullopt, std::nullopt},  // ARABIC-INDIC DIGIT THREE
      {std::string_view("1\0", 2), u32, std::nullopt, std::nullopt},
      {"00000000004294967295", u32, u32, u32},  // leading zeros do not count to the bound
      {"99999999999999999999999", UINT64_MAX, std::nullopt, std::nullopt},
      {"5", 5, 5, 5},
      {"6", 5, std::nullopt, std::nullopt},
      {"7", 5, std::nullopt, std::nullopt},  // a digit above a one-digit bound
      {"0", 0, 0, 0},
      {"1", 0, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_unsigned_decimal(c.text, c.max), c.with_plus) << c.text;
    EXPECT_EQ(parse_unsigned_decimal(c.text, c.max, LeadingPlus::refused), c.without_plus)
        << c.text;
  }
}

}  // namespace
}  // namespace lumivane::text
