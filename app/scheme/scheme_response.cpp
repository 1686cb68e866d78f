/*
 * Builds the scheme's answers, with the text answers going through the same builder as the binary
 * ones.
 */
#include "app/scheme/scheme_response.h"

namespace lumivane::app {

std::array<std::pair<std::string_view, std::string_view>, 3> SchemeResponse::headers() const {
  // The first value is a view into this response's own string, so the array must not outlive the
  // response.
  return {{{"Content-Type", content_type},
           {"Access-Control-Allow-Origin", "*"},
           {"Cache-Control", "no-store"}}};
}

SchemeResponse build_scheme_response(std::uint16_t status, std::string_view content_type,
                                     core::files::ByteBuffer body) {
  return SchemeResponse{status, std::string(content_type), std::move(body)};
}

SchemeResponse respond_text(std::uint16_t status, std::string_view text) {
  // The length comes from the view, so the text needs no terminating NUL and none is sent.
  return build_scheme_response(
      status, kTextContentType,
      core::files::ByteBuffer::copy_of(
          {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

SchemeResponse respond_missing_parameter() {
  return respond_text(400, "Missing parameter.");
}

}  // namespace lumivane::app
