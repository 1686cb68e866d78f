#pragma once

// Anthropic Messages content blocks as the request translation writes them.

#include <optional>
#include <string>
#include <string_view>

#include "core/ai/input_items.h"
#include "protocol/json/value.h"

namespace lumivane::core::ai {

// {`type` "text", `text`}, or none for a text that is empty or only white space (the
// Messages API refuses blank text blocks).
std::optional<json::Value> text_block(const std::string& text);

// A text part as `text_block`; an image part as a base64 block for a data URL of one of
// the API's image types, a URL block for an http(s) address, else none.
std::optional<json::Value> content_part_to_block(const ContentPart& part);

struct DataUrl {
  std::string_view media_type;
  std::string_view payload;
};
// "data:" MEDIA ";base64," PAYLOAD, with both non-empty; views into `url`.
std::optional<DataUrl> parse_data_url(std::string_view url);

// The call id with every character outside ASCII letters, digits, "-" and "_" replaced
// by "_" (the API's pattern for tool ids), "call" for an empty one. A call and its
// output get the same id.
std::string anthropic_tool_id(std::string_view call_id);

// The result that answers a call the conversation recorded no output for.
json::Value missing_tool_result_block(const std::string& id);

// {`type` "ephemeral"}, a new object each time.
json::Value ephemeral_cache_control();

}  // namespace lumivane::core::ai
