#pragma once

// The numbers a user names in a chat message, with digits or in English words ("twenty
// five", "one hundred and twenty"), for the router's context, its image-number and
// step-count targets and the window it sets.

#include <optional>
#include <string_view>
#include <vector>

namespace lumivane::core::assistant {

inline constexpr std::size_t kMaxMessageNumbers = 6;

// The value of a number word from "zero" to "ninety" (lower case, exact), or none.
std::optional<double> number_word_value(std::string_view word);

// At most six distinct numbers from 1 to 100000: the runs of ASCII digits in order, then
// the numbers written in words. Signs and fractions are not read ("-3" gives 3, "1.5"
// gives 1 and 5).
std::vector<double> find_message_numbers(std::string_view text);

// The window width and centre a message names: the first two numbers of
// `find_message_numbers`, except that when a minus sign (hyphen-minus or U+2212) stands
// right before a digit run, the digit runs are read with their signs instead, so
// "window 1500 -600" gives 1500 and -600 rather than 1500 and 600. A minus right after a
// digit joins two numbers and is no sign ("400-40" gives 400 and 40). None when fewer
// than two numbers are found.
std::optional<std::pair<double, double>> find_window_numbers(std::string_view text);

}  // namespace lumivane::core::assistant
