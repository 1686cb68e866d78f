#pragma once

// The one reading of an unsigned decimal integer for the whole program (query numbers,
// DICOM integer strings, ports), so that every place refuses the same texts.

#include <cstdint>
#include <optional>
#include <string_view>

namespace lumivane::text {

enum class LeadingPlus : bool { refused, allowed };

// An unsigned decimal integer of at most `max`: ASCII digits only (leading zeros are
// fine), with one leading "+" where `plus` allows it. None for anything else: empty, a
// "+" alone, a "-", white space anywhere, another character, a value above `max`.
// Callers that take padded text trim it first.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max,
                                                    LeadingPlus plus = LeadingPlus::allowed);

}  // namespace lumivane::text
