#pragma once

#include <concepts>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace lumivane::ai {

// A value looked up by name, as in the probabilities of a decision answer.
using NamedValue = std::pair<std::string, double>;

// The value of the first entry whose name equals `name` byte for byte; 0 when there is
// none.
double value_for_name(std::string_view name, std::span<const NamedValue> table);

// The largest value that the table gives the names of `items` (anything with a `name`
// text); a value that is not a number is passed over. No items give negative infinity.
template <class Item>
requires requires(const Item& item) {
  { item.name } -> std::convertible_to<std::string_view>;
}
double max_value_for_names(std::span<const Item> items, std::span<const NamedValue> table) {
  double best = -std::numeric_limits<double>::infinity();
  for (const Item& item : items) {
    const double v = value_for_name(item.name, table);
    if (v > best) best = v;  // false for a value that is not a number
  }
  return best;
}

}  // namespace lumivane::ai
