/*
 * Builds the JSON blocks that a Messages request is made of, and answers none for content that has
 * no valid block. Images pass through the data URL parser first and are tried as plain web
 * addresses only when that finds nothing.
 */
#include "core/ai/anthropic/content_blocks.h"

#include <array>

#include "core/ai/json_access.h"
#include "protocol/text/utf8.h"
#include "protocol/text/white_space.h"

namespace lumivane::core::ai {

std::optional<json::Value> text_block(const std::string& text) {
  // Trimming serves only the test; the block carries the text with its white space intact.
  if (text::trim_white_space(text).empty()) return std::nullopt;
  return ObjectBuilder().set("type", "text").set("text", text).take();
}

std::optional<DataUrl> parse_data_url(std::string_view url) {
  constexpr std::string_view kPrefix = "data:";
  constexpr std::string_view kBase64 = ";base64";
  if (!url.starts_with(kPrefix)) return std::nullopt;
  const std::string_view rest = url.substr(kPrefix.size());
  const std::size_t comma = rest.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  const std::string_view head = rest.substr(0, comma);
  if (!head.ends_with(kBase64)) return std::nullopt;
  // For "data:image/png;base64,AAAA" the comma is at 16 of the rest; the head's 16 characters less
  // the 7 of ";base64" leave "image/png". Other parameters stay in the media type.
  DataUrl out{head.substr(0, head.size() - kBase64.size()), rest.substr(comma + 1)};
  if (out.media_type.empty() || out.payload.empty()) return std::nullopt;
  return out;
}

std::optional<json::Value> content_part_to_block(const ContentPart& part) {
  if (part.kind == ContentPart::Kind::text) return text_block(part.text);
  const std::string& url = part.text;
  if (auto data = parse_data_url(url)) {
    constexpr std::array<std::string_view, 4> kTypes{"image/jpeg", "image/png", "image/gif",
                                                     "image/webp"};
    std::string media_type;
    // "image/jpg" is a common misspelling that is not in the list, so it is mapped to the listed
    // name.
    if (data->media_type == "image/jpg") {
      media_type = "image/jpeg";
    } else {
      for (std::string_view t : kTypes)
        if (data->media_type == t) media_type = t;
    }
    // The match is exact: "image/svg+xml", "IMAGE/PNG" or a type with extra parameters gives no
    // block.
    if (media_type.empty()) return std::nullopt;
    return ObjectBuilder()
        .set("type", "image")
        .set("source", ObjectBuilder()
                           .set("type", "base64")
                           .set("media_type", std::move(media_type))
                           .set("data", std::string(data->payload))
                           .take())
        .take();
  }
  if (url.starts_with("https://") || url.starts_with("http://")) {
    return ObjectBuilder()
        .set("type", "image")
        .set("source", ObjectBuilder().set("type", "url").set("url", url).take())
        .take();
  }
  return std::nullopt;
}

std::string anthropic_tool_id(std::string_view call_id) {
  std::string out;
  // Each branch must move `pos` forward, or the loop would not end. The decoder does so for a
  // replaced character and its result is dropped: "a.é1" becomes "a__1".
  for (std::size_t pos = 0; pos < call_id.size();) {
    const char c = call_id[pos];
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    if (kept) {
      out += c;
      ++pos;
    } else {
      // One "_" per character, however many bytes it takes.
      text::decode_utf8_lossy(call_id, pos);
      out += '_';
    }
  }
  return out.empty() ? "call" : out;
}

// `id` is written as given, so it must already be in the form `anthropic_tool_id` gives the
// matching call.
json::Value missing_tool_result_block(const std::string& id) {
  return ObjectBuilder()
      .set("type", "tool_result")
      .set("tool_use_id", id)
      .set("content", "No result was recorded for this tool call.")
      .set("is_error", json::Value(true))
      .take();
}

json::Value ephemeral_cache_control() {
  return ObjectBuilder().set("type", "ephemeral").take();
}

}  // namespace lumivane::core::ai
