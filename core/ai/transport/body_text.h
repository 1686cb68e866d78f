#pragma once

// The text of a response body for an error message: the encoding from a byte-order mark
// when there is one, else from the `charset` parameter of the Content-Type header, else
// UTF-8; bytes that do not decode become U+FFFD.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumivane::core::ai {

std::string decode_body_text(std::span<const std::uint8_t> body, std::string_view content_type);

}  // namespace lumivane::core::ai
