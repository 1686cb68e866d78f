// Reads arbitrary bytes as the query of a scheme address, and each value as the router
// reads its numbers. Keys and values must be valid UTF-8; a number must read back as the
// digits it came from, and never above its limit.

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/text/form_query.h"
#include "protocol/text/unsigned_decimal.h"
#include "protocol/text/utf8.h"

using namespace lumivane;

namespace {

void check_number(std::string_view text, std::uint64_t max, text::LeadingPlus plus) {
  const auto number = text::parse_unsigned_decimal(text, max, plus);
  if (!number) return;
  if (*number > max) std::abort();
  std::string_view digits = text;
  if (plus == text::LeadingPlus::allowed && digits.starts_with('+')) digits.remove_prefix(1);
  while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
  char buffer[24];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, *number);
  if (std::string_view(buffer, written.ptr - buffer) != digits) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  const text::QueryPairs pairs = text::parse_query_pairs(query);
  for (const auto& [key, value] : pairs) {
    if (!text::is_valid_utf8(key) || !text::is_valid_utf8(value)) std::abort();
    const auto first = text::query_value(pairs, key);
    if (!first) std::abort();
    check_number(value, 0xFFFFFFFF, text::LeadingPlus::allowed);
    check_number(value, UINT64_MAX, text::LeadingPlus::allowed);
    check_number(value, 1000, text::LeadingPlus::refused);
  }
  return 0;
}
