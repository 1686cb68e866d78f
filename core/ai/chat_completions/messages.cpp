/*
 * Builds chat message parts and appends messages so that neighbouring user or assistant turns
 * become one. Merging looks only at the last message in the array, so callers must append in
 * conversation order.
 */
#include "core/ai/chat_completions/messages.h"

#include "core/ai/json_access.h"

namespace lumivane::core::ai {

json::Value chat_text_part(std::string text) {
  return ObjectBuilder().set("type", "text").set("text", std::move(text)).take();
}

json::Value chat_image_part(const std::string& url) {
  if (!url.starts_with("data:")) return chat_text_part(std::string(kImageByAddressLeftOut));
  return ObjectBuilder()
      .set("type", "image_url")
      .set("image_url", ObjectBuilder().set("url", url).take())
      .take();
}

json::Array content_as_parts(const json::Value& content) {
  if (const std::string* text = as_string(&content)) return {chat_text_part(*text)};
  if (const json::Array* parts = as_array(&content)) return *parts;
  return {};
}

std::string join_part_texts(const std::vector<ContentPart>& parts, std::string_view separator) {
  std::string out;
  // A flag rather than a test for empty output, so that an empty first text still counts: "" and
  // "b" joined with a newline give a newline and then "b".
  bool first = true;
  for (const ContentPart& p : parts) {
    if (p.kind != ContentPart::Kind::text) continue;
    if (!first) out += separator;
    out += p.text;
    first = false;
  }
  return out;
}

void push_chat_message(json::Array& messages, json::Value message) {
  if (!messages.empty()) {
    json::Value& last = messages.back();
    const std::string* last_role = string_member(last, "role");
    const std::string* role = string_member(message, "role");
    // System and tool messages are never merged, which keeps each tool result with its own call
    // id. A message that already has tool calls takes no more content, so later text stays after
    // the calls.
    if (last_role && role && *last_role == *role && (*role == "user" || *role == "assistant") &&
        member(last, "tool_calls") == nullptr) {
      json::Value* last_content = last.as_object().find("content");
      const json::Value* content = member(message, "content");
      // A missing `content` is treated as null, which adds no parts.
      const json::Value none;
      const json::Value& before = last_content ? *last_content : none;
      const json::Value& after = content ? *content : none;
      json::Value merged;
      if (before.kind() == json::Value::Kind::string && after.kind() == json::Value::Kind::string) {
        merged = json::Value(before.as_string() + "\n\n" + after.as_string());
      } else {
        json::Array parts = content_as_parts(before);
        for (json::Value& p : content_as_parts(after)) parts.push_back(std::move(p));
        merged = json::Value(std::move(parts));
      }
      // `before` refers to the content replaced here, so the merged value has to be complete by
      // now.
      last.as_object().insert_or_assign("content", std::move(merged));
      return;
    }
  }
  messages.push_back(std::move(message));
}

}  // namespace lumivane::core::ai
