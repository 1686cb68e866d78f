/*
 * Turns a viewer tool's output parts into JSON objects, moving the texts and image data along
 * instead of copying them.
 */
#include "protocol/assistant/tool_content.h"

#include <utility>

namespace lumivane::assistant {

namespace {

json::Value content_value(ToolText&& part) {
  json::Object object;
  object.insert_or_assign("type", json::Value("text"));
  object.insert_or_assign("text", json::Value(std::move(part.text)));
  return json::Value(std::move(object));
}

json::Value content_value(ToolImage&& part) {
  json::Object object;
  object.insert_or_assign("type", json::Value("image"));
  object.insert_or_assign("data", json::Value(std::move(part.data)));
  object.insert_or_assign("mimeType", json::Value(std::move(part.mimeType)));
  return json::Value(std::move(object));
}

}  // namespace

std::vector<json::Value> tool_content_to_values(std::vector<ToolContentPart> parts) {
  std::vector<json::Value> values;
  values.reserve(parts.size());
  for (ToolContentPart& part : parts) {
    // The list was taken by value, so its parts may be emptied here. Overload resolution picks
    // content_value by the type held; a further alternative in ToolContentPart needs its own
    // overload before this compiles.
    values.push_back(std::visit([](auto&& p) { return content_value(std::move(p)); }, part));
  }
  return values;
}

}  // namespace lumivane::assistant
