#include "protocol/text/case.h"

#include <gtest/gtest.h>

namespace lumivane::text {
namespace {

TEST(Case, FullLowerCaseMapping) {
  EXPECT_EQ(to_lower("CT Chest W/WO"), "ct chest w/wo");
  EXPECT_EQ(to_lower("CAF\xC3\x89"), "caf\xC3\xA9");  // É
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");       // İ gives two characters
  EXPECT_EQ(to_lower("\xCE\xA3\xCE\x91\xCE\xA3"), "\xCF\x83\xCE\xB1\xCF\x82");  // ΣΑΣ: σας
  EXPECT_EQ(to_lower("\xE2\x84\xAA"), "k");                                     // Kelvin sign
  EXPECT_EQ(to_lower(""), "");
}

TEST(Case, SimpleMappingAndLowercaseProperty) {
  EXPECT_EQ(simple_lower(U'\u0130'), U'i');  // the first character of its full mapping
  EXPECT_EQ(simple_lower(U'\u212A'), U'k');
  EXPECT_EQ(simple_lower(U'\u00DF'), U'\u00DF');
  EXPECT_EQ(simple_lower(U'1'), U'1');
  EXPECT_TRUE(is_lowercase(U'a'));
  EXPECT_TRUE(is_lowercase(U'\u00AA'));  // ª: Lowercase but not category Ll
  EXPECT_TRUE(is_lowercase(U'\u2170'));  // small Roman numeral one
  EXPECT_FALSE(is_lowercase(U'A'));
  EXPECT_FALSE(is_lowercase(U'\u212A'));
  EXPECT_FALSE(is_lowercase(U'1'));
  EXPECT_TRUE(is_uppercase(U'A'));
  EXPECT_TRUE(is_uppercase(U'\u2160'));  // capital Roman numeral one
  EXPECT_FALSE(is_uppercase(U'a'));
  EXPECT_FALSE(is_uppercase(U'1'));
  EXPECT_FALSE(is_uppercase(U'\u05D0'));  // a letter without case
}

}  // namespace
}  // namespace lumivane::text
