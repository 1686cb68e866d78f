#pragma once

// The check that every viewer tool call passes before the viewer sees it, whether a chat
// model, the navigator or an MCP client makes it: the arguments are outside input, and
// this is where they are bounded. `parse_viewer_tool` looks the tool up, validates the
// arguments against the tool's input schema, and reads the validated arguments into
// `ParsedTool`.
//
// The validator knows the part of JSON Schema that the tool schemas use (`type`, a type
// list with "null", `enum`, `anyOf` of a schema and null, `items`, `minItems`,
// `maxItems`, `minLength`, `maxLength` in UTF-16 units, the two id patterns, `minimum`,
// `exclusiveMinimum`, `maximum`, `properties`, `additionalProperties` false). It never
// stops at the first problem: each message is one line ("Too big: expected number to be
// <=1 at points[0][1]"), and the lines come in schema order, an object's unrecognized
// keys after its properties. Its recursion follows the schema, never the value alone, so
// its depth is the schema's.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/json/value.h"
#include "protocol/tools/parsed_tool.h"
#include "protocol/tools/viewer_tools.h"

namespace lumivane::tools {

// (tool, property) pairs whose text is trimmed of white space (and U+FEFF) at both ends
// before it is checked, so that a label of blanks fails its minimum length and the
// viewer receives the text without them.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5>
    TRIMMED_TOOL_TEXT_FIELDS{{
        {"start_scan_review", "instruction"},
        {"add_report_observation", "text"},
        {"create_viewer_annotation", "label"},
        {"save_viewer_key_image", "name"},
        {"create_viewer_measurement", "label"},
    }};

// Where a message points: property names (viewing the schema's own keys) and 0-based
// array indices, outermost first. Written "window.width", "points[0][1]".
using PathSegment = std::variant<std::string_view, std::size_t>;
using ErrorPath = std::vector<PathSegment>;

// Checks `value` (nullptr when it is missing) against `schema`, appending one message per
// problem to `errors`. Gives back the validated value, or none: objects keep only the
// schema's properties, in schema order, arrays only their elements that validated.
// `trimmed` names the top-level properties whose text is trimmed first. `path` is where
// `value` sits; the segments pushed while descending are popped before returning.
std::optional<json::Value> validate_tool_input(const json::Value& schema, const json::Value* value,
                                               ErrorPath& path, std::vector<std::string>& errors,
                                               std::span<const std::string_view> trimmed);

// A copy of the named tool's parsed input schema (exact name), or null for a name that
// is no tool. The schemas are parsed once, on the first call from any thread; the chat
// models and MCP clients are offered these same values.
json::Value tool_input_schema(std::string_view name);

// A tool call that passed.
struct ViewerToolCall {
  json::Value input;           // the validated arguments: what the viewer is sent
  ParsedTool tool;             // the typed second check, dropped when the call is over
  const ViewerToolSpec* spec;  // the tool's row of VIEWER_TOOLS; never null
};

// Why a tool call did not pass, by kind, so that callers never compare its message.
struct ToolCallFailure {
  enum class Kind : std::uint8_t { unknown_tool, invalid_arguments };
  Kind kind = Kind::invalid_arguments;
  std::string message;

  friend bool operator==(const ToolCallFailure&, const ToolCallFailure&) = default;
};

// `unknown_tool` with "Unknown viewer tool." for a name that is no tool; else
// `invalid_arguments` with the validation messages joined by line feeds, or with the
// reader's message (tool_call_reader.h) for arguments that pass the schema but not the
// typed record (5.0 where an integer is wanted).
std::expected<ViewerToolCall, ToolCallFailure> parse_viewer_tool(std::string_view name,
                                                                 const json::Value& arguments);

}  // namespace lumivane::tools
