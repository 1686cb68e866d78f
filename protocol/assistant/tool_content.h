#pragma once

// The output of a viewer tool as an outside agent receives it: the `content` list of an
// MCP tools/call result, one object per part, in the order the viewer produced them.

#include <string>
#include <variant>
#include <vector>

#include "protocol/json/value.h"

namespace lumivane::assistant {

struct ToolText {
  std::string text;
};

struct ToolImage {
  std::string mimeType;
  std::string data;  // base64, as the viewer supplied it
};

using ToolContentPart = std::variant<ToolText, ToolImage>;

// {"type":"text","text"} and {"type":"image","data","mimeType"}, keys in that order;
// nothing dropped, merged, reordered, trimmed or cut.
std::vector<json::Value> tool_content_to_values(std::vector<ToolContentPart> parts);

}  // namespace lumivane::assistant
