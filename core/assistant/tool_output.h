#pragma once

// A viewer tool's answer made into content parts that fit the conversation limits: the
// two capture tools' answers are checked against their exact shapes (a PNG capture, an
// overview of JPEG frames), any other answer becomes its compact JSON text. The MCP
// server gives the parts to its client; the chat turns them into model input items.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/assistant/tool_content.h"
#include "protocol/json/value.h"

namespace lumivane::core::assistant {

using ToolContent = ::lumivane::assistant::ToolContentPart;
using ::lumivane::assistant::ToolImage;
using ::lumivane::assistant::ToolText;

// The note placed into every capture's text, so that marks use its coordinates and id.
inline constexpr std::string_view kCaptureNote =
    "Normalized [x,y] on the full image, origin top-left. Use this captureId to place marks.";

// Longest text part and longest image data, in UTF-16 code units and characters.
inline constexpr std::size_t kMaxToolTextUnits = 100000;
inline constexpr std::size_t kMaxCaptureImageChars = 5600000;

// The parts of the answer `value` of tool `name`, or the failure text: "The viewer
// returned an invalid capture." / "... invalid overview." for a capture of the wrong
// shape, "Viewer result exceeded the conversation limit." for any other answer over
// 100,000 UTF-16 units as JSON text.
std::expected<std::vector<ToolContent>, std::string> viewer_output_to_content(
    std::string_view name, const json::Value& value);

// The parts as Responses input items: {"type":"input_text","text"} and
// {"type":"input_image","image_url":"data:image/png;base64,...","detail":"high"}. Fails
// with "Tool text exceeded the conversation limit." or "Unsupported viewer output." (an
// image that is not PNG or over 5,600,000 characters); the first failing part decides.
std::expected<json::Value, std::string> tool_content_to_input_items(
    const std::vector<ToolContent>& parts);

// Whether the text has one of the forms YYYY-MM-DDTHH:MMZ, YYYY-MM-DDTHH:MM:SSZ or
// YYYY-MM-DDTHH:MM:SS.fZ (one or more fraction digits); digits and separators only.
bool is_capture_time(std::string_view text);

}  // namespace lumivane::core::assistant
