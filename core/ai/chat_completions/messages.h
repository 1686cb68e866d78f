#pragma once

// Chat-completions messages and content parts as the request translation writes them.

#include <string>
#include <string_view>
#include <vector>

#include "core/ai/input_items.h"
#include "protocol/json/value.h"

namespace lumivane::core::ai {

// The text that stands in for an image given by address: the chat-completions providers
// get images only as data URLs.
inline constexpr std::string_view kImageByAddressLeftOut =
    "[An image given by address was left out: only images sent with the message are used.]";

// Appends a user or assistant message to `messages`, or merges it into the last one when
// that has the same role ("user" or "assistant") and no `tool_calls`: two texts join
// with a blank line, anything else joins as one array of parts.
void push_chat_message(json::Array& messages, json::Value message);

// A message's `content` as an array of parts: a text is one text part, an array is
// itself, anything else none.
json::Array content_as_parts(const json::Value& content);

// An image part for a data URL ("data:" exactly), else the left-out note as a text part.
json::Value chat_image_part(const std::string& url);

// The texts of the text parts joined with `separator`; image parts add nothing.
std::string join_part_texts(const std::vector<ContentPart>& parts, std::string_view separator);

// {"type": "text", "text": text}.
json::Value chat_text_part(std::string text);

}  // namespace lumivane::core::ai
