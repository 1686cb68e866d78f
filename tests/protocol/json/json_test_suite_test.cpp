#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "protocol/json/json.h"

namespace lumivane::json {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The outcome we give each file that the suite leaves open.
const std::map<std::string, bool> kImplementationDefined = {
    {"i_number_double_huge_neg_exp.json", true},  // underflows to 0
    {"i_number_real_underflow.json", true},
    {"i_number_too_big_neg_int.json", true},  // beyond i64: a float
    {"i_number_too_big_pos_int.json", true},
    {"i_number_very_big_negative_int.json", true},
    {"i_number_huge_exp.json", false},  // number out of range
    {"i_number_neg_int_huge_exp.json", false},
    {"i_number_pos_double_huge_exp.json", false},
    {"i_number_real_neg_overflow.json", false},
    {"i_number_real_pos_overflow.json", false},
    {"i_structure_500_nested_arrays.json", false},       // recursion limit
    {"i_structure_UTF-8_BOM_empty_object.json", false},  // a BOM is not whitespace
};

TEST(JsonTestSuite, AcceptsYRefusesNAndDecidesI) {
  int seen = 0;
  for (const auto& entry : fs::directory_iterator(LUMIVANE_JSON_TEST_SUITE)) {
    const std::string name = entry.path().filename().string();
    const auto result = parse(slurp(entry.path()));
    bool expected;
    if (name.starts_with("y_")) {
      expected = true;
    } else if (name.starts_with("n_")) {
      expected = false;
    } else if (auto it = kImplementationDefined.find(name); it != kImplementationDefined.end()) {
      expected = it->second;
    } else {
      // Every other open case is a string that is not valid UTF-8 or UTF-16 text, or a
      // lone surrogate: all refused.
      ASSERT_TRUE(name.starts_with("i_string_") || name.starts_with("i_object_")) << name;
      expected = false;
    }
    EXPECT_EQ(result.has_value(), expected)
        << name << (result ? "" : ": " + result.error().message());
    ++seen;
  }
  EXPECT_EQ(seen, 318);
}

}  // namespace
}  // namespace lumivane::json
