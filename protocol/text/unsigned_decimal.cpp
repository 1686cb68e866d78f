#include "protocol/text/unsigned_decimal.h"

namespace lumivane::text {

std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max,
                                                    LeadingPlus plus) {
  if (plus == LeadingPlus::allowed && text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace lumivane::text
