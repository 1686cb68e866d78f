#pragma once

// The JSON-RPC 2.0 methods of the MCP server: `initialize`, `ping`, `tools/list` and
// `tools/call`. Each message stands alone; nothing is kept between messages. A tool call
// runs through the same runner and checks as the assistant's calls, and a failing tool
// is always a result with "isError", never a JSON-RPC error.

#include <optional>
#include <string_view>

#include "core/mcp/server_state.h"
#include "protocol/json/value.h"

namespace lumivane::core::mcp {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;

// {"jsonrpc":"2.0","id":id,"result":result}
json::Value jsonrpc_result_response(json::Value id, json::Value result);
// {"jsonrpc":"2.0","id":id,"error":{"code":code,"message":message}}
json::Value jsonrpc_error_response(json::Value id, int code, std::string_view message);
// {"isError":true,"content":[{"type":"text","text":text}]}
json::Value mcp_tool_error_result(std::string_view text);

// {"tools":[...]}: `list_viewers`, then every viewer tool in table order with its title,
// input schema and hints. The destructive and open-world hints are each tool's own.
json::Value list_mcp_tools();

// The response to one message, or none for a notification (a valid message without an
// id, which is not carried out). May block for as long as a tool call waits for the
// viewer, or until `stop` is set (the server's stop flag when none is given). Never
// fails.
std::optional<json::Value> handle_mcp_request(const McpServerState& state,
                                              const json::Value& message,
                                              const core::runtime::StopFlag& stop = nullptr);

}  // namespace lumivane::core::mcp
