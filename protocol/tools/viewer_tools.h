#pragma once

// The viewer tools: the one fixed set of operations through which the assistant's
// models, the navigator and outside MCP agents drive the viewer. No tool runs here; the
// table only describes them, and every tool call is checked against its row
// (tool_validation.h) before the viewer sees it.
//
// The order of the rows is the order in which the tools are offered to the chat model
// and listed to MCP clients, and the n-th row belongs to the n-th alternative of
// `ParsedTool` (parsed_tool.h); viewer_tools.cpp checks that at compile time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumivane::tools {

// One tool. Every text is static; rows are handed out by reference and never change.
struct ViewerToolSpec {
  std::string_view name;          // lower snake case, unique; a call names its tool by it
  std::string_view title;         // a short label for people ("Go to image")
  std::string_view description;   // what the model is told, verbatim
  std::string_view input_schema;  // JSON Schema (draft-07) text of the input object
  std::uint64_t time_limit_ms;    // how long one call may keep the viewer busy
  bool read_only;                 // reads state and changes nothing
  bool hidden_from_chat;          // not offered to the chat model; still callable and listed
  // The hints an MCP listing gives about the tool's effects outside plain viewing: it
  // deletes or rewrites marks that the user may want kept, or it sends image pixels to a
  // service outside this program (a model provider, the segmentation or screening service).
  bool destructive;
  bool open_world;
};

inline constexpr std::size_t kViewerToolCount = 34;

extern const std::array<ViewerToolSpec, kViewerToolCount> VIEWER_TOOLS;

// The row whose name equals `name` byte for byte (no case folding, no trimming), or
// nullptr. A linear scan in table order.
const ViewerToolSpec* find_viewer_tool(std::string_view name);

// How long to wait for the viewer's answer to a call of `name`: the row's limit, or
// 60000 ms for a name that is not in the table.
std::uint64_t viewer_tool_time_limit_ms(std::string_view name);

}  // namespace lumivane::tools
