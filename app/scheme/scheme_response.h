#pragma once

// The answers of the `lumivane` URI scheme. Every answer carries exactly three headers:
// its content type, "Access-Control-Allow-Origin: *" and "Cache-Control: no-store";
// every text answer is one line of UTF-8 with "text/plain; charset=utf-8".

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "core/files/byte_buffer.h"

namespace lumivane::app {

struct SchemeResponse {
  std::uint16_t status = 200;
  std::string content_type;
  core::files::ByteBuffer body;

  // Content-Type, Access-Control-Allow-Origin, Cache-Control, in this order.
  std::array<std::pair<std::string_view, std::string_view>, 3> headers() const;
};

inline constexpr std::string_view kTextContentType = "text/plain; charset=utf-8";

SchemeResponse build_scheme_response(std::uint16_t status, std::string_view content_type,
                                     core::files::ByteBuffer body);
// A one-line text answer.
SchemeResponse respond_text(std::uint16_t status, std::string_view text);
// 400 "Missing parameter."
SchemeResponse respond_missing_parameter();

}  // namespace lumivane::app
