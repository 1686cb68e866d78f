#include "protocol/report/image_label.h"

#include <charconv>
#include <cmath>

namespace lumivane::report {

std::optional<std::string> series_number_text(double number) {
  // Infinity is greater than zero but has no decimal form; it counts as no number.
  if (!(number > 0) || !std::isfinite(number)) return std::nullopt;
  char buffer[400];  // the longest fixed forms: 309 integer digits, or 5e-324's 326 characters
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::fixed);
  if (error != std::errc()) return std::nullopt;
  return std::string(buffer, end);
}

}  // namespace lumivane::report
