#pragma once

// The HTTP layer of the MCP server's one path, "/mcp", apart from the HTTP server that
// carries it: the size limit of a body, the guard against requests that do not come from
// this computer or lack the token, the reading of the body as JSON, and the split
// between a single message and a batch. Every outcome is an `HttpAnswer`; no CORS header
// is ever added.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/mcp/server_state.h"

namespace lumivane::core::mcp {

inline constexpr std::size_t kMaxMcpBodyBytes = 6000000;

// The bounds of one batch. No real client comes near them: the official SDKs send no
// batches at all (later protocol versions dropped them), and a client that batches
// sends the few messages it has queued. They stop a small body from making a huge
// answer: 10,000 `tools/list` fit in half a megabyte and would answer a quarter of a
// gigabyte. The answer bound is above the largest answer of a single message (a series
// overview at its frame limits, 51.2 MB), so a batch is never refused what one message
// of it may get.
inline constexpr std::size_t kMaxBatchMessages = 100;
inline constexpr std::size_t kMaxBatchAnswerBytes = std::size_t{64} << 20;

// The only request headers that are read.
struct McpRequestHeaders {
  std::optional<std::string> host;
  std::optional<std::string> origin;
  std::optional<std::string> authorization;
  bool host_or_origin_repeated = false;  // either given on more than one line
};

struct HttpAnswer {
  int status = 200;
  std::string content_type;  // empty for an empty body
  std::string body;
  std::string allow;  // the Allow header, when not empty
};

// 413 "The request is too large." as plain text.
HttpAnswer body_too_large();

// What a request that the server took but will not serve, as the program ends, is
// answered: 503 with the JSON "error" "Lumivane is closing." (the door's sentence).
inline constexpr std::string_view kServerClosingText = "Lumivane is closing.";
HttpAnswer server_closing();

// 405 with Allow "POST" and "This MCP server answers POST requests only." (no body for
// HEAD); the same for every caller.
HttpAnswer reject_non_post_mcp(bool head);

// The refusal, or none when the request may pass: Host must be given once and name
// 127.0.0.1 or localhost (with this server's port, if any), an Origin, if given, must be
// given once, in visible ASCII, and be local, and the bearer token must equal `token`
// (compared in constant time).
std::optional<HttpAnswer> mcp_request_guard(const McpRequestHeaders& headers,
                                            std::string_view token, std::uint16_t port);

// Whether two tokens are equal, taking the same path whatever their contents.
bool tokens_equal(std::string_view presented, std::string_view expected);

// One POST: the size limit, the guard, then one message or a batch (run one element
// after another). A batch of more than `kMaxBatchMessages` elements is answered with one
// error and not run; one whose answers pass `kMaxBatchAnswerBytes` stops there and is
// answered with one error. May block while tool calls wait for the viewer; `stop` ends
// them (the server's stop flag when none is given).
HttpAnswer handle_mcp_post(const McpServerState& state, const McpRequestHeaders& headers,
                           std::string_view body, const core::runtime::StopFlag& stop = nullptr);

}  // namespace lumivane::core::mcp
