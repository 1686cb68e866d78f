#pragma once

// Reading a viewer tool call, given as a parsed JSON value, into `ParsedTool`.
//
// The call is an object with the keys "name" and "input" in either order, or an array
// [name, input]. An input record is an object (the scan review's options and the
// overview window also a positional array); a tool without input takes {} or [].
// Reading stops at the first problem met, in the order of the value's entries, and
// answers with one message in the terse style of the JSON layer's record reads
// ("missing field `slice`", "invalid type: floating point `2.0`, expected u32"), with
// no position. The value is taken over: its texts and lists move into the record.

#include <cstddef>
#include <expected>
#include <string>

#include "protocol/json/value.h"
#include "protocol/tools/parsed_tool.h"

namespace lumivane::tools {

// Where the input stood in the tool-call object. An input that came before the name had
// to be held until the name was known, and a held input is read with two differences:
// an enumeration given as {"value": {}} passes as {"value": null} does, and an array
// longer than a positional record, a point or an empty input takes is refused with
// "invalid length N, expected K elements in sequence".
enum class InputPlace : std::uint8_t { after_name, before_name };

// Any JSON value: an object or an array as above, anything else is refused.
std::expected<ParsedTool, std::string> read_parsed_tool(json::Value call);

// The input of the tool at `index` (below kViewerToolCount) of VIEWER_TOOLS.
std::expected<ParsedTool, std::string> read_tool_input(std::size_t index, json::Value input,
                                                       InputPlace place = InputPlace::after_name);

}  // namespace lumivane::tools
