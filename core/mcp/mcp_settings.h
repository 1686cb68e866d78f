#pragma once

// The MCP server's settings as its start reads them: the port and the access token.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lumivane::core::mcp {

inline constexpr std::uint16_t kDefaultMcpPort = 7437;

// The port of `MCP_PORT`: 7437 when absent or empty; else an optional "+" and ASCII
// digits from 1024 to 65535. Fails with "The MCP port must be a number from 1024 to
// 65535."
std::expected<std::uint16_t, std::string> parse_mcp_port(const std::optional<std::string>& text);

// Two random version-4 UUIDs in their 32-digit lower-case form, concatenated: 64
// characters. Fails with the system's message when no random bytes are to be had.
std::expected<std::string, std::string> new_mcp_token();

// Why the token cannot serve, or none: fewer than 32 characters ("The MCP access token
// must contain at least 32 characters."), or a character that a client cannot send in
// its Authorization header, or white space at either end, which the header's reading
// takes off ("The MCP access token may contain only visible ASCII characters, without
// spaces at either end.").
std::optional<std::string> mcp_token_problem(std::string_view token);

}  // namespace lumivane::core::mcp
