/*
 * Pins how report categories are chosen, labelled and sorted. A modality code maps to a category
 * key, a key maps to a label, and keys sort by a fixed rank or, when unknown, by text collation.
 * The later tests take that collation apart, first the key of single characters, then the
 * comparison of whole strings built from such classes.
 */
#include "protocol/report/category.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumivane::report {
namespace {

TEST(ModalityCategory, ExactCodesOnly) {
  const struct {
    std::optional<std::string_view> modality;
    std::optional<std::string_view> key;
  } cases[] = {
      {"CT", "ct"},
      {"MR", "mri"},
      {"CR", "x-ray"},
      {"DX", "x-ray"},
      {"XR", "x-ray"},
      {"US", "ultrasound"},
      {"MG", "mammography"},
      {"NM", "nuclear-medicine"},
      {"PT", "pet"},
      {"RF", "fluoroscopy"},
      {"XA", "fluoroscopy"},
      {"ct", std::nullopt},
      {"CT ", std::nullopt},
      {"OCT", std::nullopt},
      {"OT", std::nullopt},
      {"", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Two absent values compare equal, so the rows expecting nullopt need no branch of their own.
    // The match is exact: lower case, a trailing space or a longer code gives no category.
    EXPECT_EQ(modality_category(c.modality), c.key) << c.modality.value_or("(absent)");
  }
}

TEST(CategoryLabel, TableOrDerived) {
  // Keys outside the table have their words split at hyphens and underscores, with a run counting
  // as one break, and each first letter raised. Other letters are left alone, which is why "CT"
  // stays and "cardiac_ct" becomes "Cardiac Ct".
  const struct {
    const char* key;
    const char* label;
  } cases[] = {
      {"x-ray", "X-Ray"},
      {"procedures", "Procedures & Other"},
      {"nuclear-medicine", "Nuclear Medicine"},
      {"cardiac_ct", "Cardiac Ct"},
      {"head--neck", "Head Neck"},
      {"head_and_neck", "Head And Neck"},
      {"3d-recon", "3d Recon"},
      {"-spine", " Spine"},
      {"CT", "CT"},
      {"Procedures", "Procedures"},
      {"xray", "Xray"},
      {"", ""},
      // A non-ASCII character is kept and ends the word, so an ASCII letter after it
      // starts a new one.
      {"caf\xC3\xA9-bar", "Caf\xC3\xA9 Bar"},
      {"\xC3\xA9"
       "cho",
       "\xC3\xA9"
       "Cho"},
  };
  for (const auto& c : cases) EXPECT_EQ(category_label(c.key), c.label) << c.key;
}

TEST(CategoryOrder, KnownKeysByRankThenCollation) {
  std::vector<std::string> keys{"pet", "dental", "ct", "Abdomen", "procedures", "vascular"};
  std::stable_sort(keys.begin(), keys.end(),
                   [](const std::string& a, const std::string& b) { return category_order(a, b); });
  EXPECT_EQ(keys,
            (std::vector<std::string>{"ct", "pet", "procedures", "Abdomen", "dental", "vascular"}));
}

// A key compares class first: white space 0, punctuation 1, digits 2, the rest 3. The second
// number ranks punctuation by its place in a table of 32, so "_" gets 0 and "$" gets 31. The third
// is the character, lower-cased where it has such a form.
TEST(CollationKey, Classes) {
  EXPECT_EQ(collation_key(U' '), (CollationKey{0, 0, U' '}));
  EXPECT_EQ(collation_key(U'\u3000'), (CollationKey{0, 0, U'\u3000'}));
  EXPECT_EQ(collation_key(U'_'), (CollationKey{1, 0, U'_'}));
  EXPECT_EQ(collation_key(U'$'), (CollationKey{1, 31, U'$'}));
  EXPECT_EQ(collation_key(U'7'), (CollationKey{2, 0, U'7'}));
  EXPECT_EQ(collation_key(U'Q'), (CollationKey{3, 0, U'q'}));
  EXPECT_EQ(collation_key(U'\u00C9'), (CollationKey{3, 0, U'\u00E9'}));  // É
  EXPECT_EQ(collation_key(U'\u00D7'), (CollationKey{3, 0, U'\u00D7'}));  // × stays
  EXPECT_EQ(collation_key(U'\u0100'), (CollationKey{3, 0, U'\u0101'}));  // Ā
  EXPECT_EQ(collation_key(U'\u212A'), (CollationKey{3, 0, U'k'}));       // Kelvin sign
  EXPECT_EQ(PUNCTUATION_ORDER.size(), 32u);
}

int order(std::string_view a, std::string_view b) {
  const auto o = compare_folded_text(a, b);
  return o < 0 ? -1 : o > 0 ? 1 : 0;
}

TEST(CompareFoldedText, Order) {
  // Each text sorts strictly before the next.
  const std::vector<std::string> chain{"a b", "a_b", "a-b", "a1", "ab", "abc"};
  for (std::size_t i = 0; i + 1 < chain.size(); ++i) {
    EXPECT_EQ(order(chain[i], chain[i + 1]), -1) << chain[i];
    EXPECT_EQ(order(chain[i + 1], chain[i]), 1) << chain[i];
  }
  // Case counts only when the folded texts are equal, and lower case then goes first. "Abdomen"
  // precedes "abdomen2" because the shorter text wins before case is looked at; digits compare one
  // by one, so "10" precedes "9".
  EXPECT_EQ(order("chest", "Chest"), -1);
  EXPECT_EQ(order("Chest", "chest"), 1);
  EXPECT_EQ(order("Abdomen", "abdomen2"), -1);
  EXPECT_EQ(order("10", "9"), -1);
  EXPECT_EQ(order("Chest", "Chest"), 0);
  EXPECT_EQ(order("", ""), 0);
  // Neither is lower case at the first difference: equal.
  EXPECT_EQ(order("K", "\xE2\x84\xAA"), 0);
  EXPECT_EQ(order("Kk", "KK"), -1);
}

}  // namespace
}  // namespace lumivane::report
