// Reads arbitrary bytes as the headers the MCP server's guard reads: the first byte says
// which of Host, Origin and Authorization are present and picks the server's port, the
// rest holds their values, one a line. A request passes only with a local Host and
// Origin and the exact bearer token; every refusal is 401 or 403 with a JSON body. The
// token comparison agrees with plain equality, and any text that the token rules accept
// as a token is one that a client can present.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/mcp/endpoint.h"
#include "core/mcp/mcp_settings.h"
#include "fuzz/input_parts.h"
#include "protocol/json/json.h"

using namespace lumivane;
using namespace lumivane::core::mcp;

namespace {

constexpr std::string_view kToken =
    "0f3c9a1e5b7d4c2a8e6f1b3d5a7c9e0b2d4f6a8c1e3b5d7f9a0c2e4b6d8f1a3c";
constexpr std::uint16_t kPorts[] = {7437, 1024, 65535, 80};

bool visible(std::string_view text) {
  for (const unsigned char c : text) {
    if ((c < 32 || c > 126) && c != '\t') return false;
  }
  return true;
}

bool local_name(std::string_view host) {
  if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon + 1);
    if (port.find_first_not_of("0123456789") == std::string_view::npos)
      host = host.substr(0, colon);
  }
  return host == "127.0.0.1" || host == "localhost";
}

std::string_view next_line(std::string_view& rest) {
  const auto [line, after] = fuzz::split_once(rest, '\n');
  rest = after;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t flags = data[0];
  const std::uint16_t port = kPorts[(flags >> 3) % std::size(kPorts)];
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string_view host = next_line(rest);
  const std::string_view origin = next_line(rest);
  const std::string_view authorization = next_line(rest);

  McpRequestHeaders headers;
  if (flags & 1) headers.host = std::string(host);
  if (flags & 2) headers.origin = std::string(origin);
  if (flags & 4) headers.authorization = std::string(authorization);
  if (auto refusal = mcp_request_guard(headers, kToken, port)) {
    if (refusal->status != 401 && refusal->status != 403) std::abort();
    if (!json::parse(refusal->body)) std::abort();
  } else {
    if (!headers.host || !visible(*headers.host) || !local_name(*headers.host)) std::abort();
    if (headers.origin && visible(*headers.origin) && !headers.origin->starts_with("http://") &&
        !headers.origin->starts_with("https://"))
      std::abort();
    if (!headers.authorization || !headers.authorization->starts_with("Bearer ") ||
        headers.authorization->find(kToken) == std::string::npos)
      std::abort();
  }

  if (tokens_equal(host, authorization) != (host == authorization)) std::abort();
  if (!mcp_token_problem(authorization)) {
    McpRequestHeaders presented;
    presented.host = "127.0.0.1:" + std::to_string(port);
    presented.authorization = "Bearer " + std::string(authorization);
    if (mcp_request_guard(presented, authorization, port)) std::abort();
  }
  (void)parse_mcp_port(std::string(host));
  return 0;
}
