#include "protocol/text/js_number.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace lumivane::text {
namespace {

TEST(FormatJsNumber, WritesTheEcmaScriptForms) {
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
      {-std::numeric_limits<double>::infinity(), "-Infinity"},
      {0.0, "0"},
      {-0.0, "0"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1.5e-6, "0.0000015"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {-42, "-42"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-2.5e25, "-2.5e+25"},
      {9007199254740994.0, "9007199254740994"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_js_number(c.x), c.text) << c.text;
}

TEST(FormatJsFixed, RoundsByTheExactBinaryValue) {
  const struct {
    double x;
    int decimals;
    std::string text;
  } cases[] = {
      {1.005, 2, "1.00"},
      {1.455, 2, "1.46"},
      {0.125, 2, "0.13"},
      {2.5, 0, "3"},
      {9.999, 2, "10.00"},
      {-1.5, 0, "-2"},
      {1e21, 2, "1e+21"},
      {std::nan(""), 2, "NaN"},
      {-0.001, 2, "0.00"},
      {-0.0, 1, "0.0"},
      {0.5, 80, "0.5" + std::string(79, '0')},
  };
  for (const auto& c : cases) EXPECT_EQ(format_js_fixed(c.x, c.decimals), c.text) << c.text;
  EXPECT_EQ(collect_fixed_digits("12.3456", 2), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST(TruncateUtf16Units, NeverSplitsASurrogatePair) {
  const std::string bmp(300, 'a');
  EXPECT_EQ(truncate_utf16_units(bmp, 300), bmp);
  const std::string with_pair = std::string(299, 'a') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(truncate_utf16_units(with_pair, 300), std::string(299, 'a'));
  EXPECT_EQ(truncate_utf16_units(with_pair, 301), with_pair);
}

// The doubles of the golden table: every kind of number the formats treat apart.
std::vector<double> golden_inputs() {
  std::vector<double> xs;
  std::mt19937_64 random(20261217);
  for (int i = 0; i < 3000; ++i) xs.push_back(std::bit_cast<double>(random()));
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int i = 0; i < 1000; ++i) {
    // Numbers of the sizes the assistant writes, with few decimals.
    const double scale = std::pow(10.0, static_cast<int>(random() % 12) - 4);
    xs.push_back(std::round(unit(random) * 100000.0) / 1000.0 * scale);
  }
  for (int i = -1000; i <= 1000; ++i) xs.push_back(i + 0.5), xs.push_back(i / 8.0 + 0.005);
  for (int e = -330; e <= 310; ++e) {
    const double p = std::pow(10.0, e);
    xs.push_back(p);
    xs.push_back(-p);
    xs.push_back(std::nextafter(p, 0.0));
    xs.push_back(std::nextafter(p, INFINITY));
    xs.push_back(5 * p);
  }
  for (double base : {9007199254740992.0, 1e21, 1e-6, 1.0}) {
    double below = base, above = base;
    for (int i = 0; i < 20; ++i) {
      xs.push_back(below = std::nextafter(below, 0.0));
      xs.push_back(above = std::nextafter(above, INFINITY));
    }
  }
  for (std::uint64_t bits = 1; bits < (1ull << 52); bits = bits * 3 + 1)
    xs.push_back(std::bit_cast<double>(bits));  // subnormals
  xs.push_back(std::numeric_limits<double>::denorm_min());
  xs.push_back(std::numeric_limits<double>::min());
  xs.push_back(std::numeric_limits<double>::max());
  xs.push_back(-0.0);
  xs.push_back(std::numeric_limits<double>::infinity());
  xs.push_back(std::nan(""));
  return xs;
}

// Fixed-point results that differ from JavaScript's on purpose: a negative number that
// rounds to zero is written without its sign.
std::string without_negative_zero(const std::string& js) {
  if (js.starts_with('-') && js.find_first_not_of("-0.") == std::string::npos) return js.substr(1);
  return js;
}

TEST(JsNumberGolden, MatchesNodeValueForValue) {
  const std::string node = LUMIVANE_NODE;
  if (node.empty()) {
    if (std::getenv("CI")) FAIL() << "node is needed for the golden table and was not found";
    GTEST_SKIP() << "node not found";
  }
  const std::vector<double> xs = golden_inputs();
  const auto dir =
      std::filesystem::temp_directory_path() / ("lumivane-js-golden-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    std::ofstream in(dir / "in.txt");
    char line[40];
    for (std::size_t i = 0; i < xs.size(); ++i) {
      std::snprintf(line, sizeof line, "%016llx %zu\n",
                    static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(xs[i])), i % 81);
      in << line;
    }
  }
  const std::string command = "'" + node + "' '" LUMIVANE_JS_GOLDEN_SCRIPT "' '" +
                              (dir / "in.txt").string() + "' '" + (dir / "out.txt").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;

  std::ifstream out(dir / "out.txt");
  std::string line;
  std::size_t i = 0, mismatches = 0;
  for (; std::getline(out, line) && i < xs.size(); ++i) {
    std::istringstream fields(line);
    std::string text, fixed2, fixed_d;
    std::getline(fields, text, '\t');
    std::getline(fields, fixed2, '\t');
    std::getline(fields, fixed_d, '\t');
    const int decimals = static_cast<int>(i % 81);
    const bool same = format_js_number(xs[i]) == text &&
                      format_js_fixed(xs[i], 2) == without_negative_zero(fixed2) &&
                      format_js_fixed(xs[i], decimals) == without_negative_zero(fixed_d);
    if (!same && ++mismatches <= 10) {
      ADD_FAILURE() << std::hexfloat << xs[i] << ": node " << line << " | ours "
                    << format_js_number(xs[i]) << "\t" << format_js_fixed(xs[i], 2) << "\t"
                    << format_js_fixed(xs[i], decimals);
    }
  }
  EXPECT_EQ(i, xs.size());
  EXPECT_EQ(mismatches, 0u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumivane::text
