/*
 * Finds numbers in a chat message by two separate scans, one over runs of ASCII digits and one
 * over lower-cased English words. The merged list puts the digit results first wherever they stand
 * in the text, then passes through one filter for range, duplicates and count. The window reading
 * uses the same digit scan with signs switched on, and falls back to the merged list when no sign
 * turns up. No state is kept between calls.
 */
#include "core/assistant/message_numbers.h"

#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>

#include "protocol/text/case.h"

namespace lumivane::core::assistant {

namespace {

// "hundred" is left out because it multiplies what came before; `word_numbers` handles it. The
// size must equal the number of entries, since a larger one would add empty names that match an
// empty word.
constexpr std::array<std::pair<std::string_view, double>, 28> kNumberWords{{
    {"zero", 0},     {"one", 1},      {"two", 2},        {"three", 3},     {"four", 4},
    {"five", 5},     {"six", 6},      {"seven", 7},      {"eight", 8},     {"nine", 9},
    {"ten", 10},     {"eleven", 11},  {"twelve", 12},    {"thirteen", 13}, {"fourteen", 14},
    {"fifteen", 15}, {"sixteen", 16}, {"seventeen", 17}, {"eighteen", 18}, {"nineteen", 19},
    {"twenty", 20},  {"thirty", 30},  {"forty", 40},     {"fifty", 50},    {"sixty", 60},
    {"seventy", 70}, {"eighty", 80},  {"ninety", 90},
}};

bool is_number_digit(char c) {
  return c >= '0' && c <= '9';
}

// A run of digits as a decimal number; too many digits give infinity.
double read_digits(std::string_view digits) {
  // The copy ends the text where the run ends. Parsing in place would let `strtod` read on, so the
  // run "1" in "1.5" would come out as 1.5.
  return std::strtod(std::string(digits).c_str(), nullptr);
}

// Whether a minus sign ("-" or U+2212) stands right before `digits`, the start of a digit
// run. A minus that itself follows a digit joins two numbers ("400-40"), so it is no sign.
bool minus_before(std::string_view text, std::size_t digits) {
  std::size_t sign = 0;
  if (digits >= 1 && text[digits - 1] == '-') {
    sign = 1;
  } else if (digits >= 3 && text.substr(digits - 3, 3) == "\xE2\x88\x92") {
    // U+2212 takes three bytes in UTF-8, so the byte before the sign lies three back, not one.
    sign = 3;
  } else {
    return false;
  }
  // The first test keeps the index from going below zero when the sign opens the text. In "400-40"
  // the byte before the minus is a digit, so 40 stays positive.
  return digits == sign || !is_number_digit(text[digits - sign - 1]);
}

// "[0-9]+" over the text, each run with the sign that stands right before it (`signed`
// only).
std::vector<double> digit_numbers(std::string_view text, bool with_sign, bool* saw_sign) {
  std::vector<double> out;
  for (std::size_t i = 0; i < text.size();) {
    if (!is_number_digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && is_number_digit(text[end])) ++end;
    double value = read_digits(text.substr(i, end - i));
    const bool minus = minus_before(text, i);
    if (minus && saw_sign != nullptr) *saw_sign = true;
    if (minus && with_sign) value = -value;
    out.push_back(value);
    i = end;
  }
  return out;
}

// The words of the lower-cased text between runs of "[^a-z]+". The empty words the split
// gives at either end only end a number, as the end of the text does, so they are left out.
std::vector<std::string_view> split_words(std::string_view lower) {
  std::vector<std::string_view> words;
  auto is_letter = [](char c) { return c >= 'a' && c <= 'z'; };
  for (std::size_t i = 0; i < lower.size();) {
    if (!is_letter(lower[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < lower.size() && is_letter(lower[end])) ++end;
    words.push_back(lower.substr(i, end - i));
    i = end;
  }
  return words;
}

// Builds each number in `accumulator` until a word cannot extend it. "one hundred and twenty five"
// goes 1, 100, 100, 120, 125; "twenty-five" gives 25 because the hyphen only splits words.
std::vector<double> word_numbers(std::string_view text) {
  const std::string lower = text::to_lower(text);
  // The words are views into `lower`, which must outlive them.
  const std::vector<std::string_view> words = split_words(lower);
  std::vector<double> out;
  double accumulator = 0;
  bool in_number = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (std::optional<double> v = number_word_value(word)) {
      if (!in_number) {
        accumulator = *v;
        in_number = true;
        continue;
      }
      const double a = accumulator;
      const bool hundreds = a >= 100 && std::fmod(a, 100) == 0;
      // A bare multiple of ten from 20 up takes only a unit: "twenty five" is 25, while "twenty
      // eleven" closes 20 and starts 11.
      const bool tens = std::fmod(a, 100) >= 20 && std::fmod(a, 10) == 0 && *v >= 1 && *v <= 9;
      if (hundreds || tens) {
        accumulator = a + *v;
      } else {
        out.push_back(a);
        accumulator = *v;
      }
      continue;
    }
    // Only a single digit is multiplied: "two hundred" is 200, but in "twenty hundred" the second
    // word just ends 20.
    if (word == "hundred" && in_number && accumulator < 10) {
      accumulator *= 100;
      continue;
    }
    // "and" joins only after at least 100 and before another number word, so "two and three" stays
    // 2 and 3.
    if (word == "and" && in_number && accumulator >= 100 && i + 1 < words.size() &&
        number_word_value(words[i + 1])) {
      continue;
    }
    if (in_number) {
      out.push_back(accumulator);
      in_number = false;
    }
  }
  if (in_number) out.push_back(accumulator);
  return out;
}

void keep_distinct_in_range(std::vector<double>& taken, const std::vector<double>& candidates,
                            double low, double high) {
  for (double candidate : candidates) {
    bool seen = false;
    for (double t : taken) seen = seen || t == candidate;
    // This also drops the infinity that an overlong digit run gives. Rejected values do not use up
    // the cap.
    if (seen || !(candidate >= low && candidate <= high)) continue;
    if (taken.size() < kMaxMessageNumbers) taken.push_back(candidate);
  }
}

}  // namespace

std::optional<double> number_word_value(std::string_view word) {
  for (const auto& [name, value] : kNumberWords) {
    if (name == word) return value;
  }
  return std::nullopt;
}

std::vector<double> find_message_numbers(std::string_view text) {
  std::vector<double> candidates = digit_numbers(text, false, nullptr);
  for (double v : word_numbers(text)) candidates.push_back(v);
  std::vector<double> taken;
  keep_distinct_in_range(taken, candidates, 1, 100000);
  return taken;
}

std::optional<std::pair<double, double>> find_window_numbers(std::string_view text) {
  bool saw_sign = false;
  std::vector<double> signed_digits = digit_numbers(text, true, &saw_sign);
  // One sign anywhere switches to the digit runs alone, without the range and duplicate filter,
  // which would drop negative values.
  if (saw_sign) {
    if (signed_digits.size() < 2) return std::nullopt;
    return std::pair{signed_digits[0], signed_digits[1]};
  }
  const std::vector<double> numbers = find_message_numbers(text);
  if (numbers.size() < 2) return std::nullopt;
  return std::pair{numbers[0], numbers[1]};
}

}  // namespace lumivane::core::assistant
