/*
 * Checks an API key before it travels as a header value and writes a request's JSON body.
 */
#include "core/ai/provider_request.h"

#include "protocol/json/json.h"

namespace lumivane::core::ai {

std::expected<std::string, std::string> api_key_header_value(std::string_view value) {
  // Read as unsigned, a UTF-8 byte such as 195 passes; as a signed char it would be -61 and count
  // as below 32.
  for (const unsigned char c : value) {
    if ((c < 32 && c != '\t') || c == 127) return std::unexpected(std::string(kBadKeyText));
  }
  return std::string(value);
}

void attach_json_body(core::net::Request& request, const json::Value& body) {
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = core::net::bytes_of(json::to_json(body));
}

}  // namespace lumivane::core::ai
