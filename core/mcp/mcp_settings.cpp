/*
 * Turns the port setting's text into a number, and makes and checks access tokens; the functions
 * share no state and hand failures back as text.
 */
#include "core/mcp/mcp_settings.h"

#include "core/runtime/random_id.h"
#include "protocol/text/unsigned_decimal.h"
#include "protocol/text/utf8.h"

namespace lumivane::core::mcp {

namespace {

constexpr std::uint64_t kLowestPort = 1024;
constexpr std::size_t kMinTokenCharacters = 32;

// Dropping the four hyphens of a 36-character UUID leaves 32 hex digits, so two make a
// 64-character token.
std::expected<std::string, std::string> simple_uuid() {
  auto uuid = core::runtime::new_uuid_v4();
  if (!uuid) return uuid;
  std::string simple;
  for (char c : *uuid) {
    if (c != '-') simple += c;
  }
  return simple;
}

}  // namespace

std::expected<std::uint16_t, std::string> parse_mcp_port(const std::optional<std::string>& text) {
  if (!text || text->empty()) return kDefaultMcpPort;
  const auto port = text::parse_unsigned_decimal(*text, 65535, text::LeadingPlus::allowed);
  if (!port || *port < kLowestPort) {
    return std::unexpected(std::string("The MCP port must be a number from 1024 to 65535."));
  }
  // The parse limit of 65535 is the largest 16-bit value, so the cast loses nothing.
  return static_cast<std::uint16_t>(*port);
}

std::expected<std::string, std::string> new_mcp_token() {
  auto first = simple_uuid();
  if (!first) return first;
  auto second = simple_uuid();
  if (!second) return second;
  return *first + *second;
}

std::optional<std::string> mcp_token_problem(std::string_view token) {
  if (text::character_count(token) < kMinTokenCharacters) {
    return "The MCP access token must contain at least 32 characters.";
  }
  // front() and back() need a non-empty token, which the length check above ensures.
  bool visible = token.front() != ' ' && token.front() != '\t' && token.back() != ' ' &&
                 token.back() != '\t';
  // As unsigned values, the bytes of a non-ASCII UTF-8 character are 128 or more and fail; a tab
  // inside the token passes.
  for (unsigned char c : token) visible = visible && ((c >= 32 && c <= 126) || c == '\t');
  if (!visible) {
    return "The MCP access token may contain only visible ASCII characters, without spaces "
           "at either end.";
  }
  return std::nullopt;
}

}  // namespace lumivane::core::mcp
